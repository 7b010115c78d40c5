// Gathering the shapes of a shadow shaft: the pyramid from the shading point to a flat emitter,
// widened by a margin that covers the rays' offsets off the emitter and their rounding. The
// elements of the tree that the pyramid touches give their lists (and every ray tests the static
// list); a triangle, polygon or rectangle whose plane leaves the whole pyramid on one side is
// dropped, and so is a triangle wholly outside one of the pyramid's faces and a sphere outside
// a face. What stays holds every shape
// that any ray of the shaft can meet, each once. Lazy leaves in the shaft are built as the
// gather meets them, one level at a time, as the rays would build them.

#include <cstdint>
#include <cstring>

#include "scene/octree.h"
#include "scene/octree_builder.h"
#include "scene/shaft_geometry.h"
#include "shapes/shadow_shaft.h"

using namespace shaft_geometry;

namespace {

// Up to this many shapes a lazy leaf's own list is gathered as it stands, which costs a few
// plane tests a shape; a bigger one is built a level (some hundred instructions a shape, once).
constexpr uint64_t lazyGatherMost = 64;

// The shapes this gather has tested, a slot an address (a later shape in the same slot takes it):
// a shape listed in many of the elements the shaft meets is tested once, and found here in the
// others. Its first test stands for them: the shape was kept then, or left out, and the same test
// would do the same again.
struct TestedShapes {
    enum { slots = 64 };
    Shape const* slot[slots];

    TestedShapes() { std::memset(slot, 0, sizeof slot); }
    // Whether the shape was tested before; marks it tested.
    bool testedBefore(Shape const* s) {
        uint32_t const h = (uint32_t(reinterpret_cast<uintptr_t>(s) >> 3) * 0x9e3779b1u) >> 26;
        if (slot[h] == s) return true;
        slot[h] = s;
        return false;
    }
};

// gatherShape for the shapes of an element's list (null-terminated) or a leaf's (count long).
inline bool gatherTested(Shape* s, ShaftGeometry const& g, ShadowShaft& shaft, TestedShapes& tested) {
    return tested.testedBefore(s) || gatherShape(s, g, shaft);
}

inline bool gatherListTested(Shape* const* l, ShaftGeometry const& g, ShadowShaft& shaft,
                             TestedShapes& tested) {
    for (; *l; l++)
        if (!gatherTested(*l, g, shaft, tested)) return false;
    return true;
}

// A leaf not yet built lists only a stand-in for the shapes of its cell. A small one's shapes are
// gathered from its own list: null back, and false when they overflow the shaft. A bigger one is
// built a level, as a ray that reaches it would build it: the element that took its place back,
// for the gather to go on in; false when it cannot be built (no thread to build on, no memory).
// Out of line: most trees have no such leaves, and their gather's loop stays as tight.
__attribute__((noinline)) bool gatherLazy(OctElement const* e, ShaftGeometry const& g, ShadowShaft& shaft,
                                          TestedShapes& tested, OctElement const*& built) {
    OctIntermediateLeaf* lazy = reinterpret_cast<OctIntermediateLeaf*>(const_cast<OctElement*>(e));
    built = nullptr;
    if (lazy->count <= lazyGatherMost) {
        Shape* const* shapes = lazy->shapes();
        for (uint64_t i = 0; i < lazy->count; i++)
            if (!gatherTested(shapes[i], g, shaft, tested)) return false;
        return true;
    }
    if (shaft.thread < 0) return false;
    built = lazy->expandForShaft(shaft.thread);
    return built && built->kind != OctElement::kindIntermediate;
}

} // namespace

void Octree::gatherShaft(ShadowShaft& shaft) const {
    shaft.count = -1;
    ShaftGeometry g;
    if (!setUp(shaft, g)) return;

    shaft.count = 0;
    if (core.staticList && !gatherList(core.staticList, g, shaft)) {
        shaft.count = -1;
        return;
    }
    OctElement const* root = rootElement();
    if (!root) return;
    TestedShapes tested;
    // Depth first with a stack of its own: every inner element pushes at most 16 children.
    enum { stackRoom = 1024 };
    OctElement const* stack[stackRoom];
    // Every element on the stack meets the shaft's bounding box (its parent's split point told
    // so, or its own bounds where the parent's first child is missing).
    int top = 0;
    if (g.beyondBox(root->cube)) return;
    stack[top++] = root;
    while (top) {
        OctElement const* e = stack[--top];
        // Every time slot is taken: a ray's time beyond the tree's span still reaches the cells on
        // its bounds.
        if (g.outsideFace(e->cube)) continue;
        // A leaf not yet built: its shapes, or the gather goes on in what took its place.
        if (e->kind == OctElement::kindIntermediate) {
            OctElement const* built;
            if (!gatherLazy(e, g, shaft, tested, built)) {
                shaft.count = -1;
                return;
            }
            if (built) stack[top++] = built;
            continue;
        }
        if (e->hasList() && !gatherListTested(e->list(), g, shaft, tested)) {
            shaft.count = -1;
            return;
        }
        if (!e->isNode()) continue;
        int const n = OctElement::slotsOf(e->kind);
        if (top + n > stackRoom) {
            shaft.count = -1;
            return;
        }
        // Only the children on the shaft's side of each split: a child's cube meets the split
        // point with the bound that faces it (as the walk finds a point's child) and shares its
        // parent's other bounds, so one that lies wholly beyond the shaft's box on a split axis
        // is left out without reading it, and the others meet the box.
        // Bit i of `keep` is set when child slot i meets the box.
        unsigned keep = ~0u;
        OctElement const* first = e->child(0);
        if (first) {
            Cube const& split = first->cube;
            unsigned const kind = e->kind;
            // The slots on the lower side of an axis are those without its bit.
            auto side = [&](unsigned bit, unsigned slots, float at, float lower, float upper) {
                if (!(kind & bit)) return;
                if (at < lower) keep &= slots;  // the lower children lie below the box
                if (at > upper) keep &= ~slots; // the upper children lie above it
            };
            side(1, 0xaaaau, split.upper.x, g.box.lower.x, g.box.upper.x);
            side(2, 0xccccu, split.upper.y, g.box.lower.y, g.box.upper.y);
            side(4, 0xf0f0u, split.upper.z, g.box.lower.z, g.box.upper.z);
        }
        // The kept slots in order, lowest first, as a walk over every slot would push them.
        for (unsigned slots = keep & ((1u << n) - 1u); slots; slots &= slots - 1u) {
            int const i = __builtin_ctz(slots);
            if (OctElement const* child = e->child(i))
                if (first || !g.beyondBox(child->cube)) stack[top++] = child;
        }
    }
}

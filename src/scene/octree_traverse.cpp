// The octree walk: every ray finds its nearest hit by visiting the leaves it crosses in ray order
// and calling the collide routine of each listed shape. The walk reads the tree only, never
// allocates, never locks and never recurses; shapes are called through the collide entry each
// stores, so that the common kinds avoid a table lookup.

#include "shapes/ray_root.h"
#include "scene/octree.h"
#include "scene/octree_builder.h"
#include "scene/octree_leaf_triangles.h"
#include "shapes/shape.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/shape_triangle.h"

#include <cfloat>
#include <cmath>
#include <emmintrin.h>

namespace {

// Spheres a walk has already tested, by address: a big sphere is listed in every leaf it
// touches, and a ray crossing them would test it in each. Within one walk the start distance
// stays and the hit distance only shrinks, and a sphere takes the nearer of its two roots that
// lies strictly inside both, from the ray alone: a second test can neither find a nearer hit nor
// replace the one it set, so skipping it gives the same hit, shape and distance to the bit. The
// memory is direct-mapped by address; two spheres in one slot only mean a test repeated, as
// before. (Rectangles and polygons would qualify too, but the benchmark's are seldom met twice
// in one walk, and asking for every shape's kind cost more than the tests it saved.)
struct TestedSpheres {
    enum { size = 8 };
    Shape const* shape[size] = {};

    // True when s was tested already in this walk; otherwise remembers it.
    bool seen(Shape const* s) {
        Shape const*& slot = shape[(reinterpret_cast<uintptr_t>(s) >> 4) & (size - 1)];
        if (slot == s) return true;
        slot = s;
        return false;
    }
};

// Plain two-sided triangles are most of what a scene lists: their test runs here, inline, rather
// than through two calls. Every other kind goes through its stored entry.
inline __attribute__((always_inline)) void collideOne(Shape* s, OctTravers* r, TestedSpheres* tested) {
    ShapeCollideFn const f = s->collideEntry;
    if (f == &shapeCollideEntry<ShapeTriangle>)
        static_cast<ShapeTriangle const*>(s)->collide_ds(r);
    else if (f != &shapeCollideEntry<ShapeSphere> || !tested || !tested->seen(s))
        f(s, r);
}

// Inlined into the walk's loop whatever the compiler weighs: a call for every list a ray meets
// costs more than the list's tests.
inline __attribute__((always_inline)) void collideList(Shape* const* l, OctTravers* r,
                                                       TestedSpheres* tested = nullptr) {
    Shape* s = *l;
    if (!s) return;
    if (!l[1]) {
        // One shape: it is read at once, with no pass that asks for it first.
        __builtin_prefetch(reinterpret_cast<char const*>(s) + 64);
        collideOne(s, r, tested);
        return;
    }
    // Shapes lie all over memory: ask for all of them before testing the first, so that their
    // cache misses overlap instead of following one another.
    for (Shape* const* p = l; *p; p++) {
        __builtin_prefetch(*p);
        __builtin_prefetch(reinterpret_cast<char const*>(*p) + 64);
    }
    for (; s; s = *++l)
        collideOne(s, r, tested);
}

// The shapes an element lists: a leaf's packed triangles four at a time, else one by one.
inline __attribute__((always_inline)) void collideElement(OctElement const* e, OctTravers* r,
                                                          TestedSpheres* tested) {
    if (e->packed)
        oct_leaf_tri::collide(e, r);
    else
        collideList(e->list(), r, tested);
}

// What the leaf step needs of the ray, worked out once per walk: origin and direction in vector
// lanes, which faces it leaves by (upper where a component is 0 or more) and the lanes of the
// components that are 0 (and of time, which never leaves). Zero components divide by 1 instead,
// and their lanes are never read. For the quick face pick (cellExit): the reciprocals of the
// divisors, and the same widened by 2^-20, a floor that turns the still lanes into +infinity, the
// lanes that need no range check, the pairs the pick compares that hold a still lane, and the
// face of every outcome of the comparisons.
struct StepRay {
    __m128 origin, divisor, up, still;
    __m128 reciprocal, reciprocalWide, floor, rangeFree, stillPairs;
    // Face (axis * 2 + 1 for the upper face) of the comparison outcome i in bits 3 i .. 3 i + 2.
    uint32_t faceOfOrder;
    int upFaces;
};

// The first axis with the least exit distance, by the three comparisons y < x, z < x and z < y
// (bits 0, 1, 2 of the index): with y < x, z when z < y, else y; otherwise z when z < x, else x.
// A tie keeps the earlier axis.
constexpr int8_t axisOfOrder[8] = {0, 1, 2, 1, 0, 2, 2, 2};

// StepRay::faceOfOrder for each set of upper faces (bit a for axis a).
struct FacesOfOrders {
    uint32_t faces[8];
    constexpr FacesOfOrders() : faces() {
        for (int up = 0; up < 8; up++)
            for (int order = 0; order < 8; order++) {
                int const axis = axisOfOrder[order];
                faces[up] |= uint32_t(axis * 2 + (up >> axis & 1)) << (3 * order);
            }
    }
};
constexpr FacesOfOrders facesOfOrders;

// Lanes (y, z, z, t) and (x, x, y, t): the three comparisons of the face pick side by side.
#define VORN_PAIR_FIRST _MM_SHUFFLE(3, 2, 2, 1)
#define VORN_PAIR_SECOND _MM_SHUFFLE(3, 1, 0, 0)

// Bounds of the quick face pick: the moving components and the products lie within them.
float const quickLeast = 0x1p-100f, quickMost = 0x1p100f;

inline StepRay stepRay(OctTravers const* r) {
    StepRay k;
    k.origin = _mm_setr_ps(r->origin.x, r->origin.y, r->origin.z, 0.0f);
    __m128 const d = _mm_setr_ps(r->direction.x, r->direction.y, r->direction.z, 0.0f);
    __m128 const zero = _mm_setzero_ps();
    k.still = _mm_cmpeq_ps(d, zero); // the time lane too: it never leaves
    k.up = _mm_cmpge_ps(d, zero);
    k.divisor = _mm_or_ps(_mm_andnot_ps(k.still, d), _mm_and_ps(k.still, _mm_set1_ps(1.0f)));
    k.upFaces = _mm_movemask_ps(k.up);
    k.reciprocal = _mm_div_ps(_mm_set1_ps(1.0f), k.divisor);
    k.reciprocalWide = _mm_mul_ps(k.reciprocal, _mm_set1_ps(1.0f + 0x1p-20f));
    k.stillPairs = _mm_or_ps(_mm_shuffle_ps(k.still, k.still, VORN_PAIR_FIRST),
                             _mm_shuffle_ps(k.still, k.still, VORN_PAIR_SECOND));
    k.faceOfOrder = facesOfOrders.faces[k.upFaces & 7];
    // The pick wants every reciprocal a normal number, rounded once: the moving components lie
    // within the bounds in size. At least one must move.
    __m128 const size = _mm_andnot_ps(_mm_set1_ps(-0.0f), d);
    __m128 const fit =
        _mm_and_ps(_mm_cmpge_ps(size, _mm_set1_ps(quickLeast)), _mm_cmple_ps(size, _mm_set1_ps(quickMost)));
    bool const quick = _mm_movemask_ps(_mm_or_ps(fit, k.still)) == 15 && (_mm_movemask_ps(k.still) & 7) != 7;
    // +infinity in the still lanes, -infinity in the others: the greater of a product and the
    // floor is +infinity in a still lane, the product in a moving one (-infinity for one that is
    // not a number, which the range check turns down). A ray unfit for the pick has a floor that
    // is not a number, which every greater-of takes, and no lane free of the range check: every
    // step of it takes the quotients.
    __m128 const infinity = _mm_set1_ps(HUGE_VALF);
    if (quick) {
        k.floor =
            _mm_or_ps(_mm_and_ps(k.still, infinity), _mm_andnot_ps(k.still, _mm_sub_ps(zero, infinity)));
        k.rangeFree = k.still;
    } else {
        k.floor = _mm_set1_ps(__builtin_nanf(""));
        k.rangeFree = zero;
    }
    return k;
}

// The exit by the quotients t of the offsets by the divisors (see cellExit): the face, and the
// distance in `dist`.
__attribute__((noinline, cold)) int exitByQuotients(__m128 t, __m128 still, uint32_t faceOfOrder,
                                                    float& dist) {
    __m128 const most = _mm_set1_ps(FLT_MAX);
    __m128 const tm = _mm_min_ps(_mm_or_ps(t, still), most);
    if (!(_mm_movemask_ps(_mm_cmplt_ps(tm, most)) & 7)) {
        dist = FLT_MAX;
        return -1;
    }
    int const order = _mm_movemask_ps(
        _mm_cmplt_ps(_mm_shuffle_ps(tm, tm, VORN_PAIR_FIRST), _mm_shuffle_ps(tm, tm, VORN_PAIR_SECOND)));
    int const face = int(faceOfOrder >> (3 * (order & 7)) & 7);
    alignas(16) float ts[4];
    _mm_store_ps(ts, tm);
    dist = ts[face >> 1];
    return face;
}

// octCellExit with the three divisions in one vector division: each lane is the same IEEE
// subtraction and division as the scalar form. The scalar form takes the first axis whose
// distance is below FLT_MAX and below every earlier one. Here a lane that could never be taken
// (no motion, or a distance not below FLT_MAX or not a number) counts as FLT_MAX (a still lane is
// made not a number first, and the least of a lane and FLT_MAX is FLT_MAX for a lane that is not
// a number); every other lane keeps its own distance (so +0 and -0 stay apart as before). The
// first least lane then follows from three comparisons, each keeping the earlier axis on a tie:
// the exit's face is known without a search for the least value.
//
// The face decides the link the walk loads next, and a division takes several times as long as a
// product: the comparisons are made on the products by the ray's reciprocals where those
// provably come out as the quotients' do, and the distance is still the quotient. A product p of
// an offset by a rounded reciprocal lies within 2^-23 of the exact quotient, relatively, when
// both are normal numbers, and the product w by the widened reciprocal within 2^-22 of the
// quotient times 1 + 2^-20: where one lane's w is below another lane's p, the exact quotients lie
// more than 2^-21 apart, relatively, in that order, and round to floats in that order, unequal.
// Every moving lane's product must lie within 2^-100 .. 2^100 (positive: the offsets ahead of the
// ray), and every pair must be apart either way; otherwise (ties, rays through edges and
// corners, distances behind the ray) the comparisons are made on the quotients. Returns the face
// and leaves the distance in `dist`: the face in a register, so that the link load that waits for
// it waits for no store and load as well.
inline int cellExit(Cube const& c, StepRay const& k, float& dist) {
    static_assert(sizeof(vec) == 3 * sizeof(float), "a cube corner and its time are four floats in a row");
    __m128 const lo = _mm_loadu_ps(&c.lower.x), hi = _mm_loadu_ps(&c.upper.x);
    __m128 const bound = _mm_or_ps(_mm_and_ps(k.up, hi), _mm_andnot_ps(k.up, lo));
    __m128 const offset = _mm_sub_ps(bound, k.origin);
    __m128 const t = _mm_div_ps(offset, k.divisor);
    __m128 const p = _mm_max_ps(_mm_mul_ps(offset, k.reciprocal), k.floor);
    __m128 const pm = _mm_max_ps(_mm_mul_ps(offset, k.reciprocalWide), k.floor);
    __m128 const inRange = _mm_or_ps(
        _mm_and_ps(_mm_cmpge_ps(p, _mm_set1_ps(quickLeast)), _mm_cmple_ps(p, _mm_set1_ps(quickMost))),
        k.rangeFree);
    __m128 const a = _mm_shuffle_ps(p, p, VORN_PAIR_FIRST), b = _mm_shuffle_ps(p, p, VORN_PAIR_SECOND);
    // a < b, certainly; b < a, certainly. A still lane (+infinity) comes after every moving one;
    // two still lanes compare as a tie, as the quotients' FLT_MAX do (the time lanes too).
    __m128 const before = _mm_cmplt_ps(_mm_shuffle_ps(pm, pm, VORN_PAIR_FIRST), b);
    __m128 const after = _mm_cmplt_ps(_mm_shuffle_ps(pm, pm, VORN_PAIR_SECOND), a);
    __m128 const apart = _mm_or_ps(_mm_or_ps(before, after), k.stillPairs);
    if (__builtin_expect((_mm_movemask_ps(inRange) & _mm_movemask_ps(apart)) != 15, 0))
        return exitByQuotients(t, k.still, k.faceOfOrder, dist);
    int const face = int(k.faceOfOrder >> (3 * _mm_movemask_ps(before)) & 7);
    alignas(16) float ts[4];
    _mm_store_ps(ts, t);
    dist = ts[face >> 1];
    return face;
}

#undef VORN_PAIR_FIRST
#undef VORN_PAIR_SECOND

inline bool holds(Cube const& c, vec const& p) {
    return p.x >= c.lower.x && p.x <= c.upper.x && p.y >= c.lower.y && p.y <= c.upper.y && p.z >= c.lower.z &&
           p.z <= c.upper.z;
}

// The ray's point at its start distance. The record was usually copied in just before the walk
// (16-byte moves): the distance is read by itself, so that its load is forwarded from the copy's
// store, instead of together with the field before it, which would wait for the copy to reach
// the cache.
inline vec startPoint(OctTravers const* r) {
    float d = r->minDist;
    __asm__("" : "+x"(d));
    return r->origin + r->direction * d;
}

inline float rayTime(OctTravers const* r) {
    return r->root ? r->root->time : 0.0f;
}

// Whether the descent from the root (oct_walk::childAt: a point on a split goes to the upper
// side) takes a point of the tree's cell to the element with the given cell: each bound of the
// element is a split, which the point must lie on the element's side of, or the tree's own
// bound, which holds its upper face too. In time the descent knows only its splits: a time
// beyond the tree's bounds goes to the cells on them.
inline bool descentReaches(CubeTime const& c, CubeTime const& tree, vec const& p, float t) {
    auto within = [](float v, float lo, float hi, float treeHi) {
        return v >= lo && (v < hi || (v == hi && hi == treeHi));
    };
    return within(p.x, c.lower.x, c.upper.x, tree.upper.x) &&
           within(p.y, c.lower.y, c.upper.y, tree.upper.y) &&
           within(p.z, c.lower.z, c.upper.z, tree.upper.z) && (t >= c.t0 || c.t0 == tree.t0) &&
           (t < c.t1 || c.t1 == tree.t1);
}

} // namespace

void oct_list::collideStatic(Shape* const* list, OctTravers* r) {
    collideList(list, r);
}

OctElement* OctTravers::getLeaf(OctElement const* from, vec const& p) const {
    return oct_walk::descend(from, p.x, p.y, p.z, rayTime(this));
}

OctElement* Octree::findLeaf(vec_time const& p) const {
    OctElement const* root = rootElement();
    if (!root) return nullptr;
    return oct_walk::descend(root, p.x, p.y, p.z, p.t);
}

namespace {
inline OctElement const* rootOf(OctreeBase const& tree) {
    return __atomic_load_n(&tree.root, __ATOMIC_ACQUIRE);
}
} // namespace

void OctTravers::getEntrance(OctreeBase const& tree) {
    leaf = nullptr;
    OctElement const* root = rootOf(tree);
    if (!root) return;
    Cube const& c = tree.cube;
    vec s = startPoint(this);
    if (holds(c, s)) {
        walkPoint = s;
        leaf = getLeaf(root, s);
        return;
    }
    for (int a = 0; a < 3; a++) {
        float d = direction[a];
        if (d == 0.0f) continue;
        float bound = d >= 0.0f ? c.lower[a] : c.upper[a];
        float t = (bound - origin[a]) / d;
        if (!(t >= minDist)) continue;
        vec p = origin + direction * t;
        int a1 = a == 0 ? 1 : 0, a2 = a == 2 ? 1 : 2;
        if (!(p[a1] >= c.lower[a1] && p[a1] <= c.upper[a1] && p[a2] >= c.lower[a2] && p[a2] <= c.upper[a2]))
            continue;
        // Push the entry coordinate beyond the face so that the descent picks the children on it.
        p[a] = d > 0.0f ? -FLT_MAX : FLT_MAX;
        walkPoint = p;
        leaf = getLeaf(root, p);
        return;
    }
}

void OctTravers::fixEntrance(OctreeBase const& tree) {
    OctElement const* known = leaf;
    if (!known) {
        getEntrance(tree);
        return;
    }
    // The walk starts where the descent from the root takes the start point, whether or not the
    // ray was handed a leaf: the known one (the leaf of the hit a ray leaves) only when the point
    // is its own under the descent's rules. A point on a face between cells, or one pushed off a
    // surface out of its leaf, then starts in the same leaf as a ray handed none would; the lists
    // a walk tests first decide what it meets close to its start. A lazy leaf is expanded along
    // the start point.
    vec const s = startPoint(this);
    walkPoint = s;
    if (descentReaches(known->cube, tree.cube, s, rayTime(this))) return;
    if (!holds(tree.cube, s)) {
        getEntrance(tree);
        return;
    }
    leaf = getLeaf(rootOf(tree), s);
}

namespace {

// The three steps are inlined into the walk's loop: the leaf, its exit and the ray stay in
// registers from one step to the next instead of passing through calls and the stack.
#define VORN_STEP_INLINE inline __attribute__((always_inline))

// The lists of the new leaf and of its ancestors that are not the previous leaf's, from the leaf
// up to the first element without a list. A leaf has no children, so it is the previous leaf's
// ancestor only when it is that leaf; and most leaves' parents have no list: the leaf is tested
// and the climb ends without comparing levels.
VORN_STEP_INLINE void loopCut(OctTravers* r, OctElement const* previous, TestedSpheres* tested) {
    OctElement const* n = r->leaf;
    OctElement const* p = previous;
    if (!n->listOffset || n == p) return;
    collideElement(n, r, tested);
    n = n->parent;
    if (!n->listOffset) return; // nothing above an element without a list has one
    while (n->level > p->level) {
        if (!n->listOffset) return; // nothing above an element without a list has one
        collideElement(n, r, tested);
        n = n->parent;
    }
    while (p->level > n->level)
        p = p->parent;
    while (n != p) {
        if (!n->listOffset) return;
        collideElement(n, r, tested);
        n = n->parent;
        p = p->parent;
    }
}

// The exit from a cached leaf, worked out by the step that entered it (before its shapes are
// tested), and the element across that exit, read from the leaf's link at the same time: the
// next step starts from them instead of reading the exit and the link once more. Only the walk
// that worked them out uses them, and only while the ray is still in that leaf (a lazy leaf's
// expansion moves the ray to a leaf of the new subtree). The link may be read one step early:
// what it names stays readable while the walk runs (a replaced lazy leaf is kept until every
// walk that may hold it is over), and a lazy leaf met through an old link leads on into the
// subtree that replaced it, as it does for any walk that read the link just before the change.
struct ExitAhead {
    OctElement const* leaf = nullptr;
    OctNextLeafInfo exit{};
    OctElement const* across = nullptr;
};

VORN_STEP_INLINE OctElement const* nextLeaf(OctElement const* leaf, StepRay const& k, OctNextLeafInfo& exit) {
    Cube const& c = leaf->cube;
    int const face = cellExit(c, k, exit.dist);
    exit.face = face;
    if (face < 0) return nullptr;
    int axis = face >> 1;
    if (leaf->kind == OctElement::kindCached) return leaf->child(face);
    bool up = face & 1;
    OctElement const* e = leaf;
    float bound = up ? c.upper[axis] : c.lower[axis];
    for (;;) {
        OctElement const* p = e->parent;
        if (!p) return nullptr;
        float pb = up ? p->cube.upper[axis] : p->cube.lower[axis];
        if (pb != bound) return p->child(p->kind & (e->childIndex ^ (1 << axis)));
        e = p;
    }
}

VORN_STEP_INLINE bool loopMove(OctTravers* r, StepRay const& k, ExitAhead& ahead) {
    OctNextLeafInfo exit;
    OctElement const* next;
    OctElement const* const leaf = r->leaf;
    bool const known = ahead.leaf == leaf;
    if (known) {
        exit = ahead.exit;
        next = exit.face >= 0 ? ahead.across : nullptr;
    } else {
        next = nextLeaf(leaf, k, exit);
    }
    if (!next || exit.dist >= r->dist) return false;
    if (next->kind <= OctElement::kindIntermediate && next->kind != OctElement::kindLeaf) {
        // An inner node is descended by the exit point; a lazy leaf is expanded along it.
        vec p = r->origin + r->direction * exit.dist;
        p[exit.face >> 1] = (exit.face & 1) ? -FLT_MAX : FLT_MAX;
        r->walkPoint = p;
        next = r->getLeaf(next, p);
    }
    // The leaf's list follows its header (and links): ask for it now, so that its miss overlaps
    // the header's, which the list cut reads first. A leaf reached across a known exit was asked
    // for a step ago.
    if (!known) {
        __builtin_prefetch(reinterpret_cast<char const*>(next) + 64);
        __builtin_prefetch(reinterpret_cast<char const*>(next) + 128);
    }
    r->leaf = const_cast<OctElement*>(next);
    if (next->kind == OctElement::kindCached) {
        // The element after it is known before its shapes are tested: ask for its header, links
        // and the start of its list now, so that their misses overlap the tests instead of
        // following them.
        int const face = cellExit(next->cube, k, ahead.exit.dist);
        ahead.exit.face = face;
        ahead.leaf = next;
        ahead.across = face >= 0 ? next->child(face) : nullptr;
        if (OctElement const* after = ahead.across) {
            if (ahead.exit.dist < r->dist) {
                char const* a = reinterpret_cast<char const*>(after);
                __builtin_prefetch(a);
                __builtin_prefetch(a + 64);
                __builtin_prefetch(a + 127);
            }
        }
    }
    return true;
}

#undef VORN_STEP_INLINE

} // namespace

void OctTravers::nextCollide8tLoopCut(OctElement const* previous) {
    loopCut(this, previous, nullptr);
}

OctElement const* OctTravers::findNextLeaf(OctNextLeafInfo& exit) const {
    return nextLeaf(leaf, stepRay(this), exit);
}

bool OctTravers::nextCollide8tLoopMove() {
    ExitAhead ahead;
    return loopMove(this, stepRay(this), ahead);
}

void OctTravers::nextCollide8t() {
    if (!leaf) return;
    if (root) {
        Octree* scene = root->sceneOctree;
        if (scene && scene->threadInfo && unsigned(root->threadNumber) < unsigned(scene->threadCount)) {
            oct_thread_info& ti = scene->threadInfo[root->threadNumber];
            // Unsigned: the count wraps instead of overflowing; each wrap through 0 clears the
            // caches once more, which is always safe.
            if (ti.traversals++ == 0) ti.clearCc(scene, root->threadNumber);
        }
    }
    // One walk: the start distance stays and the ray only shortens, which is what lets the
    // walk skip shapes it has tested already.
    StepRay const k = stepRay(this);
    TestedSpheres tested;
    ExitAhead ahead;
    OctElement const* previous = leaf;
    while (previous->listOffset)
        previous = previous->parent;
    for (;;) {
        loopCut(this, previous, &tested);
        previous = leaf;
        if (!loopMove(this, k, ahead)) return;
    }
}

void OctreeBase::collideAll(OctTravers* r) const {
    r->fixEntrance(*this);
    r->nextCollide8t();
    if (staticList) collideList(staticList, r);
}

void Octree::collide(OctTravers* r) const {
    float entry = r->dist;
    ShapeObject* noHit = r->root ? r->root->noHit : nullptr;
    r->obj = noHit;
    startWalk(*r);
    core.collideAll(r);
    while (Shape* s = r->hitShape) {
        r->hitPoint = r->origin + r->direction * r->dist;
        r->placeInWorld();
        s->normal(r);
        if (r->obj != noHit) {
            endWalk(*r);
            return;
        }
        // Refused (a blend or clip map): search on behind it, from the leaf that holds it.
        r->minDist = r->dist;
        r->dist = entry;
        r->hitShape = nullptr;
        r->walkFlags |= OctTravers::walkResumed;
        r->nextCollide8t();
        if (core.staticList) collideList(core.staticList, r);
    }
    r->dist = entry;
    endWalk(*r);
}

void OctElement::clearCc(int thread) const {
    if (listOffset)
        for (Shape* const* l = list(); *l; l++)
            (*l)->clear_cache(thread);
    if (kind == kindIntermediate) {
        OctIntermediateLeaf const* l = reinterpret_cast<OctIntermediateLeaf const*>(this);
        Shape* const* s = const_cast<OctIntermediateLeaf*>(l)->shapes();
        for (uint64_t i = 0; i < l->count; i++)
            s[i]->clear_cache(thread);
    }
    if (isNode())
        for (int i = 0, n = slotsOf(kind); i < n; i++)
            if (OctElement const* c = child(i)) c->clearCc(thread);
}

void oct_thread_info::clearCc(Octree const* tree, int thread) {
    // Clearing is the same however often a shape is asked: each shape once is enough.
    if (tree->treeShapes) {
        for (Shape* const* l = tree->treeShapes; *l; l++)
            (*l)->clear_cache(thread);
    } else if (OctElement const* root = tree->rootElement()) {
        root->clearCc(thread);
    }
    if (tree->core.staticList)
        for (Shape* const* l = tree->core.staticList; *l; l++)
            (*l)->clear_cache(thread);
}

// The octree over a list of object groups: the group list, cached flags and area, build state.
#include "scene/group_octree.h"

#include "scene/intrusive_list.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include <utility>
#include <vector>
#include "shapes/oset_render_info.h"
#include "shapes/shape.h"
#include "shapes/shape_filter.h"
#include "scene/shape_instance.h"
#include "shapes/surface_interface.h"

namespace {

OctreeBuildService* registeredService = nullptr;

} // namespace

OctreeBuildService* octreeBuildService() {
    return registeredService ? registeredService : &octreeGroupService();
}

GroupOctree::~GroupOctree() {
    delete tree;
}

void setOctreeBuildService(OctreeBuildService* service) {
    registeredService = service;
}

void GroupOctree::attach(ObjectHolder* group) {
    appendElement<ObjectHolder, &ObjectHolder::octNext, &ObjectHolder::octPrev>(first_, last_, group);
}

void GroupOctree::detach(ObjectHolder* group) {
    unlinkElement<ObjectHolder, &ObjectHolder::octNext, &ObjectHolder::octPrev>(first_, last_, group);
}

unsigned long GroupOctree::groupCount() const {
    unsigned long n = 0;
    for (ObjectHolder* g = first_; g; g = g->octNext)
        ++n;
    return n;
}

void GroupOctree::setRebuildNeeded(PGTextStream* debug) {
    (void)debug;
    rebuildNeeded_ = true;
}

void GroupOctree::octExit(PGTextStream* debug) {
    if (initialised_)
        if (OctreeBuildService* service = octreeBuildService()) service->octExit(*this, debug);
    initialised_ = false;
    rebuildNeeded_ = false;
}

int GroupOctree::octInit(RenderHost& host, PGTextStream* debug) {
    int r = octreeBuildService()->octInit(*this, host, debug);
    if (r) {
        initialised_ = true;
        rebuildNeeded_ = false;
    }
    return r;
}

// ---------------------------------------------------------------- summaries and instances

namespace {

// f(ShapeObject&) for every object of the octree's groups, in group and allocation order.
template <class F> void forEachObject(ObjectHolder* first, F f) {
    abstract_iterator it(first, true);
    abstract_iterator::Cursor c;
    while (ShapeObject* o = it.next(c))
        f(*o);
}

} // namespace

int GroupOctree::initAndGetSurfaceFlags() {
    if (surfaceFlags != -1) return surfaceFlags;
    // An instance of a node among the node's own groups (directly or through other nodes) asks
    // for these flags while they are being counted: it finds none so far and adds nothing, since
    // its shapes are the ones counted here.
    surfaceFlags = 0;
    int all = 0;
    forEachObject(first_, [&](ShapeObject& o) {
        if (o.surface) all |= o.surface->usesMap(&o);
    });
    surfaceFlags = all;
    return all;
}

double GroupOctree::sumInstanceArea(InstanceShapeAreaInfo& info) const {
    double sum = 0.0;
    forEachObject(first_, [&](ShapeObject& o) { sum += o.shape->instanceCountArea(info); });
    return sum;
}

Cube ShapeNode::getBBox(InstanceShapeBBoxInfo& info, bool* unbounded) {
    // A built tree knows its box (taken at depth 0, so it holds the deeper levels too). Before
    // the build, and while the node's own build asks for the boxes of the instances of itself
    // that it holds, the box is counted here: reading only, so the octree builders may ask from
    // several threads at once.
    // A tree whose groups changed since its build is counted afresh: its box may have moved.
    if (octree.initialised() && !octree.rebuildNeeded() && octree.tree && octree.tree->initialised()) {
        // The tree keeps the shapes without a box in a list of their own.
        Shape* const* statics = octree.tree->core.staticList;
        if (unbounded) *unbounded = statics && statics[0];
        return octree.boundingBox;
    }
    if (unbounded) *unbounded = false;
    Cube box(vec(0.0f, 0.0f, 0.0f), vec(-1.0f, -1.0f, -1.0f));
    bool any = false;
    forEachObject(octree.firstGroup(), [&](ShapeObject& o) {
        CubeTime b;
        int r = o.shape->cubes(ShapeCubesInfo{&b, &info, 0.0f, 1.0f});
        if (r == -1 && unbounded) *unbounded = true;
        if (r != 1) return;
        if (any)
            box.expand(b);
        else
            box = Cube(b.lower, b.upper);
        any = true;
    });
    return box;
}

float ShapeNode::countScale(OsetRenderInfo const& placement) {
    vec const& s = placement.scale;
    return (s.y * s.z + s.x * s.z + s.x * s.y) / 3.0f;
}

float ShapeNode::countAreaScaled(InstanceShapeAreaInfo& info, OsetRenderInfo const& placement) {
    // The instance shape has already counted its own level in the record: the node's shapes are
    // summed at that depth, and instances among them stop at the limit themselves.
    if (octree.area < 0.0)
        octree.area = info.nesting <= nestingLimit ? float(octree.sumInstanceArea(info)) : 0.0f;
    // Areas grow with the product of the two scales across them: the mean of the three planes.
    return float(octree.area) * countScale(placement);
}

bool GroupOctree::holdsInstanceOf(ShapeNode const* node) const {
    // Depth first over the trees reached, each visited once, so shared nodes cost nothing more.
    std::vector<GroupOctree const*> seen{this}, open{this};
    while (!open.empty()) {
        GroupOctree const* t = open.back();
        open.pop_back();
        bool found = false;
        forEachObject(t->firstGroup(), [&](ShapeObject& o) {
            Shape* s = underClipMaps(o.shape);
            InstanceNode* record = s ? s->getNode() : nullptr;
            ShapeNode const* target = record ? record->node : nullptr;
            if (!target || found) return;
            if (target == node) {
                found = true;
                return;
            }
            for (GroupOctree const* k : seen)
                if (k == &target->octree) return;
            seen.push_back(&target->octree);
            open.push_back(&target->octree);
        });
        if (found) return true;
    }
    return false;
}

bool ShapeNode::holdsInstanceOf(ShapeNode const* node) const {
    return octree.holdsInstanceOf(node);
}

bool ShapeNode::holdsLights() const {
    for (ObjectHolder* g = octree.firstGroup(); g; g = g->octNext)
        if (g->lightCount()) return true;
    return false;
}

InstanceBeyondNestingLimit findInstanceBeyondNestingLimit(ShapeNode const* first) {
    InstanceBeyondNestingLimit found;
    bool placed = false;
    for (ShapeNode const* n = first; n; n = n->next)
        placed = placed || n->instanceCount > 0;
    if (!placed) return found;
    // The instances each node's groups hold (one entry per instance), and how many instances of
    // each node lie inside nodes: the rest of its count lies among the scene's own groups.
    struct Held {
        ShapeNode const* holder;
        ShapeNode const* node;
        bool lit; // placed with its lights
    };
    std::vector<Held> held;
    std::vector<std::pair<ShapeNode const*, int64_t>> inside;
    for (ShapeNode const* n = first; n; n = n->next)
        forEachObject(n->octree.firstGroup(), [&](ShapeObject& o) {
            Shape* s = underClipMaps(o.shape);
            InstanceNode* record = s ? s->getNode() : nullptr;
            ShapeNode const* target = record ? record->node : nullptr;
            if (!target) return;
            held.push_back(Held{n, target, record->light != nullptr});
            for (auto& c : inside)
                if (c.first == target) {
                    c.second++;
                    return;
                }
            inside.emplace_back(target, 1);
        });
    if (held.empty()) return found;
    // From the nodes placed among the scene's groups (depth 0) down the held instances: an
    // instance inside a node reached at depth d lies at depth d + 1. The depths below the limits
    // are bounded, and each (node, depth) is walked once.
    std::vector<std::pair<ShapeNode const*, int>> open, seen;
    for (ShapeNode const* n = first; n; n = n->next) {
        int64_t in = 0;
        for (auto const& c : inside)
            if (c.first == n) in = c.second;
        if (n->instanceCount > in) open.emplace_back(n, 0);
    }
    while (!open.empty()) {
        auto at = open.back();
        open.pop_back();
        for (Held const& h : held) {
            if (h.holder != at.first) continue;
            int depth = at.second + 1;
            if (depth >= h.node->nestingLimit) {
                // One that places lights is named first: the warning then says that they give
                // no light either.
                if (!found.node || (h.lit && !found.lit))
                    found = InstanceBeyondNestingLimit{h.node, h.holder, h.lit};
                if (h.lit) return found;
                continue;
            }
            bool walked = false;
            for (auto const& v : seen)
                walked = walked || (v.first == h.node && v.second == depth);
            if (walked) continue;
            seen.emplace_back(h.node, depth);
            open.emplace_back(h.node, depth);
        }
    }
    return found;
}

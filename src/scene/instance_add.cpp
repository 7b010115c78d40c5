// Making instances: filling in an instance's description and adding it to an object group.
#include "scene/instance_add.h"

#include <cmath>
#include <cstring>
#include <new>

#include "scene/group_octree.h"
#include "scene/object_holder.h"
#include "scene/shape_instance.h"
#include "shapes/shape_filter.h"

bool placementIsSolid(axis const& axes) {
    for (vec const& r : axes.r) {
        float l2 = r.length2();
        if (!(l2 > 0.0f) || !std::isfinite(l2)) return false;
    }
    float det = dot(axes.r[0], cross(axes.r[1], axes.r[2]));
    return std::isfinite(det) && det != 0.0f;
}

bool placementOverflows(axis const& axes) {
    for (vec const& r : axes.r)
        if (std::isinf(r.length2())) return true;
    // Finite rows whose determinant is not finite: its terms passed the range (two of them with
    // opposite signs give no number at all).
    for (vec const& r : axes.r)
        if (!r.isFinite()) return false;
    return !std::isfinite(dot(axes.r[0], cross(axes.r[1], axes.r[2])));
}

namespace {

template <class T> T* allocIn(MultiAllocator<char>& arena) {
    void* p = arena.allocAligned(sizeof(T), 8);
    if (!p) return nullptr;
    std::memset(p, 0, sizeof(T));
    return new (p) T();
}

InstanceLightMaker instanceLightMaker = nullptr;

} // namespace

void setInstanceLightMaker(InstanceLightMaker maker) {
    instanceLightMaker = maker;
}

sh_node* ObjectHolder::allocShNode(ShapeNode* target, vec const& position, axis const& axes, Texture* clip,
                                   int addFlags, AdaptiveVarianceInfo const* variance) {
    if (!target) return nullptr;
    // A placement that flattens the node (an axis scaled to nothing) has no inside to trace and
    // no orientation to rebuild: such an instance is not made, so nothing shows.
    if (!placementIsSolid(axes)) return nullptr;
    InstanceNode* record = static_cast<InstanceNode*>(extras.allocAligned(sizeof(InstanceNode), 8));
    if (!record) return nullptr;
    std::memset(static_cast<void*>(record), 0, sizeof(InstanceNode));
    sh_node* shape = allocIn<sh_node>(extras);
    if (!shape) return nullptr;
    // A clipped instance is the clip map around the instance shape: the object holds the filter.
    Shape* placed = shape;
    if (clip) {
        sh_clipmap_1* filter = allocIn<sh_clipmap_1>(extras);
        if (!filter) return nullptr;
        filter->init(shape, clip);
        placed = filter;
    }
    LightInfo* entry = nullptr;
    if ((addFlags & 0x1) && variance) {
        if (!instanceLightMaker) return nullptr;
        entry = instanceLightMaker(*this, record, target, *variance, (addFlags & 0x2) != 0);
        if (!entry) return nullptr;
    }
    shape->init(position, axes, record, target);
    record->clip = placed == shape ? nullptr : static_cast<sh_clipmap_1 const*>(placed);
    record->extras[0] = record->extras[1] = nullptr;
    record->shape = shape;
    record->light = entry;
    record->node = target;
    if (!addObject(placed, ShNodeSurface::shared(), nullptr, -1)) return nullptr;
    return shape;
}

void InstanceAddData::add(ObjectHolder* group) const {
    if (!group) return;
    sh_node* s = group->allocShNode(node, position, axes, clip, 0x1, nullptr);
    if (!s) return;
    s->node->extras[0] = extras[0];
    s->node->extras[1] = extras[1];
}

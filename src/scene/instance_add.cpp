#include "scene/instance_add.h"

#include <cstring>
#include <new>

#include "lights/light_instance_group.h"
#include "scene/group_octree.h"
#include "scene/object_holder.h"
#include "shapes/shape_instance.h"

namespace {

template <class T> T* allocIn(MultiAllocator<char>& arena) {
    void* p = arena.allocAligned(sizeof(T), 8);
    if (!p) return nullptr;
    std::memset(p, 0, sizeof(T));
    return new (p) T();
}

} // namespace

sh_node* ObjectHolder::allocShNode(ShapeNode* target, vec const& position, axis const& axes, Texture* clip,
                                   int addFlags, AdaptiveVarianceInfo const* variance) {
    if (!target) return nullptr;
    // Clipping an instance needs the clip-map shape, which the shapes do not have yet: the
    // instance is refused rather than placed unclipped.
    if (clip) return nullptr;
    InstanceNode* record = static_cast<InstanceNode*>(extras.allocAligned(sizeof(InstanceNode), 8));
    if (!record) return nullptr;
    std::memset(static_cast<void*>(record), 0, sizeof(InstanceNode));
    sh_node* shape = allocIn<sh_node>(extras);
    if (!shape) return nullptr;
    LightInfo* entry = nullptr;
    if ((addFlags & 0x1) && variance) {
        LightInstanceGroup* group = (addFlags & 0x2) ? allocIn<LightInstanceGroupImportance>(extras)
                                                     : allocIn<LightInstanceGroup>(extras);
        if (!group) return nullptr;
        entry = addLight(group);
        if (!entry) return nullptr;
        group->init(record, target, *variance);
    }
    shape->init(position, axes, record, target);
    record->extras[0] = record->extras[1] = nullptr;
    record->shape = shape;
    record->light = entry;
    record->node = target;
    if (!addObject(shape, ShNodeSurface::shared(), nullptr, -1)) return nullptr;
    return shape;
}

void InstanceAddData::add(ObjectHolder* group) const {
    if (!group) return;
    sh_node* s = group->allocShNode(node, position, axes, clip, 0x1, nullptr);
    if (!s) return;
    s->node->extras[0] = extras[0];
    s->node->extras[1] = extras[1];
}

// Work records that turn the precomputed photon maps into data on the scene's geometry. They run
// on all render threads: the walk over the scene's groups and render objects is shared and moves
// only under the record's mutex, while the costly per-object work runs outside it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/multi_allocator.h"
#include "core/threads.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

class RenderView;

// A cursor over the render objects of a scene holder's groups: the current group and a position
// in its objects (the arena of the groups' objects).
template <class Arena> class holder_iterator {
public:
    explicit holder_iterator(SceneHolder const& holder) : element(holder.firstGroup()) { settle(); }
    // The object under the cursor, null at the end.
    ShapeObject* current() const { return element ? element->group->objects.current(&cursor) : nullptr; }
    // The group of the object under the cursor, null at the end.
    ObjectHolder* group() const { return element ? element->group : nullptr; }
    // The next object, moving on to the next group that has objects when this one ends.
    void next() {
        if (element && !element->group->objects.next(&cursor)) nextHolder();
    }
    // Leaves the current group for the next one that has objects.
    void nextHolder() {
        if (!element) return;
        element = element->next;
        settle();
    }

private:
    // From the current element on, the first group with objects, its first object under the cursor.
    void settle() {
        for (; element; element = element->next) {
            cursor = MultiAllocatorSmallBase::Pointer();
            if (element->group && element->group->objects.init_firstl(&cursor) &&
                element->group->objects.current(&cursor))
                return;
        }
    }
    SceneHolder::GroupElement const* element;
    MultiAllocatorSmallBase::Pointer cursor;
};

class PhotonGeomProcessorBase : public ez_runable {
public:
    explicit PhotonGeomProcessorBase(RenderView& view);
    ~PhotonGeomProcessorBase() override;
    void run() override { run(0); }
    void run(int thread) override = 0;
    // Runs the record on the instance's threads (here alone when there is no group).
    void runAllThreads();

    EasyThreadsGroup* group;
    RenderView& view;
    _c_mutex mutex;
    int result = 0; // negative on failure
    holder_iterator<MultiAllocatorBiDir<ShapeObject>> objects;
};

// Samples a precomputed map onto the energy cells of each object whose surface asks for a baked
// map (map-use bits 0x10: the precomputed map at the precached radius, 0x20: the precomputed
// indirect map at the precached-indirect radius).
class PhotonBaker : public PhotonGeomProcessorBase {
public:
    // The most cells an object's cache may have.
    enum { maxCells = 131071 };

    PhotonBaker(RenderView& view, float precachedRadius, float precachedIndirectRadius);
    void run(int thread) override;

    float precachedRadius;
    float precachedIndirectRadius;
    uint64_t seen = 0;  // objects asking for a baked map
    uint64_t baked = 0; // objects given a cache
    bool done = false;
};

// The order in which the n cells of a cache are sampled: coarse to fine, each pass at half the
// stride of the one before, every cell once.
void bakeOrder(int n, std::vector<int>& out);

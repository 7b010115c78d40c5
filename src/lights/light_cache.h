// What the light code gathers across all object groups before a frame: the flat list of every
// light that the light loop walks, the group walker used to build pickers, and the sky portals of
// a light (the shape sets through which a background light enters an interior) with the picker
// that chooses among them by weight.
#pragma once

#include <cstdint>

#include "lights/light_group.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

// Walks object groups: every group of the scene store from an element on, or one group.
struct abstract_iterator {
    SceneHolder::GroupElement* element = nullptr;
    ObjectHolder* single = nullptr;

    static abstract_iterator from(SceneHolder::GroupElement* e) { return abstract_iterator{e, nullptr}; }
    static abstract_iterator of(ObjectHolder* g) { return abstract_iterator{nullptr, g}; }

    // f(ObjectHolder&) for each group in list order.
    template <class F> void forEachGroup(F f) const {
        if (single) {
            f(*single);
            return;
        }
        for (SceneHolder::GroupElement* e = element; e; e = e->next)
            if (e->group) f(*e->group);
    }
    // f(LightInfo&) for each light of each group, in allocation order.
    template <class F> void forEachLight(F f) const {
        forEachGroup([&](ObjectHolder& g) {
            MultiAllocatorSmallBase::Pointer p;
            if (!g.lights.init_firstl(&p)) return;
            for (LightInfo* e = g.lights.current(&p); e; e = g.lights.next(&p))
                f(*e);
        });
    }
};

// A working record while portal pickers are built.
struct Skyportal {
    LightInfo* info;
    SkyportalGeometry* geometry;
    float weight;
};

// One element of a light's portal picker; its key is the running weight (not normalised).
class SkyportalDistribution : public _fpointsortable {
public:
    float sort_float() const override { return key; }
    LightInfo* info;
    SkyportalGeometry* geometry;
    float weight;
    float key;
};

class LightPortalPicker {
public:
    explicit LightPortalPicker(uint64_t n);
    ~LightPortalPicker() { delete[] table; }
    LightPortalPicker(LightPortalPicker const&) = delete;
    LightPortalPicker& operator=(LightPortalPicker const&) = delete;

    SkyportalDistribution* table;
    uint64_t count;
};

// Orders Skyportal pointers by their light entry, then by the records' own addresses: -1, 0, 1.
int compareSkyportalPointers(void const* a, void const* b);

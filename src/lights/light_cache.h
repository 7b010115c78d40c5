// What the light code gathers across all object groups before a frame: the flat list of every
// light that the light loop walks, the light walk used to build pickers, and the sky portals of
// a light (the shape sets through which a background light enters an interior) with the picker
// that chooses among them by weight.
#pragma once

#include <cstdint>

#include "lights/light_group.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "scene/scene_holder.h"

// f(LightInfo&) for each light of each group walked, in allocation order.
template <class F> void forEachLight(abstract_iterator const& groups, F f) {
    groups.forEachGroup([&](ObjectHolder& g) {
        MultiAllocatorSmallBase::Pointer p;
        if (!g.lights.init_firstl(&p)) return;
        for (LightInfo* e = g.lights.current(&p); e; e = g.lights.next(&p))
            f(*e);
    });
}

// f(LightInfo&) for each light that lights the world: the groups of shape nodes are left out,
// since their lights exist only where instances place them (through the instances' light groups,
// which reach them with the instance's frame).
template <class F> void forEachWorldLight(abstract_iterator const& groups, F f) {
    groups.forEachGroup([&](ObjectHolder& g) {
        if (g.node) return;
        MultiAllocatorSmallBase::Pointer p;
        if (!g.lights.init_firstl(&p)) return;
        for (LightInfo* e = g.lights.current(&p); e; e = g.lights.next(&p))
            f(*e);
    });
}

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

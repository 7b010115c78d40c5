// The octree interface a ray root traces through, apart from the root itself so that an octree
// that implements it need not see the per-thread state.
#pragma once

#include "core/rgb.h"
#include "core/vec.h"

struct RayCore;
struct OctElement;

// What a root's rays ask of the scene octree: the nearest hit, the shadow test and the
// transparency filter along a segment.
class RootOctree {
public:
    // Fills the ray's hit when something lies before maxDistance.
    virtual void collide(RayCore& ray, float maxDistance) const = 0;
    virtual bool visible(RayCore& ray, float distance) const = 0;
    // Multiplies colour by the transmission of everything along the ray's segment.
    virtual void blending(RayCore& ray, rgb* colour) const = 0;
    // The leaf holding the point at the time; null when unknown.
    virtual OctElement* findLeaf(vec const& point, float time) const {
        (void)point;
        (void)time;
        return nullptr;
    }

protected:
    ~RootOctree() = default;
};

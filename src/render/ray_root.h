// The per-thread root of rays: the thread's random generator (through ThreadInfo), the scene
// octree the thread's rays are traced in, the sample's time and the exponents of the adaptive
// loops. Stand-in: the fields that lights, samplers and path vertices read; the scene link, the
// per-sample records and the copies of the render settings come with frame rendering, which also
// links the root to the real octree.
#pragma once

#include <cfloat>
#include <cstdint>

#include "core/rgb.h"
#include "core/thread_info.h"
#include "render/ray_core.h"
#include "sampling/adaptive_variance.h"

class Scene;

// What a root's rays ask of the scene octree: the nearest hit, the shadow test and the
// transparency filter along a segment.
class RootOctree {
public:
    // Fills the ray's hit when something lies before maxDistance.
    virtual void collide(RayCore& ray, float maxDistance) const = 0;
    virtual bool visible(RayCore& ray, float distance) const = 0;
    // Multiplies colour by the transmission of everything along the ray's segment.
    virtual void blending(RayCore& ray, rgb* colour) const = 0;

protected:
    ~RootOctree() = default;
};

struct RayRoot : ThreadInfo {
    RootOctree const* octree = nullptr;
    Scene const* scene = nullptr;
    float time = 0.5f;        // sample time, 0 to 1 over the frame
    VisualNoiseHandler vnh;   // importance and noise exponents of the adaptive loops
    int16_t recurse = 0;      // recursion depth of the current sample

    RayRoot() { vnh.defaults(); }
    RayRoot(int thread, int base) : RayRoot() { init(thread, base); }
};

inline float RayCore::tracez(float maxDistance) {
    dist = maxDistance;
    obj = nullptr;
    if (root && root->octree) root->octree->collide(*this, maxDistance);
    return dist;
}

inline bool RayCore::visible(float distance) {
    return !root || !root->octree || root->octree->visible(*this, distance);
}

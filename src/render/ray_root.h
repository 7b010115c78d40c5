// The per-thread root of rays: the thread's random generator (through ThreadInfo), the scene
// octree the thread's rays are traced in, the sample's time and the exponents of the adaptive
// loops. Stand-in: the fields that lights, samplers and path vertices read; the scene link, the
// per-sample records and the copies of the render settings come with frame rendering, which also
// links the root to the real octree.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "core/rgb.h"
#include "core/thread_info.h"
#include "render/ray_core.h"
#include "sampling/adaptive_variance.h"

class Scene;
class Light;
class Octree;
struct ShapeObject;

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
    // The scene octree whose per-thread records the walk keeps (indexed by the thread number).
    Octree* sceneOctree = nullptr;
    // Hit object of a ray that hit nothing, or whose hit was refused.
    ShapeObject* noHit = nullptr;
    Scene const* scene = nullptr;
    float time = 0.5f;        // sample time, 0 to 1 over the frame
    VisualNoiseHandler vnh;   // importance and noise exponents of the adaptive loops
    int16_t recurse = 0;      // recursion depth of the current sample
    int16_t invisible = 0;    // passes through invisible surfaces of the current sample
    int32_t recurseLimit = 10; // limit of both counts
    float waveLength = -1.0f; // wavelength parameter of the current sample, -1 for none
    float approxThreshold = 0.001f; // weights below it are traced as approximate rays
    float photonImportance = 0.0f; // threshold from which photons are importance sampled
    rgb background{0.0f, 0.0f, 0.0f};
    // The lights a ray is lit by. Stand-in for the render scene's light list.
    Light const* const* lights = nullptr;
    int lightCount = 0;

    RayRoot() { vnh.defaults(); }

    // pow(min(1, 1/n), gamma): the weight of one of n samples.
    float ungammizedWeightOfSampleNumber(int n) const {
        float f = n > 1 ? 1.0f / static_cast<float>(n) : 1.0f;
        return std::pow(f, vnh.rcpGamma);
    }
    RayRoot(int thread, int base) : RayRoot() { init(thread, base); }
};

inline float RayCore::tracez(float maxDistance) {
    dist = maxDistance;
    obj = nullptr;
    if (root && root->octree) root->octree->collide(*this, maxDistance);
    return dist;
}

inline float RayCore::setPmAproximateCondional() {
    float w = weight;
    if (w > 0.0f && root && w < root->approxThreshold) {
        weight = 0.0f;
        flags &= ~static_cast<uint32_t>(RAYF_DIFFERENTIALS);
    }
    return w;
}

inline float RaySmall::rayWaveLength() const {
    return root->waveLength;
}
inline void RaySmall::setWaveLength(float lambda) const {
    root->waveLength = lambda;
}

inline bool RayCore::visible(float distance) {
    return !root || !root->octree || root->octree->visible(*this, distance);
}

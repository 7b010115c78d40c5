// Shading may change the weight and flags of a ray the caller owns (lowering its importance,
// marking light evaluation); they go back on every exit path.
#pragma once

#include "shapes/ray_core.h"

struct RayWeightFlagsGuard {
    explicit RayWeightFlagsGuard(RayCore const& r)
        : ray(const_cast<RayCore&>(r)), weight(r.weight), flags(r.flags) {}
    ~RayWeightFlagsGuard() {
        ray.weight = weight;
        ray.flags = flags;
    }
    RayWeightFlagsGuard(RayWeightFlagsGuard const&) = delete;
    RayWeightFlagsGuard& operator=(RayWeightFlagsGuard const&) = delete;

    RayCore& ray;
    float weight;
    uint32_t flags;
};

// The same for the direction and octree leaf of a hit ray that a surface jitters.
struct RayDirectionLeafGuard {
    explicit RayDirectionLeafGuard(RayCore const& r)
        : ray(const_cast<RayCore&>(r)), direction(r.direction), leaf(r.leaf) {}
    ~RayDirectionLeafGuard() {
        ray.direction = direction;
        ray.leaf = leaf;
    }
    RayDirectionLeafGuard(RayDirectionLeafGuard const&) = delete;
    RayDirectionLeafGuard& operator=(RayDirectionLeafGuard const&) = delete;

    RayCore& ray;
    vec direction;
    OctElement* leaf;
};

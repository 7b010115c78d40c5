// The aim of a shadow ray, inline for the lights that trace many shadow rays for every shading
// point (the rectangle's probes) or one for every shading point (the point lights): there the
// call, and the points passed through memory, cost as much as the work itself.
#pragma once

#include <cfloat>
#include <cmath>

#include "shapes/fast_normalize.h"
#include "shapes/surface_offset.h"
#include "shapes/ray_core.h"

// Unit direction and length from the shadow ray's origin toward target; a zero direction and
// length when they coincide.
inline void aimShadowRayAt(vec const& target, RayCore* shadow) {
    vec d = target - shadow->origin;
    float l2 = d.length2();
    if (l2 > 0.0f) {
        float inv = fastInvSqrt(l2);
        shadow->direction = d * inv;
        shadow->dist = l2 * inv;
    } else {
        shadow->direction = vec(0.0f, 0.0f, 0.0f);
        shadow->dist = 0.0f;
    }
}

// The aim of a shadow ray and the push of its start off a surface, inline for the lights that
// trace many shadow rays for every shading point (the rectangle's probes) or one for every
// shading point (the point lights): there the calls, and the points passed through memory, cost
// as much as the work itself.
#pragma once

#include <cfloat>
#include <cmath>

#include "shapes/fast_normalize.h"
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

// surfaceOffset, inline for the same reason: 2^-14 times the largest absolute coordinate. The
// lights' tests hold the two to the same bits.
inline float pointOffset(vec const& p) {
    float m = std::fabs(p.x);
    if (std::fabs(p.y) > m) m = std::fabs(p.y);
    if (std::fabs(p.z) > m) m = std::fabs(p.z);
    return m * 0.00006103515625f;
}

// hitOffset, inline for the shadow rays of the point lights, one for every shading point: the
// point's own offset, or 2^-20 of the hit distance when that is more.
inline float hitPointOffset(vec const& point, float dist) {
    float o = pointOffset(point);
    float d = dist > 0.0f && dist < FLT_MAX ? dist * 0.00000095367431640625f : 0.0f;
    return d > o ? d : o;
}

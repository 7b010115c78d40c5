// How far points are moved off the surfaces they lie on before a ray leaves them. Inline: the
// area lights push every probe's point off the light, and the shadow rays every shading point.
#pragma once

#include <cfloat>
#include <cmath>

#include "core/vec.h"

// 2^-14 times the largest absolute coordinate: how far points are moved off a surface.
inline float surfaceOffset(vec const& p) {
    float m = std::fabs(p.x);
    if (std::fabs(p.y) > m) m = std::fabs(p.y);
    if (std::fabs(p.z) > m) m = std::fabs(p.z);
    return m * 0.00006103515625f;
}

// How far a hit found dist along its ray is moved off its surface: surfaceOffset of the point, or
// 2^-20 of the distance when that is more. A hit seen from afar lies along the ray only as exactly
// as its distance, a float a few of whose last places are off; a point moved less could still lie
// inside the surface, which then shadows itself.
inline float hitOffset(vec const& point, float dist) {
    float o = surfaceOffset(point);
    // No hit (FLT_MAX) or no distance leaves the point's own offset.
    float d = dist > 0.0f && dist < FLT_MAX ? dist * 0.00000095367431640625f : 0.0f;
    return d > o ? d : o;
}

// Colour arithmetic the surfaces share: products, the mean and the importance of a colour.
#pragma once

#include "core/rgb.h"

inline rgb mul(rgb const& a, rgb const& b) {
    return rgb(a.r * b.r, a.g * b.g, a.b * b.b);
}
inline rgb add(rgb const& a, rgb const& b) {
    return rgb(a.r + b.r, a.g + b.g, a.b + b.b);
}
inline rgb scaled(rgb const& a, float s) {
    return rgb(a.r * s, a.g * s, a.b * s);
}
inline float mean(rgb const& c) {
    return (c.r + c.g + c.b) / 3.0f;
}
inline float maxComponent(rgb const& c) {
    float m = c.r > c.g ? c.r : c.g;
    return m > c.b ? m : c.b;
}
// (max + mean) / 2 of a colour, uncapped: filters compare it with 0 before they cap it.
inline float brightness(rgb const& c) {
    return (maxComponent(c) + (c.r + c.g + c.b) * 0.33333334f) * 0.5f;
}
// The importance of a colour: by it filters and textured kinds lower the weight of the rays they
// send on.
inline float importance(rgb const& c) {
    float g = brightness(c);
    return g < 1.0f ? g : 1.0f;
}
// A mean that is NaN counts as 0.
inline bool meanNonZero(rgb const& c) {
    float m = mean(c);
    return m != 0.0f && m == m;
}

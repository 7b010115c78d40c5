// The shapes' square roots and normalisation: a reciprocal square root estimate refined by one
// Newton step, r := r * (-0.5) * (r * r * l - 3).
//
// A hardware estimate instruction gives different bits on different processors, which would make
// hits differ between machines. The estimate here is the correctly rounded 1 / sqrt(l) (two IEEE
// operations), so every x86-64 machine computes the same bits; the refinement step then runs
// exactly as written.
#pragma once

#include "core/vec.h"

#include <cmath>

inline float fastInvSqrt(float l) {
    float r = 1.0f / std::sqrt(l);
    return r * -0.5f * (r * r * l - 3.0f);
}

// The vector scaled to unit length; a zero vector gives non-finite components.
inline vec fastNormalized(vec const& v) {
    return v * fastInvSqrt(v.length2());
}
inline void fastNormalize(vec& v) {
    v *= fastInvSqrt(v.length2());
}

// sqrt(l) for l > 0 as l times the reciprocal root; 0 gives a non-finite result.
inline float fastSqrt(float l) {
    return l * fastInvSqrt(l);
}

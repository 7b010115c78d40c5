// A bare hit record for texture tests and the comparisons they make.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "shapes/ray_core.h"

// A hit at P of a ray along D on a surface whose three normals are N; distance 1, no flags.
inline RayCore hitRay(vec const& P = vec(0, 0, 0), vec const& D = vec(0, 0, -1),
                      vec const& N = vec(0, 0, 1)) {
    RayCore r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.hitPoint = P;
    r.direction = D;
    r.Ng = r.N = r.Ns = N;
    r.dist = 1.0f;
    return r;
}

inline void expectRgb(rgb const& c, rgb const& e, float tol = 1e-5f) {
    EXPECT_NEAR(c.r, e.r, tol);
    EXPECT_NEAR(c.g, e.g, tol);
    EXPECT_NEAR(c.b, e.b, tol);
}

inline void expectRgba(rgba const& c, rgba const& e, float tol = 1e-6f) {
    expectRgb(c, e, tol);
    EXPECT_NEAR(c.a, e.a, tol);
}

inline void expectVec(vec const& a, vec const& b, float tol = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

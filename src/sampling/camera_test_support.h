// Shared pieces of the camera tests: an arena for compiled cameras and rays to fill.
#pragma once

#include <cmath>

#include "core/multi_allocator.h"
#include "shapes/ray_core.h"
#include "sampling/camera.h"

struct CameraArena {
    MultiAllocator<char> arena{1 << 20, 1 << 16, 16};
};

// With the default flags of 0, pix2ray leaves the differentials alone; pass RAYF_DIFFERENTIALS to
// have them filled.
inline RayCore freshRay(uint32_t flags = 0) {
    RayCore r{};
    r.flags = flags;
    return r;
}

inline cam_pix_ray film(float x, float y, float u = 0.0f, float v = 0.0f) {
    return cam_pix_ray{x, y, u, v};
}

// Works in double so that squaring large or tiny floats neither overflows nor vanishes. v must not
// be zero, or the division gives NaN.
inline vec unit(vec v) {
    double l = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    return vec(float(v.x / l), float(v.y / l), float(v.z / l));
}

// The copies evaluate a and b once each, while tol is expanded three times; the do-while makes the
// whole a single statement.
#define EXPECT_VEC_NEAR(a, b, tol)                                                                           \
    do {                                                                                                     \
        vec va_ = (a), vb_ = (b);                                                                            \
        EXPECT_NEAR(va_.x, vb_.x, tol);                                                                      \
        EXPECT_NEAR(va_.y, vb_.y, tol);                                                                      \
        EXPECT_NEAR(va_.z, vb_.z, tol);                                                                      \
    } while (0)

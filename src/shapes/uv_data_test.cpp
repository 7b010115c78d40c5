#include "shapes/uv_data.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void expectVec(vec const& got, vec const& want, float tol) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

TEST(UvData, RightTriangleGradients) {
    vec p[3] = {vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)};
    uv_data d;
    d.init(p, vec(0, 0, 1));
    expectVec(d.U, vec(-1, -1, 0), 1e-6f);
    expectVec(d.V, vec(1, 0, 0), 1e-6f);
    uv_data e;
    e.init(p); // the normal (P0 - P2) x (P1 - P2) is +z here too
    expectVec(e.U, d.U, 1e-6f);
    expectVec(e.V, d.V, 1e-6f);
}

TEST(UvData, WeightsOfATiltedTriangleReproduceItsPoints) {
    vec p[3] = {vec(1, 0, 0), vec(0, 2, 0), vec(0, 0, 3)};
    uv_data d;
    d.init(p);
    struct W {
        float a, b;
    } cases[] = {{1, 0}, {0, 1}, {0, 0}, {0.2f, 0.3f}, {0.7f, 0.1f}, {-0.5f, 2.0f}};
    for (auto const& w : cases) {
        vec q = p[0] * w.a + p[1] * w.b + p[2] * (1 - w.a - w.b);
        EXPECT_NEAR(dot(d.U, q - p[1]), w.a, 2e-6f);
        EXPECT_NEAR(dot(d.U, q - p[2]), w.a, 2e-6f);
        EXPECT_NEAR(dot(d.V, q - p[0]), w.b, 2e-6f);
        EXPECT_NEAR(dot(d.V, q - p[2]), w.b, 2e-6f);
    }
    // Both gradients lie in the plane (normal (6, 3, 2) / 7).
    EXPECT_NEAR(dot(d.U, vec(6, 3, 2)), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(d.V, vec(6, 3, 2)), 0.0f, 1e-5f);
}

TEST(UvData2d, RegularTriangle) {
    vec2d t[3] = {vec2d(1, 1), vec2d(3, 1), vec2d(1, 2)};
    uv_data2d d;
    ASSERT_TRUE(d.init(t));
    auto w = [&](vec2d q) {
        return vec2d((q.x - 1) * d.U.x + (q.y - 2) * d.U.y, (q.x - 1) * d.V.x + (q.y - 2) * d.V.y);
    };
    // The weights at the corners: T0 -> (1, 0), T1 -> (0, 1), T2 -> (0, 0); the midpoint of
    // T0 T1 -> (0.5, 0.5).
    vec2d w0 = w(t[0]), w1 = w(t[1]), w2 = w(t[2]), wm = w(vec2d(2, 1));
    EXPECT_NEAR(w0.x, 1, 1e-6f);
    EXPECT_NEAR(w0.y, 0, 1e-6f);
    EXPECT_NEAR(w1.x, 0, 1e-6f);
    EXPECT_NEAR(w1.y, 1, 1e-6f);
    EXPECT_NEAR(w2.x, 0, 1e-6f);
    EXPECT_NEAR(w2.y, 0, 1e-6f);
    EXPECT_NEAR(wm.x, 0.5f, 1e-6f);
    EXPECT_NEAR(wm.y, 0.5f, 1e-6f);
}

TEST(UvData2d, DegenerateTrianglesAreRefused) {
    vec2d cases[][3] = {
        {vec2d(0, 0), vec2d(0, 0), vec2d(3, 4)}, // T0 = T1
        {vec2d(0, 0), vec2d(1, 1), vec2d(1, 1)}, // T1 = T2
        {vec2d(2, 2), vec2d(1, 0), vec2d(2, 2)}, // T2 = T0
        {vec2d(0, 0), vec2d(1, 0), vec2d(3, 0)}, // collinear
        {vec2d(5, 5), vec2d(5, 5), vec2d(5, 5)},
    };
    for (auto& t : cases) {
        uv_data2d d;
        EXPECT_FALSE(d.init(t)) << t[0].x << "," << t[1].x << "," << t[2].x;
    }
}

TEST(UvData2dSafe, FallBackModes) {
    uv_data2d_safe s;
    vec2d regular[3] = {vec2d(0, 0), vec2d(1, 0), vec2d(0, 1)};
    s.init(regular);
    EXPECT_EQ(s.mode, uv_data2d_safe::MODE_REGULAR);

    // Two equal corners: the longest edge is T2 - T1 = (3, 4) (T0 - T2 is as long, not longer).
    vec2d pair[3] = {vec2d(0, 0), vec2d(0, 0), vec2d(3, 4)};
    s.init(pair);
    EXPECT_EQ(s.mode, uv_data2d_safe::MODE_LINE);
    EXPECT_EQ(s.k, 1);
    EXPECT_NEAR(s.U.x, 0.12f, 1e-7f);
    EXPECT_NEAR(s.U.y, 0.16f, 1e-7f);
    EXPECT_NEAR(s.V.x, -0.8f, 1e-7f);
    EXPECT_NEAR(s.V.y, 0.6f, 1e-7f);
    EXPECT_EQ(s.offset, 0.0f);

    // Collinear: the longest edge is T0 - T2 = (-3, 0).
    vec2d line[3] = {vec2d(0, 0), vec2d(1, 0), vec2d(3, 0)};
    s.init(line);
    EXPECT_EQ(s.mode, uv_data2d_safe::MODE_LINE);
    EXPECT_EQ(s.k, 2);
    EXPECT_NEAR(s.U.x, -1.0f / 3.0f, 1e-7f);
    EXPECT_EQ(s.U.y, 0.0f);
    EXPECT_EQ(s.V.x, 0.0f);
    EXPECT_EQ(s.V.y, -1.0f);

    vec2d point[3] = {vec2d(2, 7), vec2d(2, 7), vec2d(2, 7)};
    s.init(point);
    EXPECT_EQ(s.mode, uv_data2d_safe::MODE_POINT);
    EXPECT_EQ(s.U.x, 2.0f);
    EXPECT_EQ(s.U.y, 7.0f);
}

TEST(UvData2dSafe, Reconstruct) {
    vec p[3] = {vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)};
    uv_data2d_safe s;
    vec2d regular[3] = {vec2d(0, 0), vec2d(1, 0), vec2d(0, 1)};
    s.init(regular);
    vec out;
    s.reconstruct(vec2d(1, 0), p, &out);
    EXPECT_EQ(out, p[0]);
    s.reconstruct(vec2d(0, 1), p, &out);
    EXPECT_EQ(out, p[1]);
    s.reconstruct(vec2d(0, 0), p, &out);
    EXPECT_EQ(out, p[2]);

    // Line mode along the edge P1 -> P2 (k = 1): on the edge for w.y = 0, else far out on the
    // side of the sign, within the plane z = 0. E x N = (1, 1, 0) here.
    vec2d pair[3] = {vec2d(0, 0), vec2d(0, 0), vec2d(3, 4)};
    s.init(pair);
    ASSERT_EQ(s.k, 1);
    s.reconstruct(vec2d(0.5f, 0), p, &out);
    EXPECT_NEAR(out.x, 0.5f, 1e-6f);
    EXPECT_NEAR(out.y, 0.5f, 1e-6f);
    EXPECT_EQ(out.z, 0.0f);
    s.reconstruct(vec2d(0.5f, 2), p, &out);
    EXPECT_NEAR(out.x + out.y, 4.2949673e11f * std::sqrt(2.0f), 1e6f);
    EXPECT_EQ(out.z, 0.0f);
    s.reconstruct(vec2d(0.5f, -3), p, &out);
    EXPECT_NEAR(out.x + out.y, -4.2949673e11f * std::sqrt(2.0f), 1e6f);

    // Point mode: w = (0, 0) gives P1 (the stored point is the origin); a sign moves the point
    // 42949672 away within the plane.
    vec2d point[3] = {vec2d(0, 0), vec2d(0, 0), vec2d(0, 0)};
    s.init(point);
    s.reconstruct(vec2d(0, 0), p, &out);
    EXPECT_EQ(out, p[1]);
    s.reconstruct(vec2d(1, 0), p, &out);
    EXPECT_EQ(out.z, 0.0f);
    EXPECT_NEAR((out - p[1]).length(), 42949672.0f, 10.0f);
    s.reconstruct(vec2d(0, -1), p, &out);
    EXPECT_NEAR((out - p[1]).length(), 42949672.0f, 10.0f);
}

} // namespace

#include "shapes/shape_fractal.h"

#include "shapes/test_support/shape_rays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

axis identity() {
    axis a;
    a.r[0] = vec(1, 0, 0);
    a.r[1] = vec(0, 1, 0);
    a.r[2] = vec(0, 0, 1);
    return a;
}

float shoot(Shape const& s, OctTravers r) {
    s.collideCached(&r);
    return r.hitShape ? r.dist : FLT_MAX;
}

// With c = 0 the Julia iteration q <- q^2 keeps exactly the unit ball: its surface is the unit
// sphere, and the distance estimate is |p| ln|p| / 2. Rays from all sides hit it within the
// march's epsilon (the estimate undershoots by half near the surface, so the march stops within
// two epsilons of it).
TEST(QJulia, ZeroConstantIsTheUnitSphere) {
    const vec centre(1, -2, 0.5f);
    sh_qjulia j(32, 100, quaternion(0, 0, 0, 0), centre, identity(), vec(0, 0, 0));
    ShapeObject obj{};
    j.setObject(&obj);
    EXPECT_NEAR(j.evaluate(vec(1.2f, 0, 0), 0), 0.5 * 1.2 * std::log(1.2), 1e-4);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int i = 0; i < 200; ++i) {
        vec dir(u(rng), u(rng), u(rng));
        if (dir.length2() < 0.01f) continue;
        vec o = centre - dir * (3.0f / dir.length());
        // Aim within 0.8 of the centre so that the ray meets the sphere well inside its rim.
        vec aim = centre + vec(u(rng), u(rng), u(rng)) * 0.45f;
        vec d = aim - o;
        OctTravers r = shapeTestRay(o, d);
        ASSERT_TRUE(shootAndShade(j, r)) << i;
        // The analytic crossing of |o + t d - centre| = 1.
        vec oc = o - centre;
        double a = dot(d, d), b = dot(oc, d), c = dot(oc, oc) - 1.0;
        double want = (-b - std::sqrt(b * b - a * c)) / a;
        EXPECT_NEAR(r.dist * std::sqrt(a), want * std::sqrt(a), 0.003) << i;
        // The normal points out of the sphere.
        vec out = fastNormalized(r.hitPoint - centre);
        EXPECT_GT(dot(r.N, out), 0.99f) << i;
    }
    // A ray passing by the ball (though through the bounding sphere of radius 2) misses.
    EXPECT_EQ(shoot(j, shapeTestRay(centre + vec(-3, 1.5f, 0), vec(1, 0, 0))), FLT_MAX);
    // A ray stopped short of the surface keeps its nearest distance.
    EXPECT_EQ(shoot(j, shapeTestRay(centre + vec(-3, 0, 0), vec(1, 0, 0), 1.5f)), FLT_MAX);
}

// Scaled axes take scene points to the quaternion space stretched: with c = 0 the solid is the
// ellipsoid x^2 s0^2 + y^2 s1^2 + z^2 s2^2 = 1, and the estimate, a distance there, must not carry
// the march through it. Rays from every side meet the ellipsoid where it is.
TEST(QJulia, ScaledAxesShrinkTheBallAndTheMarchStillFindsIt) {
    const vec scales[] = {vec(2.5f, 2.5f, 2.5f), vec(3, 1, 1), vec(1.25f, 4, 2)};
    for (vec const& sc : scales) {
        SCOPED_TRACE(testing::Message() << "scale " << sc.x << " " << sc.y << " " << sc.z);
        axis frame = identity();
        for (int k = 0; k < 3; ++k)
            frame.r[k] = frame.r[k] * sc[k];
        const vec centre(0.5f, 1, -1);
        sh_qjulia j(32, 100, quaternion(0, 0, 0, 0), centre, frame, vec(0, 0, 0));
        ShapeObject obj{};
        j.setObject(&obj);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1, 1);
        int hits = 0;
        for (int i = 0; i < 100; ++i) {
            vec dir(u(rng), u(rng), u(rng));
            if (dir.length2() < 0.01f) continue;
            vec o = centre - dir * (1.9f / dir.length());
            // Aim at a point well inside the ellipsoid.
            vec aim = centre + vec(u(rng) * 0.4f / sc.x, u(rng) * 0.4f / sc.y, u(rng) * 0.4f / sc.z);
            vec d = aim - o;
            OctTravers r = shapeTestRay(o, d);
            ASSERT_TRUE(shootAndShade(j, r)) << i;
            hits++;
            // The crossing in the stretched space, where the ellipsoid is the unit sphere.
            vec os = o - centre, ds = d;
            for (int k = 0; k < 3; ++k) {
                os[k] *= sc[k];
                ds[k] *= sc[k];
            }
            double a = dot(ds, ds), b = dot(os, ds), c = dot(os, os) - 1.0;
            double want = (-b - std::sqrt(b * b - a * c)) / a;
            // Within the march's epsilon of the surface, in scene units along the ray.
            EXPECT_NEAR(r.dist * d.length(), want * d.length(), 0.003) << i;
        }
        EXPECT_GT(hits, 90);
    }
}

TEST(QJulia, SliceAndBounds) {
    // w = 0: points map to (i, j, k, real) = (y, z, 0, x) under the identity frame.
    sh_qjulia j(0, 100, quaternion(0, 0, 0, 0), vec(0, 0, 0), identity(), vec(0, 0, 0));
    EXPECT_EQ(j.slice[0][3], 1.0f);
    EXPECT_EQ(j.slice[1][0], 1.0f);
    EXPECT_EQ(j.slice[2][1], 1.0f);
    EXPECT_EQ(j.slice[2][2], 0.0f);
    // No iteration: the estimate of the point itself, finite.
    EXPECT_NEAR(j.evaluate(vec(2, 0, 0), 0), 0.5 * 2 * std::log(2.0), 1e-5);

    InstanceShapeBBoxInfo bb{0};
    CubeTime box;
    ASSERT_EQ(j.cubes(ShapeCubesInfo{&box, &bb, 0, 1}), 1);
    EXPECT_EQ(box.lower.x, -2.0f);
    EXPECT_EQ(box.upper.z, 2.0f);
    // A cell inside the ball but away from its centre holds part of the solid; one in the
    // box's corner beyond the ball does not.
    EXPECT_TRUE(j.octCollide(bb, CubeTime(vec(0.5f, 0.5f, 0.5f), 0, vec(0.7f, 0.7f, 0.7f), 1)));
    EXPECT_FALSE(j.octCollide(bb, CubeTime(vec(1.6f, 1.6f, 1.6f), 0, vec(1.9f, 1.9f, 1.9f), 1)));
}

TEST(Mandelbulb, FieldValuesAndBounds) {
    sh_mandelbrot m2(vec(0, 0, 0), identity(), 32, 2, 100, 1000, 1e-5f, 1, 0.001f, 1.4f);
    sh_mandelbrot m8(vec(0, 0, 0), identity(), 32, 8, 100, 1000, 1e-5f, 1, 0.001f, 1.4f);
    EXPECT_EQ(m2.bound.radius, 2.0f);
    EXPECT_EQ(m8.bound.radius, 1.0f);
    // Escaping before the first update: the iteration count.
    EXPECT_EQ(m2.evaluate(vec(200, 0, 0), 0), 32.0f);
    // The origin never escapes: a value in [-1, 0].
    float inside = m8.evaluate(vec(0, 0, 0), 0);
    EXPECT_LE(inside, 0.0f);
    EXPECT_GE(inside, -1.0f);
    sh_mandelbrot none(vec(0, 0, 0), identity(), 0, 2, 100, 1000, 1e-5f, 1, 0.001f, 1.4f);
    EXPECT_EQ(none.evaluate(vec(0, 0, 0), 0), 0.0f);
}

// A ray into the power-2 bulb (which lies within its bounding sphere of radius 2) from outside
// stops where the field turns negative: positive at the hit, negative within the march's error
// beyond it.
TEST(Mandelbulb, HitsWhereTheFieldChangesSign) {
    const vec centre(0.5f, 0, -1);
    sh_mandelbrot m(centre, identity(), 12, 2, 4, 5000, 1e-5f, 0.05f, 1e-4f, 1.4f);
    ShapeObject obj{};
    m.setObject(&obj);
    int hits = 0, facing = 0;
    for (vec d : {vec(0, 0, -1), vec(0.1f, 0.2f, -1), vec(-0.2f, 0.1f, -1), vec(0.3f, -0.3f, 1)}) {
        vec o = centre - d * (3.0f / d.length());
        OctTravers r = shapeTestRay(o, d);
        if (!shootAndShade(m, r)) continue;
        ++hits;
        // The field along the ray as the march samples it (relative to the centre first).
        auto f = [&](float t) { return m.evaluate((o - centre) + d * t, 0); };
        EXPECT_GE(f(r.dist), 0.0f);
        // Within the error (1e-5 along the ray) beyond the hit the field is negative somewhere.
        bool entered = false;
        for (int k = 1; k <= 50 && !entered; ++k)
            entered = f(r.dist + 1e-5f * float(k) / 50.0f / d.length()) <= 0.0f;
        EXPECT_TRUE(entered);
        EXPECT_NEAR(r.N.length(), 1.0f, 1e-4f);
        facing += dot(r.N, d) < 0.0f;
    }
    EXPECT_EQ(hits, 4);
    // The normal faces out of the solid, against the arriving rays, but for the roughness of the
    // surface at the scale it is sampled at.
    EXPECT_GE(facing, 3);
    // Beside the bounding sphere nothing is evaluated and nothing hit.
    EXPECT_EQ(shoot(m, shapeTestRay(centre + vec(-3, 1.5f, 0), vec(1, 0, 0))), FLT_MAX);
}

TEST(DistanceFieldMarch, StopsOnNumbersThatAreNotNumbersAndAtItsStepLimit) {
    float t = 0;
    // A plane at distance 5 ahead: reached by one step of its distance.
    auto plane = [](float s) { return 5.0f - s; };
    ASSERT_TRUE(marchDistanceField(plane, 10, 0.001f, 0.0f, 100.0f, 1.0f, &t));
    EXPECT_NEAR(t, 5.0f, 0.001f);
    // Along a direction of length 4 the plane 5 units away lies at t = 1.25.
    auto far = [](float s) { return 5.0f - 4.0f * s; };
    ASSERT_TRUE(marchDistanceField(far, 10, 0.001f, 0.0f, 100.0f, 4.0f, &t));
    EXPECT_NEAR(t, 1.25f, 0.001f);
    // A value below epsilon at the start itself is no hit; the march moves on by it.
    auto near = [](float s) { return s < 0.0005f ? 0.0004f : (s < 0.001f ? 0.0003f : 1.0f); };
    ASSERT_TRUE(marchDistanceField(near, 10, 0.001f, 0.0f, 100.0f, 1.0f, &t));
    EXPECT_NEAR(t, 0.0004f, 1e-7f);
    auto nan = [](float) { return NAN; };
    EXPECT_FALSE(marchDistanceField(nan, 10, 0.001f, 0.0f, 100.0f, 1.0f, &t));
    // Steps that never arrive end at the step limit.
    auto slow = [](float) { return 0.01f; };
    EXPECT_FALSE(marchDistanceField(slow, 50, 0.001f, 0.0f, 100.0f, 1.0f, &t));
    EXPECT_FALSE(marchDistanceField(plane, 0, 0.001f, 0.0f, 100.0f, 1.0f, &t));
}

} // namespace

namespace {

// Render threads share the fractal shapes: every thread's hits equal the single-threaded ones.
// Run under ThreadSanitizer this shows the marches keep their state per ray.
TEST(FractalShapes, ThreadsShareOneShape) {
    axis frame;
    frame.r[0] = vec(1, 0, 0);
    frame.r[1] = vec(0, 1, 0);
    frame.r[2] = vec(0, 0, 1);
    sh_qjulia j(12, 100, quaternion(0.2f, 0.6f, 0, -0.2f), vec(0, 0, 0), frame, vec(0, 0, 0));
    sh_mandelbrot m(vec(0, 0, 0), frame, 12, 8, 4, 2000, 1e-4f, 0.05f, 5e-4f, 1.4f);
    ShapeObject obj{};
    j.setObject(&obj);
    m.setObject(&obj);
    std::vector<OctTravers> rays;
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-0.8f, 0.8f);
    for (int i = 0; i < 300; ++i)
        rays.push_back(shapeTestRay(vec(u(rng), u(rng), 3), vec(0, 0, -1)));
    for (Shape const* s : {static_cast<Shape const*>(&j), static_cast<Shape const*>(&m)}) {
        EXPECT_EQ(threadedMismatches(*s, rays), 0) << s->id();
        int hits = 0;
        for (OctTravers const& r : rays)
            hits += shoot(*s, r) != FLT_MAX;
        EXPECT_GT(hits, 0) << "some rays hit " << s->id();
    }
}

} // namespace

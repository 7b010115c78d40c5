#include "shapes/shape_fibers.h"

#include "shapes/test_support/shape_rays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// The unit cube's shell, lower z = 0, upper z = 1: parameter u along x and v along y. The corners
// run clockwise seen from above, or counter-clockwise with `reversed` (u along y, v along x).
void unitShell(vec (*q)[4], bool reversed = false, float height = 1.0f) {
    const vec cw[4] = {vec(0, 0, 0), vec(0, 1, 0), vec(1, 1, 0), vec(1, 0, 0)};
    const vec ccw[4] = {vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)};
    for (int k = 0; k < 4; ++k) {
        q[0][k] = reversed ? ccw[k] : cw[k];
        q[1][k] = q[0][k] + vec(0, 0, height);
    }
}

fiber* add(FiberPack& pack, vec2d A, float r0, float a0, vec2d B, float r1, float a1) {
    fiber* f = pack.alloc_fiber();
    *f = fiber{{A.x, A.y}, r0, a0, {B.x, B.y}, r1, a1, {1.0f, 0.0f}, 1.0f, pack.thickness};
    EXPECT_TRUE(pack.add_fiber(f));
    return f;
}

struct Fibers {
    FiberPack pack;
    sh_fibers shape;
    ShapeObject object{};
    void init(bool reversed = false, float height = 1.0f) {
        vec q[2][4];
        unitShell(q, reversed, height);
        shape.init(&pack, q);
        shape.setObject(&object);
    }
};

// The nearest hit of the ray with the closed finite cylinder of radius r around the vertical
// line through (cx, cy) from z = 0 to z = 1, in double precision; -1 for none. `margin` is
// how far the ray stays from the cylinder's rim and side silhouette, to skip grazing rays.
double cylinderHit(vec o, vec d, double cx, double cy, double r, double* margin) {
    double best = -1;
    *margin = 1e9;
    const double ox = o.x - cx, oy = o.y - cy;
    const double A = double(d.x) * d.x + double(d.y) * d.y;
    if (A > 0) {
        const double B = ox * d.x + oy * d.y, C = ox * ox + oy * oy - r * r;
        const double disc = B * B - A * C;
        // Distance of the line from the axis, against the radius.
        *margin = std::min(*margin, std::fabs(std::sqrt(std::max(0.0, C + r * r - B * B / A)) - r));
        if (disc > 0)
            for (double t : {(-B - std::sqrt(disc)) / A, (-B + std::sqrt(disc)) / A}) {
                const double z = o.z + t * d.z;
                *margin = std::min(*margin, std::min(std::fabs(z), std::fabs(z - 1)));
                if (t > 0 && z > 0 && z < 1 && (best < 0 || t < best)) best = t;
            }
    }
    if (d.z != 0)
        for (double zc : {0.0, 1.0}) {
            const double t = (zc - o.z) / d.z;
            const double x = ox + t * d.x, y = oy + t * d.y;
            *margin = std::min(*margin, std::fabs(std::sqrt(x * x + y * y) - r));
            if (t > 0 && x * x + y * y < r * r && (best < 0 || t < best)) best = t;
        }
    return best;
}

// A straight strand of radius r is the closed cylinder: every ray within r of the axis hits it
// where the cylinder's own equation says, every ray farther away misses, whichever way the shell's
// corners run. The footprint (thickness x radius) is twice the radius, so a strand box would
// answer rays that pass the body.
TEST(FiberShape, AStraightStrandIsHitExactlyLikeTheAnalyticCylinder) {
    const float r = 0.05f;
    for (bool reversed : {false, true}) {
        Fibers s;
        s.pack.thickness = 2.0f;
        add(s.pack, {0.5f, 0.5f}, r, 0.0f, {0.5f, 0.5f}, r, 1.0f);
        s.init(reversed);

        // Across the axis at half height, at offsets up to and past the radius.
        for (float k : {0.0f, 0.3f, -0.6f, 0.9f, -0.99f, 1.01f, -1.05f, 1.5f, 1.9f}) {
            const float off = k * r;
            OctTravers ray = shapeTestRay(vec(-1.0f, 0.5f + off, 0.5f), vec(1, 0, 0));
            const bool hit = shootAndShade(s.shape, ray);
            ASSERT_EQ(hit, std::fabs(k) < 1.0f) << "offset " << k << " r, reversed " << reversed;
            if (!hit) continue;
            const float w = std::sqrt(r * r - off * off);
            EXPECT_NEAR(ray.dist, 1.5f - w, 2e-5f) << k;
            expectNearVec(ray.Ng, vec(-w / r, off / r, 0.0f), 1e-3f, "side normal");
        }

        // Random rays against the closed cylinder.
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f), near(0.4f, 0.6f), h(-0.2f, 1.2f);
        int hits = 0, checked = 0;
        for (int i = 0; i < 20000; ++i) {
            vec o(u(rng) * 2.0f + 0.5f, u(rng) * 2.0f + 0.5f, u(rng) * 2.0f + 0.5f);
            vec target(near(rng), near(rng), h(rng));
            vec d = target - o;
            double margin;
            const double want = cylinderHit(o, d, 0.5, 0.5, r, &margin);
            if (margin < 1e-4) continue;
            ++checked;
            OctTravers ray = shapeTestRay(o, d);
            const bool hit = shootAndShade(s.shape, ray);
            ASSERT_EQ(hit, want > 0) << "ray " << i << " reversed " << reversed;
            if (!hit) continue;
            ++hits;
            EXPECT_NEAR(ray.dist, want, 1e-4 * std::max(1.0, want)) << "ray " << i;
        }
        EXPECT_GT(checked, 19000);
        EXPECT_GT(hits, 5000);
    }
}

// The ends: each half ball closes the tube outward from its end, and only within the shell;
// where the shell's planes cut the body, they close it.
TEST(FiberShape, EndBallsAndCutPlanesCloseTheBody) {
    Fibers s;
    // From 0.2 to 0.8 of the axis, tapering from 0.05 to 0.02.
    add(s.pack, {0.3f, 0.3f}, 0.05f, 0.2f, {0.3f, 0.3f}, 0.02f, 0.8f);
    // From below the lower plane to above the upper one.
    add(s.pack, {0.7f, 0.7f}, 0.04f, -0.5f, {0.7f, 0.7f}, 0.04f, 1.5f);
    // Reaching past the shell's side x = 1 (u runs along y, v along x).
    add(s.pack, {0.3f, 0.98f}, 0.04f, 0.0f, {0.3f, 0.98f}, 0.04f, 1.0f);
    s.init();
    const float k = (0.02f - 0.05f) / 0.6f;
    const float slant = std::sqrt(1.0f + k * k);
    const RayCase cases[] = {
        {"down onto the tip ball", vec(0.3f, 0.3f, 3), vec(0, 0, -1), FLT_MAX, 0, 3.0f - 0.82f, vec(0, 0, 1)},
        {"up onto the root ball", vec(0.3f, 0.3f, -1), vec(0, 0, 1), FLT_MAX, 0, 1.15f, vec(0, 0, -1)},
        {"the tapered side at half height", vec(-1, 0.3f, 0.5f), vec(1, 0, 0), FLT_MAX, 0, 1.3f - 0.035f,
         vec(-1.0f / slant, 0, -k / slant)},
        {"the upper plane closes the long strand", vec(0.7f, 0.71f, 3), vec(0, 0, -1), FLT_MAX, 0, 2.0f,
         vec(0, 0, 1)},
        {"the lower plane closes it from below", vec(0.7f, 0.69f, -2), vec(0, 0, 1), FLT_MAX, 0, 2.0f,
         vec(0, 0, -1)},
        {"the shell's side closes a strand it cuts", vec(3, 0.3f, 0.5f), vec(-1, 0, 0), FLT_MAX, 0, 2.0f,
         vec(1, 0, 0)},
        {"outside the shell nothing of it is left", vec(-1, 0.7f, 1.2f), vec(1, 0, 0), FLT_MAX, 0, FLT_MAX,
         vec(0, 0, 0)},
        {"a nearer hit already found is kept", vec(-1, 0.3f, 0.5f), vec(1, 0, 0), 1.0f, 0, FLT_MAX,
         vec(0, 0, 0)},
        {"from inside the body the way out", vec(0.7f, 0.7f, 0.5f), vec(1, 0, 0), FLT_MAX, 0, 0.04f,
         vec(1, 0, 0)},
        {"the minimum distance passes the entry", vec(-1, 0.7f, 0.5f), vec(1, 0, 0), FLT_MAX, 1.7f, 1.74f,
         vec(1, 0, 0)},
    };
    expectRays(s.shape, cases, 2e-4f, "fibers");
}

// The descent finds what testing every strand on its own finds: nearest hit and normal, over a
// pack deep enough for many levels, strands listed in several cells and strands leaning out of
// the patch (the shell's sides cut them).
TEST(FiberShape, TheDescentFindsTheNearestOfAllStrands) {
    Fibers s;
    // A leaning strand's cut is an ellipse a little wider than its radius: the footprint is made
    // wide enough to hold it.
    s.pack.thickness = 1.2f;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f), lean(-0.05f, 0.05f), r(0.001f, 0.02f);
    for (int i = 0; i < 3000; ++i) {
        vec2d A(u(rng), u(rng));
        add(s.pack, A, r(rng), 0.0f, vec2d(A.x + lean(rng), A.y + lean(rng)), r(rng) * 0.5f, 1.0f);
    }
    // Strands of a few sizes that end up at the deepest level.
    for (int i = 0; i < 20; ++i) {
        vec2d A(u(rng), u(rng));
        add(s.pack, A, 1e-6f, 0.0f, A, 1e-6f, 1.0f);
    }
    s.init(false, 0.3f);
    EXPECT_EQ(s.pack.deepest(), FiberPack::kMaxDepth);

    std::uniform_real_distribution<float> tilt(-0.7f, 0.7f), z(0.0f, 0.3f);
    int hits = 0;
    for (int i = 0; i < 3000; ++i) {
        vec target(u(rng), u(rng), z(rng));
        vec d(tilt(rng), tilt(rng), -1.0f);
        vec o = target - d * 2.0f;
        float want = FLT_MAX;
        vec wantN(0, 0, 0);
        for (uint64_t k = 0; k < s.pack.fiberCount(); ++k) {
            float t;
            vec n;
            OctTravers probe = shapeTestRay(o, d);
            if (sh_fiberpack::strandHit(*s.pack.fiberAt(k), s.shape.shell, probe, want, &t, &n) && t < want) {
                want = t;
                wantN = n;
            }
        }
        OctTravers ray = shapeTestRay(o, d);
        const bool hit = shootAndShade(s.shape, ray);
        ASSERT_EQ(hit, want < FLT_MAX) << "ray " << i;
        if (!hit) continue;
        ++hits;
        // Two strands cut by the same face give the same point up to their own rounding.
        EXPECT_NEAR(ray.dist, want, 1e-6f * want) << "ray " << i;
        expectNearVec(ray.Ng, wantN * (1.0f / std::sqrt(wantN.length2())), 1e-5f);
    }
    EXPECT_GT(hits, 500);
}

TEST(FiberShape, EmptyPacksAndRaysBesideTheShellHitNothing) {
    Fibers s;
    s.init();
    OctTravers ray = shapeTestRay(vec(0.5f, 0.5f, 3), vec(0, 0, -1));
    EXPECT_FALSE(shootAndShade(s.shape, ray));

    add(s.pack, {0.5f, 0.5f}, 0.5f, 0.0f, {0.5f, 0.5f}, 0.5f, 1.0f);
    ray = shapeTestRay(vec(0.5f, 0.5f, 3), vec(0, 0, -1));
    EXPECT_TRUE(shootAndShade(s.shape, ray)) << "strands added after the shape count";
    // The strand's body reaches past the shell's side, the shell does not.
    ray = shapeTestRay(vec(1.2f, 0.5f, 3), vec(0, 0, -1));
    EXPECT_FALSE(shootAndShade(s.shape, ray));
}

// Render threads share the shape and its pack and only read them.
TEST(FiberShape, ThreadsSharingAPackAgree) {
    Fibers s;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(0.0f, 1.0f), d(-0.3f, 0.3f);
    for (int i = 0; i < 2000; ++i) {
        vec2d A(u(rng), u(rng));
        add(s.pack, A, 0.01f, 0.0f, vec2d(A.x + d(rng) * 0.1f, A.y), 0.005f, 1.0f);
    }
    s.init();
    std::vector<OctTravers> rays;
    for (int i = 0; i < 2000; ++i)
        rays.push_back(shapeTestRay(vec(u(rng), u(rng), 2), vec(d(rng), d(rng), -1)));
    EXPECT_EQ(threadedMismatches(s.shape, rays), 0);
}

} // namespace

#include "shapes/shape_mbtriangle.h"

#include "shapes/ray_root.h"
#include "shapes/test_support/shape_rays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Points moving in straight lines from their start to their end positions over the exposure.
class LinearPoints : public TimedPoints {
public:
    std::vector<vec> from, to;
    void add(vec a, vec b) {
        from.push_back(a);
        to.push_back(b);
    }
    void getVecTime(float time, uint64_t i, vec* out) const override {
        *out = from[i] + (to[i] - from[i]) * time;
    }
    void pathBox(uint64_t i, float start, float end, Cube* box) const override {
        vec a, b;
        getVecTime(start, i, &a);
        getVecTime(end, i, &b);
        box->set(a);
        box->expand(b);
    }
    bool pointAnimated(uint64_t i) const override { return !(from[i] == to[i]); }
    // The right triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) moved by `move` over the exposure, as
    // points 0 to 2.
    static LinearPoints movingUnitTriangle(vec move) {
        LinearPoints p;
        for (vec c : {vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)})
            p.add(c, c + move);
        return p;
    }
};

// A ray at a time of the exposure.
struct TimedRay {
    RayRoot root;
    OctTravers r;
    TimedRay(vec o, vec d, float time) {
        root.initSplit(1);
        root.time = time;
        r = shapeTestRay(o, d);
        r.root = &root;
    }
};

// Triangles whose points stand still hit exactly where the static triangle of their kind does,
// with its normal, weights and UV set.
TEST(MotionBlurredTriangles, StillPointsBehaveLikeTheStaticTriangle) {
    LinearPoints still;
    still.add(vec(0, 0, 0), vec(0, 0, 0));
    still.add(vec(2, 0, 0.5f), vec(2, 0, 0.5f));
    still.add(vec(0, 3, 1), vec(0, 3, 1));
    sh_mbtriangle plain;
    sh_mbtriangle_ss single;
    sh_uvmbtriangle uv;
    sh_uvmbtriangle_ss uvSingle;
    sh_intmbtriangle normals;
    sh_intmbtriangle_ss normalsSingle;
    ShapeTriangle twoSided;
    ShapeTriangleSingleSide oneSided;
    ShapeTriangleUv uvTwo;
    ShapeTriangleUvSingleSide uvOne;
    twoSided.init(still.from[0], still.from[1], still.from[2]);
    oneSided.init(still.from[0], still.from[1], still.from[2]);
    uvTwo.init(still.from[0], still.from[1], still.from[2], 7);
    uvOne.init(still.from[0], still.from[1], still.from[2], 7);
    struct {
        sh_mbtriangle* moving;
        Shape* fixed;
        int id;
    } const kinds[] = {{&plain, &twoSided, 32}, {&single, &oneSided, 33}, {&uv, &uvTwo, 34},
                       {&uvSingle, &uvOne, 35}, {&normals, &uvTwo, 36},   {&normalsSingle, &oneSided, 37}};
    vec const rays[][2] = {{vec(0.5f, 0.5f, 5), vec(0, 0, -1)},
                           {vec(0.5f, 0.5f, -5), vec(0, 0, 1)},
                           {vec(1.5f, 2, 5), vec(0, 0, -1)},
                           {vec(0.2f, 1, -3), vec(0.1f, 0.2f, 1)}};
    ShapeObject a{}, b{};
    for (auto const& k : kinds) {
        k.moving->init(&still, 0, 1, 2);
        if (k.id >= 34) static_cast<sh_uvmbtriangle*>(k.moving)->uvIndex = 7;
        EXPECT_EQ(k.moving->id(), k.id);
        EXPECT_FALSE(k.moving->animated());
        k.moving->setObject(&a);
        k.fixed->setObject(&b);
        for (auto const& ray : rays) {
            TimedRay m(ray[0], ray[1], 0.3f), f(ray[0], ray[1], 0.3f);
            bool hm = shootAndShade(*k.moving, m.r), hf = shootAndShade(*k.fixed, f.r);
            ASSERT_EQ(hm, hf) << k.id;
            if (!hm) continue;
            EXPECT_EQ(m.r.hitShape, k.moving);
            EXPECT_EQ(m.r.obj, &a);
            EXPECT_EQ(m.r.dist, f.r.dist) << k.id;
            EXPECT_EQ(m.r.Ng, f.r.Ng) << k.id;
            if (k.id >= 34 && k.id != 37) {
                EXPECT_EQ(m.r.u, f.r.u) << k.id;
                EXPECT_EQ(m.r.v, f.r.v) << k.id;
                EXPECT_EQ(m.r.uvIndex, 7u) << k.id;
            }
        }
    }
}

// A triangle that moves four of its own widths along x during the exposure: the share of time
// samples in which a pixel's ray meets it is the share of the exposure the triangle covers the
// pixel, (1 - y) / 4 inside the swept band and less toward its ends.
TEST(MotionBlurredTriangles, ASweepingTriangleCoversPixelsForTheTimeItSpendsOverThem) {
    LinearPoints path = LinearPoints::movingUnitTriangle(vec(4, 0, 0));
    sh_mbtriangle tri;
    tri.init(&path, 0, 1, 2);
    ShapeObject obj{};
    tri.setObject(&obj);
    EXPECT_TRUE(tri.animated());
    int const samples = 256;
    for (float y : {0.1f, 0.5f, 0.8f})
        for (float x = -0.75f; x < 5.5f; x += 0.5f) {
            int hits = 0;
            for (int s = 0; s < samples; ++s) {
                TimedRay t(vec(x, y, 3), vec(0, 0, -1), (s + 0.5f) / samples);
                if (shootAndShade(tri, t.r)) {
                    ++hits;
                    EXPECT_NEAR(t.r.dist, 3.0f, 1e-5f);
                    EXPECT_NEAR(std::fabs(t.r.Ng.z), 1.0f, 1e-6f);
                }
            }
            // Covered while 0 <= x - 4t <= 1 - y.
            float lo = std::max(0.0f, (x - (1 - y)) / 4), hi = std::min(1.0f, x / 4);
            float want = hi > lo ? hi - lo : 0.0f;
            EXPECT_NEAR(float(hits) / samples, want, 1.5f / samples) << "pixel at " << x << ", " << y;
        }
}

// The triangle moves up along z, so the cells it touches over a time span are those the prism
// it sweeps meets.
TEST(MotionBlurredTriangles, CellsAreTouchedWhereTheSweptPrismIs) {
    LinearPoints up = LinearPoints::movingUnitTriangle(vec(0, 0, 4));
    sh_mbtriangle tri;
    tri.init(&up, 0, 1, 2);
    InstanceShapeBBoxInfo bb{0};
    struct {
        char const* what;
        vec lo, hi;
        float t0, t1;
        bool touches;
    } const cells[] = {
        {"across a side of the prism", vec(-0.1f, 0.2f, 1), vec(0.1f, 0.3f, 1.2f), 0, 1, true},
        {"wholly inside the prism", vec(0.2f, 0.2f, 1.9f), vec(0.3f, 0.3f, 2.1f), 0, 1, true},
        {"inside the motion boxes, beyond the slanted side", vec(0.8f, 0.8f, 1.9f), vec(0.95f, 0.95f, 2.1f),
         0, 1, false},
        {"outside the motion boxes", vec(2, 2, 2), vec(3, 3, 3), 0, 1, false},
        {"where the triangle is only after the span", vec(0.2f, 0.2f, 3.5f), vec(0.3f, 0.3f, 3.7f), 0, 0.5f,
         false},
        {"where it is during the span", vec(0.2f, 0.2f, 1.0f), vec(0.3f, 0.3f, 1.2f), 0, 0.5f, true},
    };
    for (auto const& c : cells)
        EXPECT_EQ(tri.octCollide(bb, CubeTime(c.lo, c.t0, c.hi, c.t1)), c.touches) << c.what;

    CubeTime box;
    ASSERT_EQ(tri.cubes(ShapeCubesInfo{&box, &bb, 0.25f, 0.5f}), 1);
    expectNearVec(box.lower, vec(0, 0, 1), 0, "box over the span");
    expectNearVec(box.upper, vec(1, 1, 2), 0, "box over the span");
    vec corners[3];
    TimedRay at(vec(0, 0, 0), vec(0, 0, 1), 0.75f);
    tri.getVertices(at.r, corners);
    expectNearVec(corners[2], vec(0, 1, 3), 0, "corners at the ray's time");
}

// Every ray rebuilds its own triangle on its own stack: threads tracing at once agree with one.
TEST(MotionBlurredTriangles, RenderThreadsShareTheShape) {
    LinearPoints path = LinearPoints::movingUnitTriangle(vec(2, 0, 0.5f));
    sh_uvmbtriangle tri;
    tri.init(&path, 0, 1, 2);
    ShapeObject obj{};
    tri.setObject(&obj);
    RayRoot root;
    root.initSplit(5);
    root.time = 0.4f;
    std::vector<OctTravers> rays;
    for (int i = 0; i < 64; ++i) {
        rays.push_back(shapeTestRay(vec(0.05f * i, 0.3f, 4), vec(0, 0.01f, -1)));
        rays.back().root = &root;
    }
    EXPECT_EQ(threadedMismatches(tri, rays), 0);
}

TEST(MotionBlurredTriangles, AnimatedWhenAnyPointMoves) {
    LinearPoints p;
    p.add(vec(0, 0, 0), vec(0, 0, 0));
    p.add(vec(1, 0, 0), vec(1, 0, 0));
    p.add(vec(0, 1, 0), vec(0, 1, 0));
    p.add(vec(0, 1, 0), vec(0, 1, 1));
    sh_mbtriangle t;
    uint64_t const corners[][3] = {{0, 1, 2}, {3, 1, 2}, {0, 3, 2}, {0, 1, 3}};
    for (int i = 0; i < 4; ++i) {
        t.init(&p, corners[i][0], corners[i][1], corners[i][2]);
        EXPECT_EQ(t.animated(), i != 0) << i;
    }
}

} // namespace

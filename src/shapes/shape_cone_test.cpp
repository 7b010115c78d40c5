#include "shapes/shape_cone.h"

#include "shapes/test_support/shape_rays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr float kPi = 3.14159265f;
constexpr float M = FLT_MAX;

// The axis along +x: local (x, y, z) lies at world (z, x, y).
axis alongX() {
    return axis(vec(0, 1, 0), vec(0, 0, 1), vec(1, 0, 0));
}

TEST(RevolvedShapes, KindCodesAndSizes) {
    ShapeCone cone(axis::identity(), vec(0, 0, 0), 1, 1, 1);
    ShapeParaboloid par(vec(0, 0, 0), axis::identity(), 1, 2, 1);
    ShapeCircle disc(vec(0, 0, 0), vec(0, 0, 1), 1);
    EXPECT_EQ(cone.id(), 11);
    EXPECT_EQ(par.id(), 12);
    EXPECT_EQ(disc.id(), 13);
    EXPECT_EQ(cone.copySelfSize(), int(sizeof(ShapeCone)));
    EXPECT_EQ(par.copySelfSize(), int(sizeof(ShapeParaboloid)));
    EXPECT_EQ(disc.copySelfSize(), int(sizeof(ShapeCircle)));
    EXPECT_EQ(cone.slope(), 0.0f);
    EXPECT_EQ(par.k, 3.0f);
    // The cone's own record is the ray test's record, read in place.
    ctsh_cone const& rec = cone;
    EXPECT_EQ(static_cast<void const*>(&rec.frame), static_cast<void const*>(&cone.frame));
}

TEST(Cone, TubeRays) {
    // Radius 1 from z = 0 to z = 2.
    ShapeCone tube(axis::identity(), vec(0, 0, 0), 1, 1, 2);
    RayCase const cases[] = {
        {"from the side", vec(-5, 0, 1), vec(1, 0, 0), M, 0, 4, vec(-1, 0, 0)},
        {"from the axis", vec(0, 0, 1), vec(1, 0, 0), M, 0, 1, vec(1, 0, 0)},
        {"through the open end", vec(0, 0, -1), vec(0.5f, 0, 1), M, 0, 2, vec(1, 0, 0)},
        {"minimum past the near side", vec(-5, 0, 1), vec(1, 0, 0), M, 4.5f, 6, vec(1, 0, 0)},
        {"along the axis", vec(0, 0, -5), vec(0, 0, 1), M, 0, M, vec()},
        {"beyond the far end", vec(-5, 0, 3), vec(1, 0, 0), M, 0, M, vec()},
        {"below the base", vec(-5, 0, -0.5f), vec(1, 0, 0), M, 0, M, vec()},
        {"tangent", vec(1, -5, 1), vec(0, 1, 0), M, 0, M, vec()},
        {"just inside the tangent", vec(0.999f, -5, 1), vec(0, 1, 0), M, 0,
         5 - std::sqrt(1 - 0.999f * 0.999f), vec(0.999f, -std::sqrt(1 - 0.999f * 0.999f), 0)},
    };
    expectRays(tube, cases, 2e-4f, "tube");
}

TEST(Cone, SlantedSideAndFrames) {
    // Radius 1 at z = 0 down to 0.5 at z = 2: the side x^2 + y^2 = (1 - z / 4)^2, whose gradient at
    // (0.75, 0, 1) is (1.5, 0, 0.375), along (1, 0, 0.25).
    ShapeCone cone(axis::identity(), vec(0, 0, 0), 1, 0.5f, 2);
    EXPECT_EQ(cone.slope(), -0.25f);
    float l = std::sqrt(1.0625f);
    RayCase const cases[] = {
        {"across at mid height", vec(-5, 0, 1), vec(1, 0, 0), M, 0, 4.25f, vec(-1 / l, 0, 0.25f / l)},
        {"across at mid height, other side", vec(5, 0, 1), vec(-1, 0, 0), M, 0, 4.25f,
         vec(1 / l, 0, 0.25f / l)},
    };
    expectRays(cone, cases, 1e-5f, "cone");

    // The same tube along +x from (10, 0, 0).
    ShapeCone moved(alongX(), vec(10, 0, 0), 1, 1, 2);
    RayCase const movedCases[] = {
        {"across", vec(11, -5, 0), vec(0, 1, 0), M, 0, 4, vec(0, -1, 0)},
        {"along the axis", vec(0, 0, 0), vec(1, 0, 0), M, 0, M, vec()},
    };
    expectRays(moved, movedCases, 1e-5f, "moved");

    // An elliptic tube: the second row times rx / ry = 2 gives radius 2 along x, 1 along y.
    ShapeCone elliptic(axis(vec(1, 0, 0), vec(0, 2, 0), vec(0, 0, 1)), vec(0, 0, 0), 2, 2, 2);
    RayCase const ellipticCases[] = {
        {"across x", vec(-5, 0, 1), vec(1, 0, 0), M, 0, 3, vec(-1, 0, 0)},
        {"across y", vec(0, -5, 1), vec(0, 1, 0), M, 0, 4, vec(0, -1, 0)},
    };
    expectRays(elliptic, ellipticCases, 1e-5f, "elliptic");
}

TEST(Paraboloid, Rays) {
    // x^2 + y^2 = 1 + 3 z^2 for 0 < z < 1: radius 1 at the base rim, 2 at the far rim. At z = 0.5
    // the radius is sqrt(1.75) and the gradient (2 x, 2 y, -6 z) has length 4.
    ShapeParaboloid p(vec(0, 0, 0), axis::identity(), 1, 2, 1);
    float r = std::sqrt(1.75f);
    RayCase const cases[] = {
        {"from the side", vec(-5, 0, 0.5f), vec(1, 0, 0), M, 0, 5 - r, vec(-r / 2, 0, -0.75f)},
        {"from the axis", vec(0, 0, 0.5f), vec(1, 0, 0), M, 0, r, vec(r / 2, 0, -0.75f)},
        {"along the axis", vec(0, 0, -1), vec(0, 0, 1), M, 0, M, vec()},
        {"tangent at the base rim", vec(1, 0, -1), vec(0, 0, 1), M, 0, M, vec()},
        {"beyond the far rim", vec(-5, 0, 1.5f), vec(1, 0, 0), M, 0, M, vec()},
        // Down through the far opening at radius 1.5: 1.5^2 = 1 + 3 z^2 at z = sqrt(5 / 12).
        {"through the far opening", vec(1.5f, 0, 3), vec(0, 0, -1), M, 0, 3 - std::sqrt(5.0f / 12),
         vec(3, 0, -6 * std::sqrt(5.0f / 12)) * (1 / std::sqrt(9 + 15.0f))},
    };
    expectRays(p, cases, 1e-5f, "paraboloid");

    // The same along +x, from (0, 0, 7).
    ShapeParaboloid moved(vec(0, 0, 7), alongX(), 1, 2, 1);
    RayCase const movedCases[] = {
        {"across", vec(0.5f, 5, 7), vec(0, -1, 0), M, 0, 5 - r, vec(-0.75f, r / 2, 0)},
    };
    expectRays(moved, movedCases, 1e-5f, "moved paraboloid");
}

TEST(Circle, Rays) {
    ShapeCircle disc(vec(1, 1, 1), vec(0, 0, 2), 1);
    vec up(0, 0, 1);
    RayCase const cases[] = {
        {"from above", vec(1, 1, 5), vec(0, 0, -1), M, 0, 4, up},
        {"from below", vec(1.5f, 1, -1), vec(0, 0, 1), M, 0, 2, up},
        {"slanted", vec(0, 1, 2), vec(1, 0, -1), M, 0, 1, up},
        {"at the rim", vec(2, 1, 5), vec(0, 0, -1), M, 0, M, up},
        {"just inside the rim", vec(1.999f, 1, 5), vec(0, 0, -1), M, 0, 4, up},
        {"outside", vec(3, 3, 5), vec(0, 0, -1), M, 0, M, up},
        {"in the plane", vec(-5, 1, 1), vec(1, 0, 0), M, -1, M, up},
        {"beyond the current hit", vec(1, 1, 5), vec(0, 0, -1), 4, 0, M, up},
    };
    expectRays(disc, cases, 1e-6f, "disc");

    // Facing +x at the origin, radius 2.
    ShapeCircle side(vec(0, 0, 0), vec(3, 0, 0), 2);
    RayCase const sideCases[] = {
        {"inside", vec(5, 1, 1), vec(-1, 0, 0), M, 0, 5, vec(1, 0, 0)},
        {"outside", vec(5, 1.5f, 1.5f), vec(-1, 0, 0), M, 0, M, vec()},
    };
    expectRays(side, sideCases, 1e-6f, "side disc");
}

TEST(RevolvedShapes, Boxes) {
    BoxAsk b;
    ShapeCone cone(axis::identity(), vec(1, 1, 1), 1, 2, 3), coneX(alongX(), vec(0, 0, 0), 1, 2, 3),
        narrowing(axis::identity(), vec(0, 0, 0), 2, 1, 3);
    ShapeParaboloid par(vec(0, 0, 0), axis::identity(), 1, 2, 1);
    ShapeCircle disc(vec(1, 1, 1), vec(0, 0, 1), 1), discX(vec(0, 0, 0), vec(1, 0, 0), 2);
    struct {
        char const* what;
        Shape const* s;
        vec lo, hi;
    } cases[] = {
        // The far rim is wider: its corners (+-r1, +-r1, h) bound all four sides.
        {"cone", &cone, vec(-1, -1, 1), vec(3, 3, 4)},
        {"cone along x", &coneX, vec(0, -2, -2), vec(3, 2, 2)},
        {"narrowing cone", &narrowing, vec(-2, -2, 0), vec(2, 2, 3)},
        {"paraboloid", &par, vec(-2, -2, 0), vec(2, 2, 1)},
        {"disc", &disc, vec(0, 0, 1), vec(2, 2, 1)},
        {"disc facing x", &discX, vec(0, -2, -2), vec(0, 2, 2)},
    };
    for (auto const& c : cases) {
        ASSERT_EQ(b.ask(*c.s), 1) << c.what;
        expectNearVec(b.box.lower, c.lo, 1e-6f, c.what);
        expectNearVec(b.box.upper, c.hi, 1e-6f, c.what);
        // The cell test is the box's.
        InstanceShapeBBoxInfo bb{0};
        EXPECT_TRUE(c.s->octCollide(bb, testCell(c.hi, c.hi + vec(1, 1, 1)))) << c.what;
        EXPECT_FALSE(c.s->octCollide(bb, testCell(c.hi + vec(0.1f, 0.1f, 0.1f), c.hi + vec(1, 1, 1))))
            << c.what;
    }
}

// Every face centre of the grid maps back to its own cell (j + 0.5, i + 0.5).
void expectGridRoundTrip(Shape const& s, float cellSize, char const* what) {
    e_bound bound{};
    int n = s.discretize(nullptr, &bound, cellSize);
    ASSERT_EQ(n, bound.width * bound.height) << what;
    ASSERT_GT(n, 0) << what;
    std::vector<EnergySubFace> faces(size_t(n), EnergySubFace{});
    ASSERT_EQ(s.discretize(faces.data(), &bound, cellSize), n);
    for (int i = 0; i < bound.height; i++)
        for (int j = 0; j < bound.width; j++) {
            EnergySubFace const& f = faces[size_t(j + i * bound.width)];
            EXPECT_NEAR(f.normal.length(), 1.0f, 1e-5f) << what;
            EnergyHitInfo h{};
            s.unDiscretize(f.centre, bound, &h);
            EXPECT_NEAR(h.u, j + 0.5f, 1e-3f) << what << " face " << j << " " << i;
            EXPECT_NEAR(h.v, i + 0.5f, 1e-3f) << what << " face " << j << " " << i;
            EXPECT_TRUE(h.wrapU);
            EXPECT_FALSE(h.wrapV);
        }
}

TEST(RevolvedShapes, EnergyGrids) {
    ShapeCone tube(axis::identity(), vec(0, 0, 0), 1, 1, 2);
    ShapeCone cone(alongX(), vec(1, 2, 3), 1, 0.5f, 2);
    ShapeParaboloid par(vec(0, 0, 7), alongX(), 1, 2, 1);
    ShapeCircle disc(vec(1, 1, 1), vec(1, 2, 3), 1);
    expectGridRoundTrip(tube, 1, "tube");
    expectGridRoundTrip(cone, 0.3f, "cone");
    expectGridRoundTrip(par, 0.2f, "paraboloid");
    expectGridRoundTrip(disc, 0.25f, "disc");

    // Tube of radius 1 and height 2, cell 1: 7 sectors (ceil 2 pi), 2 rings of height 1.
    e_bound bound{};
    std::vector<EnergySubFace> f(14, EnergySubFace{});
    ASSERT_EQ(tube.discretize(f.data(), &bound, 1), 14);
    EXPECT_EQ(bound.width, 7);
    EXPECT_EQ(bound.height, 2);
    // Sector 0 lies at angle -pi - pi / 7 = -8 pi / 7, ring 0 at z = 0.5.
    float a = -8 * kPi / 7;
    expectNearVec(f[0].centre, vec(std::cos(a), std::sin(a), 0.5f), 1e-6f);
    expectNearVec(f[0].normal, vec(std::cos(a), std::sin(a), 0), 1e-6f);
    float sum = 0;
    for (auto const& g : f)
        sum += g.area;
    EXPECT_NEAR(sum, 4 * kPi, 1e-4f); // the side's area, 2 pi r h

    // Disc of radius 1, cell 0.5: 2 rings, 13 sectors; the faces' areas add up to pi exactly.
    std::vector<EnergySubFace> d(26, EnergySubFace{});
    ShapeCircle flat(vec(0, 0, 0), vec(0, 0, 1), 1);
    ASSERT_EQ(flat.discretize(d.data(), &bound, 0.5f), 26);
    EXPECT_EQ(bound.width, 13);
    EXPECT_EQ(bound.height, 2);
    sum = 0;
    for (auto const& g : d) {
        sum += g.area;
        EXPECT_EQ(g.normal, vec(0, 0, 1));
    }
    EXPECT_NEAR(sum, kPi, 1e-5f);
    EXPECT_NEAR(d[13].centre.length(), 0.75f, 1e-6f); // ring 1 at radius (1 + 0.5) / 2

    // Paraboloid rings lie at z = (i + 0.5) h / nv with radius sqrt(r0^2 + k z^2).
    std::vector<EnergySubFace> p(200, EnergySubFace{});
    ShapeParaboloid up(vec(0, 0, 0), axis::identity(), 1, 2, 1);
    int n = up.discretize(nullptr, &bound, 0.5f);
    ASSERT_EQ(bound.height, 3); // ceil(sqrt(1 + 1) / 0.5)
    ASSERT_LE(n, 200);
    up.discretize(p.data(), &bound, 0.5f);
    vec c = p[size_t(bound.width)].centre; // sector 0 of ring 1: z = 0.5
    EXPECT_NEAR(c.z, 0.5f, 1e-6f);
    EXPECT_NEAR(std::sqrt(c.x * c.x + c.y * c.y), std::sqrt(1.75f), 1e-5f);
}

TEST(RevolvedShapes, ZeroSizesAreEmptyAndNeverDivideByZero) {
    ShapeCone flatCone(axis::identity(), vec(0, 0, 0), 1, 2, 0);
    ShapeCone lineCone(axis::identity(), vec(0, 0, 0), 0, 0, 2);
    ShapeParaboloid flatPar(vec(0, 0, 0), axis::identity(), 1, 2, 0);
    ShapeParaboloid linePar(vec(0, 0, 0), axis::identity(), 0, 0, 2);
    ShapeCircle noRadius(vec(0, 0, 0), vec(0, 0, 1), 0);
    ShapeCircle noDirection(vec(0, 0, 0), vec(0, 0, 0), 1);
    EXPECT_EQ(flatCone.slope(), 0.0f);
    EXPECT_EQ(flatPar.k, 0.0f);
    EXPECT_EQ(noDirection.N, vec(0, 0, 0));
    Shape const* shapes[] = {&flatCone, &lineCone, &flatPar, &linePar, &noRadius, &noDirection};
    vec const origins[] = {vec(-5, 0, 0), vec(-5, 0, 1), vec(0, 0, -5), vec(0.3f, 0, -5), vec(5, 5, 5)};
    vec const dirs[] = {vec(1, 0, 0), vec(1, 0, 0), vec(0, 0, 1), vec(0, 0, 1), vec(-1, -1, -1)};
    for (Shape const* s : shapes) {
        EXPECT_EQ(s->cubesMode(), 0) << s->id();
        for (int i = 0; i < 5; i++) {
            OctTravers r = shapeTestRay(origins[i], dirs[i]);
            s->collide(&r);
            EXPECT_EQ(r.hitShape, nullptr) << s->id() << " ray " << i;
        }
        e_bound bound{};
        int n = s->discretize(nullptr, &bound, 0.5f);
        std::vector<EnergySubFace> f(size_t(n > 0 ? n : 1), EnergySubFace{});
        s->discretize(f.data(), &bound, 0.5f);
        for (int i = 0; i < n; i++) {
            EXPECT_TRUE(std::isfinite(f[size_t(i)].area)) << s->id();
            EXPECT_TRUE(std::isfinite(f[size_t(i)].centre.x)) << s->id();
        }
        EnergyHitInfo h{};
        e_data grid{4, 4, 0, nullptr};
        s->unDiscretize(vec(0.5f, 0.5f, 0), grid, &h);
        EXPECT_TRUE(std::isfinite(h.u)) << s->id();
        EXPECT_TRUE(std::isfinite(h.v)) << s->id();
    }
    // A point on the axis has no normal: the hit is rejected (the caller searches on).
    ShapeCone tube(axis::identity(), vec(0, 0, 0), 1, 1, 2);
    ShapeObject obj{}, preset{};
    tube.setObject(&obj);
    OctTravers r = shapeTestRay(vec(0, 0, 5), vec(0, 0, -1));
    r.obj = &preset;
    r.dist = 4;
    r.hitShape = &tube;
    r.hitPoint = vec(0, 0, 1);
    tube.normal(&r);
    EXPECT_EQ(r.obj, &preset);
}

} // namespace

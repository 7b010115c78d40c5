#include "shapes/shape_plane_sphere.h"

#include "shapes/p_ver.h"
#include "shapes/test_support/shape_rays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

constexpr float kPi = 3.14159265f;
constexpr float M = FLT_MAX;

TEST(AnalyticShapes, KindCodesSizesAndFlags) {
    ShapeInfinitePlane plane(vec(0, 0, 1), 0);
    ShapeSphere sphere(vec(0, 0, 0), 1);
    ShapeEllipsoid ell(vec(0, 0, 0), axis::identity());
    struct {
        Shape* s;
        int id, size;
    } kinds[] = {{&plane, 44, int(sizeof(ShapeInfinitePlane))},
                 {&sphere, 43, int(sizeof(ShapeSphere))},
                 {&ell, 16, int(sizeof(ShapeEllipsoid))}};
    for (auto& k : kinds) {
        EXPECT_EQ(k.s->id(), k.id);
        EXPECT_EQ(k.s->copySelfSize(), k.size);
        EXPECT_EQ(k.s->shapeFilterFlags(), 1);
        ShapeObject obj{};
        k.s->setObject(&obj);
        EXPECT_EQ(k.s->shapeFilterFlags(), 9);
    }
}

TEST(InfinitePlane, RaysFromBothSides) {
    // The plane z = 2.
    ShapeInfinitePlane p(vec(0, 0, 1), 2);
    vec up(0, 0, 1);
    RayCase const cases[] = {
        {"from below", vec(0, 0, 0), vec(0, 0, 1), M, 0, 2, up},
        {"direction not unit", vec(5, 5, 0), vec(0, 0, 2), M, 0, 1, up},
        {"from above", vec(1, 1, 5), vec(0, 0, -1), M, 0, 3, up},
        {"slanted", vec(0, 0, 0), vec(1, 0, 1), M, 0, 2, up},
        {"far away", vec(1e6f, -1e6f, 0), vec(0, 0, 1), M, 0, 2, up},
        {"parallel", vec(0, 0, 0), vec(1, 0, 0), M, 0, M, up},
        {"in the plane, along it", vec(0, 0, 2), vec(0, 1, 0), M, -1, M, up},
        {"pointing away", vec(0, 0, 0), vec(0, 0, -1), M, 0, M, up},
        {"beyond the current hit", vec(0, 0, 0), vec(0, 0, 1), 2, 0, M, up},
        {"at the minimum distance", vec(0, 0, 0), vec(0, 0, 1), M, 2, M, up},
    };
    expectRays(p, cases, 1e-6f);
    expectNearVec(p.getPos(0), vec(0, 0, 2), 0);
    EXPECT_EQ(p.cubesMode(), -1); // unbounded: tested for every ray
    InstanceShapeBBoxInfo bb{0};
    EXPECT_TRUE(p.octCollide(bb, testCell(vec(100, 100, 100), vec(101, 101, 101))));

    // Without a normal there is no plane: it stays out of the octree altogether.
    ShapeInfinitePlane none(vec(0, 0, 0), 0);
    EXPECT_EQ(none.cubesMode(), 0);
    EXPECT_FALSE(none.octCollide(bb, testCell(vec(-1, -1, -1), vec(1, 1, 1))));
}

TEST(Sphere, RaysOutsideInsideAndTangent) {
    ShapeSphere s(vec(1, 2, 3), 2);
    RayCase const cases[] = {
        // o = (0, 0, -8): t^2 - 16 t + 60 = 0, roots 6 and 10.
        {"from outside", vec(1, 2, -5), vec(0, 0, 1), M, 0, 6, vec(0, 0, -1)},
        {"direction not unit", vec(1, 2, -5), vec(0, 0, 2), M, 0, 3, vec(0, 0, -1)},
        {"minimum between the roots", vec(1, 2, -5), vec(0, 0, 1), M, 7, 10, vec(0, 0, 1)},
        {"current hit before the sphere", vec(1, 2, -5), vec(0, 0, 1), 5, 0, M, vec()},
        {"current hit between the roots", vec(1, 2, -5), vec(0, 0, 1), 8, 0, 6, vec(0, 0, -1)},
        {"from the centre", vec(1, 2, 3), vec(1, 0, 0), M, 0, 2, vec(1, 0, 0)},
        {"from inside, off centre", vec(1, 2, 4), vec(0, 0, -1), M, 0, 3, vec(0, 0, -1)},
        {"tangent", vec(3, 2, -5), vec(0, 0, 1), M, 0, 8, vec(1, 0, 0)},
        {"just beside", vec(3.001f, 2, -5), vec(0, 0, 1), M, 0, M, vec()},
        {"behind the origin", vec(1, 2, 10), vec(0, 0, 1), M, 0, M, vec()},
        // From c + (-3, -1, 0) along (1, 1, 0): (t - 3)^2 + (t - 1)^2 = 4, roots 1 and 3.
        {"slanted", vec(-2, 1, 3), vec(1, 1, 0), M, 0, 1, vec(-1, 0, 0)},
    };
    expectRays(s, cases, 1e-5f);
}

// The early miss must never refuse a ray that the full root test meets: the ray test answers the
// same hit, distance and shape, bit for bit, as the full test alone. The rays that try it hardest
// graze the sphere, passing the centre within a few floats of the radius, from near and far,
// with unit and scaled directions, around small and large spheres near and far from the origin.
TEST(Sphere, EarlyMissAnswersAsTheFullTest) {
    std::mt19937 g(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    auto unit = [&] {
        for (;;) {
            vec v(u(g), u(g), u(g));
            if (v.length2() > 0.01f && v.length2() <= 1.0f) return normalized(v);
        }
    };
    float const radii[] = {1e-6f, 1e-3f, 0.5f, 1.8f, 1e3f, 1e6f};
    vec const centres[] = {vec(0, 0, 0), vec(1000.3f, -517.1f, 20000.0f), vec(-3e6f, 1e5f, 7e6f)};
    // Direction lengths; the last two lie outside the range the early miss answers for.
    float const scales[] = {1.0f, 0.01f, 300.0f, 1e-4f, 3e4f};
    // Passing distances in radii: grazing by a few floats either side, clearly beside, through.
    float const passes[] = {1.0f, 1.0f - 0x1p-22f, 1.0f + 0x1p-22f, 1.0f + 0x1p-12f, 1.004f, 1.5f, 3.0f, 0.5f,
                            0.0f};
    float const starts[] = {0.0f, 1.0f, 3.0f, 1e3f}; // distance from the passing point, in radii
    int hits = 0, early = 0, clear = 0, clearEarly = 0;
    for (float r : radii)
        for (vec const& c : centres) {
            ShapeSphere sphere(c, r);
            for (int k = 0; k < 40; k++)
                for (float scale : scales)
                    for (float pass : passes)
                        for (float start : starts) {
                            vec d = unit();
                            vec side = normalized(cross(d, unit()));
                            float graze = std::nextafter(r * pass, k % 3 == 0 ? 0.0f : INFINITY);
                            vec o = c + side * graze - d * (start * r) + d * (float(k % 5) * 0x1p-20f * r);
                            vec dir = d * scale;
                            OctTravers fast = shapeTestRay(o, dir, k % 4 == 0 ? start * r / scale : FLT_MAX,
                                                           k % 7 == 0 ? r * 1e-4f : 0.0f);
                            OctTravers plain = fast;
                            sphere.collide(&fast);
                            vec2d roots;
                            if (sphereRoots(plain.origin - c, plain.direction, r * r, roots))
                                collideNearerRoot(&plain, roots.x, roots.y, &sphere);
                            SCOPED_TRACE(testing::Message() << "r " << r << " pass " << pass << " start "
                                                            << start << " scale " << scale << " ray " << k);
                            ASSERT_EQ(fast.hitShape, plain.hitShape);
                            ASSERT_EQ(std::memcmp(&fast.dist, &plain.dist, sizeof(float)), 0);
                            bool met = sphereRoots(o - c, dir, r * r, roots);
                            bool missed = sphereClearlyMissed(o - c, dir, r * r);
                            ASSERT_FALSE(met && missed);
                            hits += fast.hitShape != nullptr;
                            early += missed;
                            // Beside by half a radius and more, from within three radii: known early
                            // (where the origin's coordinates keep the radius's digits).
                            if (pass >= 1.5f && start <= 3.0f && scale >= 0.01f && scale <= 300.0f &&
                                r >= 1e-5f * c.length()) {
                                clear++;
                                clearEarly += missed;
                            }
                        }
        }
    EXPECT_GT(hits, 5000);
    EXPECT_GT(early, 5000);
    EXPECT_EQ(clearEarly, clear);
}

// The normal is (hit point - centre) / r exactly as the scalar division forms it, for hits all
// over spheres of several sizes and places.
TEST(Sphere, NormalIsTheOffsetOverTheRadiusToTheBit) {
    std::mt19937 g(21);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int checked = 0;
    for (float r : {1e-3f, 0.5f, 1.8f, 1e3f})
        for (vec c : {vec(0, 0, 0), vec(5, 1.5f, 10), vec(-3e4f, 1e3f, 7e4f)}) {
            ShapeSphere s(c, r);
            ShapeObject obj{};
            s.setObject(&obj);
            for (int k = 0; k < 200; k++) {
                vec aim = c + vec(u(g), u(g), u(g)) * (0.7f * r);
                vec d(u(g), u(g), u(g));
                OctTravers t = shapeTestRayAmidNoise(aim - d * (5.0f * r), d);
                if (!shootAndShade(s, t)) continue;
                vec want = (t.hitPoint - c) / r;
                ASSERT_EQ(std::memcmp(&t.Ng, &want, sizeof(vec)), 0) << "r " << r << " ray " << k;
                ASSERT_EQ(std::memcmp(&t.N, &want, sizeof(vec)), 0) << "r " << r << " ray " << k;
                checked++;
            }
        }
    EXPECT_GT(checked, 1500);
}

TEST(Sphere, NormalDerivativesFollowTheSurface) {
    ShapeSphere s(vec(1, 2, 3), 2);
    ShapeObject obj{};
    s.setObject(&obj);
    OctTravers r = shapeTestRay(vec(1, 2, -5), vec(0, 0, 1));
    r.flags |= RAYF_DIFFERENTIALS;
    r.rd.dDdx = vec(0.001f, 0, 0);
    r.rd.dPdx = vec(0, 0, 0);
    r.rd.dDdy = vec(0, 0.002f, 0);
    r.rd.dPdy = vec(0, 0, 0);
    ASSERT_TRUE(shootAndShade(s, r));
    // Over t = 6 the position steps are (0.006, 0, 0) and (0, 0.012, 0), already in the tangent
    // plane at the bottom of the sphere; the normal turns by them over the radius.
    expectNearVec(r.rd.dPdx, vec(0.006f, 0, 0), 1e-7f);
    expectNearVec(r.dNdx, vec(0.003f, 0, 0), 1e-7f);
    expectNearVec(r.dNdy, vec(0, 0.006f, 0), 1e-7f);
    // The same from a neighbouring ray: its hit normal differs by about dN/dx.
    OctTravers q = shapeTestRay(vec(1, 2, -5), vec(0.001f, 0, 1));
    ASSERT_TRUE(shootAndShade(s, q));
    expectNearVec(q.N - r.N, r.dNdx, 2e-5f);
}

TEST(Sphere, ZeroRadiusIsEmpty) {
    ShapeSphere s(vec(1, 2, 3), 0);
    ShapeObject obj{}, preset{};
    s.setObject(&obj);
    // Straight through the centre the quadratic has a double root: a hit, which normal()
    // rejects (the caller searches on) without dividing by the radius.
    OctTravers r = shapeTestRay(vec(1, 2, -5), vec(0, 0, 1));
    r.obj = &preset;
    r.Ng = vec(7, 7, 7);
    s.collide(&r);
    if (r.hitShape) {
        r.hitPoint = r.origin + r.direction * r.dist;
        s.normal(&r);
    }
    EXPECT_EQ(r.obj, &preset);
    EXPECT_EQ(r.Ng, vec(7, 7, 7));
    EXPECT_EQ(s.cubesMode(), 0);
    InstanceShapeBBoxInfo bb{0};
    EXPECT_FALSE(s.octCollide(bb, testCell(vec(0, 0, 0), vec(5, 5, 5))));
    EXPECT_EQ(s.countArea(), 0.0f);
    EXPECT_EQ(s.pathPickChance(static_cast<p_ver const*>(nullptr)), 0.0f);
}

TEST(Sphere, AreaSamplingRoundTrip) {
    ShapeSphere s(vec(1, 2, 3), 2);
    ShapeObject obj{};
    s.setObject(&obj);
    float chance = 1.0f / (16.0f * kPi);
    EXPECT_NEAR(s.countArea(), 16.0f * kPi, 1e-4f);
    EXPECT_EQ(s.pathPickRandVectorSize(), 2);
    // Azimuth 2 pi 0.25 = pi / 2 and z = 2 * 0.75 - 1 = 0.5: n = (sqrt(0.75), 0, 0.5).
    p_ver v = blankVertex();
    v.ray.Ns = vec(9, 9, 9);
    v.ray.bump = 9;
    float rnd[2] = {0.25f, 0.75f};
    EXPECT_NEAR(s.pathPick(&v, rnd), chance, 1e-8f);
    vec n(std::sqrt(0.75f), 0, 0.5f);
    expectNearVec(v.ray.origin, vec(1, 2, 3) + n * 2.0f, 1e-6f);
    expectNearVec(v.ray.Ng, n, 1e-6f);
    expectNearVec(v.ray.N, n, 1e-6f);
    expectNearVec(v.ray.Ns, n, 1e-6f);
    EXPECT_EQ(v.ray.bump, 0.0f);
    EXPECT_EQ(v.ray.obj, &obj);
    EXPECT_EQ(v.ray.hitShape, &s);
    // Back to the numbers, for a table of picks (azimuth wrapped into [0, 1)).
    float const picks[][2] = {{0.25f, 0.75f}, {0.0f, 0.5f}, {0.9f, 0.1f}, {0.6f, 0.33f}, {0.05f, 0.95f}};
    for (auto const& p : picks) {
        p_ver w = blankVertex();
        s.pathPick(&w, p);
        float back[2];
        EXPECT_NEAR(s.pathPickChance(&w, back), chance, 1e-8f);
        EXPECT_NEAR(back[0], p[0], 1e-5f) << p[0] << " " << p[1];
        EXPECT_NEAR(back[1], p[1], 1e-5f) << p[0] << " " << p[1];
    }
    expectPickDrawsTwoNumbers(s);
}

TEST(Sphere, EnergyGrid) {
    ShapeSphere s(vec(1, 2, 3), 1);
    e_bound bound{};
    // Cell size just above r pi: 3 x 2 faces; above 2 pi r: 2 x 2.
    EXPECT_EQ(s.discretize(nullptr, &bound, 3.2f), 6);
    EXPECT_EQ(bound.width, 3);
    EXPECT_EQ(bound.height, 2);
    EXPECT_EQ(s.discretize(nullptr, &bound, 6.3f), 4);
    EXPECT_EQ(bound.width, 2);
    EXPECT_EQ(bound.height, 2);

    EnergySubFace f[6];
    ASSERT_EQ(s.discretize(f, &bound, 3.2f), 6);
    // Face (0, 0): latitude -pi / 4, longitude -2 pi / 3; a polar row, so half of
    // cos(pi / 4) (2 pi / 3)^2.
    float c4 = std::sqrt(0.5f);
    vec n(-0.5f * c4, -c4, -std::sqrt(0.75f) * c4);
    expectNearVec(f[0].normal, n, 1e-6f);
    expectNearVec(f[0].centre, vec(1, 2, 3) + n, 1e-6f);
    EXPECT_NEAR(f[0].area, 0.5f * c4 * (2 * kPi / 3) * (2 * kPi / 3), 1e-5f);

    // A fine grid covers about the sphere's area, and every face centre maps back to its cell.
    int count = s.discretize(nullptr, &bound, 0.1f);
    std::vector<EnergySubFace> faces(size_t(count), EnergySubFace{});
    s.discretize(faces.data(), &bound, 0.1f);
    float sum = 0;
    for (int i = 0; i < bound.height; i++)
        for (int j = 0; j < bound.width; j++) {
            EnergySubFace const& g = faces[size_t(j + i * bound.width)];
            sum += g.area;
            EnergyHitInfo h{};
            s.unDiscretize(g.centre, bound, &h);
            EXPECT_NEAR(h.u, j + 0.5f, 1e-3f) << j << " " << i;
            EXPECT_NEAR(h.v, i + 0.5f, 1e-3f) << j << " " << i;
            EXPECT_TRUE(h.wrapU);
            EXPECT_FALSE(h.wrapV);
        }
    EXPECT_NEAR(sum, 4 * kPi, 0.05f * 4 * kPi);

    // The poles: v = nv at the top, just below 0 at the bottom; the centre itself does not trap.
    EnergyHitInfo h{};
    s.unDiscretize(vec(1, 3, 3), bound, &h);
    EXPECT_EQ(h.v, float(bound.height));
    s.unDiscretize(vec(1, 1, 3), bound, &h);
    EXPECT_LT(h.v, 0.0f);
    EXPECT_GT(h.v, -1e-6f);
    s.unDiscretize(vec(1, 2, 3), bound, &h);
    EXPECT_TRUE(std::isfinite(h.v));
}

TEST(Sphere, BoxAndCells) {
    ShapeSphere s(vec(0, 0, 0), 2);
    BoxAsk b;
    ASSERT_EQ(b.ask(s), 1);
    EXPECT_EQ(b.box.lower, vec(-2, -2, -2));
    EXPECT_EQ(b.box.upper, vec(2, 2, 2));
    struct {
        char const* what;
        CubeTime cell;
        bool touches;
    } cases[] = {
        {"holds the centre", testCell(vec(-0.5f, -0.5f, -0.5f), vec(0.5f, 0.5f, 0.5f)), true},
        {"inside, away from the centre", testCell(vec(0.1f, 0.1f, 0.1f), vec(0.5f, 0.5f, 0.5f)), false},
        {"across the surface", testCell(vec(1.5f, -0.5f, -0.5f), vec(2.5f, 0.5f, 0.5f)), true},
        {"box corner, outside", testCell(vec(1.5f, 1.5f, 1.5f), vec(2, 2, 2)), false},
        {"outside the box", testCell(vec(3, 3, 3), vec(4, 4, 4)), false},
    };
    InstanceShapeBBoxInfo bb{0};
    for (auto const& c : cases)
        EXPECT_EQ(s.octCollide(bb, c.cell), c.touches) << c.what;
}

// Radii 2, 3, 4 along x, y, z around (1, 1, 1).
ShapeEllipsoid axisEllipsoid() {
    return ShapeEllipsoid(vec(1, 1, 1), axis(vec(2, 0, 0), vec(0, 3, 0), vec(0, 0, 4)));
}

TEST(Ellipsoid, Rays) {
    ShapeEllipsoid e = axisEllipsoid();
    // The surface point (1 + 1, 1, 1 + 2 sqrt(3)) of the axis-aligned one: the gradient
    // (1 / 4, 0, 2 sqrt(3) / 16) normalised.
    float gz = 2 * std::sqrt(3.0f) / 16, gl = std::sqrt(0.0625f + gz * gz);
    RayCase const cases[] = {
        {"along z", vec(1, 1, -10), vec(0, 0, 1), M, 0, 7, vec(0, 0, -1)},
        {"along x", vec(-10, 1, 1), vec(1, 0, 0), M, 0, 9, vec(-1, 0, 0)},
        {"from the centre", vec(1, 1, 1), vec(0, 1, 0), M, 0, 3, vec(0, 1, 0)},
        {"from inside, backwards", vec(1, 1, 2), vec(0, 0, -2), M, 0, 2.5f, vec(0, 0, -1)},
        {"tangent", vec(3, 1, -10), vec(0, 0, 1), M, 0, 11, vec(1, 0, 0)},
        {"just beside", vec(3.001f, 1, -10), vec(0, 0, 1), M, 0, M, vec()},
        {"off the axes", vec(2, 1, 10), vec(0, 0, -1), M, 0, 9 - 2 * std::sqrt(3.0f),
         vec(0.25f / gl, 0, gz / gl)},
        {"minimum past the near root", vec(1, 1, -10), vec(0, 0, 1), M, 8, 15, vec(0, 0, 1)},
        {"behind", vec(1, 1, 10), vec(0, 0, 1), M, 0, M, vec()},
    };
    expectRays(e, cases, 2e-5f, "axis-aligned");

    // Turned by 45 degrees about z: radius 2 along (1, 1, 0), 3 along (-1, 1, 0).
    float h = std::sqrt(2.0f);
    ShapeEllipsoid t(vec(0, 0, 0), axis(vec(h, h, 0), vec(-1.5f * h, 1.5f * h, 0), vec(0, 0, 4)));
    float s = std::sqrt(0.5f);
    RayCase const turned[] = {
        {"along the long diagonal", vec(-10, -10, 0), vec(1, 1, 0), M, 0, 10 - h, vec(-s, -s, 0)},
        {"along the short diagonal", vec(10, -10, 0), vec(-1, 1, 0), M, 0, 10 - 1.5f * h, vec(s, -s, 0)},
        {"along z", vec(0, 0, 9), vec(0, 0, -1), M, 0, 5, vec(0, 0, 1)},
    };
    expectRays(t, turned, 2e-5f, "turned");
}

TEST(Ellipsoid, ZeroAxisIsEmpty) {
    ShapeEllipsoid e(vec(1, 1, 1), axis(vec(2, 0, 0), vec(0, 0, 0), vec(0, 0, 4)));
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_TRUE(std::isfinite(e.frame.r[i][k]));
    OctTravers r = shapeTestRay(vec(1, 1, -10), vec(0, 0, 1));
    e.collide(&r);
    EXPECT_EQ(r.hitShape, nullptr);
    vec2d roots;
    EXPECT_FALSE(e.intersects(line(vec(1, 1, -10), vec(0, 0, 1)), roots));
    EXPECT_EQ(e.cubesMode(), 0);
    InstanceShapeBBoxInfo bb{0};
    EXPECT_FALSE(e.octCollide(bb, testCell(vec(0, 0, 0), vec(2, 2, 2))));
}

TEST(Ellipsoid, BoxAndCells) {
    ShapeEllipsoid e = axisEllipsoid();
    BoxAsk b;
    ASSERT_EQ(b.ask(e), 1);
    expectNearVec(b.box.lower, vec(-1, -2, -3), 1e-5f);
    expectNearVec(b.box.upper, vec(3, 4, 5), 1e-5f);
    // Turned by 45 degrees about z: half width sqrt(2^2 / 2 + 3^2 / 2) in x and y.
    float h = std::sqrt(2.0f), w = std::sqrt(6.5f);
    ShapeEllipsoid t(vec(0, 0, 0), axis(vec(h, h, 0), vec(-1.5f * h, 1.5f * h, 0), vec(0, 0, 4)));
    ASSERT_EQ(b.ask(t), 1);
    expectNearVec(b.box.lower, vec(-w, -w, -4), 1e-5f);
    expectNearVec(b.box.upper, vec(w, w, 4), 1e-5f);

    ShapeEllipsoid small(vec(0.5f, 0.5f, 0.5f), axis(vec(0.1f, 0, 0), vec(0, 0.05f, 0), vec(0, 0, 0.02f)));
    ShapeEllipsoid big(vec(0, 0, 0), axis(vec(10, 0, 0), vec(0, 10, 0), vec(0, 0, 10)));
    struct {
        char const* what;
        ShapeEllipsoid const* e;
        CubeTime cell;
        bool touches;
    } cases[] = {
        {"small one wholly inside the cell", &small, testCell(vec(0, 0, 0), vec(1, 1, 1)), true},
        {"small one, next cell", &small, testCell(vec(1, 0, 0), vec(2, 1, 1)), false},
        {"cell inside, away from the centre", &big, testCell(vec(1, 1, 1), vec(2, 2, 2)), false},
        {"cell across the surface", &e, testCell(vec(2.5f, 0.5f, 0.5f), vec(3.5f, 1.5f, 1.5f)), true},
        {"cell holding the centre", &e, testCell(vec(0, 0, 0), vec(2, 2, 2)), true},
        {"box corner, outside the surface", &e, testCell(vec(2.8f, 3.7f, 4.6f), vec(3, 4, 5)), false},
        {"outside the box", &e, testCell(vec(4, 4, 4), vec(5, 5, 5)), false},
    };
    InstanceShapeBBoxInfo bb{0};
    for (auto const& c : cases)
        EXPECT_EQ(c.e->octCollide(bb, c.cell), c.touches) << c.what;
}

} // namespace

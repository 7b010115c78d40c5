#include "shapes/shape_displace.h"

#include "shapes/test_support/shape_rays.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

const double pi = 3.14159265358979323846;

void fill(DisplaceMap& m, int w, int h, std::function<float(int, int)> f) {
    m.alloc(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.putcol(x, y, f(x, y));
}

// The shell of the unit square lifted by one along z: lower z = 0, upper z = 1, parameter u
// along x and v along y.
void unitShell(vec (*q)[4], vec origin = vec(0, 0, 0)) {
    const vec lo[4] = {vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)};
    for (int k = 0; k < 4; ++k) {
        q[0][k] = origin + lo[k];
        q[1][k] = origin + lo[k] + vec(0, 0, 1);
    }
}

// The nearest hit of the ray with every grid triangle of the shape's grid, each tested on its own
// with the same triangle test the descent uses: what a descent that never prunes a hit finds.
// Grid point (i, j) lies at parameter (i, j) / scale of the box, for i, j in 0..cells.
float bruteForce(ShpDisplace const& s, ShpDisplace::box const& b, int cells, float scale, OctTravers r) {
    std::vector<vec> g(size_t(cells + 1) * size_t(cells + 1));
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            b.locate_pixel(float(i) / scale, float(j) / scale, s.map->heightAt(i, j),
                           &g[size_t(j) * (cells + 1) + i]);
    auto at = [&](int i, int j) -> vec const& { return g[size_t(j) * (cells + 1) + i]; };
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            for (int second = 0; second < 2; ++second) {
                vec const& A = at(i, j);
                vec const& B = second ? at(i, j + 1) : at(i + 1, j + 1);
                vec const& C = second ? at(i + 1, j + 1) : at(i + 1, j);
                ShpDisplace::plane p;
                bool hit = s.doubleSided ? p.initTriangeHitDs(A, B, C, r) : p.initTriangeHitSs(A, B, C, r);
                if (hit) r.dist = p.t;
            }
        }
    return r.dist;
}

float shoot(Shape const& s, OctTravers r) {
    s.collideCached(&r);
    return r.hitShape ? r.dist : FLT_MAX;
}

TEST(DisplaceMap, PyramidLevelsCoverEveryPixel) {
    // L, then the cell counts of each level; odd counts round up so that no pixel is dropped.
    struct Case {
        int w, h, L;
        std::vector<int> widths, heights;
    } cases[] = {
        {1, 1, 0, {}, {}},
        {2, 2, 1, {1}, {1}},
        {4, 4, 2, {2, 1}, {2, 1}},
        {9, 9, 4, {5, 3, 2, 1}, {5, 3, 2, 1}},
        {6, 3, 3, {3, 2, 1}, {2, 1, 1}},
    };
    for (Case const& c : cases) {
        DisplaceMap m;
        fill(m, c.w, c.h, [](int, int) { return 0.5f; });
        ASSERT_TRUE(m.displaceInit());
        EXPECT_EQ(m.levelCount(), c.L) << c.w << "x" << c.h;
        for (int j = 0; j < m.levelCount(); ++j) {
            EXPECT_EQ(m.level(j)->width, c.widths[size_t(j)]) << c.w << "x" << c.h << " level " << j;
            EXPECT_EQ(m.level(j)->height, c.heights[size_t(j)]) << c.w << "x" << c.h << " level " << j;
        }
    }
}

TEST(DisplaceMap, CellsBoundTheirPixelsAndOutsideReadsZero) {
    DisplaceMap m;
    fill(m, 4, 4, [](int, int) { return 0.5f; });
    ASSERT_TRUE(m.displaceInit());
    // Cell (0, 0) of level 0 holds pixels 0..2 only; cell (1, 0) reaches column 4, outside.
    EXPECT_EQ(m.cell(0, 0, 0).min, 0.5f);
    EXPECT_EQ(m.cell(0, 0, 0).max, 0.5f);
    EXPECT_EQ(m.cell(0, 1, 0).min, 0.0f);
    EXPECT_EQ(m.cell(0, 1, 0).max, 0.5f);
    EXPECT_EQ(m.cell(1, 0, 0).min, 0.0f);
    // Outside the level, outside the pyramid.
    EXPECT_EQ(m.cell(0, 2, 0).max, 0.0f);
    EXPECT_EQ(m.cell(2, 0, 0).max, 0.0f);
    EXPECT_EQ(m.cell(-1, 0, 0).max, 0.0f);

    // On a map of odd sizes with random heights, every cell of every level bounds every pixel
    // it covers (columns and rows m 2^(j+1) .. (m+1) 2^(j+1)).
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-2.0f, 3.0f);
    DisplaceMap r;
    fill(r, 13, 7, [&](int, int) { return u(rng); });
    ASSERT_TRUE(r.displaceInit());
    for (int j = 0; j < r.levelCount(); ++j) {
        int span = 1 << (j + 1);
        for (int k = 0; k * span < 7; ++k)
            for (int q = 0; q * span < 13; ++q) {
                DisplaceMap::MinMax c = r.cell(j, q, k);
                for (int y = k * span; y <= (k + 1) * span; ++y)
                    for (int x = q * span; x <= (q + 1) * span; ++x) {
                        EXPECT_LE(c.min, r.heightAt(x, y)) << "level " << j << " cell " << q << "," << k;
                        EXPECT_GE(c.max, r.heightAt(x, y)) << "level " << j << " cell " << q << "," << k;
                    }
            }
    }
}

TEST(DisplaceMap, NotANumberReadsAsZeroAndChangesDropThePyramid) {
    DisplaceMap m;
    fill(m, 4, 4, [](int x, int) { return x == 1 ? NAN : (x == 2 ? INFINITY : 0.75f); });
    ASSERT_TRUE(m.displaceInit());
    EXPECT_EQ(m.heightAt(1, 0), 0.0f);
    EXPECT_EQ(m.heightAt(2, 0), 0.0f);
    EXPECT_EQ(m.cell(0, 0, 0).min, 0.0f);
    EXPECT_EQ(m.cell(0, 0, 0).max, 0.75f);
    EXPECT_EQ(m.raytraceInit(DisplaceMap::prepDisplace), 1);
    m.alloc(2, 2);
    EXPECT_FALSE(m.pyramidBuilt());
    EXPECT_EQ(m.raytraceInit(DisplaceMap::prepDisplace), 1);
    EXPECT_EQ(m.levelCount(), 1);
}

TEST(DisplaceMap, ShapesRefuseMapsWithoutACell) {
    vec q[2][4];
    unitShell(q);
    vec tri[2][3] = {{q[0][0], q[0][1], q[0][3]}, {q[1][0], q[1][1], q[1][3]}};
    vec2d uv[3] = {vec2d(0, 0), vec2d(1, 0), vec2d(0, 1)};
    for (auto wh : {std::pair<int, int>{1, 1}, {1, 8}, {8, 1}, {0, 0}}) {
        DisplaceMap m;
        m.alloc(wh.first, wh.second);
        EXPECT_NE(ShpDisplace::mapProblem(&m), nullptr) << wh.first << "x" << wh.second;
        ShpDisplaceQuad dq;
        EXPECT_FALSE(dq.init(&m, q, 1, 1));
        ShpDisplaceTriangle dt;
        EXPECT_FALSE(dt.init(&m, tri, uv, 1, 1));
    }
    EXPECT_NE(ShpDisplace::mapProblem(nullptr), nullptr);
}

TEST(DisplaceMap, AShapeOverAMapChangedLaterGivesNoHitsInsteadOfReadingPastThePyramid) {
    DisplaceMap m;
    fill(m, 64, 64, [](int, int) { return 0.5f; });
    vec q[2][4];
    unitShell(q);
    ShpDisplaceQuad dq;
    ASSERT_TRUE(dq.init(&m, q, 0, 1));
    ShapeObject obj{};
    dq.setObject(&obj);
    OctTravers r = shapeTestRay(vec(0.25f, 0.25f, 2), vec(0, 0, -1));
    EXPECT_NEAR(shoot(dq, r), 1.5f, 1e-5f);
    m.alloc(1, 1);
    EXPECT_EQ(m.raytraceInit(DisplaceMap::prepDisplace), 1);
    EXPECT_EQ(shoot(dq, r), FLT_MAX);
    fill(m, 4, 4, [](int, int) { return 0.5f; });
    m.displaceInit();
    EXPECT_EQ(shoot(dq, r), FLT_MAX);
}

// A height function with a closed form: the surface z = f(x, y) over the unit square.
double heightFn(double x, double y) {
    return 0.3 + 0.2 * std::sin(2 * pi * x) * std::cos(2 * pi * y) + 0.1 * x * y;
}

// The first t > 0 where the ray meets z = f(x, y), found by marching and bisection in double.
double analyticHit(vec o, vec d) {
    auto g = [&](double t) { return (o.z + t * d.z) - heightFn(o.x + t * d.x, o.y + t * d.y); };
    double step = 1e-3, t0 = 0, g0 = g(0);
    for (double t = step; t < 10; t += step) {
        double g1 = g(t);
        if ((g0 > 0) != (g1 > 0)) {
            double a = t - step, b = t;
            for (int i = 0; i < 60; ++i) {
                double m = 0.5 * (a + b);
                if ((g(m) > 0) == (g0 > 0))
                    a = m;
                else
                    b = m;
            }
            return 0.5 * (a + b);
        }
        t0 = t;
        g0 = g1;
    }
    (void)t0;
    return -1;
}

TEST(DisplacedPatch, PlaneDisplacedByAKnownFunctionIsHitWhereTheFunctionSays) {
    // Quad: pixel p at parameter p / 256; the map's 256 pixels cover parameters up to 255/256.
    // Triangle: pixel p at uv p / 256 of a 257-pixel map, the whole unit square.
    DisplaceMap quadMap, triMap;
    fill(quadMap, 256, 256, [](int x, int y) { return float(heightFn(x / 256.0, y / 256.0)); });
    fill(triMap, 257, 257, [](int x, int y) { return float(heightFn(x / 256.0, y / 256.0)); });
    vec q[2][4];
    unitShell(q);
    ShpDisplaceQuad dq;
    ASSERT_TRUE(dq.init(&quadMap, q, 1, 1));
    vec lower[2][3] = {{q[0][0], q[0][1], q[0][2]}, {q[1][0], q[1][1], q[1][2]}};
    vec upper[2][3] = {{q[0][0], q[0][2], q[0][3]}, {q[1][0], q[1][2], q[1][3]}};
    vec2d uvLower[3] = {vec2d(0, 0), vec2d(1, 0), vec2d(1, 1)};
    vec2d uvUpper[3] = {vec2d(0, 0), vec2d(1, 1), vec2d(0, 1)};
    ShpDisplaceTriangle t1, t2;
    ASSERT_TRUE(t1.init(&triMap, lower, uvLower, 0, 1));
    ASSERT_TRUE(t2.init(&triMap, upper, uvUpper, 0, 1));
    ShapeObject obj{};
    for (Shape* s : std::initializer_list<Shape*>{&dq, &t1, &t2})
        s->setObject(&obj);

    // Linear interpolation between pixels 1/256 apart departs from f by at most about
    // |f''| h^2 / 8 (f'' below 0.2 (2 pi)^2 * 2): 3e-5; single precision adds a little.
    const double tol = 2e-4;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.02f, 0.97f), tilt(-0.4f, 0.4f);
    int hits = 0;
    for (int i = 0; i < 400; ++i) {
        vec target(u(rng), u(rng), 0.0f);
        target.z = float(heightFn(target.x, target.y));
        vec d(tilt(rng), tilt(rng), -1.0f);
        vec o = target - d * 1.5f;
        double want = analyticHit(o, d);
        ASSERT_GT(want, 0.0);
        vec p = o + d * float(want);
        if (p.x > 0.99f || p.y > 0.99f || p.x < 0.01f || p.y < 0.01f) continue;
        ++hits;
        float got = shoot(dq, shapeTestRay(o, d));
        EXPECT_NEAR(got, want, tol) << "quad, ray " << i;
        float a = shoot(t1, shapeTestRay(o, d)), b = shoot(t2, shapeTestRay(o, d));
        EXPECT_NEAR(std::min(a, b), want, tol) << "triangles, ray " << i;
    }
    EXPECT_GT(hits, 300);

    // The hit completes with a normal that faces along -(dP/du x dP/dv) (here -z for the
    // geometric one) and, smoothed, close to the surface's own normal.
    OctTravers r = shapeTestRay(vec(0.3f, 0.6f, 2), vec(0, 0, -1));
    ASSERT_TRUE(shootAndShade(dq, r));
    EXPECT_LT(r.Ng.z, 0.0f);
    double dfx = 0.2 * 2 * pi * std::cos(2 * pi * 0.3) * std::cos(2 * pi * 0.6) + 0.1 * 0.6;
    double dfy = -0.2 * 2 * pi * std::sin(2 * pi * 0.3) * std::sin(2 * pi * 0.6) + 0.1 * 0.3;
    vec want = fastNormalized(vec(float(dfx), float(dfy), -1.0f));
    expectNearVec(r.N, want, 2e-3f, "smoothed normal");
}

// Random rays aimed into the shell: the descent finds exactly the nearest hit that testing every
// grid triangle finds, for a map with sharp random heights (some beyond 0..1).
TEST(DisplacedPatch, DescentNeverMissesAHitOfTheFullTessellation) {
    DisplaceMap m;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> h(-0.2f, 1.2f);
    fill(m, 29, 32, [&](int, int) { return h(rng); });
    // A skewed shell: a parallelogram lifted along a slanted direction.
    vec q[2][4];
    const vec lo[4] = {vec(-1, -1, 0), vec(1.5f, -0.8f, 0.2f), vec(2, 1.5f, 0.4f), vec(-0.5f, 1.3f, 0.2f)};
    const vec lift(0.2f, 0.1f, 0.8f);
    for (int k = 0; k < 4; ++k) {
        q[0][k] = lo[k];
        q[1][k] = lo[k] + lift;
    }
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), dir(-1.0f, 1.0f);
    for (char ds : {char(1), char(0)}) {
        ShpDisplaceQuad dq;
        ASSERT_TRUE(dq.init(&m, q, 0, ds));
        ShapeObject obj{};
        dq.setObject(&obj);
        const int cells = 1 << dq.levels;
        int hits = 0, inside = 0;
        for (int i = 0; i < 3000; ++i) {
            vec target;
            dq.shell.locate_pixel(unit(rng), unit(rng), unit(rng) * 1.4f - 0.2f, &target);
            vec d(dir(rng), dir(rng), dir(rng));
            if (d.length2() < 1e-4f) continue;
            // Every fifth ray starts inside the shell, others well outside.
            bool startInside = i % 5 == 0;
            vec o = startInside ? target : target - d * 4.0f;
            inside += startInside;
            OctTravers r = shapeTestRay(o, d);
            float want = bruteForce(dq, dq.shell, cells, float(cells), r);
            float got = shoot(dq, r);
            if (want == FLT_MAX) {
                EXPECT_EQ(got, FLT_MAX) << "ray " << i;
                continue;
            }
            ++hits;
            EXPECT_EQ(got, want) << (ds ? "two-sided" : "one-sided") << " ray " << i;
            // A ray whose nearest distance is already below the hit keeps it.
            OctTravers nearer = shapeTestRay(o, d, want * 0.999f);
            EXPECT_EQ(shoot(dq, nearer), FLT_MAX);
        }
        EXPECT_GT(hits, 1000);
        EXPECT_GT(inside, 100);
    }
}

// Two displaced triangles over the halves of a square map render the grid of the whole square:
// the same nearest hits as every grid triangle of the map, tested one by one.
TEST(DisplacedPatch, TrianglePairMatchesTheFullTessellation) {
    DisplaceMap m;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> h(0.0f, 1.0f);
    fill(m, 33, 33, [&](int, int) { return h(rng); });
    vec q[2][4];
    unitShell(q, vec(-0.5f, -0.5f, 0));
    vec lower[2][3] = {{q[0][0], q[0][1], q[0][2]}, {q[1][0], q[1][1], q[1][2]}};
    vec upper[2][3] = {{q[0][0], q[0][2], q[0][3]}, {q[1][0], q[1][2], q[1][3]}};
    vec2d uvLower[3] = {vec2d(0, 0), vec2d(1, 0), vec2d(1, 1)};
    vec2d uvUpper[3] = {vec2d(0, 0), vec2d(1, 1), vec2d(0, 1)};
    ShpDisplaceTriangle t1, t2;
    ASSERT_TRUE(t1.init(&m, lower, uvLower, 0, 1));
    ASSERT_TRUE(t2.init(&m, upper, uvUpper, 0, 1));
    ShapeObject obj{};
    t1.setObject(&obj);
    t2.setObject(&obj);
    // The reference grid: pixel p at p / 32 of the square.
    ShpDisplace::box square;
    square.initNonPlanar(q);
    std::uniform_real_distribution<float> unit(0.05f, 0.95f), dir(-1.0f, 1.0f);
    int hits = 0;
    for (int i = 0; i < 2000; ++i) {
        vec target;
        square.locate_pixel(unit(rng), unit(rng), unit(rng), &target);
        vec d(dir(rng), dir(rng), dir(rng));
        vec o = target - d * 3.0f;
        OctTravers r = shapeTestRay(o, d);
        float want = bruteForce(t1, square, 32, 32.0f, r);
        float got = std::min(shoot(t1, r), shoot(t2, r));
        vec p = o + d * got;
        // Within the walls' margin a triangle may also show its shell's surface just beyond
        // the square; nothing else differs.
        bool nearWall = std::fabs(p.x) > 0.499f || std::fabs(p.y) > 0.499f;
        if (want == FLT_MAX) {
            EXPECT_TRUE(got == FLT_MAX || nearWall) << "ray " << i;
            continue;
        }
        ++hits;
        if (!nearWall) {
            EXPECT_NEAR(got, want, 1e-5f * want) << "ray " << i;
        }
    }
    EXPECT_GT(hits, 800);
}

TEST(DisplacedPatch, SidesHitDataAndShading) {
    DisplaceMap m;
    fill(m, 4, 4, [](int, int) { return 0.5f; });
    vec q[2][4];
    unitShell(q);
    ShpDisplaceQuad one, two;
    ASSERT_TRUE(one.init(&m, q, 0, 0));
    ASSERT_TRUE(two.init(&m, q, 0, 1));
    ShapeObject obj{};
    one.setObject(&obj);
    two.setObject(&obj);
    // The geometric normal faces -z: a one-sided patch sees rays going up only.
    OctTravers down = shapeTestRay(vec(0.05f, 0.1f, 2), vec(0, 0, -1));
    OctTravers up = shapeTestRay(vec(0.05f, 0.1f, -2), vec(0, 0, 1));
    EXPECT_EQ(shoot(one, down), FLT_MAX);
    EXPECT_NEAR(shoot(one, up), 2.5f, 1e-5f);
    // Light from a light (a photon) is stopped by the one-sided patch's back as well.
    OctTravers photonDown = shapeTestRay(vec(0.05f, 0.1f, 2), vec(0, 0, -1));
    photonDown.flags |= RAYF_FROM_LIGHT;
    EXPECT_NEAR(shoot(one, photonDown), 1.5f, 1e-5f);
    ASSERT_TRUE(shootAndShade(two, down));
    EXPECT_NEAR(down.dist, 1.5f, 1e-5f);
    // (0.05, 0.1) lies in the second triangle of cell (0, 0): column word -1, row 0.
    EXPECT_EQ(ShpDisplace::hitData(down.custom).column, -1);
    EXPECT_EQ(ShpDisplace::hitData(down.custom).row, 0);
    // Unsmoothed: shading normal = geometric normal; the hit object is accepted.
    EXPECT_EQ(down.obj, &obj);
    expectNearVec(down.N, vec(0, 0, -1), 1e-6f);
    expectNearVec(down.Ng, vec(0, 0, -1), 1e-6f);
    OctTravers first = shapeTestRay(vec(0.1f, 0.05f, 2), vec(0, 0, -1));
    two.collideCached(&first);
    ASSERT_TRUE(first.hitShape);
    EXPECT_EQ(ShpDisplace::hitData(first.custom).column, 0);

    // Saved and restored hit data survive.
    is_res_storeage saved;
    down.storeResult(&saved);
    OctTravers other = shapeTestRay(vec(0, 0, 0), vec(1, 0, 0));
    other.restoreResult(&saved);
    EXPECT_EQ(ShpDisplace::hitData(other.custom).column, -1);
    expectNearVec(ShpDisplace::hitData(other.custom).normal, vec(0, 0, -1), 1e-6f);
}

TEST(DisplacedPatch, ShellBoxTestsAndPlanarising) {
    ShpDisplace::box b;
    vec q[2][4];
    unitShell(q);
    b.initNonPlanar(q);
    // A ray that meets the box only beyond the nearest distance is pruned; one that starts
    // inside and leaves beyond it still descends.
    EXPECT_FALSE(b.collide_ds(shapeTestRay(vec(0.5f, 0.5f, 5), vec(0, 0, -1), 2.0f)));
    EXPECT_TRUE(b.collide_ds(shapeTestRay(vec(0.5f, 0.5f, 5), vec(0, 0, -1), 4.5f)));
    EXPECT_TRUE(b.collide_ds(shapeTestRay(vec(0.5f, 0.5f, 0.5f), vec(0, 0, -1), 0.1f)));
    EXPECT_FALSE(b.collide_ds(shapeTestRay(vec(2, 0.5f, 0.5f), vec(0, 0, 1))));

    // A planar quadrilateral stays as it is; a warped one moves only its fourth corner, into
    // the plane of the first three.
    vec w[2][4];
    unitShell(w);
    w[0][3].z = 0.3f;
    b.initNonPlanar(w);
    for (int k = 0; k < 3; ++k)
        expectNearVec(b.c[k], w[0][k], 0.0f);
    expectNearVec(b.c[3], vec(0, 1, 0), 1e-6f);
    for (int k = 0; k < 4; ++k)
        expectNearVec(b.t[k], w[1][k], 1e-6f);
}

TEST(DisplacedTriangle, StartCellAndGrazingRays) {
    DisplaceMap m;
    fill(m, 65, 65, [](int, int) { return 0.5f; });
    vec q[2][4];
    unitShell(q);
    vec tri[2][3] = {{q[0][0], q[0][1], q[0][3]}, {q[1][0], q[1][1], q[1][3]}};
    // uv over the whole map: the descent starts at the top.
    vec2d whole[3] = {vec2d(0, 0), vec2d(1, 0), vec2d(0, 1)};
    ShpDisplaceTriangle t;
    ASSERT_TRUE(t.init(&m, tri, whole, 0, 1));
    EXPECT_EQ(t.startLevel, t.levels - 1);
    EXPECT_EQ(t.levels, 7);
    // A triangle over a small corner of the map away from the origin starts low in the pyramid
    // and still hits where its own corner of the map is.
    vec2d small[3] = {vec2d(0.8f, 0.8f), vec2d(0.9f, 0.8f), vec2d(0.8f, 0.9f)};
    ShpDisplaceTriangle s;
    ASSERT_TRUE(s.init(&m, tri, small, 0, 1));
    EXPECT_LT(s.startLevel, s.levels - 2);
    EXPECT_GT(s.startNode.coord.x, 0);
    ShapeObject obj{};
    t.setObject(&obj);
    s.setObject(&obj);
    EXPECT_NEAR(shoot(s, shapeTestRay(vec(0.2f, 0.2f, 3), vec(0, 0, -1))), 2.5f, 1e-5f);
    EXPECT_NEAR(shoot(t, shapeTestRay(vec(0.2f, 0.2f, 3), vec(0, 0, -1))), 2.5f, 1e-5f);
    // Outside the triangle (but inside its shell's extension over the map) nothing is hit.
    EXPECT_EQ(shoot(t, shapeTestRay(vec(0.8f, 0.8f, 3), vec(0, 0, -1))), FLT_MAX);

    // A ray along the plane between the caps, through two side walls, meets the surface.
    EXPECT_NEAR(shoot(t, shapeTestRay(vec(-1, 0.25f, 0.50015f), vec(1, 0, -0.0001f))), 1.5f, 2e-3f);
    EXPECT_EQ(shoot(t, shapeTestRay(vec(-1, 0.25f, 0.45f), vec(1, 0, 0))), FLT_MAX);
}

TEST(DisplacedShapes, OctreeCellTests) {
    DisplaceMap m;
    fill(m, 8, 8, [](int, int) { return 0.5f; });
    vec q[2][4];
    const vec lo[4] = {vec(0, 0, 0), vec(4, 0, 0), vec(4, 4, 0), vec(0, 4, 0)};
    for (int k = 0; k < 4; ++k) {
        q[0][k] = lo[k];
        q[1][k] = lo[k] + vec(0, 0, 4);
    }
    ShpDisplaceQuad dq;
    ASSERT_TRUE(dq.init(&m, q, 0, 1));
    // Triangle over half of it: the prism over (0,0), (4,0), (0,4).
    vec tri[2][3] = {{q[0][0], q[0][1], q[0][3]}, {q[1][0], q[1][1], q[1][3]}};
    vec2d uv[3] = {vec2d(0, 0), vec2d(1, 0), vec2d(0, 1)};
    ShpDisplaceTriangle dt;
    ASSERT_TRUE(dt.init(&m, tri, uv, 0, 1));
    InstanceShapeBBoxInfo bb{0};
    struct Case {
        const char* what;
        CubeTime cell;
        bool quad, triangle;
    } cases[] = {
        {"wholly inside the shell", CubeTime(vec(1, 1, 1), 0, vec(1.5f, 1.5f, 1.5f), 1), true, true},
        {"crossing a wall", CubeTime(vec(-0.5f, 1, 1), 0, vec(0.5f, 1.5f, 1.5f), 1), true, true},
        {"in the triangle's box, beyond its slanted wall",
         CubeTime(vec(3, 3, 1), 0, vec(3.5f, 3.5f, 1.5f), 1), true, false},
        {"outside both", CubeTime(vec(5, 5, 1), 0, vec(6, 6, 2), 1), false, false},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(dq.octCollide(bb, c.cell), c.quad) << c.what;
        EXPECT_EQ(dt.octCollide(bb, c.cell), c.triangle) << c.what;
    }
    CubeTime box;
    ASSERT_EQ(dq.cubes(ShapeCubesInfo{&box, &bb, 0, 1}), 1);
    expectNearVec(box.lower, vec(0, 0, 0), 0);
    expectNearVec(box.upper, vec(4, 4, 4), 0);
    ASSERT_EQ(dt.cubes(ShapeCubesInfo{&box, &bb, 0, 1}), 1);
    expectNearVec(box.upper, vec(4, 4, 4), 0);
    // Corners that are not numbers keep the shape out of the octree.
    q[1][2].x = NAN;
    ShpDisplaceQuad bad;
    ASSERT_TRUE(bad.init(&m, q, 0, 1));
    EXPECT_EQ(bad.cubes(ShapeCubesInfo{&box, &bb, 0, 1}), 0);
    EXPECT_EQ(dq.id(), 28);
    EXPECT_EQ(dt.id(), 29);
}

// Render threads share one shape and its map: every thread's hits equal the single-threaded
// ones. Run under ThreadSanitizer this shows the descent keeps all its state per ray.
TEST(DisplacedShapes, ThreadsShareOneShape) {
    DisplaceMap m;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> h(0.0f, 1.0f);
    fill(m, 64, 64, [&](int, int) { return h(rng); });
    vec q[2][4];
    unitShell(q);
    ShpDisplaceQuad dq;
    ASSERT_TRUE(dq.init(&m, q, 1, 1));
    ShapeObject obj{};
    dq.setObject(&obj);
    std::vector<OctTravers> rays;
    std::uniform_real_distribution<float> u(0.0f, 1.0f), d(-0.3f, 0.3f);
    for (int i = 0; i < 2000; ++i)
        rays.push_back(shapeTestRay(vec(u(rng), u(rng), 2), vec(d(rng), d(rng), -1)));
    EXPECT_EQ(threadedMismatches(dq, rays), 0);
}

} // namespace

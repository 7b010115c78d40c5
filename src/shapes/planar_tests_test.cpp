#include "shapes/planar_tests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace {

poly2d<4> unitSquare() {
    poly2d<4> p;
    p.count = 4;
    p.c[0] = vec2d(0, 0);
    p.c[1] = vec2d(1, 0);
    p.c[2] = vec2d(1, 1);
    p.c[3] = vec2d(0, 1);
    return p;
}

TEST(Poly2d, PointInUnitSquare) {
    poly2d<4> sq = unitSquare();
    struct Case {
        vec2d p;
        bool inside;
    } cases[] = {
        {vec2d(0.5f, 0.5f), true},     {vec2d(1, 0.5f), true},      // right edge counts as inside
        {vec2d(0.5f, 0), true},        {vec2d(0, 0.5f), false},     // left edge does not
        {vec2d(0.5f, 1), false},       {vec2d(2, 0.5f), false},     //
        {vec2d(-1, 0.5f), false},      {vec2d(0.5f, -0.1f), false}, //
        {vec2d(0.999f, 0.999f), true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(sq.intersects(c.p), c.inside) << c.p.x << "," << c.p.y;
}

TEST(Poly2d, PointInConcavePolygonThroughTheLongList) {
    // A "U": the notch (1..2, 1..3) is outside. Stored as a corner list behind a poly2d<1> head.
    std::vector<vec2d> pts = {vec2d(0, 0), vec2d(3, 0), vec2d(3, 3), vec2d(2, 3),
                              vec2d(2, 1), vec2d(1, 1), vec2d(1, 3), vec2d(0, 3)};
    struct Case {
        vec2d p;
        bool inside;
    } cases[] = {{vec2d(0.5f, 2), true},
                 {vec2d(2.5f, 2), true},
                 {vec2d(1.5f, 2), false},
                 {vec2d(1.5f, 0.5f), true},
                 {vec2d(1.5f, 3.5f), false}};
    for (auto const& c : cases)
        EXPECT_EQ(poly2dContains(int(pts.size()), pts.data(), c.p), c.inside) << c.p.x << "," << c.p.y;
}

TEST(Poly2d, SegmentAgainstPolygon) {
    poly2d<4> sq = unitSquare();
    struct Case {
        line2d seg;
        char borderOnly;
        bool hit;
    } cases[] = {
        {line2d(vec2d(0.2f, 0.2f), vec2d(0.5f, 0.5f)), 0, true},  // wholly inside
        {line2d(vec2d(0.2f, 0.2f), vec2d(0.5f, 0.5f)), 1, false}, // ... crosses no edge
        {line2d(vec2d(-1, 0.5f), vec2d(3, 0)), 1, true},          // crosses both sides
        {line2d(vec2d(0.5f, 0.5f), vec2d(2, 0)), 1, true},        // leaves through the right edge
        {line2d(vec2d(2, 2), vec2d(1, 1)), 0, false},             // beside it
        {line2d(vec2d(-1, 2), vec2d(3, 0)), 0, false},            // parallel above
    };
    for (auto const& c : cases)
        EXPECT_EQ(sq.intersects(c.seg, c.borderOnly), c.hit) << c.seg.p.x << "," << c.seg.p.y;
}

TEST(Circle2d, AgainstSegment) {
    circle2d c{vec2d(0, 0), 1.0f};
    struct Case {
        vec2d start, dir;
        char borderOnly;
        bool hit;
    } cases[] = {
        {vec2d(-0.5f, 0), vec2d(1, 0), 0, true},  // wholly inside
        {vec2d(-0.5f, 0), vec2d(1, 0), 1, false}, // ... never reaches the boundary
        {vec2d(-2, 0), vec2d(4, 0), 1, true},     // through
        {vec2d(0, 0), vec2d(3, 0), 1, true},      // from inside out
        {vec2d(-2, 1), vec2d(4, 0), 1, true},     // tangent
        {vec2d(-2, 1.01f), vec2d(4, 0), 0, false},
        {vec2d(2, 0), vec2d(1, 0), 0, false},    // on the line, beyond
        {vec2d(0.5f, 0), vec2d(0, 0), 0, false}, // zero length
    };
    for (auto const& k : cases)
        EXPECT_EQ(c._intersects_local(k.start, k.dir, k.borderOnly), k.hit)
            << k.start.x << "," << k.start.y << " d " << k.dir.x << "," << k.dir.y;
}

TEST(Circle2d, AgainstBoxEdges) {
    box2d b{vec2d(0, 0), vec2d(4, 4)};
    struct Case {
        circle2d c;
        bool hit;
    } cases[] = {
        {{vec2d(2, 2), 1}, false},                                     // inside, touching no edge
        {{vec2d(2, 2), 10}, false},                                    // around the box
        {{vec2d(4.5f, 2), 1}, true},                                   // crosses the right edge
        {{vec2d(-0.5f, -0.5f), 1}, true}, {{vec2d(2, 2), 2.5f}, true}, // crosses all four
        {{vec2d(9, 9), 1}, false},
    };
    for (auto const& k : cases)
        EXPECT_EQ(k.c.intersects(b), k.hit) << k.c.centre.x << "," << k.c.centre.y << " r " << k.c.radius;
    box2d flat{vec2d(0, 1), vec2d(4, 1)}; // zero height: two edges skipped, two remain
    EXPECT_TRUE((circle2d{vec2d(2, 1), 1}).intersects(flat));
}

TEST(Poly2d, AgainstCircle) {
    poly2d<4> sq = unitSquare();
    struct Case {
        circle2d c;
        bool hit;
    } cases[] = {
        {{vec2d(0.1f, 0.1f), 0.2f}, true}, // corner 0 inside the circle
        {{vec2d(0.5f, 0.5f), 0.1f}, true}, // centre inside the polygon
        {{vec2d(0.5f, 1.2f), 0.5f}, true}, // crosses the top edge only
        {{vec2d(0.5f, 0.5f), 5.0f}, true}, // around it
        {{vec2d(3, 3), 1.0f}, false},      {{vec2d(0.5f, -1), 0.9f}, false},
    };
    for (auto const& k : cases)
        EXPECT_EQ(sq.intersects_liner(k.c), k.hit) << k.c.centre.x << "," << k.c.centre.y;
}

// A casted polygon with room for four corners.
// The reach of a polygon only spares the edge loop for points the loop finds outside: it must
// never turn away a point the even-odd test counts as inside. The points that try it hardest sit
// at the corners' heights, on and one or two floats beside each edge's computed crossing, where
// the crossing's rounding decides; outlines with steep, far-reaching and level edges, and
// coordinates whose differences round.
TEST(Poly2d, ReachNeverRefusesAPointInside) {
    struct Case {
        char const* name;
        std::vector<vec2d> corners;
        bool boundedX; // false: corners so far out that x is not bounded
    };
    std::vector<Case> cases = {
        {"square", {vec2d(0, 0), vec2d(1, 0), vec2d(1, 1), vec2d(0, 1)}, true},
        {"concave U",
         {vec2d(0, 0), vec2d(3, 0), vec2d(3, 3), vec2d(2, 3), vec2d(2, 1), vec2d(1, 1), vec2d(1, 3),
          vec2d(0, 3)},
         true},
        {"crossed bow tie", {vec2d(0, 0), vec2d(2, 2), vec2d(2, 0), vec2d(0, 2)}, true},
        {"hexagon off the origin",
         {vec2d(-12.55f, 3.0f), vec2d(-12.775f, 2.6103f), vec2d(-13.225f, 2.6103f), vec2d(-13.45f, 3.0f),
          vec2d(-13.225f, 3.3897f), vec2d(-12.775f, 3.3897f)},
         true},
        {"steep slivers",
         {vec2d(1e-7f, -3e7f), vec2d(3.0000001f, 0.1f), vec2d(-2.9999998f, 0.3f), vec2d(7e-8f, 2.9e7f),
          vec2d(-1e-7f, 0.2f)},
         true},
        {"far and fractional",
         {vec2d(16777215.0f, 1.5f), vec2d(1.0e7f + 0.5f, -8388607.5f), vec2d(-33554430.0f, 0.75f),
          vec2d(-1.0e-30f, 4194303.5f)},
         true},
        {"level edges", {vec2d(0, 0), vec2d(5, 0), vec2d(5, 1), vec2d(3, 1), vec2d(3, 2), vec2d(0, 2)}, true},
        {"beyond 2^60", {vec2d(-3e18f, -1), vec2d(3e18f, -2), vec2d(1, 4e18f)}, false},
    };
    std::mt19937 g(7);
    int inside = 0, refused = 0, tight = 0;
    for (Case const& cs : cases) {
        int n = int(cs.corners.size());
        vec2d const* c = cs.corners.data();
        Poly2dReach r = Poly2dReach::of(n, c);
        EXPECT_EQ(std::isfinite(r.leftX) && std::isfinite(r.rightX), cs.boundedX) << cs.name;
        std::vector<vec2d> pts;
        auto around = [&](float x, float y) {
            for (float px = x, k = 0; k < 3; k++, px = std::nextafter(px, -INFINITY))
                for (float qx = px, m = 0; m < 5; m++, qx = std::nextafter(qx, INFINITY))
                    for (float py : {std::nextafter(y, -INFINITY), y, std::nextafter(y, INFINITY)})
                        pts.push_back(vec2d(qx, py));
        };
        float lo = r.lowY, hi = r.highY, left = c[0].x, right = c[0].x;
        for (int i = 0; i < n; i++) {
            left = std::fmin(left, c[i].x);
            right = std::fmax(right, c[i].x);
            around(c[i].x, c[i].y);
        }
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (int i = 0, prev = n - 1; i < n; prev = i++) {
            vec2d a = c[prev], b = c[i];
            if (b.y < a.y) std::swap(a, b);
            if (!(a.y < b.y)) continue;
            for (int k = 0; k < 40; k++) {
                float y = k == 0 ? a.y : a.y + (b.y - a.y) * u(g);
                if (!(y < b.y)) continue;
                around(poly2dCrossing(a, b, y), y);
            }
        }
        for (int k = 0; k < 2000; k++) {
            float w = right - left, h = hi - lo;
            pts.push_back(vec2d(left - 0.25f * w + 1.5f * w * u(g), lo - 0.25f * h + 1.5f * h * u(g)));
        }
        for (vec2d const& p : pts) {
            bool in = poly2dContains(n, c, p);
            bool may = r.mayContain(p);
            ASSERT_TRUE(may || !in) << cs.name << " at " << p.x << ", " << p.y;
            inside += in;
            refused += !may;
            // Inside, yet at or next to a bound of the reach: the bounds are not loose.
            if (in && (p.y == r.lowY || p.x <= std::nextafter(r.leftX, INFINITY) ||
                       p.x >= std::nextafter(r.rightX, -INFINITY)))
                tight++;
        }
    }
    EXPECT_GT(inside, 2000);
    EXPECT_GT(refused, 4000);
    EXPECT_GT(tight, 20);
}

// The edge blocks answer as the edge loop for every point, inside or out: at and a float or two
// beside the corners and the computed crossings, where rounding decides, and all over the box;
// outlines of 3 to 9 corners (so that blocks run full and part full), concave, crossed, with
// level and steep edges and coordinates whose differences round.
TEST(Poly2d, EdgeBlocksAnswerAsTheEdgeLoop) {
    std::vector<std::vector<vec2d>> const outlines = {
        {vec2d(0, 0), vec2d(1, 0), vec2d(0.3f, 1)},
        {vec2d(0, 0), vec2d(1, 0), vec2d(1, 1), vec2d(0, 1)},
        {vec2d(0, 0), vec2d(2, 2), vec2d(2, 0), vec2d(0, 2), vec2d(1, -1)},
        {vec2d(-12.55f, 3.0f), vec2d(-12.775f, 2.6103f), vec2d(-13.225f, 2.6103f), vec2d(-13.45f, 3.0f),
         vec2d(-13.225f, 3.3897f), vec2d(-12.775f, 3.3897f)},
        {vec2d(0, 0), vec2d(3, 0), vec2d(3, 3), vec2d(2, 3), vec2d(2, 1), vec2d(1, 1), vec2d(1, 3),
         vec2d(0, 3)},
        {vec2d(1e-7f, -3e7f), vec2d(3.0000001f, 0.1f), vec2d(-2.9999998f, 0.3f), vec2d(7e-8f, 2.9e7f),
         vec2d(-1e-7f, 0.2f), vec2d(0, 0), vec2d(5, 0), vec2d(5, 1), vec2d(0.1f, 1.7f)},
    };
    std::mt19937 g(17);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    int inside = 0, outside = 0;
    for (std::vector<vec2d> const& cs : outlines) {
        int n = int(cs.size());
        vec2d const* c = cs.data();
        std::vector<Poly2dEdgeBlock> blocks(size_t(Poly2dEdgeBlock::blocksFor(n)));
        Poly2dEdgeBlock::of(n, c, blocks.data());
        std::vector<vec2d> pts;
        auto around = [&](float x, float y) {
            for (float px = std::nextafter(std::nextafter(x, -INFINITY), -INFINITY), k = 0; k < 5;
                 k++, px = std::nextafter(px, INFINITY))
                for (float py : {std::nextafter(y, -INFINITY), y, std::nextafter(y, INFINITY)})
                    pts.push_back(vec2d(px, py));
        };
        float lo = c[0].y, hi = c[0].y, left = c[0].x, right = c[0].x;
        for (int i = 0; i < n; i++) {
            lo = std::fmin(lo, c[i].y);
            hi = std::fmax(hi, c[i].y);
            left = std::fmin(left, c[i].x);
            right = std::fmax(right, c[i].x);
            around(c[i].x, c[i].y);
        }
        for (int i = 0, prev = n - 1; i < n; prev = i++) {
            vec2d a = c[prev], b = c[i];
            if (b.y < a.y) std::swap(a, b);
            if (!(a.y < b.y)) continue;
            for (int k = 0; k < 30; k++) {
                float y = a.y + (b.y - a.y) * u(g);
                if (y < b.y) around(poly2dCrossing(a, b, y), y);
            }
        }
        for (int k = 0; k < 3000; k++)
            pts.push_back(
                vec2d(left + (right - left) * (1.5f * u(g) - 0.25f), lo + (hi - lo) * (1.5f * u(g) - 0.25f)));
        for (vec2d const& p : pts) {
            bool want = poly2dContains(n, c, p);
            ASSERT_EQ(poly2dContains(int(blocks.size()), blocks.data(), p), want)
                << n << " corners, at " << p.x << ", " << p.y;
            (want ? inside : outside)++;
        }
    }
    EXPECT_GT(inside, 3000);
    EXPECT_GT(outside, 3000);
}

struct Casted4 {
    CtShCastedPolygon p;
    vec2d more[3];
};

TEST(CtShCastedPolygon, DropsTheLargestNormalAxisAndHits) {
    // The square (1..3, 1..3) in the plane z = 2.
    vec pts[4] = {vec(1, 1, 2), vec(3, 1, 2), vec(3, 3, 2), vec(1, 3, 2)};
    Casted4 c;
    c.p.init(pts, 4);
    EXPECT_EQ(c.p.dropped, 2);
    EXPECT_EQ(c.p.keep0, 0);
    EXPECT_EQ(c.p.keep1, 1);
    for (int i = 0; i < 4; i++) {
        vec v = c.p.fullVertex(i);
        EXPECT_NEAR(v.x, pts[i].x, 1e-6f);
        EXPECT_NEAR(v.y, pts[i].y, 1e-6f);
        EXPECT_NEAR(v.z, pts[i].z, 1e-6f);
    }
    struct Case {
        line l;
        float tmin, t;
    } cases[] = {
        {line(vec(2, 2, 0), vec(0, 0, 1)), 0, 2},             // hit
        {line(vec(2, 2, 0), vec(0, 0, 2)), 0, 1},             // direction not unit
        {line(vec(2, 2, 5), vec(0, 0, 1)), 0, SHAPE_NO_HIT},  // behind the origin
        {line(vec(2, 2, 0), vec(0, 0, 1)), 2, SHAPE_NO_HIT},  // at tmin
        {line(vec(5, 2, 0), vec(0, 0, 1)), 0, SHAPE_NO_HIT},  // beside
        {line(vec(0, 2, 2), vec(1, 0, 0)), -1, SHAPE_NO_HIT}, // in the plane
        {line(vec(0, 2, 0), vec(1, 0, 0)), 0, SHAPE_NO_HIT},  // parallel
    };
    for (auto const& k : cases)
        EXPECT_EQ(c.p.intersection(k.l, k.tmin), k.t) << k.l.origin.x << "," << k.l.origin.z;
    EXPECT_TRUE(c.p.checkBorder(vec(2, 2, 100)));
    EXPECT_FALSE(c.p.checkBorder(vec(0, 2, 2)));
}

TEST(CtShCastedPolygon, TiesDropTheLowerAxis) {
    // Normal along (2, 2, 1): x and y are equally large, so axis 0 is dropped.
    vec pts[3] = {vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 2)};
    Casted4 c;
    c.p.init(pts, 3);
    EXPECT_EQ(c.p.dropped, 0);
    EXPECT_EQ(c.p.keep0, 1);
    EXPECT_EQ(c.p.keep1, 2);
    vec v = c.p.fullVertex(2);
    EXPECT_NEAR(v.x, 0.0f, 1e-6f);
    EXPECT_NEAR(v.z, 2.0f, 1e-6f);
    // Along (1, 1, 1) from the origin the plane 2x + 2y + z = 2 is met at t = 0.4.
    EXPECT_NEAR(c.p.intersection(line(vec(0, 0, 0), vec(1, 1, 1)), 0), 0.4f, 1e-6f);
}

TEST(CtShPlane, PointOfThreePlanes) {
    vec out;
    ctsh_plane x{vec(1, 0, 0), 1}, y{vec(0, 1, 0), 2}, z{vec(0, 0, 1), 3};
    x.intersects(y, z, &out);
    EXPECT_EQ(out, vec(1, 2, 3));
    // x + y = 3, y + z = 5, x + z = 4 meet at (1, 2, 3).
    ctsh_plane a{vec(1, 1, 0), 3}, b{vec(0, 1, 1), 5}, c{vec(1, 0, 1), 4};
    a.intersects(b, c, &out);
    EXPECT_NEAR(out.x, 1, 1e-6f);
    EXPECT_NEAR(out.y, 2, 1e-6f);
    EXPECT_NEAR(out.z, 3, 1e-6f);
}

TEST(CtShCone, SideHits) {
    // Radius 1 at the base, 0.5 at height 2 (radius 1 - z / 4).
    ctsh_cone cone{axis::identity(), vec(0, 0, 0), 1.0f, 0.5f, 0.0f, 2.0f};
    vec2d t;
    // Across at height 1 (radius 0.75).
    ASSERT_TRUE(cone.intersects(line(vec(-5, 0, 1), vec(1, 0, 0)), t));
    EXPECT_NEAR(t.x, 4.25f, 1e-5f);
    EXPECT_NEAR(t.y, 5.75f, 1e-5f);
    // Up along x = 0, y = 0.9 from z = -1: the side is met at z = 0.4 (t = 1.4); the other root
    // (z = 7.6) lies beyond the height.
    ASSERT_TRUE(cone.intersects(line(vec(0, 0.9f, -1), vec(0, 0, 1)), t));
    EXPECT_EQ(t.x, SHAPE_NO_HIT);
    EXPECT_NEAR(t.y, 1.4f, 1e-5f);
    // Up along y = 0.5: meets the cone's surface only at z = 2 (the rim) and z = 6; neither lies
    // strictly inside the height.
    t = vec2d(1, 1);
    EXPECT_FALSE(cone.intersects(line(vec(0, 0.5f, -1), vec(0, 0, 1)), t));
    EXPECT_EQ(t.x, SHAPE_NO_HIT);
    EXPECT_EQ(t.y, SHAPE_NO_HIT);
    // Far beside it.
    EXPECT_FALSE(cone.intersects(line(vec(-5, 3, 1), vec(1, 0, 0)), t));

    // A cylinder: a ray parallel to the axis on the side misses (A = 0, D = 0).
    ctsh_cone cyl{axis::identity(), vec(0, 0, 0), 1.0f, 1.0f, 0.0f, 2.0f};
    t = vec2d(7, 7);
    EXPECT_FALSE(cyl.intersects(line(vec(1, 0, -1), vec(0, 0, 1)), t));
    EXPECT_EQ(t.x, 7.0f);
    // Tangent to the side: D = 0 misses.
    EXPECT_FALSE(cyl.intersects(line(vec(-5, 1, 1), vec(1, 0, 0)), t));
}

TEST(CtShCone, FrameAndBase) {
    // The same cone lying along +x with its base at (10, 0, 0): frame rows (0,1,0), (0,0,1), (1,0,0).
    axis f(vec(0, 1, 0), vec(0, 0, 1), vec(1, 0, 0));
    ctsh_cone cone{f, vec(10, 0, 0), 1.0f, 0.5f, 0.0f, 2.0f};
    vec2d t;
    ASSERT_TRUE(cone.intersects(line(vec(11, -5, 0), vec(0, 1, 0)), t));
    EXPECT_NEAR(t.x < t.y ? t.x : t.y, 4.25f, 1e-5f);
    EXPECT_NEAR(t.x < t.y ? t.y : t.x, 5.75f, 1e-5f);
}

} // namespace

#include "shapes/box_tests.h"

#include "shapes/shape_triangle.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

Cube cell(vec lo, vec hi) {
    return Cube(lo, hi);
}

ctsh_poly3 tri(vec a, vec b, vec c) {
    ctsh_poly3 t;
    t.c[0] = a;
    t.c[1] = b;
    t.c[2] = c;
    t.initPlane();
    return t;
}

float up(float x, int ulps) {
    for (int i = 0; i < ulps; i++)
        x = std::nextafter(x, 1e30f);
    return x;
}

TEST(PolyIntersection, RaysAgainstATriangle) {
    ctsh_poly3 t = tri(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    struct Case {
        const char* what;
        line l;
        float tmin, t;
    } cases[] = {
        {"hit from above", line(vec(0.25f, 0.25f, 1), vec(0, 0, -1)), 0, 1},
        {"hit from below", line(vec(0.25f, 0.25f, -2), vec(0, 0, 1)), 0, 2},
        {"through an edge", line(vec(0.5f, 0, 1), vec(0, 0, -1)), 0, 1},
        {"through the long edge", line(vec(0.5f, 0.5f, 1), vec(0, 0, -1)), 0, 1},
        {"through a corner", line(vec(1, 0, 1), vec(0, 0, -1)), 0, 1},
        {"just outside", line(vec(0.5f, -1e-6f, 1), vec(0, 0, -1)), 0, SHAPE_NO_HIT},
        {"behind the origin", line(vec(0.25f, 0.25f, -1), vec(0, 0, -1)), 0, SHAPE_NO_HIT},
        {"at tmin", line(vec(0.25f, 0.25f, 1), vec(0, 0, -1)), 1, SHAPE_NO_HIT},
        {"parallel", line(vec(0.25f, 0.25f, 1), vec(1, 0, 0)), 0, SHAPE_NO_HIT},
        {"in the plane", line(vec(-1, 0.25f, 0), vec(1, 0, 0)), -5, SHAPE_NO_HIT},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(t.intersection(c.l, c.tmin), c.t) << c.what;
        EXPECT_EQ(t.collide_ds(c.tmin, c.l), c.t) << c.what;
    }
    // The winding does not matter.
    ctsh_poly3 r = tri(vec(0, 1, 0), vec(1, 0, 0), vec(0, 0, 0));
    EXPECT_EQ(r.intersection(line(vec(0.25f, 0.25f, 1), vec(0, 0, -1)), 0), 1.0f);
}

TEST(PolyAgainstCell, CornersOnAndJustOutsideAFace) {
    Cube c = cell(vec(0, 0, 0), vec(1, 1, 1));
    // A small triangle pointing away from the face x = 1, its nearest corner at x = 1 + k ulps.
    struct Case {
        int ulps;
        bool touches;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {8, false}};
    for (auto const& k : cases) {
        float x = up(1.0f, k.ulps);
        ctsh_poly3 t = tri(vec(x, 0.5f, 0.5f), vec(3, 0.5f, 0.4f), vec(3, 0.6f, 0.5f));
        EXPECT_EQ(ctsh_poly3::intersects(t, c), k.touches) << k.ulps << " ulps";
    }
}

TEST(PolyAgainstCell, LargeAndThinTriangles) {
    Cube c = cell(vec(0, 0, 0), vec(1, 1, 1));
    struct Case {
        const char* what;
        ctsh_poly3 t;
        bool touches;
    } cases[] = {
        {"large, crossing, no corner inside", tri(vec(-10, -10, 0.5f), vec(10, -10, 0.5f), vec(0, 10, 0.5f)),
         true},
        {"large, above", tri(vec(-10, -10, 1.5f), vec(10, -10, 1.5f), vec(0, 10, 1.5f)), false},
        {"thin, one edge through the middle",
         tri(vec(-1, 0.5f, 0.5f), vec(2, 0.5f, 0.5f), vec(2, 0.5f, 0.5001f)), true},
        {"thin, passing beside", tri(vec(-1, 1.5f, 0.5f), vec(2, 1.5f, 0.5f), vec(2, 1.5f, 0.5001f)), false},
        {"wholly inside", tri(vec(0.2f, 0.2f, 0.2f), vec(0.8f, 0.2f, 0.2f), vec(0.2f, 0.8f, 0.7f)), true},
        // Plane x + y + z = 3 reaches the cell only beyond its corner: box overlap but no contact.
        {"box overlap, plane beyond", tri(vec(3.2f, 0, 0), vec(0, 3.2f, 0), vec(0, 0, 3.2f)), false},
    };
    for (auto const& k : cases)
        EXPECT_EQ(ctsh_poly3::intersects(k.t, c), k.touches) << k.what;
}

TEST(PolyAgainstCell, GrazingACornerAndAnEdge) {
    // Plane x + y + z = 3 passes through the corner (1, 1, 1) of the unit cell and nothing else
    // of it; the corner lies well inside the triangle.
    ctsh_poly3 corner = tri(vec(3, 0, 0), vec(0, 3, 0), vec(0, 0, 3));
    // Plane x + y = 2 contains the cell edge x = y = 1 (z in 0..1) and nothing else of the cell.
    ctsh_poly3 edge = tri(vec(3, -1, -5), vec(-1, 3, -5), vec(1, 1, 10));
    struct Case {
        const char* what;
        Cube c;
        bool cornerTouches, edgeTouches;
    } cases[] = {
        {"unit cell", cell(vec(0, 0, 0), vec(1, 1, 1)), true, true},
        {"cell beyond the corner", cell(vec(1, 1, 1), vec(2, 2, 2)), true, true},
        {"cell short of the corner", cell(vec(0, 0, 0), vec(0.999f, 0.999f, 0.999f)), false, false},
        {"cell beyond, not touching", cell(vec(1.001f, 1.001f, 1.001f), vec(2, 2, 2)), false, false},
    };
    for (auto const& k : cases) {
        EXPECT_EQ(ctsh_poly3::intersects(corner, k.c), k.cornerTouches) << k.what;
        EXPECT_EQ(ctsh_poly3::intersects(edge, k.c), k.edgeTouches) << k.what;
    }
}

// The answer of the general polygon test, which the triangle's prepared test must give.
bool generalTouches(CtShConstPolyBase<3> const& t, CellTestFrame const& f) {
    return polyTouchesFrame(
        3, [&t](int i) { return t.c[i]; },
        [&t](line const& l, float len) { return polyHitWithin(t, l, len); }, f);
}

// A frame made edge by edge from the widened cell, as lineIndexLen gives the edges.
CellTestFrame edgeByEdge(Cube const& c) {
    CellTestFrame f;
    f.cell = c;
    f.widened = c;
    f.widened.addMinBorderSymetric(2.0f);
    for (int k = 0; k < 12; k++)
        f.lengths[k] = f.widened.lineIndexLen(k, &f.edges[k]);
    return f;
}

bool sameBits(void const* a, void const* b, size_t n) {
    return std::memcmp(a, b, n) == 0;
}

TEST(CellTestFrame, EdgesAreThoseOfLineIndexLen) {
    float const big = 3e38f;
    Cube const cells[] = {
        cell(vec(0, 0, 0), vec(1, 1, 1)),
        cell(vec(-3, 0.5f, 7), vec(-1, 0.75f, 7.125f)),
        cell(vec(1, 1, 1), vec(up(1, 2), up(1, 2), up(1, 2))),      // 2 ulp wide
        cell(vec(1e6f, -1e6f, 0), vec(up(1e6f, 1), -1e6f, 1e-30f)), // 1 ulp, flat, tiny
        cell(vec(0, 0, 0), vec(0, 0, 0)),                           // a point
        cell(vec(-big, -big, 0), vec(big, big, 1)),                 // extents beyond a float
        cell(vec(-INFINITY, 0, 0), vec(1, 1, 1)),                   // an unbounded side
        cell(vec(0, 0, 0), vec(1, NAN, 1)),
    };
    for (Cube const& c : cells) {
        CellTestFrame f;
        f.init(c);
        CellTestFrame r = edgeByEdge(c);
        EXPECT_TRUE(sameBits(&f.widened, &r.widened, sizeof(Cube)));
        EXPECT_TRUE(sameBits(f.edges, r.edges, sizeof f.edges)) << c.lower.x << " " << c.upper.x;
        EXPECT_TRUE(sameBits(f.lengths, r.lengths, sizeof f.lengths)) << c.lower.x << " " << c.upper.x;
    }
}

// The prepared triangle answers as the general test over cells and triangles where the exact
// test is hardest: corners on faces and edges, edges along faces, degenerate triangles, cells a
// few ulps wide; then over many triangles and cells snapped to a coarse grid, where such
// coincidences are the rule.
TEST(TriangleCells, AnswersAsTheGeneralTest) {
    auto make = [](vec a, vec b, vec c) {
        ShapeTriangle t;
        t.init(a, b, c);
        return t;
    };
    float const o = up(1.0f, 1), o2 = up(1.0f, 2), o3 = up(1.0f, 3);
    std::vector<ShapeTriangle> tris = {
        make(vec(1, 0.5f, 0.5f), vec(3, 0.5f, 0.4f), vec(3, 0.6f, 0.5f)),  // corner on the face x = 1
        make(vec(o3, 0.5f, 0.5f), vec(3, 0.5f, 0.4f), vec(3, 0.6f, 0.5f)), // 3 ulps beyond it
        make(vec(1, 0, 0), vec(1, 1, 0), vec(2, 0.5f, 0)),                 // an edge along a cell edge
        make(vec(1, -1, 0.5f), vec(1, 2, 0.5f), vec(3, 0.5f, 0.5f)),       // an edge across the face x = 1
        make(vec(3, 0, 0), vec(0, 3, 0), vec(0, 0, 3)),                    // through the corner (1, 1, 1)
        make(vec(3, -1, -5), vec(-1, 3, -5), vec(1, 1, 10)),               // containing a cell edge
        make(vec(-10, -10, 0.5f), vec(10, -10, 0.5f), vec(0, 10, 0.5f)),   // across, no corner inside
        make(vec(0.5f, 0.5f, 0.5f), vec(0.5f, 0.5f, 0.5f), vec(2, 2, 2)),  // two equal corners
        make(vec(0, 0, 0), vec(1, 1, 1), vec(2, 2, 2)),                    // corners on one line
        make(vec(0.5f, 0.5f, 0.5f), vec(0.5f, 0.5f, 0.5f), vec(0.5f, 0.5f, 0.5f)),   // a point
        make(vec(1, o, 0.5f), vec(o2, 1, 0.5f), vec(1, 1, o)),                       // inside a 2-ulp cell
        make(vec(-1e7f, 0.5f, 0.5f), vec(1e7f, 0.5f, 0.5f), vec(0, 0.5f, 0.50001f)), // long and thin
    };
    std::vector<Cube> cells = {
        cell(vec(0, 0, 0), vec(1, 1, 1)),
        cell(vec(1, 1, 1), vec(2, 2, 2)),
        cell(vec(0, 0, 0), vec(0.999f, 0.999f, 0.999f)),
        cell(vec(o, 0, 0), vec(2, 1, 1)),
        cell(vec(1, 1, 1), vec(o2, o2, o2)),
        cell(vec(0.5f, 0.5f, 0.5f), vec(0.5f, 0.5f, 0.5f)),
        cell(vec(0, 0, 0.5f), vec(1, 1, 0.5f)),
        cell(vec(-1, -1, -1), vec(0, 0, 0)),
        cell(vec(-3e38f, -3e38f, 0), vec(3e38f, 3e38f, 1)), // extents beyond a float
        cell(vec(-INFINITY, 0, 0), vec(1, 1, 1)),           // an unbounded side
    };
    int touching = 0, pairs = 0;
    // One prepared triangle is asked about many cells, as a builder asks it about the children.
    auto check = [&](ShapeTriangle const& t, TriangleCells& prepared, Cube const& c) {
        CellTestFrame f;
        f.init(c);
        bool want = generalTouches(t, f);
        ASSERT_EQ(prepared.touches(f), want)
            << "triangle " << t.c[0].x << "," << t.c[0].y << "," << t.c[0].z << " / " << t.c[1].x << ","
            << t.c[1].y << "," << t.c[1].z << " / " << t.c[2].x << "," << t.c[2].y << "," << t.c[2].z
            << " cell " << c.lower.x << "," << c.lower.y << "," << c.lower.z << " .. " << c.upper.x << ","
            << c.upper.y << "," << c.upper.z;
        EXPECT_EQ(polyIntersectsFrame<3>(t, f), want);
        touching += want;
        pairs++;
    };
    for (ShapeTriangle const& t : tris) {
        TriangleCells prepared(t);
        for (Cube const& c : cells)
            check(t, prepared, c);
    }
    // Corners and cell bounds on a grid of quarters, some moved by an ulp or two.
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    auto gridValue = [&]() {
        float v = float(int(next() % 9)) * 0.25f;
        uint32_t nudge = next() % 8;
        if (nudge == 1) v = std::nextafter(v, 10.0f);
        if (nudge == 2) v = std::nextafter(v, -10.0f);
        return v;
    };
    auto gridVec = [&]() { return vec(gridValue(), gridValue(), gridValue()); };
    for (int i = 0; i < 20000; i++) {
        ShapeTriangle t = make(gridVec(), gridVec(), gridVec());
        TriangleCells prepared(t);
        for (int k = 0; k < 3; k++) {
            vec a = gridVec(), b = gridVec();
            Cube c(vec(std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)),
                   vec(std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)));
            check(t, prepared, c);
            if (HasFatalFailure()) return;
        }
    }
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(touching, pairs / 10);
    EXPECT_LT(touching, pairs - pairs / 10);
}

TEST(PolyAgainstCell, Quadrilateral) {
    ctsh_poly4 q;
    q.c[0] = vec(-5, -5, 0.5f);
    q.c[1] = vec(5, -5, 0.5f);
    q.c[2] = vec(5, 5, 0.5f);
    q.c[3] = vec(-5, 5, 0.5f);
    q.initPlane();
    EXPECT_TRUE(ctsh_poly4::intersects(q, cell(vec(0, 0, 0), vec(1, 1, 1))));
    EXPECT_FALSE(ctsh_poly4::intersects(q, cell(vec(0, 0, 0.6f), vec(1, 1, 1))));
    EXPECT_FALSE(ctsh_poly4::intersects(q, cell(vec(6, 0, 0), vec(7, 1, 1))));
    EXPECT_EQ(q.intersection(line(vec(4.9f, -4.9f, 0), vec(0, 0, 1)), 0), 0.5f);
}

// Prism between the triangles (0,0), (4,0), (0,4) at z = 0 and z = 2.
ctsh_shifted_triangle prism() {
    vec t[2][3] = {{vec(0, 0, 0), vec(4, 0, 0), vec(0, 4, 0)}, {vec(0, 0, 2), vec(4, 0, 2), vec(0, 4, 2)}};
    ctsh_shifted_triangle p;
    p.init(t);
    return p;
}

TEST(ShiftedTriangle, CellsInsideOutsideAndAcross) {
    ctsh_shifted_triangle p = prism();
    struct Case {
        const char* what;
        Cube c;
        bool surface, inside;
    } cases[] = {
        {"inside", cell(vec(0.5f, 0.5f, 0.5f), vec(1, 1, 1)), false, true},
        {"in the box, outside the prism", cell(vec(3, 3, 0.5f), vec(3.5f, 3.5f, 1)), false, false},
        {"across the slanted side", cell(vec(1.5f, 1.5f, 0.5f), vec(2.5f, 2.5f, 1)), true, false},
        {"across the top", cell(vec(0.5f, 0.5f, 1.5f), vec(1, 1, 2.5f)), true, false},
        {"above", cell(vec(0.5f, 0.5f, 3), vec(1, 1, 4)), false, false},
    };
    for (auto const& k : cases) {
        EXPECT_EQ(p.intersects(k.c), k.surface) << k.what;
        if (!k.surface) {
            EXPECT_EQ(p.cellInside(k.c), k.inside) << k.what;
        }
    }
    // Along +x from (1, 1, 1): the slanted side at x = 3.
    EXPECT_NEAR(p.intersection(line(vec(1, 1, 1), vec(1, 0, 0)), 0), 2.0f, 1e-6f);
}

TEST(ShiftedTriangle, SlotsWithEqualCornersAreDisabled) {
    // The two triangles share corner A: the side slots holding A0 and A1 together are degenerate.
    vec t[2][3] = {{vec(0, 0, 0), vec(4, 0, 0), vec(0, 4, 0)}, {vec(0, 0, 0), vec(4, 0, 2), vec(0, 4, 2)}};
    ctsh_shifted_triangle p;
    p.init(t);
    EXPECT_TRUE(p.t[2].disabled()); // (B0, A1, A0)
    EXPECT_TRUE(p.t[7].disabled()); // (A1, C1, A0)
    EXPECT_FALSE(p.t[0].disabled());
    // A disabled slot never touches and never hits: the cell at the shared corner is still
    // found through the live slots, and a line through the degenerate slot's place hits only
    // live ones.
    EXPECT_TRUE(p.intersects(cell(vec(-0.1f, -0.1f, -0.1f), vec(0.1f, 0.1f, 0.1f))));
    ctsh_triangles<8> dead;
    for (auto& s : dead.t)
        s.c[0] = s.c[1] = s.c[2] = vec(0.5f, 0.5f, 0.5f);
    dead.initSafe();
    EXPECT_FALSE(dead.intersects(cell(vec(0, 0, 0), vec(1, 1, 1))));
    EXPECT_EQ(dead.intersection(line(vec(0.5f, 0.5f, -1), vec(0, 0, 1)), 0), SHAPE_NO_HIT);
}

TEST(ShiftedTriangle, FromPlanesMatchesFromTriangles) {
    float s = 1.0f / std::sqrt(2.0f);
    ctsh_plane sides[3] = {{vec(0, -1, 0), 0}, {vec(s, s, 0), 4 * s}, {vec(-1, 0, 0), 0}};
    ctsh_plane caps[2] = {{vec(0, 0, -1), 0}, {vec(0, 0, 1), 2}};
    ctsh_shifted_triangle a, b = prism();
    a.init(sides, caps);
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 3; j++)
                EXPECT_NEAR(a.t[i].c[k][j], b.t[i].c[k][j], 2e-6f) << i << " " << k << " " << j;
}

TEST(ShiftedTriangle, BoundOfAMovingTriangle) {
    // Each corner moves from z = 0 to z = 1 and wobbles by 0.1 in x and y.
    Cube boxes[3] = {cell(vec(-0.1f, -0.1f, 0), vec(0.1f, 0.1f, 1)),
                     cell(vec(3.9f, -0.1f, 0), vec(4.1f, 0.1f, 1)),
                     cell(vec(-0.1f, 3.9f, 0), vec(0.1f, 4.1f, 1))};
    ctsh_triangle t{{vec(0, 0, 0), vec(4, 0, 0), vec(0, 4, 0)}, vec(0, 0, 16)};
    ctsh_shifted_triangle p;
    p.init(boxes, t);
    // Lower corner A lies on the planes x = -0.1, y = -0.1, z = 0 (slot 0 holds C0, B0, A0).
    EXPECT_NEAR(p.t[0].c[2].x, -0.1f, 1e-6f);
    EXPECT_NEAR(p.t[0].c[2].y, -0.1f, 1e-6f);
    EXPECT_NEAR(p.t[0].c[2].z, 0.0f, 1e-6f);
    // Upper corner A on z = 1.
    EXPECT_NEAR(p.t[1].c[0].z, 1.0f, 1e-6f);
    // Every box corner lies inside or on the prism: cells around them touch it or lie inside.
    for (auto const& b : boxes)
        for (int k = 0; k < 8; k++) {
            vec q;
            b.corner_index(k, &q);
            Cube tiny(q - vec(1e-3f, 1e-3f, 1e-3f), q + vec(1e-3f, 1e-3f, 1e-3f));
            EXPECT_TRUE(p.intersects(tiny) || p.cellInside(tiny)) << q.x << "," << q.y << "," << q.z;
        }
    Cube beside = cell(vec(2.3f, 2.3f, 0.4f), vec(2.4f, 2.4f, 0.6f));
    EXPECT_FALSE(p.intersects(beside));
    EXPECT_FALSE(p.cellInside(beside));
}

TEST(ShiftedTriangle, CollideTopsWidensTheSpan) {
    ctsh_shifted_triangle p = prism();
    Range span{FLT_MAX, -FLT_MAX};
    p.collide_tops(0, line(vec(1, 1, -1), vec(0, 0, 1)), &span);
    EXPECT_NEAR(span.lower, 1.0f, 1e-6f);
    EXPECT_NEAR(span.upper, 3.0f, 1e-6f);
    Range untouched{5, 6};
    p.collide_tops(0, line(vec(9, 9, -1), vec(0, 0, 1)), &untouched);
    EXPECT_EQ(untouched.lower, 5.0f);
    EXPECT_EQ(untouched.upper, 6.0f);
}

TEST(ShiftedQuad, CellsInsideOutsideAndAcross) {
    vec lo[4] = {vec(0, 0, 0), vec(2, 0, 0), vec(2, 2, 0), vec(0, 2, 0)};
    vec hi[4] = {vec(0, 0, 2), vec(2, 0, 2), vec(2, 2, 2), vec(0, 2, 2)};
    ctsh_shifted_quad q;
    q.init(lo, hi);
    Cube inside = cell(vec(0.5f, 0.5f, 0.5f), vec(1, 1, 1));
    EXPECT_FALSE(q.intersects(inside));
    EXPECT_TRUE(q.cellInside(inside));
    Cube outside = cell(vec(3, 0.5f, 0.5f), vec(4, 1, 1));
    EXPECT_FALSE(q.intersects(outside));
    EXPECT_FALSE(q.cellInside(outside));
    EXPECT_TRUE(q.intersects(cell(vec(1.5f, 0.5f, 0.5f), vec(2.5f, 1, 1))));
}

TEST(SphereAgainstCell, Table) {
    ctsh_sphere s{vec(0, 0, 0), 1.0f};
    struct Case {
        const char* what;
        Cube c;
        bool touches;
    } cases[] = {
        {"contains the centre, wholly inside", cell(vec(-0.1f, -0.1f, -0.1f), vec(0.1f, 0.1f, 0.1f)), true},
        {"inside, away from the centre", cell(vec(0.1f, 0.1f, 0.1f), vec(0.2f, 0.2f, 0.2f)), false},
        {"across the surface", cell(vec(0.5f, -0.1f, -0.1f), vec(1.5f, 0.1f, 0.1f)), true},
        {"surface through an edge region", cell(vec(0.6f, 0.6f, -0.1f), vec(1, 1, 0.1f)), true},
        {"outside", cell(vec(2, 2, 2), vec(3, 3, 3)), false},
        {"tangent face", cell(vec(1, -0.5f, -0.5f), vec(2, 0.5f, 0.5f)), false},
        {"around the sphere", cell(vec(-2, -2, -2), vec(2, 2, 2)), true},
    };
    for (auto const& k : cases)
        EXPECT_EQ(s.intersects(k.c), k.touches) << k.what;
    ctsh_sphere point{vec(0.5f, 0.5f, 0.5f), 0.0f};
    EXPECT_TRUE(point.intersects(cell(vec(0, 0, 0), vec(1, 1, 1))));
    EXPECT_FALSE(point.intersects(cell(vec(0.5f, 0.6f, 0), vec(1, 1, 1))));
    Cube b;
    ctsh_sphere{vec(1, 2, 3), 0.5f}.bbox(&b);
    EXPECT_EQ(b.lower, vec(0.5f, 1.5f, 2.5f));
    EXPECT_EQ(b.upper, vec(1.5f, 2.5f, 3.5f));
}

TEST(Ellipsoid, BoundingBox) {
    ctsh_ellipse e;
    e.init(axis::identity(), vec(2, 1, 3), vec(1, 2, 3));
    Cube b;
    e.boundingBox(b);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(b.lower[i], vec(-1, 1, 0)[i], 1e-6f) << i;
        EXPECT_NEAR(b.upper[i], vec(3, 3, 6)[i], 1e-6f) << i;
    }
    // Turned 45 degrees about z (rows given unnormalised): the x and y half-extents become
    // sqrt(2^2 / 2 + 1 / 2) = sqrt(2.5).
    e.init(axis(vec(1, 1, 0), vec(-1, 1, 0), vec(0, 0, 1)), vec(2, 1, 1), vec(1, 2, 3));
    e.boundingBox(b);
    float h = std::sqrt(2.5f);
    EXPECT_NEAR(b.lower.x, 1 - h, 1e-5f);
    EXPECT_NEAR(b.upper.x, 1 + h, 1e-5f);
    EXPECT_NEAR(b.lower.y, 2 - h, 1e-5f);
    EXPECT_NEAR(b.upper.y, 2 + h, 1e-5f);
    EXPECT_NEAR(b.lower.z, 2, 1e-5f);
    EXPECT_NEAR(b.upper.z, 4, 1e-5f);
}

TEST(Ellipsoid, SurfaceThroughCellFaces) {
    ctsh_ellipse e;
    e.init(axis::identity(), vec(2, 1, 1), vec(0, 0, 0));
    struct Case {
        const char* what;
        Cube c;
        bool touches;
    } cases[] = {
        {"ellipsoid inside the cell", cell(vec(-5, -5, -5), vec(5, 5, 5)), false},
        {"cell inside the ellipsoid", cell(vec(-0.1f, -0.1f, -0.1f), vec(0.1f, 0.1f, 0.1f)), false},
        {"across the long end", cell(vec(1.5f, -0.1f, -0.1f), vec(2.5f, 0.1f, 0.1f)), true},
        {"across the side", cell(vec(-0.1f, 0.8f, -0.1f), vec(0.1f, 1.2f, 0.1f)), true},
        {"outside, inside the box", cell(vec(1.6f, 0.8f, 0.8f), vec(2, 1, 1)), false},
        {"far", cell(vec(3, 3, 3), vec(4, 4, 4)), false},
    };
    for (auto const& k : cases)
        EXPECT_EQ(e.intersectsBorder(k.c), k.touches) << k.what;
}

ctsh_box unitBox() {
    ctsh_box b;
    cell(vec(0, 0, 0), vec(1, 1, 1)).corners(b.c);
    return b;
}

TEST(Parallelepiped, LinesAndCells) {
    ctsh_box b = unitBox();
    EXPECT_TRUE(b.intersects(line(vec(-1, 0.5f, 0.5f), vec(1, 0, 0))));
    EXPECT_FALSE(b.intersects(line(vec(2, 0.5f, 0.5f), vec(1, 0, 0))));
    EXPECT_FALSE(b.intersects(line(vec(-1, 1.5f, 0.5f), vec(1, 0, 0))));
    struct Case {
        const char* what;
        Cube c;
        bool faces, full;
    } cases[] = {
        {"holds the centre", cell(vec(0.4f, 0.4f, 0.4f), vec(0.6f, 0.6f, 0.6f)), false, true},
        {"across a face", cell(vec(0.9f, 0.4f, 0.4f), vec(1.1f, 0.6f, 0.6f)), true, true},
        {"beside on -x, in the cross-section", cell(vec(-3, 0.4f, 0.4f), vec(-2, 0.6f, 0.6f)), false, true},
        {"beside on +x", cell(vec(2, 0.4f, 0.4f), vec(3, 0.6f, 0.6f)), false, false},
        {"beside in y", cell(vec(0.2f, 3, 0.2f), vec(0.8f, 4, 0.8f)), false, false},
    };
    for (auto const& k : cases) {
        EXPECT_EQ(b.intersects(k.c), k.faces) << k.what;
        EXPECT_EQ(b.intersects_add(k.c), k.full) << k.what;
    }
}

TEST(Parallelepiped, TurnedBoxLeavesItsBoundingBoxCorners) {
    // A square turned 45 degrees about z (corners (0,-1), (1,0), (0,1), (-1,0)), z from 0 to 1.
    ctsh_box b;
    vec o(0, -1, 0), e1(1, 1, 0), e2(-1, 1, 0), e3(0, 0, 1);
    for (int k = 0; k < 8; k++)
        b.c[k] =
            o + ((k & 4) ? e1 : vec(0, 0, 0)) + ((k & 2) ? e2 : vec(0, 0, 0)) + ((k & 1) ? e3 : vec(0, 0, 0));
    // In the bounding box's corner but outside the turned square (x + y > 1).
    EXPECT_FALSE(b.intersects_add(cell(vec(0.6f, 0.6f, 0.4f), vec(0.9f, 0.9f, 0.6f))));
    // Inside it, away from its centre.
    EXPECT_TRUE(b.intersects_add(cell(vec(0.3f, 0.3f, 0.4f), vec(0.45f, 0.45f, 0.6f))));
    // Across its slanted face.
    EXPECT_TRUE(b.intersects_add(cell(vec(0.4f, 0.4f, 0.4f), vec(0.6f, 0.6f, 0.6f))));
}

} // namespace

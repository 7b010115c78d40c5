#include "shapes/shape_polygon.h"

#include "platform/text_stream.h"
#include "shapes/test_support/shape_rays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr float M = FLT_MAX;

// Records the text written to it, a line end as "\n".
struct Messages : PGTextStream {
    std::string text;
    void concat(char const* t) override { text += t; }
    void concatSpecial(PGTextStreamSpecial code) override {
        if (code == pgtsEndLine) text += "\n";
    }
};

struct PolygonMaker {
    MultiByteAllocator arena{1 << 16, 1 << 12, 8};
    Messages out;

    ShPolygon* make(std::vector<vec> const& p) {
        return ShPolygon::make(arena, p.data(), int(p.size()), &out);
    }
};

// Points (x, y) in the plane z = 1.
std::vector<vec> flat(std::vector<vec2d> const& xy) {
    std::vector<vec> p;
    for (vec2d const& q : xy)
        p.push_back(vec(q.x, q.y, 1));
    return p;
}

// Down through (x, y, 1) from z = 5: a hit at distance 4.
RayCase down(char const* what, float x, float y, bool hits) {
    return RayCase{what, vec(x, y, 5), vec(0, 0, -1), M, 0, hits ? 4.0f : M, vec(0, 0, 1)};
}

TEST(Polygon, RefusedPointLists) {
    float nan = std::nanf("");
    struct {
        char const* what;
        std::vector<vec> points;
        char const* message;
    } const cases[] = {
        {"no points", {}, "!!! A polygon needs at least 3 points\n"},
        {"one point", {vec(0, 0, 0)}, "!!! A polygon needs at least 3 points\n"},
        {"two points", {vec(0, 0, 0), vec(1, 0, 0)}, "!!! A polygon needs at least 3 points\n"},
        {"three on a line",
         {vec(0, 0, 0), vec(1, 1, 1), vec(3, 3, 3)},
         "!!! Polygon points all lie on one line\n"},
        {"five on a line",
         {vec(0, 0, 0), vec(1, 2, 3), vec(2, 4, 6), vec(-1, -2, -3), vec(5, 10, 15)},
         "!!! Polygon points all lie on one line\n"},
        {"one point three times",
         {vec(1, 2, 3), vec(1, 2, 3), vec(1, 2, 3)},
         "!!! Polygon points all lie on one line\n"},
        {"a segment with repeats",
         {vec(0, 0, 0), vec(0, 0, 0), vec(2, 0, 0), vec(2, 0, 0)},
         "!!! Polygon points all lie on one line\n"},
        {"a point that is not a number",
         {vec(0, 0, 0), vec(1, 0, 0), vec(nan, 1, 0)},
         "!!! Polygon point is not a finite vector\n"},
        {"an infinite point",
         {vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, INFINITY, 0)},
         "!!! Polygon point is not a finite vector\n"},
    };
    for (auto const& c : cases) {
        PolygonMaker m;
        EXPECT_EQ(m.make(c.points), nullptr) << c.what;
        EXPECT_EQ(m.out.text, c.message) << c.what;
    }
    // Without a stream the refusal is silent.
    MultiByteAllocator arena(4096, 4096, 8);
    vec two[2] = {vec(0, 0, 0), vec(1, 0, 0)};
    EXPECT_EQ(ShPolygon::make(arena, two, 2, nullptr), nullptr);
    EXPECT_EQ(ShPolygon::make(arena, two, -1, nullptr), nullptr);
}

TEST(Polygon, ConcaveAndSelfIntersectingOutlines) {
    PolygonMaker m;
    // An L: the unit squares at (0, 0), (1, 0) and (0, 1); the notch at (1, 1) is empty.
    ShPolygon* l = m.make(flat({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(m.out.text, "");
    RayCase const lCases[] = {
        down("lower left", 0.5f, 0.5f, true),
        down("lower right", 1.5f, 0.5f, true),
        down("upper left", 0.5f, 1.5f, true),
        down("in the notch", 1.5f, 1.5f, false),
        down("outside", 3, 3, false),
        down("below", 0.5f, -0.5f, false),
        {"from below", vec(0.5f, 0.5f, -1), vec(0, 0, 1), M, 0, 2, vec(0, 0, 1)},
        {"parallel", vec(-1, 0.5f, 1), vec(1, 0, 0), M, -1, M, vec()},
        {"beyond the current hit", vec(0.5f, 0.5f, 5), vec(0, 0, -1), 4, 0, M, vec()},
    };
    expectRays(*l, lCases, 1e-6f, "L");

    // A bow-tie: the left and right triangles are inside (odd crossings), top and bottom not.
    ShPolygon* bow = m.make(flat({{0, 0}, {2, 2}, {2, 0}, {0, 2}}));
    ASSERT_NE(bow, nullptr);
    RayCase const bowCases[] = {
        down("left", 0.3f, 1, true),
        down("right", 1.7f, 1, true),
        down("top", 1, 1.7f, false),
        down("bottom", 1, 0.3f, false),
    };
    // Its first three corners turn the other way: normal (0, 0, -1).
    RayCase bowTable[4];
    for (int i = 0; i < 4; i++) {
        bowTable[i] = bowCases[i];
        bowTable[i].n = vec(0, 0, -1);
    }
    expectRays(*bow, bowTable, 1e-6f, "bow-tie");
}

TEST(Polygon, TiltedPlaneAndItsCorners) {
    PolygonMaker m;
    // The square (0, 0, 2), (2, 0, 0), (2, 2, 0), (0, 2, 2) in the plane x + z = 2; the normal
    // (1, 0, 1) / sqrt 2 is as large in x as in z, so x is dropped.
    ShPolygon* p = m.make({vec(0, 0, 2), vec(2, 0, 0), vec(2, 2, 0), vec(0, 2, 2)});
    ASSERT_NE(p, nullptr);
    float s = std::sqrt(0.5f);
    expectNearVec(p->planeNormal(), vec(s, 0, s), 1e-6f);
    RayCase const cases[] = {
        {"down through the middle", vec(1, 1, 10), vec(0, 0, -1), M, 0, 9, vec(s, 0, s)},
        {"down beside it", vec(3, 1, 10), vec(0, 0, -1), M, 0, M, vec()},
        {"along x", vec(-5, 1, 0.5f), vec(1, 0, 0), M, 0, 6.5f, vec(s, 0, s)},
    };
    expectRays(*p, cases, 1e-5f, "tilted");
    // Corners come back from the kept coordinates and the plane.
    expectNearVec(p->corner(1), vec(2, 0, 0), 1e-6f);
    expectNearVec(p->corner(3), vec(0, 2, 2), 1e-6f);
    BoxAsk b;
    ASSERT_EQ(b.ask(*p), 1);
    expectNearVec(b.box.lower, vec(0, 0, 0), 1e-6f);
    expectNearVec(b.box.upper, vec(2, 2, 2), 1e-6f);
}

TEST(Polygon, CollinearStartOrRepeatedPointsStillMakeThePolygon) {
    PolygonMaker m;
    // A 2 x 2 square whose first three points lie on its bottom edge.
    ShPolygon* square = m.make(flat({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}));
    // The triangle (0, 0), (2, 0), (0, 2) with every corner given twice.
    ShPolygon* doubled = m.make(flat({{0, 0}, {0, 0}, {2, 0}, {2, 0}, {0, 2}, {0, 2}}));
    ASSERT_NE(square, nullptr);
    ASSERT_NE(doubled, nullptr);
    EXPECT_EQ(m.out.text, "");
    vec up(0, 0, 1);
    for (ShPolygon* p : {square, doubled}) {
        // Counter-clockwise outlines seen from +z: the normal points up.
        expectNearVec(p->planeNormal(), up, 1e-6f);
    }
    RayCase const squareCases[] = {down("middle", 1, 1, true), down("near (2, 2)", 1.9f, 1.9f, true),
                                   down("outside", 2.5f, 1, false)};
    expectRays(*square, squareCases, 1e-6f, "square");
    RayCase const triCases[] = {down("inside", 0.5f, 0.5f, true),
                                down("beyond the long edge", 1.5f, 1.5f, false)};
    expectRays(*doubled, triCases, 1e-6f, "doubled triangle");
    EXPECT_EQ(doubled->cornerCount(), 3);
}

TEST(Polygon, CellsItTouches) {
    PolygonMaker m;
    ShPolygon* small = m.make(flat({{0.2f, 0.2f}, {0.8f, 0.2f}, {0.5f, 0.8f}}));
    // A large square through the middle of the unit cell at z = 0.5.
    ShPolygon* big = m.make({vec(-10, -10, 0.5f), vec(10, -10, 0.5f), vec(10, 10, 0.5f), vec(-10, 10, 0.5f)});
    // A thin strip in the plane y = 0.5 crossing the unit cell between its edges.
    ShPolygon* strip =
        m.make({vec(-5, 0.5f, 0.4f), vec(5, 0.5f, 0.4f), vec(5, 0.5f, 0.6f), vec(-5, 0.5f, 0.6f)});
    // An L in z = 0 whose notch is [1, 2] x [1, 2].
    ShPolygon* l =
        m.make({vec(0, 0, 0), vec(2, 0, 0), vec(2, 1, 0), vec(1, 1, 0), vec(1, 2, 0), vec(0, 2, 0)});
    ASSERT_TRUE(small && big && strip && l);
    struct {
        char const* what;
        ShPolygon const* p;
        CubeTime cell;
        bool touches;
    } const cases[] = {
        {"wholly inside the cell", small, testCell(vec(0, 0, 0), vec(1, 1, 2)), true},
        {"pierced by the interior", big, testCell(vec(0, 0, 0), vec(1, 1, 1)), true},
        {"above the plane", big, testCell(vec(0, 0, 1), vec(1, 1, 2)), false},
        {"an edge through the faces", strip, testCell(vec(0, 0, 0), vec(1, 1, 1)), true},
        {"beside the strip", strip, testCell(vec(0, 0.6f, 0), vec(1, 1, 1)), false},
        {"in the L's notch", l, testCell(vec(1.2f, 1.2f, -0.5f), vec(1.8f, 1.8f, 0.5f)), false},
        {"in the L's arm", l, testCell(vec(1.2f, 0.2f, -0.5f), vec(1.8f, 0.8f, 0.5f)), true},
        {"corner exactly on a face", l, testCell(vec(2, -1, -1), vec(3, 1, 1)), true},
        {"outside the box", l, testCell(vec(5, 5, 5), vec(6, 6, 6)), false},
    };
    InstanceShapeBBoxInfo bb{0};
    for (auto const& c : cases)
        EXPECT_EQ(c.p->octCollide(bb, c.cell), c.touches) << c.what;
}

TEST(Polygon, SizeCopyAndNormal) {
    PolygonMaker m;
    ShPolygon* p = m.make(flat({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id(), 42);
    // Five more corners of two floats, and a second block of four edges, whose start moves to the
    // next multiple of 16 bytes.
    int grown = ShPolygon::allocSize(6) - ShPolygon::allocSize(1);
    EXPECT_GE(grown, 5 * 8 + int(sizeof(Poly2dEdgeBlock)) - 15);
    EXPECT_LE(grown, 5 * 8 + int(sizeof(Poly2dEdgeBlock)) + 15);
    EXPECT_EQ(p->copySelfSize(), ShPolygon::allocSize(6));
    ShapeObject obj{};
    p->setObject(&obj);
    // The copy carries the whole corner list: the notch is still missed, the last arm still hit.
    std::vector<double> mem(size_t(p->copySelfSize()) / sizeof(double) + 1);
    ASSERT_EQ(p->copySelf(mem.data()), p->copySelfSize());
    Shape const* copy = reinterpret_cast<Shape const*>(reinterpret_cast<ShPolygon const*>(mem.data()));
    OctTravers arm = shapeTestRay(vec(0.5f, 1.5f, 5), vec(0, 0, -1)),
               notch = shapeTestRay(vec(1.5f, 1.5f, 5), vec(0, 0, -1));
    copy->collideCached(&arm);
    copy->collideCached(&notch);
    EXPECT_EQ(arm.dist, 4.0f);
    EXPECT_EQ(notch.hitShape, nullptr);

    // Ray differentials are carried to the hit and the normal derivatives zeroed.
    OctTravers r = shapeTestRay(vec(0.5f, 0.5f, 5), vec(0, 0, -1));
    r.flags |= RAYF_DIFFERENTIALS;
    r.rd.dDdx = vec(0.01f, 0, 0);
    r.rd.dPdx = vec(0, 0, 0);
    r.rd.dDdy = vec(0, 0, 0);
    r.rd.dPdy = vec(0, 0, 0);
    r.dNdy = vec(1, 1, 1);
    ASSERT_TRUE(shootAndShade(*p, r));
    EXPECT_EQ(r.obj, &obj);
    expectNearVec(r.rd.dPdx, vec(0.04f, 0, 0), 1e-7f);
    EXPECT_EQ(r.dNdy, vec(0, 0, 0));
}

// A casted polygon with room for sixteen corners: the plain test's record.
struct Casted16 {
    CtShCastedPolygon p;
    vec2d more[15];
};

// The ray test in lanes answers as the plain test (the plane distance, then the projected point
// against the outline), hit and distance to the bit, on the rays that try it hardest: at the
// corners and on the edges and a float or two beside them, grazing the plane, starting in it,
// with the hit and minimum distances right at the plane. Hexagons as the benchmark's tiles lie,
// a tilted concave outline, and a crossed one whose plane drops the x axis.
TEST(Polygon, LaneTestAnswersAsThePlainTest) {
    auto hexagon = [](float cx, float cz) {
        float r = 0.45f, h = 0.06f;
        return std::vector<vec>{vec(cx + r, h, cz),
                                vec(cx + r * 0.5f, h, cz - r * 0.866f),
                                vec(cx - r * 0.5f, h, cz - r * 0.866f),
                                vec(cx - r, h, cz),
                                vec(cx - r * 0.5f, h, cz + r * 0.866f),
                                vec(cx + r * 0.5f, h, cz + r * 0.866f)};
    };
    std::vector<std::vector<vec>> const outlines = {
        hexagon(-13 + 7 * 0.9f + 0.45f, 3 + 0.78f),
        hexagon(-13 + 29 * 0.9f, 3 + 7 * 0.78f),
        {vec(0, 0, 0), vec(3, 0, 1), vec(3, 3, 2), vec(2, 3, 1.7f), vec(2, 1, 1.1f), vec(1, 1, 0.8f),
         vec(1, 3, 1.4f), vec(0, 3, 1.0f)},
        {vec(5, -1, -1), vec(5.5f, 2, 2), vec(5.25f, 2, -1), vec(5.75f, -1, 2)},
    };
    int hits = 0, misses = 0;
    PolygonMaker m;
    for (std::vector<vec> const& outline : outlines) {
        ShPolygon* poly = m.make(outline);
        ASSERT_NE(poly, nullptr);
        Casted16 plainRecord;
        plainRecord.p.init(outline.data(), int(outline.size()));
        CtShCastedPolygon const& c = plainRecord.p;
        ASSERT_EQ(c.normal, poly->planeNormal());
        std::vector<vec> targets = outline;
        for (size_t i = 0; i < outline.size(); i++) {
            vec a = outline[i], b = outline[(i + 1) % outline.size()];
            for (float f : {0.5f, 0.017f, 0.9913f})
                targets.push_back(a + (b - a) * f);
        }
        planarProbeRays(targets, c.normal, 9, [&](OctTravers const& ray) {
            OctTravers fast = ray, plain = ray;
            poly->collide(&fast);
            float t;
            if (planeDistanceWithin(c.normal, c.offset, &plain, &t) &&
                c.checkBorder(plain.origin + plain.direction * t)) {
                plain.dist = t;
                plain.hitShape = poly;
            }
            ASSERT_TRUE(sameAnswer(fast, plain))
                << "from " << ray.origin.x << ", " << ray.origin.y << ", " << ray.origin.z << " dist "
                << ray.dist << " min " << ray.minDist;
            (plain.hitShape ? hits : misses)++;
        });
    }
    EXPECT_GT(hits, 10000);
    EXPECT_GT(misses, 10000);
}

TEST(TestShape, IsNeverHit) {
    ShTest t;
    ShapeObject obj{}, preset{};
    t.setObject(&obj);
    EXPECT_EQ(t.id(), 46);
    EXPECT_EQ(t.copySelfSize(), int(sizeof(ShTest)));
    EXPECT_EQ(t.cubesMode(), -1);
    vec const dirs[] = {vec(0, 0, 1), vec(1, 1, 1), vec(-1, 0, 0)};
    for (vec d : dirs) {
        OctTravers r = shapeTestRay(vec(0, 0, 0), d);
        r.obj = &preset;
        t.collideCached(&r);
        EXPECT_EQ(r.hitShape, nullptr);
        EXPECT_EQ(r.dist, M);
        // The numerical normal finds nothing around the shape either: the hit stays unaccepted.
        r.dist = 1;
        t.normal(&r);
        EXPECT_EQ(r.obj, &preset);
    }
}

} // namespace

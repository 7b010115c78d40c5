#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "mesh/vmap_kinds.h"

namespace {

using meshtest::addPoly;

// One polygon over the given corner positions (corner k is point k).
struct OnePolygon {
    MeshExt mesh;
    std::unique_ptr<MeshProcessor> processor;
    explicit OnePolygon(const std::vector<vec>& pts) {
        auto* m = new VertexMap3Dim;
        m->resize(3, pts.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            const double v[3] = {pts[i].x, pts[i].y, pts[i].z};
            m->storeSample(i, 0, v);
        }
        mesh.attachPointsVertexmap(m);
        MeshDynamicPolygon* p = mesh.allocDynPoly(static_cast<int>(pts.size()));
        for (size_t i = 0; i < pts.size(); ++i)
            p->polygon.indices[i] = i;
        processor.reset(new MeshProcessor(mesh));
    }
    const MeshPolygon& poly() const { return mesh.polys[0]; }
    std::vector<std::vector<int64_t>> triples() {
        std::vector<std::vector<int64_t>> out;
        for (int t = 0; t < poly().count - 2; ++t) {
            const int64_t* r = processor->triples.triples + 3 * t;
            out.push_back({r[0], r[1], r[2]});
        }
        return out;
    }
};

// Twice the signed area of a 2-D polygon.
double area2(const std::vector<vec2d>& p) {
    double s = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const vec2d& a = p[i];
        const vec2d& b = p[(i + 1) % p.size()];
        s += double(a.x) * b.y - double(a.y) * b.x;
    }
    return s;
}

bool insidePolygon(const std::vector<vec2d>& poly, vec2d q) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const vec2d& a = poly[i];
        const vec2d& b = poly[j];
        if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

TEST(PolygonGeometry, TriangleAndConvexQuad) {
    OnePolygon tri({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)});
    EXPECT_EQ(tri.poly().triple(tri.processor.get()), 1);
    EXPECT_EQ(tri.triples(), (std::vector<std::vector<int64_t>>{{0, 1, 2}}));
    vec n;
    tri.poly().countNormal3(&n, tri.processor.get(), 0.5f);
    EXPECT_EQ(n, vec(0, 0, 1));

    OnePolygon quad({vec(0, 0, 0), vec(2, 0, 0), vec(2, 1, 0), vec(0, 1, 0)});
    EXPECT_EQ(quad.poly().triple(quad.processor.get()), 1);
    EXPECT_EQ(quad.triples(), (std::vector<std::vector<int64_t>>{{0, 1, 2}, {0, 2, 3}}));
}

// Concave and degenerate outlines in the xy plane, in both windings and turned into other
// planes: the triangles keep the polygon's orientation and cover its area exactly once.
TEST(PolygonGeometry, EarClippingCoversConcaveOutlinesOnce) {
    struct Case {
        const char* name;
        std::vector<vec2d> outline;
        int clean; // expected result of triple (-1: either; collinear corners may force ears)
    } cases[] = {
        {"L hexagon", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 1},
        {"arrow", {{0, 0}, {-2, -2}, {4, 0}, {-2, 2}}, 1},
        {"comb", {{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}, 1},
        {"collinear sides", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}, -1},
        {"star",
         {{0, 3}, {-1, 1}, {-3, 1}, {-1.5f, -0.5f}, {-2, -3}, {0, -1.5f}, {2, -3}, {1.5f, -0.5f}, {3, 1}, {1, 1}},
         1},
        {"notch on a collinear run", {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}, {0, 2}}, -1},
    };
    // Planes: (x, y) -> a point; the polygon's normal direction follows.
    struct Plane {
        const char* name;
        vec (*place)(vec2d);
    } planes[] = {
        {"xy", [](vec2d p) { return vec(p.x, p.y, 0); }},
        {"yz", [](vec2d p) { return vec(3, p.x, p.y); }},
        {"tilted", [](vec2d p) { return vec(p.x, p.y * 0.6f, p.y * 0.8f + 1); }},
    };
    for (const Case& c : cases)
        for (const Plane& pl : planes)
            for (bool reversed : {false, true}) {
                std::vector<vec2d> outline = c.outline;
                if (reversed) std::reverse(outline.begin(), outline.end());
                std::vector<vec> pts;
                for (const vec2d& q : outline)
                    pts.push_back(pl.place(q));
                OnePolygon one(pts);
                const std::string what = std::string(c.name) + " " + pl.name + (reversed ? " reversed" : "");
                const int clean = one.poly().triple(one.processor.get());
                if (c.clean >= 0) {
                    EXPECT_EQ(clean, c.clean) << what;
                }
                const double whole = area2(outline);
                double sum = 0;
                for (const auto& t : one.triples()) {
                    for (int64_t k : t)
                        ASSERT_TRUE(k >= 0 && k < int64_t(outline.size())) << what;
                    std::vector<vec2d> tri = {outline[t[0]], outline[t[1]], outline[t[2]]};
                    const double a = area2(tri);
                    EXPECT_GE(a * whole, 0.0) << what << ": a triangle turned over";
                    sum += a;
                    if (a != 0.0) {
                        const vec2d centre((tri[0].x + tri[1].x + tri[2].x) / 3, (tri[0].y + tri[1].y + tri[2].y) / 3);
                        EXPECT_TRUE(insidePolygon(outline, centre)) << what << ": a triangle outside";
                    }
                }
                EXPECT_NEAR(sum, whole, 1e-4 * std::fabs(whole)) << what;
            }
}

TEST(PolygonGeometry, DegenerateOutlinesStillGiveEveryTriple) {
    // Two coincident corners, a flat (collinear) quad, and a polygon whose corners all coincide.
    std::vector<std::vector<vec>> outlines = {
        {vec(0, 0, 0), vec(1, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)},
        {vec(0, 0, 0), vec(1, 0, 0), vec(2, 0, 0), vec(3, 0, 0)},
        {vec(1, 1, 1), vec(1, 1, 1), vec(1, 1, 1), vec(1, 1, 1), vec(1, 1, 1)},
    };
    for (const auto& o : outlines) {
        OnePolygon one(o);
        one.poly().triple(one.processor.get());
        const auto triples = one.triples();
        EXPECT_EQ(triples.size(), o.size() - 2);
        std::vector<int> used(o.size(), 0);
        for (const auto& t : triples)
            for (int64_t k : t) {
                ASSERT_TRUE(k >= 0 && k < int64_t(o.size()));
                used[k] = 1;
            }
        for (int u : used)
            EXPECT_EQ(u, 1);
        vec n;
        int64_t picked[3];
        MeshPolygon::PickInfo pick = {0, 1, 2, picked};
        one.poly().countNormal(&n, one.processor.get(), pick, 0.5f);
        EXPECT_FALSE(std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z));
    }
    OnePolygon flat({vec(0, 0, 0), vec(1, 0, 0), vec(2, 0, 0)});
    vec n;
    flat.poly().countNormal3(&n, flat.processor.get(), 0.5f);
    EXPECT_EQ(n, vec(0, 0, 0)); // no direction, and no NaN
    OnePolygon point({vec(1, 1, 1), vec(1, 1, 1), vec(1, 1, 1), vec(1, 1, 1)});
    int64_t picked[3];
    MeshPolygon::PickInfo pick = {0, 1, 2, picked};
    point.poly().countNormal(&n, point.processor.get(), pick, 0.5f);
    EXPECT_EQ(n, vec(1, 0, 0));
}

TEST(PolygonGeometry, NormalFollowsTheOverallWindingOfAConcavePolygon) {
    // The arrow turns clockwise at corner 0 while the outline runs counter-clockwise: the
    // picked corners (0, farthest 2, most sideways 1) give -z and are swapped.
    OnePolygon arrow({vec(0, 0, 0), vec(-2, -2, 0), vec(4, 0, 0), vec(-2, 2, 0)});
    vec n;
    int64_t picked[3];
    MeshPolygon::PickInfo pick = {0, 0, 0, picked};
    arrow.poly().countNormal(&n, arrow.processor.get(), pick, 0.5f);
    EXPECT_EQ(n, vec(0, 0, 1));
    EXPECT_EQ(picked[0], 0);
    EXPECT_EQ(picked[1], 1);
    EXPECT_EQ(picked[2], 2);
    EXPECT_EQ(pick.N, 2);
    EXPECT_EQ(pick.U, 0);
    EXPECT_EQ(pick.V, 1);
}

TEST(PolygonGeometry, SidesPerimeterAreaAndInsidePoint) {
    const float h = std::sqrt(3.0f) / 2;
    OnePolygon eq({vec(0, 0, 0), vec(1, 0, 0), vec(0.5f, h, 0)});
    int opposite = -1;
    EXPECT_NEAR(eq.poly().longestTriangleSide(eq.processor.get(), opposite, 0.5f), 1.0f, 1e-6);
    EXPECT_EQ(opposite, 1); // ties keep the first side tried
    OnePolygon tri({vec(0, 0, 0), vec(3, 0, 0), vec(0, 1, 0)});
    tri.poly().longestTriangleSide(tri.processor.get(), opposite, 0.5f);
    EXPECT_EQ(opposite, 0); // the hypotenuse 1-2, tried last, is strictly longest
    OnePolygon square({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)});
    EXPECT_FLOAT_EQ(square.poly().borderLength(square.processor.get(), 0.5f), 4.0f);
    EXPECT_DOUBLE_EQ(square.poly().castArea(0, 1, square.processor.get(), 0.5f), 2.0);
    EXPECT_DOUBLE_EQ(square.poly().castArea(1, 0, square.processor.get(), 0.5f), -2.0);
    vec inside;
    square.poly().countPointInside(&inside, square.processor.get(), 0.5f);
    EXPECT_NEAR(inside.x, 2.0f / 3, 1e-6);
    EXPECT_NEAR(inside.y, 1.0f / 3, 1e-6);
}

TEST(PolygonGeometry, RectangleTest) {
    const float c = std::cos(2.0943951f), s = std::sin(2.0943951f); // 120 degrees
    struct Case {
        const char* name;
        std::vector<vec> corners;
        bool rectangle;
    } cases[] = {
        {"square", {vec(1, 1, 0), vec(2, 1, 0), vec(2, 2, 0), vec(1, 2, 0)}, true},
        {"triangle", {vec(1, 1, 0), vec(2, 1, 0), vec(2, 2, 0)}, false},
        {"pentagon", {vec(1, 1, 0), vec(2, 1, 0), vec(2, 2, 0), vec(1.5f, 3, 0), vec(1, 2, 0)}, false},
        {"obtuse parallelogram", {vec(5, 5, 0), vec(6, 5, 0), vec(6 + c, 5 + s, 0), vec(5 + c, 5 + s, 0)}, true},
        {"acute parallelogram", {vec(5, 5, 0), vec(6, 5, 0), vec(6.5f, 5 + s, 0), vec(5.5f, 5 + s, 0)}, false},
        {"kite", {vec(1, 1, 0), vec(2, 1, 0), vec(3, 3, 0), vec(1, 2, 0)}, false},
    };
    for (const Case& k : cases) {
        OnePolygon one(k.corners);
        EXPECT_EQ(one.poly().isRectangle(one.processor.get(), 0.5f, 0.0001f), k.rectangle) << k.name;
    }
}

TEST(PolygonGeometry, TrianglePairsThatFormRectangles) {
    struct Case {
        const char* name;
        std::vector<vec> pts; // triangles (0, 1, 2) and (0, 2, 3)
        bool paired;
    } cases[] = {
        {"unit square", {vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)}, true},
        {"1 x 2 rectangle", {vec(0, 0, 0), vec(1, 0, 0), vec(1, 2, 0), vec(0, 2, 0)}, true},
        {"rhombus on its long diagonal", {vec(0, 0, 0), vec(2, -1, 0), vec(4, 0, 0), vec(2, 1, 0)}, false},
        {"square folded over", {vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0.4f, 0.4f, -0.95f)}, false},
    };
    for (const Case& c : cases) {
        MeshExt m;
        auto* map = new VertexMap3Dim;
        map->resize(3, 4);
        for (int i = 0; i < 4; ++i) {
            const double v[3] = {c.pts[i].x, c.pts[i].y, c.pts[i].z};
            map->storeSample(i, 0, v);
        }
        m.attachPointsVertexmap(map);
        addPoly(m, {0, 1, 2});
        addPoly(m, {0, 2, 3});
        addPoly(m, {0, 1, 2, 3}); // not a triangle: never paired
        MeshProcessor p(m);
        int64_t partner[3];
        p.findSquares(partner, 1);
        EXPECT_EQ(partner[0], c.paired ? 1 : -1) << c.name;
        EXPECT_EQ(partner[1], c.paired ? 0 : -1) << c.name;
        EXPECT_EQ(partner[2], -1) << c.name;
    }
}

} // namespace

#include <algorithm>
#include <cmath>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "scene/vmap_kinds.h"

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

// Triangulates the outline placed in space and checks that the triangles keep the polygon's
// orientation (none turned over), cover its area exactly once and lie inside it. clean is the
// expected result of triple (-1: either).
void expectTrianglesCover(const std::vector<vec2d>& outline, const std::vector<vec>& pts, int clean,
                          const std::string& what) {
    OnePolygon one(pts);
    const int result = one.poly().triple(one.processor.get());
    if (clean >= 0) {
        EXPECT_EQ(result, clean) << what;
    }
    const double whole = area2(outline);
    double sum = 0;
    for (const auto& t : one.triples()) {
        for (int64_t k : t)
            ASSERT_TRUE(k >= 0 && k < int64_t(outline.size())) << what;
        std::vector<vec2d> tri = {outline[t[0]], outline[t[1]], outline[t[2]]};
        const double a = area2(tri);
        EXPECT_GE(a * whole, 0.0) << what << ": triangle (" << t[0] << ", " << t[1] << ", " << t[2]
                                  << ") turned over";
        sum += a;
        if (a != 0.0) {
            const vec2d centre((tri[0].x + tri[1].x + tri[2].x) / 3, (tri[0].y + tri[1].y + tri[2].y) / 3);
            EXPECT_TRUE(insidePolygon(outline, centre)) << what << ": a triangle outside";
        }
    }
    EXPECT_NEAR(sum, whole, 1e-4 * std::fabs(whole)) << what;
}

// Concave and degenerate outlines in the xy plane, in both windings and turned into other
// planes: the triangles keep the polygon's orientation and cover its area exactly once.
TEST(PolygonGeometry, EarClippingCoversConcaveOutlinesOnce) {
    struct Case {
        const char* name;
        std::vector<vec2d> outline;
        int clean; // expected result of triple (-1: either)
    } cases[] = {
        {"L hexagon", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 1},
        {"arrow", {{0, 0}, {-2, -2}, {4, 0}, {-2, 2}}, 1},
        {"comb",
         {{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}},
         1},
        {"collinear sides", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}, 1},
        {"star",
         {{0, 3},
          {-1, 1},
          {-3, 1},
          {-1.5f, -0.5f},
          {-2, -3},
          {0, -1.5f},
          {2, -3},
          {1.5f, -0.5f},
          {3, 1},
          {1, 1}},
         1},
        {"notch on a collinear run",
         {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}, {0, 2}},
         1},
        // Corner (4, 6) lies on the diagonal from (1, 6) to (6, 6): that ear must not be cut.
        {"corner on a diagonal", {{1, 6}, {4, 3}, {6, 6}, {4, 6}, {3, 5}}, 1},
        // Corners (1, 1), (1, 3), (1, 4) and (1, 5) line up with the diagonals of other corners.
        {"orthogonal 14-gon",
         {{0, 0},
          {1, 0},
          {1, 1},
          {3, 1},
          {3, 2},
          {2, 2},
          {2, 3},
          {1, 3},
          {1, 4},
          {2, 4},
          {2, 6},
          {1, 6},
          {1, 5},
          {0, 5}},
         1},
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
            for (bool reversed : {false, true})
                for (size_t shift = 0; shift < c.outline.size(); ++shift) {
                    // Every corner once first: the ear search starts at corner 0.
                    std::vector<vec2d> outline(c.outline.begin() + shift, c.outline.end());
                    outline.insert(outline.end(), c.outline.begin(), c.outline.begin() + shift);
                    if (reversed) std::reverse(outline.begin(), outline.end());
                    std::vector<vec> pts;
                    for (const vec2d& q : outline)
                        pts.push_back(pl.place(q));
                    expectTrianglesCover(outline, pts, c.clean,
                                         std::string(c.name) + " " + pl.name + (reversed ? " reversed" : "") +
                                             " from corner " + std::to_string(shift));
                }
}

// Exact integer geometry for the random outlines below.
struct IPt {
    int x, y;
    bool operator==(const IPt& o) const { return x == o.x && y == o.y; }
};
long long orient(IPt a, IPt b, IPt c) {
    return (long long)(b.x - a.x) * (c.y - a.y) - (long long)(b.y - a.y) * (c.x - a.x);
}
bool onSegment(IPt a, IPt b, IPt p) {
    return orient(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
           std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}
// Closed segments a-b and c-d share a point.
bool segmentsMeet(IPt a, IPt b, IPt c, IPt d) {
    const long long o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
    if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0))) return true;
    return onSegment(a, b, c) || onSegment(a, b, d) || onSegment(c, d, a) || onSegment(c, d, b);
}
// Sides that are not neighbours never meet; neighbours meet only at their common corner.
bool isSimple(const std::vector<IPt>& p) {
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i) {
        const IPt a = p[i], b = p[(i + 1) % n], c = p[(i + 2) % n];
        if (orient(a, b, c) == 0 &&
            (long long)(a.x - b.x) * (c.x - b.x) + (long long)(a.y - b.y) * (c.y - b.y) > 0)
            return false; // the next side folds back over this one
        for (size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;
            if (segmentsMeet(a, b, p[j], p[(j + 1) % n])) return false;
        }
    }
    return true;
}

// Random outlines of 4 to 11 distinct corners on a 7 x 7 integer grid, untangled by reversing
// the run between two sides that meet until none do. Small grids give many collinear corners
// and corners lying exactly on the diagonals an ear clipper tries.
std::vector<IPt> randomSimpleOutline(std::mt19937& rng) {
    std::uniform_int_distribution<int> coord(0, 6), count(4, 11);
    for (;;) {
        const int n = count(rng);
        std::vector<IPt> p;
        while (int(p.size()) < n) {
            const IPt q{coord(rng), coord(rng)};
            if (std::find(p.begin(), p.end(), q) == p.end()) p.push_back(q);
        }
        for (int pass = 0; pass < 200; ++pass) {
            bool changed = false;
            for (int i = 0; i < n && !changed; ++i)
                for (int j = i + 2; j < n && !changed; ++j) {
                    if (i == 0 && j == n - 1) continue;
                    if (segmentsMeet(p[i], p[i + 1], p[j], p[(j + 1) % n])) {
                        std::reverse(p.begin() + i + 1, p.begin() + j + 1);
                        changed = true;
                    }
                }
            if (!changed) break;
        }
        long long twice = 0;
        for (int i = 0; i < n; ++i)
            twice += (long long)p[i].x * p[(i + 1) % n].y - (long long)p[i].y * p[(i + 1) % n].x;
        if (twice != 0 && isSimple(p)) return p;
    }
}

// Orthogonal outlines: the boundary of a random connected set of cells of a 6 x 6 grid without
// holes or corner-touching cells, through every lattice point where it turns and through some of
// those where it runs straight on (collinear corners).
bool randomOrthogonalOutline(std::mt19937& rng, std::vector<IPt>* out) {
    constexpr int G = 6;
    bool cell[G][G] = {};
    std::uniform_int_distribution<int> pick(0, G - 1), grow(3, 16), coin(0, 2);
    cell[pick(rng)][pick(rng)] = true;
    const int target = grow(rng);
    auto filled = [&](int x, int y) { return x >= 0 && y >= 0 && x < G && y < G && cell[x][y]; };
    for (int added = 1, guard = 0; added < target && guard < 1000; ++guard) {
        const int x = pick(rng), y = pick(rng);
        if (cell[x][y]) continue;
        if (filled(x - 1, y) || filled(x + 1, y) || filled(x, y - 1) || filled(x, y + 1)) {
            cell[x][y] = true;
            ++added;
        }
    }
    // Boundary sides with the filled cell on their left, from lattice point to lattice point.
    std::vector<std::pair<IPt, IPt>> sides;
    for (int x = 0; x < G; ++x)
        for (int y = 0; y < G; ++y) {
            if (!cell[x][y]) continue;
            if (!filled(x, y - 1)) sides.push_back({{x, y}, {x + 1, y}});
            if (!filled(x + 1, y)) sides.push_back({{x + 1, y}, {x + 1, y + 1}});
            if (!filled(x, y + 1)) sides.push_back({{x + 1, y + 1}, {x, y + 1}});
            if (!filled(x - 1, y)) sides.push_back({{x, y + 1}, {x, y}});
        }
    // One loop through every side, each lattice point passed once: no hole, no pinch.
    std::vector<IPt> loop = {sides[0].first};
    IPt at = sides[0].second;
    for (size_t used = 1; used < sides.size(); ++used) {
        int next = -1;
        for (size_t k = 0; k < sides.size(); ++k)
            if (sides[k].first == at) {
                if (next >= 0) return false; // two ways on: the boundary pinches here
                next = int(k);
            }
        if (next < 0 || std::find(loop.begin(), loop.end(), at) != loop.end()) return false;
        loop.push_back(at);
        at = sides[next].second;
    }
    if (!(at == loop[0])) return false;
    out->clear();
    const size_t n = loop.size();
    for (size_t i = 0; i < n; ++i) {
        const bool turns = orient(loop[(i + n - 1) % n], loop[i], loop[(i + 1) % n]) != 0;
        if (turns || coin(rng) == 0) out->push_back(loop[i]);
    }
    return out->size() >= 4;
}

// Random simple polygons on integer grids, general and orthogonal, both windings, in two
// planes: every triangulation is clean, covers the polygon's area exactly once and turns no
// triangle over.
TEST(PolygonGeometry, EarClippingOfRandomSimplePolygons) {
    std::mt19937 rng(20261215);
    int tried = 0;
    for (int k = 0; k < 6000; ++k) {
        std::vector<IPt> outline;
        if (k % 2 == 0)
            outline = randomSimpleOutline(rng);
        else if (!randomOrthogonalOutline(rng, &outline))
            continue;
        ASSERT_TRUE(isSimple(outline));
        std::vector<vec2d> flat;
        for (const IPt& q : outline)
            flat.push_back(vec2d(float(q.x), float(q.y)));
        std::vector<vec> inXy, inXz;
        for (const vec2d& q : flat) {
            inXy.push_back(vec(q.x, q.y, 0));
            inXz.push_back(vec(q.x, 1, q.y));
        }
        std::string text;
        for (const IPt& q : outline)
            text += "(" + std::to_string(q.x) + "," + std::to_string(q.y) + ")";
        expectTrianglesCover(flat, inXy, 1, "xy " + text);
        expectTrianglesCover(flat, inXz, 1, "xz " + text);
        ++tried;
        if (HasFailure()) return; // one outline tells the fault
    }
    EXPECT_GT(tried, 4000);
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
        {"obtuse parallelogram",
         {vec(5, 5, 0), vec(6, 5, 0), vec(6 + c, 5 + s, 0), vec(5 + c, 5 + s, 0)},
         true},
        {"acute parallelogram",
         {vec(5, 5, 0), vec(6, 5, 0), vec(6.5f, 5 + s, 0), vec(5.5f, 5 + s, 0)},
         false},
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

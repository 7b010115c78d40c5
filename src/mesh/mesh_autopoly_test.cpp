/*
 * Runs createMeshFromPoints on small planar point sets and judges the result by measurement, not
 * by an exact triangle list. A test builds a point map with pointsOf, attaches it to a mesh, calls
 * connect and reads the polygons back from that mesh. coverOf reduces the triangles to a total
 * area, a count per facing and a triangle count per edge, from which border and overfull are
 * derived. Together these show gaps, overlaps and flipped triangles without fixing the order in
 * which growth lays them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "mesh/mesh_autopoly.h"
#include "mesh/mesh_processor.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "scene/vmap_kinds.h"

using namespace meshtest;

namespace {

// The same mesh is passed for both constructor arguments, so the new triangles are read back from
// the mesh that holds the points.
void connect(MeshExt& m) {
    MeshConstructor c(m, &m);
    c.createMeshFromPoints();
}

// Row i of the map is element i of the list, so the point numbers in the expected borders are
// positions in the list given here.
VertexMap3Dim* pointsOf(const std::vector<vec>& pts) {
    VertexMap3Dim* m = new VertexMap3Dim;
    m->resize(3, pts.size());
    for (uint64_t i = 0; i < pts.size(); ++i) {
        const double v[3] = {pts[i].x, pts[i].y, pts[i].z};
        m->storeSample(i, 0, v);
    }
    return m;
}

// What the triangles from the first index on make of a plane z = 0 point set.
struct Cover {
    // Unsigned areas are added, so an overlap shows as an excess over the outline's area instead
    // of cancelling out.
    double area = 0;                                    // sum of the triangles' areas
    // A triangle without area has n.z equal to 0 and counts in neither.
    int up = 0, down = 0;                               // triangles facing +z and -z
    std::map<std::pair<uint64_t, uint64_t>, int> edges; // triangles on each edge
    // An edge with exactly one triangle is open. The map's key order makes the result sorted, so
    // it can be compared directly with a sorted list of pairs, smaller point first.
    std::vector<std::pair<uint64_t, uint64_t>> border() const {
        std::vector<std::pair<uint64_t, uint64_t>> b;
        for (const auto& e : edges)
            if (e.second == 1) b.push_back(e.first);
        return b;
    }
    int overfull() const {
        int n = 0;
        for (const auto& e : edges)
            n += e.second > 2;
        return n;
    }
};

// A first index above 0 skips polygons that were there before the run. The rest must be triangles
// with tag 0.
Cover coverOf(const MeshExt& m, uint64_t first = 0) {
    Cover c;
    for (uint64_t i = first; i < m.polyCount; ++i) {
        const MeshPolygon& p = m.polys[i];
        EXPECT_EQ(p.count, 3);
        EXPECT_EQ(p.tag, 0);
        vec v[3];
        for (int j = 0; j < 3; ++j)
            m.pointsMap()->getVecTime(0.5f, p.indices[j], &v[j]);
        // The cross product's length is twice the triangle's area: legs of 1 and 1 at a right
        // angle give length 1 and area 0.5.
        const vec n = cross(v[1] - v[0], v[2] - v[0]);
        c.area += 0.5 * n.length();
        if (n.z > 0) ++c.up;
        if (n.z < 0) ++c.down;
        for (int j = 0; j < 3; ++j) {
            uint64_t a = p.indices[j], b = p.indices[(j + 1) % 3];
            // Neighbours of one facing run along their shared edge in opposite directions.
            // Ordering the ends makes both count under the same key.
            if (a > b) std::swap(a, b);
            ++c.edges[{a, b}];
        }
    }
    return c;
}

// An n x n grid of unit cells, every point moved by a small fixed offset so that no two
// distances tie.
std::vector<vec> jitteredGrid(int n) {
    std::vector<vec> pts;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Border points slide along their side but never off it, so the outline stays a square
            // of area (n - 1) squared. Inner points move by at most 0.11 per axis, too little to
            // change places with a neighbour.
            const bool edgeX = x == 0 || x == n - 1, edgeY = y == 0 || y == n - 1;
            const float jx = edgeX ? 0.0f : 0.11f * std::sin(1.7f * x + 2.3f * y);
            const float jy = edgeY ? 0.0f : 0.11f * std::cos(2.9f * x - 1.3f * y);
            pts.push_back(vec(x + jx, y + jy, 0));
        }
    return pts;
}

} // namespace

TEST(MeshAutopoly, TooFewFreePointsMakeNothing) {
    const std::vector<std::vector<vec>> sets = {{}, {{0, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}};
    for (const auto& s : sets) {
        MeshExt m;
        setPoints(m, pointsOf(s));
        connect(m);
        EXPECT_EQ(m.polyCount, 0u) << s.size();
    }
    // Polygons already use all but two points.
    MeshExt m;
    // Points 0 to 2 belong to the polygon, which leaves points 3 and 4 free, one short of a seed.
    setPoints(m, pointsOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 0}, {6, 5, 0}}));
    addPoly(m, {0, 1, 2});
    connect(m);
    EXPECT_EQ(m.polyCount, 1u);
}

TEST(MeshAutopoly, UnitSquareGivesTwoTrianglesClosingItsOutline) {
    MeshExt m;
    setPoints(m, pointsOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
    connect(m);
    // From point 0 the squared distances are 1 to points 1 and 3 and 2 to point 2, so the seed is
    // 0, 1, 3 and growth across edge 1-3 adds point 2.
    ASSERT_EQ(m.polyCount, 2u);
    const Cover c = coverOf(m);
    EXPECT_NEAR(c.area, 1.0, 1e-6);
    // One facing for both, and the border is the square's four sides.
    EXPECT_TRUE(c.up == 2 || c.down == 2);
    using E = std::pair<uint64_t, uint64_t>;
    // The diagonal 1-3 carries two triangles and so is missing from the border.
    EXPECT_EQ(c.border(), (std::vector<E>{{0, 1}, {0, 3}, {1, 2}, {2, 3}}));
}

TEST(MeshAutopoly, CentrePointIsNeverInsideATriangle) {
    MeshExt m;
    setPoints(m, pointsOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 0}}));
    connect(m);
    // Corners 0, 1, 3 cannot form a triangle: their centroid (1/3, 1/3) is at squared distance
    // 1/18 from the centre point but 5/9 from corner 1, so the containment check rejects them.
    ASSERT_EQ(m.polyCount, 4u);
    for (uint64_t i = 0; i < 4; ++i) {
        const std::vector<uint64_t> c = corners(m.polys[i]);
        EXPECT_NE(std::find(c.begin(), c.end(), 4u), c.end()) << i;
    }
    const Cover c = coverOf(m);
    EXPECT_NEAR(c.area, 1.0, 1e-6);
    EXPECT_TRUE(c.up == 4 || c.down == 4);
    EXPECT_EQ(c.border().size(), 4u);
}

TEST(MeshAutopoly, CollinearPointsGiveOnlyTheFlatSeed) {
    MeshExt m;
    setPoints(m, pointsOf({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}));
    connect(m);
    // The seed is added without a shape check. Its cross product is zero, so each growth step
    // returns before it looks for a third corner.
    ASSERT_EQ(m.polyCount, 1u);
    EXPECT_EQ(coverOf(m).area, 0.0);
}

// Closes the outline of each set: the triangles cover its area once, and the open edges are
// exactly the outline.
TEST(MeshAutopoly, KnownOutlinesAreClosed) {
    struct Case {
        const char* name;
        std::vector<vec> pts;
        double area;
        std::vector<std::pair<uint64_t, uint64_t>> outline;
    };
    std::vector<vec> hexagon;
    for (int k = 0; k < 6; ++k)
        hexagon.push_back(vec(std::cos(k * 1.0471976f), std::sin(k * 1.0471976f), 0));
    hexagon.push_back(vec(0.05f, -0.03f, 0));
    const Case cases[] = {
        {"3 x 3 grid",
         jitteredGrid(3),
         4.0,
         {{0, 1}, {1, 2}, {2, 5}, {5, 8}, {7, 8}, {6, 7}, {3, 6}, {0, 3}}},
        {"hexagon around a point",
         hexagon,
         1.5 * std::sqrt(3.0),
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {0, 5}}},
    };
    for (const Case& k : cases) {
        MeshExt m;
        setPoints(m, pointsOf(k.pts));
        connect(m);
        const Cover c = coverOf(m);
        EXPECT_NEAR(c.area, k.area, 1e-4) << k.name;
        EXPECT_TRUE(c.up == 0 || c.down == 0) << k.name;
        EXPECT_EQ(c.overfull(), 0) << k.name;
        auto outline = k.outline;
        // The outlines are written as a walk round the shape, while border returns its pairs
        // sorted.
        std::sort(outline.begin(), outline.end());
        EXPECT_EQ(c.border(), outline) << k.name;
    }
}

// Larger sets may keep holes, but growth never lays a triangle over another: no edge carries
// more than two, the facing stays one, and the area stays within the set's outline.
TEST(MeshAutopoly, GrowthNeverOverlaps) {
    for (int n : {6, 12, 24}) {
        MeshExt m;
        setPoints(m, pointsOf(jitteredGrid(n)));
        connect(m);
        const Cover c = coverOf(m);
        // A grid of n points per side has (n - 1) squared unit cells: 25 for n = 6, so at most 50
        // triangles.
        const double full = double(n - 1) * (n - 1);
        EXPECT_LE(c.area, full + 1e-3) << n;
        EXPECT_GT(c.area, 0.9 * full) << n;
        EXPECT_TRUE(c.up == 0 || c.down == 0) << n;
        EXPECT_EQ(c.overfull(), 0) << n;
        EXPECT_LE(m.polyCount, static_cast<uint64_t>(2 * (n - 1) * (n - 1))) << n;
    }
}

TEST(MeshAutopoly, ExistingPolygonsStayFirstAndTheirPointsAreLeftOut) {
    std::vector<vec> pts = {{10, 10, 0}, {11, 10, 0}, {10, 11, 0}};
    for (const vec& p : jitteredGrid(4))
        pts.push_back(p);
    MeshExt m;
    setPoints(m, pointsOf(pts));
    addPoly(m, {0, 1, 2}, 5);
    connect(m);
    ASSERT_GT(m.polyCount, 1u);
    EXPECT_EQ(corners(m.polys[0]), (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(m.polys[0].tag, 5);
    for (uint64_t i = 1; i < m.polyCount; ++i)
        for (uint64_t c : corners(m.polys[i]))
            EXPECT_GE(c, 3u);
    // Starts at 1 because polygon 0 has tag 5, which coverOf would report. A 4 x 4 point grid
    // spans 9 unit cells, hence the upper limit.
    const Cover c = coverOf(m, 1);
    EXPECT_GT(c.area, 8.0);
    EXPECT_LE(c.area, 9.0 + 1e-3);
}

TEST(MeshAutopoly, DenseGridDoesNotExhaustTheStack) {
    const int n = 160; // 25600 points; growth runs tens of thousands of steps deep
    MeshExt m;
    setPoints(m, pointsOf(jitteredGrid(n)));
    connect(m);
    const Cover c = coverOf(m);
    EXPECT_GT(c.area, 0.9 * double(n - 1) * (n - 1));
    // The slack is wider than in the smaller grids because the rounding of about fifty thousand
    // float areas adds up.
    EXPECT_LE(c.area, double(n - 1) * (n - 1) + 1e-1);
    EXPECT_EQ(c.overfull(), 0);
}

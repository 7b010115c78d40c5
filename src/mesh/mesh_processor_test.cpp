/*
 * Builds small meshes by hand, runs a MeshProcessor over them and compares the results with values
 * worked out from the geometry. Topology and point records are read from the processor's caches
 * after the matching compute call, while group numbers and facing bits are read back from the
 * mesh's own polygons. Each mesh is complete before its processor is constructed, because that
 * constructor commits pending polygons. The facing tests run once without a tracer and once with
 * an analytic cube tracer that replaces the private scene.
 */
#include "mesh/mesh_processor.h"

#include <cfloat>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/mesh_ext.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "scene/vmap_kinds.h"

namespace {

using meshtest::addPoly;
using meshtest::corners;
using V = std::vector<uint64_t>;

// A strip of n quads along x (points 2i at y = 0 and 2i + 1 at y = 1).
void quadStrip(MeshExt& m, int n) {
    auto* pts = new VertexMap3Dim;
    pts->resize(3, 2 * (n + 1));
    for (int i = 0; i <= n; ++i)
        for (int y = 0; y < 2; ++y) {
            const double v[3] = {double(i), double(y), 0};
            pts->storeSample(2 * i + y, 0, v);
        }
    m.attachPointsVertexmap(pts);
    for (int i = 0; i < n; ++i) {
        MeshDynamicPolygon* p = m.allocDynPoly(4);
        // Corners run counter-clockwise seen from +z: quad 0 is 0, 2, 3, 1. Neighbours therefore
        // walk their common side in opposite directions (quad 0 from 2 to 3, quad 1 from 3 to 2),
        // which makes the untouched strip consistently faced.
        const uint64_t a = 2 * i;
        p->polygon.indices[0] = a;
        p->polygon.indices[1] = a + 2;
        p->polygon.indices[2] = a + 3;
        p->polygon.indices[3] = a + 1;
    }
    // Committed here rather than left to the processor, since a caller may edit m.polys before it
    // constructs one.
    m.submitDynPolys();
}

TEST(MeshTopology, EdgeKeysSpreadByParity) {
    // Swapped points must give the same key. 2 and 4 have equal parity, so the smaller is the key;
    // 2 and 5 differ, so the larger is. Equal points give that point twice.
    struct Case {
        uint64_t a, b, key, partner;
    } cases[] = {{2, 4, 2, 4}, {4, 2, 2, 4}, {3, 5, 3, 5}, {2, 5, 5, 2}, {5, 2, 5, 2}, {7, 7, 7, 7}};
    for (const Case& c : cases) {
        MeshProcessor::Edge e(c.a, c.b);
        EXPECT_EQ(e.key, c.key) << c.a << "-" << c.b;
        EXPECT_EQ(e.partner, c.partner) << c.a << "-" << c.b;
    }
}

TEST(MeshTopology, CubeEdgesEachCarryTwoFacesInOppositeDirections) {
    MeshExt m;
    meshtest::unitCube(m);
    MeshProcessor p(m);
    p.computeEdgeInfo();
    MeshProcessor::edges_info* e = p.caches.edges;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->nEdges, 12u);
    EXPECT_EQ(e->nPoints, 8u);
    for (uint64_t k = 0; k < e->nEdges; ++k) {
        // Must stop the test on failure: the lines below follow heads[k] and its next entry
        // without a null check.
        ASSERT_EQ(e->lists.poly_count(k), 2u) << k;
        const MeshProcessor::int_list_el* a = e->lists.heads[k];
        EXPECT_NE(a->value, a->next->value) << k; // a closed, consistent surface
    }
    const int64_t k01 = e->find_edge(MeshProcessor::Edge(0, 1));
    ASSERT_GE(k01, 0);
    int64_t faces[2];
    e->lists.copyto(k01, faces);
    EXPECT_EQ(faces[0], 2); // most recently added first: faces 0 and 2 share side 0-1
    EXPECT_EQ(faces[1], 0);
    EXPECT_EQ(e->find_edge(MeshProcessor::Edge(0, 7)), -1); // a diagonal is no side
    // Both points are even, so 0 is the key and 40, beyond the 8 points, is the partner looked
    // for.
    EXPECT_EQ(e->find_edge(MeshProcessor::Edge(0, 40)), -1);
}

TEST(MeshGrouping, EmptyMeshHasNoGroups) {
    MeshExt m;
    MeshProcessor p(m);
    EXPECT_EQ(p.storePolyGroups(), nullptr);
    p.groupPolys(1, nullptr);
    p.groupPolys(0, nullptr);
    p.restorePolyGroups(nullptr);
}

TEST(MeshGrouping, NumberingStartsAfterExistingGroupsUnlessForgotten) {
    MeshExt m;
    m.attachPointsVertexmap(meshtest::pointsMap(
        {vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(5, 0, 0), vec(6, 0, 0), vec(5, 1, 0), vec(9, 9, 9)}));
    addPoly(m, {0, 1, 2});
    addPoly(m, {3, 4, 5}, 0, 7);
    addPoly(m, {1, 2, 6}); // touches polygon 0 along side 1-2
    MeshProcessor p(m);
    // Flag 1 joins polygons across shared sides. Polygon 1 keeps its group 7, so new numbers begin
    // at 8, and polygon 2 gets the same one as polygon 0.
    p.groupPolys(1, nullptr);
    EXPECT_EQ(m.polys[0].group, 8);
    EXPECT_EQ(m.polys[1].group, 7);
    EXPECT_EQ(m.polys[2].group, 8);
    // 5 is 1 plus 4: the 4 discards the earlier numbers, so counting restarts at 1 in polygon
    // order.
    p.groupPolys(5, nullptr);
    EXPECT_EQ(m.polys[0].group, 1);
    EXPECT_EQ(m.polys[1].group, 2);
    EXPECT_EQ(m.polys[2].group, 1);
    std::unique_ptr<int[]> saved(p.storePolyGroups());
    p.groupPolys(4, nullptr); // by shared points: the same groups here
    EXPECT_EQ(m.polys[2].group, 1);
    m.polys[1].group = 40;
    p.restorePolyGroups(saved.release());
    EXPECT_EQ(m.polys[1].group, 2);
}

TEST(MeshGrouping, LongStripIsOneGroupDespiteTheRecursionBudget) {
    for (int flags : {5, 4}) {
        MeshExt m;
        // Each quad touches just the ones before and after it, so a walk from quad 0 has to go 499
        // steps deep to reach the end.
        quadStrip(m, 500);
        MeshProcessor p(m);
        p.groupPolys(flags, nullptr);
        for (uint64_t i = 0; i < m.polyCount; ++i)
            ASSERT_EQ(m.polys[i].group, 1) << "flags " << flags << " polygon " << i;
    }
}

TEST(MeshGrouping, ConsistentFacingAlongALongStrip) {
    MeshExt m;
    quadStrip(m, 300);
    for (uint64_t i = 1; i < m.polyCount; i += 3)
        std::reverse(m.polys[i].indices, m.polys[i].indices + 4);
    MeshProcessor p(m);
    // The 2 within 7 asks for consistent facing. With no tracer quad 0 keeps its facing, so
    // exactly the reversed quads (1, 4, 7 and so on) get bit 0 set.
    p.groupPolys(7, nullptr);
    for (uint64_t i = 0; i < m.polyCount; ++i)
        EXPECT_EQ(m.polys[i].flags & 1, i % 3 == 1 ? 1u : 0u) << i;
}

// Rays against the six faces of the unit cube.
class CubeTracer : public MeshRaytracer {
public:
    int inits = 0;
    int initMesh(MeshProcessor*) override { return ++inits, 1; }
    float tracez(const vec& o, const vec& d, float start) override {
        float best = FLT_MAX;
        for (int axisIndex = 0; axisIndex < 3; ++axisIndex) {
            // A ray parallel to this pair of planes never crosses them, and the division below
            // would be by zero.
            if (d[axisIndex] == 0.0f) continue;
            for (float plane : {0.0f, 1.0f}) {
                const float t = (plane - o[axisIndex]) / d[axisIndex];
                // The margin keeps a ray from hitting the face it starts on: from z = 0 along +z,
                // t = 0 is dropped and t = 1 kept.
                if (!(t > start + 1e-5f) || t >= best) continue;
                const vec h = o + d * t;
                bool inside = true;
                for (int k = 0; k < 3; ++k)
                    if (k != axisIndex && (h[k] < 0.0f || h[k] > 1.0f)) inside = false;
                if (inside) best = t;
            }
        }
        return best;
    }
};

TEST(MeshGrouping, RayParityDecidesTheSeedAndNeighboursFollow) {
    for (bool inward : {false, true}) {
        MeshExt m;
        meshtest::unitCube(m);
        if (inward) m.flip();
        std::reverse(m.polys[3].indices, m.polys[3].indices + 4); // one face turned over
        MeshProcessor p(m);
        CubeTracer tracer;
        p.groupPolys(7, &tracer);
        // An outward seed normal leaves the cube without hits; an inward one hits the
        // opposite face once: its facing is turned.
        const uint32_t seed = inward ? 1u : 0u;
        // Face 3 was turned over on its own, so its bit is the opposite of the others in both
        // runs.
        for (uint64_t i = 0; i < m.polyCount; ++i)
            EXPECT_EQ(m.polys[i].flags & 1, i == 3 ? seed ^ 1u : seed) << inward << " " << i;
    }
}

TEST(MeshPoints, RecordsCoverEveryIndexUpToTheHighestUsed) {
    MeshExt m;
    m.attachPointsVertexmap(meshtest::pointsMap(
        {vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(7, 7, 7), vec(1, 1, 0), vec(9, 9, 9)}));
    addPoly(m, {0, 1, 2});
    addPoly(m, {1, 4, 2});
    MeshProcessor p(m);
    p.computePointInfo();
    // The highest index in use is 4, giving 5 records: unused point 3 has one, point 5 does not.
    ASSERT_EQ(p.caches.pointInfoCount, 5u);
    const MeshProcessor::PointInfo& unused = p.caches.pointInfos[3];
    EXPECT_EQ(unused.polyCount, 0u);
    EXPECT_EQ(unused.normal, vec(0, 1, 0));
    EXPECT_EQ(unused.largest, nullptr);
    const MeshProcessor::PointInfo& shared = p.caches.pointInfos[1];
    EXPECT_EQ(shared.polyCount, 2u);
    EXPECT_EQ(shared.cornerSum, 6u);
    EXPECT_NEAR(shared.normal.z, 1.0f, 1e-6);
    // Sorted: more corners first, then lower index.
    const MeshProcessor::PointInfo* base = p.caches.pointInfos;
    std::vector<long> order;
    for (uint64_t i = 0; i < 5; ++i)
        order.push_back(p.caches.sortedPointInfos[i] - base);
    // Points 1 and 2 have 6 corners (two triangles), 0 and 4 have 3, and unused point 3 has none.
    // Ties go to the lower index.
    EXPECT_EQ(order, (std::vector<long>{1, 2, 0, 4, 3}));
}

TEST(MeshTags, SideIdsFromTheTagsMap) {
    MeshExt m;
    Mesh::TagsHolder* h = m.checkTagsAlloc();
    h->tags.getNew(2);
    addPoly(m, {0, 1, 2}, 1);
    addPoly(m, {0, 1, 2}, 7); // out of range: default 0
    addPoly(m, {0, 1, 2}, 2);
    MeshProcessor p(m);
    int ids[2];
    EXPECT_EQ(p.tagsGetSideIds(0, ids), 0);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 1);
    p.tagsGetSideIds(1, ids);
    EXPECT_EQ(ids[0], 0);
    p.createTagsMap(2, false);
    VertexIdMap* map = vmapOf(p.tagsMap)->isIdMap();
    ASSERT_NE(map, nullptr);
    const uint64_t rows[3][2] = {{2, 0}, {1, 9}, {5, 5}};
    for (int i = 0; i < 3; ++i)
        map->storeSample(i, rows[i]);
    struct Case {
        uint64_t polygon;
        int result, front, back;
    } cases[] = {{0, 0, 2, 0}, {1, 1, 1, 0}, {2, 0, 2, 2}};
    // Rows are per polygon. An id out of range falls back to the polygon's own tag, so 5 becomes 2
    // for polygon 2; polygon 1's tag 7 is out of range too, so its 9 ends as 0.
    for (const Case& c : cases) {
        EXPECT_EQ(p.tagsGetSideIds(c.polygon, ids), c.result) << c.polygon;
        EXPECT_EQ(ids[0], c.front) << c.polygon;
        EXPECT_EQ(ids[1], c.back) << c.polygon;
    }
    // Keeping the old map keeps its values.
    p.createTagsMap(4, true);
    uint64_t row[4];
    vmapOf(p.tagsMap)->getSample(0, row);
    EXPECT_EQ(row[0], 2u);
    EXPECT_EQ(row[1], 0u);
    EXPECT_EQ(row[2], 0u);
    vmapOf(p.tagsMap)->getSample(2, row);
    EXPECT_EQ(row[3], 6u);
}

} // namespace

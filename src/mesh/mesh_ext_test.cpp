#include "mesh/mesh_ext.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/dirt_trace_op.h"
#include "mesh/mesh_processor.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "mesh/vmap_derived.h"
#include "sampling/meta_camera.h"
#include "scene/vmap_kinds.h"

namespace {

using meshtest::addPoly;
using meshtest::corners;
using V = std::vector<uint64_t>;

TEST(MeshExtMaps, AttachingPointsNormalsAndTags) {
    MeshExt m;
    VmapLink flat, empty3, solid;
    auto* f = new VmapNDim;
    f->resize(2, 4);
    vmapLinkTo(flat, f);
    vmapLinkTo(empty3, new VmapNDim); // no values: not ok
    vmapLinkTo(solid, meshtest::pointsMap({vec(0, 0, 0)}));
    m.attachPointsVertexmap(solid);
    EXPECT_EQ(m.pointsMap(), vmapOf(solid));
    m.attachPointsVertexmap(flat); // not a vector map
    EXPECT_EQ(m.pointsMap(), nullptr);
    m.attachPointsVertexmap(solid);
    m.attachPointsVertexmap(empty3);
    EXPECT_EQ(m.pointsMap(), nullptr);

    VmapVecLink n;
    n.set(solid);
    vmapOf(solid)->flags = 0x10;
    m.attachNormalVertexmap(n, 1);
    EXPECT_EQ(vmapOf(m.normals), vmapOf(solid));
    EXPECT_EQ(vmapOf(solid)->flags, 0x12u);
    m.attachNormalVertexmap(n, 0);
    EXPECT_EQ(vmapOf(solid)->indexKind(), 1u);

    m.attachTagsMap(flat);
    EXPECT_EQ(vmapOf(m.tagsMap), f);
    EXPECT_EQ(f->getUseCount(), 2u);
}

TEST(MeshExtMaps, NamedMapsAndDecompressionOfAnUnknownName) {
    MeshExt m;
    EXPECT_EQ(m.findVmap("uv"), nullptr);
    EXPECT_EQ(m.decompressVmap("uv"), 0);
    VmapLink uv;
    auto* map = new VmapNDim;
    map->resize(2, 3);
    vmapLinkTo(uv, map);
    m.vmaps()->add(uv, "uv");
    EXPECT_EQ(m.findVmap("uv"), map);
    EXPECT_EQ(m.decompressVmap("other"), 0);
    EXPECT_EQ(m.findVmap("uv"), map);
}

TEST(MeshExtDynamic, NewPolygonsAreAppendedOnSubmission) {
    MeshExt m;
    for (int i = 0; i < 5; ++i)
        addPoly(m, {0, 1, 2});
    MeshDynamicPolygon* a = m.allocDynPoly(3);
    MeshDynamicPolygon* b = m.allocDynPoly(4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->index, 5u);
    EXPECT_EQ(b->index, 6u);
    for (int k = 0; k < 4; ++k)
        b->polygon.indices[k] = 10 + k;
    b->polygon.tag = 3;
    EXPECT_EQ(m.polyCount, 5u); // not visible before submission
    MeshDynamicPolygon* bare = m.allocDynPoly(0);
    EXPECT_EQ(bare->polygon.count, 0);
    m.submitDynPolys();
    EXPECT_EQ(m.polyCount, 8u);
    EXPECT_EQ(corners(m.polys[6]), (V{10, 11, 12, 13}));
    EXPECT_EQ(m.polys[6].tag, 3);
    EXPECT_EQ(m.polys[7].count, 0);
    EXPECT_EQ(m.dynPolys, nullptr);
    EXPECT_EQ(m.backPolys, nullptr);
}

TEST(MeshExtDynamic, BackSideRecordsGoToTheirOwnArray) {
    MeshExt m;
    addPoly(m, {0, 1, 2});
    addPoly(m, {2, 3, 4});
    MeshDynPolys* d = m.checkDynamicAllocator();
    MeshDynamicPolygon* back = d->polygons.alloc();
    back->index = 1;
    back->polygon.flags = MeshPolygon::flagBackSide;
    back->polygon.count = 3;
    static uint64_t idx[3] = {4, 3, 2};
    back->polygon.indices = idx;
    d->backCount = 2;
    m.submitDynPolys();
    ASSERT_NE(m.backPolys, nullptr);
    EXPECT_EQ(corners(m.backPolys[1]), (V{4, 3, 2}));
    // An index without a back record gets a copy of its front record.
    EXPECT_EQ(corners(m.backPolys[0]), (V{0, 1, 2}));
    EXPECT_EQ(corners(m.polys[1]), (V{2, 3, 4}));
}

TEST(MeshExtEditing, FlipReversesEveryPolygonOnly) {
    MeshExt empty;
    EXPECT_EQ(empty.flip(), 0u);
    MeshExt m;
    addPoly(m, {1, 2, 3, 4, 5}, 2, 7, MeshPolygon::flagSkipped);
    addPoly(m, {6, 7});
    EXPECT_EQ(m.flip(), 2u);
    EXPECT_EQ(corners(m.polys[0]), (V{5, 4, 3, 2, 1}));
    EXPECT_EQ(corners(m.polys[1]), (V{7, 6}));
    EXPECT_EQ(m.polys[0].flags, MeshPolygon::flagSkipped);
    EXPECT_EQ(m.polys[0].group, 7);
}

TEST(MeshExtEditing, DuplicateRemoval) {
    struct Case {
        const char* name;
        std::vector<V> polys;
        char ignoreBackSide;
        std::vector<V> front; // expected polygons (as stored) after removal
        bool back;            // a back-side table with a mirror for polygon 0
    } cases[] = {
        {"mirror kept as back side", {{0, 1, 2}, {2, 1, 0}}, 0, {{0, 1, 2}}, true},
        {"mirror dropped", {{0, 1, 2}, {2, 1, 0}}, 1, {{0, 1, 2}}, false},
        {"same facing", {{0, 1, 2}, {1, 2, 0}}, 0, {{0, 1, 2}}, false},
        {"triangles first",
         {{0, 1, 2, 3}, {4, 5, 6}, {0, 1, 2}},
         0,
         {{0, 1, 2}, {4, 5, 6}, {0, 1, 2, 3}},
         false},
    };
    for (const Case& c : cases) {
        MeshExt m;
        for (const V& p : c.polys) {
            MeshDynamicPolygon* d = m.allocDynPoly(static_cast<int>(p.size()));
            for (size_t k = 0; k < p.size(); ++k)
                d->polygon.indices[k] = p[k];
        }
        m.submitDynPolys();
        m.removeDuplicates(c.ignoreBackSide, 0, -1.0);
        ASSERT_EQ(m.polyCount, c.front.size()) << c.name;
        for (size_t i = 0; i < c.front.size(); ++i)
            EXPECT_EQ(corners(m.polys[i]), c.front[i]) << c.name;
        EXPECT_EQ(m.backPolys != nullptr, c.back) << c.name;
        if (c.back) {
            EXPECT_EQ(corners(m.backPolys[0]), (V{2, 1, 0})) << c.name;
            EXPECT_EQ(m.backPolys[0].flags & MeshPolygon::flagBackSide, 0u) << c.name;
        }
    }
}

TEST(MeshExtEditing, DuplicateRemovalComparesPositionsWithinTolerance) {
    // Points 3 and 7 coincide: (0, 1, 3) and (7, 1, 0) are mirrors of each other.
    MeshExt m;
    m.attachPointsVertexmap(
        meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(2, 0, 0), vec(0, 1, 0), vec(5, 5, 5),
                             vec(6, 6, 6), vec(7, 7, 7), vec(0, 1, 0.0001f)}));
    addPoly(m, {0, 1, 3});
    addPoly(m, {7, 1, 0});
    MeshExt exact;
    exact.attachPointsVertexmap(m.pointsMap());
    addPoly(exact, {0, 1, 3});
    addPoly(exact, {7, 1, 0});
    m.removeDuplicates(0, 0, 0.001);
    EXPECT_EQ(m.polyCount, 1u);
    ASSERT_NE(m.backPolys, nullptr);
    exact.removeDuplicates(0, 0, 0.0);
    EXPECT_EQ(exact.polyCount, 2u);
}

TEST(MeshExtEditing, MeshWithoutPointsGoesThroughEveryOperation) {
    MeshExt m;
    addPoly(m, {0, 1, 2, 3, 4});
    addPoly(m, {0, 1, 2});
    VmapLink uv;
    auto* map = new VmapNDim;
    map->resize(2, 5);
    vmapLinkTo(uv, map);
    m.vmaps()->add(uv, "uv");
    EXPECT_EQ(m.decompressVmap("uv"), 1);
    EXPECT_EQ(m.findVmap("uv")->size, 12u);
    m.align(nullptr, 0.001, 0);
    EXPECT_EQ(m.convertTrianglePairsToRectangles(), 1);
    MeshProcessor p(m);
    VmapLink normals = p.createNormalMap();
    EXPECT_EQ(vmapOf(normals)->size, 0u);
    std::unique_ptr<VertexDisplaceMap> d(p.createDisplaceMap(0));
    EXPECT_EQ(d->size, 0u);
    EXPECT_EQ(p.autoNormalsFlip(nullptr), 0);
}

TEST(MeshExtEditing, PointIndicesBeyondThePointsMapAreHandledSafely) {
    // Polygons may name points the map does not have; merging, aligning, grouping and
    // normals treat them as points of their own without reading past any table.
    MeshExt m;
    m.attachPointsVertexmap(meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)}));
    addPoly(m, {0, 1, 9});
    addPoly(m, {9, 1, 0});
    addPoly(m, {0, 1, 2});
    m.removeDuplicates(0, 0, 0.001);
    EXPECT_EQ(m.polyCount, 2u);
    ASSERT_NE(m.backPolys, nullptr);
    m.align(nullptr, 0.001, 0);
    MeshProcessor p(m);
    p.computePointInfo();
    EXPECT_EQ(p.caches.pointInfoCount, 10u);
    std::unique_ptr<CompressedNormals> n(p.createCompressedNormals(1));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->count, 6u);
}

TEST(MeshExtEditing, AlignMakesFacingConsistentAndRestoresGroupsAndIndices) {
    MeshExt m;
    meshtest::unitCube(m);
    m.flip(); // all faces inward now; then turn one back
    std::vector<uint64_t> before;
    for (uint64_t i = 0; i < m.polyCount; ++i) {
        m.polys[i].group = static_cast<int>(10 + i);
        for (uint64_t c : corners(m.polys[i]))
            before.push_back(c);
    }
    // Polygons that carry group numbers are aligned too.
    m.polys[3].flags |= MeshPolygon::flagReversed;
    m.align(nullptr, 0.001, 0);
    for (uint64_t i = 0; i < m.polyCount; ++i) {
        EXPECT_EQ(m.polys[i].group, static_cast<int>(10 + i));
        // The seed keeps its facing; every face agrees with it across shared edges.
        EXPECT_EQ(m.polys[i].flags & MeshPolygon::flagReversed, 0u) << i;
    }
    std::vector<uint64_t> after;
    for (uint64_t i = 0; i < m.polyCount; ++i)
        for (uint64_t c : corners(m.polys[i]))
            after.push_back(c);
    EXPECT_EQ(after, before);
}

TEST(MeshExtEditing, AlignJoinsFacesThroughCoincidentPoints) {
    // Two triangles sharing an edge only by position (points 2/3 and 1/4 coincide), the
    // second turned the other way: merged for the alignment, so its facing flips.
    MeshExt m;
    m.attachPointsVertexmap(meshtest::pointsMap(
        {vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(0, 1, 0), vec(1, 0, 0), vec(1, 1, 0)}));
    addPoly(m, {0, 1, 2});
    addPoly(m, {4, 3, 5}); // runs the shared edge the same way as polygon 0: inconsistent
    m.align(nullptr, 0.001, 0);
    EXPECT_EQ(m.polys[0].flags & MeshPolygon::flagReversed, 0u);
    EXPECT_EQ(m.polys[1].flags & MeshPolygon::flagReversed, MeshPolygon::flagReversed);
    EXPECT_EQ(corners(m.polys[1]), (V{4, 3, 5}));
    // With a negative tolerance the points stay apart and nothing is joined.
    m.polys[1].flags = 0;
    m.align(nullptr, -1.0, 0);
    EXPECT_EQ(m.polys[1].flags & MeshPolygon::flagReversed, 0u);
}

TEST(MeshExtEditing, TrianglePairsBecomeQuads) {
    MeshExt m;
    m.attachPointsVertexmap(meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)}));
    addPoly(m, {0, 1, 2}, 4, 2);
    addPoly(m, {0, 2, 3}, 5, 3);
    EXPECT_EQ(m.convertTrianglePairsToRectangles(), 1);
    EXPECT_EQ(m.polyCount, 2u);
    EXPECT_EQ(m.polys[0].count, 4);
    // Starting at the corner opposite the diagonal (1), around the square.
    EXPECT_EQ(corners(m.polys[0]), (V{1, 2, 3, 0}));
    EXPECT_EQ(m.polys[0].tag, 4);
    EXPECT_EQ(m.polys[0].group, 2);
    EXPECT_TRUE(m.polys[1].skipped());
}

TEST(MeshExtEditing, TriangulatedCopy) {
    MeshExt src;
    src.attachPointsVertexmap(meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)}));
    src.checkTagsAlloc()->tags.getNew(2)->name = "paint";
    addPoly(src, {0, 1, 2, 3}, 2, 9);
    addPoly(src, {0, 1, 2}, 1, 1, MeshPolygon::flagSkipped);
    addPoly(src, {3, 2, 1}, 1, 4, MeshPolygon::flagReversed);
    VmapLink uv;
    auto* uvMap = new VmapNDim;
    uvMap->resize(2, 4);
    for (int i = 0; i < 4; ++i) {
        const double v[2] = {double(i), 0};
        uvMap->storeSample(i, 0, v);
    }
    uvMap->setIndexKind(VertexMap::indexPerPoint);
    vmapLinkTo(uv, uvMap);
    src.vmaps()->add(uv, "uv");

    MeshExt tri;
    EXPECT_EQ(tri.importTriMesh(&src), 1);
    ASSERT_EQ(tri.polyCount, 3u);
    EXPECT_EQ(tri.pointsMap(), src.pointsMap());
    EXPECT_EQ(corners(tri.polys[0]), (V{0, 1, 2}));
    EXPECT_EQ(corners(tri.polys[1]), (V{0, 2, 3}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(tri.polys[i].tag, 2);
        EXPECT_EQ(tri.polys[i].group, 9);
    }
    // The reversed triangle is written with normal facing.
    EXPECT_EQ(corners(tri.polys[2]), (V{1, 2, 3}));
    EXPECT_EQ(tri.polys[2].flags, 0u);
    // Named maps come along per triangle corner.
    VertexMap* d = tri.findVmap("uv");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->indexKind(), 3u);
    EXPECT_EQ(d->size, 9u);
    float f[2];
    d->getTime(0.5f, 5, f); // triangle 1, corner 2: point 3
    EXPECT_EQ(f[0], 3.0f);
    // The copy's tag stack is left empty.
    ASSERT_NE(tri.tags, nullptr);
    EXPECT_EQ(tri.tags->tags.count, 0u);
}

TEST(MeshExtEditing, GeometryChangeTracing) {
    MeshExt m;
    auto* pts = meshtest::pointsMap({vec(0, 0, 0)});
    m.attachPointsVertexmap(pts);
    DirtTraceOp op;
    op.flags = 2;
    op.stamp.counter = 5;
    m.updateStamp.counter = 7;
    pts->updateStamp.counter = 7;
    m.dirtGeometryOp(op);
    EXPECT_EQ(op.flags, 2u); // nothing older than the op
    pts->updateStamp.counter = 3;
    m.dirtGeometryOp(op);
    EXPECT_EQ(op.flags & 0xf, 0u);
    op.flags = 1; // another query kind is left alone
    m.dirtGeometryOp(op);
    EXPECT_EQ(op.flags, 1u);
}

// The camera description holds its baking mesh by one use, counted through the call the mesh
// library registers: copies take a use each, setting the mesh already held keeps it, and the
// holders' uses go as they are destroyed or cleared, so the mesh outlives every camera that holds
// it and no more.
TEST(MeshExtCameraUses, CameraDescriptionsHoldOneUseEach) {
    auto* mesh = new MeshExt;
    mesh->addUse(); // the test's own use
    {
        MetaCamera a;
        a.mesh.set(mesh);
        EXPECT_EQ(mesh->getUseCount(), 2u);
        a.mesh.set(mesh);
        EXPECT_EQ(mesh->getUseCount(), 2u);
        MetaCamera b(a);
        EXPECT_EQ(b.mesh.get(), mesh);
        EXPECT_EQ(mesh->getUseCount(), 3u);
        MetaCamera c;
        c = b;
        EXPECT_EQ(mesh->getUseCount(), 4u);
        c.clrLinks();
        EXPECT_EQ(c.mesh.get(), nullptr);
        EXPECT_EQ(mesh->getUseCount(), 3u);
    }
    EXPECT_EQ(mesh->getUseCount(), 1u);
    mesh->dropUse();
}

} // namespace

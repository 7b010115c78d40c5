/*
 * Checks the walk over a mesh's triangles and the per-corner maps built from it. walk records each
 * stop of an iterator, so counters, winding and the plain and cached kinds can be compared as
 * lists. The map cases give source rows telling values, such as ten times the point index, so an
 * expected list spells out which row reached which triangle corner. Those lists rely on a quad
 * splitting into corners 0, 1, 2 and 0, 2, 3.
 */
#include "mesh/mesh_triterator.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/mesh_ext.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "scene/vmap_kinds.h"

namespace {

using meshtest::addPoly;
using T3 = std::vector<int64_t>;

struct Step {
    uint64_t poly;
    int64_t dense, allCorners, faceCorners;
    T3 corners; // as read, reversal applied
};

std::vector<Step> walk(MeshTriteratorBase* it) {
    std::vector<Step> out;
    for (it->reset(); it->polyIndex < it->polyCountTotal(); it->next()) {
        const int64_t* t = it->polyTriangle();
        T3 c;
        // Turns the triangle as decompression does, because polyTriangle itself does not apply the
        // reversal.
        for (int j = 0; j < 3; ++j)
            c.push_back(t[it->reversed ? 2 - j : j]);
        out.push_back({it->polyIndex, it->denseIndex(), it->allCornerOffset, it->faceCornerOffset, c});
    }
    return out;
}

void squarePoints(MeshExt& m, int n = 8) {
    auto* p = new VertexMap3Dim;
    p->resize(3, n);
    for (int i = 0; i < n; ++i) {
        // Each group of four is a unit square, the second 3 further along x: point 5 is (4, 0) and
        // point 7 is (4, 1). Points 2 and 3 lie above 0 and 1, so going round the first square is
        // 0, 1, 3, 2.
        const double v[3] = {double(i % 2 == 0 ? 0 : 1) + (i / 4) * 3, double((i / 2) % 2), 0};
        p->storeSample(i, 0, v);
    }
    m.attachPointsVertexmap(p);
}

TEST(MeshTriterator, CountersAcrossSmallSkippedAndLargePolygons) {
    MeshExt m;
    squarePoints(m);
    addPoly(m, {0, 1});                                       // 2 corners: no triangles
    addPoly(m, {0, 1, 3, 2});                                 // quad: dense 0 and 1
    addPoly(m, {4, 5, 7, 6}, 0, 0, MeshPolygon::flagSkipped); // never visited, adds nothing
    addPoly(m, {4, 5, 7});
    MeshProcessor p(m);
    const std::vector<Step> steps = walk(p.getTriterator());
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].poly, 1u);
    EXPECT_EQ(steps[0].allCorners, 2);
    EXPECT_EQ(steps[0].faceCorners, 0);
    EXPECT_EQ(steps[0].dense, 0);
    EXPECT_EQ(steps[1].dense, 1);
    EXPECT_EQ(steps[2].poly, 3u);
    EXPECT_EQ(steps[2].dense, 2);
    // The pair and the quad give 2 + 4 corners, and the skipped quad adds none. Only the first
    // quad is a face before this one, hence 4 face corners.
    EXPECT_EQ(steps[2].allCorners, 6);
    EXPECT_EQ(steps[2].faceCorners, 4);
}

TEST(MeshTriterator, CachedAndPlainGiveTheSameTriangles) {
    MeshExt m;
    squarePoints(m);
    addPoly(m, {0, 1, 3, 2});
    addPoly(m, {4, 5, 7, 6}, 0, 0, MeshPolygon::flagReversed);
    addPoly(m, {1, 5, 7});
    // Two processors are needed, since a processor that has a cached iterator also returns it when
    // asked for a plain one.
    MeshProcessor a(m), b(m);
    const std::vector<Step> plain = walk(a.getTriterator());
    const std::vector<Step> cached = walk(b.getCachedTriterator());
    ASSERT_EQ(plain.size(), cached.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(plain[i].corners, cached[i].corners) << i;
        EXPECT_EQ(plain[i].dense, cached[i].dense) << i;
    }
    // Once a cached iterator exists, the plain request returns it.
    EXPECT_EQ(b.getTriterator(), static_cast<MeshTriteratorBase*>(b.getCachedTriterator()));
}

TEST(MeshTriterator, ReversedFacingTurnsTheWinding) {
    MeshExt m;
    squarePoints(m);
    addPoly(m, {0, 1, 2});
    addPoly(m, {0, 1, 2}, 0, 0, MeshPolygon::flagReversed);
    for (bool processorReverses : {false, true}) {
        MeshProcessor p(m);
        // Has to be set before the iterator is made, which copies it in its constructor.
        p.reverseFacing = processorReverses;
        MeshCachedTriterator it(&p);
        EXPECT_TRUE(it.allTriangles);
        const std::vector<Step> s = walk(&it);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].corners, processorReverses ? T3({2, 1, 0}) : T3({0, 1, 2}));
        EXPECT_EQ(s[1].corners, processorReverses ? T3({0, 1, 2}) : T3({2, 1, 0}));
    }
}

TEST(MeshTriterator, EmptyMeshIsAtItsEnd) {
    MeshExt m;
    MeshProcessor p(m);
    MeshTriteratorBase* it = p.getTriterator();
    EXPECT_EQ(it->polyIndex, it->polyCountTotal());
    VmapNDim uv;
    uv.resize(2, 0);
    // No triangles and no shift give 0 rows, but the result is still a map, not null.
    std::unique_ptr<VertexMap> d(it->decompressVmap(&uv, 0));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->size, 0u);
}

// A point-indexed UV map whose u is 10 times the point index.
VmapNDim* pointUvs(int n) {
    auto* uv = new VmapNDim;
    uv->resize(2, n);
    for (int i = 0; i < n; ++i) {
        const double v[2] = {10.0 * i, 1};
        uv->storeSample(i, 0, v);
    }
    uv->setIndexKind(VertexMap::indexPerPoint);
    return uv;
}

std::vector<float> us(const VertexMap& m) {
    std::vector<float> out;
    for (uint64_t i = 0; i < m.size; ++i) {
        float f[2];
        m.getTime(0.5f, i, f);
        out.push_back(f[0]);
    }
    return out;
}

TEST(MeshDecompression, PointMapOverTwoTrianglesWithAndWithoutBackSides) {
    MeshExt m;
    squarePoints(m);
    addPoly(m, {0, 1, 2});
    addPoly(m, {1, 3, 2}, 0, 0, MeshPolygon::flagReversed);
    std::unique_ptr<VmapNDim> uv(pointUvs(8));
    {
        MeshProcessor p(m);
        // The shift of 2 leaves rows 0 and 1 at zero. The reversed polygon 1, 3, 2 is read as 2,
        // 3, 1, hence 20, 30, 10.
        std::unique_ptr<VertexMap> d(p.getTriterator()->decompressVmap(uv.get(), 2));
        ASSERT_EQ(d->size, 8u); // two leading rows, then 6
        EXPECT_EQ(d->indexKind(), 3u);
        EXPECT_EQ(us(*d), (std::vector<float>{0, 0, 0, 10, 20, 20, 30, 10}));
    }
    // A back-side table: the back set follows with the back records' points.
    MeshDynPolys* dyn = m.checkDynamicAllocator();
    MeshDynamicPolygon* back = dyn->polygons.alloc();
    static uint64_t idx[3] = {4, 5, 6};
    back->polygon = {idx, 3, 0, 0, MeshPolygon::flagBackSide};
    back->index = 0;
    dyn->backCount = 1;
    m.submitDynPolys();
    MeshProcessor p(m);
    std::unique_ptr<VertexMap> d(p.getTriterator()->decompressVmap(uv.get(), 0));
    ASSERT_EQ(d->size, 12u);
    EXPECT_EQ(d->flags & VertexMap::sideMask, VertexMap::sidesBackAfterFront);
    // The 12 rows are 2 triangles times 3 corners times 2 sides. Polygon 0 takes points 4, 5, 6
    // from its back record; polygon 1 has none and repeats its front points.
    EXPECT_EQ(us(*d), (std::vector<float>{0, 10, 20, 20, 30, 10, 40, 50, 60, 20, 30, 10}));
}

TEST(MeshDecompression, CornerMapsFollowTheCornerNumberingAndItsSides) {
    MeshExt m;
    squarePoints(m);
    addPoly(m, {0, 1});       // 2 corners: rows 0 and 1 of nobody's faces
    addPoly(m, {0, 1, 3, 2}); // face corners 0..3
    auto* uv = new VmapNDim;
    uv->resize(2, 12);
    for (int i = 0; i < 12; ++i) {
        const double v[2] = {double(i), 0};
        uv->storeSample(i, 0, v);
    }
    uv->setIndexKind(VertexMap::indexPerCorner);
    VmapLink keep;
    vmapLinkTo(keep, uv);
    MeshProcessor p(m);
    std::unique_ptr<VertexMap> d(p.getTriterator()->decompressVmap(uv, 0));
    // There is no tags map yet, so numbering starts at the first face's corner and the pair is
    // left out.
    EXPECT_EQ(us(*d), (std::vector<float>{0, 1, 2, 0, 2, 3}));
    // Interleaved sides read front rows 2h; a tags map of dimension 4 makes a back set from
    // rows 2h + 1, the corner base coming from the tags map.
    uv->flags |= VertexMap::sidesInterleaved;
    p.createTagsMap(4, false);
    // With base 2 the quad's triangles are corners 2, 3, 4 and 2, 4, 5. Doubling gives the front
    // rows 4, 6, 8, 4, 8, 10; one more gives the back rows, up to 11 of the 12.
    std::unique_ptr<VertexMap> two(p.getTriterator()->decompressVmap(uv, 0));
    // Tags-map corner offset of polygon 1 is 2 (every polygon counts there).
    EXPECT_EQ(us(*two), (std::vector<float>{4, 6, 8, 4, 8, 10, 5, 7, 9, 5, 9, 11}));
}

TEST(MeshDecompression, NamedMapsOfAMeshBecomeTriangleCornerMaps) {
    MeshExt m;
    squarePoints(m);
    addPoly(m, {0, 1, 3, 2});
    VmapLink uv;
    vmapLinkTo(uv, pointUvs(8));
    m.vmaps()->add(uv, "uv");
    m.uvIndexShift = 1;
    EXPECT_EQ(m.decompressVmap("uv"), 1);
    VertexMap* d = m.findVmap("uv");
    ASSERT_NE(d, nullptr);
    // uv still holds the old map, so its address cannot have been reused.
    EXPECT_NE(d, vmapOf(uv));
    // Row 0 is the shift; then come points 0, 1, 3 and 0, 3, 2.
    EXPECT_EQ(us(*d), (std::vector<float>{0, 0, 10, 30, 0, 30, 20}));
}

} // namespace

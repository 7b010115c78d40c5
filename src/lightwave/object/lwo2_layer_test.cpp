#include "lightwave/object/lwo2_layer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <map>
#include <string>
#include <vector>

#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/lwo2_loader.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "scene/vmap_kinds.h"

namespace {

// Keeps the normal maps handed over, as the object set would.
class NormalMaps : public Lwo2NormalMapReceiver {
public:
    ~NormalMaps() override {
        for (auto& m : maps)
            m.second->dropUse();
    }
    void addNormVmap(const char* name, VmapNDim* map) override {
        map->addUse();
        maps[name] = map;
    }
    std::map<std::string, VmapNDim*> maps;
};

int loadBytes(OsLwo2Loader& loader, const std::string& bytes) {
    return loader.load(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0);
}

std::vector<float> row(const VertexMap* map, uint64_t r) {
    std::vector<double> v(static_cast<size_t>(map->dimension));
    map->getSample(r, 0, v.data());
    return std::vector<float>(v.begin(), v.end());
}

// Five points; a triangle, a two-point polygon and a second triangle.
LwoBytes fivePoints() {
    LwoBytes c;
    c.chunk("PNTS", lwoPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}}));
    c.chunk("POLS", lwoPolygons("FACE", {{0, 1, 2}, {2, 3}, {1, 4, 2}}));
    return c;
}

TEST(Lwo2Layer, SurfaceTagsResetWhilePartsLeaveThemAlone) {
    LwoBytes c = fivePoints();
    c.chunk("PTAG", lwoPolygonTags("SURF", {{0, 5}, {1, 6}, {2, 7}}));
    c.chunk("PTAG", lwoPolygonTags("SURF", {{0, 1}, {2, 2}, {99, 1}}));
    c.chunk("PTAG", lwoPolygonTags("PART", {{1, 4}, {2, 3}}));
    c.chunk("PTAG", lwoPolygonTags("COLR", {{1, 4}}));
    OsLwo2Loader loader(nullptr, nullptr);
    // No tags: the tags stay as the chunks left them (no surface turns them into surface indices).
    ASSERT_EQ(loadBytes(loader, lwoForm("LWO2", c)), 1);
    const MeshExt* mesh = loader.getMesh();
    EXPECT_EQ(mesh->polys[0].tag, 1);
    EXPECT_EQ(mesh->polys[1].tag, 0); // not listed by the second SURF chunk
    EXPECT_EQ(mesh->polys[2].tag, 2);
    EXPECT_EQ(mesh->polys[0].group, 0);
    EXPECT_EQ(mesh->polys[1].group, 4);
    EXPECT_EQ(mesh->polys[2].group, 3);
}

TEST(Lwo2Layer, PointMapsOfEveryKindReachTheMeshUnderTypeAndName) {
    LwoBytes c = fivePoints();
    c.chunk("VMAP",
            lwoVmap("TXUV", 2, "uv", {{1, 0, {0.25f, 0.75f}}, {10, 0, {9, 9}}, {3, 0, {0.5f, 0.0f}}}, false));
    c.chunk("VMAP", lwoVmap("RGB ", 3, "tint", {{4, 0, {1, 0.5f, 0.25f}}}, false));
    c.chunk("VMAP", lwoVmap("RGBA", 4, "paint", {{0, 0, {0.1f, 0.2f, 0.3f, 0.4f}}}, false));
    c.chunk("VMAP", lwoVmap("WGHT", 1, "weight", {{2, 0, {0.5f}}}, false));
    c.chunk("VMAP", lwoVmap("NORM", 3, "n", {{0, 0, {0, 0, 1}}}, false));
    c.chunk("VMAP", lwoVmap("MNVW", 1, "skipped", {{0, 0, {1}}}, false));
    OsLwo2Loader loader(nullptr, nullptr);
    ASSERT_EQ(loadBytes(loader, lwoForm("LWO2", c)), 1);
    NormalMaps normals;
    loader.getLayer()->attach_vmaps_to_mesh(normals);
    EXPECT_EQ(loader.getLayer()->vmapCount(), 0u);
    MeshExt* mesh = loader.getMesh();

    const VertexMap* uv = mesh->findVmap("TXUV:uv");
    ASSERT_NE(uv, nullptr);
    EXPECT_EQ(uv->indexKind(), uint32_t(VertexMap::indexPerPoint));
    ASSERT_EQ(uv->size, 5u);
    EXPECT_EQ(row(uv, 1), (std::vector<float>{0.25f, 0.25f})); // V is flipped
    EXPECT_EQ(row(uv, 3), (std::vector<float>{0.5f, 1.0f}));   // read after the entry that was skipped
    EXPECT_EQ(row(uv, 0), (std::vector<float>{FLT_MAX, FLT_MAX}));
    ASSERT_NE(mesh->findVmap("RGB :tint"), nullptr);
    EXPECT_EQ(row(mesh->findVmap("RGB :tint"), 4), (std::vector<float>{1, 0.5f, 0.25f}));
    ASSERT_NE(mesh->findVmap("RGBA:paint"), nullptr);
    EXPECT_EQ(row(mesh->findVmap("RGBA:paint"), 0), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    ASSERT_NE(mesh->findVmap("WGHT:weight"), nullptr);
    EXPECT_EQ(row(mesh->findVmap("WGHT:weight"), 2), (std::vector<float>{0.5f}));
    EXPECT_EQ(mesh->findVmap("MNVW:skipped"), nullptr);
    // Shading normals go to the object set, not into the mesh.
    EXPECT_EQ(mesh->findVmap("NORM:n"), nullptr);
    ASSERT_EQ(normals.maps.count("NORM:n"), 1u);
    EXPECT_EQ(row(normals.maps["NORM:n"], 0), (std::vector<float>{0, 0, 1}));
}

TEST(Lwo2Layer, CornerMapsTakeTheirRowsPastPolygonsBelowThreeCorners) {
    LwoBytes c = fivePoints();
    // Per point first, then corner values for point 2 of the second triangle only.
    c.chunk("VMAP", lwoVmap("TXUV", 2, "UV",
                            {{0, 0, {0, 1}}, {1, 0, {1, 1}}, {2, 0, {1, 0}}, {4, 0, {0.5f, 1}}}, false));
    c.chunk("VMAD", lwoVmap("TXUV", 2, "UV", {{2, 2, {0.75f, 0.25f}}, {3, 2, {9, 9}}, {2, 1, {9, 9}}}, true));
    c.chunk("VMAD", lwoVmap("RGB ", 3, "only", {{1, 0, {1, 2, 3}}}, true));
    OsLwo2Loader loader(nullptr, nullptr);
    ASSERT_EQ(loadBytes(loader, lwoForm("LWO2", c)), 1);
    NormalMaps normals;
    loader.getLayer()->attach_vmaps_to_mesh(normals);
    MeshExt* mesh = loader.getMesh();

    const VertexMap* uv = mesh->findVmap("TXUV:UV");
    ASSERT_NE(uv, nullptr);
    EXPECT_EQ(uv->indexKind(), uint32_t(VertexMap::indexPerCorner));
    // Two triangles: six rows; the two-point polygon has none, so the second triangle is rows 3-5.
    ASSERT_EQ(uv->size, 6u);
    const std::vector<std::vector<float>> expected = {
        {0, 0}, {1, 0},    {1, 1},        // first triangle: its points' values (V flipped)
        {1, 0}, {0.5f, 0}, {0.75f, 0.75f} // second: points 1 and 4, then point 2 from the corner map
    };
    for (uint64_t r = 0; r < 6; ++r)
        EXPECT_EQ(row(uv, r), expected[r]) << r;
    // A corner map with no point map of its name: unlisted corners keep the unset mark.
    const VertexMap* only = mesh->findVmap("RGB :only");
    ASSERT_NE(only, nullptr);
    ASSERT_EQ(only->size, 6u);
    EXPECT_EQ(row(only, 1), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(row(only, 0), (std::vector<float>{FLT_MAX, FLT_MAX, FLT_MAX}));
    EXPECT_EQ(row(only, 4), (std::vector<float>{FLT_MAX, FLT_MAX, FLT_MAX}));
}

TEST(Lwo2Layer, ASecondCornerMapOfTheSameNameKeepsTheFirstOnesCorners) {
    LwoBytes c = fivePoints();
    c.chunk("VMAD", lwoVmap("WGHT", 1, "w", {{0, 0, {0.5f}}}, true));
    c.chunk("VMAD", lwoVmap("WGHT", 1, "w", {{4, 2, {0.25f}}}, true));
    OsLwo2Loader loader(nullptr, nullptr);
    ASSERT_EQ(loadBytes(loader, lwoForm("LWO2", c)), 1);
    ASSERT_EQ(loader.getLayer()->vmapCount(), 1u);
    const VmapNDim* w = loader.getLayer()->vmap(0)->values;
    EXPECT_EQ(row(w, 0), (std::vector<float>{0.5f}));
    EXPECT_EQ(row(w, 4), (std::vector<float>{0.25f}));
    EXPECT_EQ(row(w, 1), (std::vector<float>{FLT_MAX}));
}

TEST(Lwo2Layer, NoVertexMapsFlagMakesNone) {
    LwoBytes c = fivePoints();
    c.chunk("VMAP", lwoVmap("TXUV", 2, "uv", {{1, 0, {0.25f, 0.75f}}}, false));
    c.chunk("VMAD", lwoVmap("TXUV", 2, "uv", {{1, 0, {0.25f, 0.75f}}}, true));
    OsLwo2Loader loader(nullptr, nullptr);
    loader.flags = OsLwo2Loader::flagNoVmaps;
    ASSERT_EQ(loadBytes(loader, lwoForm("LWO2", c)), 1);
    EXPECT_EQ(loader.getLayer()->vmapCount(), 0u);
    EXPECT_EQ(loader.getMesh()->polyCount, 3u);
}

} // namespace

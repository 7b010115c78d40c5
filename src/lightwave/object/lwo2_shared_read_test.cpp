// What the reader builds is read by the render threads at once (points, vertex maps, envelopes):
// reading must change nothing, so every thread sees the same values. Run under ThreadSanitizer
// (-DVORN_TSAN=ON) this also shows that no read writes shared state.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lightwave/object/lwo2_loader.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "scene/vmap_kinds.h"

namespace {

// Collects the normal maps that a layer hands out while attaching its vertex maps, so that the
// test can read them beside the maps found on the mesh.
class KeepNormals : public Lwo2NormalMapReceiver {
public:
    // Gives back the one use that addNormVmap took for each kept map. A pointer pushed without
    // addUse would be dropped once too often.
    ~KeepNormals() override {
        for (VmapNDim* m : maps)
            m->dropUse();
    }
    void addNormVmap(const char*, VmapNDim* map) override {
        map->addUse();
        maps.push_back(map);
    }
    std::vector<VmapNDim*> maps;
};

// Everything a render thread would read of the object, folded into one number per kind.
struct Reading {
    double points = 0, corners = 0, envelopes = 0;
};

// Folds the values in a fixed order, so two runs over unchanged data give bit-identical sums. The
// weights 1, 2 and 3 on x, y and z make swapped coordinates show: (1, 0, 0) adds 1 but (0, 1, 0)
// adds 2.
Reading readAll(const MeshExt& mesh, const std::vector<const VertexMap*>& maps, const Lwo2SurfaceInfo& info) {
    Reading r;
    for (uint64_t p = 0; p < mesh.polyCount; ++p)
        for (int32_t k = 0; k < mesh.polys[p].count; ++k) {
            vec v;
            mesh.pointsMap()->getVecTime(0.5f, mesh.polys[p].indices[k], &v);
            r.points += v.x + 2 * v.y + 3 * v.z;
        }
    // Room for four components, so the maps passed in may have at most that dimension; those of
    // this test have 2, 4 and 3.
    float values[4];
    for (const VertexMap* m : maps)
        for (uint64_t i = 0; i < m->size; ++i) {
            m->getTime(0.0f, i, values);
            // Values of 1e30 and above count as 1, since adding one would swallow the ordinary
            // values in the sum. A NaN fails the comparison too and counts as 1, which keeps the
            // totals comparable.
            for (int c = 0; c < m->dimension; ++c)
                r.corners += values[c] < 1e30f ? values[c] : 1.0;
        }
    for (uint64_t e = 0; e < info.envelopeCount(); ++e)
        for (float t = -2.0f; t <= 4.0f; t += 0.125f)
            r.envelopes += info.envelopeRecord(e)->core.evalEnvelope(t, 0.0f);
    return r;
}

TEST(Lwo2SharedRead, EveryThreadReadsTheSameObject) {
    LwoBytes c;
    c.chunk("PNTS", lwoPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}}));
    c.chunk("POLS", lwoPolygons("FACE", {{0, 1, 2, 3}, {1, 4, 2}}));
    c.chunk("VMAP", lwoVmap("TXUV", 2, "uv", {{0, 0, {0, 0}}, {1, 0, {1, 0}}, {2, 0, {1, 1}}, {3, 0, {0, 1}}},
                            false));
    // Gives point 2 its own value in polygon 1, (0.5, 0.5), while the same point keeps (1, 1) in
    // polygon 0.
    c.chunk("VMAD", lwoVmap("TXUV", 2, "uv", {{2, 1, {0.5f, 0.5f}}}, true));
    c.chunk("VMAP", lwoVmap("RGBA", 4, "paint", {{4, 0, {0.1f, 0.2f, 0.3f, 0.4f}}}, false));
    c.chunk("VMAP", lwoVmap("NORM", 3, "n", {{0, 0, {0, 0, 1}}}, false));
    c.chunk("ENVL", LwoBytes()
                        .vx(1)
                        .sub("POST", LwoBytes().u2(3))
                        .sub("KEY ", LwoBytes().f4(0).f4(0))
                        .sub("KEY ", LwoBytes().f4(1).f4(2))
                        .sub("SPAN", LwoBytes().id("TCB ").f4(0.2f).f4(0).f4(0))
                        .sub("KEY ", LwoBytes().f4(2).f4(-1)));
    const std::string file = lwoForm("LWO2", c);
    OsLwo2Loader loader(nullptr, nullptr);
    ASSERT_EQ(loader.load(reinterpret_cast<const unsigned char*>(file.data()), file.size(), 0), 1);
    KeepNormals normals;
    // Comes before the lookups below. The NORM map arrives through the receiver, so it is taken
    // from there and not by name.
    loader.getLayer()->attach_vmaps_to_mesh(normals);
    const MeshExt& mesh = *loader.getMesh();
    std::vector<const VertexMap*> maps = {mesh.findVmap("TXUV:uv"), mesh.findVmap("RGBA:paint")};
    ASSERT_TRUE(maps[0] && maps[1]);
    maps.push_back(normals.maps.at(0));

    const Reading alone = readAll(mesh, maps, *loader.surfaceInfo());
    // Sized before the threads start, because each holds a reference to its own element and a
    // growing vector would move them.
    std::vector<Reading> seen(6);
    std::vector<std::thread> threads;
    for (Reading& r : seen)
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round)
                r = readAll(mesh, maps, *loader.surfaceInfo());
        });
    for (std::thread& t : threads)
        t.join();
    for (const Reading& r : seen) {
        // Exact equality is meant: a tolerance could hide a value that changed while it was being
        // read.
        EXPECT_EQ(r.points, alone.points);
        EXPECT_EQ(r.corners, alone.corners);
        EXPECT_EQ(r.envelopes, alone.envelopes);
    }
}

} // namespace

// The fixtures checked by a second, independent reader of object files: the command-line tool of
// the Open Asset Import Library ("assimp info"), which reports the points and triangles it found.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/test_support/temp_dir.h"
#include "lightwave/object/lwo2_loader.h"
#include "lightwave/object/test_support/lwo_writer.h"

namespace {

struct Counts {
    long vertices = -1;
    long faces = -1;
};

bool haveAssimp() {
    return std::system("command -v assimp >/dev/null 2>&1") == 0;
}

// "Vertices:" and "Faces:" of the report; -1 when the tool read nothing.
Counts assimpInfo(const std::string& file, std::string& report) {
    Counts c;
    std::string command = "assimp info '" + file + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return c;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        report += line;
        long v;
        if (std::sscanf(line, "Vertices: %ld", &v) == 1) c.vertices = v;
        if (std::sscanf(line, "Faces: %ld", &v) == 1) c.faces = v;
    }
    pclose(p);
    return c;
}

// Our reading of one layer: its points, and its polygons as triangles.
Counts ours(const std::string& bytes, int layer) {
    OsLwo2Loader loader(nullptr, nullptr);
    Counts c;
    if (loader.load(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), layer) != 1) return c;
    const MeshExt* mesh = loader.getMesh();
    c.vertices = mesh->pointsMap() ? static_cast<long>(mesh->pointsMap()->size) : 0;
    MeshPolygon::Stats s;
    mesh->stats(s);
    c.faces = static_cast<long>(s.triangles);
    return c;
}

// Three flat layers (a fan of quads, a pentagon, a triangle strip), each under one surface, with
// vertex maps of every kind read, clips, envelopes and chunks no reader needs.
std::string layeredObject() {
    LwoBytes c;
    c.chunk("TAGS", lwoStrings({"Floor", "Wall", "Roof"}));
    c.chunk("CLIP", LwoBytes().u4(1).sub("STIL", LwoBytes().s0("images/floor.png")));
    c.chunk("ENVL", LwoBytes().vx(1).sub("KEY ", LwoBytes().f4(0).f4(0)).sub("KEY ", LwoBytes().f4(1).f4(1)));
    c.chunk("LAYR", lwoLayer(0, "floor"));
    c.chunk(
        "PNTS",
        lwoPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {0, 0, 2}, {1, 0, 2}}));
    c.chunk("POLS", lwoPolygons("FACE", {{0, 3, 4, 1}, {1, 4, 5, 2}, {3, 6, 7, 4}}));
    c.chunk("PTAG", lwoPolygonTags("SURF", {{0, 0}, {1, 0}, {2, 0}}));
    c.chunk("VMAP", lwoVmap("TXUV", 2, "uv",
                            {{0, 0, {0, 0}},
                             {1, 0, {0.5f, 0}},
                             {2, 0, {1, 0}},
                             {3, 0, {0, 0.5f}},
                             {4, 0, {0.5f, 0.5f}},
                             {5, 0, {1, 0.5f}},
                             {6, 0, {0, 1}},
                             {7, 0, {0.5f, 1}}},
                            false));
    c.chunk("VMAP", lwoVmap("WGHT", 1, "weight", {{4, 0, {0.5f}}}, false));
    c.chunk("LAYR", lwoLayer(1, "wall", 0, 0, 0));
    c.chunk("PNTS", lwoPoints({{0, 0, 5}, {1, 0, 5}, {1.5f, 1, 5}, {0.5f, 2, 5}, {-0.5f, 1, 5}}));
    c.chunk("POLS", lwoPolygons("FACE", {{0, 1, 2, 3, 4}}));
    c.chunk("PTAG", lwoPolygonTags("SURF", {{0, 1}}));
    c.chunk("VMAP", lwoVmap("RGB ", 3, "tint", {{0, 0, {1, 0, 0}}}, false));
    c.chunk("VMAP", lwoVmap("RGBA", 4, "paint", {{1, 0, {0, 1, 0, 1}}}, false));
    c.chunk("LAYR", lwoLayer(2, "roof"));
    c.chunk("PNTS", lwoPoints({{0, 3, 0}, {1, 3, 0}, {0, 3, 1}, {1, 3, 1}, {0, 3, 2}, {1, 3, 2}}));
    c.chunk("POLS", lwoPolygons("FACE", {{0, 2, 1}, {1, 2, 3}, {2, 4, 3}, {3, 4, 5}}));
    c.chunk("PTAG", lwoPolygonTags("SURF", {{0, 2}, {1, 2}, {2, 2}, {3, 2}}));
    c.chunk("SURF", lwoSurface("Floor"));
    c.chunk("SURF", lwoSurface("Wall"));
    c.chunk("SURF", lwoSurface("Roof"));
    c.chunk("BBOX", LwoBytes().vec(-1, 0, 0).vec(2, 3, 5));
    return lwoForm("LWO2", c);
}

// One flat layer in both formats.
std::string plate(bool lwob) {
    LwoBytes c;
    c.chunk(lwob ? "SRFS" : "TAGS", lwoStrings({"Plate"}));
    if (!lwob) c.chunk("LAYR", lwoLayer(0, "plate"));
    c.chunk("PNTS", lwoPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}));
    if (lwob) {
        c.chunk("POLS", lwobPolygons({{{0, 3, 4, 1}, 1}, {{1, 4, 5, 2}, 1}}));
        c.chunk("SURF", LwoBytes().s0("Plate"));
    } else {
        c.chunk("POLS", lwoPolygons("FACE", {{0, 3, 4, 1}, {1, 4, 5, 2}}));
        c.chunk("PTAG", lwoPolygonTags("SURF", {{0, 0}, {1, 0}}));
        c.chunk("SURF", lwoSurface("Plate"));
    }
    return lwoForm(lwob ? "LWOB" : "LWO2", c);
}

TEST(Lwo2Assimp, PointAndTriangleCountsAgreeWithAnIndependentReader) {
    if (!haveAssimp())
        GTEST_SKIP() << "assimp (Debian package assimp-utils) is not installed: no cross-check";
    TempDir dir("vorn_lwo");
    ASSERT_TRUE(dir.ok());

    const std::string layered = layeredObject();
    ASSERT_TRUE(dir.write("layered.lwo", layered));
    Counts total{0, 0};
    for (int layer = 0; layer < 3; ++layer) {
        Counts c = ours(layered, layer);
        ASSERT_GT(c.vertices, 0) << layer;
        total.vertices += c.vertices;
        total.faces += c.faces;
    }
    std::string report;
    Counts theirs = assimpInfo(dir.path("layered.lwo"), report);
    EXPECT_EQ(theirs.vertices, total.vertices) << report;
    EXPECT_EQ(theirs.faces, total.faces) << report;
    EXPECT_EQ(total.vertices, 19);
    EXPECT_EQ(total.faces, 13);

    // The LWOB form of an object reads as its LWO2 form; the LWO2 form is checked by assimp.
    const std::string lwo2 = plate(false), lwob = plate(true);
    Counts a = ours(lwo2, 0), b = ours(lwob, 0);
    EXPECT_EQ(a.vertices, b.vertices);
    EXPECT_EQ(a.faces, b.faces);
    ASSERT_TRUE(dir.write("plate2.lwo", lwo2));
    ASSERT_TRUE(dir.write("plateb.lwo", lwob));
    report.clear();
    Counts t2 = assimpInfo(dir.path("plate2.lwo"), report);
    EXPECT_EQ(t2.vertices, a.vertices) << report;
    EXPECT_EQ(t2.faces, a.faces) << report;
    report.clear();
    Counts tb = assimpInfo(dir.path("plateb.lwo"), report);
    if (tb.vertices < 0) {
        // Some assimp releases refuse every LWOB file ("Unable to build a valid node graph").
        std::printf("note: assimp did not read the LWOB fixture; compared through its LWO2 form only\n");
    } else {
        EXPECT_EQ(tb.vertices, b.vertices) << report;
        EXPECT_EQ(tb.faces, b.faces) << report;
    }
}

} // namespace

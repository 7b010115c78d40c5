/*
 * Checks that a MeshExt survives being written and read as 3DG1 text, that its JSON and script
 * exports carry the same geometry, and that a grey height map turns into a grid mesh. The round
 * trips share one pattern: a fixture mesh is written to memory or a file, the text goes through a
 * reader, and points, faces and tags are compared with the source. The geo format is read back by
 * MeshExt itself, JSON by an independent parser and the script by a small line parser here. After
 * a geo read, submitDynPolys has to run before the polygons are inspected. Coordinates are
 * compared with a tolerance because the written form drops digits.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "cext/cext_ram.h"
#include "cext/file_path_holder.h"
#include "core/t_string.h"
#include "instance/test_support/script_run_fixture.h"
#include "mesh/mesh_ext.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "scene/vmap_kinds.h"

using namespace meshtest;

namespace {

// A stream reading the text.
struct TextIn {
    // The stream is given a pointer into the member copy, not into the argument, so text must stay
    // declared before ram: members are initialised in the order of declaration. An empty text
    // gives a null pointer and length 0.
    explicit TextIn(const std::string& t) : text(t), ram(text.empty() ? nullptr : &text[0], text.size()) {}
    std::string text;
    cext_ram ram;
};

// Five decimals of the written form (cut, not rounded): relative to the value's size above 1.
void expectNear5(float expected, float actual, const std::string& where) {
    // Cutting can lose almost a whole unit of the fifth decimal, so the bound is that unit plus
    // one percent. For 0.005 the tolerance is 1.01e-5, for 12345.6 it grows to about 0.125.
    const float scale = std::fabs(expected) > 1.0f ? std::fabs(expected) : 1.0f;
    EXPECT_NEAR(expected, actual, 1.01e-5f * scale) << where;
}

// Compares the first n points at time 0.5. The map sizes are not compared, so the caller has to
// know that both maps hold n rows. The assertion for null maps leaves only this helper; the
// calling test goes on.
void expectSamePoints(VertexVecMap* a, VertexVecMap* b, uint64_t n) {
    ASSERT_TRUE(a && b);
    for (uint64_t i = 0; i < n; ++i) {
        vec p, q;
        a->getVecTime(0.5f, i, &p);
        b->getVecTime(0.5f, i, &q);
        const std::string where = "point " + std::to_string(i);
        expectNear5(p.x, q.x, where);
        expectNear5(p.y, q.y, where);
        expectNear5(p.z, q.z, where);
    }
}

// Exports into a memory stream that starts empty and returns what was written. The result is
// checked with EXPECT because the ASSERT macros cannot be used in a function that returns a value.
std::string geoOf(MeshExt& m) {
    cext_ram ram(nullptr, 0);
    EXPECT_EQ(m.exportGeo(&ram), 1);
    return textOf(ram);
}

// Reads the text; the result, and the reason of a failure in *why.
int readGeo(MeshExt& m, const std::string& text, std::string* why = nullptr) {
    TextIn in(text);
    t_string reason;
    const int r = m.importGeo(&in.ram, &reason);
    // The reason may hold no text at all, and a std::string must not be assigned a null pointer.
    if (why) *why = reason.c_str() ? reason.c_str() : "";
    return r;
}

// A mesh of every polygon size the format carries, with coordinates in both number forms.
void mixedMesh(MeshExt& m) {
    // Values such as 1500, 0.005 and 3e-4 bring out the exponent form, the others the plain one.
    // Seven points are needed so that the last one can belong to a single polygon.
    setPoints(m, pointsMap({{0, 0, 0},
                            {1500, 0.005f, -2.5f},
                            {999.99f, 0.01f, 1},
                            {-0.125f, 3e-4f, 12345.6f},
                            {1, 1, 1},
                            {2, -2, 0.5f},
                            {7, 8, 9}}));
    addPoly(m, {0, 1, 2}, 0);
    addPoly(m, {0, 2, 3, 4}, 7);
    addPoly(m, {1, 2, 3, 4, 5}, 2);
    // The only user of point 6 and the only polygon with tag 3. Being skipped, it lets the tests
    // see whether a writer leaves out the polygon and what happens to its point.
    addPoly(m, {6, 5, 4}, 3, 0, MeshPolygon::flagSkipped);
    addPoly(m, {3, 1, 0}, 1);
}

// Corner lists of the polygons that are not skipped, in mesh order, so a source with a skipped
// polygon can be compared directly with a mesh read back without it.
std::vector<std::vector<uint64_t>> facesOf(const MeshExt& m) {
    std::vector<std::vector<uint64_t>> out;
    for (uint64_t i = 0; i < m.polyCount; ++i)
        if (!m.polys[i].skipped()) out.push_back(corners(m.polys[i]));
    return out;
}

} // namespace

TEST(MeshGeo, RoundTripKeepsPointsPolygonsAndTags) {
    MeshExt source;
    mixedMesh(source);
    const std::string text = geoOf(source);
    MeshExt back;
    ASSERT_EQ(readGeo(back, text), 1) << text;
    // The read leaves its polygons pending; they are submitted here so that polyCount and polys
    // can be checked.
    back.submitDynPolys();
    // The skipped polygon is not written, but its points count towards the written range.
    ASSERT_EQ(back.pointsMap()->size, 7u);
    expectSamePoints(source.pointsMap(), back.pointsMap(), 7);
    EXPECT_EQ(facesOf(back), facesOf(source));
    // The tags of mixedMesh in order, without the 3 of the skipped polygon. The count is asserted
    // before the loop so that it cannot index past the polygons.
    const int tags[] = {0, 7, 2, 1};
    ASSERT_EQ(back.polyCount, 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back.polys[i].tag, tags[i]);
    // Written again, the read-back mesh gives the same lines, without the point that only the
    // skipped polygon used.
    std::string again = text;
    // The first line holding just 7 is the point count right after the header. The mesh read back
    // has no polygon using point 6, so its highest used index is 5 and it writes 6 points.
    again.replace(again.find("\n7\n"), 3, "\n6\n");
    // Removes the line of point 6, whose six characters include the line end. After these two
    // edits the polygon lines must match unchanged.
    again.erase(again.find("7 8 9\n"), 6);
    EXPECT_EQ(geoOf(back), again);
}

// Pins the exact text: header, point count, one line per point, then for each polygon its corner
// count, corners and tag.
TEST(MeshGeo, WrittenLayout) {
    MeshExt m;
    setPoints(
        m, pointsMap({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 3, 3}, {4, 4, 4}, {1500, 0.005f, 1}, {9, 9, 9}}));
    // The highest corner is 5, so six points are written. Points 2, 3 and 4 stay although nothing
    // uses them, since dropping them would shift index 5; point 6 at (9, 9, 9) goes.
    addPoly(m, {0, 1, 5}, -2);
    // Points above the highest used index are left out; numbers use the exponent form beyond
    // two decimal places of magnitude.
    EXPECT_EQ(geoOf(m), "3DG1\n6\n0 0 0\n1 0 0\n0 1 0\n3 3 3\n4 4 4\n1.5e3 5e-3 1\n3 0 1 5 -2\n");
    MeshExt empty;
    // A point without any polygon is above the used range, so the file is valid but holds a count
    // of 0 and no points.
    setPoints(empty, pointsMap({{1, 2, 3}}));
    EXPECT_EQ(geoOf(empty), "3DG1\n0\n");
    // Having no points map at all is different from having unused points: the export fails instead
    // of writing an empty file.
    MeshExt noPoints;
    cext_ram ram(nullptr, 0);
    EXPECT_EQ(noPoints.exportGeo(&ram), 0);
}

TEST(MeshGeo, ReaderTakesAnySeparatorsAndSkipsEmptyPolygonLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::vector<uint64_t>> polys;
        std::vector<int> tags;
    };
    // The corners of a unit square. Point 2 is (1, 1, 0) in each case, including the one that
    // spells out its own points, so one check after the read covers the coordinates.
    const std::string pts = "4\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n";
    // A corner count of zero or below drops the rest of its own line and nothing more: "0 9 9 9"
    // and "-3 1 2" give no polygon, while a lone "0" must not swallow the "3 1 2 3 1" on the
    // following line.
    const Case cases[] = {
        {"spaces", "3DG1\n" + pts + "4 0 1 2 3 7\n", {{0, 1, 2, 3}}, {7}},
        {"commas and tabs", "3DG1,4;0,0,0\t1,0,0\t1,1,0\t0,1,0\n3,0,1,2,\t5\n", {{0, 1, 2}}, {5}},
        {"zero count line", "3DG1\n" + pts + "0 9 9 9\n3 1 2 3 1\n", {{1, 2, 3}}, {1}},
        {"zero count alone on its line", "3DG1\n" + pts + "0\n3 1 2 3 1\n", {{1, 2, 3}}, {1}},
        {"negative count", "3DG1\n" + pts + "-3 1 2\n3 0 1 2 4\n", {{0, 1, 2}}, {4}},
        {"no final line end", "3DG1\n" + pts + "3 0 1 2 6", {{0, 1, 2}}, {6}},
        {"points only", "3DG1\n" + pts, {}, {}},
    };
    for (const Case& c : cases) {
        MeshExt m;
        ASSERT_EQ(readGeo(m, c.text), 1) << c.name;
        m.submitDynPolys();
        EXPECT_EQ(facesOf(m), c.polys) << c.name;
        // Bounded by both sizes, so a polygon that was not read shows up as a failed face
        // comparison and not as a read past the array.
        for (size_t i = 0; i < c.tags.size() && i < m.polyCount; ++i)
            EXPECT_EQ(m.polys[i].tag, c.tags[i]) << c.name;
        vec p;
        m.pointsMap()->getVecTime(0.5f, 2, &p);
        EXPECT_EQ(p, vec(1, 1, 0)) << c.name;
    }
}

TEST(MeshGeo, BadFilesFailWithAReasonAndLeaveAnEmptyMesh) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Counts far beyond the text must be refused, as must corners outside the points: with three
    // points, index 3 is already one too far. 1e999 overflows even a double, while -5e94 fits a
    // double but not a float. The case ending inside a polygon has a complete one before it, which
    // must not survive either.
    std::vector<Case> cases = {
        {"empty", ""},
        {"short header", "3DG"},
        {"no point count", "3DG1\n"},
        {"negative point count", "3DG1\n-4\n"},
        {"point count beyond the file", "3DG1\n4000000000000\n0 0 0\n"},
        {"corner count beyond the file", "3DG1\n3\n0 0 0 1 0 0 0 1 0\n2000000000 0 1 2 0\n"},
        {"corner count beyond int", "3DG1\n3\n0 0 0 1 0 0 0 1 0\n99999999999999999 0 1 2 0\n"},
        {"corner on a missing point", "3DG1\n3\n0 0 0 1 0 0 0 1 0\n3 0 1 3 0\n"},
        {"corner on a negative point", "3DG1\n3\n0 0 0 1 0 0 0 1 0\n3 0 -1 2 0\n"},
        {"ends inside a polygon", "3DG1\n3\n0 0 0 1 0 0 0 1 0\n3 0 1 2 0\n3 0 1"},
        {"no surface number", "3DG1\n3\n0 0 0 1 0 0 0 1 0\n3 0 1 2"},
        {"infinite coordinate", "3DG1\n3\n0 0 0 1 0 0 0 1e999 0\n3 0 1 2 0\n"},
        {"coordinate beyond single precision", "3DG1\n3\n0 0 0 1 0 0 0 -5e94 0\n3 0 1 2 0\n"},
    };
    // A header differing in any one place.
    for (int i = 0; i < 4; ++i) {
        // Valid apart from the character replaced next, so a failure can only come from the
        // header.
        std::string t = "3DG1\n3\n0 0 0 1 0 0 0 1 0\n3 0 1 2 0\n";
        t[i] = 'x';
        cases.push_back({"header", t});
    }
    for (const Case& c : cases) {
        MeshExt m;
        // Polygons already there (and pending ones) are dropped, whatever the file holds.
        setPoints(m, pointsMap({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
        addPoly(m, {0, 1, 2});
        // Left pending on purpose. If the failed read kept it, the submitDynPolys after the read
        // would add it to the mesh and the count would not be 0.
        m.allocDynPoly(3);
        std::string why;
        EXPECT_EQ(readGeo(m, c.text, &why), 0) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
        m.submitDynPolys();
        EXPECT_EQ(m.polyCount, 0u) << c.name;
    }
}

// The readers and writers over files opened through an instance.
class MeshFilesThroughInstance : public ScriptFilesTest {};

// Runs the geo round trip through real files, then the failures: a file with an impossible count,
// paths that cannot be opened, a device that takes no data, and a mesh without points.
TEST_F(MeshFilesThroughInstance, FilesRoundTripAndHostileFilesAreReported) {
    MeshExt source;
    mixedMesh(source);
    const std::string path = tmp.path("m.geo");
    ASSERT_EQ(source.exportGeo(*w, path.c_str()), 1);
    MeshExt back;
    ASSERT_EQ(back.import(*w, path.c_str(), 0, nullptr), 1);
    back.submitDynPolys();
    EXPECT_EQ(facesOf(back), facesOf(source));
    expectSamePoints(source.pointsMap(), back.pointsMap(), 7);
    // Successful reads and writes print nothing. This also makes sure that the message checked
    // next comes from the bad file.
    EXPECT_EQ(output(), "");

    // Claims 999999999999 points but holds one; the report has to name both the file and that
    // number.
    const std::string hostile = writeFile("bad.geo", "3DG1\n999999999999\n1 2 3\n");
    MeshExt bad;
    EXPECT_EQ(bad.importGeo(*w, hostile.c_str()), 0);
    // Kept in a variable because taking the output also empties it, which the later checks for
    // silence rely on.
    const std::string said = output();
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(said.rfind("!!! Mesh file '" + hostile + "' ", 0), 0u) << said;
    EXPECT_NE(said.find("999999999999"), std::string::npos) << said;

    // A file that cannot be opened only fails; the command reports it.
    EXPECT_EQ(bad.importGeo(*w, tmp.path("missing.geo").c_str()), 0);
    EXPECT_EQ(output(), "");
    // The folder does not exist, so the file cannot be created, and each of the three writers has
    // to return 0.
    const std::string folderPath = tmp.path("no-such-folder/x.geo");
    EXPECT_EQ(source.exportGeo(*w, folderPath.c_str()), 0);
    EXPECT_EQ(source.exportJson(*w, folderPath.c_str(), 0), 0);
    EXPECT_EQ(source.exportVornScript(*w, folderPath.c_str(), "m", 0), 0);

    // A write that does not reach the disk fails the export.
    EXPECT_EQ(source.exportGeo(*w, "/dev/full"), 0);
    // On Linux this device opens normally but refuses the data with a "no space" error. With
    // buffered output that error may appear only on flush or close, so a writer that looked at the
    // open alone would report success.
    EXPECT_EQ(source.exportJson(*w, "/dev/full", 0), 0);
    EXPECT_EQ(source.exportVornScript(*w, "/dev/full", "m", 0), 0);

    const std::string json = tmp.path("m.json"), script = tmp.path("m.vs");
    EXPECT_EQ(source.exportJson(*w, json.c_str(), 0), 1);
    EXPECT_EQ(source.exportVornScript(*w, script.c_str(), "m", 0), 1);
    MeshExt noPoints;
    EXPECT_EQ(noPoints.exportJson(*w, tmp.path("none.json").c_str(), 0), 0);
    // Opening for reading does not create the file, so a null result shows that the refused export
    // left nothing behind.
    EXPECT_EQ(std::fopen(tmp.path("none.json").c_str(), "rb"), nullptr);
}

// The files open through the instance itself: a read finds a bare name in the instance's search
// paths, and every open shows in the instance's file trace.
TEST_F(MeshFilesThroughInstance, FilesOpenThroughTheInstancesPathsAndTrace) {
    // A single quad with tag 1, stored in the temporary folder and later asked for by its bare
    // name.
    ASSERT_TRUE(tmp.write("quad.geo", "3DG1\n4\n0 0 0\n2 0 0\n2 1 0\n0 1 0\n4 0 1 2 3 1\n"));
    ASSERT_NE(w->paths(), nullptr);
    // Without this entry the bare name would not lead to the temporary folder.
    w->paths()->add(tmp.path("").c_str());
    // Turns on the trace lines that the test looks for; they arrive in the same output as error
    // messages.
    w->debugFlags |= winstance::debugFileOpen;

    MeshExt quad;
    ASSERT_EQ(quad.importGeo(*w, "quad.geo"), 1) << output();
    quad.submitDynPolys();
    EXPECT_EQ(quad.polyCount, 1u);
    const std::string read = output();
    // The trace shows the name as it was asked for, not the full path that the search found.
    EXPECT_NE(read.find("DBG File 'quad.geo' opened"), std::string::npos) << read;

    const std::string written = tmp.path("copy.geo");
    ASSERT_EQ(quad.exportGeo(*w, written.c_str()), 1);
    const std::string wrote = output();
    EXPECT_NE(wrote.find("DBG File '" + written + "' opened"), std::string::npos) << wrote;
}

// ---------------------------------------------------------------- JSON

namespace {

// Parses with exceptions turned off: malformed text gives a discarded value, which the tests check
// first so that they can print the text. The raw text is handed out too, for checks on its layout.
nlohmann::json jsonOf(MeshExt& m, int flags, std::string* text = nullptr) {
    cext_ram ram(nullptr, 0);
    EXPECT_EQ(m.exportJson(&ram, flags), 1);
    const std::string t = textOf(ram);
    if (text) *text = t;
    return nlohmann::json::parse(t, nullptr, false);
}

// Gives each sample its own value: row r, column c holds base + r + c/64. The step of 1/64 is
// exact in binary, and with fewer than 64 columns the rows cannot overlap; row 6, column 39 of a
// map based at 100 holds 106.609375.
void addMap(MeshExt& m, const char* name, int dim, uint64_t rows, uint32_t kind, double base) {
    VmapNDim* map = new VmapNDim;
    map->resize(dim, rows);
    std::vector<double> v(dim);
    for (uint64_t r = 0; r < rows; ++r) {
        for (int c = 0; c < dim; ++c)
            v[c] = base + r + c / 64.0;
        map->storeSample(r, 0, v.data());
    }
    // The index kind decides whether the JSON export lists the map under pointUvs or polyUvs.
    map->setIndexKind(kind);
    VmapLink link;
    vmapLinkTo(link, map);
    m.vmaps()->replace(link, name);
}

} // namespace

TEST(MeshJson, AnIndependentReaderSeesPointsTrianglesAndMaps) {
    MeshExt m;
    mixedMesh(m);
    addMap(m, "uv", 2, 7, VertexMap::indexPerPoint, 0);
    // The name holds quotes and a backslash, which the writer has to escape for the JSON to parse
    // and the key to come back unchanged.
    addMap(m, "weights \"w\"\\", 40, 7, VertexMap::indexPerPoint, 100);
    addMap(m, "cornerUv", 2, 12, VertexMap::indexPerCorner, 50);
    std::string text;
    const nlohmann::json j = jsonOf(m, 0, &text);
    ASSERT_FALSE(j.is_discarded()) << text;
    // Seven points with three numbers each. Unlike the geo format, JSON gets point 6 even though
    // only the skipped polygon uses it.
    ASSERT_EQ(j["vertices"].size(), 21u);
    for (uint64_t i = 0; i < 7; ++i) {
        vec p;
        m.pointsMap()->getVecTime(0.5f, i, &p);
        expectNear5(p.x, j["vertices"][3 * i].get<float>(), "x");
        expectNear5(p.y, j["vertices"][3 * i + 1].get<float>(), "y");
        expectNear5(p.z, j["vertices"][3 * i + 2].get<float>(), "z");
    }
    // Only triangles that are not skipped.
    EXPECT_EQ(j["triangles"], nlohmann::json::parse("[0,1,2,3,1,0]"));
    // The two maps indexed per point; the one indexed per corner is expected under polyUvs.
    ASSERT_EQ(j["pointUvs"].size(), 2u);
    EXPECT_EQ(j["pointUvs"]["uv"]["dim"], 2);
    EXPECT_EQ(j["pointUvs"]["uv"]["vertices"].size(), 14u);
    // A map wider than the common sizes comes through whole, its awkward name intact.
    const nlohmann::json& wide = j["pointUvs"]["weights \"w\"\\"];
    EXPECT_EQ(wide["dim"], 40);
    // Seven rows of 40 values in one flat list, row after row, which is why the loop below reads
    // at r * 40 + c.
    ASSERT_EQ(wide["vertices"].size(), 280u);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 40; ++c)
            expectNear5(100 + r + c / 64.0f, wide["vertices"][r * 40 + c].get<float>(), "wide");
    ASSERT_EQ(j["polyUvs"].size(), 1u);
    // The 12 rows of two values are written as they stand.
    EXPECT_EQ(j["polyUvs"]["cornerUv"]["vertices"].size(), 24u);
    EXPECT_EQ(j["exporter"], "Vorn 3.0 RC2+");
    EXPECT_FALSE(j.contains("pointNormal") || j.contains("polyNormal"));
}

// Flag 1 writes the JSON without line breaks, flag 2 adds normals. Where the normals land depends
// on their index kind: per corner under polyNormal, per point under pointNormal.
TEST(MeshJson, OneLineAndNormalsFlags) {
    MeshExt m;
    unitCube(m);
    addPoly(m, {0, 1, 2});
    std::string text;
    nlohmann::json j = jsonOf(m, 1, &text);
    ASSERT_FALSE(j.is_discarded()) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(j["triangles"], nlohmann::json::parse("[0,1,2]"));

    j = jsonOf(m, 2, &text);
    ASSERT_FALSE(j.is_discarded()) << text;
    // Automatic normals are made per polygon corner: 6 quads and a triangle.
    ASSERT_TRUE(j.contains("polyNormal")) << text;
    const nlohmann::json& n = j["polyNormal"];
    // Six quads and a triangle have 6 * 4 + 3 = 27 corners, each with three numbers.
    ASSERT_EQ(n.size(), 3u * 27u);
    for (size_t r = 0; r < 27; ++r) {
        const double len = std::sqrt(n[3 * r].get<double>() * n[3 * r].get<double>() +
                                     n[3 * r + 1].get<double>() * n[3 * r + 1].get<double>() +
                                     n[3 * r + 2].get<double>() * n[3 * r + 2].get<double>());
        EXPECT_NEAR(len, 1.0, 1e-4) << r;
    }
    // Point-indexed shading normals are exported under their own key.
    MeshExt p;
    unitCube(p);
    VmapVecLink nl;
    // One normal for each of the cube's eight points, which gives the 24 numbers expected below.
    nl.set(
        pointsMap({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
    p.attachNormalVertexmap(nl, 0);
    j = jsonOf(p, 2, &text);
    ASSERT_TRUE(j.contains("pointNormal")) << text;
    EXPECT_EQ(j["pointNormal"].size(), 24u);
}

// ---------------------------------------------------------------- script

namespace {

// The points and polygons that the exported script's data and polygon lines give back.
struct ScriptBack {
    // Flat list of x, y, z for one point after another; point i starts at 3 * i.
    std::vector<float> values;
    std::vector<std::vector<uint64_t>> polys;
    // Parallel to polys: entry i is the tag of polygon i.
    std::vector<int> tags;
};

// Picks out two kinds of line by their prefix and ignores the rest. It relies on each command
// standing on one line with its list between braces: "meshAddPoly msh,7,{0,2,3,4};" gives tag 7
// and corners 0, 2, 3, 4.
ScriptBack readScript(const std::string& text, const std::string& name) {
    ScriptBack b;
    std::istringstream lines(text);
    std::string line;
    const std::string data = "vertexData " + name + "Vertices,", poly = "meshAddPoly " + name + ",";
    while (std::getline(lines, line)) {
        if (line.rfind(data, 0) == 0) {
            std::string body = line.substr(line.find('{') + 1);
            body = body.substr(0, body.find('}'));
            std::istringstream v(body);
            std::string item;
            while (std::getline(v, item, ','))
                b.values.push_back(std::stof(item));
        } else if (line.rfind(poly, 0) == 0) {
            std::string rest = line.substr(poly.size());
            // The prefix already took the comma before the tag, and stoi stops at the one after
            // it.
            b.tags.push_back(std::stoi(rest));
            std::string body = rest.substr(rest.find('{') + 1);
            body = body.substr(0, body.find('}'));
            std::istringstream v(body);
            std::string item;
            std::vector<uint64_t> corners;
            while (std::getline(v, item, ','))
                corners.push_back(std::stoull(item));
            b.polys.push_back(corners);
        }
    }
    return b;
}

} // namespace

// Checks the fixed opening lines and command spellings literally, then parses the data back so
// that number formatting is judged by value and not by text.
TEST(MeshScript, ExportRebuildsPointsAndPolygonsWithTheCurrentCommands) {
    MeshExt m;
    mixedMesh(m);
    cext_ram ram(nullptr, 0);
    ASSERT_EQ(m.saveScript(&ram, "msh", 0), 1);
    const std::string text = textOf(ram);
    EXPECT_EQ(
        text.rfind("// Vorn script exported from Vorn\nmesh msh;\nvertexMap mshVertices,3,fixedSize,7;\n", 0),
        0u)
        << text;
    EXPECT_NE(text.find("\nmeshOp msh,points,mshVertices;\n"), std::string::npos) << text;
    // The mesh carries no extra vertex maps, so no command for them may appear.
    EXPECT_EQ(text.find("meshVmap"), std::string::npos) << text;
    EXPECT_NE(text.find("\nmeshAddPoly msh,7,{0,2,3,4};\n"), std::string::npos) << text;
    const ScriptBack b = readScript(text, "msh");
    ASSERT_EQ(b.values.size(), 21u);
    for (uint64_t i = 0; i < 7; ++i) {
        vec p;
        m.pointsMap()->getVecTime(0.5f, i, &p);
        expectNear5(p.x, b.values[3 * i], "x");
        expectNear5(p.y, b.values[3 * i + 1], "y");
        expectNear5(p.z, b.values[3 * i + 2], "z");
    }
    // The skipped polygon is left out.
    EXPECT_EQ(b.polys, facesOf(m));
    EXPECT_EQ(b.tags, (std::vector<int>{0, 7, 2, 1}));
}

TEST(MeshScript, VariableNamesThatAreNoPlainNameAreRefused) {
    MeshExt m;
    mixedMesh(m);
    // Each of these would break the statements the name is pasted into. "m;render", for one, would
    // end the declaration early and start a second command.
    for (const char* bad : {"", "1m", "m;render", "a b", "x,y", "m\n"}) {
        cext_ram ram(nullptr, 0);
        EXPECT_EQ(m.saveScript(&ram, bad, 0), 0) << bad;
        // The name has to be checked before the first write, so that a refusal leaves the stream
        // empty.
        EXPECT_EQ(ram.dataLength, 0u) << bad;
    }
    cext_ram ram(nullptr, 0);
    EXPECT_EQ(m.saveScript(&ram, nullptr, 0), 0);
    MeshExt noPoints;
    EXPECT_EQ(noPoints.saveScript(&ram, "m", 0), 0);
}

// ---------------------------------------------------------------- height maps

namespace {

// A grey bitmap whose pixel (x, y) holds f(x, y).
std::unique_ptr<BitmapFloatGray> greyBitmap(int w, int h, float (*f)(int, int)) {
    // Sizes of 0 leave the bitmap without pixels, which gives the tests an empty but non-null
    // input. Pixels are stored row by row, (x, y) at y * w + x.
    std::unique_ptr<BitmapFloatGray> b(new BitmapFloatGray);
    if (w > 0 && h > 0) {
        b->alloc(w, h);
        float* px = static_cast<float*>(b->pixels());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                px[y * w + x] = f(x, y);
    }
    return b;
}

// Different slopes in x and y, so that swapped axes would show. On the 5 by 3 bitmap the values
// run from 0 to 0.4 + 0.1 = 0.5.
float ramp(int x, int y) {
    return 0.1f * x + 0.05f * y;
}

} // namespace

TEST(MeshHeightMap, GridPointsSitAtTheirGreyBetweenTheTwoPatches) {
    // Unit square at height 0 and at height 2; the lower one's fourth corner is lifted and gets
    // put back into the plane of the other three.
    const vec corners[2][4] = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.3f}},
                               {{0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0, 1, 2}}};
    const int W = 5, H = 3;
    auto bitmap = greyBitmap(W, H, ramp);
    MeshExt m;
    ASSERT_EQ(m.importHeightMap(bitmap.get(), corners), 1);
    ASSERT_EQ(m.pointsMap()->size, uint64_t(W * H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Positions divide by W and H, not by one less, so the last column of five sits at x =
            // 0.8 and not at 1. Height is the grey times the distance of 2 between the patches:
            // pixel (4, 2) has grey 0.5 and lies at z = 1. The lifted corner must not show in any
            // height.
            vec p;
            m.pointsMap()->getVecTime(0.5f, uint64_t(y * W + x), &p);
            EXPECT_NEAR(p.x, float(x) / W, 1e-6f);
            EXPECT_NEAR(p.y, float(y) / H, 1e-6f);
            EXPECT_NEAR(p.z, 2 * ramp(x, y), 1e-5f) << x << "," << y;
        }
    ASSERT_EQ(m.polyCount, uint64_t((W - 1) * (H - 1)));
    // Points are numbered row by row, so with W = 5 the first cell joins 5, 6, 1 and 0: it starts
    // in row 1 and ends in row 0.
    EXPECT_EQ(meshtest::corners(m.polys[0]), (std::vector<uint64_t>{W, W + 1, 1, 0}));
    for (uint64_t i = 0; i < m.polyCount; ++i) {
        EXPECT_EQ(m.polys[i].count, 4);
        EXPECT_EQ(m.polys[i].tag, 0);
        EXPECT_EQ(m.polys[i].flags, 0x20u);
    }
    // The same corner order in the last cell: 13, 14, 9, 8 out of 15 points.
    EXPECT_EQ(meshtest::corners(m.polys[m.polyCount - 1]),
              (std::vector<uint64_t>{uint64_t((H - 1) * W + W - 2), uint64_t((H - 1) * W + W - 1),
                                     uint64_t((H - 2) * W + W - 1), uint64_t((H - 2) * W + W - 2)}));
}

TEST(MeshHeightMap, BitmapsWithoutCellsMakeNoMesh) {
    const vec corners[2][4] = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                               {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}};
    struct Case {
        int w, h, result;
        uint64_t polys;
    };
    // 2x2 is the smallest bitmap with a cell and gives one quad. A single row or column has pixels
    // but no cell between them, so the import fails just as it does for an empty bitmap.
    for (const Case c : {Case{2, 2, 1, 1}, Case{1, 5, 0, 0}, Case{5, 1, 0, 0}, Case{0, 0, 0, 0}}) {
        auto bitmap = greyBitmap(c.w, c.h, ramp);
        MeshExt m;
        EXPECT_EQ(m.importHeightMap(bitmap.get(), corners), c.result) << c.w << "x" << c.h;
        EXPECT_EQ(m.polyCount, c.polys);
    }
    MeshExt m;
    EXPECT_EQ(m.importHeightMap(nullptr, corners), 0);
}

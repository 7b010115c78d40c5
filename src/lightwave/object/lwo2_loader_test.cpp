/*
 * Builds LightWave object files in memory as byte strings, feeds them to OsLwo2Loader and checks
 * the mesh, surfaces, clips, envelopes and messages that come out. The chunk writers give a body,
 * lwoForm wraps it as LWO2 or LWOB, and loadBytes hands it to the loader with a layer number.
 * Well-formed objects are expected to return 1, while broken ones return a negative code and leave
 * nothing loaded. The fence test goes through real files and read() instead, where 0 means the
 * file could not be had. Tests make their own loaders, so no state passes from one to another.
 */
#include "lightwave/object/lwo2_loader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cfloat>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "cext/cext_fence.h"
#include "cext/test_support/file_system_test.h"
#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/test_support/lines_stream.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "scene/vmap_kinds.h"
#include "platform/text_stream.h"

namespace {

// Takes the length from the string, not from a terminating zero, so chunk lengths and other zero
// bytes inside the file reach the loader. The loader's own result code is returned unchanged.
int loadBytes(OsLwo2Loader& loader, const std::string& bytes, int layer) {
    return loader.load(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), layer);
}

// Copies the corner indices into a vector so that one EXPECT_EQ compares both their number and
// their order. A polygon with the right points in another winding therefore fails.
std::vector<uint64_t> corners(const MeshPolygon& p) {
    return std::vector<uint64_t>(p.indices, p.indices + p.count);
}

// Reads the position through the points map at time 0. The map must exist, so tests check
// pointsMap() before they call this.
vec pointOf(const MeshExt& mesh, uint64_t i) {
    vec v;
    mesh.pointsMap()->getVecTime(0.0f, i, &v);
    return v;
}

// Two layers with their own geometry; tags, surfaces, a clip and an envelope spread between them.
std::string twoLayerObject() {
    // The order of the chunks is the point here: PNTS, POLS and PTAG belong to the LAYR before
    // them, while the CLIP stands in the stretch of layer 1 and the ENVL and both SURF chunks in
    // that of layer 2. A reader that skipped a whole unwanted stretch would lose them.
    LwoBytes c;
    c.chunk("TAGS", lwoStrings({"Red", "Blue", "Unused"}));
    c.chunk("LAYR", lwoLayer(1, "first", 0.5f, 0, 0));
    c.chunk("PNTS", lwoPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}}));
    c.chunk("POLS", lwoPolygons("FACE", {{0, 1, 2, 3}, {1, 4, 2}}));
    // Each pair is a polygon and then a tag index, so polygon 0 gets tag 1 (Blue) and polygon 1
    // gets tag 0 (Red).
    c.chunk("PTAG", lwoPolygonTags("SURF", {{0, 1}, {1, 0}}));
    c.chunk("CLIP", LwoBytes().u4(7).sub("STIL", LwoBytes().s0("maps/wood.png")));
    // The last two numbers are the pivot's z, 3, and the layer flags, 1; the test reads both back
    // to show that the fields come from the layer asked for.
    c.chunk("LAYR", lwoLayer(2, "second", 0, 0, 3, 1));
    c.chunk("PNTS", lwoPoints({{0, 0, 5}, {1, 0, 5}, {1, 1, 5}}));
    c.chunk("POLS", lwoPolygons("FACE", {{2, 1, 0}}));
    c.chunk("PTAG", lwoPolygonTags("SURF", {{0, 1}}));
    c.chunk("ENVL", LwoBytes().vx(1).sub("KEY ", LwoBytes().f4(0).f4(1)));
    // Red and Blue come in the same order as their tags, so tag index and surface index agree in
    // this object. SurfacesFindTheirTagsAndPolygonsTheirSurfaces sets the two apart.
    c.chunk("SURF", lwoSurface("Red"));
    c.chunk("SURF", lwoSurface("Blue", "Red"));
    return lwoForm("LWO2", c);
}

TEST(Lwo2Loader, ReadsOnlyTheWantedLayerButTheWholeObjectsSurfacesClipsAndEnvelopes) {
    const std::string file = twoLayerObject();
    {
        OsLwo2Loader loader(nullptr, nullptr);
        // The preconditions use ASSERT because the lines below dereference the mesh and index its
        // polygons; a plain EXPECT would go on into a null pointer.
        ASSERT_EQ(loadBytes(loader, file, 1), 1);
        MeshExt* mesh = loader.getMesh();
        ASSERT_TRUE(mesh && mesh->pointsMap());
        EXPECT_EQ(mesh->pointsMap()->size, 5u);
        ASSERT_EQ(mesh->polyCount, 2u);
        EXPECT_EQ(corners(mesh->polys[0]), (std::vector<uint64_t>{0, 1, 2, 3}));
        EXPECT_EQ(corners(mesh->polys[1]), (std::vector<uint64_t>{1, 4, 2}));
        EXPECT_EQ(pointOf(*mesh, 4), vec(2, 0, 0));
        // Tags 1 (Blue) and 0 (Red) become the surfaces that carry those names.
        EXPECT_EQ(mesh->polys[0].tag, 1);
        EXPECT_EQ(mesh->polys[1].tag, 0);
        EXPECT_STREQ(loader.layerName.c_str(), "first");
        EXPECT_FLOAT_EQ(loader.getLayer()->pivot[0], 0.5f);
        EXPECT_EQ(loader.clips.count(), 1u);
        ASSERT_NE(loader.surfaceInfo(), nullptr);
        EXPECT_EQ(loader.surfaceInfo()->surfaceTable.size(), 2u);
        EXPECT_EQ(loader.surfaceInfo()->envelopeCount(), 1u);
    }
    {
        OsLwo2Loader loader(nullptr, nullptr);
        ASSERT_EQ(loadBytes(loader, file, 2), 1);
        MeshExt* mesh = loader.getMesh();
        ASSERT_TRUE(mesh && mesh->pointsMap());
        EXPECT_EQ(mesh->pointsMap()->size, 3u);
        ASSERT_EQ(mesh->polyCount, 1u);
        // Corner indices count from the start of the layer's own points. Layer 2 has three points
        // and its polygon names 2, 1, 0, not numbers shifted by the five points of layer 1.
        EXPECT_EQ(corners(mesh->polys[0]), (std::vector<uint64_t>{2, 1, 0}));
        EXPECT_EQ(pointOf(*mesh, 2), vec(1, 1, 5));
        EXPECT_EQ(mesh->polys[0].tag, 1);
        EXPECT_STREQ(loader.layerName.c_str(), "second");
        EXPECT_EQ(loader.getLayer()->flags, 1);
        EXPECT_FLOAT_EQ(loader.getLayer()->pivot[2], 3.0f);
        // The clip and the envelope of the other layer's stretch are read all the same.
        ASSERT_EQ(loader.clips.count(), 1u);
        // The display name is the last part of the path: "maps/wood.png" gives "wood.png".
        EXPECT_STREQ(loader.clips.at(0)->displayName.c_str(), "wood.png");
        EXPECT_EQ(loader.surfaceInfo()->envelopeCount(), 1u);
        EXPECT_EQ(loader.surfaceInfo()->surfaceTable.size(), 2u);
    }
    {
        // A layer the file does not have: no geometry, the rest as ever.
        OsLwo2Loader loader(nullptr, nullptr);
        // Asking for a missing layer is not an error. The load still returns 1 and there is a mesh
        // object, but its points map is null, so a result of 1 alone does not promise geometry.
        ASSERT_EQ(loadBytes(loader, file, 9), 1);
        EXPECT_EQ(loader.getMesh()->polyCount, 0u);
        EXPECT_EQ(loader.getMesh()->pointsMap(), nullptr);
        EXPECT_EQ(loader.surfaceInfo()->surfaceTable.size(), 2u);
    }
}

TEST(Lwo2Loader, SurfacesFindTheirTagsAndPolygonsTheirSurfaces) {
    // There is no LAYR chunk, and the load asks for layer 0: geometry that stands before any layer
    // header is found under that number.
    LwoBytes c;
    c.chunk("TAGS", lwoStrings({"A", "B", "C", "Orphan"}));
    c.chunk("PNTS", lwoPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    c.chunk("POLS", lwoPolygons("FACE", {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}}));
    // Polygon 4 names tag 40 although there are four tags. This is no format error: the load
    // succeeds and the polygon falls back to surface 0.
    c.chunk("PTAG", lwoPolygonTags("SURF", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 40}}));
    c.chunk("SURF", lwoSurface("C"));
    c.chunk("SURF", lwoSurface("NotATag"));
    c.chunk("SURF", lwoSurface("A"));
    c.chunk("SURF", lwoSurface("B"));
    c.chunk("SURF", lwoSurface("A")); // a second A: its polygons take the later one
    OsLwo2Loader loader(nullptr, nullptr);
    ASSERT_EQ(loadBytes(loader, lwoForm("LWO2", c), 0), 1);
    Lwo2SurfaceInfo* info = loader.surfaceInfo();
    ASSERT_EQ(info->surfaceTable.size(), 5u);
    // Surfaces stand in the order of their SURF chunks and tagIndex points back into TAGS: C is
    // tag 2, NotATag has none and gets -1, A is 0, B is 1, and the second A is 0 again.
    const int64_t tagIndices[] = {2, -1, 0, 1, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(info->surfaceTable[i]->tagIndex, tagIndices[i]) << i;
    EXPECT_STREQ(info->surfaceTable[1]->name.c_str(), "NotATag");
    const MeshExt* mesh = loader.getMesh();
    // Tag A -> surface 4 (the later A), B -> 3, C -> 0, Orphan (no SURF) -> 0, tag 40 (none) -> 0.
    const int32_t expected[] = {4, 3, 0, 0, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(mesh->polys[i].tag, expected[i]) << i;
}

TEST(Lwo2Loader, ChunkBoundariesAndSkippedKinds) {
    LwoBytes c;
    c.chunk("ODD1", LwoBytes().raw("xyz")); // odd length: the next header follows at once
    // Points take 12 bytes each, so 26 bytes hold two whole points and 2 bytes over. The rest is
    // dropped without an error, and the next chunk is still found from the declared length.
    c.chunk("PNTS", LwoBytes().raw(lwoPoints({{1, 2, 3}, {4, 5, 6}})).raw("ab")); // 26 bytes: two points
    c.chunk("POLS", lwoPolygons("PTCH", {{0, 1, 0}}));                            // patches are not read...
    c.chunk("PTAG", lwoPolygonTags("SURF", {{0, 1}})); // ...nor the tags that follow them
    c.chunk("BBOX", LwoBytes().vec(0, 0, 0).vec(1, 1, 1));
    // The first constructor argument receives the trace, which is separate from the messages
    // member that the hostile files use for failures.
    Lines trace;
    OsLwo2Loader loader(&trace, nullptr);
    ASSERT_EQ(loadBytes(loader, lwoForm("LWO2", c), 0), 1);
    const MeshExt* mesh = loader.getMesh();
    ASSERT_NE(mesh->pointsMap(), nullptr);
    EXPECT_EQ(mesh->pointsMap()->size, 2u);
    EXPECT_EQ(pointOf(*mesh, 1), vec(4, 5, 6));
    EXPECT_EQ(mesh->polyCount, 0u);
    // The trace line gives the chunk's id and its length in bytes. An unknown kind is stepped over
    // by that length and does not fail the load.
    EXPECT_NE(trace.text.find("ODD1 3   Unrecognized hunk\n"), std::string::npos) << trace.text;
    EXPECT_NE(trace.text.find("PNTS 26   Points :2\n"), std::string::npos);
    EXPECT_NE(trace.text.find("Pols type:PTCH unsupported\n"), std::string::npos);
    // The polygon tags have nothing to refer to once the PTCH polygons are skipped, so they are
    // reported and passed over instead of being applied to an empty polygon list.
    EXPECT_NE(trace.text.find("Polygon tags type:SURF unsupported pols before ptag\n"), std::string::npos);
    EXPECT_NE(trace.text.find("DBG loader clips & sfcs processed\n"), std::string::npos);
}

TEST(Lwo2Loader, TagsOnlyFlagReadsNoGeometryNoSurfacesNoClips) {
    OsLwo2Loader loader(nullptr, nullptr);
    // The flag must be set before load, since it decides which chunks are read.
    loader.flags = OsLwo2Loader::flagTagsOnly;
    ASSERT_EQ(loadBytes(loader, twoLayerObject(), 1), 1);
    // The count takes in "Unused", which no surface carries. The layer name is read in this mode
    // too, whereas surfaceInfo() stays null, so a caller must not dereference it.
    EXPECT_EQ(loader.tagCount, 3u);
    EXPECT_STREQ(loader.layerName.c_str(), "first");
    EXPECT_EQ(loader.getMesh()->polyCount, 0u);
    EXPECT_EQ(loader.getMesh()->pointsMap(), nullptr);
    EXPECT_EQ(loader.surfaceInfo(), nullptr);
    EXPECT_EQ(loader.clips.count(), 0u);

    LwoBytes c;
    c.chunk("SRFS", lwoStrings({"S"}));
    c.chunk("PNTS", lwoPoints({{0, 0, 0}}));
    OsLwo2Loader lwob(nullptr, nullptr);
    lwob.flags = OsLwo2Loader::flagTagsOnly;
    ASSERT_EQ(loadBytes(lwob, lwoForm("LWOB", c), 0), 1);
    // For an LWOB file this mode leaves the tag count at 0, although SRFS holds a name.
    EXPECT_EQ(lwob.tagCount, 0u);
    EXPECT_EQ(lwob.getMesh()->pointsMap(), nullptr);
}

// The same object in both formats.
std::string lwobObject() {
    LwoBytes c;
    c.chunk("SRFS", lwoStrings({"Red", "Green", "Blue"}));
    c.chunk("PNTS", lwoPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}}));
    // Each polygon is paired with a surface number that counts from one: 1 is Red, 3 is Blue.
    // Green, number 2, has neither a polygon nor a SURF chunk.
    c.chunk("POLS", lwobPolygons({{{0, 1, 2, 3}, 1}, {{1, 4, 2}, 3}}));
    c.chunk("SURF", LwoBytes().s0("Blue").sub("COLR", LwoBytes().u1(0).u1(0).u1(255).u1(0)));
    c.chunk("SURF", LwoBytes().s0("Red"));
    return lwoForm("LWOB", c);
}

TEST(Lwo2Loader, LwobSurfaceNumbersCountFromOneAndEveryLayerIsTheWholeObject) {
    // LWOB has no layers here, so the requested number must not filter anything: 0, 1 and 5 give
    // the same five points and two polygons.
    for (int layer : {0, 1, 5}) {
        OsLwo2Loader loader(nullptr, nullptr);
        ASSERT_EQ(loadBytes(loader, lwobObject(), layer), 1);
        const MeshExt* mesh = loader.getMesh();
        ASSERT_TRUE(mesh->pointsMap());
        EXPECT_EQ(mesh->pointsMap()->size, 5u);
        ASSERT_EQ(mesh->polyCount, 2u);
        EXPECT_EQ(corners(mesh->polys[1]), (std::vector<uint64_t>{1, 4, 2}));
        // Surface number 1 is Red (the second SURF chunk), 3 is Blue (the first).
        EXPECT_EQ(mesh->polys[0].tag, 1);
        EXPECT_EQ(mesh->polys[1].tag, 0);
        // tagIndex counts from zero even for LWOB: Blue is surface number 3 in the file, hence
        // place 2 in SRFS, and its SURF chunk came first, hence table entry 0.
        EXPECT_EQ(loader.surfaceInfo()->surfaceTable[0]->tagIndex, 2);
    }
}

TEST(Lwo2Loader, HostFillingAndFreeing) {
    OsLwo2Loader loader(nullptr, nullptr);
    // No records yet: a table of "as many as made" is no table.
    EXPECT_EQ(loader.allocSurfacesTab(0), nullptr);
    loader.allocSurface();
    loader.allocSurface();
    // Zero asks for as many entries as there are records, two at this point.
    OsLwo2Surface** table = loader.allocSurfacesTab(0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(loader.surfaceInfo()->surfaceTable.size(), 2u);
    // This makes a new record and puts it in slot 1 of the table. The table's slots and the
    // records are counted apart, so there are now three records beside a table that was made for
    // two.
    OsLwo2Surface* third = loader.allocSurfaceAtIndex(1);
    EXPECT_EQ(loader.surfaceInfo()->surfaceTable[1], third);
    EXPECT_EQ(loader.surfaceInfo()->surfaceCount(), 3u);
    Lwo2VertexMap* map = loader.addLwo2Vmap("uv", lwoId("TXUV"), 4, 2, 1);
    ASSERT_TRUE(map && map->values);
    EXPECT_EQ(map->values->size, 4u);
    EXPECT_EQ(map->perCorner, 1);

    // After free there is no layer: an LWO2 file parses but nothing is processed.
    loader.free();
    EXPECT_EQ(loader.surfaceInfo(), nullptr);
    EXPECT_EQ(loader.getMesh(), nullptr);
    // The result 2 sets this case apart from a full load, 1, and from the negative format errors.
    EXPECT_EQ(loadBytes(loader, twoLayerObject(), 1), 2);
}

TEST(Lwo2Loader, FileThatCannotBeOpenedGivesZero) {
    OsLwo2Loader loader(nullptr, nullptr);
    EXPECT_EQ(loader.read("/nonexistent/folder/object.lwo", 0, nullptr), 0);
}

// Read under a fence (what a scene file's script named), a file outside its folder is not read,
// and the loader says it was refused, not that it is missing; without the fence it loads.
class Lwo2LoaderFiles : public FileSystemTest {};

TEST_F(Lwo2LoaderFiles, AFenceRefusalIsSaidAsSuch) {
    TempDir dir("lwo2_fence");
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir((dir.path() + "/pkg").c_str(), 0700), 0);
    const std::string outside = dir.path() + "/object.lwo";
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before anything reads it.
    std::ofstream(outside, std::ios::binary) << twoLayerObject();
    // The folder is given with its trailing slash, and the refusal message repeats it in that
    // form.
    cextFolderFence fence((dir.path() + "/pkg/").c_str());
    ASSERT_TRUE(fence.ok());
    {
        // The fence acts on reads while this object lives. The inner block ends it, so the last
        // load in this test runs without it.
        cextFencedReads fenced(&fence);
        OsLwo2Loader loader(nullptr, nullptr);
        EXPECT_EQ(loader.read(outside.c_str(), 1, nullptr), 0);
        EXPECT_EQ(std::string(loader.failure()),
                  "a script of the scene file named it and may not read '" + outside +
                      "': it lies outside the scene file's folder '" + dir.path() + "/pkg/'");
        EXPECT_EQ(loader.getMesh(), nullptr);
        // A missing file inside the folder gets the ordinary message. Using the same loader again
        // also shows that the earlier refusal does not linger in failure().
        EXPECT_EQ(loader.read((dir.path() + "/pkg/missing.lwo").c_str(), 1, nullptr), 0);
        EXPECT_STREQ(loader.failure(), "file not found");
    }
    OsLwo2Loader loader(nullptr, nullptr);
    EXPECT_EQ(loader.read(outside.c_str(), 1, nullptr), 1);
}

TEST(Lwo2Loader, VertexMapNamesJoinTypeAndName) {
    t_string name;
    // The key is the four-character type, a colon and the name. The type keeps its padding, so
    // "RGB " gives "RGB :c" with the space; a lookup has to use the same spelling.
    OsLwo2Loader::build_uvname("UVMap", lwoId("TXUV"), name);
    EXPECT_STREQ(name.c_str(), "TXUV:UVMap");
    OsLwo2Loader::build_uvname("Paint", lwoId("RGBA"), name);
    EXPECT_STREQ(name.c_str(), "RGBA:Paint");
    OsLwo2Loader::build_uvname("c", lwoId("RGB "), name);
    EXPECT_STREQ(name.c_str(), "RGB :c");
}

// Files that break the format: each fails with a message and leaves nothing loaded.
struct Hostile {
    const char* what;
    std::string bytes;
    // The codes sort failures by stage: -11 when the data does not begin as a FORM, -12 when the
    // form type is neither known one, -10 when a chunk or its header runs past the end, and -13
    // when a chunk's contents are malformed.
    int result;
    // A part of the message that must appear in it, not the whole text.
    const char* reason;
};

std::vector<Hostile> hostileFiles() {
    std::vector<Hostile> h;
    const LwoBytes square = LwoBytes().chunk("PNTS", lwoPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
    const LwoBytes tags = LwoBytes().chunk("TAGS", lwoStrings({"T"})).chunk("SURF", lwoSurface("T"));
    const LwoBytes clip = LwoBytes().chunk("CLIP", LwoBytes().u4(1).sub("STIL", LwoBytes().s0("a.png")));
    // Most cases put their fault after this sound beginning of a tag, a surface, a clip and four
    // points. The loader has then already built something, and the test can tell whether it is
    // dropped again on failure.
    const LwoBytes loaded = LwoBytes().raw(tags).raw(clip).raw(square);

    h.push_back({"not a form", "LIST\0\0\0\4LWO2", -11, "FORM"});
    h.push_back({"too short", "FO", -11, "FORM"});
    h.push_back({"third form type", lwoForm("ILBM", LwoBytes()), -12, "neither"});
    h.push_back({"no form type", "FORM\0\0\0\0", -12, "neither"});
    // The last chunk claims more than remains.
    LwoBytes past = loaded;
    // The length says 120 bytes and 12 follow.
    past.id("PNTS").u4(120).vec(0, 0, 0);
    h.push_back({"chunk past the end", lwoForm("LWO2", past), -10, "past the end"});
    // A length of two gigabytes, and one that is negative as a signed number.
    LwoBytes huge = loaded;
    huge.id("PNTS").u4(0x7FFFFFF0u).vec(0, 0, 0);
    h.push_back({"gigabyte chunk", lwoForm("LWO2", huge), -10, "past the end"});
    LwoBytes negative = loaded;
    // As a signed 32-bit number this length is -12, which would pass a signed "fits in what
    // remains" comparison and step the reader backwards. Unsigned it is 4294967284 and is refused.
    negative.id("BBOX").u4(0xFFFFFFF4u).vec(0, 0, 0);
    h.push_back({"negative length", lwoForm("LWO2", negative), -10, "past the end"});
    // A chunk header cut in the middle.
    h.push_back({"cut header", lwoForm("LWO2", LwoBytes().raw(loaded).raw("PNT")), -10, "past the end"});
    // Padding after an odd chunk, as other IFF readers expect it, shifts the next header.
    LwoBytes padded = loaded;
    // The reader takes the zero byte as the start of the next header. The id becomes a zero and
    // "TAG", and the length becomes "S" and three zero bytes, 0x53000000 or 1392508928, far more
    // than remains.
    padded.chunk("ODD1", LwoBytes().raw("xyz")).raw(std::string(1, '\0')).chunk("TAGS", lwoStrings({"U"}));
    h.push_back({"padded odd chunk", lwoForm("LWO2", padded), -10, "past the end"});
    LwoBytes missing = loaded;
    // With four points the valid indices are 0 to 3. Polygons are numbered from zero in the
    // message, so the second one is "polygon 1".
    missing.chunk("POLS", lwoPolygons("FACE", {{0, 1, 2}, {2, 3, 9}}));
    h.push_back({"polygon names a missing point", lwoForm("LWO2", missing), -13, "polygon 1 names point 9"});
    LwoBytes farPoint = loaded;
    // An index this large needs the four-byte form of the variable-length number, so the case
    // covers that path as well as the range check.
    farPoint.chunk("POLS", lwoPolygons("FACE", {{0, 1, 0xFFFFFE}}));
    h.push_back({"polygon names point 2^24-2", lwoForm("LWO2", farPoint), -13, "names point 16777214"});
    LwoBytes lwobMissing;
    // Index 4 is the first one beyond four points, which catches a comparison that is off by one.
    lwobMissing.raw(square).chunk("POLS", lwobPolygons({{{0, 1, 4}, 1}}));
    h.push_back({"LWOB polygon names a missing point", lwoForm("LWOB", lwobMissing), -13, "names point 4"});
    // A polygon whose vertex count claims 60000 corners in a chunk of a few bytes.
    LwoBytes longPolygon = loaded;
    longPolygon.chunk("POLS", LwoBytes().id("FACE").u2(60000).u2(0).u2(1));
    h.push_back({"polygon past its chunk", lwoForm("LWO2", longPolygon), -13, "polygon runs past"});
    LwoBytes cutTag = loaded;
    // The entry has its two-byte polygon number but only one byte of the two-byte tag index.
    cutTag.chunk("POLS", lwoPolygons("FACE", {{0, 1, 2}}))
        .chunk("PTAG", LwoBytes().id("SURF").u2(0).u2(0).u1(0));
    h.push_back({"cut polygon tag", lwoForm("LWO2", cutTag), -13, "tag entry"});
    // A map of 65535 values a point over a few points, then many wide maps: gigabytes asked for by
    // a file of kilobytes.
    LwoBytes wide = loaded;
    wide.chunk("VMAP", lwoVmap("WGHT", 65535, "w", {}, false));
    // With the one copied from wide, this makes 129 maps. Over four points each needs 65535 x 4 =
    // 262140 values, together about 33.8 million, though the chunks hold no entries at all.
    LwoBytes many = wide;
    for (int i = 0; i < 128; ++i)
        many.chunk("VMAP", lwoVmap("WGHT", 65535, "w", {}, false));
    h.push_back({"map of 65535 values a point, many times", lwoForm("LWO2", many), -13, "vertex map 'w'"});
    LwoBytes cutMap = loaded;
    // The first entry is whole. The second names point 1 and brings one of its two values, so the
    // map fails after part of it was read.
    cutMap.chunk("VMAP",
                 LwoBytes().raw(lwoVmap("TXUV", 2, "uv", {{0, 0, {0.5f, 0.5f}}}, false)).u2(1).f4(0.5f));
    h.push_back({"cut map entry", lwoForm("LWO2", cutMap), -13, "vertex map 'uv'"});
    LwoBytes unterminated = loaded;
    // No zero byte ends the name, so the search for its end must stop at the chunk's end.
    unterminated.chunk("SURF", LwoBytes().raw("abcd"));
    h.push_back({"surface name without end", lwoForm("LWO2", unterminated), -13, "surface name"});
    LwoBytes cutLayer = loaded;
    // The layer has its number and flags but one of the three pivot coordinates.
    cutLayer.chunk("LAYR", LwoBytes().u2(0).u2(0).f4(1));
    h.push_back({"cut layer", lwoForm("LWO2", cutLayer), -13, "layer"});
    LwoBytes cutNumber = loaded;
    cutNumber.chunk("LAYR", LwoBytes().u1(3));
    h.push_back({"cut layer number", lwoForm("LWO2", cutNumber), -13, "layer"});
    LwoBytes clipPast = loaded;
    clipPast.chunk("CLIP", LwoBytes().u4(2).id("STIL").u2(200).s0("b.png"));
    h.push_back({"clip sub-chunk past its chunk", lwoForm("LWO2", clipPast), -13, "clip"});
    LwoBytes clipCut = loaded;
    // The sub-chunk lies wholly inside its chunk, but the field read from it does not fit in its 2
    // bytes. Fields need a bound at the sub-chunk's end, not merely at the chunk's.
    clipCut.chunk("CLIP", LwoBytes().u4(2).sub("XREF", LwoBytes().u2(1)));
    h.push_back({"clip field past its sub-chunk", lwoForm("LWO2", clipCut), -13, "clip"});
    LwoBytes envelopeCut = loaded;
    envelopeCut.chunk("ENVL", LwoBytes().vx(1).sub("KEY ", LwoBytes().f4(0)));
    h.push_back({"cut envelope key", lwoForm("LWO2", envelopeCut), -13, "envelope"});
    LwoBytes envelopePast = loaded;
    // The sub-chunk length 40000 would be negative as a signed 16-bit number; 8 bytes follow it.
    envelopePast.chunk("ENVL", LwoBytes().vx(1).id("KEY ").u2(40000).f4(0).f4(0));
    h.push_back({"envelope sub-chunk past its chunk", lwoForm("LWO2", envelopePast), -13, "envelope"});
    // Points at no number or at infinity: their polygons would leave every box and the picture.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        LwoBytes nowhere = LwoBytes().raw(tags).chunk("PNTS", lwoPoints({{0, 0, 0}, {1, bad, 0}, {1, 1, 0}}));
        h.push_back({"point not finite", lwoForm("LWO2", nowhere), -13,
                     "point 1 has a coordinate that is not a finite number"});
    }
    return h;
}

TEST(Lwo2Loader, HostileFilesLoadNothingAndSaySo) {
    for (const Hostile& h : hostileFiles()) {
        SCOPED_TRACE(h.what);
        Lines messages;
        OsLwo2Loader loader(nullptr, nullptr);
        loader.messages = &messages;
        // Layer 0 is asked for because these files put their geometry before any LAYR chunk.
        EXPECT_EQ(loadBytes(loader, h.bytes, 0), h.result);
        // rfind with position 0 can match only at the start, so this checks that the text begins
        // with the fixed prefix.
        EXPECT_EQ(messages.text.rfind("!!! Cannot load LightWave object: ", 0), 0u) << messages.text;
        EXPECT_NE(messages.text.find(h.reason), std::string::npos) << messages.text;
        EXPECT_EQ(loader.getMesh(), nullptr);
        EXPECT_EQ(loader.surfaceInfo(), nullptr);
        EXPECT_EQ(loader.clips.count(), 0u);
        // A failed load may or may not leave a layer object. Without one the count is taken as 0
        // instead of calling through null.
        EXPECT_EQ(loader.getLayer() ? loader.getLayer()->vmapCount() : 0u, 0u);
    }
}

} // namespace

/*
 * Checks the clip list, the clip's bitmap loading and the object loader's handling of envelope and
 * clip chunks. The list tests append hand-made clips and then name, index or load them. The file
 * tests write small bitmaps or objects into the fixture's directory and reach them through a
 * search path or a host stub. The chunk tests assemble an object in memory, load it and compare
 * the resulting records with values worked out by hand. Display names have to be set before
 * references are compared, and the by-index table has to be built before a clip is looked up by
 * index.
 */
#include "lightwave/object/lwo2_clip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bitmap/bitmap_test_support.h"
#include "bitmap/bitmap_compression_settings.h"
#include "bitmap/bitmap_types.h"
#include "cext/file_path_holder.h"
#include "lightwave/lw_plugin.h"
#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/lwo2_loader.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "scene/bitmap_holder.h"

namespace {

// Turns a kind string into the integer a clip stores by running it through the same cursor class
// the readers use, so the byte order agrees. The cursor is given exactly four bytes, so the string
// must have at least four characters; a shorter kind such as "RGB" needs its padding blank.
int32_t idOf(const char* four) {
    return LwoCursor(reinterpret_cast<const unsigned char*>(four),
                     reinterpret_cast<const unsigned char*>(four) + 4)
        .id4();
}

// The clip comes from new and is returned bare because append takes ownership. A clip made here
// and never appended would leak.
Lwo2Clip* clip(int32_t index, const char* kind, const char* file, int32_t reference = 0, int32_t option = 0) {
    Lwo2Clip* c = new Lwo2Clip;
    c->clipIndex = index;
    c->kind = idOf(kind);
    c->fileName = file;
    c->reference = reference;
    c->option = option;
    return c;
}

// Copies the names into standard strings, so that one comparison covers the whole list and a
// mismatch prints all the names, not just the first that differs.
std::vector<std::string> displayNames(const Lwo2ClipList& list) {
    std::vector<std::string> names;
    for (uint64_t i = 0; i < list.count(); ++i)
        names.push_back(list.at(i)->displayName.c_str());
    return names;
}

// The expected strings fix the naming rules. A path is cut after its last separator, slash or
// backslash, but a separator in first position stays ("/rock.tga"). Equal still names are not
// numbered, while repeated references are: the two references to clip 1 become "wood.png(1)" and
// "wood.png(2)".
TEST(Lwo2ClipList, DisplayNames) {
    Lwo2ClipList list;
    list.append(clip(1, "STIL", "Images/wood.png"));
    list.append(clip(2, "XREF", "", 1));
    list.append(clip(3, "XREF", "", 1));
    list.append(clip(4, "STIL", "C:/maps/rock.tga"));
    list.append(clip(5, "STIL", "maps\\rock.tga"));
    list.append(clip(6, "STIL", "rock.tga"));
    list.append(clip(7, "STIL", "/rock.tga"));
    list.append(clip(8, "ISEQ", "seq/frame"));
    list.append(clip(9, "ISEQ", "seq/frame", 0, 1));
    list.append(clip(10, "ISEQ", "seq/frame", 0, 3));
    // No clip has index 99, so there is no name to build on and only the counter remains: "(1)".
    list.append(clip(11, "XREF", "", 99));
    // An LREF is named from its own file name, not from another clip. The first use is therefore
    // bare and the counter starts with the second: "name", "name(1)", "name(2)".
    list.append(clip(12, "LREF", "a/name"));
    list.append(clip(13, "LREF", "a/name"));
    list.append(clip(14, "LREF", "a/name"));
    list.append(clip(15, "XREF", "", 15)); // refers to itself: named before it has a name
    list.processClips();
    EXPECT_EQ(displayNames(list),
              (std::vector<std::string>{"wood.png", "wood.png(1)", "wood.png(2)", "rock.tga", "rock.tga",
                                        "rock.tga", "/rock.tga", "frame (sequence)", "frame (sequence)+",
                                        "frame (sequence)+3", "(1)", "name", "name(1)", "name(2)", "(1)"}));
}

// Each link adds "(1)" to the name before it, so clip i would have 600 + 3i characters: 603 for
// clip 1 and 1797 for clip 399. The limit of 1023 is reached at clip 141, and the later names stay
// at that length.
TEST(Lwo2ClipList, ChainsOfReferencesKeepTheirNamesBounded) {
    Lwo2ClipList list;
    list.append(clip(0, "STIL", std::string(600, 'a').c_str()));
    for (int i = 1; i < 400; ++i)
        list.append(clip(i, "XREF", "", i - 1));
    list.processClips();
    EXPECT_EQ(list.at(1)->displayName.length(), 603u);
    EXPECT_EQ(list.at(399)->displayName.length(), 1023u);
}

// An index of 2^30 would make a dense table enormous, so this passes in reasonable memory only
// while the table holds one entry per index. The two clips numbered 2 show which one a lookup
// returns.
TEST(Lwo2ClipList, TableByIndexIsSparseAndTheLaterClipOfAnIndexWins) {
    Lwo2ClipList list;
    list.append(clip(1 << 30, "STIL", "far.png"));
    list.append(clip(2, "STIL", "first.png"));
    list.append(clip(2, "STIL", "second.png"));
    list.append(clip(-5, "STIL", "negative.png"));
    list.createCache();
    // The size is the largest index plus one, not the number of entries. The negative index adds
    // nothing to it, and byIndex answers null for it although the clip is still in the list.
    EXPECT_EQ(list.tableSize, (1 << 30) + 1);
    ASSERT_NE(list.byIndex(1 << 30), nullptr);
    EXPECT_STREQ(list.byIndex(1 << 30)->fileName.c_str(), "far.png");
    EXPECT_STREQ(list.byIndex(2)->fileName.c_str(), "second.png");
    EXPECT_EQ(list.byIndex(3), nullptr);
    EXPECT_EQ(list.byIndex(-5), nullptr);
    // Freeing must reset the table along with the clips, since its entries are plain pointers to
    // clips the list owns.
    list.free();
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.tableSize, 0);
    EXPECT_EQ(list.byIndex(2), nullptr);
}

// A host that hands out one bitmap per call and counts the calls.
class ImageHost : public LwPlugin {
public:
    int link(const int*) override { return 1; }
    void destroy() override {}
    const char* name() override { return "host"; }
    const char* description(char*) override { return ""; }
    // The name may be null, which a standard string cannot be assigned from, so it is recorded as
    // empty. The arguments are kept so that a test can tell which of its own values reached the
    // host. The fresh bitmap is not deleted here; it is left to the caller.
    Bitmap* bitmap(const char* name, void* id, int mode, double) override {
        ++calls;
        lastName = name ? name : "";
        lastId = id;
        lastMode = mode;
        BitmapCharRGBA* b = new BitmapCharRGBA;
        b->alloc(3, 2);
        return b;
    }
    int calls = 0;
    std::string lastName;
    void* lastId = nullptr;
    int lastMode = 0;
};

class Lwo2ClipFiles : public BitmapFiles {
protected:
    // Returns void because the fatal assertion inside needs that. A failure leaves only this
    // helper, and the calling test goes on.
    void save(const char* name, int w) {
        BitmapCharRGBA b;
        b.alloc(w, 1);
        ASSERT_EQ(b.saveBMP(path(name).c_str(), 0), 1);
    }
    // Holders are given the address of these settings, so they live in the fixture and outlast
    // every holder a test body creates.
    BitmapCompressionSettings keep = {0, 0, 0, 0};
};

TEST_F(Lwo2ClipFiles, StillsLoadFromFilesAndReferencesShareThem) {
    save("wood.bmp", 4);
    FilePathHolder paths;
    // The separator is added by hand so that a bare "wood.bmp" can be joined to the directory.
    paths.add((dir + "/").c_str());
    BitmapHolder holder(&paths, &keep);
    Lwo2ClipList list;
    // The reference stands before the clip it refers to. It can only get a bitmap if the sharing
    // is done after all stills are loaded, not in one pass along the list.
    list.append(clip(1, "XREF", "", 2));
    list.append(clip(2, "STIL", "wood.bmp"));
    list.append(clip(3, "ANIM", "movie.avi"));
    list.processClips();
    // With load false the result is null, as on success, so null alone does not prove that bitmaps
    // are there; the next check shows that the still has none.
    EXPECT_EQ(list.loadClipBitmaps(&holder, 0.0f, false, nullptr), nullptr);
    EXPECT_TRUE(list.at(1)->bitmap.isEmpty());

    EXPECT_EQ(list.loadClipBitmaps(&holder, 0.0f, true, nullptr), nullptr);
    ASSERT_NE(list.at(1)->bitmap.get(), nullptr);
    EXPECT_EQ(list.at(1)->bitmap.get()->width(), 4);
    EXPECT_EQ(list.at(0)->bitmap.get(), list.at(1)->bitmap.get());
    // A clip of kind ANIM is passed over. It gets no bitmap, and its absent file does not count as
    // a failure.
    EXPECT_TRUE(list.at(2)->bitmap.isEmpty());

    // The calls below find clips by index and so need the table. Without a host, index -1 and the
    // unused index 4 both give an empty link.
    list.createCache();
    EXPECT_EQ(list.loadBitmapIfNeeded(&holder, 0.0f, 2, nullptr, nullptr).get(), list.at(1)->bitmap.get());
    EXPECT_TRUE(list.loadBitmapIfNeeded(&holder, 0.0f, -1, nullptr, nullptr).isEmpty());
    EXPECT_TRUE(list.loadBitmapIfNeeded(&holder, 0.0f, 4, nullptr, nullptr).isEmpty());

    Lwo2ClipList broken;
    broken.append(clip(1, "STIL", "wood.bmp"));
    broken.append(clip(2, "STIL", "missing.bmp"));
    broken.append(clip(3, "XREF", "", 1));
    // The first still loads and the second fails, so the answer is the second clip's file name.
    // This list was never given display names, which shows that the result does not depend on
    // them.
    const char* failed = broken.loadClipBitmaps(&holder, 0.0f, true, nullptr);
    ASSERT_NE(failed, nullptr);
    EXPECT_STREQ(failed, "missing.bmp");
    EXPECT_TRUE(broken.at(2)->bitmap.isEmpty()); // references are not resolved after a failure
}

TEST_F(Lwo2ClipFiles, HostBitmapsAreRegisteredOnceByClipIdOrName) {
    // No search paths are needed, because every bitmap in this test comes from the host.
    BitmapHolder holder(nullptr, &keep);
    ImageHost host;
    Lwo2ClipList list;
    int idTarget = 0;
    void* id = &idTarget;
    SharedLinkAuto<Bitmap> a = list.loadBitmap(&holder, "x.png", 1.5f, &host, "shown", id);
    // The display name differs but the clip id is the same. The id decides the key, so the
    // registered bitmap is returned and the host is not asked again.
    SharedLinkAuto<Bitmap> b = list.loadBitmap(&holder, "x.png", 1.5f, &host, "other", id);
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(host.calls, 1);
    // The host was asked by display name, not by the file name "x.png".
    EXPECT_EQ(host.lastName, "shown");
    EXPECT_EQ(host.lastMode, 1);
    // The expected key is built with the string class's own way of appending a pointer, so the
    // test does not depend on how an address is printed.
    t_string key("lwid:");
    key += id;
    EXPECT_STREQ(a.getLinkedName(), key.c_str());

    // Without a clip id the key falls back to the display name. It differs from the id key, so the
    // host is called a second time and a separate bitmap results.
    SharedLinkAuto<Bitmap> c = list.loadBitmap(&holder, nullptr, 0.0f, &host, "byname", nullptr);
    ASSERT_NE(c.get(), nullptr);
    EXPECT_NE(c.get(), a.get());
    EXPECT_STREQ(c.getLinkedName(), "lwname:byname");
    // No clip of that index: the host's bitmap by clip id.
    EXPECT_EQ(list.loadBitmapIfNeeded(&holder, 0.0f, 7, id, &host).get(), a.get());
    // Still two calls, one for the id and one for the name: the lookup just above was answered
    // from the registry.
    EXPECT_EQ(host.calls, 2);
}

TEST_F(Lwo2ClipFiles, ReadsAnObjectFileThroughTheSearchPathsAndNamesItWhenBroken) {
    LwoBytes c;
    c.chunk("PNTS", lwoPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    c.chunk("POLS", lwoPolygons("FACE", {{0, 1, 2}}));
    std::string good = lwoForm("LWO2", c);
    writeFile(path("good.lwo"), std::vector<uint8_t>(good.begin(), good.end()));
    // Dropping the last byte leaves the final chunk's stated size one larger than what remains,
    // which is the error the message must name.
    std::string bad = good.substr(0, good.size() - 1);
    writeFile(path("bad.lwo"), std::vector<uint8_t>(bad.begin(), bad.end()));
    FilePathHolder paths;
    paths.add((dir + "/").c_str());

    OsLwo2Loader loader(nullptr, nullptr);
    ASSERT_EQ(loader.read("good.lwo", 0, &paths), 1);
    EXPECT_EQ(loader.getMesh()->polyCount, 1u);

    LineCatcher messages;
    OsLwo2Loader broken(nullptr, nullptr);
    // Set before read so that the failure line is caught. The broken loader must also end without
    // a mesh, so callers have to test for null after a negative result.
    broken.messages = &messages;
    EXPECT_EQ(broken.read("bad.lwo", 0, &paths), -10);
    EXPECT_EQ(broken.getMesh(), nullptr);
    ASSERT_EQ(messages.lines.size(), 1u);
    EXPECT_EQ(messages.lines[0],
              "!!! Cannot load LightWave object 'bad.lwo': a chunk runs past the end of the file");
}

// Envelopes read from ENVL chunks.
std::string envelopeObject(const LwoBytes& envelopes) {
    return lwoForm("LWO2", envelopes);
}

// A SPAN belongs to the KEY before it and shapes the stretch that ends at that key. That is why
// the linear shape of the second key governs times 0 to 1.
TEST(Lwo2Envelopes, KeysSpansAndBehaviours) {
    LwoBytes c;
    c.chunk("ENVL", LwoBytes()
                        .vx(3)
                        .sub("TYPE", LwoBytes().u2(0x0300))
                        .sub("PRE ", LwoBytes().u2(0))
                        .sub("POST", LwoBytes().u2(2))
                        .sub("KEY ", LwoBytes().f4(0).f4(0))
                        .sub("SPAN", LwoBytes().id("TCB ").f4(0.5f).f4(-0.25f).f4(0.125f))
                        .sub("KEY ", LwoBytes().f4(1).f4(2))
                        .sub("SPAN", LwoBytes().id("LINE"))
                        .sub("KEY ", LwoBytes().f4(2).f4(4))
                        .sub("SPAN", LwoBytes().id("BEZ2").f4(0.1f).f4(0.2f).f4(0.3f).f4(0.4f))
                        .sub("NAME", LwoBytes().s0("Position.X")));
    // Repeats index 3 on purpose. Both envelopes are kept as records, which makes the count three,
    // but a lookup finds only this one.
    c.chunk("ENVL", LwoBytes().vx(3).sub("KEY ", LwoBytes().f4(0).f4(7)));
    c.chunk("ENVL",
            LwoBytes().vx(0x12345).sub("KEY ", LwoBytes().f4(0).f4(1)).sub("KEY ", LwoBytes().f4(1).f4(1)));
    OsLwo2Loader loader(nullptr, nullptr);
    const std::string file = envelopeObject(c);
    ASSERT_EQ(loader.load(reinterpret_cast<const unsigned char*>(file.data()), file.size(), 0), 1);
    Lwo2SurfaceInfo* info = loader.surfaceInfo();
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->envelopeCount(), 3u);
    const EnvelopeCore& e = info->envelopeRecord(0)->core;
    EXPECT_EQ(e.identifier, 3);
    EXPECT_EQ(e.count, 3);
    EXPECT_EQ(e.pre, 0);
    EXPECT_EQ(e.post, 2);
    const EnvelopeKey* k0 = e.first;
    const EnvelopeKey* k1 = k0->next;
    const EnvelopeKey* k2 = k1->next;
    EXPECT_EQ(k0->shape, EnvelopeKey::shapeTcb);
    EXPECT_FLOAT_EQ(k0->tension, 0.5f);
    EXPECT_FLOAT_EQ(k0->continuity, -0.25f);
    EXPECT_FLOAT_EQ(k0->bias, 0.125f);
    EXPECT_EQ(k1->shape, EnvelopeKey::shapeLinear);
    EXPECT_EQ(k2->shape, EnvelopeKey::shapeBezier2d);
    EXPECT_EQ(std::vector<float>(k2->param, k2->param + 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    // The linear span from (0, 0) to (1, 2) has the value 2 t; before the first key the reset
    // behaviour gives 0.
    EXPECT_FLOAT_EQ(e.evalEnvelope(0.25f, -1), 0.5f);
    EXPECT_FLOAT_EQ(e.evalEnvelope(-3.0f, -1), 0.0f);
    // The later envelope of an index is the one found; four-byte indices keep their 24 bits.
    EXPECT_EQ(info->findEnvelope(3), info->envelopeRecord(1));
    EXPECT_EQ(info->findEnvelope(0x12345), info->envelopeRecord(2));
    EXPECT_EQ(info->findEnvelope(0), nullptr);
    EXPECT_EQ(info->findEnvelope(4), nullptr);
}

TEST(Lwo2Envelopes, HostileKeysStillEvaluateToAnEnd) {
    // Keys at one time with repeating behaviours, keys out of order, times that are not numbers,
    // behaviours outside the known ones: evaluation ends for any time asked.
    const float nan = std::nanf("");
    LwoBytes c;
    // Both keys lie at time 1, so the stretch to be repeated has length zero.
    c.chunk("ENVL", LwoBytes()
                        .vx(1)
                        .sub("PRE ", LwoBytes().u2(2))
                        .sub("POST", LwoBytes().u2(4))
                        .sub("KEY ", LwoBytes().f4(1).f4(0))
                        .sub("KEY ", LwoBytes().f4(1).f4(5)));
    c.chunk("ENVL", LwoBytes()
                        .vx(2)
                        .sub("PRE ", LwoBytes().u2(3))
                        .sub("POST", LwoBytes().u2(65535))
                        .sub("KEY ", LwoBytes().f4(5).f4(0))
                        .sub("KEY ", LwoBytes().f4(nan).f4(1))
                        .sub("KEY ", LwoBytes().f4(-1e30f).f4(2))
                        .sub("SPAN", LwoBytes().id("HERM"))
                        .sub("KEY ", LwoBytes().f4(1e30f).f4(3)));
    OsLwo2Loader loader(nullptr, nullptr);
    const std::string file = lwoForm("LWO2", c);
    ASSERT_EQ(loader.load(reinterpret_cast<const unsigned char*>(file.data()), file.size(), 0), 1);
    // No value is compared. The test passes when the load succeeds and each evaluation returns; an
    // endless loop would show as a test that never finishes.
    for (uint64_t i = 0; i < 2; ++i)
        for (float t : {-1e38f, -2.5f, 0.0f, 1.0f, 3.0f, 1e38f, nan, INFINITY, -INFINITY})
            (void)loader.surfaceInfo()->envelopeRecord(i)->core.evalEnvelope(t, 0);
    SUCCEED();
}

TEST(Lwo2Clips, ClipChunksMakeClipsOfEveryKind) {
    LwoBytes c;
    c.chunk(
        "CLIP",
        LwoBytes().u4(1).sub("STIL", LwoBytes().s0("Images/wood.png")).sub("FLAG", LwoBytes().u2(0x1234)));
    // One chunk yields two clips that share index 2. FLAG applies to the clip before it, so the
    // sequence gets option 3 while the STCC clip that follows keeps 0. Only the prefix "seq/frame"
    // becomes the file name.
    c.chunk("CLIP",
            LwoBytes()
                .u4(2)
                .sub("ISEQ", LwoBytes().u1(3).u1(1).i2(0).u2(0).i2(1).i2(10).s0("seq/frame").s0(".png"))
                .sub("FLAG", LwoBytes().u2(3))
                .sub("STCC", LwoBytes().i2(0).i2(5).s0("cycle/c")));
    // The unknown sub-chunk must be reported in the trace and stepped over without failing the
    // load.
    c.chunk("CLIP", LwoBytes().u4(3).sub("XREF", LwoBytes().u4(1).s0("ref")).sub("ZZZZ", LwoBytes().u2(0)));
    // Here FLAG comes before any clip exists, so its value is dropped and the ANIM clip ends with
    // option 0.
    c.chunk("CLIP",
            LwoBytes().u4(4).sub("FLAG", LwoBytes().u2(1)).sub("ANIM", LwoBytes().s0("movie.avi").u2(7)));
    LineCatcher trace;
    OsLwo2Loader loader(&trace, nullptr);
    const std::string file = lwoForm("LWO2", c);
    ASSERT_EQ(loader.load(reinterpret_cast<const unsigned char*>(file.data()), file.size(), 0), 1);
    // Sub-chunk headers are indented one level below their chunk's.
    ASSERT_GE(trace.lines.size(), 4u);
    // 34 is the chunk's size: 4 for the index, 6 + 16 for STIL with its header, and 6 + 2 for
    // FLAG. The file name has 15 characters and a closing zero, hence 16.
    EXPECT_EQ(trace.lines[0], "CLIP 34   ");
    EXPECT_EQ(trace.lines[1], "  STIL 16   1 Images/wood.png");
    EXPECT_EQ(trace.lines[2], "  FLAG 2   ");
    EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), "  ZZZZ 2   Unrecognized tmap subhunk"),
              trace.lines.end());
    const Lwo2ClipList& clips = loader.clips;
    ASSERT_EQ(clips.count(), 5u);
    // One row per expected clip in file order. The option 0x34 is the low byte of 0x1234, and the
    // shown names are already set by load, since the test never calls processClips.
    struct Want {
        int32_t index;
        const char* kind;
        const char* file;
        int32_t reference, option;
        const char* shown;
    } want[] = {{1, "STIL", "Images/wood.png", 0, 0x34, "wood.png"},
                {2, "ISEQ", "seq/frame", 0, 3, "frame (sequence)+3"},
                {2, "STCC", "cycle/c", 0, 0, "c"},
                {3, "XREF", "ref", 1, 0, "wood.png(1)"},
                {4, "ANIM", "movie.avi", 0, 0, "movie.avi"}};
    for (int i = 0; i < 5; ++i) {
        // Adds the row number to any failure message from this pass of the loop.
        SCOPED_TRACE(i);
        const Lwo2Clip* k = clips.at(static_cast<uint64_t>(i));
        EXPECT_EQ(k->clipIndex, want[i].index);
        EXPECT_EQ(k->kind, idOf(want[i].kind));
        EXPECT_STREQ(k->fileName.c_str(), want[i].file);
        EXPECT_EQ(k->reference, want[i].reference);
        EXPECT_EQ(k->option, want[i].option);
        EXPECT_STREQ(k->displayName.c_str(), want[i].shown);
    }
}

} // namespace

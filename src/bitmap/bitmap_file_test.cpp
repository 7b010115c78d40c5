#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bitmap_test_support.h"
#include "bitmap/bitmap_compression_settings.h"
#include "bitmap/bitmap_types.h"
#include "bitmap/image_io_module.h"
#include "cext/file_path_holder.h"

namespace {

// An image module that "reads" every file as a 2 x 1 float RGBA picture and records what it was
// asked.
class FakeImageModule : public ImageIoModule {
public:
    void destroy() override {}
    char const* name() override { return "imageio"; }
    char const* description(char*) override { return "fake"; }
    // The path is recorded before the refusal, so a refused file still counts as asked.
    Bitmap* load(char const* path, PGTextStream* out) override {
        loads.push_back(path);
        EXPECT_EQ(out, nullptr);
        if (!accept) return nullptr;
        BitmapFloatRGBA* b = new BitmapFloatRGBA();
        b->alloc(2, 1);
        b->putcol(1, 0, rgba(0.5f, 0.25f, 1.0f, 0.5f));
        return b;
    }
    // Bitmap::load reaches the module through this call, with the file already read. The bytes are
    // ignored, so any content passes as a picture while accept is true.
    Bitmap* loadBytes(uint8_t const*, size_t, char const* path, PGTextStream* out) override {
        return load(path, out);
    }
    // Nothing is written to the path; the test sets the answer through saveResult.
    int save(char const* path, Bitmap const*, bmp_save_options const& options) override {
        saves.push_back(path);
        savedFormat = options.format.type;
        return saveResult;
    }
    int save(char const*, BitmapMultiChannel const*, bmp_save_options const&) override { return -1; }
    // TGA is the one format replaced, which gives the tests both a changed and an unchanged
    // answer.
    image_format available_format(image_format f) override {
        return f == image_format_tga ? image_format_png : f;
    }

    bool accept = true;
    int saveResult = 1;
    image_format savedFormat = image_format_none;
    std::vector<std::string> loads, saves;
};

class FakeHostPort : public BitmapHostPort {
public:
    void destroy() override {}
    char const* name() override { return "host"; }
    char const* description(char*) override { return "host"; }
    // Answers for any path, even a missing file. The 3 x 3 size sets its bitmap apart from the
    // module's 2 x 1 one, and the expected null stream and flags of 1 are what Bitmap::load hands
    // to the host.
    Bitmap* loadImage(char const*, PGTextStream* out, int flags, float value) override {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(flags, 1);
        hostValue = value;
        ++calls;
        BitmapCharGray* b = new BitmapCharGray();
        b->alloc(3, 3);
        return b;
    }
    float hostValue = 0;
    int calls = 0;
};

// With these settings the tests expect a loaded bitmap to keep the class its reader gave it.
constexpr BitmapCompressionSettings keep{0, 0, 0, 0};

class ImageFiles : public BitmapFiles {
protected:
    // The pixel at 0, 0 is stored as bytes 255, 127, 0, which ReloadKeepsTheClass relies on. A
    // failed ASSERT here leaves only this helper, and the calling test goes on.
    void saveSmallBmp(std::string const& p) {
        BitmapFloatRGB b;
        b.alloc(2, 2);
        b.putcol(0, 0, rgb(1.0f, 0.5f, 0.0f));
        ASSERT_EQ(b.saveBMP(p.c_str(), 0), 1);
    }
    void useModule() {
        list.slots[ImageIoModule::slot] = &module;
        module.initialize(&list);
    }
    FakeImageModule module;
};

TEST(ImageFormat, ExtensionsAndScriptIndices) {
    EXPECT_STREQ(image_format_info::extension(image_format_bmp), "bmp");
    EXPECT_STREQ(image_format_info::extension(image_format_exr), "exr");
    EXPECT_STREQ(image_format_info::extension(image_format_jpg), "jpg");
    EXPECT_STREQ(image_format_info::extension(image_format_none), "");
    EXPECT_STREQ(image_format_info::extension(image_format(-1)), "");

    struct Case {
        int index;
        image_format code;
    } cases[] = {{0, image_format_bmp},  {1, image_format_png},  {2, image_format_tga}, {3, image_format_hdr},
                 {4, image_format_exr},  {5, image_format_none}, {6, image_format_jpg}, {7, image_format_tif},
                 {8, image_format_none}, {-1, image_format_none}};
    for (Case const& c : cases) {
        // Starting from png shows that an index without a format overwrites the type with none
        // instead of leaving it alone.
        image_format_info f{image_format_info::flagColor, image_format_png};
        f.setFormatFromParserEnum(c.index);
        EXPECT_EQ(f.type, c.code) << c.index;
        // hdr adds the bit 0x4 to 0x8, giving 0xC; the other indices leave the flags at 0x8.
        EXPECT_EQ(f.flags, c.code == image_format_hdr ? 0xCu : 0x8u) << c.index;
    }
}

TEST_F(ImageFiles, ForceAvailableFormatWithoutModule) {
    LineCatcher out;
    image_format_info f{0x8, image_format_jpg};
    EXPECT_EQ(f.forceAvailableFormat(&out), 1);
    EXPECT_EQ(f.type, image_format_bmp);
    f.type = image_format_none;
    EXPECT_EQ(f.forceAvailableFormat(&out), 1);
    f.type = image_format(-4);
    // Without a stream the type is still replaced but no line is written, so three replacements
    // leave two lines.
    EXPECT_EQ(f.forceAvailableFormat(nullptr), 1);
    EXPECT_EQ(f.type, image_format_bmp);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0], "**! Image format 'jpg' is not supported. Using 'bmp' instead.");
    EXPECT_EQ(out.lines[1], "**! Image format '' is not supported. Using 'bmp' instead.");

    for (image_format keep : {image_format_bmp, image_format_hdr}) {
        image_format_info g{0, keep};
        EXPECT_EQ(g.forceAvailableFormat(&out), 0);
        EXPECT_EQ(g.type, keep);
    }
    EXPECT_EQ(out.lines.size(), 2u);

    image_format_info h{0x8, image_format_png};
    // setFormat raises the hdr flag, then the type alone is changed to exr. The forced change to
    // bmp touches only the type, so the flags remain 0xC.
    h.setFormat(image_format_hdr);
    h.type = image_format_exr;
    EXPECT_EQ(h.forceAvailableFormat(nullptr), 1);
    EXPECT_EQ(h.flags, 0xCu); // the hdr flag stays
}

TEST_F(ImageFiles, ForceAvailableFormatAsksTheModule) {
    useModule();
    LineCatcher out;
    image_format_info f{0x8, image_format_tga};
    EXPECT_EQ(f.forceAvailableFormat(&out), 1);
    EXPECT_EQ(f.type, image_format_png);
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], "**! Image format 'tga' is not supported. Using 'png' instead.");
    image_format_info g{0x8, image_format_jpg};
    // The module returns jpg unchanged, so the call reports no replacement.
    EXPECT_EQ(g.forceAvailableFormat(&out), 0);
}

TEST_F(ImageFiles, LoadTriesOwnReadersFirst) {
    useModule();
    saveSmallBmp(path("a.bmp"));
    std::unique_ptr<Bitmap> b(Bitmap::load(path("a.bmp").c_str(), keep, 0.0f));
    ASSERT_TRUE(b);
    EXPECT_NE(b->is_bmp_8_rgba(), nullptr);
    EXPECT_EQ(b->useCount, 0);
    rgba c;
    b->getcol(0, 0, &c);
    EXPECT_EQ(c.r, 1.0f);

    BitmapFloatRGB h;
    h.alloc(3, 2);
    ASSERT_EQ(h.saveHDR(path("a.hdr").c_str()), 1);
    std::unique_ptr<Bitmap> r(Bitmap::load(path("a.hdr").c_str(), keep, 0.0f));
    ASSERT_TRUE(r);
    EXPECT_NE(r->is_bmp_fp_rgb(), nullptr);
    // The module is in place from the start, so its empty record proves that both files were read
    // without it.
    EXPECT_TRUE(module.loads.empty());

    // "BM" but 16 bits per pixel: both own readers refuse, the module is asked.
    std::vector<uint8_t> f = readFile(path("a.bmp"));
    // Offset 28 of a BMP file holds the bits per pixel.
    le16(f, 28, 16);
    writeFile(path("b16.bmp"), f);
    std::unique_ptr<Bitmap> m(Bitmap::load(path("b16.bmp").c_str(), keep, 0.0f));
    ASSERT_TRUE(m);
    EXPECT_NE(m->is_bmp_fp_rgba(), nullptr);
    ASSERT_EQ(module.loads.size(), 1u);
    EXPECT_EQ(module.loads[0], path("b16.bmp"));
}

TEST_F(ImageFiles, LoadFallsToTheHostPortLast) {
    FakeHostPort port;
    list.slots[BitmapHostPort::slot] = &port;
    // The file cannot be opened and no module is set, so the host port is the only one left to
    // answer.
    std::unique_ptr<Bitmap> b(Bitmap::load(path("missing.png").c_str(), keep, 2.5f));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width(), 3);
    EXPECT_EQ(port.hostValue, 2.5f);

    // The module is handed the bytes of a file that opened; a file the module refuses goes to
    // the host port too.
    useModule();
    module.accept = false;
    b.reset(Bitmap::load(path("missing.png").c_str(), keep, 1.0f));
    // A missing file has no bytes to hand over, so the module is passed by and the port gets its
    // second call.
    EXPECT_TRUE(module.loads.empty());
    EXPECT_EQ(port.calls, 2);
    std::vector<uint8_t> png(100, 0);
    std::memcpy(png.data(), "\x89PNG\r\n\x1a\n", 8);
    writeFile(path("refused.png"), png);
    b.reset(Bitmap::load(path("refused.png").c_str(), keep, 1.0f));
    EXPECT_EQ(module.loads.size(), 1u);
    EXPECT_EQ(port.calls, 3);
    // The port is a local of this test while the list belongs to the surroundings, so the slot
    // must not keep pointing at it.
    list.slots[BitmapHostPort::slot] = nullptr;
}

TEST_F(ImageFiles, LoadWithoutReadersGivesNull) {
    // Bytes of 7 match neither the BMP nor the Radiance start, and there is neither module nor
    // host port to ask.
    writeFile(path("x.png"), std::vector<uint8_t>(100, 7));
    EXPECT_EQ(Bitmap::load(path("x.png").c_str(), keep, 0.0f), nullptr);
    EXPECT_EQ(Bitmap::load(path("none.bmp").c_str(), keep, 0.0f), nullptr);
    EXPECT_EQ(Bitmap::load(static_cast<char const*>(nullptr), keep, 0.0f), nullptr);
}

TEST_F(ImageFiles, LoadByNameThroughSearchPaths) {
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/one' '" + dir + "/two'").c_str()), 0);
    // The picture lies only in the second folder, so the search has to go on after the first
    // candidate fails.
    saveSmallBmp(path("two/pic.bmp"));
    FilePathHolder paths;
    paths.add((dir + "/one/").c_str());
    paths.add((dir + "/two/").c_str());
    std::unique_ptr<Bitmap> b(Bitmap::load("pic.bmp", paths, keep, 0.0f));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width(), 2);
    EXPECT_EQ(Bitmap::load("other.bmp", paths, keep, 0.0f), nullptr);
    EXPECT_EQ(Bitmap::load("", paths, keep, 0.0f), nullptr);
    EXPECT_EQ(Bitmap::load(static_cast<char const*>(nullptr), paths, keep, 0.0f), nullptr);
}

TEST_F(ImageFiles, ReloadKeepsTheClass) {
    saveSmallBmp(path("c.bmp"));
    // The member load copies the pixels into the existing object, so it stays a float grey bitmap,
    // while the static load returns whatever class the reader made.
    BitmapFloatGray g;
    g.load(path("c.bmp").c_str(), 0.0f);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g.width(), 2);
    EXPECT_EQ(g.pixelFormat(), vpf_floatGray);
    // Bytes 255, 127, 0 come back as floats and become their grey.
    float r = 255 * 0.003921569f, gr = 127 * 0.003921569f;
    // About (1.0 + 0.498 + 0) / 3 = 0.499. The comparison is exact, so the constants and the order
    // of the additions matter.
    EXPECT_EQ(g.getgray(0, 0), (r + gr + 0.0f) * 0.33333334f);

    // The old picture is freed before the file is tried, so a failed reload leaves the bitmap
    // empty.
    g.load(path("nothing.bmp").c_str(), 0.0f);
    EXPECT_FALSE(g.ok());
    EXPECT_EQ(g.width(), 0);
}

TEST_F(ImageFiles, SaveDispatchesByFormat) {
    BitmapFloatRGBA b;
    b.alloc(2, 2);
    b.putcol(0, 0, rgba(0.0f, 0.0f, 0.0f, 0.0f));
    bmp_save_options o;
    o.defaults();

    o.format.setFormat(image_format_bmp);
    ASSERT_EQ(b.save(path("s.bmp").c_str(), o), 1);
    // Without the alpha flag the file has 24 bits per pixel, with it 32.
    EXPECT_EQ(rd16(readFile(path("s.bmp")), 28), 24);
    o.format.flags |= image_format_info::flagAlpha;
    ASSERT_EQ(b.save(path("s32.bmp").c_str(), o), 1);
    EXPECT_EQ(rd16(readFile(path("s32.bmp")), 28), 32);

    o.format.setFormat(image_format_hdr);
    ASSERT_EQ(b.save(path("s.hdr").c_str(), o), 1);
    EXPECT_EQ(readFile(path("s.hdr"))[1], '?');

    o.format.setFormat(image_format_png);
    // There is no module yet to write png, so the save fails and leaves no file under the name.
    EXPECT_EQ(b.save(path("s.png").c_str(), o), 0);
    EXPECT_FALSE(exists(path("s.png")));

    useModule();
    EXPECT_EQ(b.save(path("s.png").c_str(), o), 1);
    EXPECT_EQ(module.savedFormat, image_format_png);
    // Only a result above 0 counts as success, so both -1 and 0 from the module come back as 0.
    module.saveResult = -1;
    EXPECT_EQ(b.save(path("s.png").c_str(), o), 0);
    module.saveResult = 0;
    EXPECT_EQ(b.save(path("s.png").c_str(), o), 0);
    // The failed saves are counted too, but not the attempt made before the module was in place.
    EXPECT_EQ(module.saves.size(), 3u);
}

} // namespace

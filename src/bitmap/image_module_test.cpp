/*
 * Checks the image module by saving small synthetic pictures and loading them back, and by feeding
 * it files laid out by hand or made with libpng and giflib. TIFF and OpenEXR output is read back
 * with those libraries instead of the module. A fixture puts a bitmap-making core and the image
 * module into the registry before a test and takes both out after it; decoding fails without that
 * core. Message lines gather in one catcher for the length of a test, so it is emptied before
 * lines are counted. The pixel limit is shared by the whole process, so the test that lowers it
 * must put it back.
 */
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bitmap_maker_module.h"
#include "bitmap/bitmap_compression_settings.h"
#include "bitmap/bitmap_test_support.h"
#include "bitmap/bitmap_types.h"
#include "bitmap/bmp_create_options.h"
#include "bitmap/image_codecs.h"
#include "bitmap/image_module.h"

namespace {

// Handed to Bitmap::load where a test enters through the bitmap class. The cut-off BMP test has a
// loop variable of the same name, which hides this one there.
constexpr BitmapCompressionSettings keep{0, 0, 0, 0};

// Starts from the defaults, then sets the format, then adds the extra flags, so the added flags
// come on top of whatever the first two steps leave. It can add flags but not remove them; a test
// that wants one gone clears it afterwards. Quality matters to the JPEG writer.
bmp_save_options saveOptions(image_format code, uint32_t extraFlags = 0, int quality = 95) {
    bmp_save_options o;
    o.defaults();
    o.format.setFormat(code);
    o.format.flags |= extraFlags;
    o.quality = quality;
    return o;
}

// A w x h float RGBA picture with distinct colours and alpha in every pixel.
std::unique_ptr<BitmapFloatRGBA> pattern(int w, int h) {
    auto b = std::make_unique<BitmapFloatRGBA>();
    b->alloc(w, h);
    // In a 5 x 4 picture the pixel (1, 2) gets red 1/5, green 2/4, blue (7 + 6) % 11 / 10 = 0.2
    // and alpha 3/4. The values stay within 0 to 1, so saving truncates them but has nothing to
    // clamp.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->putcol(x, y,
                      rgba(float(x) / float(w), float(y) / float(h), float((x * 7 + y * 3) % 11) / 10.0f,
                           float((x + y) % 5) / 4.0f));
    return b;
}

// A smooth picture that compresses well and survives JPEG closely.
std::unique_ptr<BitmapFloatRGBA> smooth(int w, int h) {
    auto b = std::make_unique<BitmapFloatRGBA>();
    b->alloc(w, h);
    // Red climbs from 0.2 towards 0.8 and green falls from 0.7 towards 0.2, so no channel touches
    // 0 or 1. Alpha is 1 because a picture read from a JPEG is opaque.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->putcol(x, y,
                      rgba(0.2f + 0.6f * float(x) / float(w), 0.7f - 0.5f * float(y) / float(h), 0.4f, 1.0f));
    return b;
}

// Pseudo-random pixels: large JPEG output.
std::unique_ptr<BitmapFloatRGBA> noise(int w, int h) {
    auto b = std::make_unique<BitmapFloatRGBA>();
    b->alloc(w, h);
    // The fixed seed gives the same picture in each run, so file sizes and the places where tests
    // cut or damage the files stay the same too.
    uint32_t s = 12345;
    // A linear congruential step whose product wraps at 32 bits. Bits 16 to 23 are taken because
    // the low bits of such a generator repeat after short periods. From the seed 12345 the first
    // state is 3554416254, which gives 220 / 255.
    auto next = [&]() {
        s = s * 1103515245u + 12345u;
        return float((s >> 16) & 255) / 255.0f;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Separate declarators run from left to right. As arguments of one call the three
            // draws could happen in another order, and the picture would depend on the compiler.
            float r = next(), g = next(), bl = next();
            b->putcol(x, y, rgba(r, g, bl, 1.0f));
        }
    return b;
}

rgba pixel(Bitmap const& b, int x, int y) {
    rgba c;
    b.getcol(x, y, &c);
    return c;
}

// Takes the expected channels on the 0 to 255 scale of the file formats. The tolerance absorbs the
// float rounding of dividing by 255 and multiplying back, while a value one step off still fails.
void expectPixel(Bitmap const& b, int x, int y, int r, int g, int bl, int a, char const* what) {
    rgba c = pixel(b, x, y);
    EXPECT_NEAR(c.r * 255.0f, r, 0.01f) << what << " at " << x << "," << y;
    EXPECT_NEAR(c.g * 255.0f, g, 0.01f) << what << " at " << x << "," << y;
    EXPECT_NEAR(c.b * 255.0f, bl, 0.01f) << what << " at " << x << "," << y;
    EXPECT_NEAR(c.a * 255.0f, a, 0.01f) << what << " at " << x << "," << y;
}

// ---- fixtures made with the libraries directly, in layouts our writers never produce

struct PngSpec {
    // The colour type and depth go to libpng as they are, so they must be a pair that PNG allows,
    // such as palette with 2 bits.
    int width, height, colourType, depth;
    // The length must be a multiple of the height, since makePng derives the row size by dividing
    // the two.
    std::vector<uint8_t> rows; // packed rows as libpng takes them
    std::vector<png_color> palette;
    // Alpha by palette index. It may be shorter than the palette; PNG treats the entries without a
    // value as opaque.
    std::vector<uint8_t> trns;
    bool interlace = false;
};

// libpng's write callback. The pointer given to png_set_write_fn is the output vector, so the file
// grows in memory as libpng hands over its pieces.
void pngCollect(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// An empty function rather than null: given null, libpng falls back to its own flush, which takes
// the output pointer for a stdio file, and here it is a vector.
void pngNoFlush(png_structp) {}

// Writes a PNG into memory in the order the format asks for: header, palette, transparency,
// pixels, end. The palette is set before the transparency because the alpha values refer to its
// entries.
std::vector<uint8_t> makePng(PngSpec const& s) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, pngCollect, pngNoFlush);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colourType,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
    png_write_info(png, info);
    // Bytes in one packed row. Three pixels of 2 bits give one byte, two pixels of 16-bit grey
    // give four.
    size_t stride = s.rows.size() / size_t(s.height);
    std::vector<png_bytep> rows;
    // libpng wants an array of non-const row pointers. They point into the caller's rows, which
    // are read and not changed, so the const cast does no harm.
    for (int y = 0; y < s.height; ++y)
        rows.push_back(const_cast<png_bytep>(s.rows.data() + size_t(y) * stride));
    // Takes the whole picture at once and goes through the Adam7 passes by itself, so interlaced
    // and plain pictures need no different code here.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// giflib's write callback; UserData is the vector passed to EGifOpen. It must return the full
// count, as giflib takes any other number for a failed write.
int gifCollect(GifFileType* gif, GifByteType const* data, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// A 3 x 2 GIF of four colours; with transparency, index 3 is transparent.
std::vector<uint8_t> makeGif(bool transparency, bool interlace, int height = 2) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifCollect, &error);
    GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    // Chosen before the screen descriptor because that call writes the signature with the version
    // in it. The graphics control extension that carries transparency belongs to GIF89a.
    EGifSetGifVersion(gif, transparency);
    EGifPutScreenDesc(gif, 3, height, 2, 0, map);
    if (transparency) {
        // The block must come before the image descriptor, as it applies to the picture that
        // follows it. The remaining fields are zero, so there is no delay and no special disposal.
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = 3;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    // No colour map of its own, so the picture uses the one of the screen. It starts at 0, 0 and
    // has the size of the screen, which it therefore fills.
    EGifPutImageDesc(gif, 0, 0, 3, height, interlace, nullptr);
    // Row y holds indices (y, y + 1, y + 2) mod 4; interlaced files store rows in pass order.
    std::vector<int> order;
    // giflib stores lines in the order they are handed over, so the four passes are spelled out
    // here. Ten rows go out as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    if (interlace) {
        int const start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (int y = start[p]; y < height; y += step[p])
                order.push_back(y);
    } else {
        for (int y = 0; y < height; ++y)
            order.push_back(y);
    }
    // The indices depend on the picture row y and not on the position in the file, so a reader
    // that fails to put the passes back in order shows wrong colours.
    for (int y : order) {
        GifPixelType line[3] = {GifPixelType(y % 4), GifPixelType((y + 1) % 4), GifPixelType((y + 2) % 4)};
        EGifPutLine(gif, line, 3);
    }
    // Closing writes the trailer, so the bytes are complete after this call. The colour map made
    // above is still the caller's to free, as giflib keeps a copy.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// PCX header for a picture of w x h with the given depth, planes and bytes per line.
std::vector<uint8_t> pcxHeader(int w, int h, int bits, int planes, int lineBytes) {
    // The header has a fixed length of 128 bytes with the pixel data right behind it. Fields not
    // set here stay zero, among them the left and top edges of the picture.
    std::vector<uint8_t> v(128, 0);
    v[0] = 10, v[1] = 5, v[2] = 1, v[3] = uint8_t(bits);
    // The right and bottom edges are inclusive: with the left edge at 0, a width of 4 is stored as
    // 3.
    le16(v, 8, uint16_t(w - 1));
    le16(v, 10, uint16_t(h - 1));
    v[65] = uint8_t(planes);
    // Bytes per line count for one plane, so a 24-bit picture two pixels wide has three planes of
    // two bytes each.
    le16(v, 66, uint16_t(lineBytes));
    le16(v, 68, 1);
    return v;
}

// An 18-byte header without an identification text, so the colour map or the pixels follow at
// once. A map length other than zero also sets the flag that says a map is present. Descriptor 0
// means that the bottom row is stored first.
std::vector<uint8_t> tgaHeader(int type, int w, int h, int bits, int descriptor, int mapLength = 0,
                               int mapBits = 0) {
    std::vector<uint8_t> v(18, 0);
    v[1] = mapLength ? 1 : 0;
    v[2] = uint8_t(type);
    le16(v, 5, uint16_t(mapLength));
    v[7] = uint8_t(mapBits);
    le16(v, 12, uint16_t(w));
    le16(v, 14, uint16_t(h));
    v[16] = uint8_t(bits);
    v[17] = uint8_t(descriptor);
    return v;
}

// BMP file and info header (40 bytes, or 56 with masks) before the pixels at the returned offset.
std::vector<uint8_t> bmpHeader(int w, int h, int bits, int compression, int colours, size_t infoSize = 40) {
    // Palette entries take four bytes each and lie between the info header and the pixels. With a
    // 40-byte info header and two colours the pixels start at 14 + 40 + 8 = 62.
    size_t const paletteBytes = size_t(colours) * 4;
    std::vector<uint8_t> v(14 + infoSize + paletteBytes, 0);
    v[0] = 'B', v[1] = 'M';
    // The pixel offset equals the length of the vector, so a caller appends its pixels directly.
    // The palette is still all zero and has to be filled in.
    le32(v, 10, uint32_t(v.size()));
    le32(v, 14, uint32_t(infoSize));
    le32(v, 18, uint32_t(w));
    // A negative height keeps its two's complement form and tells the reader that the top row
    // comes first: -2 is stored as 0xFFFFFFFE.
    le32(v, 22, uint32_t(h));
    le16(v, 26, 1);
    le16(v, 28, uint16_t(bits));
    le32(v, 30, uint32_t(compression));
    le32(v, 46, uint32_t(colours));
    return v;
}

// The core module's part that makes bitmaps, counting what it made.
class CountingBitmapMaker : public BitmapMakerModule {
public:
    // Does nothing because the fixture holds this object by value; there is no heap memory to
    // release.
    void destroy() override {}
    char const* name() override { return "core"; }
    char const* description(char* buffer) override {
        buffer[0] = 0;
        return buffer;
    }
    // Records the request before passing it on, so a test can tell how many bitmaps were asked for
    // and with what flags, while the load still gets a real bitmap.
    Bitmap* createBitmap(const bmp_create_options& options) override {
        ++made;
        lastFlags = options.flags;
        return Bitmap::create(options);
    }
    int made = 0;
    uint32_t lastFlags = 0;
};

// Fixture for the tests below. Google Test builds a new one for each test, so the count of bitmaps
// made and the caught messages start empty.
class ImageModule : public BitmapFiles {
protected:
    // Both slots are filled before the module is initialised with the list. The core slot is
    // needed as well as the image slot, because decoding asks the current core module for the
    // bitmap it fills.
    void SetUp() override {
        BitmapFiles::SetUp();
        list.slots[ModulesList::slotCore] = &core;
        list.slots[ImageIoModule::slot] = &module;
        module.initialize(&list);
    }
    // Empties the slots before the base class cleans up, so the list no longer points at objects
    // that are about to disappear with the fixture.
    void TearDown() override {
        list.slots[ImageIoModule::slot] = nullptr;
        list.slots[ModulesList::slotCore] = nullptr;
        BitmapFiles::TearDown();
    }

    // The module's own load with a message stream; null results are checked by the caller.
    std::unique_ptr<Bitmap> load(std::string const& p) {
        return std::unique_ptr<Bitmap>(module.load(p.c_str(), &messages));
    }
    // Goes through a file on disk instead of the module's own function for bytes, so opening,
    // reading in blocks and telling the format are tested along with the decoder.
    std::unique_ptr<Bitmap> loadBytes(char const* name, std::vector<uint8_t> const& bytes) {
        std::string p = path(name);
        writeFile(p, bytes);
        return load(p);
    }

    CountingBitmapMaker core;
    // Held by value, so its destroy must not be called: that function deletes the object it is
    // called on.
    imageio module;
    // Lines add up over all loads of a test. Clear it before a load whose messages are to be
    // counted.
    LineCatcher messages;
};

// ---- the module in the registry

TEST_F(ImageModule, NamesItselfAndDeclinesWhatItDoesNotWrite) {
    char buffer[1024];
    EXPECT_STREQ(module.name(), "imageio");
    EXPECT_STREQ(module.description(buffer), "libPNG libJPEG giflib libtiff OpenEXR ");
    auto b = pattern(2, 2);
    // The answer -1 means that this module has no writer for the format, unlike 0, which means
    // that a write was tried or asked for and failed. The last code stands for any number outside
    // the known ones.
    for (image_format code : {image_format_bmp, image_format_hdr, image_format_none, image_format(-1)})
        EXPECT_EQ(module.save(path("x").c_str(), b.get(), saveOptions(code)), -1) << code;
    EXPECT_EQ(module.save(path("x").c_str(), static_cast<BitmapMultiChannel const*>(nullptr),
                          saveOptions(image_format_png)),
              -1);
    // The refusal comes from the choice of format, before a file is opened, so not even an empty
    // file may be left behind.
    EXPECT_FALSE(exists(path("x")));
}

TEST_F(ImageModule, FormatCheckReplacesOnlyWhatNoWriterServesByPng) {
    struct Case {
        image_format asked, used;
        char const* warning;
    } cases[] = {
        {image_format_bmp, image_format_bmp, nullptr},
        {image_format_hdr, image_format_hdr, nullptr},
        {image_format_png, image_format_png, nullptr},
        {image_format_jpg, image_format_jpg, nullptr},
        {image_format_tga, image_format_tga, nullptr},
        {image_format_tif, image_format_tif, nullptr},
        {image_format_exr, image_format_exr, nullptr},
        {image_format_none, image_format_png, "**! Image format '' is not supported. Using 'png' instead."},
        {image_format(-3), image_format_png, "**! Image format '' is not supported. Using 'png' instead."},
    };
    // A null warning in the table means that the format is kept: the call returns 0 and prints
    // nothing. The replaced codes have no name to print, which is why the quotes in their message
    // are empty.
    for (Case const& c : cases) {
        LineCatcher out;
        image_format_info f{image_format_info::flagColor, c.asked};
        EXPECT_EQ(f.forceAvailableFormat(&out), c.warning ? 1 : 0) << c.asked;
        EXPECT_EQ(f.type, c.used) << c.asked;
        ASSERT_EQ(out.lines.size(), c.warning ? 1u : 0u) << c.asked;
        if (c.warning) {
            EXPECT_EQ(out.lines[0], c.warning);
        }
    }
    // Whatever the check lets through can be saved.
    auto b = pattern(3, 2);
    // Here the call goes through the bitmap, not the module, because BMP and HDR are written by
    // the program itself and the module would answer -1 for them.
    for (Case const& c : cases) {
        bmp_save_options o = saveOptions(c.asked);
        o.format.forceAvailableFormat(nullptr);
        std::string p = path("checked");
        EXPECT_EQ(b->save(p.c_str(), o), 1) << c.asked;
    }
    // The hdr flag of an earlier choice stays.
    image_format_info h{image_format_info::flagColor, image_format_png};
    // setFormat leaves its mark in the flags, while assigning the type directly does not touch
    // them. The replacement by PNG must change the type alone, so the flags are compared as one
    // exact number.
    h.setFormat(image_format_hdr);
    h.type = image_format_none;
    EXPECT_EQ(h.forceAvailableFormat(nullptr), 1);
    EXPECT_EQ(h.flags, 0xCu);
}

TEST_F(ImageModule, BitmapLoadAndSaveGoThroughTheModule) {
    auto b = pattern(4, 3);
    std::string p = path("dispatch.png");
    ASSERT_EQ(b->save(p.c_str(), saveOptions(image_format_png, image_format_info::flagAlpha)), 1);
    // Loads through the bitmap class, which has to reach the module by way of the registry for the
    // PNG to be read.
    std::unique_ptr<Bitmap> loaded(Bitmap::load(p.c_str(), keep, 0.0f));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->pixelFormat(), vpf_floatRgba);
    EXPECT_EQ(loaded->width(), 4);
    EXPECT_EQ(loaded->height(), 3);

    // A 16-bit BMP is refused by the program's own reader and read here.
    std::vector<uint8_t> bmp = bmpHeader(2, 1, 16, 0, 0);
    // Without a palette the pixels begin here. Two pixels of two bytes fill a row of four, so the
    // row needs no padding.
    size_t at = bmp.size();
    bmp.resize(at + 4);
    // Five bits per channel with red on top: 0x7C00 is 31 << 10, full red, and must come back as
    // 255 and not as 248.
    le16(bmp, at, 0x7C00);     // red
    le16(bmp, at + 2, 0x001F); // blue
    writeFile(path("x555.bmp"), bmp);
    std::unique_ptr<Bitmap> b16(Bitmap::load(path("x555.bmp").c_str(), keep, 0.0f));
    ASSERT_NE(b16, nullptr);
    EXPECT_EQ(b16->pixelFormat(), vpf_floatRgba);
    expectPixel(*b16, 0, 0, 255, 0, 0, 255, "bmp16");
    expectPixel(*b16, 1, 0, 0, 0, 255, 255, "bmp16");

    // Saving with the TGA code itself still writes a TGA file.
    std::string t = path("direct.tga");
    ASSERT_EQ(b->save(t.c_str(), saveOptions(image_format_tga)), 1);
    std::vector<uint8_t> bytes = readFile(t);
    ASSERT_GE(bytes.size(), 18u);
    // Picture type 2 is uncompressed true colour. Without the alpha flag a pixel takes three
    // bytes, so the file is the 18-byte header plus 36 bytes and has no footer.
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes.size(), 18u + 4 * 3 * 3);
}

// ---- PNG

TEST_F(ImageModule, PngRoundTrips) {
    auto b = pattern(5, 4);
    b->putcol(0, 0, rgba(1.5f, -0.25f, 0.5f, 1.0f)); // clamped; 0.5 truncates to 127
    struct Case {
        uint32_t flags;
        bool alpha, wide;
    } cases[] = {{0, false, false},
                 {image_format_info::flagAlpha, true, false},
                 {image_format_info::flag16Bit, false, true},
                 {image_format_info::flagAlpha | image_format_info::flag16Bit, true, true}};
    for (Case const& c : cases) {
        std::string p = path("round.png");
        ASSERT_EQ(module.save(p.c_str(), b.get(), saveOptions(image_format_png, c.flags)), 1);
        auto back = load(p);
        ASSERT_NE(back, nullptr) << c.flags;
        EXPECT_EQ(back->pixelFormat(), vpf_floatRgba);
        ASSERT_EQ(back->width(), 5);
        ASSERT_EQ(back->height(), 4);
        // The largest stored value: what the writer multiplies by and the reader divides by.
        float const m = c.wide ? 65535.0f : 255.0f;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                rgba in = pixel(*b, x, y), out = pixel(*back, x, y);
                // Repeats the writer's arithmetic: clamp, scale, drop the fraction. Green in row 1
                // is 0.25, which at 8 bits gives 63.75, is stored as 63 and comes back as 63 /
                // 255.
                auto expected = [&](float v) {
                    return std::floor(std::min(std::max(v, 0.0f), 1.0f) * m) / m;
                };
                EXPECT_FLOAT_EQ(out.r, expected(in.r)) << x << "," << y << " flags " << c.flags;
                EXPECT_FLOAT_EQ(out.g, expected(in.g)) << x << "," << y;
                EXPECT_FLOAT_EQ(out.b, expected(in.b)) << x << "," << y;
                EXPECT_FLOAT_EQ(out.a, c.alpha ? expected(in.a) : 1.0f) << x << "," << y;
            }
        rgba clamped = pixel(*back, 0, 0);
        // Compared exactly, because the largest element divided by itself is exactly 1.
        EXPECT_EQ(clamped.r, 1.0f);
        EXPECT_EQ(clamped.g, 0.0f);
        EXPECT_FLOAT_EQ(clamped.b, c.wide ? 32767.0f / 65535.0f : 127.0f / 255.0f);
    }
}

TEST_F(ImageModule, PngLayoutsOfOtherWriters) {
    // Palette with transparency, 2 bits per index.
    PngSpec pal{3, 1, PNG_COLOR_TYPE_PALETTE, 2, {0x1B}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {255, 128}};
    // The byte 0x1B is 00 01 10 11 in binary: indices 0, 1 and 2, then two unused bits. The alpha
    // list has two entries, so index 2 has to come out opaque.
    auto a = loadBytes("pal.png", makePng(pal));
    ASSERT_NE(a, nullptr);
    expectPixel(*a, 0, 0, 255, 0, 0, 255, "palette"); // index 0
    expectPixel(*a, 1, 0, 0, 255, 0, 128, "palette"); // index 1
    expectPixel(*a, 2, 0, 0, 0, 255, 255, "palette"); // index 2

    // 16-bit grey keeps its full precision; 1-bit grey expands; an interlaced picture reads whole.
    PngSpec grey16{2, 1, PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34, 0xFF, 0xFF}, {}, {}};
    auto g = loadBytes("g16.png", makePng(grey16));
    ASSERT_NE(g, nullptr);
    // Cut down to 8 bits the value would be 0x12 / 255 = 0.0706 instead of 0.0711, so this fails
    // if the low byte is lost.
    EXPECT_FLOAT_EQ(pixel(*g, 0, 0).r, float(0x1234) / 65535.0f);
    EXPECT_FLOAT_EQ(pixel(*g, 0, 0).b, float(0x1234) / 65535.0f);
    EXPECT_FLOAT_EQ(pixel(*g, 1, 0).g, 1.0f);

    // 0xA5 gives the pixels 1 0 1 0 0 1 0 1, and the top bit of 0x80 the ninth. The odd width
    // checks that a row may end inside a byte.
    PngSpec bits{9, 1, PNG_COLOR_TYPE_GRAY, 1, {0xA5, 0x80}, {}, {}};
    auto one = loadBytes("g1.png", makePng(bits));
    ASSERT_NE(one, nullptr);
    int const expected[9] = {1, 0, 1, 0, 0, 1, 0, 1, 1};
    for (int x = 0; x < 9; ++x)
        EXPECT_FLOAT_EQ(pixel(*one, x, 0).r, float(expected[x])) << x;

    // Nine pixels each way put something into each of the seven Adam7 passes. At column 4 of row 7
    // the grey is 7 * 9 + 4 = 67 and the alpha 255 - 4 = 251.
    PngSpec inter{9, 9, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {}, {}, {}};
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            inter.rows.push_back(uint8_t(y * 9 + x));
            inter.rows.push_back(uint8_t(255 - x));
        }
    inter.interlace = true;
    auto il = loadBytes("inter.png", makePng(inter));
    ASSERT_NE(il, nullptr);
    expectPixel(*il, 4, 7, 67, 67, 67, 251, "interlaced");
}

// ---- TGA

TEST_F(ImageModule, TgaRoundTripsWithAndWithoutAlpha) {
    auto b = pattern(6, 3);
    // The second set of flags also asks for 16 bits, which the module ignores for TGA.
    for (uint32_t flags : {0u, uint32_t(image_format_info::flagAlpha | image_format_info::flag16Bit)}) {
        std::string p = path("round.tga");
        ASSERT_EQ(module.save(p.c_str(), b.get(), saveOptions(image_format_tga, flags)), 1);
        bool const alpha = flags & image_format_info::flagAlpha;
        // The size shows the pixel width that was written: 18 + 72 = 90 bytes with alpha, 18 + 54
        // = 72 without.
        EXPECT_EQ(readFile(p).size(), 18u + 6 * 3 * (alpha ? 4 : 3)); // 16 bits are not a TGA thing
        auto back = load(p);
        ASSERT_NE(back, nullptr);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x) {
                rgba in = pixel(*b, x, y), out = pixel(*back, x, y);
                EXPECT_FLOAT_EQ(out.r, std::floor(in.r * 255.0f) / 255.0f);
                EXPECT_FLOAT_EQ(out.g, std::floor(in.g * 255.0f) / 255.0f);
                EXPECT_FLOAT_EQ(out.b, std::floor(in.b * 255.0f) / 255.0f);
                EXPECT_FLOAT_EQ(out.a, alpha ? std::floor(in.a * 255.0f) / 255.0f : 1.0f);
            }
    }
}

TEST_F(ImageModule, TgaRunLengthColourMapAndGrey) {
    // Colour-mapped, run-length, bottom row first: a run of 3 x index 1, then raw indices 0 and 2.
    std::vector<uint8_t> cm = tgaHeader(9, 5, 1, 8, 0, 3, 24);
    for (uint8_t e : {0, 0, 255, 0, 255, 0, 255, 0, 0}) // BGR entries: red, green, blue
        cm.push_back(e);
    // A packet byte with its top bit set starts a run of its low seven bits plus one: 0x82 repeats
    // index 1 three times. Without the top bit that many raw indices follow: 0x01 announces two,
    // here 0 and 2.
    for (uint8_t e : {0x82, 1, 0x01, 0, 2})
        cm.push_back(e);
    auto a = loadBytes("cm.tga", cm);
    ASSERT_NE(a, nullptr);
    expectPixel(*a, 0, 0, 0, 255, 0, 255, "cm");
    expectPixel(*a, 2, 0, 0, 255, 0, 255, "cm");
    expectPixel(*a, 3, 0, 255, 0, 0, 255, "cm");
    expectPixel(*a, 4, 0, 0, 0, 255, 255, "cm");

    // Grey, uncompressed, stored bottom row first.
    std::vector<uint8_t> grey = tgaHeader(3, 1, 2, 8, 0);
    grey.push_back(10);  // bottom
    grey.push_back(200); // top
    auto g = loadBytes("grey.tga", grey);
    ASSERT_NE(g, nullptr);
    expectPixel(*g, 0, 0, 200, 200, 200, 255, "grey");
    expectPixel(*g, 0, 1, 10, 10, 10, 255, "grey");

    // An index outside the colour map is refused.
    cm.back() = 7;
    EXPECT_EQ(loadBytes("badindex.tga", cm), nullptr);
}

// ---- GIF

TEST_F(ImageModule, GifPaletteTransparencyAndInterlace) {
    auto plain = loadBytes("plain.gif", makeGif(false, false));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->width(), 3);
    EXPECT_EQ(plain->height(), 2);
    expectPixel(*plain, 0, 0, 255, 0, 0, 255, "gif");
    // Row 1 holds the indices 1, 2 and 3, so its last pixel has the fourth colour, the one the
    // next file declares transparent.
    expectPixel(*plain, 2, 1, 10, 20, 30, 255, "gif");

    auto clear = loadBytes("clear.gif", makeGif(true, false));
    ASSERT_NE(clear, nullptr);
    // A transparent pixel keeps the colour of its palette entry and loses just its alpha.
    expectPixel(*clear, 2, 1, 10, 20, 30, 0, "transparent");
    expectPixel(*clear, 1, 1, 0, 0, 255, 255, "opaque");

    // Ten rows are enough to use the four passes. If the rows were left in file order, the second
    // one would show row 8 and so index 0 instead of 1.
    auto inter = loadBytes("inter.gif", makeGif(false, true, 10));
    ASSERT_NE(inter, nullptr);
    for (int y = 0; y < 10; ++y) {
        rgba c = pixel(*inter, 0, y);
        int const index = y % 4;
        // Red and blue alone tell the four palette entries apart, so green is not compared.
        int const r[] = {255, 0, 0, 10}, b[] = {0, 0, 255, 30};
        EXPECT_NEAR(c.r * 255.0f, r[index], 0.01f) << y;
        EXPECT_NEAR(c.b * 255.0f, b[index], 0.01f) << y;
    }
}

// ---- PCX

TEST_F(ImageModule, PcxDepthsAndPlanes) {
    // 8 bits, one plane, palette at the end; a run of 3 x index 2 and a literal 1.
    std::vector<uint8_t> p8 = pcxHeader(4, 1, 8, 1, 4);
    // A byte with its two top bits set is a run whose length is in the low six: 0xC3, 2 means
    // index 2 three times. The 1 is below 0xC0 and stands for itself.
    for (uint8_t b : {0xC3, 2, 1})
        p8.push_back(b);
    // The byte 12 marks the 256-colour palette, which takes the last 768 bytes of the file.
    p8.push_back(12);
    for (int i = 0; i < 256; ++i) {
        // The red values wrap beyond index 25, which does not matter: the picture uses indices 1
        // and 2, whose colours are 10, 1, 254 and 20, 2, 253.
        p8.push_back(uint8_t(i * 10));
        p8.push_back(uint8_t(i));
        p8.push_back(uint8_t(255 - i));
    }
    auto a = loadBytes("p8.pcx", p8);
    ASSERT_NE(a, nullptr);
    expectPixel(*a, 0, 0, 20, 2, 253, 255, "pcx8");
    expectPixel(*a, 3, 0, 10, 1, 254, 255, "pcx8");

    // 24 bits as three planes of 2 pixels, lines of 2 bytes, 2 rows.
    std::vector<uint8_t> p24 = pcxHeader(2, 2, 8, 3, 2);
    // Each row stores its red line, then green, then blue. Row 0 is red 9 9, green 8 8, blue 7 6;
    // row 1 is red 5 4, green 3 2, blue 1 0. Runs and single bytes are mixed on purpose within one
    // row.
    for (uint8_t b : {0xC2, 9, 0xC2, 8, 7, 6, 5, 4, 3, 2, 1, 0})
        p24.push_back(b);
    auto c = loadBytes("p24.pcx", p24);
    ASSERT_NE(c, nullptr);
    expectPixel(*c, 0, 0, 9, 8, 7, 255, "pcx24");
    expectPixel(*c, 1, 0, 9, 8, 6, 255, "pcx24");
    expectPixel(*c, 0, 1, 5, 3, 1, 255, "pcx24");
    expectPixel(*c, 1, 1, 4, 2, 0, 255, "pcx24");

    // One bit, one plane: black and white.
    std::vector<uint8_t> p1 = pcxHeader(10, 1, 1, 1, 2);
    // Both bytes are below 0xC0 and so are taken as they are. The first gives pixels 0 to 7, and
    // pixel 9 is the second highest bit of the second.
    for (uint8_t b : {0xA0, 0x40})
        p1.push_back(b);
    auto m = loadBytes("p1.pcx", p1);
    ASSERT_NE(m, nullptr);
    expectPixel(*m, 0, 0, 255, 255, 255, 255, "pcx1");
    expectPixel(*m, 1, 0, 0, 0, 0, 255, "pcx1");
    expectPixel(*m, 9, 0, 255, 255, 255, 255, "pcx1");
}

// ---- BMP layouts that the program's own reader leaves to the module

TEST_F(ImageModule, BmpRunLengthAndBitFields) {
    std::vector<uint8_t> rle = bmpHeader(4, 2, 8, 1, 2);
    size_t const palette = 14 + 40;
    rle[palette + 2] = 255;                                      // index 0 red (BGR0)
    rle[palette + 4 + 1] = 255;                                  // index 1 green
    // Pairs of count and index, with 0, 0 ending a row and 0, 1 the picture. The literal 0, 3 has
    // three indices and one filler byte to keep its length even. The top row's fourth pixel is not
    // stored, and the test does not look at it.
    for (uint8_t b : {2, 1, 2, 0, 0, 0, 0, 3, 1, 0, 1, 0, 0, 1}) // bottom: 1 1 0 0; top: 1 0 1 (literal)
        rle.push_back(b);
    // The length of the compressed data, here the 14 bytes just added, which start behind the two
    // palette entries.
    le32(rle, 34, uint32_t(rle.size() - (palette + 8)));
    auto a = loadBytes("rle.bmp", rle);
    ASSERT_NE(a, nullptr);
    expectPixel(*a, 0, 1, 0, 255, 0, 255, "rle bottom");
    expectPixel(*a, 2, 1, 255, 0, 0, 255, "rle bottom");
    expectPixel(*a, 1, 0, 255, 0, 0, 255, "rle top");
    expectPixel(*a, 2, 0, 0, 255, 0, 255, "rle top");

    // 32 bits with bit fields and an alpha mask, top row first.
    std::vector<uint8_t> bf = bmpHeader(1, -2, 32, 3, 0, 56);
    // The masks follow the first 40 bytes of the info header, so they start at 14 + 40 = 54. They
    // are in an unusual order so that a reader with fixed channel places fails.
    le32(bf, 54, 0x0000FF00); // red
    le32(bf, 58, 0x00FF0000); // green
    le32(bf, 62, 0xFF000000); // blue
    le32(bf, 66, 0x000000FF); // alpha
    size_t at = bf.size();
    bf.resize(at + 8);
    // Through the masks red is 0x33, green 0x22, blue 0x11 and alpha 0x80. The negative height
    // makes this first pixel the top row.
    le32(bf, at, 0x11223380);
    le32(bf, at + 4, 0xFFFFFFFF);
    auto b = loadBytes("bf.bmp", bf);
    ASSERT_NE(b, nullptr);
    expectPixel(*b, 0, 0, 0x33, 0x22, 0x11, 0x80, "bitfields");
    expectPixel(*b, 0, 1, 255, 255, 255, 255, "bitfields");
}

// A BMP file of a layout the program's own reader leaves to the module, written whole, with the
// file size each pixel needs to be there (its last byte, or the end of its run), by picture row.
struct BmpForm {
    char const* name;
    std::vector<uint8_t> bytes;
    // Indexed by picture row, top first, whatever the order in the file. A pixel is present in a
    // cut file when its number is at most the length kept.
    std::vector<std::vector<size_t>> needs; // [picture row][x]
    bool topDown;
};

// 11 x 5 pixels, distinct in every row; indexed forms have a palette of 16 colours (2 for 1 bit).
BmpForm writeBmpForm(char const* name, int bits, int compression, bool topDown) {
    const int w = 11, h = 5;
    const bool rle = compression == 1 || compression == 2;
    // 4- and 8-bit pictures share a palette of 16 colours, so one index formula fits both; from 16
    // bits on there is no palette.
    const int colours = bits == 1 ? 2 : bits <= 8 ? 16 : 0;
    // A 32-bit form is written with the longer info header, four masks and compression code 6,
    // whatever code the caller passes.
    const bool alphaMasks = bits == 32;
    std::vector<uint8_t> f =
        bmpHeader(w, topDown ? -h : h, bits, alphaMasks ? 6 : compression, colours, alphaMasks ? 56 : 40);
    if (alphaMasks) {
        le32(f, 54, 0x00FF0000); // red
        le32(f, 58, 0x0000FF00); // green
        le32(f, 62, 0x000000FF); // blue
        le32(f, 66, 0xFF000000); // alpha
    }
    // The palette is the tail of the header, so entries are found by counting back from the end.
    // No entry is black, as green stays at 55 or more; a pixel that is missing and left black
    // cannot pass for a stored one.
    for (int i = 0; i < colours; ++i) {
        const size_t at = f.size() - size_t(colours - i) * 4;
        f[at] = uint8_t(15 * i), f[at + 1] = uint8_t(250 - 13 * i), f[at + 2] = uint8_t(40 + 7 * i);
    }
    // Row r of the file: the first four pixels one colour (a run), then a changing stretch.
    auto index = [&](int x, int r) { return x < 4 ? r % colours : (x * 3 + r) % colours; };
    BmpForm form{
        name, {}, std::vector<std::vector<size_t>>(size_t(h), std::vector<size_t>(size_t(w))), topDown};
    // Turns a row of the file into a row of the picture: in a file with the bottom row first, file
    // row 0 is picture row 4.
    auto need = [&](int r, int x) -> size_t& {
        return form.needs[size_t(topDown ? r : h - 1 - r)][size_t(x)];
    };
    for (int r = 0; r < h; ++r) {
        const size_t rowStart = f.size();
        if (rle) {
            const bool four = bits == 4;
            f.push_back(4);
            // In a 4-bit run one byte holds two indices that take turns. Multiplying by 17 puts
            // the same index into both halves: 3 becomes 0x33.
            f.push_back(uint8_t(four ? index(0, r) * 17 : index(0, r)));
            // The whole run hangs on its colour byte, so its four pixels become readable at the
            // same file length.
            for (int x = 0; x < 4; ++x)
                need(r, x) = f.size();
            f.push_back(0);
            f.push_back(uint8_t(w - 4));
            const size_t literal = f.size();
            for (int x = 4; x < w; ++x) {
                const int i = x - 4;
                // Two 4-bit pixels share a byte, the left one in the high half. The even one adds
                // the byte and the odd one fills its low half, so both need the same file length.
                if (four && (i & 1))
                    f.back() = uint8_t(f.back() | index(x, r));
                else
                    f.push_back(uint8_t(four ? index(x, r) << 4 : index(x, r)));
                need(r, x) = f.size();
            }
            // Literals are padded to an even length. Seven 8-bit pixels need a filler byte; seven
            // 4-bit pixels take four bytes and need none.
            if ((f.size() - literal) & 1) f.push_back(0);
            f.insert(f.end(), {0, 0}); // end of line
            // Run-length rows end with their own mark and are not padded to four bytes, so the
            // code below is skipped.
            continue;
        }
        for (int x = 0; x < w; ++x) {
            if (bits == 1) {
                // Starts a new byte at every eighth pixel; the leftmost pixel is the highest bit.
                // All pixels of a byte are present as soon as that byte is.
                if (x % 8 == 0) f.push_back(0);
                f.back() = uint8_t(f.back() | index(x, r) << (7 - x % 8));
            } else if (bits == 16) {
                // The formulas keep each channel within its five bits: the largest red is 10 + 8 =
                // 18, the largest green 30, and blue runs from 31 down to 17.
                const uint16_t v = uint16_t((x + 2 * r) << 10 | (3 * x) << 5 | (31 - x - r));
                f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8)});
            } else {
                f.insert(f.end(), {uint8_t(200 - 9 * x), uint8_t(20 * r + 3), uint8_t(10 + 20 * x)});
                if (bits == 32) f.push_back(uint8_t(60 + 15 * x + r));
            }
            // Taken after the pixel's last byte, alpha included, because a pixel that is cut in
            // the middle counts as missing.
            need(r, x) = f.size();
        }
        // Rows are padded to a multiple of four bytes counted from the row's own start, as the
        // header length is not such a multiple. Eleven 24-bit pixels take 33 bytes and get 3 more.
        // The padding is in no pixel's needs.
        while ((f.size() - rowStart) % 4)
            f.push_back(0);
    }
    if (rle) f.insert(f.end(), {0, 1}); // end of picture
    form.bytes = f;
    return form;
}

// A cut-off BMP file that the module reads loads what it holds, whatever its layout: each pixel the
// file still holds is the whole file's, every other one opaque black (as the program's own reader
// leaves them), and one warning names the file and the rows read. A file cut before its first
// pixel is refused; one that lacks only its last row's padding or its end mark is whole.
TEST_F(ImageModule, CutOffBmpFilesLoadWhatTheyHold) {
    BmpForm const forms[] = {writeBmpForm("rle8", 8, 1, false),      writeBmpForm("rle4", 4, 2, false),
                             writeBmpForm("topdown24", 24, 0, true), writeBmpForm("mono", 1, 0, false),
                             writeBmpForm("x555", 16, 0, false),     writeBmpForm("alpha32", 32, 3, true)};
    for (BmpForm const& form : forms) {
        SCOPED_TRACE(form.name);
        const int w = int(form.needs[0].size()), h = int(form.needs.size());
        const std::string wholeName = std::string(form.name) + ".bmp";
        messages.lines.clear();
        auto whole = loadBytes(wholeName.c_str(), form.bytes);
        ASSERT_NE(whole, nullptr);
        EXPECT_TRUE(messages.lines.empty()) << messages.lines[0];
        ASSERT_EQ(whole->width(), w);
        ASSERT_EQ(whole->height(), h);
        // The shortest file that holds any pixel and the shortest that holds them all.
        size_t first = SIZE_MAX, last = 0;
        for (auto const& row : form.needs)
            for (size_t n : row)
                first = std::min(first, n), last = std::max(last, n);
        // The lengths are a cut inside the header, one on each side of the first pixel, some in
        // the middle, one on each side of the last pixel, and the file without its final byte.
        for (size_t keep : {size_t(20), first - 1, first, first + 5, (first + last) / 2, last - 1, last,
                            form.bytes.size() - 1}) {
            SCOPED_TRACE(keep);
            std::vector<uint8_t> cut(form.bytes.begin(), form.bytes.begin() + std::ptrdiff_t(keep));
            const std::string p = path((std::string("cut-") + form.name + ".bmp").c_str());
            writeFile(p, cut);
            messages.lines.clear();
            // Loads the file directly rather than through the helper, because the full path is
            // needed for comparing the warning.
            std::unique_ptr<Bitmap> b(module.load(p.c_str(), &messages));
            if (keep < first) {
                EXPECT_EQ(b, nullptr);
                ASSERT_EQ(messages.lines.size(), 1u);
                EXPECT_EQ(messages.lines[0].rfind("!!! Cannot read image '", 0), 0u) << messages.lines[0];
                continue;
            }
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(b->width(), w);
            ASSERT_EQ(b->height(), h);
            // Counts rows with all their pixels; a row that is present in part keeps its pixels
            // but is not counted. The 24-bit file cut at 144 bytes has 90 bytes of pixels: two
            // rows of 36 and six pixels of the third, so 2 rows of 5.
            int rowsRead = 0;
            for (int y = 0; y < h; ++y) {
                bool rowThere = true;
                for (int x = 0; x < w; ++x) {
                    const bool there = form.needs[size_t(y)][size_t(x)] <= keep;
                    rowThere = rowThere && there;
                    const rgba got = pixel(*b, x, y), want = there ? pixel(*whole, x, y) : rgba(0, 0, 0, 1);
                    EXPECT_EQ(got.r, want.r) << x << ", " << y;
                    EXPECT_EQ(got.g, want.g) << x << ", " << y;
                    EXPECT_EQ(got.b, want.b) << x << ", " << y;
                    EXPECT_EQ(got.a, want.a) << x << ", " << y;
                }
                rowsRead += rowThere ? 1 : 0;
            }
            // With all pixels there, what is missing can just be padding or an end mark, and the
            // load must be silent.
            if (rowsRead == h) {
                EXPECT_TRUE(messages.lines.empty()) << messages.lines[0];
                continue;
            }
            ASSERT_EQ(messages.lines.size(), 1u);
            // Which side is black follows from the storage order: a file that starts with the
            // bottom row loses its top rows when it is cut.
            EXPECT_EQ(messages.lines[0], "**! BMP file '" + p + "' is cut off after " +
                                             std::to_string(rowsRead) +
                                             " of 5 pixel rows; the missing rows at the " +
                                             (form.topDown ? "bottom" : "top") + " are black");
        }
    }
}

// ---- JPEG

TEST_F(ImageModule, JpegWritesWithQualityAndReadsBackClose) {
    auto b = smooth(64, 48);
    std::string p95 = path("q95.jpg"), p20 = path("q20.jpg");
    ASSERT_EQ(module.save(p95.c_str(), b.get(), saveOptions(image_format_jpg)), 1);
    ASSERT_EQ(module.save(p20.c_str(), b.get(), saveOptions(image_format_jpg, 0, 20)), 1);
    EXPECT_LT(readFile(p20).size(), readFile(p95).size());

    // The quality appears in the luminance table: at 95 its first entry is 16 * 10 / 100, rounded.
    std::vector<uint8_t> bytes = readFile(p95);
    ASSERT_GT(bytes.size(), 100u);
    size_t dqt = 0;
    // Looks for the marker 0xFF 0xDB of the quantisation table, starting behind the two bytes that
    // open the file.
    for (size_t i = 2; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDB) {
            dqt = i;
            break;
        }
    ASSERT_NE(dqt, 0u);
    // Two bytes of marker, two of length and one for the table's number come before the first
    // entry. At quality 95 the scale is 200 - 2 * 95 = 10, and (16 * 10 + 50) / 100 gives 2.
    EXPECT_EQ(bytes[dqt + 5], 2);

    auto back = load(p95);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->pixelFormat(), vpf_floatRgba);
    // The largest error of any colour channel over the whole picture; four steps of 255 are
    // allowed for the lossy compression.
    float worst = 0.0f;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            rgba in = pixel(*b, x, y), out = pixel(*back, x, y);
            worst =
                std::max({worst, std::fabs(in.r - out.r), std::fabs(in.g - out.g), std::fabs(in.b - out.b)});
            EXPECT_EQ(out.a, 1.0f);
        }
    EXPECT_LT(worst, 4.0f / 255.0f);
}

TEST_F(ImageModule, JpegGreyRequestWritesOneComponent) {
    auto b = smooth(16, 16);
    std::string p = path("grey.jpg");
    bmp_save_options o = saveOptions(image_format_jpg);
    // Cleared by hand, because the helper can just add flags.
    o.format.flags &= ~uint32_t(image_format_info::flagColor);
    ASSERT_EQ(module.save(p.c_str(), b.get(), o), 1);
    std::vector<uint8_t> bytes = readFile(p);
    size_t sof = 0;
    // Looks for the baseline frame header. Behind its marker come length, precision, height and
    // width, seven bytes together, so the number of components is at offset 9.
    for (size_t i = 2; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    EXPECT_EQ(bytes[sof + 9], 1); // components
    auto back = load(p);
    ASSERT_NE(back, nullptr);
    rgba c = pixel(*back, 8, 8);
    // Exact equality is right here: the three channels come from the same single component, so no
    // compression error can set them apart.
    EXPECT_EQ(c.r, c.g);
    EXPECT_EQ(c.g, c.b);
    EXPECT_NEAR(c.r, bitmapGrey(pixel(*b, 8, 8)), 3.0f / 255.0f);
}

TEST_F(ImageModule, JpegSpanningManyBlocksIsComplete) {
    auto b = noise(200, 120); // far more than one 8192-byte block
    std::string p = path("big.jpg");
    ASSERT_EQ(module.save(p.c_str(), b.get(), saveOptions(image_format_jpg)), 1);
    std::vector<uint8_t> bytes = readFile(p);
    // Makes sure the file really spans several blocks; a smaller one would not show whether the
    // output buffer is emptied in between.
    ASSERT_GT(bytes.size(), 3u * 8192u);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9); // end of image: the last partial block was written
    auto back = load(p);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width(), 200);
    EXPECT_EQ(back->height(), 120);
}

// ---- TIFF and EXR, read back with their own libraries

void quietTiff(char const*, char const*, va_list) {}

TEST_F(ImageModule, TiffReadsBackThroughLibtiff) {
    auto b = pattern(7, 5);
    b->putcol(0, 0, rgba(1.5f, -0.25f, 0.5f, 1.0f)); // clamped; 0.5 truncates
    // Replaces libtiff's warning printer for the whole process, which keeps its remarks out of the
    // test output.
    TIFFSetWarningHandler(quietTiff);
    struct Case {
        uint32_t flags;
        uint16_t bits, samples;
    } const cases[] = {{0, 8, 3},
                       {image_format_info::flagAlpha, 8, 4},
                       {image_format_info::flag16Bit, 16, 3},
                       {image_format_info::flagAlpha | image_format_info::flag16Bit, 16, 4}};
    for (Case const& c : cases) {
        std::string p = path("t.tif");
        ASSERT_EQ(b->save(p.c_str(), saveOptions(image_format_tif, c.flags)), 1) << c.flags;
        TIFF* tif = TIFFOpen(p.c_str(), "r");
        ASSERT_NE(tif, nullptr) << c.flags;
        uint32_t w = 0, h = 0;
        uint16_t bits = 0, samples = 0, photometric = 0, extraCount = 0;
        uint16_t* extra = nullptr;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        // The defaulted form reports zero extra samples when the tag is absent, as in the files
        // without alpha.
        TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
        EXPECT_EQ(w, 7u);
        EXPECT_EQ(h, 5u);
        EXPECT_EQ(bits, c.bits) << c.flags;
        EXPECT_EQ(samples, c.samples) << c.flags;
        EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
        ASSERT_EQ(extraCount, c.samples == 4 ? 1 : 0) << c.flags;
        if (extraCount) {
            // Unassociated alpha says that the colours were not multiplied by it, which matches
            // the writer: it stores the four channels as they are.
            EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
        }
        float const top = c.bits == 16 ? 65535.0f : 255.0f;
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < h; ++y) {
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
            for (uint32_t x = 0; x < w; ++x) {
                rgba in = pixel(*b, int(x), int(y));
                float const want[4] = {in.r, in.g, in.b, in.a};
                for (uint16_t s = 0; s < samples; ++s) {
                    size_t i = size_t(x) * samples + s;
                    // libtiff hands out 16-bit samples in the machine's own byte order, so they
                    // are read as whole numbers, whereas the module's decoded pictures keep the
                    // high byte first.
                    unsigned got = bits == 16 ? reinterpret_cast<uint16_t const*>(row.data())[i] : row[i];
                    float v = std::min(std::max(want[s], 0.0f), 1.0f);
                    EXPECT_EQ(got, unsigned(v * top))
                        << c.flags << " at " << x << "," << y << " sample " << s;
                }
            }
        }
        TIFFClose(tif);
    }
}

TEST_F(ImageModule, ExrKeepsFloatValuesReadBackThroughOpenExr) {
    auto b = pattern(6, 4);
    b->putcol(1, 2, rgba(3.75f, -0.5f, 1000.0f, 0.25f)); // high dynamic range stays as it is
    for (uint32_t flags : {0u, uint32_t(image_format_info::flagAlpha)}) {
        std::string p = path("f.exr");
        ASSERT_EQ(b->save(p.c_str(), saveOptions(image_format_exr, flags)), 1);
        // The bounds of the data window are inclusive, hence the + 1 in the sizes below.
        Imf::InputFile file(p.c_str());
        Imath::Box2i window = file.header().dataWindow();
        ASSERT_EQ(window.max.x - window.min.x + 1, 6);
        ASSERT_EQ(window.max.y - window.min.y + 1, 4);
        std::string names;
        // OpenEXR lists the channels sorted by name, so the expected text is alphabetical and not
        // in the order of writing.
        for (auto c = file.header().channels().begin(); c != file.header().channels().end(); ++c) {
            names += c.name();
            EXPECT_EQ(c.channel().type, Imf::HALF);
        }
        EXPECT_EQ(names, flags ? "ABGR" : "BGR");
        // Filled with a value the picture does not contain, so a pixel that was not read stands
        // out.
        std::vector<float> pixels(6 * 4 * 4, -7.0f);
        Imf::FrameBuffer frame;
        char const* channel[4] = {"R", "G", "B", "A"};
        // Four interleaved floats per pixel and six pixels per row. The last argument is the fill
        // value: a channel the file lacks reads as 1, so alpha is expected to be 1 when it was not
        // saved.
        for (int c = 0; c < 4; ++c)
            frame.insert(channel[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pixels.data() + c),
                                                4 * sizeof(float), 4 * sizeof(float) * 6, 1, 1, 1.0));
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                rgba in = pixel(*b, x, y);
                float const want[4] = {in.r, in.g, in.b, flags ? in.a : 1.0f};
                for (int c = 0; c < 4; ++c) {
                    float got = pixels[(size_t(y) * 6 + x) * 4 + c];
                    // Half precision: 11 significant bits.
                    EXPECT_NEAR(got, want[c], std::fabs(want[c]) / 1024.0f + 1e-6f)
                        << x << "," << y << " " << c;
                }
            }
    }
}

// ---- failures

TEST_F(ImageModule, FailedWritesReturnZero) {
    auto b = noise(200, 120);
    std::string missing = path("no/such/dir/x");
    for (image_format code :
         {image_format_png, image_format_tga, image_format_tif, image_format_jpg, image_format_exr})
        EXPECT_EQ(module.save(missing.c_str(), b.get(), saveOptions(code)), 0) << code;
    // A device that refuses every write: the library's write error ends the save, not the process.
    if (std::FILE* full = std::fopen("/dev/full", "wb")) {
        std::fclose(full);
        for (image_format code :
             {image_format_png, image_format_tga, image_format_tif, image_format_jpg, image_format_exr})
            EXPECT_EQ(module.save("/dev/full", b.get(), saveOptions(code)), 0) << code;
        // A small picture's bytes stay buffered until the file is closed, where the device
        // refuses them; every saver must still report the failure.
        auto small = pattern(2, 2);
        for (image_format code : {image_format_bmp, image_format_hdr, image_format_png, image_format_tga,
                                  image_format_tif, image_format_jpg, image_format_exr})
            EXPECT_EQ(small->save("/dev/full", saveOptions(code)), 0) << code;
        // The same pictures saved to a real file still succeed.
        for (image_format code : {image_format_bmp, image_format_hdr, image_format_png, image_format_tga,
                                  image_format_tif, image_format_jpg, image_format_exr})
            EXPECT_EQ(small->save(path("small.img").c_str(), saveOptions(code)), 1) << code;
    }
    // Has no pixels, since alloc is not called on it; the saver turns it down before it opens the
    // file.
    BitmapFloatRGBA empty;
    EXPECT_EQ(module.save(path("empty.png").c_str(), &empty, saveOptions(image_format_png)), 0);
}

TEST_F(ImageModule, TruncatedAndCorruptFilesFailWithAMessage) {
    auto b = noise(40, 30);
    std::string png = path("t.png"), tga = path("t.tga"), jpg = path("t.jpg");
    ASSERT_EQ(module.save(png.c_str(), b.get(), saveOptions(image_format_png)), 1);
    ASSERT_EQ(module.save(tga.c_str(), b.get(), saveOptions(image_format_tga)), 1);
    ASSERT_EQ(module.save(jpg.c_str(), b.get(), saveOptions(image_format_jpg)), 1);

    std::vector<uint8_t> pcx = pcxHeader(40, 30, 8, 3, 40);
    for (int i = 0; i < 40 * 30 * 3; ++i)
        pcx.push_back(uint8_t(i % 63)); // literal bytes below 0xC0
    std::vector<uint8_t> tgaRle = tgaHeader(10, 40, 30, 24, 0);
    // Each packet repeats one 3-byte pixel four times, so 300 packets make up the 1200 pixels.
    for (int i = 0; i < 40 * 30 / 4; ++i)
        for (uint8_t v : {0x83, 1, 2, 3})
            tgaRle.push_back(v);

    struct Case {
        char const* name;
        std::vector<uint8_t> bytes;
    } cases[] = {{"png", readFile(png)},           {"tga", readFile(tga)}, {"jpg", readFile(jpg)},
                 {"gif", makeGif(true, true, 40)}, {"pcx", pcx},           {"tgarle", tgaRle}};
    for (Case const& c : cases) {
        std::string whole = std::string("whole.") + c.name;
        // Loads the undamaged file first; otherwise the cut files could fail for a reason that has
        // nothing to do with the cut.
        ASSERT_NE(loadBytes(whole.c_str(), c.bytes), nullptr) << c.name;

        // Cuts in the middle, just before the end and near the start. Each failed load must give
        // exactly one line, so a reason may not be reported twice on its way up.
        for (size_t keepBytes : {c.bytes.size() / 2, c.bytes.size() - 3, size_t(20)}) {
            std::vector<uint8_t> cut(c.bytes.begin(), c.bytes.begin() + std::ptrdiff_t(keepBytes));
            messages.lines.clear();
            std::string name = std::string("cut.") + c.name;
            EXPECT_EQ(loadBytes(name.c_str(), cut), nullptr) << c.name << " kept " << keepBytes;
            ASSERT_EQ(messages.lines.size(), 1u) << c.name;
            EXPECT_EQ(messages.lines[0].rfind("!!! Cannot read image '", 0), 0u) << messages.lines[0];
        }
    }

    // Corrupt compressed data and checksums.
    std::vector<uint8_t> badPng = readFile(png);
    // The signature and the header chunk end at byte 33, so the file is still taken for a PNG and
    // it is the decoder that has to refuse it.
    for (size_t i = 60; i < 120; ++i)
        badPng[i] ^= 0x5A;
    EXPECT_EQ(loadBytes("bad.png", badPng), nullptr);
    std::vector<uint8_t> badJpg = readFile(jpg);
    // The first two bytes are kept and the third is set to 0xFF, so the file is still recognised
    // as JPEG and the failure comes from the decoder.
    for (size_t i = 2; i < 40; ++i)
        badJpg[i] = 0xFF;
    EXPECT_EQ(loadBytes("bad.jpg", badJpg), nullptr);

    // A header that claims far more pixels than the file could hold is refused before allocating.
    std::vector<uint8_t> huge = tgaHeader(2, 60000, 60000, 24, 0);
    // The header promises 60000 * 60000 pixels of three bytes, 10.8 billion bytes, and the file
    // has 100.
    huge.resize(100);
    EXPECT_EQ(loadBytes("huge.tga", huge), nullptr);
    std::vector<uint8_t> hugePcx = pcxHeader(65000, 65000, 8, 3, 65000);
    hugePcx.resize(300, 0xC1);
    EXPECT_EQ(loadBytes("huge.pcx", hugePcx), nullptr);

    // Neither an image nor a file.
    messages.lines.clear();
    // Five bytes are fewer than the 64 looked at for a signature, so the file is read to its end
    // and refused when the decoder is chosen.
    EXPECT_EQ(loadBytes("text.txt", {'h', 'e', 'l', 'l', 'o'}), nullptr);
    EXPECT_EQ(load(path("missing.png")), nullptr);
    ASSERT_EQ(messages.lines.size(), 2u);
    EXPECT_NE(messages.lines[0].find("unknown image format"), std::string::npos);
    // Without a stream nothing is said.
    EXPECT_EQ(module.load(path("missing.png").c_str(), nullptr), nullptr);
}

// Damage that leaves a file its length: a flipped bit in a PCX header or run, a GIF screen that
// its picture does not fill. Each is refused with the reason.
TEST_F(ImageModule, DamagedPcxAndGifAreRefused) {
    std::vector<uint8_t> pcx = pcxHeader(40, 30, 8, 3, 40);
    for (int i = 0; i < 40 * 30 * 3; ++i)
        pcx.push_back(uint8_t(i % 63)); // literal bytes below 0xC0
    ASSERT_NE(loadBytes("whole.pcx", pcx), nullptr);
    struct Case {
        char const* name;
        size_t at;
        uint8_t flip;
        char const* reason;
    } const cases[] = {
        // A header bit: no longer a PCX file.
        {"maker.pcx", 0, 0x40, "unknown image format"},
        // A literal byte turned into a run of 5: the picture ends three bytes before its data.
        {"run.pcx", 128 + 300, 0xC0, "damaged pixel data"},
        // The last but one byte turned into a long run: it spills past the last row.
        {"spill.pcx", 128 + 40 * 30 * 3 - 2, 0xE0, "damaged pixel data"},
    };
    for (Case const& c : cases) {
        std::vector<uint8_t> bad = pcx;
        // Flips bits and keeps the length. In the last case the byte is 3598 % 63 = 7; with 0xE0
        // flipped it is 0xE7, a run of 39 where two bytes of the picture are left.
        bad[c.at] ^= c.flip;
        messages.lines.clear();
        EXPECT_EQ(loadBytes(c.name, bad), nullptr) << c.name;
        ASSERT_EQ(messages.lines.size(), 1u) << c.name;
        EXPECT_NE(messages.lines[0].find(c.reason), std::string::npos) << messages.lines[0];
    }

    std::vector<uint8_t> gif = makeGif(false, false);
    ASSERT_NE(loadBytes("whole.gif", gif), nullptr);
    // Bytes 6 to 9 hold the width and height of the screen. The picture's own size is stored
    // further on and stays 3 x 2.
    gif[6] = gif[7] = gif[8] = gif[9] = 0xFF; // the screen: 65535 x 65535
    messages.lines.clear();
    EXPECT_EQ(loadBytes("screen.gif", gif), nullptr);
    ASSERT_EQ(messages.lines.size(), 1u);
    EXPECT_NE(
        messages.lines[0].find("the first picture (3 x 2 at 0, 0) does not fill the 65535 x 65535 screen"),
        std::string::npos)
        << messages.lines[0];
}

TEST_F(ImageModule, JpegClaimingMoreThanItsDataFails) {
    auto b = noise(40, 30);
    std::string jpg = path("claim.jpg");
    ASSERT_EQ(module.save(jpg.c_str(), b.get(), saveOptions(image_format_jpg)), 1);
    std::vector<uint8_t> bytes = readFile(jpg);
    size_t sof = 0;
    // Finds the baseline frame header, whose size fields are patched below; the bound keeps offset
    // 8 inside the file.
    for (size_t i = 2; i + 8 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    // The frame header: marker, length (2), precision (1), height (2), width (2), high byte first.
    auto claim = [&](int w, int h) {
        // Works on a copy, so each claim starts from the undamaged file.
        std::vector<uint8_t> patched = bytes;
        patched[sof + 5] = uint8_t(h >> 8);
        patched[sof + 6] = uint8_t(h);
        patched[sof + 7] = uint8_t(w >> 8);
        patched[sof + 8] = uint8_t(w);
        return patched;
    };
    // Writing the true size back must give a file that loads, which shows that the patch hits the
    // right bytes.
    ASSERT_NE(loadBytes("same.jpg", claim(40, 30)), nullptr);
    // 4096 x 4096 (within the pixel limit) from a few kilobytes: refused before decoding.
    messages.lines.clear();
    EXPECT_EQ(loadBytes("huge.jpg", claim(4096, 4096)), nullptr);
    ASSERT_EQ(messages.lines.size(), 1u);
    EXPECT_NE(messages.lines[0].find("truncated file"), std::string::npos) << messages.lines[0];
    // Four times the pixels the data holds: the end-of-image marker arrives inside the picture.
    messages.lines.clear();
    EXPECT_EQ(loadBytes("twice.jpg", claim(80, 60)), nullptr);
    ASSERT_EQ(messages.lines.size(), 1u);
    // Just the start of the line is compared here, so the test does not depend on how the decoder
    // words this failure.
    EXPECT_EQ(messages.lines[0].rfind("!!! Cannot read image '", 0), 0u) << messages.lines[0];
}

TEST_F(ImageModule, BitmapsComeFromTheCoreModule) {
    auto b = smooth(8, 4);
    std::string png = path("made.png");
    ASSERT_EQ(module.save(png.c_str(), b.get(), saveOptions(image_format_png)), 1);
    auto back = load(png);
    ASSERT_NE(back, nullptr);
    // One load asks for exactly one bitmap; saving asks for none, and the source picture was made
    // without the core module.
    EXPECT_EQ(core.made, 1);
    EXPECT_EQ(core.lastFlags,
              uint32_t(bmp_create_options::color | bmp_create_options::floating | bmp_create_options::alpha));
    EXPECT_EQ(back->pixelFormat(), vpf_floatRgba);
    // Without a core module no bitmap can be made: the load fails with a message.
    list.slots[ModulesList::slotCore] = nullptr;
    messages.lines.clear();
    // The file itself is fine and is decoded; the load fails afterwards, when there is no module
    // to make the bitmap.
    EXPECT_EQ(load(png), nullptr);
    ASSERT_EQ(messages.lines.size(), 1u);
    EXPECT_NE(messages.lines[0].find("core module"), std::string::npos) << messages.lines[0];
    list.slots[ModulesList::slotCore] = &core;
}

TEST_F(ImageModule, PixelLimitIsASetting) {
    auto b = smooth(100, 100);
    std::string png = path("limit.png");
    ASSERT_EQ(module.save(png.c_str(), b.get(), saveOptions(image_format_png)), 1);
    // Holds as long as no earlier test in the process leaves the limit changed.
    EXPECT_EQ(image_codec::maxPixels(), image_codec::defaultMaxPixels);
    EXPECT_NE(load(png), nullptr);
    image_codec::setMaxPixels(100 * 100 - 1);
    messages.lines.clear();
    EXPECT_EQ(load(png), nullptr);
    // The limit is inclusive: 10000 pixels pass a limit of 10000 and fail one of 9999.
    image_codec::setMaxPixels(100 * 100);
    EXPECT_NE(load(png), nullptr);
    // Restored before the assertion below, which would leave the test on failure and let the
    // lowered limit reach the tests that follow.
    image_codec::setMaxPixels(image_codec::defaultMaxPixels);
    // The limit was tried three times and a successful load prints nothing, so the one line
    // belongs to the refused load.
    ASSERT_EQ(messages.lines.size(), 1u);
    EXPECT_NE(messages.lines[0].find("picture too large"), std::string::npos) << messages.lines[0];
}

} // namespace

/*
 * Checks the reading and writing of Radiance pictures, mostly on files put together byte by byte.
 * The helpers build a header and run-length rows, and the fixture writes the bytes to disk and
 * loads them into a fresh bitmap. Since loading returns no status, the tests judge it by ok(), the
 * size and the pixels. Files made by saveHDR are compared with the expected header or read back,
 * and damaged or oversized ones must leave an empty bitmap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bitmap_test_support.h"
#include "bitmap/bitmap_types.h"

namespace {

// Text in extra lands between the first line and the format line, and has to end its own lines
// with a newline.
std::vector<uint8_t> header(int w, int h, std::string const& extra = "") {
    std::vector<uint8_t> f;
    append(f, "#?RADIANCE\n" + extra + "FORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " +
                  std::to_string(w) + "\n");
    return f;
}

// One run-length row of width w whose components are given byte by byte as packets.
void rleRow(std::vector<uint8_t>& f, int w, std::vector<std::vector<uint8_t>> const& components) {
    // The row marker is 2, 2 and the width with its high byte first, so 200 is written as 0, 200.
    // The reader compares this width with the one in the header.
    f.insert(f.end(), {2, 2, uint8_t(w >> 8), uint8_t(w & 255)});
    for (auto const& c : components)
        f.insert(f.end(), c.begin(), c.end());
}

// A component of w equal bytes as runs.
std::vector<uint8_t> runOf(int w, uint8_t v) {
    std::vector<uint8_t> p;
    while (w > 0) {
        // A run's code is 128 plus its length in one byte, so 127 is the longest: a width of 200
        // becomes {255, v} and {201, v}.
        int n = w > 127 ? 127 : w;
        p.insert(p.end(), {uint8_t(128 + n), v});
        w -= n;
    }
    return p;
}

class HdrFiles : public BitmapFiles {
protected:
    // The bitmap comes back whether or not the file was accepted, so callers must check ok()
    // before they touch a pixel.
    std::unique_ptr<BitmapFloatRGB> load(std::vector<uint8_t> const& bytes) {
        writeFile(path("t.hdr"), bytes);
        auto b = std::make_unique<BitmapFloatRGB>();
        b->loadhdr(path("t.hdr").c_str());
        return b;
    }
};

rgb at(BitmapFloatRGB const& b, int x, int y) {
    return b.at(x, y);
}
rgb at(std::unique_ptr<BitmapFloatRGB> const& b, int x, int y) {
    return b->at(x, y);
}

TEST_F(HdrFiles, HeaderOfAWrittenPicture) {
    BitmapFloatRGB b;
    b.alloc(640, 480);
    ASSERT_EQ(b.saveHDR(path("big.hdr").c_str()), 1);
    std::vector<uint8_t> f = readFile(path("big.hdr"));
    std::string head =
        "#?RADIANCE\nGAMMA=2.20000\nEXPOSURE=1.00000\nFORMAT=32-bit_rle_rgbe\n\n-Y 480 +X 640\n";
    // The writer stores flat rows, four bytes to a pixel, so the file size follows from the header
    // length alone.
    ASSERT_EQ(f.size(), head.size() + 640u * 480u * 4u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + long(head.size())), head);

    BitmapFloatRGB r;
    r.loadhdr(path("big.hdr").c_str());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.width(), 640);
    EXPECT_EQ(r.height(), 480);

    // An empty bitmap still saves successfully, as a header that announces 0 x 0 and no pixels.
    BitmapFloatRGB empty;
    ASSERT_EQ(empty.saveHDR(path("empty.hdr").c_str()), 1);
    std::vector<uint8_t> e = readFile(path("empty.hdr"));
    std::string tail = "-Y 0 +X 0\n";
    EXPECT_EQ(std::string(e.end() - long(tail.size()), e.end()), tail);
    // A file that cannot be opened for writing is reported as 0.
    EXPECT_EQ(empty.saveHDR(path("no/such/dir.hdr").c_str()), 0);
}

TEST_F(HdrFiles, RoundTripQuantisesToRgbe) {
    BitmapFloatRGB b;
    b.alloc(16, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 16; ++x)
            b.putcol(x, y, rgb(x * 0.37f + y, 100.0f / (x + 1), 0.01f * x));
    b.putcol(0, 0, rgb(0, 0, 0));
    // Too small for the shared-exponent format, so it is expected back as exactly 0.
    b.putcol(1, 0, rgb(1e-33f, 0, 0));
    b.putcol(2, 0, rgb(std::nanf(""), INFINITY, -1.0f)); // stays defined when packed
    ASSERT_EQ(b.saveHDR(path("rt.hdr").c_str()), 1);
    BitmapFloatRGB r;
    r.loadhdr(path("rt.hdr").c_str());
    ASSERT_TRUE(r.ok());
    for (int y = 0; y < 2; ++y)
        for (int x = 3; x < 16; ++x) {
            // The expected value is the same colour packed and unpacked in memory, so the
            // equalities prove that the file adds no loss of its own. The looser check against c
            // bounds the loss of the packing itself.
            rgb c = at(b, x, y), q;
            CharRGBE e;
            c.torgbe(&e);
            e.torgb(&q);
            rgb got = at(r, x, y);
            EXPECT_EQ(got.r, q.r);
            EXPECT_EQ(got.g, q.g);
            EXPECT_EQ(got.b, q.b);
            EXPECT_NEAR(got.g, c.g, c.g / 64);
        }
    EXPECT_EQ(at(r, 0, 0).r, 0.0f);
    EXPECT_EQ(at(r, 1, 0).r, 0.0f);
    EXPECT_EQ(at(r, 2, 0).r, 0.0f);
    // Infinity is replaced by the largest finite float before packing, so a huge but finite value
    // comes back.
    EXPECT_GT(at(r, 2, 0).g, 1e38f);
}

TEST_F(HdrFiles, RunLengthRowsDecode) {
    int w = 16;
    // The extra lines show that the header reader passes over lines it does not know.
    std::vector<uint8_t> f = header(w, 2, "EXPOSURE=2\n# comment\n");
    // Row 0: red as one run of 131 - 128 = 3 then a literal of 13; green 16 x 64, blue 16 x 0,
    // exponent 16 x 129 (mantissa m reads m / 128).
    std::vector<uint8_t> red = {131, 32, 13};
    for (int i = 0; i < 13; ++i)
        red.push_back(uint8_t(i));
    rleRow(f, w, {red, runOf(w, 64), runOf(w, 0), runOf(w, 129)});
    // Row 1: all runs.
    rleRow(f, w, {runOf(w, 128), runOf(w, 128), runOf(w, 128), runOf(w, 130)});
    auto b = load(f);
    ASSERT_TRUE(b->ok());
    EXPECT_EQ(at(b, 0, 0).r, 0.25f);
    // Pixel 2 is the last of the run and pixel 3 the first of the literal, whose values count up
    // from 0; pixel 15 therefore holds 12.
    EXPECT_EQ(at(b, 2, 0).r, 0.25f);
    EXPECT_EQ(at(b, 3, 0).r, 0.0f);
    EXPECT_EQ(at(b, 15, 0).r, 12.0f / 128.0f);
    EXPECT_EQ(at(b, 7, 0).g, 0.5f);
    // 128 * 2^(130 - 136) = 2.
    EXPECT_EQ(at(b, 9, 1).b, 2.0f); // stored values: the exposure line is not applied

    // A literal of 128 takes the value byte and 127 more.
    int wide = 200;
    std::vector<uint8_t> g = header(wide, 1);
    // Codes above 128 are runs, so 128 is the longest literal there is.
    std::vector<uint8_t> lit = {128};
    for (int i = 0; i < 128; ++i)
        lit.push_back(uint8_t(i));
    // A run of 72 fills the row, as 128 + 72 = 200. Pixels 127 and 128 below lie on either side of
    // the change from literal to run.
    lit.insert(lit.end(), {128 + 72, 5});
    rleRow(g, wide, {lit, runOf(wide, 1), runOf(wide, 1), runOf(wide, 129)});
    auto c = load(g);
    ASSERT_TRUE(c->ok());
    EXPECT_EQ(at(c, 127, 0).r, 127.0f / 128.0f);
    EXPECT_EQ(at(c, 128, 0).r, 5.0f / 128.0f);
    EXPECT_EQ(at(c, 199, 0).r, 5.0f / 128.0f);
}

TEST_F(HdrFiles, FlatDataAndMixedRows) {
    // Narrow images are flat whatever the bytes, so (2, 2, 0, 4) is a pixel here; so is the old
    // repeat record (1, 1, 1, 5).
    std::vector<uint8_t> f = header(4, 1);
    // Rows narrower than 8 pixels are not searched for a marker, so each group of four bytes is
    // one pixel.
    f.insert(f.end(), {2, 2, 0, 4, 1, 1, 1, 5, 128, 0, 0, 129, 0, 0, 0, 0});
    auto b = load(f);
    ASSERT_TRUE(b->ok());
    EXPECT_EQ(at(b, 0, 0).r, std::ldexp(2.0f, 4 - 136));
    EXPECT_EQ(at(b, 1, 0).b, std::ldexp(1.0f, 5 - 136));
    EXPECT_EQ(at(b, 2, 0).r, 1.0f);

    // First row run-length, the rest flat from the second row on.
    int w = 8;
    std::vector<uint8_t> g = header(w, 3);
    rleRow(g, w, {runOf(w, 128), runOf(w, 0), runOf(w, 0), runOf(w, 129)});
    // These rows do not begin with 2, 2, so the reader takes the four bytes it tried as a marker
    // for the row's first pixel and reads everything after them as flat.
    for (int i = 0; i < 2 * w; ++i)
        g.insert(g.end(), {0, 128, 0, 130});
    auto c = load(g);
    ASSERT_TRUE(c->ok());
    EXPECT_EQ(at(c, 5, 0).r, 1.0f);
    EXPECT_EQ(at(c, 0, 1).g, 2.0f);
    EXPECT_EQ(at(c, 7, 2).g, 2.0f);

    // Cut off inside flat data: not the picture the file claims, refused.
    g.resize(g.size() - 4 * w - 2);
    auto d = load(g);
    EXPECT_FALSE(d->ok());
}

TEST_F(HdrFiles, RefusedFiles) {
    int w = 16;
    std::vector<uint8_t> good = header(w, 1);
    rleRow(good, w, {runOf(w, 1), runOf(w, 1), runOf(w, 1), runOf(w, 129)});
    // The intact file has to load, so that each variant below fails because of its one change.
    ASSERT_TRUE(load(good)->ok());

    std::vector<uint8_t> wrongLength = header(w, 1);
    // The marker says 15 while the header says 16.
    rleRow(wrongLength, 15, {runOf(w, 1), runOf(w, 1), runOf(w, 1), runOf(w, 129)});
    std::vector<uint8_t> zeroCode = header(w, 1);
    rleRow(zeroCode, w, {{0, 1}, runOf(w, 1), runOf(w, 1), runOf(w, 129)});
    std::vector<uint8_t> overlong = header(w, 1);
    // The first run fits, but 10 + 7 = 17 is one more than the row holds.
    rleRow(overlong, w, {{128 + 10, 1, 128 + 7, 1}, runOf(w, 1), runOf(w, 1), runOf(w, 129)});
    std::vector<uint8_t> overlongLiteral = header(w, 1);
    // A literal of 17 is likewise one byte too long for a row of 16.
    std::vector<uint8_t> lit = {17};
    for (int i = 0; i < 17; ++i)
        lit.push_back(1);
    rleRow(overlongLiteral, w, {lit, runOf(w, 1), runOf(w, 1), runOf(w, 129)});
    std::vector<uint8_t> cutInRow = good;
    // A row of 16 takes at least 4 + 8 = 12 bytes and 11 are left, so the size check refuses the
    // file before any row is decoded.
    cutInRow.resize(cutInRow.size() - 1);

    auto text = [](std::string const& s) {
        std::vector<uint8_t> v;
        append(v, s);
        // The padding covers the 32 bytes of a 4 x 2 picture, so the small cases fail because of
        // their header and not for want of pixels.
        v.resize(v.size() + 64, 0);
        return v;
    };
    // 3000 rows of 3000 announced, the data begins with a run-length row and ends at once.
    std::vector<uint8_t> runLengthStart = header(3000, 3000);
    // Each row of 3000 needs at least 4 + 8 * 24 = 196 bytes, far more for 3000 rows than the 68
    // bytes that follow the header.
    runLengthStart.insert(runLengthStart.end(), {2, 2, 3000 >> 8, 3000 & 255});
    runLengthStart.resize(runLengthStart.size() + 64, 1);
    // The overflowing height is 2^32 + 1, which would pass as 1 if it wrapped; the reader turns
    // numbers of more than nine digits into -1 instead.
    struct Case {
        char const* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"wrong row length", wrongLength},
        {"code 0", zeroCode},
        {"overlong run", overlong},
        {"overlong literal", overlongLiteral},
        {"cut inside a run-length row", cutInRow},
        {"bottom-up", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 2 +X 4\n")},
        {"no format", text("#?RADIANCE\n\n-Y 2 +X 4\n")},
        {"xyze", text("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 2 +X 4\n")},
        {"no magic", text("RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 4\n")},
        {"zero height", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 0 +X 4\n")},
        {"overflowing size", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4294967297 +X 4\n")},
        // Sizes beyond the pixel limit, and run-length rows the rest of the file cannot hold.
        {"huge flat", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 10000000 +X 7\n")},
        {"huge run-length", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 30000 +X 30000\n")},
        {"run-length rows missing", runLengthStart},
        {"empty", {}},
    };
    for (Case const& c : cases) {
        auto b = load(c.file);
        EXPECT_FALSE(b->ok()) << c.what;
        // A refused file must not leave the announced size behind in the bitmap.
        EXPECT_EQ(b->width(), 0) << c.what;
    }
}

TEST_F(HdrFiles, ShortFlatFilesAreRefusedAndPaddedSizesLoad) {
    // Flat data cut off is refused: one pixel of 100000 x 5 is present here.
    std::vector<uint8_t> cut = header(5, 100000);
    cut.insert(cut.end(), {128, 64, 32, 129});
    auto b = load(cut);
    EXPECT_FALSE(b->ok());
    // The same pixel as the whole of a 1 x 1 picture: 128 / 256 * 2^(129 - 128).
    std::vector<uint8_t> one = header(1, 1);
    one.insert(one.end(), {128, 64, 32, 129});
    auto o = load(one);
    ASSERT_TRUE(o->ok());
    rgb first;
    o->getcol(0, 0, &first);
    EXPECT_FLOAT_EQ(first.r, 1.0f);
    EXPECT_FLOAT_EQ(first.g, 0.5f);
    // Leading zeros are no digits of the value.
    std::vector<uint8_t> padded;
    // The height has ten digits, more than the nine the reader accepts, so it loads only because
    // leading zeros are skipped before counting.
    append(padded, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 0000000001 +X 0004\n");
    for (int i = 0; i < 4; ++i)
        padded.insert(padded.end(), {128, 128, 128, 129});
    auto p = load(padded);
    ASSERT_TRUE(p->ok());
    EXPECT_EQ(p->width(), 4);
    EXPECT_EQ(p->height(), 1);
}

TEST_F(HdrFiles, HeaderFactsInAnyOrder) {
    std::vector<uint8_t> f;
    // The header ends as soon as format, height and width are all known, so the pixels follow the
    // format line directly; a blank line here would be read as pixel data. Only the "#?" of the
    // first line is checked, so the word after it may differ.
    append(f, "#?RGBE\n-Y 1 +X 2\nGAMMA=1\nFORMAT=32-bit_rle_rgbe\n");
    f.insert(f.end(), {128, 0, 0, 129, 0, 128, 0, 129});
    auto b = load(f);
    ASSERT_TRUE(b->ok());
    EXPECT_EQ(b->width(), 2);
    EXPECT_EQ(b->height(), 1);
    EXPECT_EQ(at(b, 1, 0).g, 1.0f);
}

} // namespace

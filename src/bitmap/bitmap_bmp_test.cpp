#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bitmap/bitmap_test_support.h"
#include "bitmap/bitmap_types.h"

namespace {

// A BMP with an information header of infoSize bytes, the palette right after it and the pixel
// rows (given bottom row first, padded by the caller) right after that.
std::vector<uint8_t> makeBmp(uint32_t infoSize, int32_t w, int32_t h, int bits,
                             std::vector<uint8_t> const& palette, std::vector<uint8_t> const& rows,
                             uint8_t compression = 0) {
    std::vector<uint8_t> f(14 + infoSize, 0);
    f[0] = 'B';
    f[1] = 'M';
    uint32_t offset = uint32_t(14 + infoSize + palette.size());
    le32(f, 10, offset);
    le32(f, 14, infoSize);
    if (infoSize == 12) {
        le16(f, 18, uint16_t(w));
        le16(f, 20, uint16_t(h));
        le16(f, 22, 1);
        le16(f, 24, uint16_t(bits));
    } else {
        le32(f, 18, uint32_t(w));
        le32(f, 22, uint32_t(h));
        le16(f, 26, 1);
        le16(f, 28, uint16_t(bits));
        f[30] = compression;
    }
    f.insert(f.end(), palette.begin(), palette.end());
    f.insert(f.end(), rows.begin(), rows.end());
    le32(f, 2, uint32_t(f.size()));
    return f;
}

CharRGBA pixel(BitmapCharRGBA const& b, int x, int y) {
    return b.at(x, y);
}

class BmpFiles : public BitmapFiles {};

TEST_F(BmpFiles, OnePixelFileIs58Bytes) {
    BitmapFloatRGB b;
    b.alloc(1, 1);
    b.putcol(0, 0, rgb(1.0f, 0.5f, 0.25f));
    ASSERT_EQ(b.saveBMP(path("one.bmp").c_str(), 0), 1);
    std::vector<uint8_t> f = readFile(path("one.bmp"));
    ASSERT_EQ(f.size(), 58u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(rd32(f, 2), 58u);
    EXPECT_EQ(rd32(f, 6), 0u);
    EXPECT_EQ(rd32(f, 10), 54u);
    EXPECT_EQ(rd32(f, 14), 40u);
    EXPECT_EQ(rd32(f, 18), 1u);
    EXPECT_EQ(rd32(f, 22), 1u);
    EXPECT_EQ(rd16(f, 26), 1);
    EXPECT_EQ(rd16(f, 28), 24);
    EXPECT_EQ(rd32(f, 30), 0u);
    EXPECT_EQ(rd32(f, 34), 4u);
    EXPECT_EQ(rd32(f, 38), 76200u);
    EXPECT_EQ(rd32(f, 42), 76200u);
    EXPECT_EQ(rd32(f, 46), 0u);
    EXPECT_EQ(rd32(f, 50), 0u);
    EXPECT_EQ(f[54], 63);  // blue 0.25
    EXPECT_EQ(f[55], 127); // green 0.5
    EXPECT_EQ(f[56], 255); // red
    EXPECT_EQ(f[57], 0);   // padding
}

TEST_F(BmpFiles, RowSizesAndAlphaBytes) {
    BitmapFloatRGBA b;
    b.alloc(3, 2);
    b.putcol(0, 0, rgba(1.5f, 0.5f, -0.2f, 0.999f));
    ASSERT_EQ(b.saveBMP(path("a24.bmp").c_str(), 0), 1);
    ASSERT_EQ(b.saveBMP(path("a32.bmp").c_str(), 1), 1);
    std::vector<uint8_t> f24 = readFile(path("a24.bmp"));
    std::vector<uint8_t> f32 = readFile(path("a32.bmp"));
    EXPECT_EQ(f24.size(), 54u + 2 * 12);
    EXPECT_EQ(rd32(f24, 34), 24u);
    EXPECT_EQ(f32.size(), 54u + 2 * 12);
    EXPECT_EQ(rd16(f32, 28), 32);
    // Pixel (0, 0) is the top row, written last.
    size_t top = 54 + 12;
    EXPECT_EQ(f32[top + 0], 0);
    EXPECT_EQ(f32[top + 1], 127);
    EXPECT_EQ(f32[top + 2], 255);
    EXPECT_EQ(f32[top + 3], 254);
    EXPECT_EQ(f24[top + 9], 0); // padding of the 24-bit row
    EXPECT_EQ(f24[top + 11], 0);
}

TEST_F(BmpFiles, WriterRefusesEmptyBitmapsAndBadPaths) {
    BitmapCharRGBA empty;
    EXPECT_EQ(empty.saveBMP(path("e.bmp").c_str(), 0), 0);
    EXPECT_FALSE(exists(path("e.bmp")));
    BitmapCharRGBA b;
    b.alloc(2, 2);
    EXPECT_EQ(b.saveBMP(path("no/such/dir.bmp").c_str(), 0), 0);
}

TEST_F(BmpFiles, RoundTripKeepsBytes) {
    BitmapCharRGBA b;
    b.alloc(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            b.at(x, y) = CharRGBA{uint8_t(x * 50), uint8_t(y * 100), uint8_t(x + y), 7};
    ASSERT_EQ(b.saveBMP(path("rt.bmp").c_str(), 0), 1);
    ASSERT_EQ(b.saveBMP(path("rt32.bmp").c_str(), 1), 1);
    BitmapCharRGBA r, r32;
    r.loadbmp(path("rt.bmp").c_str());
    r32.loadbmp(path("rt32.bmp").c_str());
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r32.ok());
    ASSERT_EQ(r.width(), 5);
    ASSERT_EQ(r.height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            CharRGBA p = pixel(r, x, y), q = b.at(x, y);
            EXPECT_EQ(p.r, q.r);
            EXPECT_EQ(p.g, q.g);
            EXPECT_EQ(p.b, q.b);
            EXPECT_EQ(p.a, 255);
            EXPECT_EQ(pixel(r32, x, y).a, 7); // the fourth byte is alpha
        }
}

TEST_F(BmpFiles, PalettedFilesOfEveryHeaderSize) {
    // Palette entry i is blue i, green 10 + i, red 20 + i; 4-bit, 3 pixels wide, odd width. The
    // core header's entries have three bytes, the others four.
    auto palettes = [](uint32_t info, std::vector<uint8_t>& palette16, std::vector<uint8_t>& palette256) {
        palette16.clear();
        palette256.clear();
        for (int i = 0; i < 16; ++i) {
            palette16.insert(palette16.end(), {uint8_t(i), uint8_t(10 + i), uint8_t(20 + i)});
            if (info != 12) palette16.push_back(0);
        }
        for (int i = 0; i < 256; ++i) {
            palette256.insert(palette256.end(), {uint8_t(i), uint8_t(i / 2), uint8_t(255 - i)});
            if (info != 12) palette256.push_back(0);
        }
    };
    std::vector<uint8_t> palette16, palette256;
    // Rows bottom first: each 4-byte row holds nibbles 1 2 | 3 x (the low nibble of the last byte
    // is past the width and unused).
    std::vector<uint8_t> rows4 = {0x12, 0x3F, 0, 0, 0x45, 0x6F, 0, 0};
    std::vector<uint8_t> rows8 = {200, 1, 2, 0, 3, 4, 5, 0};
    for (uint32_t info : {12u, 40u, 108u, 124u}) {
        palettes(info, palette16, palette256);
        writeFile(path("p4.bmp"), makeBmp(info, 3, 2, 4, palette16, rows4));
        BitmapCharRGBA b;
        b.loadbmp(path("p4.bmp").c_str());
        ASSERT_TRUE(b.ok()) << info;
        CharRGBA p = pixel(b, 0, 0); // top row = second file row, first nibble 4
        EXPECT_EQ(p.r, 24) << info;
        EXPECT_EQ(p.g, 14) << info;
        EXPECT_EQ(p.b, 4) << info;
        EXPECT_EQ(p.a, 255);
        EXPECT_EQ(pixel(b, 2, 0).b, 6) << info;
        EXPECT_EQ(pixel(b, 2, 1).b, 3) << info;

        writeFile(path("p8.bmp"), makeBmp(info, 3, 2, 8, palette256, rows8));
        BitmapCharRGBA c;
        c.loadbmp(path("p8.bmp").c_str());
        ASSERT_TRUE(c.ok()) << info;
        EXPECT_EQ(pixel(c, 0, 1).r, 55) << info; // index 200
        EXPECT_EQ(pixel(c, 0, 1).g, 100) << info;
        EXPECT_EQ(pixel(c, 2, 0).b, 5) << info;
    }
}

TEST_F(BmpFiles, CoreHeaderSizesAreSixteenBits) {
    std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 0, 0};
    writeFile(path("core.bmp"), makeBmp(12, 2, 1, 24, {}, rows));
    BitmapCharRGBA b;
    b.loadbmp(path("core.bmp").c_str());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.width(), 2);
    EXPECT_EQ(b.height(), 1);
    EXPECT_EQ(pixel(b, 1, 0).r, 6);
    EXPECT_EQ(pixel(b, 1, 0).b, 4);
}

TEST_F(BmpFiles, RefusedFiles) {
    std::vector<uint8_t> rows(64, 0);
    struct Case {
        char const* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"16 bits", makeBmp(40, 2, 2, 16, {}, rows)},
        {"1 bit", makeBmp(40, 2, 2, 1, {}, rows)},
        {"run-length", makeBmp(40, 2, 2, 8, std::vector<uint8_t>(1024, 0), rows, 1)},
        {"top-down", makeBmp(40, 2, -2, 24, {}, rows)},
        {"zero width", makeBmp(40, 0, 2, 24, {}, rows)},
        {"short header", std::vector<uint8_t>{'B', 'M', 0, 0}},
        {"no signature", std::vector<uint8_t>(80, 'x')},
        // Dimensions beyond the pixel limit.
        {"huge", makeBmp(40, 30000, 30000, 32, {}, rows)},
        {"huge core", makeBmp(12, 65535, 65535, 24, {}, rows)},
    };
    for (Case const& c : cases) {
        writeFile(path("bad.bmp"), c.file);
        BitmapCharRGBA b;
        b.loadbmp(path("bad.bmp").c_str());
        EXPECT_FALSE(b.ok()) << c.what;
        EXPECT_EQ(b.width(), 0) << c.what;
    }
    std::vector<uint8_t> pastEnd = makeBmp(40, 1, 1, 24, {}, {1, 2, 3, 0});
    le32(pastEnd, 10, 1000); // pixel data beyond the end of the file: no pixel is there
    writeFile(path("bad.bmp"), pastEnd);
    BitmapCharRGBA b;
    b.loadbmp(path("bad.bmp").c_str());
    EXPECT_FALSE(b.ok());
    b.loadbmp(path("missing.bmp").c_str());
    EXPECT_FALSE(b.ok());
}

TEST_F(BmpFiles, TruncatedFilesLoadWhatTheyHold) {
    // 2 x 4 at 24 bits: rows of 8 bytes (6 pixel bytes and 2 padding), the file's first row the
    // picture's bottom one. File row r holds the bytes 10 r + 1 (blue), 10 r + 2 (green) and
    // 10 r + 3 (red) in both pixels.
    std::vector<uint8_t> rows;
    for (int r = 0; r < 4; ++r) {
        const uint8_t b = uint8_t(10 * r + 1), g = uint8_t(10 * r + 2), red = uint8_t(10 * r + 3);
        rows.insert(rows.end(), {b, g, red, b, g, red, 0, 0});
    }
    std::vector<uint8_t> whole = makeBmp(40, 2, 4, 24, {}, rows);
    writeFile(path("whole.bmp"), whole);
    BitmapCharRGBA b;
    b.loadbmp(path("whole.bmp").c_str());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(pixel(b, 0, 0).r, 33);
    EXPECT_EQ(pixel(b, 1, 3).b, 1);

    // Cut after two rows and one pixel of the third (and one byte of its second pixel): the
    // bottom rows and that pixel are the file's, the rest opaque black.
    const struct {
        size_t keep; // pixel bytes kept
        int fileRows, extraPixels;
    } cuts[] = {{8 + 8 + 4, 2, 1}, {8, 1, 0}, {3, 0, 1}, {1, 0, 0}};
    for (auto const& cut : cuts) {
        SCOPED_TRACE(cut.keep);
        std::vector<uint8_t> f = whole;
        f.resize(54 + cut.keep);
        writeFile(path("cut.bmp"), f);
        b.loadbmp(path("cut.bmp").c_str());
        if (cut.fileRows == 0 && cut.extraPixels == 0) {
            // Not one pixel of the picture: no picture.
            EXPECT_FALSE(b.ok());
            continue;
        }
        ASSERT_TRUE(b.ok());
        ASSERT_EQ(b.width(), 2);
        ASSERT_EQ(b.height(), 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 2; ++x) {
                const int fileRow = 3 - y;
                const bool read = fileRow < cut.fileRows || (fileRow == cut.fileRows && x < cut.extraPixels);
                CharRGBA c = pixel(b, x, y);
                EXPECT_EQ(c.r, read ? 10 * fileRow + 3 : 0) << x << ", " << y;
                EXPECT_EQ(c.g, read ? 10 * fileRow + 2 : 0) << x << ", " << y;
                EXPECT_EQ(c.b, read ? 10 * fileRow + 1 : 0) << x << ", " << y;
                EXPECT_EQ(c.a, 255) << x << ", " << y;
            }
    }

    // Without the padding of its last row the picture is whole: it loads.
    std::vector<uint8_t> unpadded = whole;
    unpadded.resize(unpadded.size() - 2);
    writeFile(path("unpadded.bmp"), unpadded);
    b.loadbmp(path("unpadded.bmp").c_str());
    EXPECT_TRUE(b.ok());
    EXPECT_EQ(pixel(b, 1, 0).r, 33);

    // A pixel offset past the end of the file: no pixel is there.
    std::vector<uint8_t> far = whole;
    far[10] = 0xf0, far[11] = 0xff, far[12] = 0xff, far[13] = 0xff;
    writeFile(path("far.bmp"), far);
    b.loadbmp(path("far.bmp").c_str());
    EXPECT_FALSE(b.ok());
}

} // namespace

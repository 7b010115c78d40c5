// Bitmaps drawn, saved and read back by the script's bitmap command in the built vornbench: a line
// that leaves the bitmap shows, inside, exactly the pixels the same line has on a larger bitmap
// that holds it whole; raw values saved and read back keep a byte bitmap's levels; made and
// cleared bitmaps hold their value in every pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

struct Line {
    int x0, y0, x1, y1;
};

std::string pair(int x, int y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

TEST(BitmapDrawing, LinesLeavingTheBitmapKeepTheirPixelsInside) {
    // 32 x 32 against 96 x 96 with the same lines moved 32 right and down.
    constexpr int size = 32, offset = 32;
    std::vector<Line> lines = {{-11, 1, 42, -2}, {-5, -5, 5, 5}, {2, 10, 2, -10}, {-40, 30, 70, 2}};
    uint32_t seed = 2026;
    auto next = [&](int span) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(span));
    };
    while (lines.size() < 64) {
        // Ends up to 16 pixels outside the small bitmap, at least one of them outside.
        Line l{next(64) - 16, next(64) - 16, next(64) - 16, next(64) - 16};
        auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < size && y < size; };
        if (inside(l.x0, l.y0) && inside(l.x1, l.y1)) continue;
        lines.push_back(l);
    }
    std::string script = "bitmap small, floatRgb, (32, 32);\nbitmap large, floatRgb, (96, 96);\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        const std::string n = std::to_string(i);
        script += "bitmapOp small, clear, (0, 0, 0);\nbitmapOp large, clear, (0, 0, 0);\n"
                  "bitmapOp small, line, " +
                  pair(l.x0, l.y0) + ", " + pair(l.x1, l.y1) +
                  ", (1, 1, 1);\n"
                  "bitmapOp large, line, " +
                  pair(l.x0 + offset, l.y0 + offset) + ", " + pair(l.x1 + offset, l.y1 + offset) +
                  ", (1, 1, 1);\n"
                  "bitmapOp small, save, \"small" +
                  n + ".png\";\nbitmapOp large, save, \"large" + n + ".png\";\n";
    }
    TempDir dir{"vornbench_lines"};
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.write("lines.vs", script));
    ProgramRun run = runVornbench(dir.path(), dir.path("lines.vs"));
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(run.output.find("!!!"), std::string::npos) << run.output;

    int crossing = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        Image small, large;
        ASSERT_TRUE(loadPng(dir.path("small" + std::to_string(i) + ".png"), small)) << i;
        ASSERT_TRUE(loadPng(dir.path("large" + std::to_string(i) + ".png"), large)) << i;
        ASSERT_EQ(small.width, size);
        ASSERT_EQ(large.width, 96);
        int lit = 0, differ = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const bool a = small.channel(x, y, 0) > 0.5,
                           b = large.channel(x + offset, y + offset, 0) > 0.5;
                lit += a;
                if (a != b) ++differ;
            }
        if (lit) ++crossing;
        EXPECT_EQ(differ, 0) << "line (" << l.x0 << "," << l.y0 << ")-(" << l.x1 << "," << l.y1 << ")";
    }
    EXPECT_GT(crossing, 30);

    // The first line, worked by hand: from (-11, 1) 53 columns right and 3 rows up, the walk
    // moves up a row at columns -2, 16 and 34, so columns 0 to 15 of the small bitmap lie on row
    // 0 and columns 16 to 31 on row -1, outside. The third, a column from (2, 10) towards the far
    // end (2, -10), takes rows 10 down to 0.
    Image first, third;
    ASSERT_TRUE(loadPng(dir.path("small0.png"), first));
    for (int x = 0; x < size; ++x) {
        EXPECT_EQ(first.channel(x, 0, 0) > 0.5, x < 16) << x;
        EXPECT_LT(first.channel(x, 1, 0), 0.5) << x;
    }
    ASSERT_TRUE(loadPng(dir.path("small2.png"), third));
    for (int y = 0; y < size; ++y)
        EXPECT_EQ(third.channel(2, y, 0) > 0.5, y <= 10) << y;
}

// A byte bitmap saved as raw values and read back, again and again, keeps every level it holds:
// whatever form the values take on the way (text cut to a number of decimals, half floats, short
// integers), reading takes each pixel back to the level it was saved from.
TEST(BitmapDrawing, RawSavesAndLoadsKeepEveryLevelOfAByteBitmap) {
    TempDir dir{"vornbench_raw_levels"};
    ASSERT_TRUE(dir.ok());
    std::string levels;
    for (int n = 0; n < 256; n++) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g ", n / 255.0);
        levels += text;
    }
    ASSERT_TRUE(dir.write("levels.txt", levels));
    const char* const kinds[] = {"charGray", "charRgba"};
    const struct {
        const char* name;
        int flags;
    } forms[] = {
        {"double text", 0x0},
        {"float text", 0x10},
        {"grey float text", 0x20010},
        {"half binary", 0x82},
        {"short text", 0x30},
        {"grey double text", 0x20000},
        {"float binary, low byte first", 0x16},
    };
    const int rounds = 6;
    for (const char* kind : kinds)
        for (auto const& form : forms) {
            SCOPED_TRACE(std::string(kind) + ", " + form.name);
            std::string script = std::string("bitmap b, ") + kind +
                                 ", (256, 1);\nbitmapOp b, loadRaw, 'levels.txt', 0x20000;\n";
            for (int i = 0; i < rounds; i++)
                script += "bitmapOp b, saveRaw, 'b.raw', " + std::to_string(form.flags) +
                          "; bitmapOp b, loadRaw, 'b.raw', " + std::to_string(form.flags) + ";\n";
            script += "bitmapOp b, saveRaw, 'after.txt', 0x20000;\n";
            ASSERT_TRUE(dir.write("raw.vs", script));
            ProgramRun run = runVornbench(dir.path(), dir.path("raw.vs"));
            ASSERT_EQ(run.status, 0) << run.output;
            std::istringstream after(readFile(dir.path("after.txt")));
            std::vector<double> values;
            for (double v; after >> v;)
                values.push_back(v);
            ASSERT_EQ(values.size(), 256u);
            int moved = 0;
            for (int n = 0; n < 256; n++)
                if (std::fabs(values[n] * 255.0 - n) > 1e-3) {
                    if (moved++ < 4) ADD_FAILURE() << "level " << n << " came back as " << values[n] * 255.0;
                }
            EXPECT_EQ(moved, 0);
        }
}

// Every pixel of a made bitmap holds opaque black, and every pixel of a cleared one the colour as
// its format keeps it, whatever the format: the fill writes one pixel and copies its bytes across
// the rows, so a slip in the copying shows as a pixel left at another value. The sizes are odd, so
// that no row is a whole number of copies; the pixels come back as binary floats.
TEST(BitmapDrawing, MadeAndClearedBitmapsHoldTheirValueInEveryPixel) {
    TempDir dir{"vornbench_cleared"};
    ASSERT_TRUE(dir.ok());
    const int w = 37, h = 23;
    // A byte reads back as its value times this float.
    const float k = 0.003921569f;
    const struct Case {
        const char* kind;
        const char* clear; // empty: the bitmap as made
        float r, g, b, a;  // each pixel's value after it
    } cases[] = {
        {"floatRgba", "", 0, 0, 0, 1},
        {"floatRgb", "", 0, 0, 0, 1},
        {"floatGray", "", 0, 0, 0, 1},
        {"charRgba", "", 0, 0, 0, 255 * k},
        {"charGray", "", 0, 0, 0, 1},
        {"floatRgba", "(0.25, 0.5, 0.75, 0.125)", 0.25f, 0.5f, 0.75f, 0.125f},
        // Without alpha in the format every pixel reads back opaque.
        {"floatRgb", "(0.25, 0.5, 0.75, 0.125)", 0.25f, 0.5f, 0.75f, 1},
        {"floatGray", "(0.25, 0.5, 0.75, 0.125)", 0.5f, 0.5f, 0.5f, 1},
        // Bytes: each channel truncated to a 255th.
        {"charRgba", "(1, 0.5, 0, 0.25)", 255 * k, 127 * k, 0, 63 * k},
    };
    // Float values, binary, low byte first, alpha after the colour.
    const int flags = 0x40016;
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.clear);
        std::string script = std::string("bitmap b, ") + c.kind + ", (" + std::to_string(w) + ", " +
                             std::to_string(h) + ");\n";
        // A pixel of another value first: the clear must reach it too.
        if (*c.clear)
            script += "bitmapOp b, plot, (36, 22), (0.9, 0.1, 0.3, 0.7);\nbitmapOp b, clear, " +
                      std::string(c.clear) + ";\n";
        script += "bitmapOp b, saveRaw, 'b.raw', " + std::to_string(flags) + ";\n";
        ASSERT_TRUE(dir.write("clear.vs", script));
        ProgramRun run = runVornbench(dir.path(), dir.path("clear.vs"));
        ASSERT_EQ(run.status, 0) << run.output;
        std::string bytes = readFile(dir.path("b.raw"));
        ASSERT_EQ(bytes.size(), size_t(w) * h * 4 * sizeof(float));
        const float expected[4] = {c.r, c.g, c.b, c.a};
        int wrong = 0;
        for (int i = 0; i < w * h; ++i)
            for (int ch = 0; ch < 4; ++ch) {
                float v;
                std::memcpy(&v, bytes.data() + (size_t(i) * 4 + ch) * sizeof v, sizeof v);
                if (v != expected[ch] && wrong++ < 4)
                    ADD_FAILURE() << "pixel (" << i % w << ", " << i / w << ") channel " << ch << " is " << v;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Loads the bytes of a cut-off BMP file through the script's bitmap command, saves it again as PNG
// and reads that back into `out`: the program must end well, without an error and with the
// warning given, and keep the file's size.
void loadCutBmp(TempDir& dir, std::vector<uint8_t> const& file, std::string const& warning, int w, int h,
                Image& out) {
    ASSERT_TRUE(dir.write("cut.bmp", std::string(file.begin(), file.end())));
    ASSERT_TRUE(dir.write("cut.vs", "bitmap b load \"cut.bmp\";\nbitmapOp b, save, \"b.png\";\n"));
    ProgramRun run = runVornbench(dir.path(), dir.path("cut.vs"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(warning), std::string::npos) << run.output;
    ASSERT_TRUE(loadPng(dir.path("b.png"), out));
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
}

// A BMP file cut off inside its pixel rows loads through the script's bitmap command as far as it
// goes, with a warning that names the file: 3 x 5 pixels at 24 bits (rows of 9 bytes and 3 of
// padding, the file's first row the picture's bottom one), cut after two rows and one pixel. Saved
// again as PNG, the bottom rows and that pixel show the file's colours, the rest opaque black.
TEST(BitmapFiles, ACutOffBmpLoadsWhatItHolds) {
    TempDir dir{"vornbench_cut_bmp"};
    ASSERT_TRUE(dir.ok());
    const int w = 3, h = 5;
    auto colour = [](int fileRow, int x) {
        return std::vector<uint8_t>{uint8_t(200 - 40 * fileRow), uint8_t(30 + 50 * x),
                                    uint8_t(20 + 40 * fileRow)};
    };
    std::vector<uint8_t> f(54, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            f[at + i] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put32(2, 54 + 12 * h);
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    f[26] = 1;
    f[28] = 24;
    for (int r = 0; r < h; r++) {
        for (int x = 0; x < w; x++) {
            std::vector<uint8_t> rgb = colour(r, x);
            f.insert(f.end(), {rgb[2], rgb[1], rgb[0]});
        }
        f.insert(f.end(), {0, 0, 0});
    }
    f.resize(54 + 2 * 12 + 3); // two rows and one pixel
    Image b;
    loadCutBmp(dir, f, "cut.bmp' is cut off after 2 of 5 pixel rows", w, h, b);
    if (testing::Test::HasFatalFailure()) return;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int fileRow = h - 1 - y;
            const bool read = fileRow < 2 || (fileRow == 2 && x == 0);
            std::vector<uint8_t> want = read ? colour(fileRow, x) : std::vector<uint8_t>{0, 0, 0};
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(int(std::lround(b.channel(x, y, c) * 255)), int(want[c]))
                    << x << ", " << y << " channel " << c;
        }
}

// A run-length encoded BMP, which only the image module reads, cut off in its third row loads
// through the script's bitmap command the same way with the same warning: 4 x 3 pixels at 8 bits,
// each file row a run of two pixels and a run of two, the file's first row the picture's bottom
// one; the file ends after the third row's first run.
TEST(BitmapFiles, ACutOffRunLengthBmpLoadsWhatItHolds) {
    TempDir dir{"vornbench_cut_rle"};
    ASSERT_TRUE(dir.ok());
    const int w = 4, h = 3;
    const uint8_t palette[4][3] = {{200, 40, 10}, {30, 180, 60}, {20, 50, 220}, {240, 230, 20}}; // r, g, b
    std::vector<uint8_t> f(54 + 4 * 4, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            f[at + i] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put32(10, 54 + 16);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    f[26] = 1;
    f[28] = 8;
    put32(30, 1); // 8-bit run-length encoding
    put32(46, 4);
    for (int i = 0; i < 4; i++)
        f[54 + 4 * i] = palette[i][2], f[55 + 4 * i] = palette[i][1], f[56 + 4 * i] = palette[i][0];
    auto index = [](int fileRow, int x) { return (fileRow + (x < 2 ? 0 : 1)) % 4; };
    for (int r = 0; r < h; r++)
        f.insert(f.end(), {2, uint8_t(index(r, 0)), 2, uint8_t(index(r, 2)), 0, 0});
    f.insert(f.end(), {0, 1});
    f.resize(54 + 16 + 2 * 6 + 2); // two rows and the first run of the third
    Image b;
    loadCutBmp(
        dir, f,
        "**! BMP file 'cut.bmp' is cut off after 2 of 3 pixel rows; the missing rows at the top are black", w,
        h, b);
    if (testing::Test::HasFatalFailure()) return;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int fileRow = h - 1 - y;
            const bool read = fileRow < 2 || x < 2;
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(int(std::lround(b.channel(x, y, c) * 255)),
                          read ? palette[index(fileRow, x)][c] : 0)
                    << x << ", " << y << " channel " << c;
        }
}

} // namespace

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "platform/pgui/pg_image.h"

namespace {

// The bitmap as rows of characters: '#' where the pixel's red is above one half, '.' else.
std::vector<std::string> picture(Bitmap const& b) {
    std::vector<std::string> rows;
    for (int y = 0; y < b.height(); ++y) {
        std::string row;
        for (int x = 0; x < b.width(); ++x) {
            rgba c;
            b.getcol(x, y, &c);
            row += c.r > 0.5f ? '#' : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

rgba at(Bitmap const& b, int x, int y) {
    rgba c;
    b.getcol(x, y, &c);
    return c;
}

const rgba red(1, 0, 0, 1);
const rgba black(0, 0, 0, 1);

TEST(BitmapDraw, LinesKeepTheirPixelsInsideAndLeaveOutTheirEnd) {
    struct Case {
        int x0, y0, x1, y1;
        std::vector<std::string> expected;
    } cases[] = {
        {-5, -5, 5, 5, {"#...", ".#..", "..#.", "...#"}},
        // The walk passes row 0 on its way to the far end, which alone is left out.
        {2, 10, 2, -10, {"..#.", "..#.", "..#.", "..#."}},
        {2, 3, 2, 0, {"....", "..#.", "..#.", "..#."}},
        {0, 0, 3, 0, {"###.", "....", "....", "...."}},
        {-100, 1, 100, 1, {"....", "####", "....", "...."}},
        {10, 10, 20, 20, {"....", "....", "....", "...."}}, // wholly outside
        {-3, 5, 7, 5, {"....", "....", "....", "...."}},    // below the last row
    };
    for (auto const& k : cases) {
        BitmapFloatRGB b;
        b.alloc(4, 4);
        b.drawLine(k.x0, k.y0, k.x1, k.y1, red);
        EXPECT_EQ(picture(b), k.expected) << k.x0 << "," << k.y0 << " " << k.x1 << "," << k.y1;
    }
}

TEST(BitmapDraw, CirclesAreClipped) {
    BitmapFloatRGB b;
    b.alloc(5, 5);
    b.drawCircle(2, 2, 0, red);
    EXPECT_EQ(picture(b), (std::vector<std::string>{".....", ".....", "..#..", ".....", "....."}));
    b.set(black);
    b.drawCircle(2, 2, 1, red);
    EXPECT_EQ(picture(b), (std::vector<std::string>{".....", "..#..", ".#.#.", "..#..", "....."}));
    // Centred on a corner with a radius reaching far outside: only the quarter inside is drawn.
    b.set(black);
    b.drawCircle(0, 0, 2, red);
    EXPECT_EQ(picture(b), (std::vector<std::string>{"..#..", "..#..", "##...", ".....", "....."}));
}

TEST(BitmapDraw, FillTakesTheFourConnectedRegion) {
    // A wall of '#' splits the bitmap; the diagonal gap does not connect 4-wise.
    std::vector<std::string> start = {"..#...", "..#...", "...#..", "####..", "......"};
    BitmapFloatRGB b;
    b.alloc(6, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            if (start[y][x] == '#') b.putcol(x, y, rgb(0, 0, 1));
    b.drawFill(0, 0, red, 0.0f);
    EXPECT_EQ(picture(b), (std::vector<std::string>{"##....", "##....", "###...", "......", "......"}));
    // The blue wall itself is untouched.
    EXPECT_EQ(at(b, 2, 0).b, 1.0f);
    // With the fill colour already at the seed, the whole bitmap takes it.
    b.drawFill(1, 1, red, 0.0f);
    for (auto const& row : picture(b))
        EXPECT_EQ(row, "######");
    // Outside: nothing happens.
    BitmapFloatRGB c;
    c.alloc(2, 2);
    c.drawFill(-1, 0, red, 0.0f);
    c.drawFill(0, 2, red, 0.0f);
    EXPECT_EQ(picture(c), (std::vector<std::string>{"..", ".."}));
}

TEST(BitmapDraw, FillToleranceAndRoundedColours) {
    // Tolerance: pixels within 0.1 of the seed are filled, the one at 0.2 is not.
    BitmapFloatRGB b;
    b.alloc(3, 1);
    b.putcol(0, 0, rgb(0, 0, 0));
    b.putcol(1, 0, rgb(0, 0.05f, 0));
    b.putcol(2, 0, rgb(0, 0.2f, 0));
    b.drawFill(0, 0, red, 0.1f);
    EXPECT_EQ(picture(b), (std::vector<std::string>{"##."}));
    // A byte bitmap stores a fill colour that differs from the seed by less than one step as
    // the seed itself; the fill still ends after one pass.
    BitmapCharRGBA g;
    g.alloc(8, 8);
    g.drawFill(3, 3, rgba(0.001f, 0, 0, 1), 0.0005f);
    EXPECT_EQ(at(g, 7, 7).r, 0.0f);
}

TEST(BitmapDraw, FillOfALargeBitmapDoesNotRecurse) {
    BitmapCharGray b;
    b.alloc(4096, 4096);
    // A serpentine wall makes the region one long winding path of spans.
    for (int y = 1; y < 4096; y += 2)
        for (int x = 0; x < 4096; ++x)
            if ((y / 2) % 2 ? x != 0 : x != 4095) b.putcol(x, y, 1.0f);
    b.drawFill(0, 0, rgba(0.5f, 0.5f, 0.5f, 1), 0.0f);
    EXPECT_NEAR(b.getgray(4095, 4094), 0.5f * 3 * Bitmap::third, 0.01f);
    EXPECT_NEAR(b.getgray(0, 4094), 0.5f * 3 * Bitmap::third, 0.01f);
    EXPECT_EQ(b.getgray(5, 1), 1.0f * 3 * Bitmap::third);
}

TEST(BitmapDraw, CheckBoardAndFilter) {
    BitmapFloatRGBA b;
    b.createCheckBoard(4, 2, 2, red, black);
    EXPECT_EQ(picture(b), (std::vector<std::string>{"..##", "..##"}));
    b.createCheckBoard(3, 3, 1, red, black);
    EXPECT_EQ(picture(b), (std::vector<std::string>{".#.", "#.#", ".#."}));
    b.filter(rgba(0.5f, 2, 1, 0.5f), rgba(0.25f, 0, 0.5f, 0.125f));
    rgba c = at(b, 1, 0);
    EXPECT_FLOAT_EQ(c.r, 0.75f);
    EXPECT_FLOAT_EQ(c.g, 0.0f);
    EXPECT_FLOAT_EQ(c.b, 0.5f);
    EXPECT_FLOAT_EQ(c.a, 0.625f);
}

TEST(BitmapDraw, BlitClipsOnEverySide) {
    // Source columns hold their index in red / 10, rows their index in green / 10.
    BitmapFloatRGBA src;
    src.alloc(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            src.putcol(x, y, rgba(x / 10.0f, y / 10.0f, 1, 1));
    struct Case {
        int x, y, sx, sy, w, h;
        // Where source pixel (0 + sx', 0 + sy') should land: first target pixel and its source.
        int firstX, firstY, fromX, fromY, count;
    } cases[] = {
        {-2, 0, 0, 0, 4, 3, 0, 0, 2, 0, 2 * 3}, // only source columns 2 and 3
        {0, -1, 0, 0, 4, 3, 0, 0, 0, 1, 4 * 2}, // source rows 1 and 2
        {3, 2, 0, 0, 4, 3, 3, 2, 0, 0, 2 * 1},  // cut on the right and bottom of a 5 x 3 target
        {0, 0, -1, 0, 4, 3, 1, 0, 0, 0, 3 * 3}, // source starts left of its first column
        {0, 0, 3, 2, 10, 10, 0, 0, 3, 2, 1},    // source block cut to its last pixel
        {6, 0, 0, 0, 4, 3, 0, 0, 0, 0, 0},      // wholly outside
    };
    for (auto const& k : cases) {
        BitmapFloatRGBA t;
        t.alloc(5, 3);
        t.set(rgba(0, 0, 0, 0));
        t.blitBitmap(src, k.x, k.y, k.sx, k.sy, k.w, k.h, 0);
        int written = 0;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                rgba c = at(t, x, y);
                if (c.b != 1.0f) continue;
                ++written;
                EXPECT_FLOAT_EQ(c.r, (k.fromX + x - k.firstX) / 10.0f) << k.x << "," << k.y;
                EXPECT_FLOAT_EQ(c.g, (k.fromY + y - k.firstY) / 10.0f) << k.x << "," << k.y;
            }
        EXPECT_EQ(written, k.count) << k.x << "," << k.y << " " << k.sx << "," << k.sy;
    }
}

TEST(BitmapDraw, BlitBlendsBySourceAlpha) {
    BitmapFloatRGBA src, dst;
    src.alloc(1, 1);
    src.putcol(0, 0, rgba(1, 0, 0, 0.5f));
    dst.alloc(2, 1);
    dst.set(rgba(0, 0, 1, 1));
    dst.blitBitmap(src, 1, 0, 1);
    rgba c = at(dst, 1, 0);
    EXPECT_FLOAT_EQ(c.r, 0.5f);
    EXPECT_FLOAT_EQ(c.g, 0.0f);
    EXPECT_FLOAT_EQ(c.b, 0.5f);
    EXPECT_FLOAT_EQ(c.a, 0.75f);
    EXPECT_FLOAT_EQ(at(dst, 0, 0).b, 1.0f);
}

TEST(BitmapDraw, CloneResizeAndPlatformImage) {
    BitmapVec2d v;
    v.alloc(1, 1);
    v.putcol(0, 0, rgb(0.25f, -1, 0));
    std::unique_ptr<Bitmap> c(v.clone());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->pixelFormat(), vpf_floatRgb);
    rgba p = at(*c, 0, 0);
    EXPECT_EQ(p.r, 0.25f);
    EXPECT_EQ(p.g, -1.0f);
    EXPECT_EQ(p.b, 0.0f);
    BitmapFloatRGB empty;
    EXPECT_EQ(empty.clone(), nullptr);

    BitmapFloatRGBA r;
    r.alloc(2, 2);
    r.putcol(0, 0, rgba(0.1f, 0, 0, 1));
    r.putcol(1, 0, rgba(0.2f, 0, 0, 1));
    r.putcol(0, 1, rgba(0.3f, 0, 0, 1));
    r.resize(3, 1);
    ASSERT_EQ(r.width(), 3);
    ASSERT_EQ(r.height(), 1);
    EXPECT_EQ(at(r, 0, 0).r, 0.1f);
    EXPECT_EQ(at(r, 1, 0).r, 0.2f);
    rgba blackPixel = at(r, 2, 0);
    EXPECT_EQ(blackPixel.r, 0.0f);
    EXPECT_EQ(blackPixel.a, 1.0f);
    r.resize(0, 5);
    EXPECT_FALSE(r.ok());

    PGImageTemplate<pgColor> img;
    img.setSize(pgSize{2, 1});
    img.plot(pgPoint{1, 0}, 0x80FF0000u);
    BitmapFloatRGBA f;
    f.copyFromPGImage(&img);
    ASSERT_EQ(f.width(), 2);
    rgba q = at(f, 1, 0);
    EXPECT_FLOAT_EQ(q.r, 1.0f);
    EXPECT_FLOAT_EQ(q.g, 0.0f);
    EXPECT_FLOAT_EQ(q.a, 128 * 0.003921569f);
    f.copyFromPGImage(nullptr);
    EXPECT_EQ(f.width(), 2);
}

TEST(BitmapDraw, CopyScaleOfAUniformSourceKeepsItsColour) {
    BitmapFloatRGB src;
    src.alloc(8, 8);
    src.set(rgba(0.25f, 0.5f, 0.75f, 1));
    BitmapFloatRGBA dst;
    AnisotropicBitmapFilterOptions opt{};
    dst.copyScale(src, opt, 2.6f, 3.4f, 1.0f);
    ASSERT_EQ(dst.width(), 3);
    ASSERT_EQ(dst.height(), 3);
    rgba c = at(dst, 2, 2);
    EXPECT_NEAR(c.r, 0.25f, 1e-5f);
    EXPECT_NEAR(c.g, 0.5f, 1e-5f);
    EXPECT_NEAR(c.b, 0.75f, 1e-5f);
}

TEST(BitmapDraw, TextCopiesGlyphsAndAdvancesThePen) {
    // Font: 4 columns, 2 rows; column i has red i / 4.
    BitmapFloatRGB font;
    font.alloc(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            font.putcol(x, y, rgb(x / 4.0f + 0.1f, 0, 0));
    std::vector<short> glyphs(2 + 3 * 128, 0);
    glyphs[0] = 2;
    auto glyph = [&](int k, short left, short count, short advance) {
        glyphs[3 * k + 2] = left;
        glyphs[3 * k + 3] = count;
        glyphs[3 * k + 4] = advance;
    };
    glyph('A', 1, 2, 3); // two columns, one blank column after
    glyph(' ', 0, 0, 2); // no columns, only moves the pen
    BitmapFloatRGB t;
    t.createText("A A", &font, glyphs.data());
    ASSERT_EQ(t.width(), 8);
    ASSERT_EQ(t.height(), 2);
    float expected[8] = {0.35f, 0.6f, 0, 0, 0, 0.35f, 0.6f, 0};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_FLOAT_EQ(at(t, x, y).r, expected[x]) << x << "," << y;
    // The top bit of a character is cleared before the lookup: 'A' | 0x80 draws as 'A'.
    char high[2] = {char('A' | 0x80), 0};
    t.createText(high, &font, glyphs.data());
    EXPECT_EQ(t.width(), 3);
    t.createText("", &font, glyphs.data());
    EXPECT_FALSE(t.ok());
    EXPECT_EQ(t.width(), 0);
}

} // namespace

/*
 * Checks the 32-bit image's drawing, the grey view and bitmap text by looking at the resulting
 * pixels. Small images are turned into text pictures, so an expected shape can be read directly in
 * the test. Lines that leave the image are compared with a reference that is not cut: the same
 * line on a larger image, or a full walk whose outside positions are skipped. Text is compared
 * with colours worked out from the font's grey strip. Fonts are taken after creation and dropped
 * at the end of the test.
 */
#include <gtest/gtest.h>

#include "platform/pgui/default_font_data.h"
#include "platform/pgui/pg_font.h"
#include "platform/pgui/pg_image.h"
#include "platform/pgui/pgui_test_support.h"

#include <climits>
#include <string>

namespace {

// The image as text, one character per pixel: '#' for `ink`, '.' for opaque black, '?' else.
std::string picture(PGImageRGBA const& img, pgColor ink) {
    // Rows run from top to bottom and each ends in a newline. The third character exposes a wrong
    // colour that a plain ink or no ink test would hide.
    std::string out;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            pgColor c = img.getPixel(pt(x, y));
            out += c == ink ? '#' : c == 0xff000000u ? '.' : '?';
        }
        out += '\n';
    }
    return out;
}

// The image lives on the stack, so it gets a stack use count before anything can take or drop a
// use of it. setSize leaves it opaque black, so a picture starts as all dots.
struct Image : PGImageRGBA {
    explicit Image(int w, int h) {
        setStackUseCount();
        setSize(sz(w, h));
    }
};

const pgColor ink = 0xffffffffu;

TEST(PixelImage, SizeAndReads) {
    Image img(2, 2);
    EXPECT_TRUE(img.ok());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(img.getPixel(pt(x, y)), 0xff000000u);
    // The colour is stored as given, alpha included; nothing is blended.
    img.plot(pt(1, 1), 0x12345678u);
    EXPECT_EQ(img.getPixel(pt(1, 1)), 0x12345678u);
    EXPECT_EQ(img.getPixel(pt(-1, 0)), 0xff000000u);
    // Column 2 is the first one past the edge. Without the check its index would be 2, which is
    // pixel (0,1).
    EXPECT_EQ(img.getPixel(pt(2, 0)), 0xff000000u);
    img.setSize(sz(0, 5));
    EXPECT_FALSE(img.ok());
    EXPECT_EQ(img.getPixel(pt(0, 0)), 0xff000000u);
}

TEST(PixelImage, ShapesPixelExact) {
    struct Case {
        const char* name;
        // A plain function pointer takes only lambdas without captures; ink is usable in them
        // because it is a constant at namespace scope.
        void (*draw)(PGImageRGBA const&);
        // Four rows of six characters. The fill covers columns -3 to 1, so only 0 and 1 remain;
        // the reversed line draws nothing; a line includes its last point, while the open line
        // leaves out (5,3).
        const char* expected;
    } cases[] = {
        {"fill clipped to columns", [](PGImageRGBA const& i) { i.rectangleFill(rc(-3, 0, 5, 1), ink); },
         "##....\n......\n......\n......\n"},
        {"reversed horizontal line", [](PGImageRGBA const& i) { i.horizontalLine(pt(3, 1), 1, ink); },
         "......\n......\n......\n......\n"},
        {"outline", [](PGImageRGBA const& i) { i.rectangle(rc(1, 0, 4, 3), ink); },
         ".####.\n.#..#.\n.####.\n......\n"},
        {"line", [](PGImageRGBA const& i) { i.line(pt(0, 0), pt(5, 3), ink); },
         "#.....\n.##...\n...##.\n.....#\n"},
        {"open line", [](PGImageRGBA const& i) { i.lineOpen(pt(0, 3), pt(5, 3), ink); },
         "......\n......\n......\n#####.\n"},
    };
    for (Case const& c : cases) {
        Image img(6, 4);
        c.draw(img);
        EXPECT_EQ(picture(img, ink), c.expected) << c.name;
    }
}

TEST(PixelImage, FilledCircleRows) {
    // Radius 3: the centre row spans 3 either side; rows 1 and 2 away take
    // trunc(sqrt(9 - 1.5^2) + 0.5) = 3 and trunc(sqrt(9 - 2.5^2) + 0.5) = 2; rows 3 away stay empty.
    Image img(9, 9);
    img.circleFill(pt(4, 4), 3, ink);
    // Seven pixels wide on rows 3 to 5 and five wide on rows 2 and 6, so the disc is seven columns
    // wide but only five rows tall.
    EXPECT_EQ(picture(img, ink), ".........\n"
                                 ".........\n"
                                 "..#####..\n"
                                 ".#######.\n"
                                 ".#######.\n"
                                 ".#######.\n"
                                 "..#####..\n"
                                 ".........\n"
                                 ".........\n");
}

TEST(PixelImage, GradientRowsAndCopies) {
    Image img(2, 2);
    const pgColor corners[4] = {0xff000000u, 0xff0000ffu, 0xffff0000u, 0xffff00ffu};
    img.gradientFill(rc(0, 0, 2, 2), corners);
    // Row 0 weight 0, row 1 weight 128; columns likewise.
    EXPECT_EQ(img.getPixel(pt(0, 0)), 0xff000000u);
    // Weight 128 of 256 takes a channel from 0 to 0x7f on its way to 0xff.
    EXPECT_EQ(img.getPixel(pt(1, 0)), 0xff00007fu);
    EXPECT_EQ(img.getPixel(pt(0, 1)), 0xff7f0000u);
    // In row 1 the ends are 0xff7f0000 and 0xff7f00ff. Mixing them half way keeps the red at 0x7f
    // and brings the blue to 0x7f.
    EXPECT_EQ(img.getPixel(pt(1, 1)), 0xff7f007fu);

    const unsigned char grey[2] = {0, 255};
    PGImageConstTemplate<pixelFormatGray> view(sz(2, 1), grey);
    view.setStackUseCount();
    // A different starting size shows that copy takes over the source's size as well as its
    // pixels.
    Image copy(5, 5);
    copy.copy(view);
    EXPECT_EQ(copy.width(), 2);
    EXPECT_EQ(copy.height(), 1);
    EXPECT_EQ(copy.getPixel(pt(0, 0)), 0xff000000u);
    EXPECT_EQ(copy.getPixel(pt(1, 0)), 0xffffffffu);
}

TEST(PixelImage, FarAwayCoordinatesNeverWriteOutside) {
    // Every writer keeps inside the pixels, whatever the positions (ASan checks the memory;
    // the picture shows only the visible part was drawn).
    Image img(4, 4);
    // The ends lie 4294967295 apart on each axis, more than 32-bit signed differences can hold.
    // The exact diagonal must still pass through (0,0) to (3,3).
    img.line(pt(INT_MIN, INT_MIN), pt(INT_MAX, INT_MAX), ink);
    EXPECT_EQ(picture(img, ink), "#...\n.#..\n..#.\n...#\n");

    Image h(4, 4);
    h.horizontalLine(pt(INT_MIN, 1), INT_MAX, ink);
    // Both colours are ink, so the row must be plain ink whatever weight each pixel gets.
    h.horizontalGradientLine(pt(-1000000000, 2), 1000000000, ink, ink);
    // The bottom edge, 3 + INT_MAX, does not fit an int; the sum has to be made in 64 bits.
    h.rectangleFill(rc(-5, 3, INT_MAX, INT_MAX), ink);
    h.plot(pt(4, 0), ink);
    h.plot(pt(-1, 0), ink);
    pgPixel stray[2];
    // One coordinate outside is enough to reject a pixel, whatever the other one is.
    stray[0].x = 100;
    stray[1].y = -100;
    h.plots(stray, 2);
    EXPECT_EQ(picture(h, ink), "....\n####\n####\n####\n");

    Image g(4, 4);
    const pgColor corners[4] = {ink, ink, ink, ink};
    // This rectangle ends at row and column -2, so it draws nothing. The next covers rows -3 to 0
    // from column 2 on, which leaves two pixels of row 0.
    g.gradientFill(rc(INT_MIN, INT_MIN, INT_MAX, INT_MAX), corners);
    g.gradientFill(rc(2, -3, 5, 4), corners);
    g.circle(pt(INT_MAX - 1, 0), 5, ink);
    g.rectangle(rc(INT_MAX - 2, INT_MAX - 2, 10, 10), ink);
    EXPECT_EQ(picture(g, ink), "..##\n....\n....\n....\n");

    // A copy whose source area leaves the source is cut to what exists.
    Image src(2, 2);
    src.setColor(ink);
    Image dst(4, 4);
    // Source column 1 is the only one left, and the missing row -1 moves the copy down by one: one
    // column, rows 1 and 2.
    dst.copyImage(rc(0, 0, 4, 4), static_cast<PGImageRGBA const&>(src), pt(1, -1));
    EXPECT_EQ(picture(dst, ink), "....\n#...\n#...\n....\n");
}

TEST(PixelImage, LinesLeavingTheImageKeepTheirPixelsInside) {
    // A line cut by the image's edges shows, inside, exactly the pixels the same line has on a
    // larger image: the cut changes where the walk starts, not its steps.
    uint32_t seed = 12345;
    auto next = [&](int span) {
        // Unsigned arithmetic wraps by definition, and the fixed seed repeats the same lines, so a
        // failure can be reproduced.
        seed = seed * 1664525u + 1013904223u;
        // The lowest bits of such a generator repeat after short periods, so they are shifted out.
        return int((seed >> 8) % uint32_t(span));
    };
    // Line ends reach from -55 to 67 across and from -55 to 63 down. Shifted by 60 and 70 they
    // stay within the 133 x 149 image, so the reference line is never cut.
    const int w = 13, h = 9, ox = 60, oy = 70;
    Image small(w, h), large(w + 2 * ox, h + 2 * oy);
    int cut = 0;
    for (int n = 0; n < 3000; ++n) {
        // Ends around the image, most lines crossing one or two of its edges.
        const pgPoint a = pt(next(w + 110) - 55, next(h + 110) - 55),
                      b = pt(next(w + 110) - 55, next(h + 110) - 55);
        // Both images are reused, so the previous line must be wiped first.
        small.setColor(0xff000000u);
        large.setColor(0xff000000u);
        small.lineOpen(a, b, ink);
        large.lineOpen(pt(a.x + ox, a.y + oy), pt(b.x + ox, b.y + oy), ink);
        bool inside =
            a.x >= 0 && a.x < w && a.y >= 0 && a.y < h && b.x >= 0 && b.x < w && b.y >= 0 && b.y < h;
        if (!inside) ++cut;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(small.getPixel(pt(x, y)), large.getPixel(pt(x + ox, y + oy)))
                    << "line (" << a.x << "," << a.y << ")-(" << b.x << "," << b.y << ") at (" << x << ","
                    << y << ")";
    }
    // Guards the test itself: if the ranges changed so that most lines stayed inside, the
    // comparison would prove little.
    EXPECT_GT(cut, 2000);

    // Long and steep lines: the pixels inside are those of the whole walk that fall inside.
    for (int n = 0; n < 300; ++n) {
        // One end lies up to 20000 away and the other on or near the image, so the cut skips a
        // long stretch of the walk and any drift in its steps would show.
        const pgPoint a = pt(next(40001) - 20000, next(40001) - 20000), b = pt(next(40) - 14, next(30) - 10);
        Image walked(w, h), drawn(w, h);
        // The reference visits the whole line and does its own position test, independent of the
        // cut used by lineOpen.
        PGRaster::walkOpenLine(a, b, [&](int32_t x, int32_t y) {
            if (x >= 0 && x < w && y >= 0 && y < h) walked.plot(pt(x, y), ink);
        });
        drawn.lineOpen(a, b, ink);
        ASSERT_EQ(picture(drawn, ink), picture(walked, ink))
            << "line (" << a.x << "," << a.y << ")-(" << b.x << "," << b.y << ")";
    }
}

TEST(BitmapFonts, DefaultFontMetrics) {
    PGFont* font = PGFont::createDefaultFont();
    pgTake(font);
    EXPECT_EQ(font->charsWidth(), 764);
    EXPECT_EQ(font->charHeight(), 18);
    const BitmapFont& f = font->font();
    // The advance is one more than the glyph's width for A and two more for i; the extra columns
    // are the gap before the next character.
    EXPECT_EQ((std::vector<int>{f.glyphs['A'].x, f.glyphs['A'].width, f.glyphs['A'].advance}),
              (std::vector<int>{301, 10, 11}));
    EXPECT_EQ((std::vector<int>{f.glyphs['i'].x, f.glyphs['i'].width, f.glyphs['i'].advance}),
              (std::vector<int>{602, 2, 4}));
    EXPECT_EQ(f.textWidth(""), 0);
    EXPECT_EQ(f.textWidth("Ab"), 11 + pgDefaultFontGlyphs['b'][2]);
    EXPECT_EQ(f.textWidth("\xc1"), 11); // 193 counts as 65
    // Every glyph lies inside the strip, and the glyph image holds the strip's grey levels.
    for (int c = 0; c < 128; ++c) {
        EXPECT_GE(f.glyphs[c].x, 0);
        EXPECT_LE(f.glyphs[c].x + f.glyphs[c].width, 764);
    }
    for (int x : {301, 305, 602, 603})
        for (int y = 0; y < 18; ++y) {
            // The strip is stored row by row, 764 bytes to a row. The sampled columns are two of
            // A's and both of i's.
            const pgColor g = pgDefaultFontStrip[y * 764 + x];
            EXPECT_EQ(font->image().getPixel(pt(x, y)), 0xff000000u | g << 16 | g << 8 | g);
        }
    // The letters have ink.
    int inked = 0;
    // Columns 301 to 310 are the glyph A. An empty strip would pass the comparison above, so some
    // bright pixels are required too.
    for (int y = 0; y < 18; ++y)
        for (int x = 301; x < 311; ++x)
            inked += pgDefaultFontStrip[y * 764 + x] > 128;
    EXPECT_GT(inked, 10);
    pgDrop(font);
}

// The expected text image from the strip itself: cell of 'A' at x 0..10 (glyph columns 0..9,
// background at 10), 'i' at 11..14 (glyph 11..12, background 13..14).
pgColor expectedTextPixel(int x, int y, pgColor colour, pgColor background) {
    // Turns a strip column into the opaque grey the glyph image holds, then tints it with the text
    // colour.
    auto tinted = [&](int column) {
        const pgColor g = pgDefaultFontStrip[y * 764 + column];
        return pgColorTint(0xff000000u | g << 16 | g << 8 | g, colour);
    };
    if (x < 10) return tinted(301 + x);
    if (x == 10) return background;
    // Pixels 11 and 12 map to strip columns 602 and 603, the two columns of i.
    if (x < 13) return tinted(602 + x - 11);
    if (x < 15) return background;
    return 0xff000000u;
}

TEST(BitmapFonts, TextLinePixelExact) {
    PGFont* font = PGFont::createDefaultFont();
    pgTake(font);
    // The background differs from the image's opaque black, so the gap columns show whether they
    // were painted.
    font->font().background = 0xff102030u;
    const pgColor colour = 0xff80ff40u;
    struct Case {
        const char* name;
        // Clipping at 12 cuts through the i: its first column, at 11, must stay black while its
        // second is drawn.
        int clipX; // -1: unclipped drawText
        int firstVisible;
    } cases[] = {{"whole", -1, 0}, {"clip inside the second character", 12, 12}};
    for (Case const& c : cases) {
        Image img(20, 18);
        if (c.clipX < 0)
            img.drawText("Ai", pt(0, 0), colour, *font);
        else
            img.drawText("Ai", pt(0, 0), rc(c.clipX, 0, 100, 18), colour, *font);
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 20; ++x) {
                pgColor want =
                    x < c.firstVisible ? 0xff000000u : expectedTextPixel(x, y, colour, 0xff102030u);
                ASSERT_EQ(img.getPixel(pt(x, y)), want) << c.name << " at " << x << "," << y;
            }
    }
    // A clip box above, below or right of the pen draws nothing.
    for (pgRect q : {rc(0, 18, 20, 5), rc(0, -5, 20, 5), rc(15, 0, 5, 18)}) {
        // The text covers rows 0 to 17 and columns 0 to 14. The three boxes start at row 18, end
        // at row -1 and start at column 15, so each just misses it.
        Image img(20, 18);
        img.drawText("Ai", pt(0, 0), q, colour, *font);
        bool untouched = true;
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 20; ++x)
                untouched &= img.getPixel(pt(x, y)) == 0xff000000u;
        EXPECT_TRUE(untouched) << q.x << "," << q.y;
    }
    pgDrop(font);
}

} // namespace

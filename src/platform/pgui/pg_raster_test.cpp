/*
 * Checks the exact pixels, colours and rectangles that the toolkit's drawing code yields for small
 * inputs worked out by hand. Shapes are drawn on a RecordingRaster, which keeps the pixels passed
 * to plots(), and the tests read them back in drawing order, or sorted where order is left open.
 * Colour blends, line clipping and grid cells are checked directly on returned or rewritten
 * values. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "platform/pgui/line_clipper.h"
#include "platform/pgui/pg_image.h"
#include "platform/pgui/pgui_test_support.h"

#include <algorithm>
#include <climits>
#include <map>

namespace {

using Points = std::vector<std::pair<int, int>>;

TEST(ColourBlends, MixAndTintPerChannel) {
    // mix(a, b, w) = (a*(256-w) + b*w) >> 8 per channel; tint(s, t) = (s*t) >> 8.
    EXPECT_EQ(pgColorMix(0xff000000u, 0xff0000ffu, 128), 0xff00007fu);
    EXPECT_EQ(pgColorMix(0x10203040u, 0x90a0b0c0u, 0), 0x10203040u);
    // Weight 255 stops short of b in full: (0 * 1 + 255 * 255) >> 8 = 254, hence fe in every
    // channel.
    EXPECT_EQ(pgColorMix(0x00000000u, 0xffffffffu, 255), 0xfefefefeu);
    // Even full channels lose one in a tint: alpha (255 * 255) >> 8 = fe, red (128 * 255) >> 8 =
    // 7f.
    EXPECT_EQ(pgColorTint(0xff808080u, 0xffff0000u), 0xfe7f0000u);
}

TEST(RasterLines, PixelsInOrder) {
    struct Case {
        pgPoint a, b;
        bool open;
        Points expected;
    } cases[] = {
        {pt(0, 0), pt(0, 0), false, {{0, 0}}},
        {pt(0, 0), pt(0, 0), true, {}},
        {pt(0, 0), pt(3, 1), false, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {pt(0, 0), pt(3, 1), true, {{0, 0}, {1, 0}, {2, 1}}},
        {pt(0, 0), pt(2, 2), false, {{0, 0}, {1, 1}, {2, 2}}},
        // y-major: decision starts at 2*1 - 3 = -1.
        {pt(0, 0), pt(1, 3), false, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {pt(3, 1), pt(0, 0), false, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
    };
    // Points are compared unsorted, so the drawing order from a to b counts as well. An open line
    // leaves out its end pixel, which makes an open line of one point empty.
    for (Case const& c : cases) {
        RecordingRaster r;
        if (c.open)
            r.lineOpen(c.a, c.b, 1);
        else
            r.line(c.a, c.b, 1);
        EXPECT_EQ(r.points(), c.expected) << c.a.x << "," << c.a.y << " -> " << c.b.x << "," << c.b.y;
    }
}

TEST(RasterShapes, BaseFormsThroughPlots) {
    RecordingRaster h;
    h.horizontalLine(pt(5, 0), 3, 1); // the base raster draws leftwards
    EXPECT_EQ(h.points(), (Points{{5, 0}, {4, 0}, {3, 0}}));

    RecordingRaster g;
    // Length 1 yields two pixels, the second at half weight: blue (255 * 128) >> 8 = 127 = 7f.
    g.horizontalGradientLine(pt(0, 0), 1, 0xff000000u, 0xff0000ffu);
    ASSERT_EQ(g.pixels().size(), 2u);
    EXPECT_EQ(g.pixels()[0].colour, 0xff000000u);
    EXPECT_EQ(g.pixels()[1].colour, 0xff00007fu);

    RecordingRaster rect;
    rect.rectangle(rc(0, 0, 3, 2), 1);
    Points got = rect.points();
    // Sorted but not made unique: a corner plotted twice would fail here.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Points{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}));
    RecordingRaster dot;
    dot.rectangle(rc(4, 4, 1, 1), 1);
    EXPECT_TRUE(dot.points().empty());

    RecordingRaster c1;
    c1.circle(pt(5, 5), 1, 1);
    // A circle may plot a pixel more than once, so distinct positions are counted; radius 0 below
    // plots its centre four times.
    std::map<std::pair<int, int>, int> touched;
    for (auto p : c1.points())
        ++touched[p];
    EXPECT_EQ(touched.size(), 4u);
    for (auto p : {std::make_pair(6, 5), std::make_pair(4, 5), std::make_pair(5, 6), std::make_pair(5, 4)})
        EXPECT_EQ(touched.count(p), 1u);
    RecordingRaster c0;
    c0.circle(pt(2, 3), 0, 1);
    EXPECT_EQ(c0.points(), (Points{{2, 3}, {2, 3}, {2, 3}, {2, 3}}));

    RecordingRaster f;
    f.circleFill(pt(5, 5), 1, 1);
    got = f.points();
    std::sort(got.begin(), got.end());
    // Radius 1 fills just the middle row: the pixels above and below the centre stay out, though
    // the outline has them.
    EXPECT_EQ(got, (Points{{4, 5}, {5, 5}, {6, 5}}));

    RecordingRaster none;
    none.rectangleFill(rc(0, 0, 0, 5), 1);
    none.rectangleFill(rc(0, 0, 5, 0), 1);
    // Checks batches rather than points, since even a plots() call with no pixels would leave a
    // batch.
    EXPECT_TRUE(none.batches.empty());
}

TEST(RasterBatches, CacheDeliversAtMost1024PerCall) {
    std::vector<pgColor> block(40 * 40);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = pgColor(i);
    RecordingRaster r;
    r.copyPixels(block.data(), 40, rc(10, 20, 40, 40));
    ASSERT_EQ(r.batches.size(), 2u);
    EXPECT_EQ(r.batches[0].size(), 1024u);
    // 40 * 40 = 1600 pixels, so 1600 - 1024 = 576 remain for the second call.
    EXPECT_EQ(r.batches[1].size(), 576u);
    pgPixel last = r.batches[1].back();
    EXPECT_EQ(last.x, 49);
    EXPECT_EQ(last.y, 59);
    // The last source index is 39 * 40 + 39 = 1599, landing at (10 + 39, 20 + 39).
    EXPECT_EQ(last.colour, pgColor(1599));
}

TEST(RasterBatches, PaletteMapsEveryByte) {
    pgColor greys[256];
    for (unsigned g = 0; g < 256; ++g)
        greys[g] = 0xff000000u | g << 16 | g << 8 | g;
    unsigned char idx[6] = {0, 7, 255, 99, 1, 2}; // stride 3, a 2 x 2 block is read
    RecordingRaster r;
    r.copyPaletizedPixels(idx, greys, 3, rc(0, 0, 2, 2));
    std::vector<pgPixel> p = r.pixels();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].colour, 0xff000000u);
    EXPECT_EQ(p[1].colour, 0xff070707u);
    // The second row starts one stride on, at idx[3]; idx[2] = 255 lies beyond the width of 2 and
    // is skipped.
    EXPECT_EQ(p[2].colour, 0xff636363u); // idx[3] = 99
    EXPECT_EQ(p[3].colour, 0xff010101u);
}

// Expected results: 0 when nothing is inside, 1 for a line left as it was, plus 2 when the start
// moved and 4 when the end moved, so 7 means both. The INT_MIN to INT_MAX rows span more than 32
// bits can hold, so a plain int difference would overflow.
TEST(LineClipper, CohenSutherlandResults) {
    struct Case {
        int x0, y0, x1, y1;
        int result;
        int ex0, ey0, ex1, ey1;
    } cases[] = {
        {2, 3, 4, 5, 1, 2, 3, 4, 5},
        {-5, 5, 5, 5, 3, 0, 5, 5, 5},
        {5, 5, 20, 5, 5, 5, 5, 9, 5},
        {-10, -10, 20, 20, 7, 0, 0, 9, 9},
        {-5, -5, -1, 20, 0, 0, 0, 0, 0},
        {INT_MIN, 5, INT_MAX, 5, 7, 0, 5, 9, 5},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 7, 0, 0, 9, 9},
    };
    Clipper::lineClipTemplate<int> window{0, 0, 9, 9};
    for (Case const& c : cases) {
        // clip() rewrites the ends in place, so it gets copies and the case stays intact for the
        // failure message.
        int x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
        int r = window.clip(x0, y0, x1, y1);
        EXPECT_EQ(r, c.result) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
        // After a result of 0 the coordinates are left unchecked.
        if (r) {
            EXPECT_EQ((Points{{x0, y0}, {x1, y1}}), (Points{{c.ex0, c.ey0}, {c.ex1, c.ey1}}));
        }
    }
    // An empty window holds nothing.
    Clipper::lineClipTemplate<int> empty{0, 0, -1, -1};
    int x0 = 0, y0 = 0, x1 = 5, y1 = 5;
    EXPECT_EQ(empty.clip(x0, y0, x1, y1), 0);
}

// openLine() moves the end b one step back toward a. For (10, 6), 10 < 2 * 6, so both coordinates
// step, giving (9, 5). Equal points still move, one column to the right.
TEST(RasterOpenLine, FirstStepTowardTheStart) {
    struct Case {
        pgPoint a, b, moved;
    } cases[] = {
        {pt(0, 0), pt(10, 0), pt(9, 0)}, {pt(0, 0), pt(10, 3), pt(9, 3)}, // |dx| >= 2|dy|: x only
        {pt(0, 0), pt(10, 6), pt(9, 5)},                                  // |dx| < 2|dy|: both
        {pt(0, 0), pt(2, 10), pt(2, 9)}, {pt(0, 0), pt(6, 10), pt(5, 9)}, {pt(4, 4), pt(4, 4), pt(5, 4)},
    };
    RecordingRaster r;
    for (Case const& c : cases) {
        pgPoint b = c.b;
        r.openLine(c.a, b);
        EXPECT_EQ((std::make_pair(b.x, b.y)), (std::make_pair(c.moved.x, c.moved.y)));
    }
}

TEST(GridCells, SubdivideTilesTheRectangle) {
    pgRect whole = rc(0, 0, 10, 10), cell;
    int widths[3];
    for (int i = 0; i < 3; ++i) {
        whole.subdivide(sz(3, 3), pt(i, 0), cell);
        widths[i] = cell.width;
    }
    EXPECT_EQ(widths[0], 3);
    EXPECT_EQ(widths[1], 3);
    // Columns are 10 / 3 = 3.33 wide, so edges truncate to 0, 3 and 6, and the last column runs on
    // to 10.
    EXPECT_EQ(widths[2], 4);
    // Every pixel of a 13 x 7 rectangle lies in exactly one cell of a 4 x 3 grid.
    pgRect r = rc(0, 0, 13, 7);
    int cover[7][13] = {};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) {
            r.subdivide(sz(4, 3), pt(col, row), cell);
            for (int y = cell.y; y < cell.y + cell.height; ++y)
                for (int x = cell.x; x < cell.x + cell.width; ++x)
                    ++cover[y][x];
        }
    // A count of 0 would be a gap between cells, 2 an overlap.
    for (auto& line : cover)
        for (int n : line)
            EXPECT_EQ(n, 1);
}

} // namespace

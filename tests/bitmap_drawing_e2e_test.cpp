// Lines drawn into bitmaps by the script's bitmap command in the built vornbench, saved and read
// back: a line that leaves the bitmap shows, inside, exactly the pixels the same line has on a
// larger bitmap that holds it whole.
#include <gtest/gtest.h>

#include <cstdint>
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
                  "bitmapOp small, line, " + pair(l.x0, l.y0) + ", " + pair(l.x1, l.y1) + ", (1, 1, 1);\n"
                  "bitmapOp large, line, " + pair(l.x0 + offset, l.y0 + offset) + ", " +
                  pair(l.x1 + offset, l.y1 + offset) + ", (1, 1, 1);\n"
                  "bitmapOp small, save, \"small" + n + ".png\";\nbitmapOp large, save, \"large" + n + ".png\";\n";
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
                const bool a = small.channel(x, y, 0) > 0.5, b = large.channel(x + offset, y + offset, 0) > 0.5;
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
    for (int y = 0; y < size; ++y) EXPECT_EQ(third.channel(2, y, 0) > 0.5, y <= 10) << y;
}

} // namespace

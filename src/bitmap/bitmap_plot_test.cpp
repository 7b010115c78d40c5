#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "bitmap/bitmap_plot.h"
#include "bitmap/bitmap_sampler.h"
#include "bitmap/bitmap_types.h"

namespace {

// Records the points a rasteriser plots, in order.
struct Recorder {
    std::vector<std::pair<int, int>> points;
    void plot(int x, int y, rgba const&) { points.emplace_back(x, y); }
};

TEST(BitmapPlot, LinePlotsTheStartButNotTheEnd) {
    using P = std::vector<std::pair<int, int>>;
    struct Case {
        pgPoint from, to;
        P expected;
    } cases[] = {
        {{0, 0}, {3, 1}, {{0, 0}, {1, 0}, {2, 1}}},
        {{0, 0}, {1, 3}, {{0, 0}, {0, 1}, {1, 2}}},
        {{2, 2}, {2, 2}, {}},
        {{3, 1}, {0, 0}, {{3, 1}, {2, 1}, {1, 0}}},
        // A diagonal tie goes to x; steps on both axes every time.
        {{0, 3}, {3, 0}, {{0, 3}, {1, 2}, {2, 1}}},
        {{1, 5}, {1, 2}, {{1, 5}, {1, 4}, {1, 3}}},
    };
    rgba c(1, 1, 1, 1);
    for (auto const& k : cases) {
        Recorder r;
        Ploter<rgba>::linePloter<Recorder> line(r);
        pgPoint from = k.from;
        line._line(from, k.to, &c);
        EXPECT_EQ(r.points, k.expected) << k.from.x << "," << k.from.y << " -> " << k.to.x << "," << k.to.y;
        // The first point ends on the end point's major coordinate.
        if (std::abs(k.to.x - k.from.x) >= std::abs(k.to.y - k.from.y))
            EXPECT_EQ(from.x, k.to.x);
        else
            EXPECT_EQ(from.y, k.to.y);
    }
}

TEST(BitmapPlot, CirclePointsLieOnTheRing) {
    for (int r : {2, 5, 17}) {
        Recorder rec;
        Ploter<rgba>::circle(rec, pgPoint{0, 0}, r, rgba(1, 1, 1, 1));
        std::set<std::pair<int, int>> distinct(rec.points.begin(), rec.points.end());
        // Every point is within half a pixel of the ring (|x^2 + y^2 - r^2| <= r).
        for (auto const& p : distinct) {
            int d = p.first * p.first + p.second * p.second - r * r;
            EXPECT_LE(std::abs(d), r) << r << ": " << p.first << "," << p.second;
        }
        // Symmetric under the eight octant mirrors, and closed: each x from -r to r appears.
        for (auto const& p : distinct) {
            EXPECT_TRUE(distinct.count({-p.first, p.second}) && distinct.count({p.second, p.first}));
        }
        for (int x = -r; x <= r; ++x) {
            bool found = false;
            for (auto const& p : distinct)
                found = found || p.first == x;
            EXPECT_TRUE(found) << r << " misses column " << x;
        }
    }
}

// The whole midpoint walk, step by step: what a window must cut its points from.
std::set<std::pair<int64_t, int64_t>> fullRing(int64_t cx, int64_t cy, int64_t r) {
    std::set<std::pair<int64_t, int64_t>> out{{cx + r, cy}, {cx - r, cy}, {cx, cy + r}, {cx, cy - r}};
    if (r <= 0) return out;
    int64_t d = 1 - r, e = 3, s = -2 * r, x = 1, y = r;
    for (;;) {
        if (d >= 0) {
            --y;
            d += s + 2;
            s += 2;
        }
        for (int64_t sx : {-1, 1})
            for (int64_t sy : {-1, 1}) {
                out.insert({cx + sx * x, cy + sy * y});
                out.insert({cx + sx * y, cy + sy * x});
            }
        d += e;
        e += 2;
        if (!(x < y)) break;
        ++x;
    }
    return out;
}

// A window plots exactly the points of the whole walk that lie in it, however far the centre
// and however large the radius (the walk skips what cannot reach the window).
TEST(BitmapPlot, WindowedCirclesPlotThePointsOfTheWholeWalkInside) {
    const struct {
        int64_t cx, cy, r;
    } cases[] = {{5, 5, 3},
                 {0, 0, 2},
                 {8, 8, 40},
                 {-30, 7, 35},
                 {7, -3000, 3005},
                 {-2000, -2000, 2835},
                 {-2000, -2000, 2828},
                 {20000, 9, 19993},
                 {5, 5, 1},
                 {5, 5, 0},
                 {3, 12, 12},
                 {-700, 900, 1140}};
    for (auto const& c : cases) {
        Recorder rec;
        Ploter<rgba>::circle(rec, c.cx, c.cy, c.r, rgba(1, 1, 1, 1), 0, 0, 16, 12);
        std::set<std::pair<int64_t, int64_t>> got;
        for (auto const& p : rec.points)
            got.insert(p);
        std::set<std::pair<int64_t, int64_t>> want;
        for (auto const& p : fullRing(c.cx, c.cy, c.r))
            if (p.first >= 0 && p.first < 16 && p.second >= 0 && p.second < 12) want.insert(p);
        EXPECT_EQ(got, want) << c.cx << "," << c.cy << " r " << c.r;
    }
    // Radii and centres at the ends of int: a handful of steps, no overflow.
    Recorder far;
    Ploter<rgba>::circle(far, 5, 5, INT32_MAX, rgba(1, 1, 1, 1), 0, 0, 16, 12);
    EXPECT_TRUE(far.points.empty());
    // Far to the left with its rightmost point at (5, 6): the arc through the window is nearly
    // straight.
    Recorder edge;
    Ploter<rgba>::circle(edge, -(int64_t(INT32_MAX) - 5), 6, int64_t(INT32_MAX), rgba(1, 1, 1, 1), 0, 0, 16,
                         12);
    std::set<std::pair<int, int>> arc(edge.points.begin(), edge.points.end());
    EXPECT_EQ(arc.size(), 12u);
    for (int y = 0; y < 12; ++y)
        EXPECT_EQ(arc.count({5, y}), 1u) << y;
}

TEST(BitmapPlot, SamplerTakesEachDestinationPixelCentre) {
    // Source pixels hold distinct values; each 2 x 2 destination pixel lies on the corner of
    // four source pixels, so bilinear weights are all 0.5 x 0.5.
    BitmapFloatGray src;
    src.alloc(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            src.putcol(x, y, float(x + 4 * y));
    BitmapFloatRGBA dst;
    dst.alloc(2, 2);
    BitmapSampler job(nullptr, &src, &dst, 2, 2);
    unsigned long sizes[3] = {2, 2, 1};
    job.start(1, sizes);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            int x0 = 2 * x, y0 = 2 * y;
            float expect = (float(x0 + 4 * y0) + float(x0 + 1 + 4 * y0) + float(x0 + 4 * (y0 + 1)) +
                            float(x0 + 1 + 4 * (y0 + 1))) /
                           4.0f;
            rgba c;
            dst.getcol(x, y, &c);
            EXPECT_NEAR(c.r, expect, 1e-4f) << x << "," << y;
        }
}

} // namespace

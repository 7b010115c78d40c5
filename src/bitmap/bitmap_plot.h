// Integer rasterisers over a colour type: lines, circles and flood fills. The plotter decides
// what a point means (a bitmap write, a clipped bitmap write); the rasterisers only walk points.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/rgb.h"
#include "platform/pgui/pg_types.h"

// Plots through putcol without looking at the position: the caller has clipped.
struct BitmapPloter {
    Bitmap* bitmap;
    void plot(int x, int y, rgba const& c) const { bitmap->putcol(x, y, c); }
};

// Plots only the points that lie inside the bitmap.
struct BitmapClipPloter {
    Bitmap* bitmap;
    int width, height;
    explicit BitmapClipPloter(Bitmap* b) : bitmap(b), width(b->width()), height(b->height()) {}
    void plot(int x, int y, rgba const& c) const {
        if (x >= 0 && y >= 0 && x < width && y < height) bitmap->putcol(x, y, c);
    }
};

// State of a flood fill: pixels whose colour lies within the tolerance of the seed colour are
// replaced by the fill colour.
struct BitmapFiller {
    Bitmap* bitmap;
    rgba seed;
    rgba colour;
    float tolerance2; // squared tolerance
    int width, height;
    // One byte per pixel: already filled. A fill colour that the pixel format rounds back to
    // a matching value would otherwise be filled again and again.
    std::vector<uint8_t> done;

    BitmapFiller(Bitmap* b, rgba const& seedColour, rgba const& fillColour, float tolerance)
        : bitmap(b), seed(seedColour), colour(fillColour), tolerance2(tolerance * tolerance),
          width(b->width()), height(b->height()) {}

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    bool matches(int x, int y) const {
        if (done[size_t(y) * size_t(width) + size_t(x)]) return false;
        rgba c;
        bitmap->getcol(x, y, &c);
        float dr = c.r - seed.r, dg = c.g - seed.g, db = c.b - seed.b, da = c.a - seed.a;
        return dr * dr + dg * dg + db * db + da * da <= tolerance2;
    }
    void plot(int x, int y) {
        done[size_t(y) * size_t(width) + size_t(x)] = 1;
        bitmap->putcol(x, y, colour);
    }
};

template <class C> struct Ploter {
    template <class P> struct linePloter {
        P& ploter;
        explicit linePloter(P& p) : ploter(p) {}

        // Integer midpoint line from `from` towards `to`: the start is plotted, the end is not,
        // |major difference| points in all. `from` is advanced as the line is drawn.
        void _line(pgPoint& from, pgPoint const& to, C const* colour) {
            int dx = to.x - from.x, dy = to.y - from.y;
            int adx = std::abs(dx), ady = std::abs(dy);
            int sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0);
            int sy = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
            bool xMajor = adx >= ady;
            int major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
            int* pMajor = xMajor ? &from.x : &from.y;
            int* pMinor = xMajor ? &from.y : &from.x;
            int majorEnd = xMajor ? to.x : to.y;
            int stepMajor = xMajor ? sx : sy, stepMinor = xMajor ? sy : sx;
            int e = 2 * minor - major;
            while (*pMajor != majorEnd) {
                ploter.plot(from.x, from.y, *colour);
                *pMajor += stepMajor;
                if (e > 0) {
                    *pMinor += stepMinor;
                    e += 2 * (minor - major);
                } else {
                    e += 2 * minor;
                }
            }
        }
    };

    // Midpoint circle; radius 0 or less plots the centre (four times) and nothing else. Only the
    // points in the window [left, right) x [top, bottom) are plotted, and only the parts of the
    // walk that can reach the window are walked: a circle far larger than the window costs what
    // its arcs inside the window cost. The arithmetic is 64-bit, so any int centre and radius
    // work.
    template <class P>
    static void circle(P& ploter, int64_t cx, int64_t cy, int64_t r, C const& colour, int64_t left,
                       int64_t top, int64_t right, int64_t bottom) {
        auto put = [&](int64_t x, int64_t y) {
            if (x >= left && x < right && y >= top && y < bottom)
                ploter.plot(static_cast<int>(x), static_cast<int>(y), colour);
        };
        put(cx + r, cy);
        put(cx - r, cy);
        put(cx, cy + r);
        put(cx, cy - r);
        if (r <= 0) return;
        // Every point of step t has cx + t, cx - t, cy + t or cy - t as one coordinate: the
        // steps whose points can lie in the window form four ranges.
        int64_t ranges[4][2] = {{left - cx, right - 1 - cx},
                                {cx - right + 1, cx - left},
                                {top - cy, bottom - 1 - cy},
                                {cy - bottom + 1, cy - top}};
        for (int i = 1; i < 4; ++i)
            for (int j = i; j > 0 && ranges[j][0] < ranges[j - 1][0]; --j)
                std::swap(ranges[j], ranges[j - 1]);
        int64_t done = 0; // the last step walked
        for (auto const& range : ranges) {
            int64_t lo = std::max(range[0], done + 1), hi = std::min(range[1], r);
            if (lo > hi) continue;
            // The walk's y before step t is the largest y with (t-1)^2 + y^2 - y < r^2 (as long
            // as every earlier step had x < y), and its decision value follows from it.
            int64_t y = ringY(lo - 1, r);
            if (lo > 1 && !(lo - 1 < y)) return; // the octant ended before this range
            int64_t x = lo, d = x * x + y * y - y - r * r, e = 2 * x + 1, s = -2 * y;
            for (;;) {
                if (d >= 0) {
                    --y;
                    d += s + 2;
                    s += 2;
                }
                put(cx + x, cy + y);
                put(cx - x, cy + y);
                put(cx - x, cy - y);
                put(cx + x, cy - y);
                put(cx + y, cy + x);
                put(cx - y, cy + x);
                put(cx - y, cy - x);
                put(cx + y, cy - x);
                d += e;
                e += 2;
                if (!(x < y)) return;
                if (++x > hi) break;
            }
            done = hi;
        }
    }
    template <class P> static void circle(P& ploter, pgPoint const& centre, int r, C const& colour) {
        circle(ploter, centre.x, centre.y, r, colour, INT32_MIN, INT32_MIN, int64_t(INT32_MAX) + 1,
               int64_t(INT32_MAX) + 1);
    }
    // The largest y >= 0 with k^2 + y^2 - y < r^2 (0 when there is none), for 0 <= k <= r.
    static int64_t ringY(int64_t k, int64_t r) {
        int64_t const t = r * r - k * k;
        if (t <= 0) return 0;
        int64_t y =
            static_cast<int64_t>((1.0L + std::sqrt(1.0L + 4.0L * static_cast<long double>(t))) * 0.5L);
        while (y > 0 && y * (y - 1) >= t)
            --y;
        while ((y + 1) * y < t)
            ++y;
        return y;
    }

    // Fills the 4-connected region of matching pixels that holds `start`. Span by span, with
    // the pending spans on an explicit stack: a fill over a whole large bitmap must not grow
    // the call stack.
    template <class F> static void fill(F& filler, pgPoint const& start) {
        if (!filler.inside(start.x, start.y)) return;
        filler.done.assign(size_t(filler.width) * size_t(filler.height), 0);
        std::vector<pgPoint> pending;
        pending.push_back(start);
        while (!pending.empty()) {
            pgPoint p = pending.back();
            pending.pop_back();
            if (!filler.matches(p.x, p.y)) continue;
            int left = p.x, right = p.x;
            while (left > 0 && filler.matches(left - 1, p.y))
                --left;
            while (right + 1 < filler.width && filler.matches(right + 1, p.y))
                ++right;
            for (int x = left; x <= right; ++x)
                filler.plot(x, p.y);
            // One seed per run of matching pixels in the rows above and below.
            for (int dy = -1; dy <= 1; dy += 2) {
                int y = p.y + dy;
                if (y < 0 || y >= filler.height) continue;
                bool inRun = false;
                for (int x = left; x <= right; ++x) {
                    bool m = filler.matches(x, y);
                    if (m && !inRun) pending.push_back(pgPoint{x, y});
                    inRun = m;
                }
            }
        }
        std::vector<uint8_t>().swap(filler.done);
    }
};

// Integer rasterisers over a colour type: lines, circles and flood fills. The plotter decides
// what a point means (a bitmap write, a clipped bitmap write); the rasterisers only walk points.
#pragma once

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

    // Midpoint circle; radius 0 or less plots the centre (four times) and nothing else.
    template <class P> static void circle(P& ploter, pgPoint const& centre, int r, C const& colour) {
        const int cx = centre.x, cy = centre.y;
        ploter.plot(cx + r, cy, colour);
        ploter.plot(cx - r, cy, colour);
        ploter.plot(cx, cy + r, colour);
        ploter.plot(cx, cy - r, colour);
        if (r <= 0) return;
        int d = 1 - r, e = 3, s = -2 * r, x = 1, y = r;
        for (;;) {
            if (d >= 0) {
                --y;
                d += s + 2;
                s += 2;
            }
            ploter.plot(cx + x, cy + y, colour);
            ploter.plot(cx - x, cy + y, colour);
            ploter.plot(cx - x, cy - y, colour);
            ploter.plot(cx + x, cy - y, colour);
            ploter.plot(cx + y, cy + x, colour);
            ploter.plot(cx - y, cy + x, colour);
            ploter.plot(cx - y, cy - x, colour);
            ploter.plot(cx + y, cy - x, colour);
            d += e;
            e += 2;
            if (!(x < y)) break;
            ++x;
        }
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
            while (left > 0 && filler.matches(left - 1, p.y)) --left;
            while (right + 1 < filler.width && filler.matches(right + 1, p.y)) ++right;
            for (int x = left; x <= right; ++x) filler.plot(x, p.y);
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

// The drawing surface of the windowing toolkit. Every drawing operation has a base form that
// reduces it to batches of single pixels handed to plots(), so a new surface only implements
// plots(); surfaces that can do better replace single operations. The integer algorithms here
// (Bresenham lines, the midpoint circle, 1/256 colour blends) fix which pixels a drawing touches
// and in which order. The base forms do not clip: positions go to plots() as they are.
#pragma once

#include "platform/pg_object.h"
#include "platform/pgui/pg_types.h"

#include <cstddef>

class PGImage;
class PGImageRGBA;
class PGFont;
class _c_mutex;

// The rectangle a raster's drawing has touched, as inclusive bounds. Empty while minX > maxX.
struct pgModifiedBounds {
    // The empty value: the maxima are the smallest integer plus 2.
    static constexpr int32_t emptyMin = INT32_MAX;
    static constexpr int32_t emptyMax = INT32_MIN + 2;

    int32_t minX = emptyMin, minY = emptyMin, maxX = emptyMax, maxY = emptyMax;

    bool empty() const { return minX > maxX; }
    void reset() { *this = pgModifiedBounds(); }
    void grow(int64_t x, int64_t y) {
        const int32_t cx = pgSaturate(x), cy = pgSaturate(y);
        if (cx < minX) minX = cx;
        if (cy < minY) minY = cy;
        if (cx > maxX) maxX = cx;
        if (cy > maxY) maxY = cy;
    }
    void growRect(pgRect const& r) {
        grow(r.x, r.y);
        grow(int64_t(r.x) + r.width - 1, int64_t(r.y) + r.height - 1);
    }
};

class PGRaster : public PGObject {
public:
    PGRaster();

    virtual void setSize(pgSize const& size);
    // The image behind this raster (an image answers itself), or null.
    virtual PGImage* getImage();
    // The lock a reader of this raster's pixels must take; null when none is needed.
    virtual _c_mutex* accessMutex() const;
    virtual pgModifiedBounds* modifiedRectangle() const;
    virtual pgRect* clippingRectangle() const;
    // Writable: a shifting layer's origin changes through this pointer.
    virtual pgPoint* moveOrigin() const;

    virtual void plot(pgPoint const& p, pgColor colour) const;
    virtual void plots(pgPixel* pixels, unsigned long count) const = 0;
    virtual void line(pgPoint const& a, pgPoint const& b, pgColor colour) const;
    // The line from a to b without b itself.
    virtual void lineOpen(pgPoint const& a, pgPoint const& b, pgColor colour) const;
    virtual void horizontalLine(pgPoint const& p, int xEnd, pgColor colour) const;
    virtual void horizontalGradientLine(pgPoint const& p, int xEnd, pgColor c1, pgColor c2) const;
    virtual void rectangle(pgRect const& r, pgColor colour) const;
    virtual void rectangleFill(pgRect const& r, pgColor colour) const;
    // corners: top-left, top-right, bottom-left, bottom-right.
    virtual void gradientFill(pgRect const& r, pgColor const* corners) const;
    virtual void circle(pgPoint const& centre, int radius, pgColor colour) const;
    virtual void circleFill(pgPoint const& centre, int radius, pgColor colour) const;
    virtual void drawText(char const* text, pgPoint const& pen, pgRect const& clip, pgColor colour,
                          PGFont const& font) const;
    virtual void copyImage(pgRect const& r, PGImage const& source, pgPoint const& from) const;
    virtual void copyImage(pgRect const& r, PGImageRGBA const& source, pgPoint const& from) const;
    virtual void filterPixels(pgRect const& r, PGImageRGBA const& source, pgPoint const& from,
                              pgColor tint) const;
    // stride counts pixels per source row.
    virtual void copyPixels(pgColor const* source, int stride, pgRect const& r) const;
    virtual void copyPaletizedPixels(unsigned char* indices, pgColor const* palette, int stride,
                                     pgRect const& r) const;

    // Text clipped to its own box: (pen, text width x glyph height).
    void drawText(char const* text, pgPoint const& pen, pgColor colour, PGFont const& font) const;
    void gradientFillOnCopyPixels(pgRect const& r, pgColor const* corners) const;
    // Clips a segment to the rectangle's pixel bounds; true when a part remains.
    static bool clipLine(pgPoint& a, pgPoint& b, pgRect const& r);
    // Moves b by the first step of a line walked from b toward a.
    void openLine(pgPoint const& a, pgPoint& b) const;

    // The pixels an open line from a to b visits, in order, handed to sink(x, y).
    template <class Sink> static void walkOpenLine(pgPoint const& a, pgPoint const& b, Sink sink);
    // The same pixels, only those inside r: the walk starts at its first step inside with that
    // step's own decision value, so a line leaving r keeps exactly the pixels it has there, and
    // far-away ends cost nothing.
    template <class Sink>
    static void walkOpenLineInside(pgPoint const& a, pgPoint const& b, pgRect const& r, Sink sink);
};

// Collects the pixels of one drawing call and hands them to the raster in batches of N.
template <unsigned long N> class pgRasterPlotCache {
public:
    explicit pgRasterPlotCache(PGRaster const& raster) : raster_(raster) {}
    pgRasterPlotCache(pgRasterPlotCache const&) = delete;
    pgRasterPlotCache& operator=(pgRasterPlotCache const&) = delete;
    ~pgRasterPlotCache() { flush(); }

    void add(int32_t x, int32_t y, pgColor colour) {
        if (count_ == N) flush();
        pgPixel& p = pixels_[count_++];
        p.x = x;
        p.y = y;
        p.colour = colour;
    }
    void flush() {
        if (count_) raster_.plots(pixels_, count_);
        count_ = 0;
    }

private:
    pgPixel pixels_[N];
    unsigned long count_ = 0;
    PGRaster const& raster_;
};

template <class Sink> void PGRaster::walkOpenLine(pgPoint const& a, pgPoint const& b, Sink sink) {
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    int32_t x = a.x, y = a.y;
    if (adx >= ady) {
        int64_t d = 2 * ady - adx;
        for (int64_t i = 0; i < adx; ++i) {
            sink(x, y);
            x += sx;
            if (d >= 1) {
                y += sy;
                d += 2 * (ady - adx);
            } else {
                d += 2 * ady;
            }
        }
    } else {
        int64_t d = 2 * adx - ady;
        for (int64_t i = 0; i < ady; ++i) {
            sink(x, y);
            y += sy;
            if (d >= 1) {
                x += sx;
                d += 2 * (adx - ady);
            } else {
                d += 2 * adx;
            }
        }
    }
}

template <class Sink>
void PGRaster::walkOpenLineInside(pgPoint const& a, pgPoint const& b, pgRect const& r, Sink sink) {
    if (r.width < 1 || r.height < 1) return;
    using Wide = __int128;
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const bool xMajor = adx >= ady;
    const int64_t major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
    if (major == 0) return;
    const int64_t majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1, minorStep = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const int64_t majorStart = xMajor ? a.x : a.y, minorStart = xMajor ? a.y : a.x;
    const int64_t majorLow = xMajor ? r.x : r.y, minorLow = xMajor ? r.y : r.x;
    const int64_t majorHigh = majorLow + (xMajor ? r.width : r.height) - 1;
    const int64_t minorHigh = minorLow + (xMajor ? r.height : r.width) - 1;

    // Step i (0 <= i < major) is at major coordinate majorStart + majorStep * i.
    int64_t first = 0, last = major - 1;
    const int64_t enterMajor = majorStep > 0 ? majorLow - majorStart : majorStart - majorHigh;
    const int64_t leaveMajor = majorStep > 0 ? majorHigh - majorStart : majorStart - majorLow;
    if (enterMajor > first) first = enterMajor;
    if (leaveMajor < last) last = leaveMajor;
    if (first > last) return;

    // Before step i the walk has made m(i) = floor((2 minor i + major - 1) / (2 major)) minor
    // moves; it is inside while m(i) lies in [lowMoves, highMoves].
    int64_t lowMoves = minorStep > 0 ? minorLow - minorStart : minorStart - minorHigh;
    const int64_t highMoves = minorStep > 0 ? minorHigh - minorStart : minorStart - minorLow;
    if (highMoves < 0) return;
    if (lowMoves < 0) lowMoves = 0;
    if (minor == 0) {
        if (lowMoves > 0) return;
    } else {
        const Wide twoMajor = Wide(2) * major, twoMinor = Wide(2) * minor;
        if (lowMoves > 0) {
            const Wide enter = (twoMajor * lowMoves - major + 1 + twoMinor - 1) / twoMinor;
            if (enter > first) first = int64_t(enter > Wide(last) + 1 ? Wide(last) + 1 : enter);
        }
        const Wide leave = (twoMajor * (Wide(highMoves) + 1) - major) / twoMinor;
        if (leave < last) last = int64_t(leave);
    }
    if (first > last) return;

    const Wide moves = (Wide(2) * minor * first + major - 1) / (Wide(2) * major);
    int64_t d = int64_t(Wide(2) * minor - major + Wide(2) * minor * first - Wide(2) * major * moves);
    int64_t mj = majorStart + majorStep * first, mn = minorStart + minorStep * int64_t(moves);
    for (int64_t i = first; i <= last; ++i) {
        if (xMajor)
            sink(int32_t(mj), int32_t(mn));
        else
            sink(int32_t(mn), int32_t(mj));
        mj += majorStep;
        if (d >= 1) {
            mn += minorStep;
            d += 2 * (minor - major);
        } else {
            d += 2 * minor;
        }
    }
}

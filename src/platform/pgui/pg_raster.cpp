// The drawing surface's base forms: every drawing operation reduced to batches of pixels.
#include "platform/pgui/pg_raster.h"

#include "platform/pgui/line_clipper.h"
#include "platform/pgui/pg_font.h"
#include "platform/pgui/pg_image.h"

#include <cmath>
#include <new>

namespace {
using PlotCache = pgRasterPlotCache<1024ul>;

int64_t magnitude(int64_t v) {
    return v < 0 ? -v : v;
}
} // namespace

PGRaster::PGRaster() = default;

void PGRaster::setSize(pgSize const&) {}
PGImage* PGRaster::getImage() {
    return nullptr;
}
_c_mutex* PGRaster::accessMutex() const {
    return nullptr;
}
pgModifiedBounds* PGRaster::modifiedRectangle() const {
    return nullptr;
}
pgRect* PGRaster::clippingRectangle() const {
    return nullptr;
}
pgPoint* PGRaster::moveOrigin() const {
    return nullptr;
}

// A batch of one pixel, handed over at once; loops use a PlotCache instead to spare a virtual call
// per pixel.
void PGRaster::plot(pgPoint const& p, pgColor colour) const {
    pgPixel pixel;
    pixel.x = p.x;
    pixel.y = p.y;
    pixel.colour = colour;
    plots(&pixel, 1);
}

// When a equals b the open line is empty, and the separate plot of b still gives the one pixel.
void PGRaster::line(pgPoint const& a, pgPoint const& b, pgColor colour) const {
    lineOpen(a, b, colour);
    plot(b, colour);
}

void PGRaster::lineOpen(pgPoint const& a, pgPoint const& b, pgColor colour) const {
    // The cache's destructor hands over the last partial batch, so plots() has seen the whole line
    // before this returns.
    PlotCache cache(*this);
    walkOpenLine(a, b, [&](int32_t x, int32_t y) { cache.add(x, y, colour); });
}

void PGRaster::horizontalLine(pgPoint const& p, int xEnd, pgColor colour) const {
    pgPoint end;
    end.x = xEnd;
    end.y = p.y;
    line(p, end, colour);
}

void PGRaster::horizontalGradientLine(pgPoint const& p, int xEnd, pgColor c1, pgColor c2) const {
    if (xEnd < p.x) return;
    PlotCache cache(*this);
    // xEnd is inclusive, hence the + 1. The blend weight k * 256 / n stays below 256, so four
    // pixels get 0, 64, 128 and 192 and the last one stops short of full weight.
    const int64_t n = int64_t(xEnd) - p.x + 1;
    for (int64_t k = 0; k < n; ++k)
        cache.add(int32_t(p.x + k), p.y, pgColorMix(c1, c2, uint32_t((k * 256 / n) & 255)));
}

// Each open side leaves out its end corner, which the next side starts with, so corners are not
// doubled: a 3 x 2 rectangle takes 2 + 1 + 2 + 1 = 6 pixels.
void PGRaster::rectangle(pgRect const& r, pgColor colour) const {
    pgPoint tl, tr, br, bl;
    tl.x = bl.x = r.x;
    tl.y = tr.y = r.y;
    tr.x = br.x = pgSaturate(int64_t(r.x) + r.width - 1);
    bl.y = br.y = pgSaturate(int64_t(r.y) + r.height - 1);
    lineOpen(tl, tr, colour);
    lineOpen(tr, br, colour);
    lineOpen(br, bl, colour);
    lineOpen(bl, tl, colour);
}

void PGRaster::rectangleFill(pgRect const& r, pgColor colour) const {
    if (r.height < 1 || r.width < 1) return;
    const int xEnd = pgSaturate(int64_t(r.x) + r.width - 1);
    for (int64_t row = r.y; row < int64_t(r.y) + r.height; ++row) {
        pgPoint p;
        p.x = r.x;
        p.y = int32_t(row);
        horizontalLine(p, xEnd, colour);
    }
}

void PGRaster::gradientFill(pgRect const& r, pgColor const* corners) const {
    gradientFillOnCopyPixels(r, corners);
}

void PGRaster::circle(pgPoint const& centre, int radius, pgColor colour) const {
    PlotCache cache(*this);
    const int32_t cx = centre.x, cy = centre.y;
    // Positions wrap like the 32-bit values they are; the arithmetic itself stays defined.
    auto at = [&](int64_t x, int64_t y) { cache.add(int32_t(uint32_t(x)), int32_t(uint32_t(y)), colour); };
    const int64_t r = radius;
    at(cx + r, cy);
    at(cx - r, cy);
    at(cx, cy + r);
    at(cx, cy - r);
    if (r <= 0) return;
    // d decides at column x whether y must drop by one, without the constant quarter that integers
    // can't hold. Through the loop ddy stays -2 * y and ddx stays 2 * x + 1, so each move costs
    // only additions. Radius 3 starts with d = -2 and plots (1, 3); d becomes 1, y drops, and (2,
    // 2) follows, each mirrored into the eight octants.
    int64_t d = 1 - r, ddy = -2 * r, ddx = 3, x = 1, y = r;
    for (;;) {
        if (d >= 0) {
            --y;
            d += ddy + 2;
            ddy += 2;
        }
        at(cx + x, cy + y);
        at(cx - x, cy + y);
        at(cx - x, cy - y);
        at(cx + x, cy - y);
        at(cx + y, cy + x);
        at(cx - y, cy + x);
        at(cx - y, cy - x);
        at(cx + y, cy - x);
        d += ddx;
        ddx += 2;
        // The test follows the plotting, so the last pair may already have x above y and repeat
        // mirrored pixels: radius 2 plots (1, 2) and then (2, 1).
        if (!(x < y)) break;
        ++x;
    }
}

void PGRaster::circleFill(pgPoint const& centre, int radius, pgColor colour) const {
    auto run = [&](int64_t y, int64_t half) {
        pgPoint p;
        p.x = pgSaturate(centre.x - half);
        p.y = int32_t(y);
        horizontalLine(p, pgSaturate(centre.x + half), colour);
    };
    run(centre.y, radius);
    if (radius < 2) return;
    const float r2 = float(radius) * float(radius);
    // Each pair of rows takes its half width from the circle at i + 0.5, rounded to the nearest
    // pixel. Radius 3 gives 3 for i = 1 and 2 for i = 2; the rows at the full radius are not
    // drawn.
    for (int64_t i = 1; i <= int64_t(radius) - 1; ++i) {
        const float h = float(i) + 0.5f;
        const int64_t g = int64_t(std::sqrt(double(r2 - h * h)) + 0.5);
        // Rows beyond the 32-bit range are dropped, since the narrowing in run would wrap them to
        // the opposite edge; columns are saturated there instead.
        if (centre.y - i >= INT32_MIN) run(centre.y - i, g);
        if (centre.y + i <= INT32_MAX) run(centre.y + i, g);
    }
}

void PGRaster::drawText(char const* text, pgPoint const& pen, pgRect const& clip, pgColor colour,
                        PGFont const& font) const {
    BitmapFontPloter::text<PGImageRGBA, PGRaster const>(text, colour, font.font(), font.image(), this, pen,
                                                        &clip);
}

void PGRaster::drawText(char const* text, pgPoint const& pen, pgColor colour, PGFont const& font) const {
    pgRect box;
    box.x = pen.x;
    box.y = pen.y;
    box.width = font.font().textWidth(text);
    box.height = font.charHeight();
    drawText(text, pen, box, colour, font);
}

void PGRaster::copyImage(pgRect const& r, PGImage const& source, pgPoint const& from) const {
    if (r.height < 1) return;
    PlotCache cache(*this);
    for (int64_t k = 0; k < r.height; ++k)
        for (int64_t j = 0; j < r.width; ++j) {
            pgPoint s;
            s.x = int32_t(uint32_t(from.x + j));
            s.y = int32_t(uint32_t(from.y + k));
            cache.add(int32_t(uint32_t(r.x + j)), int32_t(uint32_t(r.y + k)), source.getPixel(s));
        }
}

void PGRaster::copyImage(pgRect const& r, PGImageRGBA const& source, pgPoint const& from) const {
    // The source area must lie inside the source image: the rectangle is cut to the part that
    // does, so no read leaves the source's pixels.
    pgRect cut = r;
    pgPoint at = from;
    const pgSize size = source.size();
    // The cut changes both cut and at, so the source address has to be worked out after it.
    if (!source.pixels() || !pgImageSourceCut(cut, at, size)) return;
    // The stride stays the full image width even when the cut is narrower: at (2, 3) in an image
    // 10 wide starts at pixel 32.
    copyPixels(source.pixels() + int64_t(at.y) * size.width + at.x, size.width, cut);
}

void PGRaster::filterPixels(pgRect const& r, PGImageRGBA const& source, pgPoint const& from,
                            pgColor tint) const {
    if (r.height < 1) return;
    PlotCache cache(*this);
    for (int64_t k = 0; k < r.height; ++k)
        for (int64_t j = 0; j < r.width; ++j) {
            pgPoint s;
            s.x = int32_t(uint32_t(from.x + j));
            s.y = int32_t(uint32_t(from.y + k));
            cache.add(int32_t(uint32_t(r.x + j)), int32_t(uint32_t(r.y + k)),
                      pgColorTint(source.getPixel(s), tint));
        }
}

// source must hold r.height rows, each stride pixels after the one before; a rectangle without
// width or height adds no pixels.
void PGRaster::copyPixels(pgColor const* source, int stride, pgRect const& r) const {
    PlotCache cache(*this);
    for (int64_t k = 0; k < r.height; ++k)
        for (int64_t j = 0; j < r.width; ++j)
            cache.add(int32_t(uint32_t(r.x + j)), int32_t(uint32_t(r.y + k)), source[k * stride + j]);
}

void PGRaster::copyPaletizedPixels(unsigned char* indices, pgColor const* palette, int stride,
                                   pgRect const& r) const {
    if (r.width < 1 || r.height < 1) return;
    // The sides are widened before multiplying, so the product doesn't overflow int. If the memory
    // can't be had, nothing is drawn.
    pgColor* block = new (std::nothrow) pgColor[size_t(r.width) * size_t(r.height)];
    if (!block) return;
    for (int64_t k = 0; k < r.height; ++k)
        for (int64_t j = 0; j < r.width; ++j)
            block[k * r.width + j] = palette[indices[k * stride + j]];
    // The expanded block is packed, so its stride is r.width and not the stride of the indices. It
    // is deleted right after, so a copyPixels() override must not keep the pointer.
    copyPixels(block, r.width, r);
    delete[] block;
}

void PGRaster::gradientFillOnCopyPixels(pgRect const& r, pgColor const* corners) const {
    if (r.width < 1 || r.height < 1) return;
    PGImageRGBA temporary;
    temporary.setStackUseCount();
    pgSize size;
    size.width = r.width;
    size.height = r.height;
    temporary.setSize(size);
    if (!temporary.ok()) return;
    pgRect all;
    all.width = r.width;
    all.height = r.height;
    // This call relies on the image having its own gradientFill(), as the base form would come
    // back here without end.
    temporary.gradientFill(all, corners);
    copyPixels(temporary.pixels(), r.width, r);
}

// Both ends are changed in place. The window's maxima are inclusive, so x 10 with width 5 ends at
// 14; an empty rectangle returns false with the ends untouched.
bool PGRaster::clipLine(pgPoint& a, pgPoint& b, pgRect const& r) {
    Clipper::lineClipTemplate<int> window;
    window.xmin = r.x;
    window.ymin = r.y;
    window.xmax = pgSaturate(int64_t(r.x) + r.width - 1);
    window.ymax = pgSaturate(int64_t(r.y) + r.height - 1);
    if (r.width < 1 || r.height < 1) return false;
    return window.clip(a.x, a.y, b.x, b.y) != 0;
}

// Takes the same first step as walkOpenLine() from b: always along the longer axis, and along the
// other when its doubled distance exceeds the longer one. With a = (5, 3) and b = (0, 0), 5 < 6
// moves b to (1, 1). If the points are equal, b still moves by one in x.
void PGRaster::openLine(pgPoint const& a, pgPoint& b) const {
    const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    const int64_t adx = magnitude(dx), ady = magnitude(dy);
    // One unit toward a (toward + when level), wrapping like a 32-bit value at the very edge.
    auto step = [](int32_t& v, int64_t d) { v = int32_t(uint32_t(v) + (d < 0 ? uint32_t(-1) : 1u)); };
    if (adx >= ady) {
        step(b.x, dx);
        if (adx < 2 * ady) step(b.y, dy);
    } else {
        step(b.y, dy);
        if (ady < 2 * adx) step(b.x, dx);
    }
}

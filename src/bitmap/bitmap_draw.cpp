// Drawing into a bitmap: blits, colour filters, check boards, lines, circles, flood fills and text.
#include <algorithm>
#include <cstring>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_plot.h"
#include "platform/pgui/line_clipper.h"
#include "platform/pgui/pg_raster.h"

void Bitmap::blitBitmap(Bitmap const& source, int x, int y, char blend) {
    blitBitmap(source, x, y, 0, 0, source.width(), source.height(), blend);
}

void Bitmap::blitBitmap(Bitmap const& source, int x, int y, int sx, int sy, int w, int h, char blend) {
    flushCaches();
    // Skip what falls off either bitmap on the left and top, then cut right and bottom. Widths
    // are taken in 64 bits so that far-off positions cannot overflow.
    int64_t X = x, Y = y, SX = sx, SY = sy, W = w, H = h;
    if (X < 0) {
        SX -= X;
        W += X;
        X = 0;
    }
    if (Y < 0) {
        SY -= Y;
        H += Y;
        Y = 0;
    }
    if (SX < 0) {
        X -= SX;
        W += SX;
        SX = 0;
    }
    if (SY < 0) {
        Y -= SY;
        H += SY;
        SY = 0;
    }
    W = std::min({W, int64_t(source.width()) - SX, int64_t(width()) - X});
    H = std::min({H, int64_t(source.height()) - SY, int64_t(height()) - Y});
    if (W <= 0 || H <= 0) return;
    rgba s, d;
    for (int64_t i = 0; i < H; ++i)
        for (int64_t j = 0; j < W; ++j) {
            int tx = int(X + j), ty = int(Y + i);
            source.getcol(int(SX + j), int(SY + i), &s);
            if (blend) {
                getcol(tx, ty, &d);
                float k = std::max(0.0f, 1.0f - s.a);
                s = rgba(s.r * s.a + d.r * k, s.g * s.a + d.g * k, s.b * s.a + d.b * k, s.a * s.a + d.a * k);
            }
            putcol(tx, ty, s);
        }
}

void Bitmap::filter(rgba const& m, rgba const& add) {
    flushCaches();
    int w = width(), h = height();
    rgba c;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            getcol(x, y, &c);
            putcol(x, y, rgba(c.r * m.r + add.r, c.g * m.g + add.g, c.b * m.b + add.b, c.a * m.a + add.a));
        }
}

void Bitmap::createCheckBoard(int w, int h, int cell, rgba const& first, rgba const& second) {
    alloc(w, h);
    if (!ok()) return;
    if (cell < 1) cell = 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            putcol(x, y, ((x / cell + y / cell) & 1) ? first : second);
}

void Bitmap::drawLine(int x0, int y0, int x1, int y1, rgba const& colour) {
    // A line that misses the bitmap leaves it (and its cached statistics) as it is.
    int cx0 = x0, cy0 = y0, cx1 = x1, cy1 = y1;
    Clipper::lineClipTemplate<int> window{0, 0, width(), height()};
    if (!window.clip(cx0, cy0, cx1, cy1)) return;
    flushCaches();
    // The walk runs between the given ends and only its steps inside are plotted: a line leaving
    // the bitmap keeps exactly the pixels it has on a larger one (clipped ends would round onto
    // other rows or columns and change the walk).
    pgRect all;
    all.width = width();
    all.height = height();
    PGRaster::walkOpenLineInside(pgPoint{x0, y0}, pgPoint{x1, y1}, all,
                                 [this, &colour](int32_t x, int32_t y) { putcol(x, y, colour); });
}

void Bitmap::drawCircle(int cx, int cy, int radius, rgba const& colour) {
    flushCaches();
    BitmapClipPloter ploter(this);
    Ploter<rgba>::circle(ploter, cx, cy, radius, colour, 0, 0, width(), height());
}

void Bitmap::drawFill(int x, int y, rgba const& colour, float tolerance) {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return;
    rgba seed;
    getcol(x, y, &seed);
    float dr = seed.r - colour.r, dg = seed.g - colour.g, db = seed.b - colour.b, da = seed.a - colour.a;
    if (dr * dr + dg * dg + db * db + da * da > tolerance * tolerance) {
        // The pixels change, so the cached statistics go too.
        flushCaches();
        BitmapFiller filler(this, seed, colour, tolerance);
        Ploter<rgba>::fill(filler, pgPoint{x, y});
    } else {
        set(colour);
    }
}

void Bitmap::createText(char const* text, Bitmap* font, short const* glyphs) {
    size_t n = text ? std::strlen(text) : 0;
    if (n == 0) {
        alloc(0, glyphs[0]);
        return;
    }
    long total = 0;
    for (size_t i = 0; i < n; ++i)
        total += glyphs[3 * (text[i] & 0x7F) + 4];
    alloc(int(total), glyphs[0]);
    int h = height(), w = width();
    int fontW = font ? font->width() : 0, fontH = font ? font->height() : 0;
    int pen = 0;
    rgb c;
    for (size_t i = 0; i < n; ++i) {
        short const* g = glyphs + 3 * (text[i] & 0x7F) + 2;
        int left = g[0], count = g[1];
        if (h > 0 && count >= 1 && font) {
            // Only glyph pixels that exist in the font and land inside the text are copied.
            for (int y = 0; y < h && y < fontH; ++y)
                for (int k = 0; k < count; ++k) {
                    int fx = left + k, tx = pen + k;
                    if (fx < 0 || fx >= fontW || tx < 0 || tx >= w) continue;
                    font->getcol(fx, y, &c);
                    putcol(tx, y, c);
                }
        }
        pen += g[2];
    }
}

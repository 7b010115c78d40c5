// Copies of a bitmap in a new size or format: cloning, resizing, filtered scaling and copying
// from a toolkit image.
#include <algorithm>
#include <memory>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_interrupt.h"
#include "bitmap/bmp_create_options.h"
#include "platform/pgui/pg_image.h"

// Builds bitmaps from other pictures, pixel by pixel through getcol and putcol. The format's
// creation flags let clone make a bitmap of matching class, and resize reads from such a clone
// while it refills its own storage. The long loops poll for an interrupt before each row and free
// the bitmap when stopped, so callers must check ok() afterwards.
uint32_t Bitmap::createFlagsOf(_VornPixelFormat format) {
    switch (format) {
    case vpf_floatGray:
        return 0x4;
    case vpf_floatRgb:
    case vpf_floatRgb4:
    case vpf_vec2:
        return 0xC;
    case vpf_charGray:
        return 0x0;
    case vpf_charRgba:
        return 0x9;
    default:
        return 0xD; // float RGBA keeps whatever the class can give
    }
}

// The caller owns the result; null means the copy did not end up ok.
Bitmap* Bitmap::clone() const {
    bmp_create_options options;
    options.flags = createFlagsOf(pixelFormat());
    std::unique_ptr<Bitmap> b(create(options));
    b->copy(*this);
    if (!b->ok()) return nullptr;
    return b.release();
}

void Bitmap::resize(int w, int h) {
    // Must precede alloc, which replaces the storage the old pixels live in.
    std::unique_ptr<Bitmap> old(clone());
    alloc(w, h);
    if (!old || !ok()) {
        free();
        return;
    }
    flushCaches();
    // Crops instead of scaling: 4 x 4 resized to 6 x 2 copies the 4 x 2 overlap.
    int cw = std::min(w, old->width()), ch = std::min(h, old->height());
    const RowInterruptPoll poll(cw, ch);
    rgba c;
    for (int y = 0; y < ch; ++y) {
        if (poll.stop()) {
            free();
            return;
        }
        for (int x = 0; x < cw; ++x) {
            old->getcol(x, y, &c);
            putcol(x, y, c);
        }
    }
}

void Bitmap::copyScale(Bitmap const& source, AnisotropicBitmapFilterOptions const& options, float w, float h,
                       float footprint) {
    alloc(int(w + 0.5f), int(h + 0.5f));
    int iw = width(), ih = height();
    MappingDifferentialPosition pos;
    // A footprint of 1 spans one destination pixel step in u and v.
    pos.du1 = footprint / w;
    pos.dv1 = 0.0f;
    pos.du2 = 0.0f;
    pos.dv2 = footprint / h;
    const RowInterruptPoll poll(iw, ih);
    rgb c;
    for (int y = 0; y < ih; ++y) {
        if (poll.stop()) {
            free();
            return;
        }
        for (int x = 0; x < iw; ++x) {
            // Divides by the unrounded size: w = 2.5 gives 3 columns, at u = 0, 0.4 and 0.8.
            pos.u = float(x) / w;
            pos.v = float(y) / h;
            source.getcol(pos, &c, options);
            putcol(x, y, c);
        }
    }
}

void Bitmap::copyFromPGImage(PGImage const* image) {
    if (!image) return;
    alloc(image->width(), image->height());
    if (!ok()) return;
    const float k = 0.003921569f;
    int w = width(), h = height();
    const RowInterruptPoll poll(w, h);
    for (int y = 0; y < h; ++y) {
        if (poll.stop()) {
            free();
            return;
        }
        for (int x = 0; x < w; ++x) {
            // Packed with alpha in the top byte, then red, green and blue; k maps 255 to about 1.
            uint32_t p = image->getPixel(pgPoint{x, y});
            putcol(x, y,
                   rgba(float((p >> 16) & 255) * k, float((p >> 8) & 255) * k, float(p & 255) * k,
                        float(p >> 24) * k));
        }
    }
}

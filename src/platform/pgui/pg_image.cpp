// Pixel images: sizes, colours, pixel reads and copies, and the 32-bit image's own pixels.
#include "platform/pgui/pg_image.h"

#include <algorithm>
#include <new>

void PGImage::setSize(pgSize const& size) {
    size_ = size;
}

PGImage* PGImage::getImage() {
    return this;
}

void PGImage::setColor(pgColor colour) {
    pgRect all;
    all.width = size_.width;
    all.height = size_.height;
    rectangleFill(all, colour);
}

pgColor PGImage::getPixel(pgPoint const&) const {
    return 0xff000000u;
}

void PGImage::copy(PGImage const& source) {
    setSize(source.size());
    pgRect all;
    all.width = size_.width;
    all.height = size_.height;
    copyImage(all, source, pgPoint());
}

bool PGImage::ok() const {
    return true;
}

PGImageTemplate<pgColor>::~PGImageTemplate() {
    release();
}

void PGImageTemplate<pgColor>::release() {
    delete[] pixels_;
    pixels_ = nullptr;
}

void PGImageTemplate<pgColor>::setSize(pgSize const& size) {
    release();
    size_ = pgSize();
    pgSize stored = size;
    // A size without area is still recorded, so a 0 x 5 image keeps its height but has no pixels
    // and ok() is false.
    if (size.width > 0 && size.height > 0) {
        pixels_ = new (std::nothrow) pgColor[size_t(size.width) * size_t(size.height)];
        if (!pixels_) stored = pgSize(); // out of memory: an empty image, not a wrong size
    }
    size_ = stored;
    // The new pixels start out unset. The fill reads size_, so it must follow the assignment
    // above; without pixels it does nothing.
    setColor(0xff000000u);
}

bool PGImageTemplate<pgColor>::ok() const {
    return pixels_ != nullptr;
}

pgColor PGImageTemplate<pgColor>::getPixel(pgPoint const& p) const {
    return inside(p.x, p.y) ? pixels_[size_t(p.y) * size_t(size_.width) + size_t(p.x)] : 0xff000000u;
}

void PGImageTemplate<pgColor>::plot(pgPoint const& p, pgColor colour) const {
    if (inside(p.x, p.y)) pixels_[size_t(p.y) * size_t(size_.width) + size_t(p.x)] = colour;
}

void PGImageTemplate<pgColor>::plots(pgPixel* pixels, unsigned long count) const {
    for (unsigned long i = 0; i < count; ++i) {
        pgPixel const& p = pixels[i];
        if (inside(p.x, p.y)) pixels_[size_t(p.y) * size_t(size_.width) + size_t(p.x)] = p.colour;
    }
}

void PGImageTemplate<pgColor>::lineOpen(pgPoint const& a, pgPoint const& b, pgColor colour) const {
    // The lambda below writes unchecked and relies on the walk to report only positions within the
    // image.
    if (!pixels_) return;
    pgRect all;
    all.width = size_.width;
    all.height = size_.height;
    walkOpenLineInside(a, b, all, [&](int32_t x, int32_t y) {
        pixels_[size_t(y) * size_t(size_.width) + size_t(x)] = colour;
    });
}

void PGImageTemplate<pgColor>::horizontalLine(pgPoint const& p, int xEnd, pgColor colour) const {
    if (!pixels_ || p.y < 0 || p.y >= size_.height) return;
    // Both ends are inclusive; std::fill wants the end one past the last pixel, hence the + 1
    // below.
    const int from = std::max(p.x, 0), to = std::min(xEnd, size_.width - 1);
    if (to < from) return;
    std::fill(pixels_ + size_t(p.y) * size_.width + from, pixels_ + size_t(p.y) * size_.width + to + 1,
              colour);
}

void PGImageTemplate<pgColor>::horizontalGradientLine(pgPoint const& p, int xEnd, pgColor c1,
                                                      pgColor c2) const {
    if (xEnd < p.x || !pixels_ || p.y < 0 || p.y >= size_.height) return;
    // The count is 64-bit because ends far apart would overflow an int.
    const int64_t n = int64_t(xEnd) - p.x + 1;
    // Only the visible part is walked; each pixel's weight still counts from p.x.
    const int64_t first = std::max<int64_t>(0, -int64_t(p.x));
    // With p.x = -1, xEnd = 2 and an image width of 2, n is 4 and k runs from 1 to 2: columns 0
    // and 1 get weights 64 and 128. As k stays below n, the weight never reaches 256.
    const int64_t last = std::min<int64_t>(n - 1, int64_t(size_.width) - 1 - p.x);
    pgColor* row = pixels_ + size_t(p.y) * size_.width;
    for (int64_t k = first; k <= last; ++k)
        row[p.x + k] = pgColorMix(c1, c2, uint32_t((k * 256 / n) & 255));
}

void PGImageTemplate<pgColor>::rectangleFill(pgRect const& r, pgColor colour) const {
    if (!pixels_) return;
    // Columns from and to are both filled, while row bottom is not. A rectangle at x = -3 with
    // width 5 ends at column 1, which leaves columns 0 and 1.
    const int64_t from = std::max<int64_t>(r.x, 0),
                  to = std::min<int64_t>(int64_t(r.x) + r.width - 1, size_.width - 1);
    if (to < from) return;
    const int64_t top = std::max<int64_t>(r.y, 0),
                  bottom = std::min<int64_t>(int64_t(r.y) + r.height, size_.height);
    for (int64_t y = top; y < bottom; ++y)
        std::fill(pixels_ + y * size_.width + from, pixels_ + y * size_.width + to + 1, colour);
}

void PGImageTemplate<pgColor>::gradientFill(pgRect const& r, pgColor const* corners) const {
    // The height is a divisor below, so it must not be zero.
    if (r.height < 1) return;
    const int64_t top = std::max<int64_t>(0, -int64_t(r.y));
    const int64_t bottom = std::min<int64_t>(r.height, int64_t(size_.height) - r.y);
    const int xEnd = pgSaturate(int64_t(r.x) + r.width - 1);
    for (int64_t k = top; k < bottom; ++k) {
        // The corners are top left, top right, bottom left and bottom right. Each row first mixes
        // its two end colours down the height, then the line mixes between them. Row 1 of 2 has
        // weight 128.
        const uint32_t w = uint32_t((k * 256 / r.height) & 255);
        pgPoint p;
        p.x = r.x;
        p.y = int32_t(r.y + k);
        horizontalGradientLine(p, xEnd, pgColorMix(corners[0], corners[2], w),
                               pgColorMix(corners[1], corners[3], w));
    }
}

PGImageConstTemplate<pixelFormatGray>::PGImageConstTemplate(pgSize const& size, unsigned char const* grey)
    : grey_(grey) {
    // setSize does nothing in this class, so the size is stored directly.
    size_ = size;
}

pgColor PGImageConstTemplate<pixelFormatGray>::getPixel(pgPoint const& p) const {
    if (!grey_ || p.x < 0 || p.y < 0 || p.x >= size_.width || p.y >= size_.height) return 0xff000000u;
    const pgColor g = grey_[size_t(p.y) * size_t(size_.width) + size_t(p.x)];
    // The grey level goes into all three colour channels: 0x80 reads as 0xff808080.
    return 0xff000000u | g << 16 | g << 8 | g;
}

bool pgImageSourceCut(pgRect& r, pgPoint& from, pgSize const& source) {
    int64_t x = r.x, y = r.y, w = r.width, h = r.height, sx = from.x, sy = from.y;
    // A negative source start skips the missing columns: the destination moves right by as many
    // and shrinks.
    if (sx < 0) {
        x -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        y -= sy;
        h += sy;
        sy = 0;
    }
    w = std::min<int64_t>(w, int64_t(source.width) - sx);
    h = std::min<int64_t>(h, int64_t(source.height) - sy);
    // The test comes before the writes, so r and from are unchanged on false. Rectangle (0,0,4,4)
    // read from (1,-1) of a 2 x 2 source becomes (0,1,1,2) read from (1,0).
    if (w < 1 || h < 1 || x > INT32_MAX || y > INT32_MAX) return false;
    r.x = int32_t(x);
    r.y = int32_t(y);
    r.width = int32_t(w);
    r.height = int32_t(h);
    from.x = int32_t(sx);
    from.y = int32_t(sy);
    return true;
}

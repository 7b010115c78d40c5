// Whole-bitmap content tests, the cached limits, and the row and raw-buffer copies. Everything
// reads and writes through the Bitmap interface, so it works on every class.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "bitmap/bitmap.h"
#include "bitmap/raw_bitmap.h"

namespace {

// A channel needs more than 8 bits when it lies outside [0, 1] or is no multiple of 1/255.
bool needsMoreThanAByte(float c) {
    // NaN passes this test but fails the next one, since NaN != NaN is true, so it also counts as
    // needing more than a byte. For an ordinary fraction, 0.5 scales to 127.5 and needs more.
    if (c < 0.0f || c > 1.0f) return true;
    float scaled = c * 255.0f;
    return scaled != std::trunc(scaled);
}

// The bytes of one pixel of the formats whose pixels lie in one array; 0 for the others.
size_t pixelBytes(_VornPixelFormat format) {
    // A result of 0 sends flipY to its slower path through getcol and putcol, so a format may be
    // listed here only if its pixels lie tightly packed behind pixels().
    switch (format) {
    case vpf_floatGray:
        return 4;
    case vpf_floatRgb:
        return 12;
    case vpf_floatRgb4:
    case vpf_floatRgba:
        return 16;
    case vpf_charGray:
        return 1;
    case vpf_charRgba:
        return 4;
    case vpf_vec2:
        return 8;
    default:
        return 0;
    }
}

// NaN slips through the clamp because both comparisons are false. It is set to 0 before the cast,
// as converting NaN to an integer is undefined. The cast truncates: 0.5 becomes 127, not 128.
uint8_t toByte(float c) {
    float clamped = c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
    if (!(clamped == clamped)) clamped = 0.0f;
    return static_cast<uint8_t>(clamped * 255.0f);
}

} // namespace

// Returns 0 when every pixel passes, otherwise a code for the first failing pixel in row order: x
// = 3, y = 2 gives 800030002. One test on the mean covers three channels, because an infinity or
// NaN in any of them carries into the sum. Finite channels whose sum overflows are reported too,
// and alpha is not looked at.
int Bitmap::hasNan() const {
    int w = width(), h = height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgb c;
            getcol(x, y, &c);
            float m = (c.g + c.r + c.b) * third;
            // "Not above -FLT_MAX" also catches a value that is not a number.
            if (m > FLT_MAX || !(m > -FLT_MAX)) return 800000000 + y + 10000 * x;
        }
    return 0;
}

// Stops at the first pixel with a channel, alpha included, that a byte cannot hold exactly. Byte
// formats answer without a scan.
int Bitmap::hasHdr() const {
    _VornPixelFormat f = pixelFormat();
    if (f == vpf_charGray || f == vpf_charRgba) return 0;
    int w = width(), h = height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgba c;
            getcol(x, y, &c);
            if (needsMoreThanAByte(c.r) || needsMoreThanAByte(c.g) || needsMoreThanAByte(c.b) ||
                needsMoreThanAByte(c.a))
                return 1;
        }
    return 0;
}

int Bitmap::hasColor() const {
    _VornPixelFormat f = pixelFormat();
    if (f == vpf_floatGray || f == vpf_charGray) return 0;
    int w = width(), h = height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgb c;
            getcol(x, y, &c);
            // A comparison with a value that is no number is false: it never counts as different.
            if (c.r < c.g || c.r > c.g || c.r < c.b || c.r > c.b) return 1;
        }
    return 0;
}

namespace {

// Formats whose pixels have no alpha.
bool withoutAlpha(_VornPixelFormat f) {
    return f == vpf_floatGray || f == vpf_floatRgb || f == vpf_floatRgb4 || f == vpf_charGray ||
           f == vpf_vec2;
}

} // namespace

int Bitmap::hasAlpha() const {
    if (withoutAlpha(pixelFormat())) return 0;
    int w = width(), h = height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgba c;
            getcol(x, y, &c);
            // NaN differs from 1 as well, so it counts as alpha.
            if (c.a != 1.0f) return 1;
        }
    return 0;
}

// Formats without alpha return before the cache is touched. For the others, the first call after a
// flush scans the whole bitmap and stores the limits, which is why this method is not const.
int Bitmap::hasAlphaCached() {
    if (withoutAlpha(pixelFormat())) return 0;
    BitmapLimitsInfo info;
    return (getLimitsInfoCached(info) & flagHasAlpha) ? 1 : 0;
}

// Scans the pixels only while flagStale is set; otherwise it returns the stored flags and mean,
// even if pixels have been written since. Whoever changes pixels must call flushCaches to get
// fresh limits.
uint32_t Bitmap::getLimitsInfoCached(BitmapLimitsInfo& info) {
    if (!(flags_ & flagStale)) {
        info.meanGrey = meanGrey_;
        return flags_;
    }
    // Grey is assumed until a pixel disproves it, and alpha is absent until one shows it, so an
    // empty bitmap reports grey without alpha.
    uint32_t result = flagGrey;
    double total = 0.0;
    int w = width(), h = height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgba c;
            getcol(x, y, &c);
            if (c.a != 1.0f) result |= flagHasAlpha;
            // Unlike in hasColor, a NaN channel counts as different here, because != is true for
            // NaN.
            if (c.r != c.g || c.r != c.b) result &= ~uint32_t(flagGrey);
            total += (c.g + c.r + c.b) * third;
        }
    // An empty bitmap gives 0 / 0: no number.
    meanGrey_ = static_cast<float>(total / (static_cast<double>(w) * static_cast<double>(h)));
    info.meanGrey = meanGrey_;
    // Replaces the three low bits and keeps the higher ones. The result carries no flagStale, so
    // the next call takes the early return.
    flags_ = (flags_ & ~uint32_t(7)) | result;
    return flags_;
}

void Bitmap::flipY() {
    int w = width(), h = height();
    if (h < 2 || w < 1) return;
    // Pixels in one array swap as bytes, exactly; other classes through their colour reads.
    size_t bytes = pixelBytes(pixelFormat());
    unsigned char* data = static_cast<unsigned char*>(pixels());
    if (data && bytes) {
        size_t rowBytes = bytes * static_cast<size_t>(w);
        unsigned char* scratch = new unsigned char[rowBytes];
        // Stopping at h / 2 keeps rows from being swapped back. With 5 rows, 0 swaps with 4 and 1
        // with 3, while row 2 stays.
        for (int i = 0; i < h / 2; ++i) {
            unsigned char* a = data + rowBytes * static_cast<size_t>(i);
            unsigned char* b = data + rowBytes * static_cast<size_t>(h - 1 - i);
            std::memcpy(scratch, a, rowBytes);
            std::memcpy(a, b, rowBytes);
            std::memcpy(b, scratch, rowBytes);
        }
        delete[] scratch;
        return;
    }
    for (int i = 0; i < h / 2; ++i)
        for (int x = 0; x < w; ++x) {
            // Both pixels are read before either is written; otherwise the first write would
            // destroy the value that the second needs.
            rgba top, bottom;
            getcol(x, i, &top);
            getcol(x, h - 1 - i, &bottom);
            putcol(x, i, bottom);
            putcol(x, h - 1 - i, top);
        }
}

// Wraps the caller's buffer in a raw descriptor and writes it pixel by pixel. The buffer must have
// room for width * height pixels of the format, packed without row padding, since setPixel derives
// every offset from the width alone.
void Bitmap::copyTo(void* buffer, _VornPixelFormat format) const {
    Vorn::Bitmap raw;
    raw.buffer = buffer;
    raw.width = width();
    raw.reserved = 0;
    raw.format = format;
    int w = width(), h = height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgba c;
            getcol(x, y, &c);
            float channels[3] = {c.r, c.g, c.b};
            raw.setPixel<float>(x, y, channels, c.a, format);
        }
}

namespace Vorn {

template <class T> void Bitmap::setPixel(int x, int y, T const* rgb, T alpha, _VornPixelFormat f) const {
    if (!buffer) return;
    // The index counts pixels, and each case scales it by its channel count: with width 2, pixel
    // (1, 1) has index 3 and its RGBA values start at element 12. The arithmetic is in size_t so
    // that large bitmaps do not overflow int.
    size_t i = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(width);
    float r = float(rgb[0]), g = float(rgb[1]), b = float(rgb[2]), a = float(alpha);
    float* floats = static_cast<float*>(buffer);
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    switch (f) {
    case vpf_floatGray:
        floats[i] = (r + g + b) * ::Bitmap::third;
        break;
    case vpf_floatRgb:
        floats[3 * i] = r;
        floats[3 * i + 1] = g;
        floats[3 * i + 2] = b;
        break;
    case vpf_floatRgb4: // the fourth float is left as it is
        floats[4 * i] = r;
        floats[4 * i + 1] = g;
        floats[4 * i + 2] = b;
        break;
    case vpf_floatRgba:
        floats[4 * i] = r;
        floats[4 * i + 1] = g;
        floats[4 * i + 2] = b;
        floats[4 * i + 3] = a;
        break;
    case vpf_charGray:
        bytes[i] = toByte((r + g + b) * ::Bitmap::third);
        break;
    case vpf_charRgba:
        bytes[4 * i] = toByte(r);
        bytes[4 * i + 1] = toByte(g);
        bytes[4 * i + 2] = toByte(b);
        bytes[4 * i + 3] = toByte(a);
        break;
    // A format without a case here leaves the buffer untouched.
    default:
        break;
    }
}

template void Bitmap::setPixel<float>(int, int, float const*, float, _VornPixelFormat) const;

} // namespace Vorn

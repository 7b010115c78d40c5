// The base behaviour of every bitmap: allocation, pixel reads and writes by position and by
// texture lookup, filling, and the image input/output and host port modules.
#include "bitmap/bitmap.h"

#include <algorithm>
#include <cstring>

#include "bitmap/bitmap_interrupt.h"
#include "bitmap/bitmap_pixels.h"
#include "bitmap/image_io_module.h"

Bitmap::~Bitmap() {
    flags_ |= flagStale;
    width_ = height_ = 0;
}

int Bitmap::raytraceInit(int flags) {
    if ((flags & prepMipMap) && !initMipMap()) return 0;
    if (!(flags & prepBumpMap)) return 1;
    if (!initBumpMap()) return 0;
    if (flags & prepBumpMipMap) {
        Bitmap* bump = getBumpMap();
        if (!bump || !bump->initMipMap()) return 0;
    }
    return 1;
}

void Bitmap::raytraceExit(int) {}

void Bitmap::alloc(int w, int h) {
    free();
    width_ = w;
    height_ = h;
}

int Bitmap::setExternalMemory(void*, int, int) {
    return 0;
}

void Bitmap::free() {
    flushCaches();
    width_ = height_ = 0;
}

float Bitmap::getgray(int x, int y) const {
    rgb c;
    getcol(x, y, &c);
    return bitmapGrey(c);
}

void Bitmap::getcol(int, int, rgb* out) const {
    *out = rgb(0.0f, 0.0f, 0.0f);
}

void Bitmap::getcol(int x, int y, rgba* out) const {
    rgb c;
    getcol(x, y, &c);
    *out = rgba(c.r, c.g, c.b, 1.0f);
}

namespace {

// The pixel as RGBA, tone-mapped when a mapper is given, into out[0..3].
template <class T> void storeRgba(Bitmap const& bitmap, int x, int y, ToneMapper const* mapper, T* out) {
    rgba c;
    bitmap.getcol(x, y, &c);
    if (mapper) mapper->map(&c);
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

} // namespace

void Bitmap::getRgba(int x, int y, float* out) const {
    storeRgba(*this, x, y, nullptr, out);
}

void Bitmap::getRgba(int x, int y, double* out) const {
    storeRgba(*this, x, y, nullptr, out);
}

void Bitmap::getRgba(int x, int y, ToneMapper const* mapper, float* out) const {
    storeRgba(*this, x, y, mapper, out);
}

void Bitmap::getRgba(int x, int y, ToneMapper const* mapper, double* out) const {
    storeRgba(*this, x, y, mapper, out);
}

float Bitmap::getgray(vec2d const& uv) const {
    rgb c;
    getcol(uv, &c);
    return bitmapGrey(c);
}

void Bitmap::getcol(vec2d const&, rgb* out) const {
    *out = rgb(0.0f, 0.0f, 0.0f);
}

void Bitmap::getcol(vec2d const& uv, rgba* out) const {
    rgb c;
    getcol(uv, &c);
    *out = rgba(c.r, c.g, c.b, 1.0f);
}

float Bitmap::getgray(MappingDifferentialPosition const& pos, AnisotropicBitmapFilterOptions const&) const {
    return getgray(vec2d(pos.u, pos.v));
}

void Bitmap::getcol(MappingDifferentialPosition const& pos, rgb* out,
                    AnisotropicBitmapFilterOptions const&) const {
    getcol(vec2d(pos.u, pos.v), out);
}

void Bitmap::getcol(MappingDifferentialPosition const& pos, rgba* out,
                    AnisotropicBitmapFilterOptions const&) const {
    getcol(vec2d(pos.u, pos.v), out);
}

void Bitmap::putcol(int x, int y, float v) {
    putcol(x, y, rgb(v, v, v));
}

void Bitmap::putcol(int, int, rgb const&) {}

void Bitmap::putcol(int x, int y, rgba const& c) {
    putcol(x, y, rgb(c.r, c.g, c.b));
}

void Bitmap::putRgba(int x, int y, float const* c) {
    putcol(x, y, rgba(c[0], c[1], c[2], c[3]));
}

void Bitmap::putRgba(int x, int y, double const* c) {
    putcol(x, y, rgba(float(c[0]), float(c[1]), float(c[2]), float(c[3])));
}

void Bitmap::putRgb(int x, int y, float const* c) {
    putcol(x, y, rgb(c[0], c[1], c[2]));
}

void Bitmap::putRgb(int x, int y, double const* c) {
    putcol(x, y, rgb(float(c[0]), float(c[1]), float(c[2])));
}

namespace {

// Bytes of one pixel of the layouts that typed storage keeps in one array; 0 for the others.
size_t storedPixelBytes(_VornPixelFormat format) {
    static_assert(sizeof(FloatGray) == 4 && sizeof(rgb) == 12 && sizeof(rgba) == 16 &&
                      sizeof(CharGray) == 1 && sizeof(CharRGBA) == 4 && sizeof(Vec2RG) == 8,
                  "pixels are stored without padding");
    switch (format) {
    case vpf_floatGray:
        return sizeof(FloatGray);
    case vpf_floatRgb:
        return sizeof(rgb);
    case vpf_floatRgba:
        return sizeof(rgba);
    case vpf_charGray:
        return sizeof(CharGray);
    case vpf_charRgba:
        return sizeof(CharRGBA);
    case vpf_vec2:
        return sizeof(Vec2RG);
    default:
        return 0;
    }
}

// Every pixel takes one value written by put(x, y). Over a pixel array the bitmap writes pixel 0
// itself and the others take its bytes, row 0 by doubling and then whole rows: the bytes a write
// of the same value would give each of them, without a call per pixel. False when a request to
// end the program stopped the fill part way.
template <class Put> bool fillAll(Bitmap& b, Put put) {
    const int w = b.width(), h = b.height();
    const RowInterruptPoll poll(w, h);
    const size_t bytes = storedPixelBytes(b.pixelFormat());
    auto* bits = static_cast<uint8_t*>(b.pixels());
    if (bytes && bits && w > 0 && h > 0) {
        put(0, 0);
        const size_t row = bytes * static_cast<size_t>(w);
        for (size_t done = bytes; done < row;) {
            const size_t n = std::min(done, row - done);
            std::memcpy(bits + done, bits, n);
            done += n;
        }
        for (int y = 1; y < h; ++y) {
            if (poll.stop()) return false;
            std::memcpy(bits + static_cast<size_t>(y) * row, bits, row);
        }
        return true;
    }
    for (int y = 0; y < h; ++y) {
        if (poll.stop()) return false;
        for (int x = 0; x < w; ++x)
            put(x, y);
    }
    return true;
}

} // namespace

// A bitmap without usable pixels (for instance one borrowing a null array) is left alone.
bool Bitmap::set(rgba const& c) {
    flushCaches();
    if (!ok()) return true;
    return fillAll(*this, [&](int x, int y) { putcol(x, y, c); });
}

bool Bitmap::set(float v) {
    flushCaches();
    if (!ok()) return true;
    return fillAll(*this, [&](int x, int y) { putcol(x, y, v); });
}

ImageIoModule* Bitmap::iio() {
    ModulesList* list = ModulesList::base();
    return list ? static_cast<ImageIoModule*>(list->get(ImageIoModule::slot)) : nullptr;
}

BitmapHostPort* Bitmap::wport() {
    ModulesList* list = ModulesList::base();
    return list ? static_cast<BitmapHostPort*>(list->get(BitmapHostPort::slot)) : nullptr;
}

// Per-view, per-pixel data that the sampler and the post-processors need besides the screen:
// depth, normal, edge marks and the surface-flags byte of every pixel.
#pragma once

#include <cstdint>

#include "bitmap/bitmap_storage.h"
#include "bitmap/bitmap_types.h"
#include "sampling/view_window.h"
#include "shapes/extra_buf_flags.h"

class Ray;
struct RgbMulti;

// One byte per pixel, owned unless wrapped around external memory.
template <> class BitmapCoreTemplate<extra_buf_flags> {
public:
    enum : uint32_t { flagExternal = 0x100 };

    BitmapCoreTemplate() = default;
    BitmapCoreTemplate(BitmapCoreTemplate const&) = delete;
    BitmapCoreTemplate& operator=(BitmapCoreTemplate const&) = delete;
    ~BitmapCoreTemplate() { free(); }

    // Cleared pixels; none (and size 0) when either side is below 1 or memory runs out.
    void alloc(int w, int h);
    void setExternalMemory(extra_buf_flags* memory, int w, int h) {
        free();
        bits_ = memory;
        width_ = w;
        height_ = h;
        flags_ |= flagExternal;
    }
    void free() {
        if (!(flags_ & flagExternal)) delete[] bits_;
        flags_ &= ~flagExternal;
        bits_ = nullptr;
        width_ = height_ = 0;
    }
    int width() const { return width_; }
    int height() const { return height_; }
    void size(int* out) const {
        out[0] = width_;
        out[1] = height_;
    }
    extra_buf_flags* pixels() const { return bits_; }
    bool ok() const { return bits_ != nullptr; }
    extra_buf_flags& at(int x, int y) {
        return bits_[static_cast<size_t>(y) * static_cast<size_t>(width_) + x];
    }

private:
    int width_ = 0, height_ = 0;
    extra_buf_flags* bits_ = nullptr;
    uint32_t flags_ = 0;
};

class extra_buffers {
public:
    enum : uint32_t { bufDepth = 1, bufNormal = 2, bufFlags = 4, bufEdges = 8 };

    extra_buffers(uint32_t flags, int width, int height) : width(width), height(height) { alloc(flags); }
    extra_buffers(extra_buffers const&) = delete;
    extra_buffers& operator=(extra_buffers const&) = delete;
    ~extra_buffers() { free(); }

    void alloc(uint32_t flags);
    void free();

    // What the sample at the pixel leaves besides its colour.
    void store_xtras(int column, int row, Ray const& ray, RgbMulti const& sample);
    void setedges_window(ScreenWindow const& window, uint8_t mark);
    void setedges_all(uint8_t mark);
    // The mark of a pixel inside the window; 0 outside it or without an edge buffer.
    uint8_t getedge_safe(ScreenWindow const& window, int x, int y) const {
        if (x < window.x0 || x >= window.x1 || y < window.y0 || y >= window.y1 || !edges.ok()) return 0;
        return edges.at(x, y).v;
    }

    int32_t width, height;
    BitmapFloatGray depth;
    BitmapFloatRGB normal;
    BitmapCharGray edges;
    BitmapCoreTemplate<extra_buf_flags> surfaceFlags;
};

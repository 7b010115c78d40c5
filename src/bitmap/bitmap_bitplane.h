// One bit per pixel, for masks: pixel (x, y) is bit x + y * width, lowest bit of each 64-bit
// word first. The words are the bitmap's own or, through setExternalMemory, the caller's.
#pragma once

#include <cstdint>

#include "bitmap/bitmap.h"
#include "core/bit_array.h"

class BitmapBitplane : public Bitmap {
public:
    BitmapBitplane() = default;
    ~BitmapBitplane() override { free(); }

    void alloc(int w, int h) override;
    // The caller's words become the pixels (never freed here); returns 1.
    int setExternalMemory(void* words, int w, int h) override;
    void free() override;
    _VornPixelFormat pixelFormat() const override { return vpf_bitPlane; }
    void* pixels() const override { return words_; }

    using Bitmap::getcol;
    using Bitmap::putcol;
    float getgray(int x, int y) const override { return bit(x, y) ? 1.0f : 0.0f; }
    void getcol(int x, int y, rgb* out) const override {
        float v = getgray(x, y);
        *out = rgb(v, v, v);
    }
    // Set above one half, clear otherwise (one half clears).
    void putcol(int x, int y, float v) override;
    void putcol(int x, int y, rgb const& c) override { putcol(x, y, bitmapGrey(c)); }
    bool ok() const override { return words_ != nullptr; }

    unsigned long bitCount() const { return bits_; }

private:
    // The bit index of a pixel, or bits_ (reads 0, never written) when it is outside.
    unsigned long index(int x, int y) const {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return bits_;
        return static_cast<unsigned long>(x) +
               static_cast<unsigned long>(y) * static_cast<unsigned long>(width_);
    }
    bool bit(int x, int y) const {
        unsigned long i = index(x, y);
        return i < bits_ && ((words_[i >> 6] >> (i & 63)) & 1);
    }

    BitArray own_;
    uint64_t* words_ = nullptr;
    unsigned long bits_ = 0;
};

// The one-bit-per-pixel mask bitmap: its words, own or external, and its pixel writes.
#include "bitmap/bitmap_bitplane.h"

void BitmapBitplane::alloc(int w, int h) {
    free();
    if (w < 1 || h < 1) return;
    unsigned long n = static_cast<unsigned long>(w) * static_cast<unsigned long>(h);
    // One byte over the whole bytes covers a partial one: 10 x 10 pixels charge 13. A refusal
    // leaves the bitmap empty.
    if (!charge_.take(n / 8 + 1)) return;
    own_.alloc(n);
    words_ = own_.getWords();
    if (!words_) return;
    bits_ = n;
    width_ = w;
    height_ = h;
}

int BitmapBitplane::setExternalMemory(void* words, int w, int h) {
    free();
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    width_ = w;
    height_ = h;
    // Set only after free(), which would otherwise take own words for the caller's and skip
    // releasing them.
    flags_ |= flagExternal;
    words_ = static_cast<uint64_t*>(words);
    bits_ = words_ ? static_cast<unsigned long>(w) * static_cast<unsigned long>(h) : 0;
    return 1;
}

void BitmapBitplane::free() {
    if (flags_ & flagExternal)
        flags_ &= ~uint32_t(flagExternal);
    else
        own_.freeMem();
    charge_.release();
    words_ = nullptr;
    bits_ = 0;
    Bitmap::free();
}

void BitmapBitplane::putcol(int x, int y, float v) {
    unsigned long i = index(x, y);
    // index() gives bits_ for a pixel outside, and bits_ is 0 without words, so both end here.
    if (i >= bits_) return;
    // At width 100, pixel (5, 1) is bit 105: word 1, bit 41.
    uint64_t m = uint64_t(1) << (i & 63);
    if (v > 0.5f)
        words_[i >> 6] |= m;
    else
        words_[i >> 6] &= ~m;
}

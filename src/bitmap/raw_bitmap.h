// A raw pixel buffer as the host interface describes it: the buffer, its width in pixels per row
// and its pixel format. Bitmaps copy their pixels into such buffers (Bitmap::copyTo).
#pragma once

#include <cstdint>

#include "bitmap/bitmap.h"

namespace Vorn {

struct Bitmap {
    void* buffer = nullptr;
    int width = 0;
    int reserved = 0;
    _VornPixelFormat format = vpf_none;

    // Writes pixel (x, y): rgb gives red, green and blue, alpha the fourth channel, in the layout
    // of the format. Byte channels are the value clamped into [0, 1] times 255, truncated.
    // Formats without a raw layout write nothing.
    template <class T> void setPixel(int x, int y, T const* rgb, T alpha, _VornPixelFormat f) const;
};

} // namespace Vorn

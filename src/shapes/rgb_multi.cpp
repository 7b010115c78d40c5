// Multi-channel sample colour: what a traced sample carries from the surfaces through the image
// sampler into a view's screen buffers, and arrays of such samples.
#include "shapes/rgb_multi.h"

#include <new>

#include "shapes/ray.h"

void RgbMulti::addRayInvisibleRecursion(Ray const& ray) {
    if (distance < FLT_MAX) distance += ray.dist;
}

RgbMultiArrayable* RgbMultiArrayable::allocArray(long count, MultiBuffersIndices const& header) {
    if (count < 1) return nullptr;
    RgbMultiArrayable* a = new (std::nothrow) RgbMultiArrayable[static_cast<size_t>(count)];
    if (a) setupArray(a, count, header);
    return a;
}

void RgbMultiArrayable::freeArray(RgbMultiArrayable* array) {
    delete[] array;
}

void buffersMaskToIndices(uint32_t mask, MultiBuffersIndices& out) {
    out.clear();
    for (int bit = 0; bit < 32; ++bit) {
        if (!(mask & (1u << bit))) continue;
        if (bit == 1)
            out.addFloat(mbf_alpha);
        else if (bit == 3)
            out.addFloat(mbf_distance);
        else if (bit == 5)
            out.addRgb(mbc_shadow);
        else if (bit == 7)
            out.addRgb(mbc_position);
        else if (bit & 1)
            continue; // odd bits 9 to 21 select nothing
        else if (bit / 2 < mbc_shadow)
            out.addRgb(static_cast<uint8_t>(bit / 2));
    }
}

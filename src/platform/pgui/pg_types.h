// Value types of the windowing toolkit: positions, sizes, rectangles, pixels and colours, with
// the 8-bit colour blends every raster uses. Plain values, copied freely.
#pragma once

#include <cstdint>

// One colour 0xAARRGGBB: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
typedef uint32_t pgColor;

struct pgPoint {
    int32_t x = 0, y = 0;
};

struct pgSize {
    int32_t width = 0, height = 0;
};

// Covers columns x .. x + width - 1 and rows y .. y + height - 1.
struct pgRect {
    int32_t x = 0, y = 0, width = 0, height = 0;

    // The cell (column i.x, row i.y) of a grid of n.width x n.height cells over this rectangle.
    // Cells of a rectangle at (0, 0) tile it without gaps or overlaps; for another origin the
    // left and top edges are measured from 0 while the last column and row end on this
    // rectangle's own right and bottom edges.
    void subdivide(pgSize const& n, pgPoint const& i, pgRect& out) const;
};

struct pgPixel {
    int32_t x = 0, y = 0;
    pgColor colour = 0;
};

// Per channel: (a * (256 - w) + b * w) >> 8, w in 0..255.
inline pgColor pgColorMix(pgColor a, pgColor b, uint32_t w) {
    pgColor out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t ca = (a >> shift) & 255, cb = (b >> shift) & 255;
        out |= ((ca * (256 - w) + cb * w) >> 8) << shift;
    }
    return out;
}

// Per channel: (s * t) >> 8.
inline pgColor pgColorTint(pgColor s, pgColor t) {
    pgColor out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= ((((s >> shift) & 255) * ((t >> shift) & 255)) >> 8) << shift;
    return out;
}

// A 32-bit value of a wider one, saturated: positions computed in 64 bits stay in range.
inline int32_t pgSaturate(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

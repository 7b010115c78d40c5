// Line clipper (Cohen-Sutherland) for the raster code and the bitmap drawing operations.
#pragma once

#include <cstdint>
#include <type_traits>

namespace Clipper {

// A clip window xmin, ymin, xmax, ymax, all inclusive.
template <class T> struct lineClipTemplate {
    T xmin, ymin, xmax, ymax;

    // Clips the segment (x0, y0)-(x1, y1) in place. 0 when nothing of it is inside, otherwise
    // 1, plus 2 when the first end point moved, plus 4 when the second did.
    signed char clip(T& x0, T& y0, T& x1, T& y1) const {
        // An empty window holds nothing; testing it first also keeps the edge walk below from
        // bouncing between two crossed edges.
        if (xmin > xmax || ymin > ymax) return 0;
        int c0 = code(x0, y0), c1 = code(x1, y1);
        signed char moved = 0;
        while (c0 | c1) {
            if (c0 & c1) return 0;
            const bool first = c0 != 0;
            T& x = first ? x0 : x1;
            T& y = first ? y0 : y1;
            const int c = first ? c0 : c1;
            // Differences and products in a wider type: far-away end points must not overflow.
            const Wide dx = Wide(x1) - Wide(x0), dy = Wide(y1) - Wide(y0);
            if (c & above) {
                x = T(Wide(x0) + dx * (Wide(ymax) - Wide(y0)) / dy);
                y = ymax;
            } else if (c & below) {
                x = T(Wide(x0) + dx * (Wide(ymin) - Wide(y0)) / dy);
                y = ymin;
            } else if (c & right) {
                y = T(Wide(y0) + dy * (Wide(xmax) - Wide(x0)) / dx);
                x = xmax;
            } else {
                y = T(Wide(y0) + dy * (Wide(xmin) - Wide(x0)) / dx);
                x = xmin;
            }
            if (first) {
                moved |= 2;
                c0 = code(x0, y0);
            } else {
                moved |= 4;
                c1 = code(x1, y1);
            }
        }
        return static_cast<signed char>(1 | moved);
    }

private:
    using Wide = typename std::conditional<std::is_integral<T>::value, __int128, T>::type;
    enum { left = 1, right = 2, below = 4, above = 8 };

    int code(T x, T y) const {
        return (x < xmin ? left : 0) | (x > xmax ? right : 0) | (y < ymin ? below : 0) |
               (y > ymax ? above : 0);
    }
};

} // namespace Clipper

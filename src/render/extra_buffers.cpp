// Per-view, per-pixel data that the sampler and the post-processors need besides the screen:
// depth, normal, edge marks and the surface-flags byte of every pixel.
#include "render/extra_buffers.h"

#include <cfloat>
#include <cstring>
#include <new>

#include "shapes/ray.h"
#include "shapes/rgb_multi.h"
#include "shapes/shape_object.h"
#include "surfaces/surface.h"

// Allocates the optional per-pixel buffers and writes sample data and edge marks into them. The
// flag bits given to extra_buffers::alloc decide which buffers are requested; each writer then
// tests its buffer first, so an absent one is skipped.
void BitmapCoreTemplate<extra_buf_flags>::alloc(int w, int h) {
    free();
    if (w < 1 || h < 1) return;
    size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    bits_ = new (std::nothrow) extra_buf_flags[count];
    if (!bits_) return;
    std::memset(bits_, 0, count);
    width_ = w;
    height_ = h;
}

void extra_buffers::alloc(uint32_t flags) {
    // Earlier contents are dropped, and a buffer whose bit is missing from flags stays absent.
    free();
    if (flags & bufDepth) depth.alloc(width, height);
    if (flags & bufNormal) normal.alloc(width, height);
    if (flags & bufEdges) edges.alloc(width, height);
    if (flags & bufFlags) surfaceFlags.alloc(width, height);
}

void extra_buffers::free() {
    depth.free();
    normal.free();
    edges.free();
    surfaceFlags.free();
}

void extra_buffers::store_xtras(int column, int row, Ray const& ray, RgbMulti const& sample) {
    const bool hit = sample.distance < FLT_MAX;
    if (depth.ok()) depth.at(column, row).v = sample.distance;
    if (normal.ok()) normal.at(column, row) = hit ? sample.c[mbc_normal] : rgb(0.0f, 0.0f, 0.0f);
    if (surfaceFlags.ok()) {
        extra_buf_flags& f = surfaceFlags.at(column, row);
        // The object is read only for a ray that hit; a miss clears the byte, so no flags of an
        // earlier sample remain.
        if (ray.dist < FLT_MAX)
            ray.obj->surface->storeExtras(ray.obj, f);
        else
            f.v = 0;
    }
}

void extra_buffers::setedges_window(ScreenWindow const& window, uint8_t mark) {
    if (!edges.ok()) return;
    // A window reaching past the buffer marks only what lies inside it.
    const int x0 = window.x0 > 0 ? window.x0 : 0, x1 = window.x1 < width ? window.x1 : width;
    // The upper bounds are exclusive: rows 20 to 50 on a height of 30 mark 20 to 29, and a window
    // wholly outside marks nothing.
    const int y0 = window.y0 > 0 ? window.y0 : 0, y1 = window.y1 < height ? window.y1 : height;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            edges.at(x, y).v = mark;
}

void extra_buffers::setedges_all(uint8_t mark) {
    if (!edges.ok()) return;
    // A single memset works because marks are one byte each, with no gap between rows.
    std::memset(edges.bits(), mark, static_cast<size_t>(width) * static_cast<size_t>(height));
}

// The plain pixel orders: scan columns, progressive refinement, shuffled, bitmap-driven ("flood")
// and expanding ripples.
#include "sampling/pixel_orders.h"

#include <climits>
#include <new>
#include <utility>

#include "bitmap/bitmap.h"
#include "core/quick_sorter.h"
#include "core/vec.h"

void prandDefaultState(prand_ctx& generator) {
    // The seeds ij = 5994, kl = 3967 of the published generator.
    generator.initSplit(5994u * 30082u + 3967u);
}

// ---- Progressive

void PixelServerProgressive::reset() {
    firstPass = true;
    oddRow = false;
    x = y = 0;
    int m = width < height ? width : height;
    int d = 1;
    if (m >= 4) do
            d *= 2;
        while (d < m / 2);
    blockSize = d;
    firstBlockSize = d;
    xStep = d;
    remaining = total;
    for (int i = 0; i < markCount; i++)
        fillMarks[i] = INT_MAX;
    markIndex = 0;
}

void PixelServerProgressive::endPass() {
    // The first row of the next pass steps by the old block size: twice the new one.
    xStep = blockSize;
    blockSize /= 2;
    x = blockSize;
    y = 0;
    oddRow = true;
    firstPass = false;
}

void PixelServerProgressive::getPixel(PixelServed* served, int thread) {
    (void)thread;
    served->x = xOffset + x;
    served->y = yOffset + y;
    remaining--;
    x += xStep;
    if (x < width) return;
    y += blockSize;
    if (firstPass) {
        x = 0;
    } else {
        // Rows of the coarser grid only get the points between the old ones; rows between get
        // every point.
        if (!oddRow) {
            xStep = 2 * blockSize;
            x = blockSize;
        } else {
            xStep = blockSize;
            x = 0;
        }
        oddRow = !oddRow;
    }
    if (y >= height) endPass();
}

bool PixelServerProgressive::alloc_need_fill(int threads) {
    delete[] fillMarks;
    fillMarks = nullptr;
    markCount = 0;
    markIndex = 0;
    if (threads < 1) return true;
    fillMarks = new (std::nothrow) int32_t[threads];
    if (!fillMarks) return false;
    markCount = threads;
    for (int i = 0; i < threads; i++)
        fillMarks[i] = INT_MAX;
    return true;
}

bool PixelServerProgressive::thread_needs_fill(int level, int thread) {
    if (thread >= 0 && thread < markCount) {
        if (fillMarks[thread] <= level) return false;
        fillMarks[thread] = level;
    }
    for (int i = 0; i < markCount; i++) {
        int k = (markIndex + i) % markCount;
        if (fillMarks[k] > level) {
            markIndex = k;
            return false;
        }
    }
    return true;
}

// ---- Random and flood

PixelServerRandom::PixelServerRandom(int width, int height, float range_, int flags_,
                                     SharedLinkAuto<Bitmap> const* image)
    : PixelServer(width, height), range(range_), flags(flags_) {
    if (image) bitmap = *image;
    init();
}

float PixelServerRandom::bitmapKey(Bitmap const& image, int px, int py) const {
    rgba c(0.0f, 0.0f, 0.0f, 0.0f);
    int bw = image.width(), bh = image.height();
    switch (flags & 6) {
    case 0:
        image.getcol(vec2d(static_cast<float>(px) / static_cast<float>(width),
                           static_cast<float>(py) / static_cast<float>(height)),
                     &c);
        break;
    case 2:
        if (px < bw && py < bh) image.getcol(px, py, &c);
        break;
    case 4:
        if (bw > 0 && bh > 0) image.getcol(px % bw, py % bh, &c);
        break;
    default: {
        int bx = px - (width - bw) / 2, by = py - (height - bh) / 2;
        if (bx >= 0 && by >= 0 && bx < bw && by < bh) image.getcol(bx, by, &c);
        break;
    }
    }
    float key;
    if (flags & 0xF0) {
        key = 0.0f;
        if (flags & 0x10) key += c.r;
        if (flags & 0x20) key += c.g;
        if (flags & 0x40) key += c.b;
        if (flags & 0x80) key += c.a;
    } else {
        key = (c.r + c.g + c.b) * 0.33333334f * c.a;
    }
    return (flags & 1) ? -key : key;
}

namespace {

// Ascending key; equal keys by row, then by column.
struct FloodOrder : QuickSorter {
    static bool less(FloodOrder const*, PixelServerRandom::Entry const& a,
                     PixelServerRandom::Entry const& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.y != b.y) return a.y < b.y;
        return a.x < b.x;
    }
};

} // namespace

bool PixelServerRandom::init() {
    int64_t n = total;
    if (n != listLength) {
        delete[] list;
        list = nullptr;
        listLength = 0;
        if (n > 0) {
            list = new (std::nothrow) Entry[static_cast<size_t>(n)];
            if (!list) {
                bitmap.release();
                reset();
                return false;
            }
            listLength = n;
        }
    }
    cursor = list;
    prand_ctx generator;
    prandDefaultState(generator);
    Bitmap* image = bitmap.get();
    if (image && !image->pixels()) {
        bitmap.release();
        image = nullptr;
    }
    Entry* e = list;
    for (int py = 0; py < height; py++)
        for (int px = 0; px < width; px++, e++) {
            e->x = px;
            e->y = py;
            e->key = 0.0f;
            if (image) e->key = bitmapKey(*image, px, py) + range * rand(&generator);
        }
    if (image) {
        FloodOrder order;
        QuickSorter::doQuickSort(&order, list, static_cast<unsigned long>(n));
    } else if (n > 0) {
        // A negative range counts as 0, and a huge one is cut so that the product stays a
        // number that converts.
        float r = range > 0.0f ? (range < 1e6f ? range : 1e6f) : 0.0f;
        uint64_t un = static_cast<uint64_t>(n);
        for (uint64_t j = 0; j < un; j++) {
            uint64_t k = static_cast<uint64_t>(rand(&generator) * r * static_cast<float>(un)) % un;
            std::swap(list[j], list[k]);
        }
    }
    bitmap.release();
    reset();
    return true;
}

// ---- Ripples

PixelServerRipples::PixelServerRipples(int width, int height, int centreX, int centreY, RenderView* v)
    : PixelServerBitArrayed(width, height), view(v), cx(centreX), cy(centreY) {
    // A centre outside the frame would draw empty circles until they reach it; it is placed on
    // the nearest pixel, as a click is.
    if (cx > width - 1) cx = width - 1;
    if (cy > height - 1) cy = height - 1;
    if (cx < 0) cx = 0;
    if (cy < 0) cy = 0;
}

void PixelServerRipples::reset() {
    remaining = total;
    clearClaims();
    radius = 0;
    count = 0;
}

void PixelServerRipples::circle(int r) {
    stamp(cx + r, cy);
    stamp(cx - r, cy);
    stamp(cx, cy + r);
    stamp(cx, cy - r);
    int px = 0, py = r, d = 1 - r;
    while (px < py && count < capacity) {
        px++;
        if (d < 0) {
            d += 2 * px + 1;
        } else {
            py--;
            d += 2 * (px - py) + 1;
        }
        stamp(cx + px, cy + py);
        stamp(cx - px, cy + py);
        stamp(cx - px, cy - py);
        stamp(cx + px, cy - py);
        stamp(cx + py, cy + px);
        stamp(cx - py, cy + px);
        stamp(cx - py, cy - px);
        stamp(cx + py, cy - px);
    }
}

void PixelServerRipples::sweep() {
    long i = claims.findFirst(0, 0, claims.getSize());
    while (i >= 0 && count < capacity) {
        plot(static_cast<int>(i % width), static_cast<int>(i / width));
        i = claims.findFirst(0, static_cast<unsigned long>(i) + 1, claims.getSize());
    }
}

void PixelServerRipples::getPixel(PixelServed* served) {
    if (count == 0) {
        int mx, my;
        if (view && pixelOrderClick(view, mx, my)) {
            mx = mx < 0 ? 0 : (mx > width - 1 ? width - 1 : mx);
            my = my < 0 ? 0 : (my > height - 1 ? height - 1 : my);
            if (mx != cx || my != cy) {
                cx = mx;
                cy = my;
                radius = 0;
            }
        }
        // Every pixel lies within width + height of a centre inside the frame; past that the
        // circles reach nothing, and what they left out is taken row by row.
        int reach = width + height + 2;
        circle(radius);
        while (count == 0 && radius <= reach) {
            radius++;
            circle(radius);
        }
        if (count == 0) sweep();
        uint64_t n = static_cast<uint64_t>(count);
        for (uint64_t i = 0; i < n; i++) {
            uint64_t k = (664296047ull + 104729ull * i) % n;
            std::swap(points[i][0], points[k][0]);
            std::swap(points[i][1], points[k][1]);
        }
    }
    count--;
    served->x = points[count][0] + xOffset;
    served->y = points[count][1] + yOffset;
    remaining--;
}

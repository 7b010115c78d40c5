// The plain pixel orders: scan columns, progressive refinement, shuffled and bitmap-driven
// ("flood") orders, and the expanding ripples. Each yields every pixel of its rectangle exactly
// once, shifted by its offsets; all are called under the pixel farm's mutex only.
#pragma once

#include <cstdint>

#include "core/bit_array.h"
#include "core/prand.h"
#include "sampling/pixel_server.h"
#include "script/shared_link.h"

class Bitmap;
class RenderView;

// The generator state that every shuffling order starts from, so that one frame size always gives
// the same order.
void prandDefaultState(prand_ctx& generator);

// The interactive orders ask the view's preview whether the first mouse button changed state
// since the previous question; true with the position in image pixels. False without a view.
bool pixelOrderClick(RenderView* view, int& x, int& y);

// Columns left to right, each column top to bottom.
class PixelServerScanColumn : public PixelServer {
public:
    PixelServerScanColumn(int width, int height) : PixelServer(width, height) {}

    using PixelServer::getPixel;
    void getPixel(PixelServed* served) override {
        served->x = xOffset + column;
        served->y = yOffset + row;
        if (++row == height) {
            row = 0;
            column++;
        }
        remaining--;
    }
    void id2Pixel(unsigned long id, PixelServed* served) override {
        served->x = static_cast<int32_t>(id / static_cast<unsigned long>(height));
        served->y = static_cast<int32_t>(id % static_cast<unsigned long>(height));
    }
    void reset() override {
        column = row = 0;
        remaining = total;
    }

    int32_t column = 0, row = 0;
};

// The element of the progressive order: a pixel and the size of the block its sample stands for.
struct PixelServedProgressive {
    int32_t x, y;
    int32_t blockSize;
};

// A coarse grid first, then passes that halve the block size and fill in the points between those
// already done, down to single pixels.
class PixelServerProgressive : public PixelServer {
public:
    PixelServerProgressive(int width, int height) : PixelServer(width, height) { reset(); }
    ~PixelServerProgressive() override { delete[] fillMarks; }

    int f_element_size() override { return static_cast<int>(sizeof(PixelServedProgressive)); }
    void f_drop_next_element(char* destination, int thread) override {
        PixelServedProgressive* p = reinterpret_cast<PixelServedProgressive*>(destination);
        int32_t size = blockSize;
        PixelServed served;
        getPixel(&served, thread);
        p->x = served.x;
        p->y = served.y;
        p->blockSize = size;
    }

    void getPixel(PixelServed* served) override { getPixel(served, 0); }
    void getPixel(PixelServed* served, int thread) override;
    void reset() override;
    PixelServer* is_progressive() override { return this; }

    // Fill marks for that many threads, all at the largest int; false when they cannot be had.
    bool alloc_need_fill(int threads);
    // True for exactly the last thread to arrive at a block size (level).
    bool thread_needs_fill(int level, int thread);

    int32_t* fillMarks = nullptr;
    int32_t markCount = 0;
    int32_t markIndex = 0;
    int32_t blockSize = 1;
    // The block size of the first pass: no coarser grid is complete while it runs.
    int32_t firstBlockSize = 1;
    int32_t xStep = 1;
    int32_t x = 0, y = 0;
    bool oddRow = false;
    bool firstPass = true;

private:
    void endPass();
};

// Every pixel in a shuffled order, or, with a bitmap ("flood"), in the order of the bitmap's
// brightness with equal brightness jittered apart. The list is built once, at construction.
class PixelServerRandom : public PixelServer {
public:
    struct Entry {
        int32_t x, y;
        float key;
    };

    // Flag bit 0 negates the key; bits 1 and 2 place the bitmap (stretched, pixel for pixel,
    // tiled, centred); bits 4 to 7 pick the channels summed into the key (red, green, blue,
    // alpha), else the key is the mean colour times alpha.
    PixelServerRandom(int width, int height, float range, int flags, SharedLinkAuto<Bitmap> const* bitmap);
    ~PixelServerRandom() override { delete[] list; }

    using PixelServer::getPixel;
    void getPixel(PixelServed* served) override {
        served->x = cursor->x + xOffset;
        served->y = cursor->y + yOffset;
        cursor++;
        remaining--;
    }
    void id2Pixel(unsigned long id, PixelServed* served) override {
        Entry const& e = cursor[id];
        served->x = e.x + xOffset;
        served->y = e.y + yOffset;
    }
    void reset() override {
        cursor = list;
        remaining = list ? total : 0;
    }
    // Builds the list for the current size; false when it cannot be allocated.
    bool init();

    Entry* cursor = nullptr;
    Entry* list = nullptr;
    int64_t listLength = 0;
    SharedLinkAuto<Bitmap> bitmap;
    float range;
    int32_t flags;

private:
    float bitmapKey(Bitmap const& image, int px, int py) const;
};

// A pixel server with one claim bit per pixel.
class PixelServerBitArrayed : public PixelServer {
public:
    PixelServerBitArrayed(int width, int height) : PixelServer(width, height) {}

protected:
    bool claimed(int px, int py) const {
        return claims.get(static_cast<unsigned long>(py) * static_cast<unsigned long>(width) +
                          static_cast<unsigned long>(px));
    }
    void claim(int px, int py) {
        claims.setBit(static_cast<unsigned long>(py) * static_cast<unsigned long>(width) +
                      static_cast<unsigned long>(px));
    }
    bool inside(int px, int py) const { return px >= 0 && py >= 0 && px < width && py < height; }
    void clearClaims() { claims.alloc(static_cast<unsigned long>(total)); }

    BitArray claims;
};

// Expanding circles around a centre; a click in the preview moves the centre and starts over from
// radius 0 there. Needs its first reset before use.
class PixelServerRipples : public PixelServerBitArrayed {
public:
    enum { capacity = 1024 };

    PixelServerRipples(int width, int height, int centreX, int centreY, RenderView* view);

    using PixelServer::getPixel;
    void getPixel(PixelServed* served) override;
    void reset() override;

    RenderView* view;
    int32_t points[capacity][2];
    int64_t count = 0;
    int32_t cx, cy;
    int32_t radius = 0;

private:
    void circle(int r);
    void stamp(int px, int py) {
        plot(px, py);
        plot(px + 1, py);
        plot(px, py + 1);
    }
    void plot(int px, int py) {
        if (!inside(px, py) || count == capacity || claimed(px, py)) return;
        claim(px, py);
        points[count][0] = px;
        points[count][1] = py;
        count++;
    }
    // Unclaimed pixels in row-major order, for when circles can no longer reach any.
    void sweep();
};

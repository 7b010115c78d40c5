// Antialiasers: after a pass that left one traced colour in every pixel of the screen, one walk
// over the image, row by row, on all render threads. Every pixel's colour is splatted through the
// pixel filter with its weight; pixels marked in the edge mask get further samples on a regular
// or rotated grid, or adaptively until their variance is low. Splats land in the same screen that
// holds the first-pass colours, so the rows a splat can still reach are kept in a ring of row
// copies, saved before they are cleared.
//
// The splats of one marked pixel are summed per pixel they reach, in sample order, and queued as
// one share per reached pixel; shares in other pixels than the sampled one are added at the end of
// the pass in a fixed order, so the picture does not depend on which thread took which pixel.
// For the same reason each marked pixel draws its random numbers from a stream seeded from the
// pixel, not from the thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/threads.h"
#include "shapes/rgb_multi.h"
#include "shapes/adaptive_variance.h"
#include "sampling/farmable.h"
#include "sampling/pixel_aa_served.h"
#include "sampling/pixel_farm.h"
#include "sampling/pixel_server.h"

class ImageSampler;
class BitmapMultiChannel;
struct RayRoot;

// The rows of first-pass colours still needed: the current row and the R - 1 below it.
struct EdgeLineBuffer {
    int32_t length = 0; // R
    int32_t width = 0;
    int32_t first = 0; // image row of ring entry 0
    RgbMulti** rows = nullptr;

    // R rows of the width with the layout; false when memory runs out.
    bool alloc(int ringLength, int rowWidth, MultiBuffersCounters const& layout);
    void free();
    // The ring entry of an image row held.
    RgbMulti* row(int imageRow) const { return rows[imageRow - first]; }
    // Reads image row first + R into the ring (the oldest entry becomes the newest) when the
    // bitmap has it; true when a row was read.
    bool nextline(BitmapMultiChannel const* bitmap);
    void readRow(BitmapMultiChannel const* bitmap, int imageRow, RgbMulti* into) const;
};

class Antialiaser : public ez_runable, public Farmable {
public:
    explicit Antialiaser(ImageSampler const* sampler);
    Antialiaser(Antialiaser const&) = delete;
    Antialiaser& operator=(Antialiaser const&) = delete;
    ~Antialiaser() override;

    // The further samples of one marked pixel.
    virtual void sample_pixel(int x, int y, RgbMulti const& colour, RayRoot& root) = 0;
    virtual bool is_none() const { return false; }
    // False when the memory of its sample pattern or records could not be had.
    virtual bool ready() const { return true; }

    // The whole pass; 1 when completed, 0 when stopped or when the queues or the farm cannot be
    // set up.
    int sample_image();
    void run(int thread) override;
    // Fewer threads share the farm's elements: the rings of the missing ones are drained.
    bool fewerThreads(int available) override {
        farm.keepThreads(available);
        return true;
    }

    bool f_has_elements() override { return currentRow.load(std::memory_order_relaxed) < height; }
    int f_element_size() override { return static_cast<int>(sizeof(PixelAAServed)); }
    void f_drop_next_element(char* destination, int thread) override;
    void f_reset_elements() override;

protected:
    // Splats a sample scaled by w at a sub-pixel position with weight w, into the thread's
    // shares of the pixel being sampled.
    void splat(int thread, float x, float y, RgbMulti& sample, float w);

    // The shares one thread gathers for the pixel it samples: side x side pixels from (ox, oy).
    struct alignas(64) Shares {
        RgbMulti* cells;
        float* weights;
        uint8_t* touched;
        int32_t ox, oy;
    };
    bool allocShares(int threads);
    void freeShares();
    void beginShares(int thread, int x, int y);
    // Queues the gathered shares of pixel (x, y), row by row.
    void queueShares(int thread, int x, int y);
    // The colour layout of new samples.
    MultiBuffersCounters const& layout() const;

    ImageSampler const* sampler;
    PixelServerScanLine rowServer;
    EdgeLineBuffer ring;
    std::atomic<int8_t> running{1};
    int progress = 0;
    std::atomic<int> currentRow{0};
    int height = 0;
    PixelFarm farm;
    Shares* shares = nullptr;
    int shareThreads = 0;
    int shareSide = 0;
    int shareMargin = 0;
};

// Only re-splats: applies the pixel filter to the image.
class AntialiaserNone : public Antialiaser {
public:
    explicit AntialiaserNone(ImageSampler const* sampler) : Antialiaser(sampler) {}
    void sample_pixel(int, int, RgbMulti const&, RayRoot&) override {}
    bool is_none() const override { return true; }
};

// n x n samples on an axis-aligned or rotated grid (plus the first-pass one when n is even).
class AntialiaserGrid : public Antialiaser {
public:
    AntialiaserGrid(ImageSampler const* sampler, int n, bool rotated);
    ~AntialiaserGrid() override { delete[] grid; }
    void sample_pixel(int x, int y, RgbMulti const& colour, RayRoot& root) override;
    bool ready() const override { return grid != nullptr; }

    int32_t range; // n - 1
    int32_t count; // samples per pixel
    float a, b;    // grid basis
    // The new samples' offsets inside the pixel in tracing order (rows of the grid outer, columns
    // inner, the centre left to the first-pass sample): count - 1 of them.
    vec2d* grid = nullptr;
    int32_t gridCount = 0;
};

// Samples until the variance test of the sampler record is satisfied, at quasi-random or random
// positions.
class AntialiaserAdaptive : public Antialiaser {
public:
    struct Record {
        float x, y;
        RgbMulti colour;
    };

    AntialiaserAdaptive(ImageSampler const* sampler, AdaptiveVarianceInfo const& info, bool quasi);
    ~AntialiaserAdaptive() override;
    void sample_pixel(int x, int y, RgbMulti const& colour, RayRoot& root) override;
    // Every render thread has its records.
    bool ready() const override;

    Record** records = nullptr; // per render thread, capacity records each
    int32_t threadCount = 0;
    int32_t capacity = 0;
    AdaptiveVarianceInfo info;
    bool quasi;
};

// The grid basis shared by the grid antialiaser and the grid oversampler: h = 0.5 / n; axis
// aligned a = h, b = 0; rotated by 30 degrees, or, from n = 4 where that grid would leave the
// pixel, fitted to it.
void gridBasis(int n, bool rotated, float* a, float* b);

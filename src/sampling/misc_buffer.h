// Deferred writes of render threads: every thread appends its filtered splats and preview pixels
// to a queue of its own without locking; the queue is emptied into the shared targets under one
// mutex, by try-lock at every eighth of its capacity once it is more than half full, and waiting
// only when it is full. So the render buffers are written by one thread at a time, and the
// splats of one pixel land in the order its thread made them.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/threads.h"
#include "core/vec.h"
#include "render/rgb_multi.h"
#include "sampling/image_filterer.h"

class SamplerView;
class BitmapMultiChannel;
class BitmapFloatGray;

class MiscBuffer {
public:
    enum : int32_t { kindPreview = 0, kindFilteredPoint = 1, kindFilteredPixel = 2, kindPreviewFromBitmap = 3 };

    struct Entry {
        int32_t kind;
        int32_t x, y;         // pixel (kinds 0, 2, 3)
        int32_t size;         // preview block size (kind 0)
        float px, py, weight; // sub-pixel position and weight (kind 1)
        BitmapMultiChannel* target;
        BitmapFloatGray* weights;
        rgba colour; // kind 0
        RgbMulti sample;
    };

    struct Queue {
        Entry* entries = nullptr;
        int32_t count = 0;
    };

    // The filters come from the view's bitmap-filter settings.
    explicit MiscBuffer(SamplerView& view);
    MiscBuffer(MiscBuffer const&) = delete;
    MiscBuffer& operator=(MiscBuffer const&) = delete;
    // Pending entries are dropped, not written; callers flush first.
    ~MiscBuffer();

    // One queue of 2^bits entries per thread; false when memory runs out or bits is outside
    // 1..24. The period (milliseconds between opportunistic flushes) is kept for the callers.
    bool init(int threads, int bits, int period);
    // Drops everything queued.
    void reset();
    // Empties the thread's queue under the mutex.
    void flush(int thread);

    // A preview pixel (size 1) or size x size block at an image pixel.
    void putPreview(int thread, int x, int y, rgba const& colour, int size) {
        Entry& e = add(thread);
        e.kind = kindPreview;
        e.x = x;
        e.y = y;
        e.size = size;
        e.colour = colour;
    }
    // A sample already scaled by its weight, splatted at a sub-pixel position through the pixel
    // filter into target, its weight into weights (skipped when weights is null).
    void addFiltered(int thread, vec2d const& position, RgbMulti const& sample, float weight,
                     BitmapMultiChannel* target, BitmapFloatGray* weights) {
        Entry& e = add(thread);
        e.kind = kindFilteredPoint;
        e.px = position.x;
        e.py = position.y;
        e.weight = weight;
        e.target = target;
        e.weights = weights;
        e.sample = sample;
    }
    // A sample of weight 1 splatted through the filter centred on pixel (x, y).
    void addFiltered(int thread, int x, int y, RgbMulti const& sample, BitmapMultiChannel* target,
                     BitmapFloatGray* weights) {
        Entry& e = add(thread);
        e.kind = kindFilteredPixel;
        e.x = x;
        e.y = y;
        e.target = target;
        e.weights = weights;
        e.sample = sample;
    }
    // The preview shows the pixel of source divided by its weight.
    void setPreviewFromBitmap(int thread, int x, int y, BitmapMultiChannel* source, BitmapFloatGray* weights) {
        Entry& e = add(thread);
        e.kind = kindPreviewFromBitmap;
        e.x = x;
        e.y = y;
        e.target = source;
        e.weights = weights;
    }

    int capacity() const { return capacity_; }
    int pending(int thread) const { return queues[thread].count; }
    int period() const { return period_; }

    ImageFiltersRGBAGray filters;

private:
    Entry& add(int thread) {
        Queue& q = queues[thread];
        if (q.count == capacity_) {
            mutex.lock();
            empty_queue(q);
            mutex.unlock();
        } else {
            int free = capacity_ - q.count;
            if (free < half && free % eighth == 0 && mutex.trylock()) {
                empty_queue(q);
                mutex.unlock();
            }
        }
        return q.entries[q.count++];
    }
    // Applies the queue's entries in order; the mutex is held.
    void empty_queue(Queue& q);
    void freeQueues();

    SamplerView& view;
    _c_mutex mutex;
    int32_t threads_ = 0;
    int32_t capacity_ = 0;
    int32_t half = 0;
    int32_t eighth = 1;
    int32_t period_ = 0;
    Queue* queues = nullptr;
};

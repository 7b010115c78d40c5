/*
 * Allocates the per-thread queues and replays their entries into the target bitmaps and the view.
 * A successful init comes before the first append; each entry then waits in its thread's queue
 * until empty_queue handles it according to its kind. Both flush and add hold the mutex during
 * that replay because the targets are shared, while a thread changes its own queue's count without
 * locking when it appends.
 */
#include "sampling/misc_buffer.h"

#include <new>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "sampling/sampler_view.h"

MiscBuffer::MiscBuffer(SamplerView& v) : filters(v.bitmapFilter()), view(v) {
    mutex.init();
}

MiscBuffer::~MiscBuffer() {
    freeQueues();
}

void MiscBuffer::freeQueues() {
    for (int i = 0; i < threads_; i++)
        delete[] queues[i].entries;
    delete[] queues;
    queues = nullptr;
    threads_ = 0;
}

bool MiscBuffer::init(int threads, int bits, int period) {
    freeQueues();
    if (threads < 1 || bits < 1 || bits > 24) return false;
    capacity_ = 1 << bits;
    half = capacity_ / 2;
    // With 10 bits the capacity is 1024 and this is 128, so add tries the lock at 384, 256 and 128
    // free entries. Tiny queues get 1, since add takes a remainder by it.
    eighth = capacity_ <= 7 ? 1 : capacity_ / 8;
    period_ = period;
    queues = new (std::nothrow) Queue[threads];
    if (!queues) return false;
    // Set before the entries are allocated, so that freeQueues also releases a set that was only
    // partly allocated.
    threads_ = threads;
    for (int i = 0; i < threads; i++) {
        queues[i].entries = new (std::nothrow) Entry[capacity_];
        if (!queues[i].entries) return false;
    }
    return true;
}

void MiscBuffer::reset() {
    for (int i = 0; i < threads_; i++)
        queues[i].count = 0;
}

void MiscBuffer::flush(int thread) {
    mutex.lock();
    empty_queue(queues[thread]);
    mutex.unlock();
}

void MiscBuffer::empty_queue(Queue& q) {
    PixelFilterHolder const& holder = *filters.holder;
    for (int i = 0; i < q.count; i++) {
        Entry& e = q.entries[i];
        switch (e.kind) {
        case kindPreview:
            view.previewPixel(e.x, e.y, e.colour, e.size);
            break;
        case kindFilteredPoint: {
            vec2d p(e.px, e.py);
            e.target->addPointFiltered(filters, p, e.sample);
            if (e.weights && p.x > 0.0f && p.y > 0.0f) filters.addGray(*e.weights, p, e.weight);
            break;
        }
        case kindFilteredPixel: {
            vec2d p(static_cast<float>(e.x) + 0.5f, static_cast<float>(e.y) + 0.5f);
            t_addcolfilterednn<BitmapMultiChannel, RgbMulti, true>(*e.target, holder, p, e.sample);
            if (e.weights) t_addcolfilterednn<BitmapFloatGray, float, true>(*e.weights, holder, p, 1.0f);
            break;
        }
        // Read at replay time, so splats queued earlier by the same thread are already in the sum.
        // A sum of 6 with weight 4 shows as 1.5.
        case kindPreviewFromBitmap: {
            rgb c;
            e.target->getcol(e.x, e.y, &c);
            float w = e.weights ? e.weights->at(e.x, e.y).v : 1.0f;
            // A pixel without weight shows its sum unscaled.
            if (w > 0.0f) c = rgb(c.r / w, c.g / w, c.b / w);
            view.previewPixel(e.x, e.y, rgba(c.r, c.g, c.b, 1.0f), 1);
            break;
        }
        default:
            break;
        }
    }
    q.count = 0;
}

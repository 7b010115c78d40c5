// Batched hand-out of work elements to render threads: per-thread rings consumed without
// locking, refilled from the shared source under one mutex.
#include "sampling/pixel_farm.h"

#include <cstring>
#include <new>

// Sizes, allocates and refills the rings that get() empties. init() or setBufferBits() sets the
// batch and builds empty rings, reset() rewinds the source and gives the rings uneven first fills,
// and refillTo() then moves elements as they drain. init() has to succeed before reset() or get(),
// which use the records it builds.
bool PixelFarm::setSizes(int bits) {
    // 30 is the largest shift whose result fits a positive int32_t.
    if (bits < 0 || bits > 30) return false;
    batch = 1 << bits;
    half = batch / 2;
    step = batch < 8 ? 1 : batch / 8;
    return true;
}

bool PixelFarm::init(Farmable* src, int threadCount, int bits) {
    source = src;
    threads = threadCount < 1 ? 1 : threadCount;
    working = threads;
    // threads already holds the new count, so old rings can't stay: records might have fewer
    // entries than threads.
    if (!setSizes(bits)) {
        free_threads();
        return false;
    }
    return alloc_threads();
}

bool PixelFarm::setBufferBits(int bits) {
    if (!setSizes(bits)) return false;
    return alloc_threads();
}

bool PixelFarm::alloc_threads() {
    free_threads();
    records = new (std::nothrow) ThreadRecord[threads];
    if (!records) return false;
    recordCount = threads;
    // Every ring is null before the first allocation, so free_threads() can clean up after a
    // failure part-way.
    for (int i = 0; i < threads; i++)
        records[i] = ThreadRecord{0, nullptr, this, i, 0, 0, 0};
    for (int i = 0; i < threads; i++) {
        ThreadRecord& t = records[i];
        t.elementSize = source->f_element_size();
        t.ring = new (std::nothrow) char[static_cast<size_t>(batch) * static_cast<size_t>(t.elementSize)];
        if (!t.ring) return false;
    }
    return true;
}

void PixelFarm::free_threads() {
    if (records) {
        // Counts by recordCount because init() changes threads before the old records are freed.
        for (int i = 0; i < recordCount; i++)
            delete[] records[i].ring;
        delete[] records;
    }
    records = nullptr;
    recordCount = 0;
}

void PixelFarm::refillTo(ThreadRecord& t, int limit) {
    while (t.held < limit && source->f_has_elements()) {
        source->f_drop_next_element(t.ring + static_cast<long>(t.elementSize) * t.write, t.thread);
        if (++t.write == batch) t.write = 0;
        t.held++;
    }
    // Rings of threads that never started hold elements that only the working threads can take.
    for (int i = working; i < threads && t.held < limit; i++) {
        ThreadRecord& idle = records[i];
        while (idle.held > 0 && t.held < limit) {
            std::memcpy(t.ring + static_cast<long>(t.elementSize) * t.write,
                        idle.ring + static_cast<long>(idle.elementSize) * idle.read,
                        static_cast<size_t>(t.elementSize));
            if (++idle.read == batch) idle.read = 0;
            idle.held--;
            if (++t.write == batch) t.write = 0;
            t.held++;
        }
    }
}

void PixelFarm::reset() {
    source->f_reset_elements();
    // All fills are cleared before any refill; otherwise a short source would make refillTo() take
    // stale elements from idle rings.
    for (int i = 0; i < threads; i++) {
        ThreadRecord& t = records[i];
        t.held = t.write = t.read = 0;
    }
    for (int i = 0; i < working; i++)
        refillTo(records[i], i % batch);
}

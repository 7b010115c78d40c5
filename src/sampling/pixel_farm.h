// Batched hand-out of work elements to render threads. Each thread owns a ring of elements that it
// consumes without locking; the ring is refilled from the shared source under one mutex, blocking
// only when the ring is empty and otherwise topping it up when the mutex happens to be free.
#pragma once

#include <cstdint>

#include "core/threads.h"
#include "sampling/farmable.h"
#include "sampling/pixel_aa_served.h"

struct Photon;

class PixelFarm {
public:
    // One render thread's ring. Only its own thread touches it outside the farm's mutex.
    struct ThreadRecord {
        int32_t elementSize;
        char* ring;
        PixelFarm* farm;
        int32_t thread;
        int32_t held;
        int32_t write;
        int32_t read;
    };

    PixelFarm() { mutex.init(); }
    PixelFarm(PixelFarm const&) = delete;
    PixelFarm& operator=(PixelFarm const&) = delete;
    ~PixelFarm() { free_threads(); }

    // Takes the source (not owned) and thread count, sizes the rings from bits (batch 2^bits,
    // bits 0..30) and allocates them. False when a ring cannot be allocated or bits is outside
    // that range.
    bool init(Farmable* source, int threads, int bits);
    // New batch size; the rings are allocated again (empty).
    bool setBufferBits(int bits);
    bool alloc_threads();
    void free_threads();

    // Rewinds the source and pre-fills thread i's ring with (i mod batch) elements. Runs on one
    // thread before the workers start; takes no lock.
    void reset();
    // Only the first n threads will work (a thread group started fewer than asked): elements
    // already in the rings of the others go to the working threads once the source runs dry,
    // and later resets fill only the working threads' rings. Before the workers start.
    void keepThreads(int n) { working = n < 1 ? 1 : (n < threads ? n : threads); }

    // The thread's next element, or null when the source is exhausted and the ring is empty. The
    // pointer stays valid until the thread's next call.
    char* get(int thread) {
        ThreadRecord& t = records[thread];
        if (t.held == 0) {
            mutex.lock();
            refill(t);
            mutex.unlock();
            if (t.held == 0) return nullptr;
        } else if (t.held < half && t.held % step == 0 && mutex.trylock()) {
            refill(t);
            mutex.unlock();
        }
        char* e = t.ring + static_cast<long>(t.elementSize) * t.read;
        if (++t.read == batch) t.read = 0;
        t.held--;
        return e;
    }

    // The element's first two ints; false at the end.
    bool getpixel(int& x, int& y, int thread) {
        char* e = get(thread);
        if (!e) return false;
        int32_t const* p = reinterpret_cast<int32_t const*>(e);
        x = p[0];
        y = p[1];
        return true;
    }

    // An antialiasing work item: its pixel and its colour (only the colour's active channels are
    // copied); false at the end.
    bool getpixel(PixelAAServed* served, int thread) {
        char* e = get(thread);
        if (!e) return false;
        PixelAAServed const* p = reinterpret_cast<PixelAAServed const*>(e);
        served->x = p->x;
        served->y = p->y;
        served->colour = p->colour;
        return true;
    }

    // The element's first word as a photon pointer; null at the end.
    Photon* getphoton(int thread) {
        char* e = get(thread);
        return e ? *reinterpret_cast<Photon**>(e) : nullptr;
    }

    int batchSize() const { return batch; }
    int halfMark() const { return half; }
    int refillStep() const { return step; }
    int threadCount() const { return threads; }
    ThreadRecord const& record(int thread) const { return records[thread]; }

    Farmable* source = nullptr;
    ThreadRecord* records = nullptr;
    _c_mutex mutex;

private:
    bool setSizes(int bits);
    // Fills the ring up to the batch size while the source has elements; under the mutex.
    void refill(ThreadRecord& t) { refillTo(t, batch); }
    void refillTo(ThreadRecord& t, int limit);

    int32_t batch = 0;
    int32_t half = 0;
    int32_t step = 1;
    int32_t threads = 0;
    int32_t working = 0; // the threads that take elements; the rings past them are drained
    int32_t recordCount = 0;
};

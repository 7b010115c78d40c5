// The worm and frost orders: each render thread grows its own connected patch of pixels from a
// frontier of neighbours. The worm mostly goes on from its newest frontier pixel; frost picks
// among the 100 newest. A thread whose frontier runs dry starts a new patch from a pixel of the
// thread with the largest frontier; a click in the preview plants a seed.
#pragma once

#include <cstdint>

#include "core/prand.h"
#include "sampling/pixel_orders.h"

class PixelServerWorm : public PixelServerBitArrayed {
public:
    // Mode bit 0 reverses the order in which neighbours are pushed; bit 1 selects the frost rule.
    enum { modeWorm = 0, modeFrost = 2 };

    struct Entry {
        int32_t x, y;
        uint8_t direction; // the step by which the pixel was reached
    };

    class Thread {
    public:
        Thread() = default;
        Thread(Thread const&) = delete;
        Thread& operator=(Thread const&) = delete;
        ~Thread() { delete[] list; }

        // Empties the frontier; with seed, plants a random pixel on it.
        void reset(char seed);
        // Takes the next frontier pixel by the order's rule and pushes its unclaimed neighbours.
        void getPixel(PixelServed* served);
        // Claims the pixel and puts it on the frontier; false (nothing claimed) when the frontier
        // cannot grow.
        bool push(int x, int y, int direction);
        // Puts the pixel on the frontier as it is; false when the frontier cannot grow.
        bool append(int x, int y, int direction);

        PixelServerWorm* owner = nullptr;
        Entry* list = nullptr;
        int64_t capacity = 0;
        int64_t count = 0;
        int32_t counters[4] = {0, 0, 0, 0};
        uint8_t lastDirection = 0;
    };

    PixelServerWorm(int width, int height, int threads, int mode, RenderView* view);
    ~PixelServerWorm() override { delete[] threads; }

    // False when the thread records could not be allocated.
    bool valid() const { return threads != nullptr; }

    void getPixel(PixelServed* served) override { getPixel(served, 0); }
    void getPixel(PixelServed* served, int thread) override;
    void reset() override;

    Thread* threads = nullptr;
    RenderView* view;
    int32_t threadCount;
    int32_t mode;
    prand_ctx generator;

private:
    friend class Thread;
    // A new patch at the first unclaimed pixel, for when no frontier holds a pixel any more.
    void reseed(Thread& t);
};

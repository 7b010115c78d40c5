// Motion blur by random sub-frames: every pass covers the frame once in a random pixel order,
// split into sub-frames that each render their share of the pixels at their own scene time, one
// random sample a pixel.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/threads.h"

class ImageSampler;
class PixelServerRandom;
class lens_filter;

class image_random_mb_oversample : public ez_runable {
public:
    explicit image_random_mb_oversample(ImageSampler* sampler);
    ~image_random_mb_oversample() override;

    // Queues and a random order of the view size; false when either cannot be had.
    bool init(int threads, int passes);
    // Starts a pass: its sub-frames take the order from its first pixel.
    void startPass(int pass);
    // Renders count pixels of the current pass (-1: all it has left); the running flag.
    int renderSubframe(long count);
    void run(int thread) override;
    // The threads share one cursor over the sub-frame's pixels: any number of them will do.
    bool fewerThreads(int available) override {
        (void)available;
        return true;
    }

    ImageSampler* sampler;
    lens_filter const* lens = nullptr;
    PixelServerRandom* server = nullptr;
    std::atomic<int8_t> running{1};
    // The next place in the pass's order. A sub-frame takes the places [first, end) of the order,
    // whatever thread comes for them: which pixels see which time of the exposure depends on the
    // order alone.
    std::atomic<long> next{0};
    long end = 0;
    int32_t threads = 1;
    int32_t pass = 0;
    int32_t passes = 1;
    long total = 0;      // pixels of a pass
    long doneInPass = 0; // before the current sub-frame
    int pixelsSinceReport = 0;
};

// Motion blur by random sub-frames: every pass covers the frame once in a random pixel order,
// split into sub-frames that each render their share of the pixels at their own scene time, one
// random sample a pixel.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/threads.h"
#include "sampling/pixel_farm.h"

class ImageSampler;
class PixelServer;
class lens_filter;

class image_random_mb_oversample : public ez_runable {
public:
    explicit image_random_mb_oversample(ImageSampler* sampler);
    ~image_random_mb_oversample() override;

    // Queues and farm over a random order of the view size; false when either cannot be had.
    bool init(int threads, int passes);
    // Renders count pixels of the current pass (-1: all it has left); the running flag.
    int renderSubframe(long count);
    void run(int thread) override;
    // Fewer threads share the farm's elements: the rings of the missing ones are drained.
    bool fewerThreads(int available) override {
        farm.keepThreads(available);
        return true;
    }

    ImageSampler* sampler;
    lens_filter const* lens = nullptr;
    PixelServer* server = nullptr;
    PixelFarm farm;
    std::atomic<int8_t> running{1};
    std::atomic<long> left{0}; // pixels of the current sub-frame not yet taken
    int32_t threads = 1;
    int32_t pass = 0;
    int32_t passes = 1;
    long total = 0;        // pixels of a pass
    long doneInPass = 0;   // before the current sub-frame
    long subframeCount = 0;
    int pixelsSinceReport = 0;
};

// The workers of the sampling strategies: one traced sample per pixel (SamplerSimple), every
// pixel oversampled in one pass (SamplerPasses), and one sample per pixel and whole-image pass
// (SamplerPass). Pixels come from a farm over the sampler's pixel server; splats and preview
// pixels go through the sampler's deferred-write queues.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/threads.h"
#include "sampling/pixel_farm.h"

class ImageSampler;
class ImageOversampler;
class Interruptable;
class PixelServerProgressive;
struct RayRoot;
class WorkerUpkeepScope;

class SamplerSimple : public ez_runable {
public:
    // Pixel (x, y) of the server maps to (step x, step y).
    SamplerSimple(int threads, ImageSampler* sampler, int step);
    SamplerSimple(SamplerSimple const&) = delete;
    SamplerSimple& operator=(SamplerSimple const&) = delete;
    ~SamplerSimple() override = default;

    // Counters reset, queues and farm set up for width * height / step² pixels; false when either
    // cannot be had.
    bool init(int threads, int step);
    // Rings of 2^bits elements for a job whose elements are costly, rewound; false (the job
    // no longer runs) when they cannot be had.
    bool setFarmBatchBits(int bits);
    void run(int thread) override;
    // Fewer threads share the farm's elements: the rings of the missing ones are drained.
    bool fewerThreads(int available) override {
        farm.keepThreads(available);
        return true;
    }
    // One worker; count limits the pixels (-1 unlimited); the worker polls the upkeep (when
    // given) between pixels. True when the farm ran empty.
    bool run(RayRoot& root, long count, WorkerUpkeepScope* upkeep = nullptr);
    // Runs the workers on the thread group (inline without one); the running flag.
    int start();

    // ---- Progressive preview fills (the interactive previewer's sampler)
    // Queues and farm rewound, no fill made yet.
    void reset_progress();
    // The last fill counts as made at now + delay (a negative delay makes the next one due).
    void set_last_fill_now(int delay);
    // On: the pixel server's progressive order is asked for (and told the thread count); false
    // when the server has none or its marks cannot be had. Off: no fills.
    bool set_preview_fill(bool on);
    // The preview shows the screen blended between the pixels of the step's grid; the step
    // becomes the current one.
    void progress_refresh(int step);
    // The step of the last fill; -1 before the first.
    int currentStep() const { return lastFillLevel.load(std::memory_order_relaxed); }

    bool ok = false;
    int32_t step;
    uint8_t jitter = 0;
    int32_t threads;
    uint8_t prepass = 0;
    uint8_t preview = 1;
    uint8_t screenFlag = 1;
    ImageSampler* sampler;
    std::atomic<int8_t> running{1};
    PixelFarm farm;

    // Asked between pixels instead of the key check; a request ends the worker's call early
    // (the job goes on at the next call).
    Interruptable* interruptable = nullptr;
    PixelServerProgressive* progressive = nullptr;
    _c_mutex fillMutex;
    std::atomic<uint32_t> lastFillTime{0};
    std::atomic<int32_t> lastFillLevel{-1};
    // Milliseconds that must pass between two fills.
    int32_t fillInterval = 20;
    // Fills are made only for element levels (block sizes) up to it.
    int32_t highestFillLevel = 1 << 30;
    // Set by the previewer when the job may run.
    std::atomic<bool> active{false};

protected:
    // Thread 0's share of the key polling and progress; false stops every worker.
    bool poll(int thread, int units, int pass = 0, int passes = 0);
    // The share of the pixel server's elements handed out so far.
    float served();
    // The fill due when this thread reaches a new level of the progressive order.
    void fillOnNewLevel(int level, int thread);
    // A render thread's fill of the preview at the step, queued and flushed.
    void queueFill(int thread, int fillStep);

    int pixelsSinceReport = 0;
};

// Every pixel of the window oversampled by the thread's own oversampler.
class SamplerPasses : public SamplerSimple {
public:
    SamplerPasses(int threads, ImageSampler* sampler, int step) : SamplerSimple(threads, sampler, step) {}
    void run(int thread) override;

    // Set by a worker whose oversampler could not have its sample records.
    std::atomic<bool> noMemory{false};
};

// One sample per pixel of the current whole-image pass, with the oversamplers the strategy owns.
class SamplerPass : public SamplerSimple {
public:
    SamplerPass(int threads, ImageSampler* sampler, int step, ImageOversampler** oversamplers)
        : SamplerSimple(threads, sampler, step), oversamplers(oversamplers) {}
    void run(int thread) override;

    int32_t pass = 1;
    ImageOversampler** oversamplers;
};

// One oversampler per render thread from the view's factory, with the sampler and the camera's
// lens set, published in one of the sampler's arrays once all are made and released (the array
// cleared) when the strategy that owns them returns.
class ThreadOversamplers {
public:
    explicit ThreadOversamplers(ImageOversampler**& slot) : owner(slot) {}
    ThreadOversamplers(ThreadOversamplers const&) = delete;
    ThreadOversamplers& operator=(ThreadOversamplers const&) = delete;
    ~ThreadOversamplers();
    // False when one cannot be made.
    bool make(ImageSampler* sampler, int threads);
    // Every other oversampler takes the first one's sub-pixel state.
    void cloneFirst();

    ImageOversampler** list = nullptr;
    int count = 0;

private:
    ImageOversampler**& owner;
};

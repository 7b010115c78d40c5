// Per-worker render context: the thread number and the thread's own RANMAR
// generator, seeded from the thread number and the scene's seed.
#pragma once

#include "core/prand.h"

class Scene;
class winstance;

class ThreadInfo : public prand_ctx {
public:
    int32_t threadNumber = 0;

    ThreadInfo() = default;
    // Seed from threadNumber + the scene's randomSeed(). Defined with the scene
    // (frame rendering) and the instance, which this library cannot see.
    ThreadInfo(int threadNumber, Scene const& scene);
    ThreadInfo(int threadNumber, winstance const& instance);

    // Keeps the thread number and seeds with threadNumber + base.
    void init(int threadNumber, int base);
    // Seeds from the split of seed, draws once, and seeds again from the draw, so
    // that neighbouring seeds start far apart in the sequence space.
    void initSeed(int seed);
    // The point after x of the base-2 radical-inverse sequence, stepped incrementally; a fresh
    // uniform number when x has no successor within 100 halvings or the step goes negative.
    float feep2(float x);
    // The seed of a pixel's own random stream, from the frame's seed base and the pixel of an
    // image width pixels wide: the same whatever thread samples the pixel.
    static uint32_t pixelSeed(uint32_t base, int x, int y, int width);
};

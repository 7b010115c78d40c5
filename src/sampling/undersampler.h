// The progressive undersampler: the image is sampled coarse to fine on a grid of power-of-two
// blocks; after each level at or below the undersample step, blocks whose traced corners (and,
// with the edge flag, traced borders) agree within the undersample threshold are filled by
// interpolation instead of being traced. The view's byte map records what each pixel got: 0 not
// yet sampled, 1 traced, 2 interpolated.
//
// Each level runs as one start of the thread group; the work between two levels (the
// interpolation pass, the resize of the pixel server and of the farm's batches) runs on the
// calling thread while no worker runs. A barrier of our own inside one long start would deadlock
// against the octree upkeep, whose cycle waits for every worker of the start.
#pragma once

#include <cstdint>

#include "sampling/sampler_simple.h"

class undersampler_progressive : public SamplerSimple {
public:
    // finalStep is the block size of the last level (1, or the step in pre-pass mode).
    undersampler_progressive(int threads, ImageSampler* sampler, int finalStep)
        : SamplerSimple(threads, sampler, finalStep) {}

    // All levels from the first block size down to the final one; the running flag (non-zero
    // when completed).
    int runLevels(int undersampleStep);
    // One worker's share of the current level.
    void run(int thread) override;

    int32_t blockSize = 0; // s, the current level
    int32_t baseStep = 0;  // a: blocks are interpolated at sizes a and below (0: never)
    uint8_t fill = 0;      // progressive preview fills after each level
    uint8_t edgeFlag = 0;  // borders are traced and tested too

private:
    void level(RayRoot& root, WorkerUpkeepScope& upkeep);
    // Thread 0's key poll and progress report; false once the job is stopped.
    bool pollLevel();
    // Every block of the current size whose samples agree is filled; runs alone.
    void interpolate();
    // The pixel server over the grid of the current block size, the farm's batches for it.
    bool resizeServer();
};

// The first block size of the undersampler for a view and step: e starts at the step and, when
// the step is below the width, doubles while it is below the height and until it reaches the
// width; the first level has blocks of e / 2.
int undersampleFirstBlock(int width, int height, int step);

// Parameters of one octree build. Octrees keep a pointer to their owner's record, so a changed
// record takes effect at the next build. Minimal form: the record and its defaults; the octree
// that reads it comes with the scene store.
#pragma once

#include <cstdint>

struct OctreeBuildSettings {
    // Build flags.
    enum : uint32_t {
        flagCachedLeaves = 0x1,
        flagRayCache = 0x2,
        flagIncremental = 0x4,
        flagNoWorkers = 0x8,
        flagShapeCopies = 0x10,
    };

    float dontSplitRatios[3]; // largest, middle, smallest extent
    float forceSplitRatios[3];
    float min_leaf_weight;
    float separation_threshold;
    uint32_t flags;
    int32_t recurse_max;

    OctreeBuildSettings() { defaults(); }

    void defaults() {
        dontSplitRatios[0] = 0.2f;
        dontSplitRatios[1] = 1.0f;
        dontSplitRatios[2] = 0.2f;
        forceSplitRatios[0] = 20.0f;
        forceSplitRatios[1] = 100.0f;
        forceSplitRatios[2] = 20.0f;
        min_leaf_weight = 16.0f;
        separation_threshold = 0.5f;
        flags = 7;
        recurse_max = 40;
    }
};

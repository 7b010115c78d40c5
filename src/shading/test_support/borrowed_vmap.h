// A static vertex map over a test's own array: the values are borrowed, never
// freed by the map.
#pragma once

#include <cstdint>

#include "scene/vmap_kinds.h"

class BorrowedVmap : public VmapNDim {
public:
    BorrowedVmap(uint64_t entries, int32_t dim, int32_t sampleCount, const float* data) {
        size = entries;
        rows = entries;
        dimension = dim;
        samples = sampleCount;
        values = const_cast<float*>(data);
    }
    ~BorrowedVmap() override { values = nullptr; }
};

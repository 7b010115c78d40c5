// A pack of fibres (hair and grass strands): fibre records made by the pack and inserted into
// it, and the box size that records take at their creation. Packs are shared objects of the
// scene script: the scene keeps them in a named registry and script symbols link to them.
//
// Packs are built on the scene-building thread only.
#pragma once

#include <cstdint>

#include "core/multi_allocator.h"

// One fibre, 48 bytes: the first point (x, y) with its two numbers, the second point with its
// two numbers, then four trailing values (the script sets 1, 0, 1 and the pack's box size).
struct fiber {
    float start[2];
    float startValues[2];
    float end[2];
    float endValues[2];
    float tail[4];
};
static_assert(sizeof(fiber) == 48, "a fibre record is 48 bytes");

class FiberPack {
public:
    // An empty pack with box size 1.
    FiberPack() = default;
    FiberPack(const FiberPack&) = delete;
    FiberPack& operator=(const FiberPack&) = delete;

    // A zeroed record owned by the pack, not yet part of it; null when there is no memory.
    fiber* alloc_fiber();
    // Inserts a record the pack made; false when there is no memory to list it.
    bool add_fiber(fiber* f);

    // The inserted fibres, in insertion order.
    uint64_t fiberCount() const { return inserted_.getCount(); }
    fiber* fiberAt(uint64_t index) const;

    float boxSize = 1.0f;

private:
    MultiAllocator<fiber> records_{8192, 32, 0};
    MultiAllocatorBiDir<fiber*> inserted_{8192, 32, 0};
};

// A pack of fibres (hair and grass strands grown over a patch): strand records made by the pack
// and inserted into it, and the thickness factor that strands take at their creation. Packs are
// shared objects of the scene script: the scene keeps them in a named registry and script
// symbols link to them. The pack keeps its strands in insertion order; sorting them for ray
// tests comes with the fibre shape.
//
// Packs are built on the scene-building thread only.
#pragma once

#include <cstdint>

#include "core/multi_allocator.h"

// One strand, twelve floats (48 bytes).
struct fiber {
    float root[2];      // root point (u, v) in the patch's parameter square
    float rootRadius;
    float rootPosition; // along the strand, a fraction of its length
    float tip[2];       // tip point (u, v)
    float tipRadius;
    float tipPosition;
    float spare[2];     // set to 1 and 0 by the script; nothing reads them
    float flattening;
    float thickness;    // the pack's thickness factor when the strand was made
};
static_assert(sizeof(fiber) == 48, "a strand record is 48 bytes");

class FiberPack {
public:
    // An empty pack with thickness 1.
    FiberPack() = default;
    FiberPack(const FiberPack&) = delete;
    FiberPack& operator=(const FiberPack&) = delete;

    // A zeroed strand owned by the pack, not yet part of it; null when there is no memory.
    fiber* alloc_fiber();
    // Inserts a strand the pack made; false when there is no memory to list it.
    bool add_fiber(fiber* f);

    // The inserted strands, in insertion order.
    uint64_t fiberCount() const { return inserted_.getCount(); }
    fiber* fiberAt(uint64_t index) const;

    // The thickness factor (the script's box size).
    float thickness = 1.0f;

private:
    MultiAllocator<fiber> records_{8192, 32, 0};
    MultiAllocatorBiDir<fiber*> inserted_{8192, 32, 0};
};

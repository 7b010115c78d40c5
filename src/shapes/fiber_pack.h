// A pack of fibres (hair and grass strands grown over a patch). The pack keeps its strands in the
// patch's own parameter square [0, 1] x [0, 1] and sorts them into a quadtree over that square:
// a strand is listed in every cell its footprint meets, at the first depth where it is no longer
// small against the cell (its extent at least half the cell's side): there its footprint meets at
// most four cells, and a cell lists few more strands than stand in it, however dense the pack.
// Fibre shapes place a pack in a shell of eight corners and walk the quadtree per ray.
//
// Packs are shared objects of the scene script: the scene keeps them in a named registry and
// script symbols link to them. They are filled on the scene-building thread; while rendering,
// every thread only reads them.
#pragma once

#include <cstdint>

#include "core/multi_allocator.h"
#include "core/vec.h"
#include "shapes/planar_tests.h"

// One strand, twelve floats (48 bytes).
struct fiber {
    float root[2]; // root point (u, v) in the patch's parameter square
    float rootRadius;
    float rootPosition; // along the strand, a fraction of its length
    float tip[2];       // tip point (u, v)
    float tipRadius;
    float tipPosition;
    float spare[2];   // set to 1 and 0 by the script; nothing reads them
    float flattening; // 1 from the script; strands are round whatever it holds
    float thickness;  // the pack's thickness factor when the strand was made

    // The strand's outline in the parameter square: a square of half-size thickness x radius
    // around each end and the band that joins them (absent when one square holds the other).
    struct footprint {
        poly2d<4> ends[2];
        poly2d<4> band;
        box2d bounds; // around both squares
        bool hasBand;

        bool intersects(vec2d const& p) const;
        bool intersects(line2d const& segment, char borderOnly) const;
        // The outline meets the cell: an axis-aligned square, corners in the squares' order.
        bool intersects(poly2d<4> const& cell) const;
    };
    void get_footprint(footprint* out) const;
    // The strand's size against which a cell is measured: max(min(R0, R1) + |B - A|,
    // max(R0, R1)) + max(R0, R1), with R = thickness x radius.
    float extent() const;
};
static_assert(sizeof(fiber) == 48, "a strand record is 48 bytes");

class FiberPack {
public:
    // Deepest quadtree level (the root is level 1): cells of 1/32768 of the patch. A strand
    // still small there (one of zero size among them) is listed at that level, so that neither
    // the insertion nor a ray's descent can run deeper.
    static constexpr int32_t kMaxDepth = 16;

    struct fiber_entry {
        fiber const* strand;
        fiber_entry const* next;
    };
    // One quadtree cell: its strands and its four children in the order (2x, 2y), (2x+1, 2y),
    // (2x+1, 2y+1), (2x, 2y+1).
    struct fiber_node {
        fiber_entry const* list;
        fiber_node* child[4];
        char hasChildren;
    };

    // An empty pack with thickness 1.
    FiberPack() = default;
    FiberPack(const FiberPack&) = delete;
    FiberPack& operator=(const FiberPack&) = delete;

    // A zeroed strand owned by the pack, not yet part of it; null when there is no memory.
    fiber* alloc_fiber();
    // Sorts a strand the pack made into the quadtree; false, and not sorted, when a point, radius
    // or its thickness is no finite number; false when there is no memory to list it (the pack
    // then holds the strand in fewer cells than its footprint meets).
    bool add_fiber(fiber* f);

    // The strands made by the pack, in the order made.
    uint64_t fiberCount() const { return strands_.getCount(); }
    fiber* fiberAt(uint64_t index) const;

    fiber_node const* root() const { return root_; }
    // The deepest level that holds a cell (0 while empty).
    int32_t deepest() const { return deepest_; }
    // Cells and list entries made, and the bytes of strands, cells and entries together.
    uint64_t nodeCount() const { return nodes_; }
    uint64_t entryCount() const { return entries_; }
    unsigned long memUsage() const { return strands_.memUsage() + tree_.memUsage(); }

    // The thickness factor (the script's box size).
    float thickness = 1.0f;

private:
    struct Insert;
    void insert(Insert& at, int32_t x, int32_t y, fiber_node** slot, int32_t depth);

    MultiAllocatorBiDir<fiber> strands_{8192, 32, 0};
    MultiAllocator<char> tree_{65536, 32, 8}; // cells and list entries
    fiber_node* root_ = nullptr;
    int32_t deepest_ = 0;
    uint64_t nodes_ = 0;
    uint64_t entries_ = 0;
};

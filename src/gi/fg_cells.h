// The hemisphere grids of final gathering. Every render thread owns one pack of grids, one level
// per row count from 0 to the grid side s (level i: i rows of cosine strata, 3i columns of
// azimuth), each with a balanced binary tree over its cells whose nodes hold the sums of the
// cells' running luminance estimates, so that the adaptive pass picks a cell by its estimate in
// logarithmic time. Everything is allocated when the frame is set up; gathering only overwrites.
#pragma once

#include <cstdint>

#include "core/rgb.h"

class SceneCore;
struct FgCellNode;

struct FgCell {
    FgCellNode* parent = nullptr;
    float power = 0.0f;
    float power2 = 0.0f;

    // Null for a leaf, the node itself for a node.
    virtual FgCellNode* is_cellnode() { return nullptr; }
    // Makes the sums of the subtree current. Nothing for a leaf.
    virtual void fillLs() {}

protected:
    ~FgCell() = default;
};

struct FgCellLeaf final : FgCell {
    rgb colour;        // sum of the cell's ray colours, then their mean
    float invDistance; // sum of 1 / hit distance of the cell's rays, then the harmonic distance
    int32_t count = 0; // rays traced in the cell
    int32_t open = 0;  // of those, the rays of a cached gather that met the background and brought nothing

    // Every node from the parent up to the root becomes the sum of its children.
    void update();
};

struct FgCellNode final : FgCell {
    FgCell* left = nullptr;
    FgCell* right = nullptr;

    FgCellNode* is_cellnode() override { return this; }
    void fillLs() override;
};

struct FgCellPackLevel {
    FgCellLeaf* cells = nullptr; // M x N, column-major: column k, row j at k x M + j
    FgCellNode* nodes = nullptr; // M x N
    int32_t used = 0;
    FgCell* root = nullptr;
    int32_t M = 0, N = 0;

    FgCellLeaf& cell(int k, int j) { return cells[k * M + j]; }
    // A tree over count cells from the level's node buffer.
    FgCell* build_tree(FgCellLeaf* first, int count, FgCellNode* parent);
    // From the root: right (less the left power) while x exceeds the left power, else left.
    FgCellLeaf* find_power(float x) const;
};

struct FgCellsHolder;

// A cache line of its own for each thread's pack: its gather count changes with every gather.
struct alignas(64) FgCellPack {
    FgCellPackLevel* levels = nullptr; // side + 1
    FgCellsHolder* holder = nullptr;
    // Gathers of the thread's final gatherers: written only by the owning thread, read once the
    // threads of a task have ended.
    uint64_t gathers = 0;

    // False when memory runs out (what was made is released).
    bool gradient_mesh_init(FgCellsHolder* owner);
    void gradient_mesh_exit();
};

struct FgCellsHolder {
    int32_t raysPerCell = 1;
    int32_t side = 0;
    int32_t count = 0;
    SceneCore* scene = nullptr;
    FgCellPack* packs = nullptr;

    FgCellsHolder() = default;
    FgCellsHolder(FgCellsHolder const&) = delete;
    FgCellsHolder& operator=(FgCellsHolder const&) = delete;
    ~FgCellsHolder() { release(); }

    // Sizes the grids for samples S and a rays per cell (side ceil(sqrt(max(S, 1) / a / 3))) and
    // makes one pack per thread unless the packs exist. False when memory runs out.
    bool update(int samples, int raysNMultiplier, int threads);
    // Releases every pack ("DBG gmesh exit" with debug bit 0x4); the next update rebuilds them.
    void free();

    FgCellPack* pack(int thread) const {
        return packs && thread >= 0 && thread < count ? &packs[thread] : nullptr;
    }
    // Gathers of every pack since the packs were made or the counts were cleared.
    uint64_t gathers() const;
    void clearGathers();

    // The side of the grids for samples and rays per cell.
    static int sideFor(int samples, int raysNMultiplier);

private:
    void release();
};

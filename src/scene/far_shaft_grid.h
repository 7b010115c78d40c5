// The shadow shafts toward a flat emitter far beyond the scene (a rectangle light a thousand
// units away, as the sky's sun is) are thin and all run toward the emitter's centre. Seen from
// that centre, the shaft from a point covers the point's own direction, widened sideways only by
// the emitter's half size times (1 / depth - 1 / the point's depth) at each depth from the
// emitter's plane. A grid over those directions lists in each cell the shapes whose box, seen
// from the centre and widened by the most any shaft from a point of the scene spreads before
// it reaches the box's depth, covers the cell, nearest the emitter first. A point's shaft then
// takes its cell's list, skips the shapes that lie behind the point or beside its own shaft, and
// filters the rest with the octree gather's tests, instead of descending the tree: the shapes it
// keeps are again every shape any ray of the shaft can meet.
//
// A grid is made for one tree whose shapes stand still and one emitter that stands still, before
// or while the frame's rays read it, and is only read afterwards.
#pragma once

#include "core/vec.h"

#include <cstdint>

class Octree;
class Shape;
struct ShadowShaft;

class FarShaftGrid {
public:
    // The most cell entries a grid takes (4 bytes each) and the most shapes (32 bytes each); a
    // scene that needs more gathers through the tree. With at most 2^20 cells of 4 bytes a grid
    // stays below 200 MB, and below the tree's own size for its shapes.
    static constexpr uint64_t entryBound = uint64_t(1) << 24;
    static constexpr uint64_t shapeBound = uint64_t(1) << 22;
    // An emitter counts as far when every shape lies at least this many of its half diagonals
    // from its plane.
    static constexpr float farRatio = 32.0f;

    // The grid for the tree's shapes and the emitter with these corners (in order around it);
    // null when the emitter is not far from every shape, a shape moves or has no box, the tree
    // keeps no list of its shapes, the grid would pass its bounds, or memory runs out.
    static FarShaftGrid* build(Octree const& tree, vec const corners[4]);
    static void release(FarShaftGrid* grid);

    // The shaft's shapes, with the meaning Octree::gatherShaft gives them (every shape that any
    // ray of the shaft can meet, each once, or count -1 when they are more than a shaft keeps;
    // often fewer shapes than the tree's gather keeps): true when answered; false, the shaft
    // untouched, when the grid cannot tell (other corners than its own, a point it does not cover).
    bool gather(ShadowShaft& shaft) const;

private:
    FarShaftGrid() = default;
    ~FarShaftGrid();

    // A shape seen from the emitter's centre: its box's directions (x, y) and its least depth,
    // the reciprocal of that depth.
    struct Record {
        float x0, x1, y0, y1;
        float nearDepth, reach;
        Shape* shape;
    };

    Shape* const* staticList_ = nullptr;
    vec corners_[4];
    vec wideCorners_[4];       // the emitter widened by what the rays' ends lie off it
    vec centre_, ax_, ay_, n_; // the directions' axes and the plane's unit normal toward the scene
    // The sideways spread of a shaft per unit of (1 / depth - 1 / apex depth), on each axis.
    float spreadX_ = 0.0f, spreadY_ = 0.0f;
    // Depths and directions are taken to this much (the rays' and the boxes' rounding).
    float depthMargin_ = 0.0f, slack_ = 0.0f;
    float farDepth_ = 0.0f; // the deepest point of any box: no grid answers beyond it
    float x0_ = 0.0f, y0_ = 0.0f, cellsPerX_ = 0.0f, cellsPerY_ = 0.0f;
    int nx_ = 0, ny_ = 0;
    Record* records_ = nullptr;     // nearest first
    uint32_t* cellStart_ = nullptr; // nx * ny + 1 offsets into cellRecords_
    uint32_t* cellRecords_ = nullptr;
};

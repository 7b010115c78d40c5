// The photons of a built map sorted into a uniform grid of cells over their bounding box. Where a
// neighbourhood holds few photons (most of a caustics map: a bright patch or two in a scene that
// is otherwise dark to it) the kd descent visits many nodes for each photon it finds, and a
// search that finds nothing still walks the tree down; the cells hand over the photons of the
// neighbourhood's box in a few contiguous runs, or say at once that it holds none. Each photon
// keeps its place in the tree's leaf order, so that a sum over a neighbourhood can be taken in
// the order the kd descent takes it. Built once after the tree, then only read.
#pragma once

#include <cstdint>
#include <vector>

#include "core/vec.h"

struct kdel;
struct Photon;
class PhotonMap;

class PhotonCells {
public:
    // The cells a box around a query meets, as rows along x.
    struct Box {
        int x0, x1, y0, y1, z0, z1;
        uint32_t photons; // the photons the rows hold
    };

    // Sorts the photons of the map's tree into cells of about the size given (larger ones where
    // the photons' box would need too many). False, with no cells, when the tree holds no
    // photons, a photon lies farther out than a search can measure, a split does not order its
    // children (a photon on the wrong side of an ancestor's split) or memory runs out.
    bool build(PhotonMap const& map, float cellSize);
    // The cell size for a map searched with radii up to the given one: about a third of it. A
    // reduced search's box then spans a few cells each way, and the box of a search in a bright
    // patch holds few enough photons to be walked rather than left to the tree.
    static float sizeFor(float largestRadius) { return largestRadius * 0.35f; }
    void clear();
    bool built() const { return !photonOf.empty(); }
    // The tree the cells were sorted from.
    kdel const* root() const { return treeRoot; }
    // The rows of the cells that hold every photon whose distance to q along each axis is within
    // the reach, as a search's rounded squared distances measure it against the square of the
    // reach. False when q or the reach is not a number the cells can bound (the search then
    // walks the tree), and when the box spans too many rows to be worth walking; a box beyond
    // the photons holds none.
    bool box(vec const& q, float reach, Box& out) const;
    // f(first, end) for the photons of each row of the box (a run of places, cell after cell),
    // until f returns false; false then.
    template <class F> bool forEachRow(Box const& b, F&& f) const {
        for (int z = b.z0; z <= b.z1; z++)
            for (int y = b.y0; y <= b.y1; y++) {
                size_t row = (static_cast<size_t>(z) * size[1] + static_cast<size_t>(y)) * size[0];
                uint32_t first = start[row + b.x0], end = start[row + b.x1 + 1];
                if (first < end && !f(first, end)) return false;
            }
        return true;
    }
    // The photon at a place: its coordinates (each axis in an array of its own, readable three
    // places past the last photon, where they lie beyond any query), its place in the tree's
    // leaf order (left to right) and the photon itself.
    float const* coordinates(int axis) const { return axes[axis].data(); }
    // The components of the photons' packed normals (127 per unit), likewise.
    float const* normals(int axis) const { return normalAxes[axis].data(); }
    vec position(uint32_t i) const { return vec(axes[0][i], axes[1][i], axes[2][i]); }
    uint32_t leaf(uint32_t i) const { return leafOf[i]; }
    Photon const* photon(uint32_t i) const { return photonOf[i]; }
    int cells(int axis) const { return size[axis]; }
    // The largest coordinate (in magnitude) of a photon, or of a query, the cells take: beyond
    // it a search's squared distances could overflow into values the cells do not foresee.
    static constexpr float coordinateLimit = 1.152921504606847e18f; // 2^60

private:
    float lower[3] = {0, 0, 0};
    float inverse[3] = {0, 0, 0}; // cells per unit along each axis
    int size[3] = {0, 0, 0};
    std::vector<uint32_t> start; // the first place of each cell (x fastest), then the end
    std::vector<float> axes[3];
    std::vector<float> normalAxes[3];
    std::vector<uint32_t> leafOf;
    std::vector<Photon const*> photonOf;
    kdel const* treeRoot = nullptr;

    int cellOf(int axis, float c) const {
        int i = static_cast<int>((c - lower[axis]) * inverse[axis]);
        return i < size[axis] ? i : size[axis] - 1;
    }
};

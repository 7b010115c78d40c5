// Area-weighted sampling of a mesh's surface: the triangles with their running areas, a pick of one
// point from three uniform numbers, and a kd tree of the kept samples that thins new candidates to
// a minimum spacing (only between samples whose surfaces face the same way).
#pragma once

#include <cstdint>
#include <vector>

#include "core/vec.h"

class mesh_sampler {
public:
    struct triangle {
        vec p[3];
        int tag;
        double cumulative; // area of this and every earlier triangle
    };
    struct sample {
        vec pos;
        vec normal; // unit
        int tag;
    };
    // The conflict search around one candidate.
    struct Searcher {
        vec pos;
        vec normal;
        float radius;
        bool found;
    };
    // kd node: a leaf (axis -1) holds one sample; the first child holds coordinates below the
    // split, the second those at or above it. Children are node numbers, -1 for an empty slot.
    struct Node {
        int64_t first, second;
        float split;
        int32_t axis;
        int64_t parent;
        uint64_t sample;
    };

    // Running areas and the bounding box; the total area. Empties the kd tree.
    double init();
    // One point from three uniform numbers in [0, 1).
    void pick_sample(sample* out, const double r[3]) const;
    // Whether a kept sample conflicts with the searcher's point.
    bool conflicts(Searcher& s) const;
    // Keeps the sample in the tree; with a box, new nodes split the box down to the minimum cell.
    void dynamicAdd(const sample& s, const vec* boxMin, const vec* boxMax, float minCell);

    std::vector<triangle> triangles;
    std::vector<sample> samples; // in the order of keeping
    std::vector<Node> nodes;
    int64_t root = -1;
    vec boxMin, boxMax;

private:
    int64_t leaf(uint64_t sampleIndex, int64_t parent);
    // Nodes splitting the box at its middle, one below the other, ending in the sample's leaf.
    int64_t chain(uint64_t sampleIndex, vec lo, vec hi, float minCell, int64_t parent);
    void search(int64_t node, Searcher& s) const;
};

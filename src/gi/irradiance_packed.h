// A read-only copy of the irradiance cache's tree laid out for lookups: the nodes in the order a
// walk visits them (a node, then its children in octant order) and each node's samples side by
// side, one array per field, starting at a multiple of four, so that a lookup tests four samples
// at once instead of following one link per sample. It holds what the tests read (position,
// radius, normal, radius weight), the irradiance and gradients that lookups add up, and a pointer
// to each sample. The cache makes it when a render only reads the tree and stops using it as soon
// as a sample is placed or blended; a lookup that finds none walks the tree itself, with the same
// result. Where the processor has AVX2 lookups take eight samples at a time, decided once when the
// copy is made.
#pragma once

#include <cstdint>
#include <memory>

#include "core/vec.h"
#include "gi/irradiance_octree.h"

struct IrradiancePacked {
    struct Node {
        vec lower, upper; // the box of the subtree's samples (empty: lower above upper)
        float reach;      // the largest radius in the subtree
        uint32_t first;   // the node's first sample slot, a multiple of four
        uint32_t count;   // its samples
        int32_t child[8]; // the children by octant, -1 for none
        int32_t block;    // the node's ChildBlock, -1 without children

        // As ioctreenode::boxDistance2, on the copied box.
        float boxDistance2(vec const& p) const { return ioBoxDistance2(lower, upper, p); }
    };

    // The deepest level below the root a copy holds (a float edge halves to zero in fewer): the
    // lookups walk it with one entry a level on the stack.
    static constexpr int maxDepth = 288;

    // Copies the tree under root; false (and nothing kept) when memory runs out or the tree is
    // deeper than maxDepth. The caller makes
    // sure that no sample is placed while it copies. allowWide false keeps lookups to four samples
    // at a time also where the processor could take eight.
    bool build(ioctreenode const* root, bool allowWide = true);

    // Whether lookups take eight samples at a time (AVX2); their sums are the same either way.
    bool wide = false;

    // A number no other copy made in this process has, taken by each successful build (0 before
    // one): what a list gathered from a copy remembers it by, never the copy's address, which a
    // rebuilt copy may share.
    uint64_t buildNumber = 0;

    // The boxes and reaches of a node's children side by side, one array per field, so that the
    // eight are tested at once; a missing child has index -1 and an empty box. Each child's
    // sample slots and block follow, so that a walk goes down from here without its Node.
    //
    // A child without samples of its own whose one child has the same box and reach (a link in a
    // chain of nodes down to where the samples are) passes each test exactly when that child
    // does: its entry leads straight to the first node down the chain that holds samples, has
    // other children or another box, so that a walk does not test the same box twice. `chain`
    // says how: the number of nodes passed over in its low four bits (at most maxChain), above
    // them their octants plus one, four bits each, the last passed over lowest.
    //
    // Each child's entry also holds the box of the normals of every sample in its subtree
    // (those with a coordinate that is not finite left out, which no lookup with a positive
    // angle cut accepts; no such sample: lower FLT_MAX, upper -FLT_MAX). Where no normal in that
    // box reaches the cut with the query's normal, no sample below it is accepted: see
    // normalBound.
    static constexpr int maxChain = 7;
    struct alignas(64) ChildBlock {
        float lowerX[8], lowerY[8], lowerZ[8], upperX[8], upperY[8], upperZ[8], reach[8];
        int32_t child[8];
        uint32_t first[8], count[8]; // Node::first and Node::count of the node the entry leads to
        int32_t block[8];            // its Node::block
        uint32_t chain[8];
        float normalLower[3][8], normalUpper[3][8]; // by axis, then octant
    };

    // The box of a node's own samples and their largest radius, by the node's first slot / 4, for
    // the nodes of more than ownFrom samples: where it lies beyond reach, so does each sample, and
    // a walk passes over them without reading them; where the box lies farther than the nearest
    // sample found so far, the nearest search does. A node with a radius below 0 or a coordinate
    // or radius that is not a number has an infinite radius here, which rules nothing out.
    static constexpr uint32_t ownFrom = 16;
    struct alignas(32) Own {
        float lower[4]; // x, y, z and the largest radius, so that the box loads as two quads
        float upper[4]; // x, y, z and 0
        float reach() const { return lower[3]; }
    };
    std::unique_ptr<Own[]> own;

    // The stack of a walk in the copy's order (a node's samples, then its children in octant
    // order), one level a block with the octants still to walk, and the node it walks next: the
    // lowest octant left at the top, whose slots and block its entry holds.
    struct WalkStack {
        struct Level {
            int32_t block;
            uint32_t children; // the octants still to walk
        };
        Level level[maxDepth + 1];
        int top = 0;

        void push(int32_t block, uint32_t children) { level[top++] = {block, children}; }
        // False when the walk is done.
        bool next(IrradiancePacked const& p, uint32_t& first, uint32_t& count, int32_t& block) {
            if (!top) return false;
            Level& l = level[top - 1];
            ChildBlock const& b = p.blocks[l.block];
            int const o = __builtin_ctz(l.children);
            first = b.first[o];
            count = b.count[o];
            block = b.block[o];
            l.children &= l.children - 1;
            if (!l.children) top--;
            return true;
        }
    };

    std::unique_ptr<Node[]> nodes; // the root first
    uint32_t nodeCount = 0;
    std::unique_ptr<ChildBlock[]> blocks;
    // The sample fields, one array each, slots of a node beyond its count padded with zeros.
    std::unique_ptr<float[]> fields;
    float const *px = nullptr, *py = nullptr, *pz = nullptr, *radius = nullptr;
    float const *nx = nullptr, *ny = nullptr, *nz = nullptr, *radiusWeight = nullptr;
    float const* irradiance[3] = {};   // r, g, b
    float const* rotGrad[3][3] = {};   // [channel][axis]
    float const* transGrad[3][3] = {}; // [channel][axis]
    std::unique_ptr<illumdata const*[]> sample;
    uint32_t slotCount = 0;
};

// The largest cosine N . n, rounded as a lookup rounds it ((x + y) + z, each product and sum
// rounded to nearest), of a normal n in the box lower..upper: by axis the larger of the products
// with the box's two ends, added in the lookup's order. Rounding to nearest never puts a larger
// exact value below a smaller one, so no rounded N . n of a normal in the box lies above it. A
// query normal that is not finite makes it not a number.
inline float normalBound(vec const& N, vec const& lower, vec const& upper) {
    auto most = [](float n, float lo, float hi) {
        float const a = n * lo, b = n * hi;
        return b > a ? b : a;
    };
    return most(N.x, lower.x, upper.x) + most(N.y, lower.y, upper.y) + most(N.z, lower.z, upper.z);
}

// Whether this processor (and its system) runs AVX2 instructions; asked once.
bool ioCpuHasAvx2();

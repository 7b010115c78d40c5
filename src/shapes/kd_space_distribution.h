// A piecewise-constant importance distribution over the unit square, kept twice: as a flat table
// of weighted rectangles (cumulative probabilities, for drawing points) and as a kd tree whose
// leaves are those rectangles (for the density at a point). The samplers build it from
// measurements; presampled lights draw from it on every render thread at once.
#pragma once

#include <cstdint>
#include <vector>

#include "core/multi_allocator.h"
#include "core/threads.h"

// An axis-aligned box of up to three dimensions, handed around by the samplers.
struct KdOrtoSpace {
    float lower[3];
    float upper[3];
    int dims;

    float extent(int i) const { return upper[i] - lower[i]; }
    float volume() const {
        float v = 1.0f;
        for (int i = 0; i < dims; i++)
            v *= extent(i);
        return v;
    }
    static KdOrtoSpace unitSquare() { return KdOrtoSpace{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, 2}; }
};
// The same box used with two dimensions.
using Kd2OrtoSpace = KdOrtoSpace;

template <int D> class KdSpaceDistribution;

template <> class KdSpaceDistribution<2> {
public:
    struct Rectangle {
        float weight; // leaf weight while building; cumulative probability once finalised
        float x0, y0;
        float dx, dy;
    };

    struct Node {
        float value;  // inner: split position; leaf: weight, then probability
        int32_t axis; // 0 or 1 inside, -1 for a leaf
        Node* left;
        union {
            Node* right;
            uint64_t rect; // a leaf's rectangle index
        };
    };

    class Builder {
    public:
        Builder() = default;
        Builder(Builder const&) = delete;
        Builder& operator=(Builder const&) = delete;

        // The node allocator (not owned), an optional mutex (not owned) and the distribution built.
        void setup(MultiAllocatorSmallBase* nodeAllocator, _c_mutex* lock, KdSpaceDistribution* target);

        // A leaf of the weight over the box; only a weight above 0 gets a rectangle. Null when out
        // of memory. Thread-safe through the mutex.
        Node* addLeaf(KdOrtoSpace const& box, float weight);
        // An inner node splitting axis at position, children null. Thread-safe through the mutex.
        Node* addInner(int axis, float position);
        // Turns the collected leaves into the target's table and tree; the total weight (0 when
        // no leaf had weight, and the target then stays empty).
        float finalize(Node* root);

        MultiAllocatorSmallBase* nodes = nullptr;
        _c_mutex* mutex = nullptr;
        KdSpaceDistribution* target = nullptr;
        // The rectangles in the order their leaves were added; emptied by finalize.
        std::vector<Rectangle> rects;

    private:
        void* allocNode(unsigned long bytes);
    };

    // Draws the point for uniform numbers u, v in [0,1) into p; returns its density.
    float sample(float u, float v, float* p) const {
        uint64_t i = find(u);
        Rectangle const& r = rectangles[i];
        float c = i ? rectangles[i - 1].weight : 0.0f;
        float prob = r.weight - c;
        p[0] = r.x0 + r.dx * (u - c) / prob;
        p[1] = r.y0 + r.dy * v;
        return prob / (r.dx * r.dy);
    }
    // The first rectangle whose cumulative value is not less than u.
    uint64_t find(float u) const {
        uint64_t low = 0, high = count;
        while (low != high) {
            uint64_t mid = (low + high) / 2;
            if (u > rectangles[mid].weight)
                low = mid + 1;
            else
                high = mid;
        }
        return low < count ? low : count - 1;
    }
    // The leaf holding point p (x, y).
    Node const* leafAt(float const* p) const {
        Node const* n = root;
        while (n && n->axis >= 0)
            n = (p[n->axis] >= n->value || !n->left) ? n->right : n->left;
        return n;
    }
    // Density of the distribution at p; 0 in leaves that have no weight.
    float density(float const* p) const {
        Node const* n = leafAt(p);
        if (!n || !(n->value > 0.0f)) return 0.0f;
        Rectangle const& r = rectangles[n->rect];
        return n->value / (r.dx * r.dy);
    }
    bool empty() const { return count == 0; }

    Rectangle* rectangles = nullptr;
    uint64_t count = 0;
    Node* root = nullptr;
};

// The part of the unit square with u + v <= 1, for distributions over triangles. Rectangles are
// clipped so that their corners (x0 + dx, y0) and (x0, y0 + dy) lie inside; the factor 2 gives
// the triangle the measure 1.
struct KdSpaceTriangleModeFinisher {
    using Rectangle = KdSpaceDistribution<2>::Rectangle;
    static float probabilityVolume(Rectangle const& r);
    // Maps p (two numbers in [0,1)) uniformly into the rectangle's part inside the triangle;
    // returns probabilityVolume.
    static float randomizeFinish(Rectangle const& r, float* p);
};

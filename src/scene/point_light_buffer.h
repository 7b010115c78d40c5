// The shapes that the shadow rays toward one fixed point (a point light's) can meet, sorted by the
// direction from that point: a cube map around the point whose cells list, each, every shape of
// the octree that a segment from the point in a direction of that cell can meet, nearest first.
// A shadow ray lies in the one cell of its direction and can meet only the shapes of that cell
// that come nearer to the point than the ray is long: those are tested alone instead of walking
// the tree.
//
// The lists are made from the tree's own elements (every list the walk could test, the lists of
// leaves not yet expanded included, and the static list, whose shapes every cell holds). A shape
// whose kind gives its bounds here (triangles, rectangles, polygons, spheres) is placed once, by
// them; any other by the box of every element that lists it. Every box is widened by a margin
// that covers the rays' surface offsets and the rounding of the tests. A cell keeps at most
// `capacity` shapes, each with the part of the cell it is seen in: past them, only rays shorter
// than the nearest shape left out use the cell.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/vec.h"
#include "shapes/oct_travers.h"

class Octree;
class Shape;

class PointLightBuffer {
public:
    enum {
        side = 64,     // cells along a face's edge
        capacity = 32, // shapes a cell keeps at most
    };

    // A shape of a cell: the least distance from the point at which a ray can meet it (a ray
    // tests it only when it is at least that long), and the part of the cell it is seen in, in
    // 255ths of the cell's width along each of the face's two axes.
    struct Entry {
        float key;
        uint8_t u0, u1, v0, v1;
        Shape* shape;
    };
    struct Cell {
        uint32_t first; // index of its first entry
        uint32_t count;
        float reach; // rays shorter than this may use the list
    };

    // Builds the buffer of the point over the tree; null without memory, when the point or the
    // tree's box is not finite, or when the tree's elements cannot be read as a whole. The tree
    // must not change meanwhile (no ray walks it).
    static PointLightBuffer* build(Octree const& tree, vec const& point);
    // The buffers of n points at once (out[i] for points[i], null where build gives null), on up
    // to `threads` threads: the tree is read once for all of them.
    static void buildAll(Octree const& tree, vec const* points, int n, PointLightBuffer** out, int threads);
    static void release(PointLightBuffer* b);

    vec const& point() const { return point_; }

    // The cell of the direction from the point outward (the reverse of a shadow ray's direction)
    // and the place of the direction in it (0 to 255 along each axis); null for a direction
    // without a largest component (zero or not finite).
    Cell const* cellOf(vec const& outward, float& qu, float& qv) const {
        float ax = outward.x < 0.0f ? -outward.x : outward.x;
        float ay = outward.y < 0.0f ? -outward.y : outward.y;
        float az = outward.z < 0.0f ? -outward.z : outward.z;
        int face;
        float w, u, v;
        if (ax >= ay && ax >= az) {
            face = outward.x < 0.0f ? 1 : 0;
            w = ax, u = outward.y, v = outward.z;
        } else if (ay >= az) {
            face = outward.y < 0.0f ? 3 : 2;
            w = ay, u = outward.x, v = outward.z;
        } else {
            face = outward.z < 0.0f ? 5 : 4;
            w = az, u = outward.x, v = outward.y;
        }
        if (!(w > 0.0f) || !(w <= 3.4e38f)) return nullptr;
        int const i = index(u / w, qu);
        int const j = index(v / w, qv);
        return &cells_[(face * side + i) * side + j];
    }

    // The cell index of a ratio in [-1, 1] (clamped outside), and the place in the cell.
    static int index(float r, float& q) {
        float const f = (r + 1.0f) * (0.5f * side);
        int i = f > 0.0f ? (f < float(side) ? int(f) : side - 1) : 0;
        q = (f - float(i)) * 255.0f;
        q = q > 0.0f ? (q < 255.0f ? q : 255.0f) : 0.0f;
        return i;
    }

    uint64_t bytes() const;

    // The shapes a shadow ray must be tested against, written to `list` (room for `capacity`): a
    // ray that starts at or after its origin and ends at `point` (aimed at it as a light aims its
    // shadow rays) can meet no others. The count, or -1 when the buffer cannot tell (another
    // point, a ray longer than its cell serves, no direction).
    int listFor(OctTravers const& r, vec const& point, Shape** list) const {
        if (!(point_.x == point.x && point_.y == point.y && point_.z == point.z) || !(r.minDist >= 0.0f))
            return -1;
        float qu, qv;
        Cell const* c = cellOf(-r.direction, qu, qv);
        if (!c || !(r.dist < c->reach)) return -1;
        Place const* e = places_ + c->first;
        Place const* const end = e + c->count;
        Shape* const* shapes = shapes_ + c->first;
        int n = 0;
        // The place in 255ths of the cell rounded down: a part of the cell from whole 255ths a
        // to b holds the place when a <= qi and qi <= b (a few places just past b count as in).
        int const ui = int(qu), vi = int(qv);
        for (; e != end && e->key <= r.dist; e++)
            if (e->u0 <= ui && ui <= e->u1 && e->v0 <= vi && vi <= e->v1)
                list[n++] = shapes[e - (places_ + c->first)];
        return n;
    }

    // Building: a new empty buffer (null without memory), and its cells from the gathered ones
    // (`capacity` entries a cell, counts[i] of them used); false without memory.
    static PointLightBuffer* make();
    bool fill(vec const& point, Entry* entries, uint8_t const* counts, float const* reach);

private:
    PointLightBuffer() = default;

    vec point_;
    Cell cells_[6 * side * side];
    // The entries cell after cell, nearest first in each: what a ray reads of every entry (key
    // and part of the cell) apart from the shapes, which it reads only for those it tests.
    struct Place {
        float key;
        uint8_t u0, u1, v0, v1;
    };
    Place* places_ = nullptr;
    Shape** shapes_ = nullptr;
    uint32_t total_ = 0;
};

// Records of the octree and the scene store that shapes are handed: the traversal record, box
// requests, size hints, the rebuild collector, the serialiser, the preview's edge drawer and the
// energy-grid records.
// The preview's edge drawer is still a stand-in (the fields and operations shapes use); it is
// replaced with the preview.
#pragma once

#include "core/cube.h"
#include "core/rgb.h"
#include "core/vec.h"
#include "shapes/ray_core.h"
#include "shapes/rebiner.h"

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

class Shape;
struct OctElement;
struct OctreeBase;

// Per-hit storage a shape may use inside the traversal record (copied by Shape::copyHitData).
struct alignas(8) _is_shape_custom_storage {
    unsigned char bytes[104];
};
// The most bytes of hit data a shape other than a CSG keeps at the front of that storage for its
// normal (Shape::leadingHitBytes): an instance's placement takes the front, and the hit's own
// bytes ride behind it.
constexpr int shapeLeadingHitBytesMax = 24;

struct is_res_storeage;

// Exit of the ray from the current leaf: distance and face (axis * 2, + 1 for the upper face).
struct OctNextLeafInfo {
    float dist;
    int face;
};

// Where a ray leaves a cell: distance and face (axis * 2, + 1 for the upper face; -1 for a ray
// without direction). Ties keep the earlier axis. The walk steps by it; whatever decides where a
// walk stops uses the same arithmetic.
inline void octCellExit(Cube const& c, vec const& origin, vec const& direction, OctNextLeafInfo& exit) {
    float best = FLT_MAX;
    int face = -1;
    for (int a = 0; a < 3; a++) {
        float d = direction[a];
        if (d == 0.0f) continue;
        bool up = d >= 0.0f;
        float t = ((up ? c.upper[a] : c.lower[a]) - origin[a]) / d;
        if (t < best) {
            best = t;
            face = a * 2 + (up ? 1 : 0);
        }
    }
    exit.dist = best;
    exit.face = face;
}

// The traversal record handed to Shape::collide and Shape::normal: the ray itself. The walk
// reads origin, direction, distance, start distance (minDist) and the root (thread, time, no-hit
// marker) and keeps the current leaf in `leaf` between walks of the same ray.
struct OctTravers : RayCore {
    enum : uint8_t {
        walkResumed = 0x80, // the walk was resumed behind a refused hit
    };

    _is_shape_custom_storage custom;
    uint8_t walkFlags = 0;
    // The point by which the walk entered the current leaf (the start point, or the entry point
    // with its entry-face coordinate pushed beyond the face); expanding a lazy leaf follows it.
    vec walkPoint;
    // The generation of lazily expanded leaves of the walked tree as the walk started
    // (Octree::startWalk); 0, which keeps every replaced leaf, for a record that no walk started.
    int32_t walkGeneration = 0;

    // Steps of the octree walk (see octree_traverse.cpp).
    void getEntrance(OctreeBase const& tree);
    void fixEntrance(OctreeBase const& tree);
    void nextCollide8t();
    void nextCollide8tLoopCut(OctElement const* previous);
    bool nextCollide8tLoopMove();
    OctElement const* findNextLeaf(OctNextLeafInfo& exit) const;
    // Descends from an element to the leaf that holds the point at the ray's time.
    OctElement* getLeaf(OctElement const* from, vec const& p) const;

    // Save and restore the current hit (distance, hit shape and its own hit data); defined with
    // Shape in shapes/shape.h, since they call the hit shape's copyHitData.
    void storeResult(is_res_storeage* out) const;
    void restoreResult(is_res_storeage const* in);
};

struct is_res_storeage {
    float dist;
    Shape* shape;
    _is_shape_custom_storage custom;
};

struct CellTestFrame;

// Records that carry an instance-nesting depth through box and area computations. A builder that
// tests many shapes against one cell may also hand that cell made ready for the exact tests of
// planar shapes (shapes use it only when it was made from the cell they are asked about), and
// tell a shape that the box its cubes() gave (answer 1) was found to meet the cell, so that the
// shape need not make and test it again.
struct InstanceShapeBBoxInfo {
    int nesting;
    CellTestFrame const* frame = nullptr;
    bool boxMeetsCell = false;
};
struct InstanceShapeAreaInfo {
    int nesting;
};

// The request handed to Shape::cubes: a box to fill, the nesting counter and the time span.
struct ShapeCubesInfo {
    CubeTime* box;
    InstanceShapeBBoxInfo* bb;
    float timeStart, timeEnd;
};

// A shape's three extents, largest first.
struct OctSizeInfo {
    float size[3];
};

class Octree;

// The shapes collected by an incremental octree rebuild. A rebuild gathers them in its store,
// each shape once: a collected shape has its object's back pointer cleared until the shape is
// placed again (a shape whose back pointer is null was removed or is already collected).
// Without a store they go into the caller's array.
struct OctRebuildCore {
    Shape** list;
    int count, capacity;
    std::vector<Shape*>* store = nullptr;
    Cube region{};
    Octree* tree = nullptr;
    // The rebuild's own collection (set by the octree code, which knows the back pointers).
    void (*collector)(OctRebuildCore& core, Shape* s) = nullptr;

    void collectShape(Shape* s) {
        if (collector)
            collector(*this, s);
        else if (count < capacity)
            list[count++] = s;
    }
};
struct OctRebuildInfo {
    OctRebuildCore core;
    uint64_t handed = 0; // new-shape records handed down (in the builder's array one level up)
    uint8_t mode = 0;    // 0 look for what to rebuild, 1 collect and release, 2 nothing
};

// The preview's wire drawing: one call per edge.
struct CubeDrawInfo {
    void (*edge)(void* context, vec const& a, vec const& b);
    void* context;

    void draw(vec const& a, vec const& b) {
        if (edge) edge(context, a, b);
    }
};

// One energy sub-face of a shape.
struct EnergySubFace {
    vec centre;
    vec normal; // unit length
    float area;
};

// An object's energy grid: cell counts along u and v, the word the shape's allocNrgExtras
// returned, and width * height cell colours.
struct e_data {
    int32_t width, height;
    intptr_t extras;
    rgb* colors;
};
using e_bound = e_data;

// Continuous cell coordinates of a surface point (cell k covers [k, k+1)), and whether u and v
// wrap around.
struct EnergyHitInfo {
    float u, v;
    bool wrapU, wrapV;
};

// What a shadow walk hands an object's blend: the shadow ray at the crossed object's hit and the
// light filter colour accumulated along the segment so far.
struct OctTraversBlend {
    RayCore* ray;
    rgb* filter;
};

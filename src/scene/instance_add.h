// Making instances: the description of one instance that the scene commands and the object
// importers fill in and hand to a group.
#pragma once

#include <cstdint>

#include "core/vec.h"

class ObjectHolder;
class ShapeNode;
class Texture;
class VertexMap;
class MeshExt;

// True when the placement's rows span space: none scaled to nothing, all finite. A flat
// placement makes no instance.
bool placementIsSolid(axis const& axes);

struct InstanceAddData {
    axis axes = axis::identity();
    // The frame of a mesh marker found at the current point (identity when none).
    axis markerAxes = axis::identity();
    vec position{0.0f, 0.0f, 0.0f};
    ShapeNode* node = nullptr;
    Texture* clip = nullptr; // may be null
    // Handed to the instance record unchanged; the second, when set, points to a one-word record
    // holding the colour texture that filters the instance's colours.
    void* extras[2] = {nullptr, nullptr};
    uint8_t marker = 0; // the marker axes belong to the current point

    // Places the described instance into the group, its lights sampled without a variance
    // record (so not at all); nothing without a group.
    void add(ObjectHolder* group) const;
};

// What the instance templates hand each point to: the object importer's instance transformers,
// which change the description of the instance at a point.
class InstanceTransformers {
public:
    // Seeds the transformers' random numbers for the next point.
    virtual void init_seed(int seed) = 0;
    // point: what the mesh processor knows of the point (MeshProcessor::PointInfo), or null for
    // a vertex-map point.
    virtual void transform(InstanceAddData& d, void const* point) = 0;

protected:
    ~InstanceTransformers() = default;
};

// A vertex-map template: one instance per point of the map, placed by the map's values.
struct vmap_instance_info {
    axis axes;             // the template's placement
    vec position;
    ShapeNode** node;      // the node placed at every point
    InstanceTransformers* transformers; // may be null
    int32_t word;          // carried for the importer
    VertexMap* map;
    // Component offsets into a point's values, two signed 32-bit halves each (a negative offset
    // means absent; the position must be present): position in the low half and rotation
    // (heading, pitch, bank in radians) in the high half of the first word; scale in the low
    // half and colour (four values) in the high half of the second.
    uint64_t offsets[2];
    int32_t seedOffset; // negative when absent

    static uint64_t packOffsets(int32_t low, int32_t high) {
        return uint64_t(uint32_t(low)) | (uint64_t(uint32_t(high)) << 32);
    }
};

// The per-tag extras of a mesh template: the node and one extras word per surface tag.
struct MeshNodeExtras {
    ShapeNode* node;
    void** entries;
    uint64_t count;
};

// A mesh template: one instance per point of the mesh, in the mesh processor's point order; a
// marker (a triangle and a line sharing a point, in a polygon group) gives its instance the
// marker's frame and places none at its other points.
struct MeshInstanceInfo {
    axis axes;
    vec position;
    MeshNodeExtras* extras;
    InstanceTransformers* transformers; // may be null
    int32_t word;
    MeshExt* mesh;
};

// The bulk placements (the group may be null: the points are walked and the transformers run,
// but no instance is made). Individual failures are skipped; both return 1.
int addInstancesFromVmap(ObjectHolder* group, vmap_instance_info& info);
int addInstancesFromMesh(ObjectHolder* group, MeshInstanceInfo& info);

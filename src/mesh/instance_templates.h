// Instance templates: one instance per point of a vertex map, placed by the point's values, or
// per point of a mesh, where markers give their instances the marker's frame. The transformers
// of the description change each instance before it is placed.
#pragma once

#include <cstdint>

#include "core/vec.h"

class InstanceTransformers;
class MeshExt;
class ObjectHolder;
class ShapeNode;
class VertexMap;

// A vertex-map template: one instance per point of the map, placed by the map's values.
struct vmap_instance_info {
    axis axes; // the template's placement
    vec position;
    ShapeNode** node;                   // the node placed at every point
    InstanceTransformers* transformers; // may be null
    int32_t word;                       // carried for the importer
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

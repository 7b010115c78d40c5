// Making instances: the description of one instance that the scene commands and the object
// importers fill in and hand to a group.
#pragma once

#include <cstdint>

#include "core/vec.h"

class ObjectHolder;
class ShapeNode;
class Texture;
struct AdaptiveVarianceInfo;
struct InstanceNode;
struct LightInfo;

// True when the placement's rows span space: none scaled to nothing, all finite. A flat
// placement makes no instance.
bool placementIsSolid(axis const& axes);
// True when a row's squared length, or the determinant of finite rows, passes the float range:
// the scale is too large for the floats that keep the placement.
bool placementOverflows(axis const& axes);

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

// Makes the light that stands for the lights of the node an instance places, adds it to the
// group and returns its entry (null when it cannot be made). importance: the node's lights are
// drawn by their importance at the shading point rather than by their power.
using InstanceLightMaker = LightInfo* (*)(ObjectHolder& group, InstanceNode* record, ShapeNode* target,
                                          AdaptiveVarianceInfo const& variance, bool importance);
// The lights, which sit above the scene store, register their maker when an instance starts;
// placing an instance whose lights are to be sampled fails until one is registered.
void setInstanceLightMaker(InstanceLightMaker maker);

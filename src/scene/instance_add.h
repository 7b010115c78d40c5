// Making instances: the description of one instance that the scene commands and the object
// importers fill in and hand to a group.
#pragma once

#include <cstdint>

#include "core/vec.h"

class ObjectHolder;
class ShapeNode;
class Texture;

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

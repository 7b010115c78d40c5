// The placement of a mesh object: where the object set puts its geometry in the world.
// Stand-in until meshes are built: the placement fields that the shader graph reads.
#pragma once

#include <cstdint>

#include "core/vec.h"

struct OsMeshAddInfoBase {
    vec position;
    axis axes;      // rows: the object's x, y and z axes in the world
    uint32_t flags; // bit 15: image textures follow instances
};

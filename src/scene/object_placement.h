// The placement of a mesh object: where the object set puts its geometry in the world, and how.
// Declared here, below the materials, because a material compile reads it (textures that follow
// the object's instances, mappings in the object's frame); the add flags and the record the
// meshes are added with stay with the meshes (mesh/os_mesh_add_info.h).
#pragma once

#include <cstdint>

#include "core/vec.h"

struct OsMeshAddInfoBase {
    vec position;
    axis axes;      // rows: the object's x, y and z axes in the world (rows may carry scale)
    uint32_t flags; // the add flags (mesh/os_mesh_add_info.h), and per-polygon flags forced on every polygon
};

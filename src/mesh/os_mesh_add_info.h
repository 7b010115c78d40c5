// The placement of a mesh object: where the object set puts its geometry in the world, and how.
#pragma once

#include <cstdint>

#include "core/vec.h"

class OsBase;

struct OsMeshAddInfoBase {
    vec position;
    axis axes;      // rows: the object's x, y and z axes in the world (rows may carry scale)
    uint32_t flags; // the add flags below, and per-polygon flags forced on every polygon
};

// Add flags of a mesh.
enum : uint32_t {
    OSMESH_RECTANGLE_LEMS = 0x1000,   // a rectangular quad becomes one rectangle
    OSMESH_USE_SURFACE_MAP = 0x2000,  // every triangle goes through the surface switch
    OSMESH_INSTANCE = 0x8000,         // image textures follow the instances of the group
    OSMESH_EXPAND_MB_STATIC = 0x10000, // triangles whose corners do not move become static
    OSMESH_COMPRESS_NORMALS = 0x20000,
    OSMESH_NO_MB = 0x40000,           // no motion blur at all
    OSMESH_FLIP_NORMALSIDE = 0x80000, // every polygon's facing reversed
};

struct OsMeshAddInfo : OsMeshAddInfoBase {
    OsBase* objectSet = nullptr; // the set being added (filled by callers)
};

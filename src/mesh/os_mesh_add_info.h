// How a mesh object is added: its add flags, and the placement record (scene/object_placement.h)
// with the object set it belongs to.
#pragma once

#include <cstdint>

#include "core/vec.h"
#include "scene/object_placement.h"

class OsBase;

// Add flags of a mesh.
enum : uint32_t {
    OSMESH_RECTANGLE_LEMS = 0x1000,    // a rectangular quad becomes one rectangle
    OSMESH_USE_SURFACE_MAP = 0x2000,   // every triangle goes through the surface switch
    OSMESH_INSTANCE = 0x8000,          // image textures follow the instances of the group
    OSMESH_EXPAND_MB_STATIC = 0x10000, // triangles whose corners do not move become static
    OSMESH_COMPRESS_NORMALS = 0x20000,
    OSMESH_NO_MB = 0x40000,           // no motion blur at all
    OSMESH_FLIP_NORMALSIDE = 0x80000, // every polygon's facing reversed
};

struct OsMeshAddInfo : OsMeshAddInfoBase {
    OsBase* objectSet = nullptr; // the set being added (filled by callers)
};

// The compiled materials of a mesh object set: one entry per surface tag of the mesh, holding the
// render products its polygons use and the flags that steer how their geometry is built.
#pragma once

#include <cstdint>

class Surface;
class Blend;
class Texture;

struct CompiledMaterialExt {
    Surface* surface = nullptr;
    Blend* blend = nullptr;
    Texture* clipTexture = nullptr;  // the tag's clip map, applied as a shape filter
    Texture* lightTexture = nullptr; // non-null: the tag's polygons emit light
    uint32_t materialFlags = 0;      // bit 17: triangles carry their triangle number
    uint32_t backSideFlags = 0;      // bits 16-17 equal to 2: double-sided; bit 4 for light groups
    uint32_t objectExtrasFlags = 0;  // the surface's map-use bits, handed to every render object
};

// Entry i belongs to tag i. Owns its array.
struct MaterialList {
    MaterialList() = default;
    MaterialList(const MaterialList&) = delete;
    MaterialList& operator=(const MaterialList&) = delete;
    ~MaterialList() { delete[] entries; }

    // count fresh (all zero) entries in place of the old ones; false when memory ran out (the
    // list is then empty).
    bool resize(uint64_t n);

    CompiledMaterialExt* entries = nullptr;
    uint64_t count = 0;
};

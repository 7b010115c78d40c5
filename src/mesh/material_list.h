// The compiled materials of a mesh object set: one entry per surface tag of the mesh, holding the
// render products its polygons use and the flags that steer how their geometry is built.
#pragma once

#include <cstdint>

class Surface;
class Blend;
class Texture;

// One compiled material: what the render objects of one tag are drawn with.
struct CompiledMaterialExt {
    Surface* surface = nullptr;
    Blend* blend = nullptr;
    Texture* clip = nullptr;   // clip map, applied as a shape filter
    Texture* light = nullptr;  // emission texture; non-null marks the tag's polygons as emitting
    int32_t materialFlags = 0; // bit 0x20000 (materialReadsCorners): triangles carry their number
    int32_t backSideFlags = 0; // bits 16-17 equal to 2: double-sided polygons
    int32_t extrasFlags = 0;   // the surface's map use, handed to every object of the tag
};

// Bit of materialFlags: the material reads per-corner vertex data (UVs, colours, weights) by the
// hit triangle's number and corner weights.
constexpr int32_t materialReadsCorners = 0x20000;

// One entry per tag; owned.
class MaterialList {
public:
    MaterialList() = default;
    MaterialList(const MaterialList&) = delete;
    MaterialList& operator=(const MaterialList&) = delete;
    ~MaterialList() { delete[] entries; }
    // Fresh (zeroed) entries of that count; false when there is no memory (the list is then empty).
    bool reset(uint64_t n);
    // Takes the other's array; the other is left empty.
    void take(MaterialList& other);

    // Whether the material of the polygon tag reads per-corner vertex data: a rectangle shape has
    // no corners to read, so such polygons stay triangles.
    bool readsCorners(int64_t tag) const {
        if (!count) return false;
        const uint64_t t = tag >= 0 && uint64_t(tag) < count ? uint64_t(tag) : 0;
        return (entries[t].materialFlags & materialReadsCorners) != 0;
    }

    CompiledMaterialExt* entries = nullptr;
    uint64_t count = 0;
};

// The surface switch: one surface, blend and texture object shared by many triangles of a mesh,
// each triangle still shading with the material of its own tag, looked up at hit time in a table
// indexed by the hit's triangle number. Material updates then only swap the list the switch reads,
// at the price of one table lookup per hit. The double-sided form keeps a front and a back column
// and turns the hit around on the back.
//
// Triangle numbers of a mesh start at its UV index shift; the table holds one row per triangle
// from that number on. Numbers outside the rows (which no triangle of the mesh carries) read as
// row zeros and are never written.
#pragma once

#include <cstdint>

#include "mesh/material_list.h"
#include "shading/texture.h"
#include "shading/blend.h"
#include "surfaces/surface.h"

class MeshProcessor;

class OsSurfaceSwitch : public Surface, public Texture, public Blend {
public:
    // rows x columns zeroed entries; the rows start at triangle number firstTriangle. A table
    // that cannot be had leaves the switch with no rows.
    OsSurfaceSwitch(MaterialList* list, uint64_t rows, int columns, uint64_t firstTriangle);
    virtual ~OsSurfaceSwitch();
    OsSurfaceSwitch(const OsSurfaceSwitch&) = delete;
    OsSurfaceSwitch& operator=(const OsSurfaceSwitch&) = delete;

    // Surface face.
    using Surface::getcol;
    void getRay(Ray* r, RgbMulti& c) const override;
    void getRay(Ray* r, rgb& c) const override;
    void putRay(Ray* r, rgb const& power) const override;
    void storeExtras(ShapeObject const* object, extra_buf_flags& out) const override;
    int usesMap(ShapeObject const* object) const override;
    // Texture face.
    void getcol(rgba* out, RayCore const& r) const override;
    float getBump(vec_bump* out, RayCore const& r) const override;
    int usesMapping() const override { return usesMappingFlags; }
    // Blend face.
    bool smodifycol(OctTraversBlend& b, float s) const override;

    Texture* textureFace() { return this; }
    Blend* blendFace() { return this; }

    // The side tags of one triangle (one value per column: front, then back); numbers outside the
    // table are dropped.
    void setRow(uint64_t triangle, const int32_t* values);
    // The list entry for a triangle and column (the stored index taken modulo the list's count),
    // null when the list has no entries.
    const CompiledMaterialExt* select(uint64_t triangle, int column) const {
        if (!list || list->count == 0) return nullptr;
        const int64_t stored =
            triangle - firstTriangle < rowCount ? table[(triangle - firstTriangle) * columns + column] : 0;
        const int64_t n = static_cast<int64_t>(list->count);
        return &list->entries[((stored % n) + n) % n];
    }

    MaterialList* list; // the owning set's list, re-pointed on every material install
    int32_t* table = nullptr;
    uint64_t rowCount = 0;
    int columns;
    int usesMappingFlags = 0;
    uint64_t firstTriangle;
};

// Picks the column by the side of the hit (back when the ray runs along the shading normal) and
// shades back hits as seen from their own side.
class OsSurfaceSwitchDSided : public OsSurfaceSwitch {
public:
    OsSurfaceSwitchDSided(MaterialList* list, uint64_t rows, uint64_t firstTriangle)
        : OsSurfaceSwitch(list, rows, 2, firstTriangle) {}

    void getRay(Ray* r, RgbMulti& c) const override;
    void getRay(Ray* r, rgb& c) const override;
    void putRay(Ray* r, rgb const& power) const override;
    bool smodifycol(OctTraversBlend& b, float s) const override;

    static bool backSide(RayCore const& r) { return dot(r.direction, r.Ns) > 0.0f; }
    // The hit as seen from the back: normals reversed, bump value mirrored, back-side bit toggled.
    static void turnAround(RayCore* r);
};

// Makes, replaces or removes a mesh set's switch (slot) for the processor's mesh: none without
// triangles, or without force when the mesh has no tags map; a double-sided one with a tags map,
// else a single column. The rows start at the processor's UV index shift.
void createSurfaceSwitch(OsSurfaceSwitch*& slot, MeshProcessor* processor, char force, MaterialList* list);

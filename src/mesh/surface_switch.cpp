// The surface switch: one surface, blend and texture object shared by many triangles of a mesh,
// each triangle shading with its own tag's material, looked up at hit time.
#include "mesh/surface_switch.h"

#include <cstring>
#include <new>

#include "mesh/mesh_processor.h"
#include "shapes/ray.h"
#include "shapes/shape.h"
#include "shapes/shape_object.h"

// ---------------------------------------------------------------- one column

OsSurfaceSwitch::OsSurfaceSwitch(MaterialList* materials, uint64_t rows, int columnCount, uint64_t first)
    : list(materials), columns(columnCount), firstTriangle(first) {
    const uint64_t cells = rows * static_cast<uint64_t>(columns);
    // The product can wrap in 64 bits, so dividing it back by rows must give columns again. The
    // test of rows comes first because it guards that division.
    if (rows && cells / rows == static_cast<uint64_t>(columns) && cells <= SIZE_MAX / sizeof(int32_t)) {
        table = new (std::nothrow) int32_t[cells]();
        // The row count stays 0 until the table exists. setRow and select both compare against it,
        // so neither touches a null table.
        if (table) rowCount = rows;
    }
}

OsSurfaceSwitch::~OsSurfaceSwitch() {
    delete[] table;
}

void OsSurfaceSwitch::setRow(uint64_t triangle, const int32_t* values) {
    // The subtraction is unsigned, so one comparison rejects both ends. With a first triangle of 5
    // and 2 rows, triangle 4 wraps to a huge row and 7 gives row 2; both are dropped.
    const uint64_t row = triangle - firstTriangle;
    if (row >= rowCount) return;
    std::memcpy(table + row * static_cast<uint64_t>(columns), values,
                sizeof(int32_t) * static_cast<size_t>(columns));
}

// The fallback runs only for a missing or empty list, as select returns an entry otherwise. The
// entry's surface is called without a null test, so every entry reached needs one.
void OsSurfaceSwitch::getRay(Ray* r, RgbMulti& c) const {
    if (const CompiledMaterialExt* e = select(r->uvIndex, 0))
        e->surface->getRay(r, c);
    else
        Surface::getRay(r, c);
}

void OsSurfaceSwitch::getRay(Ray* r, rgb& c) const {
    if (const CompiledMaterialExt* e = select(r->uvIndex, 0))
        e->surface->getRay(r, c);
    else
        Surface::getRay(r, c);
}

void OsSurfaceSwitch::putRay(Ray* r, rgb const& power) const {
    if (const CompiledMaterialExt* e = select(r->uvIndex, 0))
        e->surface->putRay(r, power);
    else
        Surface::putRay(r, power);
}

// No ray tells the side here, so column 0 answers, in the double-sided form too.
void OsSurfaceSwitch::storeExtras(ShapeObject const* object, extra_buf_flags& out) const {
    if (!object) return;
    if (const CompiledMaterialExt* e = select(object->shape->getUvIndex(), 0))
        e->surface->storeExtras(object, out);
}

int OsSurfaceSwitch::usesMap(ShapeObject const* object) const {
    if (!object) return 0;
    // Each material learns of the object; the switch itself asks for nothing.
    const uint64_t triangle = object->shape->getUvIndex();
    // With no hit to choose a side, the surfaces of all columns are told; their return values are
    // dropped.
    for (int c = 0; c < columns; ++c)
        if (const CompiledMaterialExt* e = select(triangle, c)) e->surface->usesMap(object);
    return 0;
}

void OsSurfaceSwitch::getcol(rgba* out, RayCore const& r) const {
    const CompiledMaterialExt* e = select(r.uvIndex, 0);
    // A clip texture is optional: without one the triangle reads as opaque black.
    if (e && e->clip)
        e->clip->getcol(out, r);
    else
        *out = rgba(0.0f, 0.0f, 0.0f, 1.0f);
}

float OsSurfaceSwitch::getBump(vec_bump* out, RayCore const& r) const {
    const CompiledMaterialExt* e = select(r.uvIndex, 0);
    if (e && e->clip) return e->clip->getBump(out, r);
    out->v = vec(0.0f, 0.0f, 0.0f);
    out->value = 0.0f;
    return 0.0f;
}

bool OsSurfaceSwitch::smodifycol(OctTraversBlend& b, float s) const {
    const CompiledMaterialExt* e = select(b.ray->uvIndex, 0);
    return e && e->blend ? e->blend->smodifycol(b, s) : Blend::smodifycol(b, s);
}

// ---------------------------------------------------------------- two sides

void OsSurfaceSwitchDSided::turnAround(RayCore* r) {
    r->Ng = -r->Ng;
    r->N = -r->N;
    r->Ns = -r->Ns;
    // A prepared bump value of 0 becomes 1 on the back.
    r->bump = 1.0f - r->bump;
    r->flags ^= 0x4u;
}

namespace {

// The side's entry (null without entries), with the hit prepared and turned around for it.
const CompiledMaterialExt* prepareSide(OsSurfaceSwitch const& sw, Ray* r) {
    // The standard hit preparation, split around the choice of side: the shading normal comes
    // from the smooth normal before the side is read from it, and the side's own surface bumps.
    resetShading(r);
    // A dot product of exactly 0 counts as front.
    const bool back = OsSurfaceSwitchDSided::backSide(*r);
    const CompiledMaterialExt* e = sw.select(r->uvIndex, back ? 1 : 0);
    if (!e) return nullptr;
    // The surface bumps the normals in their original orientation; turning around afterwards
    // reverses the bumped result as well.
    e->surface->countBump(r);
    if (back) OsSurfaceSwitchDSided::turnAround(r);
    return e;
}

} // namespace

// prepareSide has already readied the hit, so the colour comes from getcol rather than the
// surface's getRay. A back hit stays turned around for the caller.
void OsSurfaceSwitchDSided::getRay(Ray* r, RgbMulti& c) const {
    if (const CompiledMaterialExt* e = prepareSide(*this, r))
        e->surface->getcol(*r, c);
    else
        Surface::getRay(r, c);
}

void OsSurfaceSwitchDSided::getRay(Ray* r, rgb& c) const {
    if (const CompiledMaterialExt* e = prepareSide(*this, r))
        e->surface->getcol(*r, c);
    else
        Surface::getRay(r, c);
}

void OsSurfaceSwitchDSided::putRay(Ray* r, rgb const& power) const {
    if (const CompiledMaterialExt* e = prepareSide(*this, r)) {
        e->surface->storePhoton(*r, power);
        e->surface->putcol(*r, power);
    } else {
        Surface::putRay(r, power);
    }
}

// The side is read from the shading normal as it stands, without resetting the hit. Only Ns and Ng
// are reversed, and both are restored because the ray is shared with the caller.
bool OsSurfaceSwitchDSided::smodifycol(OctTraversBlend& b, float s) const {
    RayCore* r = b.ray;
    const bool back = backSide(*r);
    const CompiledMaterialExt* e = select(r->uvIndex, back ? 1 : 0);
    if (!e || !e->blend) return Blend::smodifycol(b, s);
    if (!back) return e->blend->smodifycol(b, s);
    const vec ns = r->Ns, ng = r->Ng;
    r->Ns = -ns;
    r->Ng = -ng;
    const bool passed = e->blend->smodifycol(b, s);
    r->Ns = ns;
    r->Ng = ng;
    return passed;
}

// ---------------------------------------------------------------- making one

void createSurfaceSwitch(OsSurfaceSwitch*& slot, MeshProcessor* processor, char force, MaterialList* list) {
    const VertexMap* tags = vmapOf(processor->tagsMap);
    const bool usableTags = tags && tags->dimension != 0;
    // The old switch goes before any early return, so a mesh that no longer qualifies ends with a
    // null slot. Texture and blend face pointers taken from it die here.
    delete slot;
    slot = nullptr;
    if (!force && !usableTags) return;
    processor->updateStats();
    const uint64_t triangles = processor->polyStats().triangles;
    if (triangles == 0) return;
    // Usable tags give two columns whatever force says. The new table is all zeros, so each
    // triangle selects entry 0 until setRow fills its row.
    if (usableTags)
        slot = new (std::nothrow) OsSurfaceSwitchDSided(list, triangles, processor->uvIndexShift);
    else
        slot = new (std::nothrow) OsSurfaceSwitch(list, triangles, 1, processor->uvIndexShift);
}

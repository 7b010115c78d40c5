// Texture mappings: a 3-D point (a hit point, or a direction for sky and environment lookups)
// to texture coordinates (u, v), with their screen derivatives when the ray carries
// differentials, and the two surface directions in which u and v grow (for bump and normal
// maps).
//
// Mappings live in their object group's allocator, are never freed one by one (no virtual
// destructor) and are read-only while rendering: every operation is re-entrant, allocates
// nothing and reports no error. Degenerate places (the poles and the seam of the spherical kinds,
// the axis of the cylindrical ones, a zero depth) give finite values, never a NaN.
#pragma once

#include <cstdint>

#include "bitmap/bitmap_lookup_types.h"
#include "core/vec.h"
#include "shapes/ray_core.h"

// The usesMapping bits of textures and mappings: what a texture reads of the hit.
enum : int {
    USES_MAPPING_BITMAP = 0x01,      // image lookups, slope and direction-incidence gradients
    USES_MAPPING_POSITION = 0x02,    // distance kinds, position-incidence gradient, sun texture
    USES_MAPPING_NORMAL = 0x04,      // cubic mapping, bump, slope and incidence gradients
    USES_MAPPING_UV = 0x08,          // uv mapping (with 0x20), shape-extras colour filter
    USES_MAPPING_ALPHA = 0x10,       // image with alpha, wire overlay with partial alpha
    USES_MAPPING_CORNERS = 0x20,     // uv mapping (with 0x08), weight gradient, vertex colours
    USES_MAPPING_POSITIONAL = 0x40,  // mappings of the hit position
    USES_MAPPING_DIRECTIONAL = 0x80, // mappings of the ray direction
    USES_MAPPING_SKY = 0x100,        // sky textures
};

class Mapping {
public:
    // (u, v) of a point (or of a direction for the directional kinds). Base: the image centre.
    virtual void position(vec2d* out, vec const& p) const;
    // (u, v) at the ray's hit with their derivatives (zero without ray differentials).
    // Base: the point form at the hit point.
    virtual void position(MappingDifferentialPosition* out, RayCore const& r) const;
    // The directions in which u, then v grow: out[0], out[1]. Base: writes nothing.
    virtual void mapXy(vec const& p, vec* out) const;
    // Base: the point form at the hit point.
    virtual void mapXy(RayCore const& r, vec* out) const;
    // For the spherical kinds: sets the ray's direction for a texture position. Base: nothing.
    virtual void unPosition(vec2d const& uv, RayCore& r) const;
    virtual int usesMapping() const = 0;

protected:
    Mapping() = default;
    Mapping(Mapping const&) = default;
    Mapping& operator=(Mapping const&) = default;
    ~Mapping() = default;
};

// Position and both derivative pairs.
inline void setPosition(MappingDifferentialPosition* out, float u, float v, float dudx = 0.0f,
                        float dvdx = 0.0f, float dudy = 0.0f, float dvdy = 0.0f) {
    out->u = u;
    out->v = v;
    out->du1 = dudx;
    out->dv1 = dvdx;
    out->du2 = dudy;
    out->dv2 = dvdy;
}

inline bool hasDifferentials(RayCore const& r) {
    return (r.flags & RAYF_DIFFERENTIALS) != 0;
}

// v in the frame: its dot products with the three rows.
inline vec toLocal(axis const& f, vec const& v) {
    return vec(dot(f.r[0], v), dot(f.r[1], v), dot(f.r[2], v));
}

// Moves a ray's hit into the local frame of the instance it carries (RayCore::instance), for
// texturing in object space: the hit point and direction are taken out of the placement (moved,
// turned, divided by the scale), the three normals by OsetRenderInfo::toLocal_normal, the bump
// value copied; the differentials follow when both records carry them.
struct m_node_filter {
    static void transform(RayCore const& in, RayCore& out);
};

// Mappings by the texture coordinates that a vertex map stores per triangle corner.
#pragma once

#include "scene/vmap_kinds.h"
#include "shading/mapping.h"

// The hit triangle's corner coordinates (entries 3T, 3T + 1, 3T + 2 of a two-float map for
// triangle T) blended by the hit's barycentric weights. A triangle whose corners run past the
// map gives (0, 0) with zero derivatives.
class MappingUv : public Mapping {
public:
    explicit MappingUv(VmapNDim const* m) : map(m) {}

    // Without a triangle there are no coordinates: (0, 0), and no directions.
    void position(vec2d* out, vec const& p) const override;
    void position(MappingDifferentialPosition* out, RayCore const& r) const override;
    void mapXy(vec const& p, vec* out) const override;
    // The surface directions of growing u and v on the hit triangle, unit length (zero vectors
    // for a triangle without area in the texture plane).
    void mapXy(RayCore const& r, vec* out) const override;
    int usesMapping() const override { return USES_MAPPING_UV | USES_MAPPING_CORNERS; }

    VmapNDim const* map;

protected:
    // (u, v) and derivatives from the corner coordinates c = (u0, v0, u1, v1, u2, v2).
    static void blend(MappingDifferentialPosition* out, RayCore const& r, float const* c);
};

// One six-float record (u0, v0, u1, v1, u2, v2) per triangle; the triangle index wraps around the
// record count. A map without data, or with records shorter than six floats, gives zeros.
class MappingTriangleUv : public MappingUv {
public:
    using MappingUv::MappingUv;
    using MappingUv::position;
    void position(MappingDifferentialPosition* out, RayCore const& r) const override;
};

#include "shading/mapping.h"

void Mapping::position(vec2d* out, vec const&) const {
    *out = vec2d(0.5f, 0.5f);
}

void Mapping::position(MappingDifferentialPosition* out, RayCore const& r) const {
    vec2d uv;
    position(&uv, r.hitPoint);
    setPosition(out, uv.x, uv.y);
}

void Mapping::mapXy(vec const&, vec*) const {}

void Mapping::mapXy(RayCore const& r, vec* out) const {
    mapXy(r.hitPoint, out);
}

void Mapping::unPosition(vec2d const&, RayCore&) const {}

// The mapping interface: a 3-D point to texture coordinates, their derivatives and directions.
#include "shading/mapping.h"

void Mapping::position(vec2d* out, vec const&) const {
    *out = vec2d(0.5f, 0.5f);
}

void Mapping::position(MappingDifferentialPosition* out, RayCore const& r) const {
    vec2d uv;
    // Virtual call: a kind that overrides only the point form, such as m_circle, gets its ray form
    // from here, with zero derivatives.
    position(&uv, r.hitPoint);
    setPosition(out, uv.x, uv.y);
}

void Mapping::mapXy(vec const&, vec*) const {}

void Mapping::mapXy(RayCore const& r, vec* out) const {
    mapXy(r.hitPoint, out);
}

void Mapping::unPosition(vec2d const&, RayCore&) const {}

namespace {

// A world vector in the placement's frame, divided by its scale.
inline vec toInstance(OsetRenderInfo const& f, vec const& v) {
    // Turn first, then divide, because the scale is measured along the frame's rows: a local x of
    // 3 with scale.x 2 gives 1.5.
    vec l = toLocal(f.axes, v);
    return vec(l.x / f.scale.x, l.y / f.scale.y, l.z / f.scale.z);
}

} // namespace

void m_node_filter::transform(RayCore const& in, RayCore& out) {
    OsetRenderInfo const& f = in.instance;
    // Only the point loses the placement's position; directions and differentials are offsets,
    // which a move leaves alone.
    out.hitPoint = toInstance(f, in.hitPoint - f.position);
    out.direction = toInstance(f, in.direction);
    bignorm n{{in.Ng, in.N, in.Ns}};
    f.toLocal_normal(&n);
    out.Ng = n.n[0];
    out.N = n.n[1];
    out.Ns = n.n[2];
    out.bump = in.bump;
    // out.flags is read but not set here, so the caller fills it beforehand; otherwise out.rd
    // keeps its old contents.
    if (hasDifferentials(in) && hasDifferentials(out)) {
        out.rd.dDdx = toInstance(f, in.rd.dDdx);
        out.rd.dPdx = toInstance(f, in.rd.dPdx);
        out.rd.dDdy = toInstance(f, in.rd.dDdy);
        out.rd.dPdy = toInstance(f, in.rd.dPdy);
    }
}

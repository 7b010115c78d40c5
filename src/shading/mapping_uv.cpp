// Mappings by the texture coordinates a vertex map stores per triangle corner.
#include "shading/mapping_uv.h"

#include "shapes/shape.h"

void MappingUv::position(vec2d* out, vec const&) const {
    *out = vec2d(0.0f, 0.0f);
}

void MappingUv::blend(MappingDifferentialPosition* out, RayCore const& r, float const* c) {
    // r.u weighs corner 0 and r.v corner 1. With weights 0.5, 0.25, 0.25 and corners (0,0), (2,0),
    // (0,4), u = 0.25 * 2 = 0.5 and v = 0.25 * 4 = 1.
    float w0 = r.u, w1 = r.v, w2 = 1.0f - w0 - w1;
    float u = w0 * c[0] + w1 * c[2] + w2 * c[4];
    float v = w0 * c[1] + w1 * c[3] + w2 * c[5];
    if (!hasDifferentials(r) || !r.hitShape) return setPosition(out, u, v);
    // Gradients of the first two weights on the surface; the third weight's is minus their sum.
    uv_data g;
    r.hitShape->get_deltas(r, &g);
    float d[4];
    vec const* steps[2] = {&r.rd.dPdx, &r.rd.dPdy};
    for (int i = 0; i < 2; i++) {
        float a = dot(g.U, *steps[i]), b = dot(g.V, *steps[i]);
        // Fills d in the order du/dx, dv/dx, du/dy, dv/dy, which setPosition takes below.
        d[2 * i] = c[0] * a + c[2] * b + c[4] * (-a - b);
        d[2 * i + 1] = c[1] * a + c[3] * b + c[5] * (-a - b);
    }
    setPosition(out, u, v, d[0], d[1], d[2], d[3]);
}

void MappingUv::position(MappingDifferentialPosition* out, RayCore const& r) const {
    uint64_t t = r.uvIndex;
    // Bounds t itself, because 3 * t could wrap for a huge index. Five rows give (5 - 3) / 3 = 0,
    // so triangle 1 is refused; testing rows < 3 first keeps the subtraction from going below
    // zero.
    if (!map || !map->values || map->entryLength() < 2 || map->rows < 3 || t > (map->rows - 3) / 3)
        return setPosition(out, 0.0f, 0.0f);
    float c[6];
    for (int k = 0; k < 3; k++) {
        float const* e = map->entry(3 * t + k);
        c[2 * k] = e[0];
        c[2 * k + 1] = e[1];
    }
    blend(out, r, c);
}

void MappingUv::mapXy(vec const&, vec* out) const {
    out[0] = vec(0.0f, 0.0f, 0.0f);
    out[1] = vec(0.0f, 0.0f, 0.0f);
}

void MappingUv::mapXy(RayCore const& r, vec* out) const {
    out[0] = out[1] = vec(0.0f, 0.0f, 0.0f);
    if (!map || !r.hitShape) return;
    vec p[3];
    r.hitShape->getVertices(r, p);
    uv_data2d row;
    map->getBumpRowSafe(&row, r.uvIndex);
    vec e0 = p[0] - p[2], e1 = p[1] - p[2];
    // The row holds, for each direction, the factors of the two edges that leave corner 2.
    out[0] = normalized(e0 * row.U.x + e1 * row.U.y);
    out[1] = normalized(e0 * row.V.x + e1 * row.V.y);
}

void MappingTriangleUv::position(MappingDifferentialPosition* out, RayCore const& r) const {
    if (!map || !map->values || map->rows == 0 || map->entryLength() < 6) return setPosition(out, 0.0f, 0.0f);
    // The check for zero rows must come first, or the modulo would divide by zero.
    blend(out, r, map->entry(r.uvIndex % map->rows));
}

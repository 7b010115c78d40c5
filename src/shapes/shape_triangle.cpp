// The triangle shapes: intersection, shading normals, texture coordinates and point picking.
#include "shapes/shape_triangle.h"

#include "shapes/p_ver.h"
#include "shapes/fast_normalize.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

void ShapeTriangle::init(vec const& a, vec const& b, vec const& cc) {
    c[0] = a;
    c[1] = b;
    c[2] = cc;
    init();
}

void ShapeTriangle::init() {
    // The corner order fixes the sign of n, and with it the side collide_ss accepts: (0,0,0),
    // (1,0,0), (0,1,0) give n = (0, 0, 1), and swapping two corners turns it round.
    n = fastNormalized(cross(c[1] - c[0], c[2] - c[0]));
    offset = dot(n, c[0]);
    area = triangle_area(c);
}

void ShapeTriangle::normal(OctTravers* r) const {
    r->obj = object;
    r->Ng = n;
    r->N = n;
    nDerrive(r);
}

void ShapeTriangle::getVertices(RayCore const& r, vec* corners) const {
    (void)r;
    corners[0] = c[0];
    corners[1] = c[1];
    corners[2] = c[2];
}

void ShapeTriangle::pickPoint(p_ver* v, float const* rnd, bool thirdSlot, float* u, float* w) const {
    float r0 = rnd[0], r1 = rnd[1];
    // Mirrors the far half of the unit square onto the near half, which keeps uniform input
    // uniform over the triangle. For example (0.8, 0.6) becomes (0.2, 0.4), leaving 0.4 for C
    // instead of -0.4.
    if (r0 + r1 > 1.0f) {
        r0 = 1.0f - r0;
        r1 = 1.0f - r1;
    }
    RayCore& ray = v->ray;
    ray.origin = c[0] * r0 + c[1] * r1 + c[2] * (1.0f - r0 - r1);
    ray.Ng = n;
    ray.N = n;
    if (thirdSlot) {
        ray.Ns = n;
        ray.bump = 0.0f;
    }
    ray.obj = object;
    ray.hitShape = const_cast<ShapeTriangle*>(this);
    *u = r0;
    *w = r1;
}

// Density per unit area of a uniform pick, so it is the same at every point. It reads the area
// stored by init(); a zero or NaN area gives 0 instead of a division.
float ShapeTriangle::pickChance() const {
    return area > 0.0f ? 1.0f / area : 0.0f;
}

float ShapeTriangle::pathPick(p_ver* v, float const* rnd) const {
    float u, w;
    pickPoint(v, rnd, true, &u, &w);
    return pickChance();
}

float ShapeTriangle::pathPickChance(p_ver const* v) const {
    (void)v;
    return pickChance();
}

// Inverts pathPick by solving for the weights of A and B at the ray origin. Folded input comes
// back folded: a point picked with (0.8, 0.6) yields (0.2, 0.4). The gradients are built on the
// spot because the plain kind stores none.
float ShapeTriangle::pathPickChance(p_ver const* v, float* rnd) const {
    uv_data d;
    d.init(c, n);
    vec q = v->ray.origin - c[2];
    rnd[0] = dot(d.U, q);
    rnd[1] = dot(d.V, q);
    return pickChance();
}

uint32_t ShapeTriangle::debugId() const {
    uint32_t words[9];
    static_assert(sizeof(words) == 3 * sizeof(vec), "corners are nine floats");
    std::memcpy(words, c, sizeof(words));
    uint32_t h = 0x35acfece;
    for (int i = 0; i < 9; i++) {
        // Three words per corner, rotated by 3, 4 or 5 bits. The count stays above 0, so the right
        // shift stays below 32 and is defined.
        int s = i < 3 ? 3 : (i < 6 ? 4 : 5);
        h ^= words[i];
        h = (h << s) | (h >> (32 - s));
    }
    return h;
}

void ShapeTriangle::serialize(Rebiner* r) const {
    r->queue(id());
    r->queue(static_cast<void*>(object));
    r->queue(c[0]);
    r->queue(c[1]);
    r->queue(c[2]);
    r->queue(n);
    int32_t d;
    // Queues the bit pattern of the offset; a plain conversion to int would drop its fraction.
    std::memcpy(&d, &offset, sizeof(d));
    r->queue(int(d));
}

vec ShapeTriangle::getPos(float time) const {
    (void)time;
    return (c[0] + c[1] + c[2]) * 0.33333334f;
}

float ShapeTriangle::countArea() const {
    // Works from the corners and not from the area field, so it holds even when they changed after
    // the last init().
    return triangle_area(c);
}

int ShapeTriangle::cubes(ShapeCubesInfo const& info) const {
    // A triangle without a finite plane is never hit; keeping it out of the octree also keeps
    // non-finite corners out of the cell boxes.
    if (!planeFinite()) return 0;
    cornerBox(info.box);
    return 1;
}

bool ShapeTriangle::octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const {
    // When the caller already knows that the box meets the cell, the cheap rejection is skipped
    // and the exact polygon test decides.
    if (!bb.boxMeetsCell) {
        CubeTime box;
        int r = cubes(ShapeCubesInfo{&box, &bb, 0.0f, 1.0f});
        if (r == 0) return false;
        if (r != -1 && !box.Cube::intersects(cell)) return false;
    }
    // The frame serves only the cell it was made from; for another cell the test falls back to the
    // cell itself.
    return bb.frame && bb.frame->madeFrom(cell) ? polyIntersectsFrame<3>(*this, *bb.frame)
                                                : polyIntersectsCell<3>(*this, cell);
}

void ShapeTriangle::octSizeInfo(OctSizeInfo* out) const {
    // The edge lengths serve the area as well (a difference and its negation have one length).
    float e[3];
    float l = 0.0f;
    for (int i = 0; i < 3; i++) {
        e[i] = (c[i < 2 ? i + 1 : 0] - c[i]).length();
        if (e[i] > l) l = e[i];
    }
    out->size[0] = l;
    // Height over the longest edge, from area = l * height / 2. Sides 3, 4, 5 have area 6 and give
    // 12 / 5 = 2.4. The guard covers three coincident corners.
    out->size[1] = l > 0.0f ? 2.0f * triangle_area_of_sides(e[2], e[0], e[1]) / l : 0.0f;
    out->size[2] = 0.0f;
}

void ShapeTriangle::draw(CubeDrawInfo& d) const {
    d.draw(c[0], c[1]);
    d.draw(c[1], c[2]);
    d.draw(c[2], c[0]);
}

void ShapeTriangleUv::init(vec const& a, vec const& b, vec const& cc, uint64_t uvSet) {
    ShapeTriangle::init(a, b, cc);
    // Must follow the base init, since the gradients are built from the stored corners and n.
    count_deltas();
    uvIndex = uvSet;
}

void ShapeTriangleUv::normal(OctTravers* r) const {
    r->obj = object;
    r->Ng = n;
    weights(r->hitPoint, &r->u, &r->v);
    r->uvIndex = uvIndex;
    r->N = n;
    nDerrive(r);
}

float ShapeTriangleUv::pathPick(p_ver* v, float const* rnd) const {
    float u, w;
    pickPoint(v, rnd, true, &u, &w);
    v->ray.u = u;
    v->ray.v = w;
    v->ray.uvIndex = uvIndex;
    return pickChance();
}

float ShapeTriangleUv::pathPickChance(p_ver const* v, float* rnd) const {
    weights(v->ray.origin, &rnd[0], &rnd[1]);
    return pickChance();
}

void ShapeTriangleUvNormal::init(vec const& a, vec const& b, vec const& cc, uint64_t uvSet) {
    ShapeTriangleUv::init(a, b, cc, uvSet);
    // Shading is flat until the caller sets other corner normals.
    NA = NB = NC = n;
}

void ShapeTriangleUvNormal::fix_normals() {
    for (vec* v : {&NA, &NB, &NC}) {
        // Catches tiny normals too, when their squared length underflows to zero.
        if (v->length2() == 0.0f)
            *v = vec(1.0f, 0.0f, 0.0f);
        else
            fastNormalize(*v);
    }
}

// Quotient rule for sn / |sn|: (dn |sn|^2 - sn (sn . dn)) / |sn|^3. The weights sum to 1, so dw =
// -du - dv. With sn = (0, 0, 2) and dn = (1, 0, 1) the result is (0.5, 0, 0): the part along sn
// drops out.
vec ShapeTriangleUvNormal::nderrive_u(vec const& sn, vec const& dP) const {
    float du = dot(deltas.U, dP), dv = dot(deltas.V, dP), dw = -du - dv;
    vec dn = NA * du + NB * dv + NC * dw;
    float l2 = sn.length2();
    float l3 = l2 * fastSqrt(l2);
    return (dn * l2 - sn * dot(sn, dn)) / l3;
}

void ShapeTriangleUvNormal::normal(OctTravers* r) const {
    r->obj = object;
    r->Ng = n;
    float u, v;
    weights(r->hitPoint, &u, &v);
    r->u = u;
    r->v = v;
    r->uvIndex = uvIndex;
    // Kept unnormalised up to the last step, because nderrive_u needs the true length of the sum.
    vec sn = interpolated(u, v);
    if (r->flags & RAYF_DIFFERENTIALS) {
        r->rd.transfer(r->dist - r->minDist, n, r->direction);
        r->dNdx = nderrive_u(sn, r->rd.dPdx);
        r->dNdy = nderrive_u(sn, r->rd.dPdy);
    }
    r->N = fastNormalized(sn);
    r->flags &= ~uint32_t(RAYF_SHADOW_INTERP);
}

float ShapeTriangleUvNormal::pathPick(p_ver* v, float const* rnd) const {
    float u, w;
    // Passing false leaves Ns and bump as they were. The call must come first, as it writes the
    // face normal into N, which the next line replaces.
    pickPoint(v, rnd, false, &u, &w);
    v->ray.N = interpolated(u, w);
    v->ray.u = u;
    v->ray.v = w;
    v->ray.uvIndex = uvIndex;
    return pickChance();
}

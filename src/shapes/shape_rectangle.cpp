// The rectangle shapes: intersection, texture coordinates, area sampling and the energy grid.
#include "shapes/shape_rectangle.h"

#include "shapes/p_ver.h"
#include "shapes/fast_normalize.h"

#include <cmath>

namespace {

// |v| by the reciprocal root, 0 for a zero vector.
float edgeLength(vec const& v) {
    float l2 = v.length2();
    return l2 > 0.0f ? fastSqrt(l2) : 0.0f;
}

// a / b, 0 when b is 0.
float ratio(float a, float b) {
    return b != 0.0f ? a / b : 0.0f;
}

} // namespace

void ShapeRectangle::init(vec const& corner, vec const& deltaX, vec const& deltaY, unsigned long uvSet) {
    P = corner;
    uvIndex = uvSet;
    lx = edgeLength(deltaX);
    ly = edgeLength(deltaY);
    vec zero(0.0f, 0.0f, 0.0f);
    ex = lx > 0.0f ? deltaX / lx : zero;
    ey = ly > 0.0f ? deltaY / ly : zero;
    vec n = cross(ey, ex);
    // Parallel edges have lengths above zero but cross to a zero vector, so the zero N, not the
    // lengths, is the mark that empty() tests.
    N = n.length2() > 0.0f ? fastNormalized(n) : zero;
    d = dot(N, P);
}

void ShapeRectangle::corners(vec* out) const {
    vec X = ex * lx, Y = ey * ly;
    out[0] = P;
    out[1] = P + X;
    out[2] = P + Y;
    out[3] = P + X + Y;
}

void ShapeRectangle::normal(OctTravers* r) const {
    r->obj = object;
    vec H = r->hitPoint - P;
    // Needs no guard on lx and ly: a zero edge leaves N zero, for which the ray test computes 0 /
    // 0 and rejects the hit.
    r->u = dot(ex, H) / lx;
    r->v = dot(ey, H) / ly;
    r->Ng = N;
    r->N = N;
    nDerriveZero(r);
}

void ShapeRectangle::get_deltas(RayCore const& r, uv_data* out) const {
    (void)r;
    out->U = lx > 0.0f ? ex / lx : ex;
    out->V = ly > 0.0f ? ey / ly : ey;
}

float ShapeRectangle::pathPick(p_ver* v, float const* rnd) const {
    pickedAt(v, P + ex * lx * rnd[0] + ey * ly * rnd[1], N);
    return pathPickChance(v);
}

float ShapeRectangle::pathPickChance(p_ver const* v) const {
    (void)v;
    float a = countArea();
    return a > 0.0f ? 1.0f / a : 0.0f;
}

float ShapeRectangle::pathPickChance(p_ver const* v, float* rnd) const {
    vec q = v->ray.origin - P;
    // Undoes pathPick for perpendicular edges: with sides 2 and 4, a point at P + (2, 1) along the
    // edges gives 1 and 0.25. A zero edge gives 0.
    rnd[0] = ratio(dot(ex, q), lx);
    rnd[1] = ratio(dot(ey, q), ly);
    return pathPickChance(v);
}

vec ShapeRectangle::getPos(float) const {
    return P + (ex * lx + ey * ly) / 2.0f;
}

int ShapeRectangle::cubes(ShapeCubesInfo const& info) const {
    if (empty()) return 0;
    vec c[4];
    corners(c);
    info.box->set(c[0]);
    for (int i = 1; i < 4; i++)
        info.box->expand(c[i]);
    return 1;
}

int ShapeRectangle::discretize(EnergySubFace* out, e_bound* bound, float s) const {
    // Rounds up so that no cell is longer than s, and has one node more than cells: a side of 2
    // with s = 0.75 makes 3 cells and 4 nodes.
    int a = int(std::ceil(lx / s)), b = int(std::ceil(ly / s));
    int nu = a + 1, nv = b + 1;
    bound->width = nu;
    bound->height = nv;
    // With no output array the call still fills the bound and returns the node count, so a caller
    // can size the array first.
    if (!out) return nu * nv;
    float cellArea = empty() ? 0.0f : ratio(lx * ly, float(a) * float(b));
    for (int i = 0; i <= b; i++) {
        // Border nodes own half a cell and corners a quarter, so the node areas add up to the
        // rectangle's: for 2 cells, 0.5 + 1 + 0.5 = 2.
        float wi = (i == 0 || i == b) ? 0.5f : 1.0f;
        for (int j = 0; j <= a; j++) {
            float wj = (j == 0 || j == a) ? 0.5f : 1.0f;
            EnergySubFace& f = out[j + i * nu];
            f.centre = P + ex * ratio(float(j) * lx, float(a)) + ey * ratio(float(i) * ly, float(b));
            f.normal = N;
            f.area = cellArea * wj * wi;
        }
    }
    return nu * nv;
}

void ShapeRectangle::unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const {
    vec q = p - P;
    // Node j lies at grid coordinate j + 0.5: with width 3 and lx 2, the point 1 along the edge
    // gives 2 / 2 * 1 + 0.5 = 1.5.
    out->u = ratio(float(grid.width - 1), lx) * dot(ex, q) + 0.5f;
    out->v = ratio(float(grid.height - 1), ly) * dot(ey, q) + 0.5f;
    out->wrapU = false;
    out->wrapV = false;
}

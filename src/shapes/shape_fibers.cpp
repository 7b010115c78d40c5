// Fibre shapes: a fibre pack placed in a shell of eight corners and traced strand by strand.
#include "shapes/shape_fibers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

vec unitOrZero(vec const& v) {
    float l2 = v.length2();
    return l2 > 0.0f ? v * (1.0f / std::sqrt(l2)) : v;
}

} // namespace

// --------------------------------------------------------------------------------- planes

// Each face's normal is turned to point away from the shell's middle, so either winding of the
// corners gives the same shape.
void sh_fiberpack::box_planes::init_planes() {
    vec const* c = b.c;
    vec const* t = b.t;
    const vec mid = (c[0] + c[1] + c[2] + c[3] + t[0] + t[1] + t[2] + t[3]) * 0.125f;
    auto face = [&](int i, vec const& A, vec const& B, vec const& C) {
        vec m = unitOrZero(cross(A - C, B - C));
        if (dot(m, mid - B) > 0.0f) m = m * -1.0f;
        n[i] = m;
        d[i] = dot(m, B);
    };
    face(0, c[0], c[1], c[2]);
    face(1, t[0], t[1], t[2]);
    for (int k = 0; k < 4; ++k)
        face(2 + k, c[k], c[(k + 1) & 3], t[k]);
}

// ----------------------------------------------------------------------------- one strand

// The body, in a frame along the axis (z from the root point, z0 and z1 the ends of the tube):
// the tube between z0 and z1 of radius r0 + (z - z0) k, the root ball's half below z0, the tip
// ball's half above z1, all within the shell. The roots are found from the ray's
// point nearest the strand's middle, where the quadratics' terms are of the strand's size.
bool sh_fiberpack::strandHit(fiber const& f, box_planes const& shell, OctTravers const& r, float best,
                             float* tHit, vec* nHit) {
    const vec C0 = shell.b.lowerAt(f.root[0], f.root[1]);
    const vec C1 = shell.b.upperAt(f.tip[0], f.tip[1]);
    const vec axisV = C1 - C0;
    const float L2 = axisV.length2();
    if (!(L2 > 0.0f)) return false; // a shell without height there: no body
    const float r0 = f.rootRadius, r1 = f.tipRadius;
    // Most strands a ray is offered pass far from it: the ray's line farther from the axis's line
    // than the widest radius meets no part of the body. The margin covers the rounding of the
    // distance, taken from far away.
    const vec w0 = C0 - r.origin;
    const vec across = cross(r.direction, axisV);
    const float a2 = across.length2();
    if (a2 > 0.0f) {
        const float reach = std::max(r0, r1) * 1.001f + std::sqrt(w0.length2()) * 1e-5f;
        const float s = dot(w0, across);
        if (s * s > reach * reach * a2) return false;
    }
    const float L = std::sqrt(L2);
    const vec Z = axisV * (1.0f / L);
    const float z0 = f.rootPosition * L, z1 = f.tipPosition * L;

    vec o = r.origin;
    const vec d = r.direction;
    const float shift = moveOriginNear(o, d, C0 + Z * (0.5f * (z0 + z1)));
    const float lo = r.minDist - shift, hi = best - shift; // the open interval, from the moved origin
    const vec q = o - C0;
    const float oz = dot(q, Z), dz = dot(d, Z);
    const vec qp = q - Z * oz, dp = d - Z * dz; // across the axis

    float found = hi;
    vec n(0, 0, 0);
    bool any = false;
    auto take = [&](float t, vec const& normal) {
        found = t;
        n = normal;
        any = true;
    };

    // Tube.
    if (z1 > z0) {
        const float k = (r1 - r0) / (z1 - z0);
        const float m0 = r0 + (oz - z0) * k;
        const float A = dot(dp, dp) - k * k * dz * dz;
        const float B = 2.0f * (dot(qp, dp) - k * dz * m0);
        const float C = dot(qp, qp) - m0 * m0;
        const float disc = B * B - 4.0f * A * C;
        if (disc > 0.0f && A != 0.0f) {
            vec2d roots;
            quadraticRoots(A, B, C, disc, roots);
            for (float t : {std::min(roots.x, roots.y), std::max(roots.x, roots.y)}) {
                if (!(lo < t && t < found)) continue;
                const float z = oz + dz * t;
                if (!(z0 < z && z < z1)) continue;
                const float rho = r0 + (z - z0) * k;
                if (!(rho > 0.0f)) continue; // the cone's mirrored half
                const vec p = o + d * t;
                if (!shell.inside(p)) continue;
                const vec w = qp + dp * t;
                take(t, w - Z * (std::sqrt(w.length2()) * k));
            }
        }
    }
    // End balls: the root's half below z0, the tip's half above z1.
    for (int e = 0; e < 2; ++e) {
        const float zc = e ? z1 : z0, rc = e ? r1 : r0;
        if (!(rc > 0.0f)) continue;
        const vec rel = q - Z * zc;
        vec2d roots;
        if (!sphereRoots(rel, d, rc * rc, roots)) continue;
        for (float t : {roots.x, roots.y}) {
            if (!(lo < t && t < found)) continue;
            const float h = oz - zc + dz * t;
            if (e ? h < 0.0f : h > 0.0f) continue;
            if (!shell.inside(o + d * t)) continue;
            take(t, rel + d * t);
        }
    }
    // Where the shell's faces cut the body, they close it.
    auto inside = [&](vec const& p) {
        const vec w = p - C0;
        const float z = dot(w, Z);
        if (z < z0) return (w - Z * z0).length2() < r0 * r0;
        if (z > z1) return (w - Z * z1).length2() < r1 * r1;
        const float rho = z1 > z0 ? r0 + (z - z0) * (r1 - r0) / (z1 - z0) : std::max(r0, r1);
        const vec across = w - Z * z;
        return rho > 0.0f && across.length2() < rho * rho;
    };
    for (int e = 0; e < 6; ++e) {
        const vec pn = shell.n[e];
        const float den = dot(pn, d);
        if (den == 0.0f) continue;
        const float t = (shell.d[e] - dot(pn, o)) / den;
        if (!(lo < t && t < found)) continue;
        const vec p = o + d * t;
        // Within the other faces, and inside the body.
        bool within = true;
        for (int k = 0; k < 6 && within; ++k)
            within = k == e || dot(shell.n[k], p) <= shell.d[k];
        if (!within || !inside(p)) continue;
        take(t, pn);
    }
    if (!any) return false;
    *tHit = found + shift;
    *nHit = n;
    return true;
}

// ------------------------------------------------------------------------------ traversal

void sh_fiberpack::travers_state::travers(box& b) {
    if (!b.collide_ds(*ray)) return;
    for (FiberPack::fiber_entry const* e = b.node->list; e; e = e->next) {
        float t;
        vec n;
        if (!strandHit(*e->strand, *root, *ray, ray->dist, &t, &n)) continue;
        // The moved origin's rounding may leave t a hair outside the interval.
        if (!(ray->minDist < t && t < ray->dist)) continue;
        ray->dist = t;
        ray->hitShape = const_cast<sh_fiberpack*>(shape);
        hitData(ray->custom).normal = n;
    }
    if (!b.node->hasChildren) return;

    box2d region;
    b.coord.tobox2d(&region, float(step) / float(size));
    box kids[4];
    ShpDisplace::box* out[4] = {&kids[0], &kids[1], &kids[2], &kids[3]};
    root->b.replicate4(region, out);
    ShpDisplace::box_coord coords[4];
    b.coord.fill_subboxes_xy(coords);
    int order[4] = {0, 1, 2, 3};
    for (int k = 0; k < 4; ++k) {
        kids[k].coord = coords[k];
        kids[k].node = b.node->child[k];
        if (kids[k].node)
            kids[k].hit_order(ray->direction);
        else
            kids[k].key = FLT_MAX;
    }
    for (int i = 1; i < 4; ++i)
        for (int j = i; j > 0 && kids[order[j]].key < kids[order[j - 1]].key; --j)
            std::swap(order[j], order[j - 1]);

    step /= 2;
    for (int k : order) {
        if (!kids[k].node) break;
        travers(kids[k]);
    }
    step *= 2;
}

// ---------------------------------------------------------------------------------- shape

void sh_fibers::init(FiberPack const* p, vec const (*corners)[4]) {
    pack = p;
    for (int i = 0; i < 4; ++i) {
        shell.b.c[i] = corners[0][i];
        shell.b.t[i] = corners[1][i];
    }
    shell.b.coord = ShpDisplace::box_coord{0, 0};
    shell.b.key = 0.0f;
    shell.b.node = nullptr;
    shell.init_planes();
}

// The pack's tree is read as it is now, so strands added after the shape was made count too.
void sh_fibers::collide(OctTravers* r) const {
    FiberPack::fiber_node const* top = pack ? pack->root() : nullptr;
    if (!top) return;
    const int32_t size = int32_t(1) << pack->deepest();
    travers_state st{r, this, size, size, &shell};
    box b = shell.b;
    b.node = top;
    st.travers(b);
}

void sh_fiberpack::normal(OctTravers* r) const {
    r->obj = object;
    const vec n = unitOrZero(hitData(r->custom).normal);
    r->Ng = n;
    r->N = n;
    nDerrive(r);
}

void sh_fiberpack::copyHitData(_is_shape_custom_storage* to, _is_shape_custom_storage const& from) const {
    hitData(*to) = hitData(from);
}

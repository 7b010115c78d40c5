// The infinite plane, the sphere and the ellipsoid.
#include "shapes/shape_plane_sphere.h"

#include "core/direction_gen.h"
#include "shapes/p_ver.h"
#include "shapes/fast_normalize.h"
#include "shapes/planar_tests.h"
#include "shapes/shape_hits.h"

#include <cmath>
#include "core/math_constants.h"

void ShapeInfinitePlane::collide(OctTravers* r) const {
    float t;
    if (!planeDistanceWithin(N, d, r, &t)) return;
    r->dist = t;
    r->hitShape = const_cast<ShapeInfinitePlane*>(this);
}

void ShapeInfinitePlane::normal(OctTravers* r) const {
    r->obj = object;
    r->Ng = N;
    r->N = N;
    nDerrive(r);
}

void ShapeSphere::normal(OctTravers* t) const {
    if (r == 0.0f) return;
    t->obj = object;
    // The hit point was stored just before the call: each coordinate is read by itself, so that
    // every load is served from its store, not after the stores reach the cache (a load spanning
    // two stores waits for that).
    __m128 at = _mm_setr_ps(t->hitPoint.x, t->hitPoint.y, t->hitPoint.z, 0.0f);
    __asm__("" : "+x"(at));
    alignas(16) float q[4];
    _mm_store_ps(q, _mm_div_ps(_mm_sub_ps(at, rayLanes::loadWithNext(c)), _mm_set1_ps(r)));
    vec n(q[0], q[1], q[2]); // (hit point - c) / r
    t->Ng = n;
    t->N = n;
    if (t->flags & RAYF_DIFFERENTIALS) {
        t->rd.transfer(t->dist - t->minDist, n, t->direction);
        // The outward normal turns with the hit point: dN = dP / r.
        t->dNdx = t->rd.dPdx / r;
        t->dNdy = t->rd.dPdy / r;
    }
}

float ShapeSphere::area() const {
    return float(math::fourPiD * double(r) * double(r));
}

float ShapeSphere::pathPick(p_ver* v, float const* rnd) const {
    vec n;
    randomUnitSphereVec(rnd[0], rnd[1], &n);
    pickedAt(v, c + n * r, n);
    return pathPickChance(v);
}

float ShapeSphere::pathPickChance(p_ver const* v) const {
    (void)v;
    float a = area();
    return a > 0.0f ? 1.0f / a : 0.0f;
}

float ShapeSphere::pathPickChance(p_ver const* v, float* rnd) const {
    unrandomUnitSphereVec(rnd[0], rnd[1], &v->ray.Ng);
    return pathPickChance(v);
}

int ShapeSphere::discretize(EnergySubFace* out, e_bound* bound, float s) const {
    float x = r * math::pi / s;
    int nu = int(std::ceil(2.0f * x)) + 1;
    int nv = int(std::ceil(x)) + 1;
    bound->width = nu;
    bound->height = nv;
    if (!out) return nu * nv;
    float edge = math::twoPi * r / float(nu);
    for (int i = 0; i < nv; i++) {
        float lat = (float(i) + 0.5f) * math::pi / float(nv) - math::pi / 2.0f;
        float cl = std::cos(lat), sl = std::sin(lat);
        // The poles' rows cover half the band their latitude stands for.
        float a = cl * edge * edge;
        if (i == 0 || i == nv - 1) a *= 0.5f;
        for (int j = 0; j < nu; j++) {
            float lon = (float(j) + 0.5f) * math::twoPi / float(nu) - math::pi;
            vec n(std::cos(lon) * cl, sl, std::sin(lon) * cl);
            EnergySubFace& f = out[j + i * nu];
            f.centre = c + n * r;
            f.normal = n;
            f.area = a;
        }
    }
    return nu * nv;
}

void ShapeSphere::unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const {
    vec q = p - c;
    out->u = float((std::atan2(double(q.z), double(q.x)) / (2.0 * math::piD) + 0.5) * grid.width);
    float len = q.length();
    float e = len > 0.0f ? q.y / len : 0.0f;
    float w;
    if (e >= 1.0f)
        w = 1.0f;
    else if (e > -1.0f)
        w = std::asin(e) / math::pi + 0.5f;
    else
        w = -1.3913768e-8f;
    out->v = w * float(grid.height);
    out->wrapU = true;
    out->wrapV = false;
}

int ShapeSphere::cubes(ShapeCubesInfo const& info) const {
    if (empty()) return 0;
    ctsh_sphere{c, r}.bbox(info.box);
    return 1;
}

bool ShapeSphere::octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const {
    (void)bb;
    if (empty()) return false;
    ctsh_sphere s{c, r};
    Cube box;
    s.bbox(&box);
    return box.intersects(cell) && s.intersects(cell);
}

ShapeEllipsoid::ShapeEllipsoid(vec const& centre, axis const& f) : frame(f), c(centre) {
    frame.get_lengths(&radii);
    bool usable = true;
    for (int i = 0; i < 3; i++)
        usable = usable && radii[i] > 0.0f && std::isfinite(radii[i]);
    if (!usable) {
        frame = axis(vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0));
        radii = vec(0, 0, 0);
        return;
    }
    frame.normalize_lengths();
    for (int i = 0; i < 3; i++)
        frame.r[i] = frame.r[i] / radii[i];
}

bool ShapeEllipsoid::intersects(line const& l, vec2d& t) const {
    vec o = l.origin - c;
    vec d = l.direction;
    o /= frame;
    d /= frame;
    // In the frame the surface is the unit sphere. An empty ellipsoid (or a zero direction) gives
    // d = 0, and nothing is met.
    return sphereRoots(o, d, 1.0f, t);
}

void ShapeEllipsoid::collide(OctTravers* r) const {
    vec2d t;
    if (intersects(line(r->origin, r->direction), t)) collideNearerRoot(r, t.x, t.y, this);
}

void ShapeEllipsoid::normal(OctTravers* r) const {
    vec s = r->hitPoint - c;
    s /= frame;
    vec n = s * frame;
    if (!(n.length2() > 0.0f)) return;
    fastNormalize(n);
    r->obj = object;
    r->Ng = n;
    r->N = n;
    nDerrive(r);
}

ctsh_ellipse ShapeEllipsoid::cellTest() const {
    ctsh_ellipse e;
    e.init(frame, radii, c);
    return e;
}

int ShapeEllipsoid::cubes(ShapeCubesInfo const& info) const {
    if (empty()) return 0;
    cellTest().boundingBox(*info.box);
    return 1;
}

bool ShapeEllipsoid::octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const {
    (void)bb;
    if (empty()) return false;
    ctsh_ellipse e = cellTest();
    Cube box;
    e.boundingBox(box);
    if (!box.intersects(cell)) return false;
    // The border test alone misses an ellipsoid lying wholly inside the cell.
    return pointInCell(c, cell) || e.intersectsBorder(cell);
}

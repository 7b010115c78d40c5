// Shapes of revolution: the open cone side, the paraboloid and the disc.
#include "shapes/shape_cone.h"

#include "shapes/fast_normalize.h"
#include "shapes/shape_hits.h"

#include <cmath>
#include "core/math_constants.h"

namespace {

// The box of the two squares of half sides r0 (at z = 0) and r1 (at z = h) around the axis. The
// radius of every kind here varies monotonically between its rims, so the squares bound it.
void endSquaresBox(vec const& origin, axis const& frame, float r0, float r1, float h, Cube* box) {
    float const sx[4] = {-1.0f, 1.0f, 1.0f, -1.0f}, sy[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
    box->set(origin + vec(-r0, -r0, 0.0f) * frame);
    for (int k = 0; k < 4; k++) {
        box->expand(origin + vec(sx[k] * r0, sy[k] * r0, 0.0f) * frame);
        box->expand(origin + vec(sx[k] * r1, sy[k] * r1, h) * frame);
    }
}

// Sectors around the axis: nu = ceil(rmax 2 pi / s).
int sectorCount(double rmax, float s) {
    return int(std::ceil(rmax * math::twoPiD / double(s)));
}

// The energy grid of nu sectors times nv rings: ring(i, nu, nv, &z, &rho, &area) gives ring i's
// height, radius and face area, faceNormal(point) the normal of a face centre. Face j + i nu lies
// at angle -pi - (j + 0.5) 2 pi / nu.
template <class Ring, class Normal>
void sectorRingFaces(EnergySubFace* out, int nu, int nv, vec const& origin, axis const& frame, Ring ring,
                     Normal faceNormal) {
    for (int i = 0; i < nv; i++) {
        float z, rho, area;
        ring(i, nu, nv, &z, &rho, &area);
        for (int j = 0; j < nu; j++) {
            float a = -math::pi - (float(j) + 0.5f) * math::twoPi / float(nu);
            EnergySubFace& f = out[j + i * nu];
            f.centre = origin + vec(rho * std::cos(a), rho * std::sin(a), z) * frame;
            f.normal = faceNormal(f.centre);
            f.area = area;
        }
    }
}

// The cell coordinate u of a point from its angle around the axis (sector j gives j + 0.5; u
// wraps, v does not); returns the point in local coordinates for the kind's v.
vec sectorCell(vec const& p, vec const& origin, axis const& frame, e_data const& grid, EnergyHitInfo* out) {
    vec l = p - origin;
    l /= frame;
    out->u = float(grid.width) * (0.5f - std::atan2(l.y, l.x) / math::twoPi);
    out->wrapU = true;
    out->wrapV = false;
    return l;
}

// v = z nv / h along the axis (ring i gives i + 0.5); 0 without height.
void ringCellAlong(vec const& l, e_data const& grid, float h, EnergyHitInfo* out) {
    out->v = h != 0.0f ? l.z * float(grid.height) / h : 0.0f;
}

// The unit direction from the axis to p (origin o, axis row a); false on the axis.
bool radialDirection(vec const& p, vec const& o, vec const& a, float* g, vec* radial) {
    vec q = p - o;
    *g = dot(a, q);
    *radial = q - a * *g;
    if (!(radial->length2() > 0.0f)) return false;
    fastNormalize(*radial);
    return true;
}

// The grid of the cone and the paraboloid: nv rings over the length sqrt(h^2 + (r1 - r0)^2), nu
// sectors by the wider rim; face normals from the kind's own normal.
template <class Kind, class Ring>
int revolvedGrid(Kind const& s, EnergySubFace* out, e_bound* bound, float cell, float r0, float r1, float h,
                 vec const& origin, axis const& frame, Ring ring) {
    float dr = r1 - r0;
    int nv = int(std::ceil(std::sqrt(h * h + dr * dr) / cell));
    int nu = sectorCount(r0 > r1 ? r0 : r1, cell);
    bound->width = nu;
    bound->height = nv;
    // Without sectors (both radii 0) there are no faces to write.
    if (out && nv > 0 && nu > 0)
        sectorRingFaces(out, nu, nv, origin, frame, ring, [&s](vec const& p) {
            vec n(0.0f, 0.0f, 0.0f);
            s.normalAt(p, &n);
            return n;
        });
    return nu * nv;
}

// Accepts a hit of the cone or the paraboloid with the normal at the hit point; a point on the
// axis has none, and the hit is rejected.
template <class Kind> void revolvedNormal(Kind const& s, OctTravers* r) {
    vec n;
    if (!s.normalAt(r->hitPoint, &n)) return;
    r->obj = s.object;
    r->Ng = n;
    r->N = n;
    s.nDerrive(r);
}

} // namespace

ShapeCone::ShapeCone(axis const& f, vec const& b, float r0, float r1, float h)
    : ctsh_cone{f, b, r0, r1, h != 0.0f ? (r1 - r0) / h : 0.0f, h} {}

void ShapeCone::collide(OctTravers* r) const {
    // The side's ray test divides by the height; a cone without height has no side.
    if (!(height > 0.0f)) return;
    vec2d t;
    if (intersects(line(r->origin, r->direction), t)) collideEitherRoot(r, t, this);
}

bool ShapeCone::normalAt(vec const& p, vec* n) const {
    vec const& a = frame.r[2];
    float g;
    vec radial;
    if (!radialDirection(p, base, a, &g, &radial)) return false;
    *n = fastNormalized(radial - a * slope());
    return true;
}

void ShapeCone::normal(OctTravers* r) const {
    revolvedNormal(*this, r);
}

int ShapeCone::discretize(EnergySubFace* out, e_bound* bound, float s) const {
    float r0 = radiusBase, dr = radiusTop - radiusBase, h = height;
    return revolvedGrid(*this, out, bound, s, radiusBase, radiusTop, height, base, frame,
                        [&](int i, int nu, int nv, float* z, float* rho, float* area) {
                            float m = float(i) + 0.5f;
                            *z = m * h / float(nv);
                            *rho = r0 + dr * m / float(nv);
                            *area = *rho * math::twoPi / float(nu) * (h / float(nv));
                        });
}

void ShapeCone::unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const {
    ringCellAlong(sectorCell(p, base, frame, grid, out), grid, height, out);
}

int ShapeCone::cubes(ShapeCubesInfo const& info) const {
    if (empty()) return 0;
    endSquaresBox(base, frame, radiusBase, radiusTop, height, info.box);
    return 1;
}

ShapeParaboloid::ShapeParaboloid(vec const& origin, axis const& f, float ra, float rb, float height)
    : c(origin), frame(f), r0(ra), r0sq(ra * ra), r1(rb), h(height),
      k(height != 0.0f ? (rb * rb - ra * ra) / (height * height) : 0.0f) {}

bool ShapeParaboloid::intersects(line const& l, vec2d& t) const {
    vec o = l.origin - c, d = l.direction;
    o /= frame;
    d /= frame;
    float shift = moveOriginNear(o, d, vec(0.0f, 0.0f, 0.5f * h));
    float A = d.x * d.x + d.y * d.y - k * d.z * d.z;
    float B = 2.0f * (o.x * d.x + o.y * d.y - k * o.z * d.z);
    float C = o.x * o.x + o.y * o.y - r0sq - k * o.z * o.z;
    float disc = B * B - 4.0f * A * C;
    if (!(disc > 0.0f)) return false;
    quadraticRoots(A, B, C, disc, t);
    return keepRootsWithinHeight(t, o.z, d.z, h, shift);
}

void ShapeParaboloid::collide(OctTravers* r) const {
    vec2d t;
    if (intersects(line(r->origin, r->direction), t)) collideEitherRoot(r, t, this);
}

bool ShapeParaboloid::normalAt(vec const& p, vec* n) const {
    vec const& a = frame.r[2];
    float g;
    vec radial;
    if (!radialDirection(p, c, a, &g, &radial)) return false;
    float rho = std::sqrt(k * g * g + r0sq);
    if (!(rho > 0.0f)) return false;
    *n = fastNormalized(radial - a * (k * g / rho));
    return true;
}

void ShapeParaboloid::normal(OctTravers* r) const {
    revolvedNormal(*this, r);
}

int ShapeParaboloid::discretize(EnergySubFace* out, e_bound* bound, float s) const {
    return revolvedGrid(*this, out, bound, s, r0, r1, h, c, frame,
                        [this](int i, int nu, int nv, float* z, float* rho, float* area) {
                            *z = (float(i) + 0.5f) * h / float(nv);
                            *rho = std::sqrt(r0sq + k * *z * *z);
                            *area = math::twoPi * *rho / float(nu) * (h / float(nv));
                        });
}

void ShapeParaboloid::unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const {
    ringCellAlong(sectorCell(p, c, frame, grid, out), grid, h, out);
}

int ShapeParaboloid::cubes(ShapeCubesInfo const& info) const {
    if (empty()) return 0;
    endSquaresBox(c, frame, r0, r1, h, info.box);
    return 1;
}

ShapeCircle::ShapeCircle(vec const& at, vec const& direction, float radius)
    : N(0.0f, 0.0f, 0.0f), d(0.0f), centre(at), R(radius), R2(radius * radius) {
    if (direction.length2() > 0.0f) N = fastNormalized(direction);
    d = dot(N, centre);
    frame.r[2] = N;
    frame.fromvecz();
}

void ShapeCircle::collide(OctTravers* r) const {
    float t;
    if (!planeDistanceWithin(N, d, r, &t)) return;
    vec q = r->origin + r->direction * t - centre;
    if (!(q.length2() < R2)) return;
    r->dist = t;
    r->hitShape = const_cast<ShapeCircle*>(this);
}

void ShapeCircle::normal(OctTravers* r) const {
    r->obj = object;
    r->Ng = N;
    r->N = N;
    nDerrive(r);
}

int ShapeCircle::discretize(EnergySubFace* out, e_bound* bound, float s) const {
    int nv = int(std::ceil(R / s));
    int nu = sectorCount(R, s);
    bound->width = nu;
    bound->height = nv;
    if (out && nu > 0 && nv > 0) {
        auto ring = [&](int i, int, int, float* z, float* rho, float* area) {
            *z = 0.0f;
            *rho = (float(i) + 0.5f) * R / float(nv);
            *area = R / float(nv) * (math::twoPi * *rho / float(nu));
        };
        sectorRingFaces(out, nu, nv, centre, frame, ring, [this](vec const&) { return N; });
    }
    return nu * nv;
}

void ShapeCircle::unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const {
    vec l = sectorCell(p, centre, frame, grid, out);
    // Rings by the distance from the centre; 0 for a disc without radius.
    out->v = R != 0.0f ? std::sqrt(l.x * l.x + l.y * l.y) * float(grid.height) / R : 0.0f;
}

int ShapeCircle::cubes(ShapeCubesInfo const& info) const {
    if (empty()) return 0;
    endSquaresBox(centre, frame, R, R, 0.0f, info.box);
    return 1;
}

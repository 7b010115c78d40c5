// Small planar records for the exact cell tests: 2-D polygons and circles, planes, cone sides
// and quadric root finding.
#include "shapes/planar_tests.h"

#include "shapes/fast_normalize.h"

#include <initializer_list>

#include <cmath>
#include <utility>

// Each edge whose height range holds p.y and whose crossing lies left of p flips the answer, so
// either winding direction works and a count of 0 gives false.
bool poly2dContains(int count, vec2d const* c, vec2d const& p) {
    bool inside = false;
    for (int i = 0, prev = count - 1; i < count; prev = i++) {
        vec2d lo = c[prev], hi = c[i];
        if (hi.y < lo.y) {
            lo = c[i];
            hi = c[prev];
        }
        // A level edge fails the height range first, so the division by hi.y - lo.y never sees
        // zero. In the unit square, (0.5, 0) passes only the left edge's crossing at x = 0 and is
        // inside.
        if (lo.y <= p.y && p.y < hi.y && p.x > poly2dCrossing(lo, hi, p.y)) inside = !inside;
    }
    return inside;
}

void Poly2dEdgeBlock::of(int count, vec2d const* c, Poly2dEdgeBlock* out) {
    int const blocks = blocksFor(count);
    for (int b = 0; b < blocks; b++)
        for (int k = 0; k < 4; k++) {
            Poly2dEdgeBlock& e = out[b];
            int const i = b * 4 + k;
            // Five corners take two blocks, and i = 5 to 7 land here; without this branch c would
            // be read past its last corner.
            if (i >= count) {
                e.loY[k] = e.hiY[k] = std::nanf("");
                e.loX[k] = e.dX[k] = 0.0f;
                e.dY[k] = 1.0f;
                continue;
            }
            vec2d lo = c[i == 0 ? count - 1 : i - 1], hi = c[i];
            if (hi.y < lo.y) std::swap(lo, hi);
            e.loY[k] = lo.y;
            e.hiY[k] = hi.y;
            e.loX[k] = lo.x;
            e.dX[k] = hi.x - lo.x;
            e.dY[k] = hi.y - lo.y;
        }
}

Poly2dReach Poly2dReach::of(int count, vec2d const* c) {
    Poly2dReach r{FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX};
    bool huge = false;
    for (int i = 0; i < count; i++) {
        r.lowY = std::fmin(r.lowY, c[i].y);
        r.highY = std::fmax(r.highY, c[i].y);
        // The negated comparisons also catch NaN, which fmin and fmax would pass over.
        huge = huge || !(std::fabs(c[i].x) < 0x1p60f && std::fabs(c[i].y) < 0x1p60f);
    }
    for (int i = 0, prev = count - 1; i < count; prev = i++) {
        vec2d lo = c[prev], hi = c[i];
        if (hi.y < lo.y) {
            lo = c[i];
            hi = c[prev];
        }
        if (!(lo.y < hi.y)) continue; // a level edge never counts
        // Computed crossings, not corner x values, set the bounds because they can differ: from
        // (1, 0) to (2^-30, 1) the difference rounds to -1, so the crossing at the top is 0.
        float ends[2] = {poly2dCrossing(lo, hi, lo.y), poly2dCrossing(lo, hi, hi.y)};
        for (float x : ends) {
            r.leftX = std::fmin(r.leftX, x);
            r.rightX = std::fmax(r.rightX, x);
        }
    }
    if (huge) {
        r.leftX = -INFINITY;
        r.rightX = INFINITY;
    }
    return r;
}

bool circle2d::_intersects_local(vec2d const& s, vec2d const& d, char borderOnly) const {
    float a = d.x * d.x + d.y * d.y;
    float A = -2.0f * a;
    if (A == 0.0f) return false;
    float B = 2.0f * (s.x * d.x + s.y * d.y);
    float D = (radius * radius - (s.x * s.x + s.y * s.y)) * 4.0f * a + B * B;
    if (D < 0.0f) return false;
    float q = std::sqrt(D);
    // A is negative, so u1 is the larger root. Start (-2, 0), dir (4, 0), radius 1 give A = -32, B
    // = -16, q = 8, hence u1 = 0.75 and u2 = 0.25.
    float u1 = (B - q) / A, u2 = (B + q) / A;
    if ((u1 >= 0.0f && u1 <= 1.0f) || (u2 >= 0.0f && u2 <= 1.0f)) return true;
    if (borderOnly) return false;
    float lo = u1 < u2 ? u1 : u2, hi = u1 < u2 ? u2 : u1;
    // Neither root is in [0, 1] here, so hi > 0 means hi > 1 and the whole segment lies between
    // the roots.
    return lo < 0.0f && hi > 0.0f;
}

bool circle2d::intersects(box2d const& b) const {
    vec2d lo = b.lower - centre, hi = b.upper - centre;
    float w = b.upper.x - b.lower.x, h = b.upper.y - b.lower.y;
    // _intersects_local answers false for a zero-length edge, which skips it.
    return _intersects_local(lo, vec2d(w, 0.0f), 1) || _intersects_local(lo, vec2d(0.0f, h), 1) ||
           _intersects_local(hi, vec2d(-w, 0.0f), 1) || _intersects_local(hi, vec2d(0.0f, -h), 1);
}

void ctsh_plane::intersects(ctsh_plane const& b, ctsh_plane const& c, vec* out) const {
    // With the normals as rows, the point solves m x = rhs, so each coordinate is a row of the
    // inverse times the offsets.
    axis m(normal, b.normal, c.normal), inv;
    m.reverse(&inv);
    vec rhs(offset, b.offset, c.offset);
    *out = vec(dot(inv.r[0], rhs), dot(inv.r[1], rhs), dot(inv.r[2], rhs));
}

void CtShCastedPolygonBase::init(vec const* p, int count) {
    poly.count = count;
    normal = fastNormalized(cross(p[0] - p[2], p[1] - p[2]));
    offset = dot(normal, p[0]);
    float ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
    // Dropping the largest component keeps the divisor in fullVertex well away from zero; the
    // strict comparisons settle ties for the lower axis.
    if (az > (ax > ay ? ax : ay))
        dropped = 2;
    else if (ay > ax)
        dropped = 1;
    else
        dropped = 0;
    keep0 = dropped == 0 ? 1 : 0;
    keep1 = dropped == 2 ? 1 : 2;
    vec2d* c = poly.c;
    for (int i = 0; i < count; i++)
        c[i] = vec2d(p[i][keep0], p[i][keep1]);
    reach = Poly2dReach::of(count, c);
}

vec CtShCastedPolygonBase::fullVertex(int i) const {
    vec2d c = corners()[i];
    vec out;
    out[keep0] = c.x;
    out[keep1] = c.y;
    out[dropped] = (offset - normal[keep0] * c.x - normal[keep1] * c.y) / normal[dropped];
    return out;
}

float CtShCastedPolygon::intersection(line const& l, float tmin) const {
    float t = (offset - dot(normal, l.origin)) / dot(normal, l.direction);
    // Written negated so that a NaN t is refused. An infinite t from a parallel line passes, but
    // makes the projected point non-finite, which reach refuses.
    if (!(tmin < t)) return SHAPE_NO_HIT;
    vec2d p(l.origin[keep0] + l.direction[keep0] * t, l.origin[keep1] + l.direction[keep1] * t);
    if (!reach.mayContain(p) || !poly2dContains(poly.count, corners(), p)) return SHAPE_NO_HIT;
    return t;
}

bool ctsh_cone::intersects(line const& l, vec2d& t) const {
    vec o = l.origin - base, d = l.direction;
    o /= frame;
    d /= frame;
    float shift = moveOriginNear(o, d, vec(0.0f, 0.0f, 0.5f * height));
    float k = (radiusTop - radiusBase) / height;
    // The side satisfies x^2 + y^2 = (radiusBase + k z)^2; rho is the radius at the moved origin's
    // height and kappa its change per unit of t. Radii 1 and 0.5 over height 2 give k = -0.25, so
    // rho = 0.75 at z = 1.
    float rho = radiusBase + k * o.z;
    float kappa = k * d.z;
    float A = d.x * d.x + d.y * d.y - kappa * kappa;
    float B = 2.0f * (o.x * d.x + o.y * d.y - rho * kappa);
    float C = o.x * o.x + o.y * o.y - rho * rho;
    float D = B * B - 4.0f * A * C;
    // Refusing D = 0 also keeps A = B = 0 out of quadraticRoots, where m would be 0 and divide C.
    if (!(D > 0.0f)) return false;
    quadraticRoots(A, B, C, D, t);
    return keepRootsWithinHeight(t, o.z, d.z, height, shift);
}

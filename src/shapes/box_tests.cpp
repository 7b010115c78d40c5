// Exact tests of polygons, prisms, spheres, ellipsoids and parallelepipeds against octree cells.
#include "shapes/box_tests.h"

#include <initializer_list>

namespace {

vec cellCentre(Cube const& c) {
    return (c.lower + c.upper) * 0.5f;
}

} // namespace

// For N of 3 a fresh TriangleCells is built on each call, so the edges it makes serve this one
// cell only; a caller testing one triangle against many cells saves work by keeping its own. Other
// N take the generic test, with lambdas standing in for the polygon record.
template <int N> bool polyIntersectsFrame(CtShConstPolyBase<N> const& p, CellTestFrame const& f) {
    if constexpr (N == 3)
        return TriangleCells(p).touches(f);
    else
        return polyTouchesFrame(
            N, [&p](int i) { return p.c[i]; },
            [&p](line const& l, float len) { return polyHitWithin(p, l, len); }, f);
}

template <int N> bool polyIntersectsCell(CtShConstPolyBase<N> const& p, Cube const& cell) {
    CellTestFrame f;
    f.init(cell);
    return polyIntersectsFrame(p, f);
}

// The header only declares these two templates, so the N listed here are the ones other sources
// can link against. A new corner count needs its own pair of lines.
template bool polyIntersectsFrame<3>(CtShConstPolyBase<3> const&, CellTestFrame const&);
template bool polyIntersectsFrame<4>(CtShConstPolyBase<4> const&, CellTestFrame const&);
template bool polyIntersectsCell<3>(CtShConstPolyBase<3> const&, Cube const&);
template bool polyIntersectsCell<4>(CtShConstPolyBase<4> const&, Cube const&);

template <int N> void ctsh_triangles<N>::initSafe() {
    for (int i = 0; i < N; i++) {
        ctsh_poly3& s = t[i];
        // Two equal corners make the cross product in initPlane zero, which has no direction to
        // normalise. Such a slot gets only the marker offset and its normal stays unset, so every
        // loop over the slots must check disabled() first.
        if (s.c[0] == s.c[1] || s.c[1] == s.c[2] || s.c[2] == s.c[0])
            s.offset = SHAPE_NO_HIT;
        else
            s.initPlane();
    }
}

template <int N> bool ctsh_triangles<N>::intersects(Cube const& cell) const {
    CellTestFrame f;
    f.init(cell);
    for (int i = 0; i < N; i++)
        if (!t[i].disabled() && polyIntersectsFrame(t[i], f)) return true;
    return false;
}

template <int N> float ctsh_triangles<N>::intersection(line const& l, float tmin) const {
    float best = SHAPE_NO_HIT;
    for (int i = 0; i < N; i++) {
        if (t[i].disabled()) continue;
        float h = t[i].intersection(l, tmin);
        // SHAPE_NO_HIT as the starting value also filters: a miss or the infinite parameter of a
        // parallel line is never below it.
        if (h < best) best = h;
    }
    return best;
}

// Parity of crossings: from a centre inside a convex solid the line leaves once (1, odd, true);
// from one outside it crosses twice or not at all (even, false).
template <int N> bool ctsh_triangles<N>::cellInside(Cube const& cell) const {
    line l(cellCentre(cell), vec(1.0f, 0.0f, 0.0f));
    // Every slot's hit parameter is fixed, so t grows strictly and the loop ends after at most N
    // crossings.
    int hits = 0;
    for (float t0 = 0.0f;;) {
        // The hit must lie strictly beyond t0, so two triangles met at the same parameter, as on a
        // shared edge, count as one crossing.
        float h = intersection(l, t0);
        if (h == SHAPE_NO_HIT) break;
        hits++;
        t0 = h;
    }
    return (hits & 1) != 0;
}

template struct ctsh_triangles<8>;
template struct ctsh_triangles<12>;

namespace {
// Fills the corners only; the slot's plane is not valid until initSafe has run.
void setSlot(ctsh_poly3& s, vec const& a, vec const& b, vec const& c) {
    s.c[0] = a;
    s.c[1] = b;
    s.c[2] = c;
}
} // namespace

// Corner k of the lower cap belongs under corner k of the upper one, since each side joins equal
// indices. Where lo[0] equals up[0], slots 2 and 7 collapse and initSafe disables them, while
// slots 3 and 6 still close the two sides.
void ctsh_shifted_triangle::init(vec const (*tri)[3]) {
    vec const *lo = tri[0], *up = tri[1];
    setSlot(t[0], lo[2], lo[1], lo[0]);
    setSlot(t[1], up[0], up[1], up[2]);
    setSlot(t[2], lo[1], up[0], lo[0]);
    setSlot(t[3], up[1], up[0], lo[1]);
    setSlot(t[4], lo[2], up[1], lo[1]);
    setSlot(t[5], up[2], up[1], lo[2]);
    setSlot(t[6], lo[0], up[2], lo[2]);
    setSlot(t[7], up[0], up[2], lo[0]);
    initSafe();
}

// Side k holds the edge from corner k to the next, so corner k is where the cap meets sides k - 1
// and k; for corner 0 these are sides 2 and 0.
void ctsh_shifted_triangle::init(ctsh_plane const* sides, ctsh_plane const* caps) {
    vec tri[2][3];
    for (int cap = 0; cap < 2; cap++)
        for (int k = 0; k < 3; k++)
            caps[cap].intersects(sides[(k + 2) % 3], sides[k], &tri[cap][k]);
    init(tri);
}

void ctsh_shifted_triangle::init(Cube const* boxes, ctsh_triangle const& tri) {
    ctsh_plane sides[3], caps[2];
    for (int k = 0; k < 3; k++)
        sides[k].normal = fastNormalized(fastNormalized(cross(tri.c[(k + 1) % 3] - tri.c[k], tri.n)));
    vec n = fastNormalized(tri.n);
    caps[0].normal = -n;
    caps[1].normal = n;
    ctsh_plane* planes[5] = {&sides[0], &sides[1], &sides[2], &caps[0], &caps[1]};
    for (ctsh_plane* p : planes) {
        // Each plane is pushed out to the farthest of the 24 box corners. A dot product over a box
        // peaks at a corner, so nothing in the boxes lies beyond it. With heights from 1 to 5
        // along n, the caps get offsets -1 (its normal is -n) and 5.
        p->offset = -FLT_MAX;
        for (int b = 0; b < 3; b++)
            for (int k = 0; k < 8; k++) {
                vec corner;
                boxes[b].corner_index(k, &corner);
                float o = dot(p->normal, corner);
                if (o > p->offset) p->offset = o;
            }
    }
    init(sides, caps);
}

// The span must be set before the call, as it is only ever widened: {2, 3} with cap hits at 1 and
// 5 becomes {1, 5}, and without a hit it stays as it was.
void ctsh_shifted_triangle::collide_tops(float tmin, line const& l, Range* span) const {
    for (int i = 0; i < 2; i++) {
        if (t[i].disabled()) continue;
        float h = t[i].collide_ds(tmin, l);
        if (!(h < SHAPE_NO_HIT)) continue; // also an infinite parameter of a parallel line
        if (h > span->upper) span->upper = h;
        if (h < span->lower) span->lower = h;
    }
}

// P[i] and Q[i] must be matching corners, each set in order round its cap. If P[1] equals Q[1],
// slots 5 and 6 are disabled and slots 4 and 7 remain of those sides.
void ctsh_shifted_quad::init(vec const* P, vec const* Q) {
    setSlot(t[0], P[0], P[1], P[3]);
    setSlot(t[1], P[1], P[2], P[3]);
    setSlot(t[2], Q[3], Q[2], Q[0]);
    setSlot(t[3], Q[2], Q[1], Q[0]);
    setSlot(t[4], P[0], P[1], Q[0]);
    setSlot(t[5], P[1], Q[1], Q[0]);
    setSlot(t[6], P[1], P[2], Q[1]);
    setSlot(t[7], P[2], Q[2], Q[1]);
    setSlot(t[8], P[2], P[3], Q[2]);
    setSlot(t[9], P[3], Q[3], Q[2]);
    setSlot(t[10], P[3], P[0], Q[3]);
    setSlot(t[11], P[0], Q[0], Q[3]);
    initSafe();
}

bool ctsh_sphere::intersects(Cube const& cell) const {
    if (pointInCell(centre, cell)) return true;
    float r2 = radius * radius;
    for (int i = 0; i < 3; i++) {
        box2d face;
        cell.dropDim(i, &face);
        for (float bound : {cell.lower[i], cell.upper[i]}) {
            float d = bound - centre[i];
            // Squared radius of the circle in which the face's plane cuts the sphere: radius 5 and
            // a plane 3 away give 25 - 9 = 16, a circle of radius 4. Zero or less means the plane
            // misses or just touches the sphere, and the face is skipped.
            float s = r2 - d * d;
            if (!(s > 0.0f)) continue;
            circle2d circle;
            centre.dropDim(i, &circle.centre);
            circle.radius = fastSqrt(s);
            vec2d m = circle.centre;
            if (m.x > face.lower.x && m.x < face.upper.x && m.y > face.lower.y && m.y < face.upper.y)
                return true;
            if (circle.intersects(face)) return true;
        }
    }
    return false;
}

void ctsh_sphere::bbox(Cube* out) const {
    vec r(radius, radius, radius);
    out->lower = centre - r;
    out->upper = centre + r;
}

// Lengths of the given axes are dropped; only r carries the size. No radius may be zero, because
// toSphere divides by each.
void ctsh_ellipse::init(axis const& axes, vec const& r, vec const& c) {
    for (int i = 0; i < 3; i++)
        frame.r[i] = fastNormalized(axes.r[i]);
    radii = r;
    centre = c;
}

// Maps space so that the ellipsoid becomes the unit sphere about the origin.
vec ctsh_ellipse::toSphere(vec const& p) const {
    vec s = p - centre;
    s /= frame;
    return vec(s.x / radii.x, s.y / radii.y, s.z / radii.z);
}

void ctsh_ellipse::boundingBox(Cube& out) const {
    vec o = toSphere(vec(0.0f, 0.0f, 0.0f));
    for (int i = 0; i < 3; i++) {
        // World coordinate i is the centre's plus w . s for a mapped point s, so over the unit
        // sphere it varies by the length of w either way. With aligned axes, radius 2 and centre 5
        // along x: L = 2, b = -2.5, giving bounds 3 and 7.
        vec w(frame.r[0][i] * radii.x, frame.r[1][i] * radii.y, frame.r[2][i] * radii.z);
        float l2 = w.length2();
        float r = fastInvSqrt(l2);
        float L = l2 * r;
        float b = dot(w * r, o);
        out.lower[i] = (-1.0f - b) * L;
        out.upper[i] = (1.0f - b) * L;
    }
}

bool ctsh_ellipse::intersectsBorder(Cube const& cell) const {
    vec C = cellCentre(cell);
    vec half = (cell.upper - cell.lower) * 0.5f;
    vec h[3] = {vec(half.x, 0.0f, 0.0f), vec(0.0f, half.y, 0.0f), vec(0.0f, 0.0f, half.z)};
    for (int i = 0; i < 3; i++) {
        int a = (i + 1) % 3, b = (i + 2) % 3;
        // The world axes expressed in the frame: column i of the frame.
        vec ei(frame.r[0][i], frame.r[1][i], frame.r[2][i]);
        vec Ma(frame.r[0][a], frame.r[1][a], frame.r[2][a]);
        vec Mb(frame.r[0][b], frame.r[1][b], frame.r[2][b]);
        // Normal of the face planes in the mapped space. A plane's normal is multiplied by the
        // radii, whereas points are divided by them.
        vec N = fastNormalized(vec(ei.x * radii.x, ei.y * radii.y, ei.z * radii.z));
        poly2d<4> face;
        face.count = 4;
        vec corners[4] = {C - h[a] - h[b], C - h[a] + h[b], C + h[a] + h[b], C + h[a] - h[b]};
        for (int k = 0; k < 4; k++) {
            vec s = toSphere(corners[k]);
            face.c[k] = vec2d(dot(s, Ma), dot(s, Mb));
        }
        for (vec const& fc : {C + h[i], C - h[i]}) {
            // Distance of the mapped plane from the sphere's centre; any point of the plane would
            // do, and the face centre is at hand. A distance of 0.6 leaves r2 = 0.64, a section of
            // radius 0.8.
            float d = dot(toSphere(fc), N);
            float r2 = 1.0f - d * d;
            if (!(r2 > 0.0f)) continue;
            // A face wholly inside the section circle lies inside the ellipsoid: the surface
            // does not pass through it.
            bool within = true;
            for (int k = 0; k < 4; k++)
                within = within && face.c[k].x * face.c[k].x + face.c[k].y * face.c[k].y < r2;
            if (within) continue;
            circle2d circle;
            circle.centre = vec2d(0.0f, 0.0f);
            circle.radius = fastSqrt(r2);
            if (face.intersects_liner(circle)) return true;
        }
    }
    return false;
}

// Neighbouring indices in a row differ in one bit, also from last to first, so the corners go
// round the face as polyEdgesPass needs. The plane comes from the first three corners, so the
// fourth must lie in it.
void ctsh_box::face(int i, ctsh_poly4* out) const {
    static const unsigned char order[6][4] = {{0, 4, 5, 1}, {2, 6, 7, 3}, {0, 1, 3, 2},
                                              {4, 5, 7, 6}, {0, 4, 6, 2}, {1, 5, 7, 3}};
    for (int k = 0; k < 4; k++)
        out->c[k] = c[order[i][k]];
    out->initPlane();
}

bool ctsh_box::intersects(line const& l) const {
    for (int i = 0; i < 6; i++) {
        ctsh_poly4 f;
        face(i, &f);
        // A line parallel to a face gives an infinite parameter, which is no hit.
        if (f.intersection(l, 0.0f) < SHAPE_NO_HIT) return true;
    }
    return false;
}

// False for a cell wholly inside the box, which no face reaches; intersects_add covers that case.
bool ctsh_box::intersects(Cube const& cell) const {
    CellTestFrame frame;
    frame.init(cell);
    for (int i = 0; i < 6; i++) {
        ctsh_poly4 f;
        face(i, &f);
        if (polyIntersectsFrame(f, frame)) return true;
    }
    return false;
}

// The three tests are joined by or, so their order affects only the cost: a point check, then six
// line hits, then the full face tests.
bool ctsh_box::intersects_add(Cube const& cell) const {
    vec sum = c[0];
    for (int i = 1; i < 8; i++)
        sum += c[i];
    if (pointInCell(sum * 0.125f, cell)) return true;
    if (intersects(line(cellCentre(cell), vec(1.0f, 0.0f, 0.0f)))) return true;
    return intersects(cell);
}

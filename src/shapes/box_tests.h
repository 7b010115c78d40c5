// Exact tests of shapes against axis-aligned octree cells, for sorting shapes into the cells they
// really touch: convex polygons, closed sets of triangles (prisms), spheres, ellipsoids and
// parallelepipeds. Plain stack records, single precision, no allocation, no state between calls,
// so octree builders may run them on several threads at once. A point lies in a cell when
// lower <= coordinate <= upper on every axis.
#pragma once

#include "core/cube.h"
#include "core/vec.h"
#include "shapes/fast_normalize.h"
#include "shapes/planar_tests.h"

#include <xmmintrin.h>

// A float interval.
struct Range {
    float lower, upper;
};

// Three corners and a normal (which need not be of unit length).
struct ctsh_triangle {
    vec c[3];
    vec n;
};

// A convex planar polygon: corners in order round it, then its plane normal . x = offset.
// An offset of SHAPE_NO_HIT marks a disabled slot of a triangle set.
template <int N> struct CtShConstPolyBase {
    vec c[N];
    vec n;
    float offset;

    bool disabled() const { return offset == SHAPE_NO_HIT; }
};

// True when the line o + t * d passes inside or on every edge of the convex polygon; s = n . d
// makes the answer independent of the winding.
template <int N> inline bool polyEdgesPass(vec const* c, vec const& o2, vec const& d, float s) {
    bool outside = false;
    for (int i = 0; i < N; i++) {
        vec const& a = c[i];
        vec const& b = c[i + 1 < N ? i + 1 : 0];
        float w = dot(cross(a - b, d), a + b - o2) * s;
        outside |= w > 0.0f;
    }
    return !outside;
}

// Line parameter t > tmin of the line's hit with the polygon, or SHAPE_NO_HIT. A line exactly over
// an edge or a corner hits. A line parallel to the plane can give +inf, which callers take as no
// hit (only values below SHAPE_NO_HIT count).
template <int N> inline float polyIntersection(CtShConstPolyBase<N> const& p, line const& l, float tmin) {
    float s = dot(p.n, l.direction);
    float t = (p.offset - dot(p.n, l.origin)) / s;
    if (!(t > tmin)) return SHAPE_NO_HIT;
    if (!polyEdgesPass<N>(p.c, l.origin * 2.0f, l.direction, s)) return SHAPE_NO_HIT;
    return t;
}

// The point lies in the cell, bounds included.
inline bool pointInCell(vec const& p, Cube const& c) {
    return p.x >= c.lower.x && p.x <= c.upper.x && p.y >= c.lower.y && p.y <= c.upper.y && p.z >= c.lower.z &&
           p.z <= c.upper.z;
}

// A cell made ready for polygon tests: the cell widened by 2 units in the last place (so that a
// corner or an edge exactly on a face, or a rounding step outside it, still counts) and its
// twelve edges as unit lines with their lengths. They depend on the cell only, so a builder that
// tests many shapes against one cell makes them once.
struct CellTestFrame {
    Cube cell; // the cell it was made from
    Cube widened;
    line edges[12];
    float lengths[12];
    // Finite bounds and lengths: the four edges along each axis share one direction and one
    // length, and their origins are also kept by coordinate (origin[a][c][j] is coordinate c of
    // edge 4a + j), for the tests that take the four at once.
    bool axisEdges;
    float origin[3][3][4];

    void init(Cube const& c) {
        cell = c;
        widened = c;
        widened.addMinBorderSymetric(2.0f);
        vec const& lo = widened.lower;
        vec const& hi = widened.upper;
        axisEdges = false;
        if (!(lo.isFinite() && hi.isFinite())) {
            for (int k = 0; k < 12; k++)
                lengths[k] = widened.lineIndexLen(k, &edges[k]);
            return;
        }
        axisEdges = true;
        // Finite bounds: the four edges along one axis share the unit direction lineIndexLen
        // gives them (the end minus the start, normalised), so it is made once per axis.
        for (int a = 0; a < 3; a++) {
            int const ax = 2 - a; // edges 4a..4a+3 run along coordinate 2 - a
            vec d(0.0f, 0.0f, 0.0f);
            d[ax] = hi[ax] - lo[ax];
            d.normalize();
            float const len = std::fabs(hi[ax] - lo[ax]);
            int const c1 = 2 - (a + 1) % 3, c2 = 2 - (a + 2) % 3;
            for (int j = 0; j < 4; j++) {
                vec o = lo;
                if (j & 2) o[c1] = hi[c1];
                if (j & 1) o[c2] = hi[c2];
                edges[4 * a + j] = line(o, d);
                lengths[4 * a + j] = len;
                for (int c = 0; c < 3; c++)
                    origin[a][c][j] = o[c];
            }
            axisEdges = axisEdges && len <= SHAPE_NO_HIT;
        }
    }
    bool madeFrom(Cube const& c) const { return cell.lower == c.lower && cell.upper == c.upper; }
};

// A polygon edge from a to b as a line of unit direction; returns the edge's length. The unit
// comes from fastInvSqrt, so that every test that walks an edge walks exactly the same line.
inline float unitEdge(vec const& a, vec const& b, line* out) {
    vec e = b - a;
    float l2 = e.length2();
    float r = fastInvSqrt(l2);
    *out = line(a, e * r);
    return l2 * r;
}

// The unit line passes through a face of the cell at a parameter in [0, len].
inline bool edgeCrossesFace(Cube const& cell, line const& l, float len) {
    int side = 1;
    cell.cutSideLen(l, side, 0.0f, len);
    return side != -1;
}

// A cell edge passes through the polygon (hitWithin as for polyTouchesFrame).
template <class HitWithin> bool cellEdgesHit(HitWithin hitWithin, CellTestFrame const& f) {
    for (int k = 0; k < 12; k++) {
        // A cell edge too long for a float counts whatever the line test says.
        if (SHAPE_NO_HIT < f.lengths[k] || hitWithin(f.edges[k], f.lengths[k])) return true;
    }
    return false;
}

// Polygon against a prepared cell for any planar polygon record of n corners: corner(i) gives
// corner i in space, hitWithin(line, len) whether the line meets the polygon at a parameter in
// (0, len). It touches when a corner lies in the widened cell, a polygon edge passes through a
// cell face, or a cell edge passes through the polygon. The answer is the union of the three, so
// the order is free: a polygon that straddles the cell mostly crosses a face with an edge, which
// is cheaper to find than the twelve cell edges.
template <class Corner, class HitWithin>
bool polyTouchesFrame(int n, Corner corner, HitWithin hitWithin, CellTestFrame const& f) {
    for (int i = 0; i < n; i++)
        if (pointInCell(corner(i), f.widened)) return true;
    for (int i = 0; i < n; i++) {
        line l;
        float len = unitEdge(corner(i), corner(i + 1 < n ? i + 1 : 0), &l);
        if (edgeCrossesFace(f.widened, l, len)) return true;
    }
    return cellEdgesHit(hitWithin, f);
}

// As polyTouchesFrame for a cell met once.
template <class Corner, class HitWithin>
bool polyTouchesCell(int n, Corner corner, HitWithin hitWithin, Cube const& cell) {
    CellTestFrame f;
    f.init(cell);
    return polyTouchesFrame(n, corner, hitWithin, f);
}

// The line meets the convex polygon at a parameter in (0, len): the edge tests run only for a
// plane hit within the segment.
template <int N> inline bool polyHitWithin(CtShConstPolyBase<N> const& p, line const& l, float len) {
    float s = dot(p.n, l.direction);
    float t = (p.offset - dot(p.n, l.origin)) / s;
    if (!(t > 0.0f && t < len)) return false;
    return polyEdgesPass<N>(p.c, l.origin * 2.0f, l.direction, s);
}

// A triangle made ready for tests against many cells (the children of a cell being split): its
// edges as unit lines, which depend on the triangle only, are made once, when a test first needs
// them (most small triangles have a corner in the cell, and never do). touches() gives exactly
// the answer of polyTouchesFrame for the same triangle and cell, with the same arithmetic: the
// edge tests run four lanes at once (the triangle's three edges, or the four cell edges along
// one axis), each lane doing what the one-at-a-time test does.
struct TriangleCells {
    CtShConstPolyBase<3> const* p;
    // Edge i from corner i to the next in lane i (lane 3 repeats edge 0): origin, unit direction
    // and length by coordinate.
    float origin[3][4], direction[3][4], lengths[4];
    bool edgesMade = false;

    explicit TriangleCells(CtShConstPolyBase<3> const& t) : p(&t) {}
    bool touches(CellTestFrame const& f) {
        if (pointInCell(p->c[0], f.widened) || pointInCell(p->c[1], f.widened) ||
            pointInCell(p->c[2], f.widened))
            return true;
        if (!edgesMade) makeEdges();
        if (edgesCrossFaces(f.widened)) return true;
        if (f.axisEdges) return cellEdgesHitAxes(f);
        CtShConstPolyBase<3> const& t = *p;
        return cellEdgesHit([&t](line const& l, float len) { return polyHitWithin(t, l, len); }, f);
    }

private:
    void makeEdges() {
        for (int i = 0; i < 3; i++) {
            line l;
            lengths[i] = unitEdge(p->c[i], p->c[i < 2 ? i + 1 : 0], &l);
            for (int c = 0; c < 3; c++) {
                origin[c][i] = l.origin[c];
                direction[c][i] = l.direction[c];
            }
        }
        lengths[3] = lengths[0];
        for (int c = 0; c < 3; c++) {
            origin[c][3] = origin[c][0];
            direction[c][3] = direction[c][0];
        }
        edgesMade = true;
    }
    // Some edge passes through a face of the widened cell: edgeCrossesFace for the three edges.
    bool edgesCrossFaces(Cube const& w) const {
        __m128 const zero = _mm_setzero_ps();
        __m128 const len = _mm_loadu_ps(lengths);
        __m128 const o[3] = {_mm_loadu_ps(origin[0]), _mm_loadu_ps(origin[1]), _mm_loadu_ps(origin[2])};
        __m128 const d[3] = {_mm_loadu_ps(direction[0]), _mm_loadu_ps(direction[1]),
                             _mm_loadu_ps(direction[2])};
        __m128 found = zero;
        for (int a = 0; a < 3; a++) {
            int const a1 = (a + 1) % 3, a2 = (a + 2) % 3;
            // The exit face: the lower bound for a falling coordinate, else the upper.
            __m128 const falls = _mm_cmplt_ps(d[a], zero);
            __m128 const bound = _mm_or_ps(_mm_and_ps(falls, _mm_set1_ps(w.lower[a])),
                                           _mm_andnot_ps(falls, _mm_set1_ps(w.upper[a])));
            __m128 const t = _mm_div_ps(_mm_sub_ps(bound, o[a]), d[a]);
            __m128 const p1 = _mm_add_ps(o[a1], _mm_mul_ps(t, d[a1]));
            __m128 const p2 = _mm_add_ps(o[a2], _mm_mul_ps(t, d[a2]));
            __m128 ok = _mm_and_ps(_mm_cmpneq_ps(d[a], zero),
                                   _mm_and_ps(_mm_cmpnlt_ps(t, zero), _mm_cmpngt_ps(t, len)));
            ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(p1, _mm_set1_ps(w.lower[a1])),
                                           _mm_cmple_ps(p1, _mm_set1_ps(w.upper[a1]))));
            ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(p2, _mm_set1_ps(w.lower[a2])),
                                           _mm_cmple_ps(p2, _mm_set1_ps(w.upper[a2]))));
            found = _mm_or_ps(found, ok);
        }
        return _mm_movemask_ps(found) != 0;
    }
    // A cell edge passes through the triangle: cellEdgesHit with polyHitWithin for a frame with
    // axisEdges, the plane hits of the four edges along an axis at once; the edge tests run for
    // a hit within an edge's length only, as there.
    bool cellEdgesHitAxes(CellTestFrame const& f) const {
        CtShConstPolyBase<3> const& t = *p;
        __m128 const zero = _mm_setzero_ps();
        __m128 const nx = _mm_set1_ps(t.n.x), ny = _mm_set1_ps(t.n.y), nz = _mm_set1_ps(t.n.z);
        __m128 const offset = _mm_set1_ps(t.offset);
        for (int a = 0; a < 3; a++) {
            float const s = dot(t.n, f.edges[4 * a].direction);
            __m128 const no = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, _mm_loadu_ps(f.origin[a][0])),
                                                    _mm_mul_ps(ny, _mm_loadu_ps(f.origin[a][1]))),
                                         _mm_mul_ps(nz, _mm_loadu_ps(f.origin[a][2])));
            __m128 const h = _mm_div_ps(_mm_sub_ps(offset, no), _mm_set1_ps(s));
            __m128 const within =
                _mm_and_ps(_mm_cmpgt_ps(h, zero), _mm_cmplt_ps(h, _mm_set1_ps(f.lengths[4 * a])));
            for (unsigned m = unsigned(_mm_movemask_ps(within)); m; m &= m - 1) {
                line const& l = f.edges[4 * a + __builtin_ctz(m)];
                if (polyEdgesPass<3>(t.c, l.origin * 2.0f, l.direction, s)) return true;
            }
        }
        return false;
    }
};

// Polygon against cell for the convex polygon records.
template <int N> bool polyIntersectsCell(CtShConstPolyBase<N> const& p, Cube const& cell);
template <int N> bool polyIntersectsFrame(CtShConstPolyBase<N> const& p, CellTestFrame const& f);

template <class Base> struct CtShConstPolyInitTools : Base {
    // Plane from the corners: normal = normalise((c0 - c2) x (c1 - c2)), offset = normal . c0.
    void initPlane() {
        this->n = fastNormalized(cross(this->c[0] - this->c[2], this->c[1] - this->c[2]));
        this->offset = dot(this->n, this->c[0]);
    }
};

template <class Base> struct CtShPolyTools : Base {
    float intersection(line const& l, float tmin) const { return polyIntersection(*this, l, tmin); }
    float collide_ds(float tmin, line const& l) const { return polyIntersection(*this, l, tmin); }
    template <int N> static bool intersects(CtShConstPolyBase<N> const& p, Cube const& cell) {
        return polyIntersectsCell(p, cell);
    }
};

using ctsh_poly3 = CtShPolyTools<CtShConstPolyInitTools<CtShConstPolyBase<3>>>;
using ctsh_poly4 = CtShPolyTools<CtShConstPolyInitTools<CtShConstPolyBase<4>>>;

// N triangles forming the closed surface of a convex solid.
template <int N> struct ctsh_triangles {
    ctsh_poly3 t[N];

    // Plane of every slot; a slot with two equal corners is disabled.
    void initSafe();
    // Some live slot touches the cell.
    bool intersects(Cube const& cell) const;
    // Smallest hit parameter beyond tmin over the live slots, or SHAPE_NO_HIT.
    float intersection(line const& l, float tmin) const;
    // For a cell that no live slot touches: whether it lies inside the solid (an odd number of
    // crossings of the line from its centre along +x).
    bool cellInside(Cube const& cell) const;
};

// A triangular prism: slots 0 and 1 the lower and upper caps, then three sides of two triangles.
struct ctsh_shifted_triangle : ctsh_triangles<8> {
    // From two triangles, lower then upper.
    void init(vec const (*tri)[3]);
    // From three side planes and the lower and upper cap planes.
    void init(ctsh_plane const* sides, ctsh_plane const* caps);
    // Bound of a moving triangle: boxes[k] holds every position of corner k, t gives the
    // orientation. Every triangle whose corners lie in their boxes lies inside the prism.
    void init(Cube const* boxes, ctsh_triangle const& t);
    // Widens the caller's span by the line's hits with the two caps.
    void collide_tops(float tmin, line const& l, Range* span) const;
};

// A quadrilateral prism: two caps of two triangles, four sides of two triangles.
struct ctsh_shifted_quad : ctsh_triangles<12> {
    void init(vec const* lower, vec const* upper);
};

struct ctsh_sphere {
    vec centre;
    float radius;

    // The cell contains the centre, or the sphere's surface crosses one of its faces. A cell
    // wholly inside the sphere but away from the centre does not count.
    bool intersects(Cube const& cell) const;
    void bbox(Cube* out) const;
};

struct ctsh_ellipse {
    axis frame; // unit rows: the ellipsoid's axis directions
    vec radii;  // along the rows
    vec centre;

    // Stores the ellipsoid, the frame's rows scaled to unit length.
    void init(axis const& axes, vec const& r, vec const& c);
    // The exact axis-aligned bounding box.
    void boundingBox(Cube& out) const;
    // The surface passes through one of the cell's faces. A cell inside the ellipsoid, and an
    // ellipsoid inside the cell, give false.
    bool intersectsBorder(Cube const& cell) const;

private:
    vec toSphere(vec const& p) const;
};

// A parallelepiped by its eight corners in the order of Cube::corners.
struct ctsh_box {
    vec c[8];

    // The line (from its origin on) hits a face.
    bool intersects(line const& l) const;
    // A face touches the cell.
    bool intersects(Cube const& cell) const;
    // The centre is in the cell, the line from the cell's centre along +x hits a face, or a face
    // touches the cell. Any hit counts (not its parity), so a cell beside the box on its -x side
    // within its cross-section also counts.
    bool intersects_add(Cube const& cell) const;

private:
    void face(int i, ctsh_poly4* out) const;
};

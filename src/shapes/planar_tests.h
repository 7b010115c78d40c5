// Small value records for the exact cell tests and the planar shapes: 2-D polygons and circles,
// the projected planar polygon, the point common to three planes, the cone side's ray test and the
// root finding of the quadric ray tests.
// All in single precision; nothing allocates, nothing keeps state between calls.
#pragma once

#include "core/vec.h"

#include <cfloat>
#include <cmath>
#include <emmintrin.h>
#include <initializer_list>

// The "no hit" line parameter.
constexpr float SHAPE_NO_HIT = FLT_MAX;

struct circle2d;

// Even-odd point test over a corner list (see poly2d::intersects).
bool poly2dContains(int count, vec2d const* corners, vec2d const& p);

// Where the even-odd test crosses the line at height y of an edge whose ends are lo and hi
// (lo.y <= y < hi.y), as the test computes it.
inline float poly2dCrossing(vec2d const& lo, vec2d const& hi, float y) {
    return lo.x + (hi.x - lo.x) * (y - lo.y) / (hi.y - lo.y);
}

// The region outside which poly2dContains answers false for any point, from the test's own
// arithmetic, so that a point outside it needs no edge loop. An edge counts only for
// lo.y <= p.y < hi.y, so p.y must lie in [lowY, highY). Within an edge's range of heights the
// crossing poly2dCrossing computes is monotone in y (each rounding is), so it lies between its
// values at lo.y and hi.y: a point at or left of every such value (leftX) crosses no edge, and
// one right of all of them (rightX) crosses every edge its height meets, an even number in a
// closed outline. With corners beyond 2^60 a crossing could overflow: x is not bounded then.
struct Poly2dReach {
    float lowY, highY, leftX, rightX;

    static Poly2dReach of(int count, vec2d const* corners);
    // Without a branch for each bound: where a ray meets a polygon's plane seldom tells where the
    // next one does, and a branch guessed wrong costs more than the four comparisons.
    bool mayContain(vec2d const& p) const {
        return (p.y >= lowY) & (p.y < highY) & (p.x > leftX) & (p.x <= rightX);
    }
};

// The edges of a closed outline as poly2dContains takes them, four to a block in lanes: each
// edge's lower end lo, the height of its upper end hi, and hi - lo (an edge's ends are ordered as
// the test orders them). A lane past the last edge has a lower height that is not a number, which
// no point lies above.
struct Poly2dEdgeBlock {
    float loY[4], hiY[4], loX[4], dX[4], dY[4];

    static int blocksFor(int count) { return (count + 3) / 4; }
    // Fills blocksFor(count) blocks from the corners.
    static void of(int count, vec2d const* corners, Poly2dEdgeBlock* out);
};

// poly2dContains from the edge blocks: the same answer for every point, each crossing formed by
// the same operations on the same numbers, four edges at a time and without a branch an edge.
inline bool poly2dContains(int blocks, Poly2dEdgeBlock const* e, vec2d const& p) {
    __m128 const px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y);
    int crossed = 0;
    for (int b = 0; b < blocks; b++) {
        __m128 const loY = _mm_loadu_ps(e[b].loY);
        __m128 const within = _mm_and_ps(_mm_cmple_ps(loY, py), _mm_cmplt_ps(py, _mm_loadu_ps(e[b].hiY)));
        __m128 const crossing = _mm_add_ps(
            _mm_loadu_ps(e[b].loX),
            _mm_div_ps(_mm_mul_ps(_mm_loadu_ps(e[b].dX), _mm_sub_ps(py, loY)), _mm_loadu_ps(e[b].dY)));
        crossed ^= _mm_movemask_ps(_mm_and_ps(within, _mm_cmplt_ps(crossing, px)));
    }
    return __builtin_parity(unsigned(crossed));
}

// A 2-D polygon with room for N corners; the tests read only the stored count. poly2d<1> heads
// a longer corner list that its owner allocates.
template <int N> struct poly2d {
    int count;
    vec2d c[N];

    // Point inside by the even-odd rule; a point on a counting edge is not inside by that edge.
    bool intersects(vec2d const& p) const { return poly2dContains(count, c, p); }
    // The segment meets the polygon (its start inside, unless borderOnly, or it crosses an edge).
    bool intersects(line2d const& seg, char borderOnly) const;
    // The polygon meets the circle (corner 0 or the centre inside the other, or an edge meets it).
    template <class Circle> bool intersects_liner(Circle const& circle) const;
};

struct circle2d {
    vec2d centre;
    float radius;

    // The circle's boundary crosses one of the box's edges. A circle inside the box touching no
    // edge, and a circle around the box, give false.
    bool intersects(box2d const& b) const;
    // The circle meets the segment start + u * dir (u in [0, 1]), start relative to the centre:
    // its boundary crosses it, or (unless borderOnly) the segment lies wholly inside.
    bool _intersects_local(vec2d const& start, vec2d const& dir, char borderOnly) const;
};

template <int N> bool poly2d<N>::intersects(line2d const& seg, char borderOnly) const {
    if (!borderOnly && intersects(seg.p)) return true;
    for (int i = 0, prev = count - 1; i < count; prev = i++) {
        line2d edge(c[prev], c[i] - c[prev]);
        if (edge.intersects(seg)) return true;
    }
    return false;
}

template <int N> template <class Circle> bool poly2d<N>::intersects_liner(Circle const& circle) const {
    vec2d d0 = c[0] - circle.centre;
    if (d0.x * d0.x + d0.y * d0.y < circle.radius * circle.radius) return true;
    if (intersects(circle.centre)) return true;
    for (int i = 0, prev = count - 1; i < count; prev = i++)
        if (circle._intersects_local(c[prev] - circle.centre, c[i] - c[prev], 0)) return true;
    return false;
}

// A plane: normal . x = offset.
struct ctsh_plane {
    vec normal;
    float offset;

    // Writes the point common to this plane, b and c (no test for parallel planes).
    void intersects(ctsh_plane const& b, ctsh_plane const& c, vec* out) const;
};

// A planar polygon of any number of corners, kept as its plane and its corners projected along
// the axis in which the normal is largest. The corner list is a tail: the owner allocates room
// for count corners.
struct CtShCastedPolygonBase {
    vec normal;
    float offset;                        // right behind the normal: the ray test loads the four as one vector
    unsigned char keep0, keep1, dropped; // the two kept axes (increasing) and the dropped one
    Poly2dReach reach;                   // of the projected corners
    poly2d<1> poly;

    // Collinear first corners give non-finite values; callers do not pass them.
    void init(vec const* points, int count);
    // The projection of p lies inside the polygon. Inline: a polygon's ray test asks it for every
    // hit of its plane, and most of those lie beyond the corners' reach.
    bool checkBorder(vec const& p) const {
        vec2d q(p[keep0], p[keep1]);
        return reach.mayContain(q) && poly2dContains(poly.count, corners(), q);
    }
    // The kept coordinates of the point in lanes 0 to 2 of p.
    vec2d project(__m128 p) const {
        alignas(16) float at[4];
        _mm_store_ps(at, p);
        return vec2d(at[keep0], at[keep1]);
    }
    // Corner i in space, its dropped coordinate recovered from the plane.
    vec fullVertex(int i) const;

protected:
    vec2d const* corners() const { return poly.c; }
};

struct CtShCastedPolygon : CtShCastedPolygonBase {
    // Line parameter of the hit beyond tmin, or SHAPE_NO_HIT.
    float intersection(line const& l, float tmin) const;
};

// Ray tests of quadric surfaces lose their digits when the ray starts far away compared with
// the surface's size: the quadratic's terms B^2 and 4AC grow with the distance squared and their
// difference, which tells where the small surface is met, keeps few correct digits (hits then
// land inside the surface and shadow rays from them are blocked by the shape itself). The tests
// therefore first move the line's origin along the line to its point nearest a point inside the
// shape; there the terms are of the shape's own size. moveOriginNear does that move and returns
// the line parameter of the new origin, to be added back to the roots found from it.
inline float moveOriginNear(vec& o, vec const& d, vec const& inside) {
    float s = dot(inside - o, d) / dot(d, d);
    o = o + d * s;
    return s;
}

// Both roots of A t^2 + B t + C given its discriminant disc > 0, in the order (-B - q) / 2A,
// (q - B) / 2A (q = sqrt(disc)); each is formed without subtracting nearly equal numbers (a root
// near 0 from C / m). With A = 0 the first or second is infinite and the other -C / B.
inline void quadraticRoots(float A, float B, float C, float disc, vec2d& t) {
    float q = std::sqrt(disc);
    if (B >= 0.0f) {
        float m = -0.5f * (B + q);
        t.x = m / A;
        t.y = C / m;
    } else {
        float m = 0.5f * (q - B);
        t.x = C / m;
        t.y = m / A;
    }
}

// The line parameters near <= far (in t.x, t.y) where the line o + t d (o from the centre, d not
// zero) meets the sphere of squared radius r2; false when it misses, true for a tangent line.
// The roots are s -/+ sqrt((r2 - f . f) / d . d) around the line's point f nearest the centre,
// at parameter s (moveOriginNear's move).
inline bool sphereRoots(vec const& o, vec const& d, float r2, vec2d& t) {
    float inv = 1.0f / dot(d, d);
    float s = -dot(o, d) * inv;
    vec f = o + d * s;
    float w = (r2 - dot(f, f)) * inv;
    if (!(w >= 0.0f)) return false;
    w = std::sqrt(w);
    t.x = s - w;
    t.y = s + w;
    return true;
}

// True only where sphereRoots(o, d, r2) answers false: the line passes the centre at a distance
// rho that clearly exceeds the radius, found without sphereRoots' division and with a short chain
// of operations (those it shares with sphereRoots are worked out once), so that most misses are
// known early. rho^2 d.d = |o|^2 d.d - (o.d)^2, which the products here give to within about
// 14.3 u |o|^2 d.d (u = 2^-24); the rounding of sphereRoots puts its point f within
// 10.2 u |o| + 1.01 u |f| (+ 2^-120) of the exact nearest point. The bound
// T = r2 (1 + 2^-8) + |o|^2 2^-19 + 2^-60 covers both with room: |o|^2 d.d - (o.d)^2 > d.d T as
// computed gives f.f > r2 + 2^-81 in sphereRoots, and so a negative w. Only for
// 2^-20 <= d.d <= 2^20 and |o|^2 <= 2^100, where no step underflows or overflows to matter;
// otherwise (and for anything not finite) false.
inline bool sphereClearlyMissed(vec const& o, vec const& d, float r2) {
    float dd = dot(d, d);
    float oo = dot(o, o);
    float od = dot(o, d);
    float bound = dd * (r2 * (1.0f + 0x1p-8f) + oo * 0x1p-19f + 0x1p-60f);
    return oo * dd - od * od > bound && dd >= 0x1p-20f && dd <= 0x1p20f && oo <= 0x1p100f;
}

// sphereClearlyMissed from the dot products o.o, o.d and d.d in lanes 0, 1 and 2, and
// r2 (1 + 2^-8) worked out beforehand: the same answer, from the same numbers.
inline bool sphereClearlyMissed(__m128 dots, float r2Margin) {
    __m128 const turned = _mm_shuffle_ps(dots, dots, _MM_SHUFFLE(0, 0, 1, 2)); // dd od oo oo
    __m128 const p = _mm_mul_ps(dots, turned);                                 // oo dd, od od
    float const oo = _mm_cvtss_f32(dots), dd = _mm_cvtss_f32(turned);
    float const lhs = _mm_cvtss_f32(p) - _mm_cvtss_f32(_mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)));
    float const bound = dd * (r2Margin + oo * 0x1p-19f + 0x1p-60f);
    return lhs > bound && dd >= 0x1p-20f && dd <= 0x1p20f && oo <= 0x1p100f;
}

// sphereRoots from o and d in lanes (d with 0 in lane 3) and their dot products o.o, o.d and d.d
// in lanes 0, 1 and 2: the same roots to the bit.
inline bool sphereRoots(__m128 o, __m128 d, __m128 dots, float r2, vec2d& t) {
    float const inv = 1.0f / _mm_cvtss_f32(_mm_shuffle_ps(dots, dots, _MM_SHUFFLE(2, 2, 2, 2)));
    float const s = -_mm_cvtss_f32(_mm_shuffle_ps(dots, dots, _MM_SHUFFLE(1, 1, 1, 1))) * inv;
    __m128 const f = _mm_add_ps(o, _mm_mul_ps(d, _mm_set1_ps(s)));
    __m128 const ff = _mm_mul_ps(f, f);
    __m128 const fy = _mm_shuffle_ps(ff, ff, _MM_SHUFFLE(1, 1, 1, 1));
    float const w2 = (r2 - _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(ff, fy), _mm_movehl_ps(ff, ff)))) * inv;
    if (!(w2 >= 0.0f)) return false;
    float const w = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(w2))); // w2 >= 0: no error case to mind
    t.x = s - w;
    t.y = s + w;
    return true;
}

// Replaces each of the two line parameters whose height oz + t dz along an axis is not strictly
// between 0 and h by SHAPE_NO_HIT and adds shift to the others (the roots were found from an
// origin moved that far along the line); true when one is left.
inline bool keepRootsWithinHeight(vec2d& t, float oz, float dz, float h, float shift) {
    bool any = false;
    for (float* root : {&t.x, &t.y}) {
        float z = oz + *root * dz;
        if (z > 0.0f && z < h) {
            any = true;
            *root += shift;
        } else {
            *root = SHAPE_NO_HIT;
        }
    }
    return any;
}

// The side of a cone or truncated cone: its frame (third row = the cone's axis), the centre of its
// base, the radii at the base and at the far end, a value the ray test does not read, and the
// height along the axis.
struct ctsh_cone {
    axis frame;
    vec base;
    float radiusBase, radiusTop;
    float reserved;
    float height;

    // Writes both line parameters (unsorted; one outside the height becomes SHAPE_NO_HIT) and
    // returns whether one is usable. A tangent line misses and writes nothing.
    bool intersects(line const& l, vec2d& t) const;
};

// The widened pyramid of a shadow shaft and the per-shape tests that leave out the shapes no ray
// of it can meet; shared by the gathers that find a shaft's candidate shapes in different ways.
#pragma once

#include "core/cube.h"
#include "shapes/shadow_shaft.h"
#include "shapes/shape.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/shape_polygon.h"
#include "shapes/shape_rectangle.h"
#include "shapes/shape_triangle.h"

#include <cfloat>
#include <cmath>

#include <emmintrin.h>
#include <xmmintrin.h>

namespace shaft_geometry {

// A face of the widened pyramid: points with dot(n, p) - d above `margin` lie outside.
struct ShaftPlane {
    vec n;
    float d;
};

struct ShaftGeometry {
    vec points[5]; // the apex, then the emitter's corners
    Cube box;      // of the points, widened by the margin
    ShaftPlane planes[5];
    int planeCount = 0;
    float margin = 0.0f;
    float apexSize = 0.0f; // |x| + |y| + |z| of the apex
    // The faces four to a vector, one lane each (lanes without a face never exclude): their
    // normals' coordinates and the offsets plus the margin.
    __m128 faceX[2], faceY[2], faceZ[2], faceLimit[2];
    // The faces' offsets alone (+infinity in lanes without a face, which then never exclude).
    __m128 faceD[2];
    // The emitter's corners, a coordinate a vector.
    __m128 cornerX, cornerY, cornerZ;

    // The plane through a, b, c, facing away from `inside`; none when the three lie on one line
    // or inside lies on the plane.
    void addPlane(vec const& a, vec const& b, vec const& c, vec const& inside) {
        vec n = cross(b - a, c - a);
        float l = n.length();
        if (!(l > 0.0f) || !std::isfinite(l)) return;
        n = n * (1.0f / l);
        float d = dot(n, a);
        float s = dot(n, inside) - d;
        if (!(std::fabs(s) > margin)) return;
        if (s > 0.0f) {
            n = -n;
            d = -d;
        }
        planes[planeCount++] = ShaftPlane{n, d};
    }

    // addPlane for the four faces from the apex, a face a lane: the face through the apex and
    // corners i and i + 1 in lane i, with the operations of addPlane in the same order, so that
    // every face comes out as addPlane makes it; they are kept in the order of the lanes.
    void addSides(vec const& inside) {
        vec const& a = points[0];
        __m128 const bx = _mm_setr_ps(points[1].x, points[2].x, points[3].x, points[4].x);
        __m128 const by = _mm_setr_ps(points[1].y, points[2].y, points[3].y, points[4].y);
        __m128 const bz = _mm_setr_ps(points[1].z, points[2].z, points[3].z, points[4].z);
        __m128 const cx = _mm_shuffle_ps(bx, bx, _MM_SHUFFLE(0, 3, 2, 1));
        __m128 const cy = _mm_shuffle_ps(by, by, _MM_SHUFFLE(0, 3, 2, 1));
        __m128 const cz = _mm_shuffle_ps(bz, bz, _MM_SHUFFLE(0, 3, 2, 1));
        __m128 const ax = _mm_set1_ps(a.x), ay = _mm_set1_ps(a.y), az = _mm_set1_ps(a.z);
        __m128 const ux = _mm_sub_ps(bx, ax), uy = _mm_sub_ps(by, ay), uz = _mm_sub_ps(bz, az);
        __m128 const vx = _mm_sub_ps(cx, ax), vy = _mm_sub_ps(cy, ay), vz = _mm_sub_ps(cz, az);
        __m128 nx = _mm_sub_ps(_mm_mul_ps(uy, vz), _mm_mul_ps(uz, vy));
        __m128 ny = _mm_sub_ps(_mm_mul_ps(uz, vx), _mm_mul_ps(ux, vz));
        __m128 nz = _mm_sub_ps(_mm_mul_ps(ux, vy), _mm_mul_ps(uy, vx));
        __m128 const l =
            _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, nx), _mm_mul_ps(ny, ny)), _mm_mul_ps(nz, nz)));
        __m128 const inv = _mm_div_ps(_mm_set1_ps(1.0f), l);
        nx = _mm_mul_ps(nx, inv);
        ny = _mm_mul_ps(ny, inv);
        nz = _mm_mul_ps(nz, inv);
        __m128 const d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, ax), _mm_mul_ps(ny, ay)), _mm_mul_ps(nz, az));
        __m128 const side = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, _mm_set1_ps(inside.x)),
                                                             _mm_mul_ps(ny, _mm_set1_ps(inside.y))),
                                                  _mm_mul_ps(nz, _mm_set1_ps(inside.z))),
                                       d);
        // Every face there (the common case, a lane a face): turned to face away from inside by
        // the sign alone, as below, and stored a face a vector.
        __m128 const sign = _mm_set1_ps(-0.0f);
        __m128 const there =
            _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(l, _mm_setzero_ps()), _mm_cmplt_ps(l, _mm_set1_ps(HUGE_VALF))),
                       _mm_cmpgt_ps(_mm_andnot_ps(sign, side), _mm_set1_ps(margin)));
        if (planeCount == 0 && _mm_movemask_ps(there) == 15) {
            __m128 const turn = _mm_and_ps(_mm_cmpgt_ps(side, _mm_setzero_ps()), sign);
            __m128 px = _mm_xor_ps(nx, turn), py = _mm_xor_ps(ny, turn), pz = _mm_xor_ps(nz, turn);
            __m128 pd = _mm_xor_ps(d, turn);
            _MM_TRANSPOSE4_PS(px, py, pz, pd);
            static_assert(sizeof(ShaftPlane) == 4 * sizeof(float), "a face is four packed floats");
            _mm_storeu_ps(&planes[0].n.x, px);
            _mm_storeu_ps(&planes[1].n.x, py);
            _mm_storeu_ps(&planes[2].n.x, pz);
            _mm_storeu_ps(&planes[3].n.x, pd);
            planeCount = 4;
            return;
        }
        alignas(16) float fl[4], fx[4], fy[4], fz[4], fd[4], fs[4];
        _mm_store_ps(fl, l);
        _mm_store_ps(fx, nx);
        _mm_store_ps(fy, ny);
        _mm_store_ps(fz, nz);
        _mm_store_ps(fd, d);
        _mm_store_ps(fs, side);
        for (int i = 0; i < 4; i++) {
            if (!(fl[i] > 0.0f) || !std::isfinite(fl[i])) continue;
            if (!(std::fabs(fs[i]) > margin)) continue;
            vec n(fx[i], fy[i], fz[i]);
            float dd = fd[i];
            if (fs[i] > 0.0f) {
                n = -n;
                dd = -dd;
            }
            planes[planeCount++] = ShaftPlane{n, dd};
        }
    }

    // Once the faces are known: the vectors of the tests.
    void layOut() {
        if (planeCount >= 4) {
            // The first four faces a coordinate a vector, the fifth (if any) in the first lane of
            // the second vectors.
            __m128 x = _mm_loadu_ps(&planes[0].n.x), y = _mm_loadu_ps(&planes[1].n.x);
            __m128 z = _mm_loadu_ps(&planes[2].n.x), d = _mm_loadu_ps(&planes[3].n.x);
            _MM_TRANSPOSE4_PS(x, y, z, d);
            faceX[0] = x;
            faceY[0] = y;
            faceZ[0] = z;
            faceD[0] = d;
            faceLimit[0] = _mm_add_ps(d, _mm_set1_ps(margin));
            if (planeCount == 5) {
                ShaftPlane const& p = planes[4];
                faceX[1] = _mm_setr_ps(p.n.x, 0.0f, 0.0f, 0.0f);
                faceY[1] = _mm_setr_ps(p.n.y, 0.0f, 0.0f, 0.0f);
                faceZ[1] = _mm_setr_ps(p.n.z, 0.0f, 0.0f, 0.0f);
                faceD[1] = _mm_setr_ps(p.d, HUGE_VALF, HUGE_VALF, HUGE_VALF);
                faceLimit[1] = _mm_setr_ps(p.d + margin, HUGE_VALF, HUGE_VALF, HUGE_VALF);
            } else {
                faceX[1] = faceY[1] = faceZ[1] = _mm_setzero_ps();
                faceD[1] = faceLimit[1] = _mm_set1_ps(HUGE_VALF);
            }
            cornerX = _mm_setr_ps(points[1].x, points[2].x, points[3].x, points[4].x);
            cornerY = _mm_setr_ps(points[1].y, points[2].y, points[3].y, points[4].y);
            cornerZ = _mm_setr_ps(points[1].z, points[2].z, points[3].z, points[4].z);
            return;
        }
        alignas(16) float x[8] = {}, y[8] = {}, z[8] = {};
        alignas(16) float limit[8] = {HUGE_VALF, HUGE_VALF, HUGE_VALF, HUGE_VALF,
                                      HUGE_VALF, HUGE_VALF, HUGE_VALF, HUGE_VALF};
        alignas(16) float offset[8] = {HUGE_VALF, HUGE_VALF, HUGE_VALF, HUGE_VALF,
                                       HUGE_VALF, HUGE_VALF, HUGE_VALF, HUGE_VALF};
        for (int i = 0; i < planeCount; i++) {
            x[i] = planes[i].n.x;
            y[i] = planes[i].n.y;
            z[i] = planes[i].n.z;
            limit[i] = planes[i].d + margin;
            offset[i] = planes[i].d;
        }
        for (int k = 0; k < 2; k++) {
            faceX[k] = _mm_load_ps(x + 4 * k);
            faceY[k] = _mm_load_ps(y + 4 * k);
            faceZ[k] = _mm_load_ps(z + 4 * k);
            faceLimit[k] = _mm_load_ps(limit + 4 * k);
            faceD[k] = _mm_load_ps(offset + 4 * k);
        }
        cornerX = _mm_setr_ps(points[1].x, points[2].x, points[3].x, points[4].x);
        cornerY = _mm_setr_ps(points[1].y, points[2].y, points[3].y, points[4].y);
        cornerZ = _mm_setr_ps(points[1].z, points[2].z, points[3].z, points[4].z);
    }

    bool beyondBox(Cube const& c) const {
        return c.upper.x < box.lower.x || c.lower.x > box.upper.x || c.upper.y < box.lower.y ||
               c.lower.y > box.upper.y || c.upper.z < box.lower.z || c.lower.z > box.upper.z;
    }

    // Whether a box (that meets the shaft's bounding box) lies outside one of the faces.
    bool outsideFace(Cube const& c) const {
        // For each face the box's corner least far along its normal: on each axis the lesser of
        // the products with the two bounds.
        __m128 const lx = _mm_set1_ps(c.lower.x), ux = _mm_set1_ps(c.upper.x);
        __m128 const ly = _mm_set1_ps(c.lower.y), uy = _mm_set1_ps(c.upper.y);
        __m128 const lz = _mm_set1_ps(c.lower.z), uz = _mm_set1_ps(c.upper.z);
        // The first four faces (the sides from the apex) reject most boxes: the emitter's own
        // face is tested only for a box that they leave in.
        for (int k = 0; k < 2; k++) {
            __m128 const least =
                _mm_add_ps(_mm_add_ps(_mm_min_ps(_mm_mul_ps(faceX[k], lx), _mm_mul_ps(faceX[k], ux)),
                                      _mm_min_ps(_mm_mul_ps(faceY[k], ly), _mm_mul_ps(faceY[k], uy))),
                           _mm_min_ps(_mm_mul_ps(faceZ[k], lz), _mm_mul_ps(faceZ[k], uz)));
            if (_mm_movemask_ps(_mm_cmpgt_ps(least, faceLimit[k])) != 0) return true;
            if (planeCount <= 4) break;
        }
        return false;
    }

    // No ray of the shaft can meet a flat shape whose test crosses the plane dot(n, p) = offset
    // at t = (offset - dot(n, origin)) / dot(n, direction) when its plane has the apex and the
    // whole emitter on one side (a ray's segment never reaches the plane). The rays end near the
    // emitter, which must be clear of the plane by the margin; they start at the apex itself,
    // which need only lie on its side beyond the rounding of the shape's own test (the shading
    // point's own surface lies a surface offset below it).
    bool clearOfPlane(vec const& n, float offset) const {
        float const size = std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z);
        vec const& a = points[0];
        float const apexSide = dot(n, a) - offset;
        float const apexRounding = (std::fabs(offset) + size * apexSize) * 0x1p-20f;
        if (!(std::fabs(apexSide) > apexRounding)) return false;
        // The corners' sides, turned so that the apex's side counts positive.
        float const turn = apexSide > 0.0f ? 1.0f : -1.0f;
        __m128 const side = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(n.x * turn), cornerX),
                                                             _mm_mul_ps(_mm_set1_ps(n.y * turn), cornerY)),
                                                  _mm_mul_ps(_mm_set1_ps(n.z * turn), cornerZ)),
                                       _mm_set1_ps(offset * turn));
        return _mm_movemask_ps(_mm_cmpgt_ps(side, _mm_set1_ps(margin * size))) == 15;
    }

    // Lanes of the faces k that a point lies beyond by more than `beyond`: dot(n, p) - d with
    // the operations of dot, a face a lane.
    int beyondFaces(int k, vec const& p, __m128 beyond) const {
        __m128 const along = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(faceX[k], _mm_set1_ps(p.x)), _mm_mul_ps(faceY[k], _mm_set1_ps(p.y))),
            _mm_mul_ps(faceZ[k], _mm_set1_ps(p.z)));
        return _mm_movemask_ps(_mm_cmpgt_ps(_mm_sub_ps(along, faceD[k]), beyond));
    }

    // A triangle: clear of the plane, or its corners lie outside one face of the pyramid (the
    // faces four at a time).
    bool clearOfTriangle(ShapeTriangle const& t) const {
        if (clearOfPlane(t.n, t.offset)) return true;
        __m128 const m = _mm_set1_ps(margin);
        for (int k = 0; k < 2; k++) {
            if (beyondFaces(k, t.c[0], m) & beyondFaces(k, t.c[1], m) & beyondFaces(k, t.c[2], m))
                return true;
            if (planeCount <= 4) break;
        }
        return false;
    }

    // Points whose hull lies wholly outside one of the pyramid's faces.
    template <class Corner> bool outsideOneFace(int n, Corner corner) const {
        for (int i = 0; i < planeCount; i++) {
            ShaftPlane const& p = planes[i];
            int k = 0;
            while (k < n && dot(p.n, corner(k)) - p.d > margin)
                k++;
            if (k == n) return true;
        }
        return false;
    }

    bool clearOfSphere(ShapeSphere const& s) const {
        __m128 const m = _mm_set1_ps(margin + s.r);
        for (int k = 0; k < 2; k++) {
            if (beyondFaces(k, s.c, m)) return true;
            if (planeCount <= 4) break;
        }
        return false;
    }
};

// Adds a shape that the shaft can meet and has not yet; false when the shapes overflow. With
// `corners`, a polygon or rectangle whose corners all lie outside one face of the pyramid is
// left out too (the tree's gather leaves that test out: it pays only where a gather is cheap).
template <bool corners = false>
inline bool gatherShape(Shape* s, ShaftGeometry const& g, ShadowShaft& shaft) {
    ShapeCollideFn const f = s->collideEntry;
    if (f == &shapeCollideEntry<ShapeTriangle>) {
        if (g.clearOfTriangle(*static_cast<ShapeTriangle const*>(s))) return true;
    } else if (f == &shapeCollideEntry<ShapeSphere>) {
        if (g.clearOfSphere(*static_cast<ShapeSphere const*>(s))) return true;
    } else if (f == &shapeCollideEntry<ShPolygon>) {
        ShPolygon const* p = static_cast<ShPolygon const*>(s);
        if (g.clearOfPlane(p->planeNormal(), p->planeOffset())) return true;
        if (corners && g.outsideOneFace(p->cornerCount(), [p](int k) { return p->corner(k); })) return true;
    } else if (f == &shapeCollideEntry<ShapeRectangle>) {
        ShapeRectangle const* r = static_cast<ShapeRectangle const*>(s);
        if (g.clearOfPlane(r->N, r->d)) return true;
        if (corners) {
            vec c[4];
            r->corners(c);
            if (g.outsideOneFace(4, [&c](int k) { return c[k]; })) return true;
        }
    }
    for (int i = 0; i < shaft.count; i++)
        if (shaft.shapes[i] == s) return true;
    if (shaft.count == ShadowShaft::capacity) return false;
    shaft.shapes[shaft.count++] = s;
    return true;
}

// Adds the shapes of a list that the shaft can meet and has not yet; false when they overflow.
inline bool gatherList(Shape* const* l, ShaftGeometry const& g, ShadowShaft& shaft) {
    for (; *l; l++)
        if (!gatherShape(*l, g, shaft)) return false;
    return true;
}

// The pyramid from the apex to the corners (in order around the emitter), widened by the margin;
// false when a point of it is not finite.
inline bool setUp(vec const& apex, vec const corners[4], float margin, ShaftGeometry& g) {
    g.points[0] = apex;
    for (int i = 0; i < 4; i++)
        g.points[1 + i] = corners[i];
    // The fifteen coordinates, four to a vector (the last two overlap by one): all finite.
    static_assert(sizeof(g.points) == 15 * sizeof(float), "the points are fifteen packed floats");
    float const* f = &g.points[0].x;
    __m128 const magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 const infinity = _mm_set1_ps(HUGE_VALF);
    auto finite = [&](__m128 v) { return _mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(v, magnitude), infinity)); };
    if ((finite(_mm_loadu_ps(f)) & finite(_mm_loadu_ps(f + 4)) & finite(_mm_loadu_ps(f + 8)) &
         finite(_mm_loadu_ps(f + 11))) != 15)
        return false;
    g.margin = margin;
    g.apexSize = std::fabs(apex.x) + std::fabs(apex.y) + std::fabs(apex.z);
    // The points are finite: plain comparisons, a coordinate a lane (minps(p, b) is p < b ? p : b,
    // as a comparison would pick; the library's fmin and fmax are calls, and differ only in the
    // sign of a zero, which no comparison with the box tells).
    __m128 lower = _mm_setr_ps(g.points[0].x, g.points[0].y, g.points[0].z, 0.0f), upper = lower;
    for (vec const& p : g.points) {
        __m128 const v = _mm_setr_ps(p.x, p.y, p.z, 0.0f);
        lower = _mm_min_ps(v, lower);
        upper = _mm_max_ps(v, upper);
    }
    alignas(16) float lo[4], hi[4];
    _mm_store_ps(lo, lower);
    _mm_store_ps(hi, upper);
    g.box = Cube(vec(lo[0], lo[1], lo[2]), vec(hi[0], hi[1], hi[2]));
    vec const widen(g.margin, g.margin, g.margin);
    g.box.lower = g.box.lower - widen;
    g.box.upper = g.box.upper + widen;
    vec const centre = (g.points[1] + g.points[2] + g.points[3] + g.points[4]) * 0.25f;
    vec const inside = (g.points[0] + centre) * 0.5f;
    g.addSides(inside);
    g.addPlane(g.points[1], g.points[2], g.points[3], g.points[0]);
    g.layOut();
    return true;
}

// The largest coordinate of the shaft's points (of no meaning when one is not finite, which
// setUp refuses).
inline float shaftScale(ShadowShaft const& shaft) {
    auto most = [](float a, float b) { return b > a ? b : a; };
    float scale = most(std::fabs(shaft.apex.x), most(std::fabs(shaft.apex.y), std::fabs(shaft.apex.z)));
    for (vec const& p : shaft.corners)
        scale = most(scale, most(std::fabs(p.x), most(std::fabs(p.y), std::fabs(p.z))));
    return scale;
}

// The shaft's own pyramid, widened by a margin that covers the rays' offsets off the emitter and
// their rounding; false (the shaft left ungathered) when a point of it is not finite.
inline bool setUp(ShadowShaft const& shaft, ShaftGeometry& g) {
    // The rays end off the emitter by their surface offset (2^-14 of the largest coordinate), and
    // the sums of the tests round by some 2^-22 of the coordinates: a margin of 2^-11 of the
    // largest coordinate holds both many times over.
    return setUp(shaft.apex, shaft.corners, shaftScale(shaft) * 0x1p-11f + FLT_MIN, g);
}

} // namespace shaft_geometry

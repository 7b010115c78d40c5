// Plain two-sided triangles copied into the leaves that list them, in the layout the ray test
// reads: each value (a corner's coordinate, a normal's, the plane offset) of all the leaf's
// triangles side by side, so that one leaf's triangles lie in a few consecutive cache lines
// behind its list and four are tested at once.
// The walk then reads no shape object at all unless a triangle is hit (its list entry names the
// hit shape).
//
// Trees built with shape copies (the build flag, in force only without incremental rebuilds)
// make them. A leaf packs its list when every entry is a plain two-sided triangle and there are
// at most `mostPacked` of them; its `packed` byte holds how many (0: the walk tests the list one
// shape at a time). The copies cost 52 bytes a list entry: the walk gains most where many rays
// cross each leaf, while the memory's first writes slow every build. The copies are written
// before the leaf is published and never change: a leaf is replaced, never edited, when its
// shapes change.
//
// The test computes every value as the single triangle's test does, operation by operation (no
// contraction, the same order of additions), so each lane gives that test's answer to the bit,
// and the lanes are taken in list order, each against the distance the earlier ones left: the
// hit and its distance are exactly those of asking the listed triangles one after another.
#pragma once

#include "scene/octree.h"
#include "shapes/shape_triangle.h"

#include <cstddef>
#include <cstdint>
#include <xmmintrin.h>

namespace oct_leaf_tri {

// The values of a triangle: corners A, B, C, the unit normal, the plane offset. Value v of the
// leaf's triangle i is float v * count + i.
enum : int { ax, ay, az, bx, by, bz, cx, cy, cz, nx, ny, nz, off, valueCount };
int const lanes = 4;
// The most triangles a leaf packs (its count is one byte).
uint64_t const mostPacked = 255;

// Room a leaf of `count` list entries keeps for its triangles behind its list: the values, and
// the floats that reading the last value four at a time reads beyond them (lanes past the last
// triangle are read and left out).
inline size_t bytesFor(uint64_t count) {
    return count == 0 || count > mostPacked ? 0 : (size_t(valueCount) * count + lanes - 1) * sizeof(float);
}

// The triangles of a leaf that packed its list: right behind the list's terminator.
inline float const* copiesOf(OctElement const* e) {
    return reinterpret_cast<float const*>(reinterpret_cast<char const*>(e) + e->listOffset +
                                          sizeof(Shape*) * (size_t(e->packed) + 1));
}

// Writes the triangles of a list of `count` shapes at `out` (bytesFor(count) bytes) when every
// shape is a plain two-sided triangle: the number packed, else 0 and nothing written.
uint8_t pack(Shape* const* list, uint64_t count, void* out);

// Tests the packed triangles of a leaf against the ray, in list order.
inline void collide(OctElement const* e, OctTravers* r) {
    unsigned const count = e->packed;
    Shape* const* list = e->list();
    float const* p = copiesOf(e);
    for (char const *c = reinterpret_cast<char const*>(p),
                    *end = c + size_t(valueCount) * count * sizeof(float);
         c < end; c += 64)
        _mm_prefetch(c, _MM_HINT_T0);
    vec const& O = r->origin;
    vec const& D = r->direction;
    vec const o2s = O * 2.0f;
    __m128 const Ox = _mm_set1_ps(O.x), Oy = _mm_set1_ps(O.y), Oz = _mm_set1_ps(O.z);
    __m128 const Dx = _mm_set1_ps(D.x), Dy = _mm_set1_ps(D.y), Dz = _mm_set1_ps(D.z);
    __m128 const o2x = _mm_set1_ps(o2s.x), o2y = _mm_set1_ps(o2s.y), o2z = _mm_set1_ps(o2s.z);
    __m128 const minDist = _mm_set1_ps(r->minDist);
    __m128 const zero = _mm_setzero_ps();
    auto at = [count](float const* q, int value) { return _mm_loadu_ps(q + unsigned(value) * count); };
    for (unsigned first = 0; first < count; first += lanes, p += lanes) {
        // Lanes past the last triangle read the next value's first ones: they are left out.
        int const present = count - first >= unsigned(lanes) ? 15 : (1 << (count - first)) - 1;
        __m128 const Nx = at(p, nx), Ny = at(p, ny), Nz = at(p, nz);
        // den = D . N and t = (offset - N . O) / den, summed left to right as dot() does.
        __m128 const den = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Dx, Nx), _mm_mul_ps(Dy, Ny)), _mm_mul_ps(Dz, Nz));
        __m128 const nO = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Nx, Ox), _mm_mul_ps(Ny, Oy)), _mm_mul_ps(Nz, Oz));
        __m128 const t = _mm_div_ps(_mm_sub_ps(at(p, off), nO), den);
        __m128 const inRange = _mm_and_ps(_mm_cmpgt_ps(t, minDist), _mm_cmplt_ps(t, _mm_set1_ps(r->dist)));
        if (!(_mm_movemask_ps(inRange) & present)) continue;
        // Each edge a -> b: the ray passes outside when cross(a - b, D) . (a + b - 2 O) * den > 0.
        __m128 outside = zero;
        for (int i = 0; i < 3; i++) {
            int const a = 3 * i, b = 3 * (i < 2 ? i + 1 : 0);
            __m128 const Ax = at(p, ax + a), Ay = at(p, ay + a), Az = at(p, az + a);
            __m128 const Bx = at(p, ax + b), By = at(p, ay + b), Bz = at(p, az + b);
            __m128 const ex = _mm_sub_ps(Ax, Bx), ey = _mm_sub_ps(Ay, By), ez = _mm_sub_ps(Az, Bz);
            __m128 const crx = _mm_sub_ps(_mm_mul_ps(ey, Dz), _mm_mul_ps(ez, Dy));
            __m128 const cry = _mm_sub_ps(_mm_mul_ps(ez, Dx), _mm_mul_ps(ex, Dz));
            __m128 const crz = _mm_sub_ps(_mm_mul_ps(ex, Dy), _mm_mul_ps(ey, Dx));
            __m128 const mx = _mm_sub_ps(_mm_add_ps(Ax, Bx), o2x);
            __m128 const my = _mm_sub_ps(_mm_add_ps(Ay, By), o2y);
            __m128 const mz = _mm_sub_ps(_mm_add_ps(Az, Bz), o2z);
            __m128 const w = _mm_mul_ps(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(crx, mx), _mm_mul_ps(cry, my)), _mm_mul_ps(crz, mz)), den);
            outside = _mm_or_ps(outside, _mm_cmpgt_ps(w, zero));
        }
        int hits = _mm_movemask_ps(_mm_andnot_ps(outside, inRange)) & present;
        if (!hits) continue;
        alignas(16) float ts[lanes];
        _mm_store_ps(ts, t);
        for (; hits; hits &= hits - 1) {
            int const lane = __builtin_ctz(unsigned(hits));
            if (ts[lane] < r->dist) {
                r->dist = ts[lane];
                r->hitShape = list[first + unsigned(lane)];
            }
        }
    }
}

} // namespace oct_leaf_tri

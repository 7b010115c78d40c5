// The ray tests of the sphere, the polygon and the rectangle work on vectors in SSE lanes: a
// shape's three-component records and the ray's origin and direction each come in with one load,
// and the dot products a test needs are formed side by side. Every lane performs the same IEEE
// operation on the same numbers as the scalar form (dot() sums (x + y) + z, and so do these), so
// the results are the same to the bit; only the number of instructions changes.
#pragma once

#include "core/vec.h"

#include <emmintrin.h>

namespace rayLanes {

// The three components of v and, in lane 3, the float stored right behind them. Only for vectors
// followed by another float field of the same record: lane 3 then holds an ordinary number, which
// the products below may multiply without care.
inline __m128 loadWithNext(vec const& v) {
    static_assert(sizeof(vec) == 3 * sizeof(float), "a vec is three floats in a row");
    return _mm_loadu_ps(&v.x);
}

// The three components of v and 0 in lane 3, for a vector whose next four bytes may be padding
// or a pointer: what lies there could read as a subnormal float, which would slow every product.
inline __m128 loadWithZero(vec const& v) {
    return _mm_and_ps(_mm_loadu_ps(&v.x), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
}

inline float lane0(__m128 v) {
    return _mm_cvtss_f32(v);
}
inline float lane1(__m128 v) {
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
}

// The sums (x + y) + z of two vectors of products, in lanes 0 and 1.
inline __m128 sums2(__m128 p, __m128 q) {
    __m128 const lo = _mm_unpacklo_ps(p, q); // px qx py qy
    __m128 const hi = _mm_unpackhi_ps(p, q); // pz qz
    return _mm_add_ps(_mm_add_ps(lo, _mm_movehl_ps(lo, lo)), hi);
}

// The sums (x + y) + z of three vectors of products, in lanes 0, 1 and 2.
inline __m128 sums3(__m128 p, __m128 q, __m128 r) {
    __m128 const lo = _mm_unpacklo_ps(p, q); // px qx py qy
    __m128 const hi = _mm_unpackhi_ps(p, q); // pz qz
    __m128 const x = _mm_shuffle_ps(lo, r, _MM_SHUFFLE(0, 0, 1, 0));
    __m128 const y = _mm_shuffle_ps(lo, r, _MM_SHUFFLE(1, 1, 3, 2));
    __m128 const z = _mm_shuffle_ps(hi, r, _MM_SHUFFLE(2, 2, 1, 0));
    return _mm_add_ps(_mm_add_ps(x, y), z);
}

// The point o + d t of each lane, as vec's o + d * t computes it.
inline __m128 along(__m128 o, __m128 d, float t) {
    return _mm_add_ps(o, _mm_mul_ps(d, _mm_set1_ps(t)));
}

} // namespace rayLanes

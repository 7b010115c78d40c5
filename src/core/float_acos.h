// The arc cosine of a float, written out so that four (or eight) can be taken at once. The
// irradiance cache weighs each cached sample by the angle between its normal and the query's, a
// few hundred samples for every lookup: one library call per sample was a twentieth of a render.
// The scalar form is the classic single-precision reduction (a rational approximation of
// arcsine, with the square-root split above one half); the vector forms run the same IEEE
// operations in the same order on every lane, so each gives the scalar form's value to the bit.
// Within one unit in the last place of the exact arc cosine; on the GNU C library of our build
// machines it also equals the library's acosf for every input.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace float_acos_detail {
// pi and pi / 2 split in a high part one unit in the last place below the float nearest each and
// a low remainder, so that the sums below round once (these are not math::pi and math::halfPi).
constexpr float piHi = 3.1415925026e+00f;
constexpr float pio2Hi = 1.5707962513e+00f;
constexpr float pio2Lo = 7.5497894159e-08f;
constexpr float pS0 = 1.6666667163e-01f, pS1 = -3.2556581497e-01f, pS2 = 2.0121252537e-01f,
                pS3 = -4.0055535734e-02f, pS4 = 7.9153501429e-04f, pS5 = 3.4793309169e-05f;
constexpr float qS1 = -2.4033949375e+00f, qS2 = 2.0209457874e+00f, qS3 = -6.8828397989e-01f,
                qS4 = 7.7038154006e-02f;

// asin(sqrt z) / sqrt(z) - 1 over z in [0, 1/4], as p / q.
inline float ratio(float z) {
    float p = z * (pS0 + z * (pS1 + z * (pS2 + z * (pS3 + z * (pS4 + z * pS5)))));
    float q = 1.0f + z * (qS1 + z * (qS2 + z * (qS3 + z * qS4)));
    return p / q;
}
} // namespace float_acos_detail

// acos(x) for a float x: NaN outside [-1, 1].
inline float floatAcos(float x) {
    using namespace float_acos_detail;
    int32_t hx;
    std::memcpy(&hx, &x, sizeof hx);
    int32_t const ix = hx & 0x7fffffff;
    if (ix == 0x3f800000) return hx > 0 ? 0.0f : piHi + 2.0f * pio2Lo;
    if (ix > 0x3f800000) return (x - x) / (x - x);
    if (ix < 0x3f000000) { // |x| < 1/2
        if (ix <= 0x23000000) return pio2Hi + pio2Lo;
        float const r = ratio(x * x);
        return pio2Hi - (x - (pio2Lo - x * r));
    }
    if (hx < 0) { // x < -1/2
        float const z = (1.0f + x) * 0.5f;
        float const r = ratio(z);
        float const s = __builtin_sqrtf(z);
        float const w = r * s - pio2Lo;
        return piHi - 2.0f * (s + w);
    }
    // x > 1/2: the square root split into a head with a short mantissa and a correction, so
    // that the head's square is exact.
    float const z = (1.0f - x) * 0.5f;
    float const s = __builtin_sqrtf(z);
    int32_t is;
    std::memcpy(&is, &s, sizeof is);
    is &= int32_t(0xfffff000);
    float df;
    std::memcpy(&df, &is, sizeof df);
    float const c = (z - df * df) / (s + df);
    float const r = ratio(z);
    float const w = r * s + c;
    return 2.0f * (df + w);
}

#if defined(__SSE2__)
namespace float_acos_detail {
inline __m128 ratio4(__m128 z) {
    auto const k = [](float v) { return _mm_set1_ps(v); };
    __m128 p = _mm_add_ps(k(pS4), _mm_mul_ps(z, k(pS5)));
    p = _mm_add_ps(k(pS3), _mm_mul_ps(z, p));
    p = _mm_add_ps(k(pS2), _mm_mul_ps(z, p));
    p = _mm_add_ps(k(pS1), _mm_mul_ps(z, p));
    p = _mm_add_ps(k(pS0), _mm_mul_ps(z, p));
    p = _mm_mul_ps(z, p);
    __m128 q = _mm_add_ps(k(qS3), _mm_mul_ps(z, k(qS4)));
    q = _mm_add_ps(k(qS2), _mm_mul_ps(z, q));
    q = _mm_add_ps(k(qS1), _mm_mul_ps(z, q));
    q = _mm_add_ps(k(1.0f), _mm_mul_ps(z, q));
    return _mm_div_ps(p, q);
}

inline __m128 select4(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// The upper branch (x from one half up, 1 itself excepted): the square root split into a head
// whose square is exact and a correction.
inline __m128 upper4(__m128 x) {
    __m128 const z = _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), x), _mm_set1_ps(0.5f));
    __m128 const s = _mm_sqrt_ps(z);
    __m128 const df = _mm_and_ps(s, _mm_castsi128_ps(_mm_set1_epi32(int32_t(0xfffff000))));
    __m128 const c = _mm_div_ps(_mm_sub_ps(z, _mm_mul_ps(df, df)), _mm_add_ps(s, df));
    __m128 const w = _mm_add_ps(_mm_mul_ps(ratio4(z), s), c);
    return _mm_mul_ps(_mm_set1_ps(2.0f), _mm_add_ps(df, w));
}
} // namespace float_acos_detail

// floatAcos of four lanes at once, each x in [0, 1] (what a clamped cosine can be): both halves
// of the range are worked out and each lane takes its own.
inline __m128 floatAcos4(__m128 x) {
    using namespace float_acos_detail;
    __m128i const bits = _mm_castps_si128(x);
    // Below one half.
    __m128 const rl = ratio4(_mm_mul_ps(x, x));
    __m128 const low =
        _mm_sub_ps(_mm_set1_ps(pio2Hi), _mm_sub_ps(x, _mm_sub_ps(_mm_set1_ps(pio2Lo), _mm_mul_ps(x, rl))));
    // One half and above.
    __m128 const high = upper4(x);
    // Integer compares on the bits: x is not negative.
    __m128 const isLow = _mm_castsi128_ps(_mm_cmplt_epi32(bits, _mm_set1_epi32(0x3f000000)));
    __m128 const isTiny = _mm_castsi128_ps(_mm_cmplt_epi32(bits, _mm_set1_epi32(0x23000001)));
    __m128 const isOne = _mm_castsi128_ps(_mm_cmpeq_epi32(bits, _mm_set1_epi32(0x3f800000)));
    __m128 r = select4(isLow, low, high);
    r = select4(isTiny, _mm_set1_ps(pio2Hi + pio2Lo), r);
    return _mm_andnot_ps(isOne, r);
}

// floatAcos4 for lanes in [1/2, 1] alone, by the upper branch's steps only; a lane below one half
// gets a value of no use. For callers that know every lane they read lies that high.
inline __m128 floatAcosUpper4(__m128 x) {
    using namespace float_acos_detail;
    __m128 const high = upper4(x);
    __m128 const isOne = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(x), _mm_set1_epi32(0x3f800000)));
    return _mm_andnot_ps(isOne, high);
}

namespace float_acos_detail {
__attribute__((target("avx2"))) inline __m256 ratio8(__m256 z) {
    __m256 p = _mm256_add_ps(_mm256_set1_ps(pS4), _mm256_mul_ps(z, _mm256_set1_ps(pS5)));
    p = _mm256_add_ps(_mm256_set1_ps(pS3), _mm256_mul_ps(z, p));
    p = _mm256_add_ps(_mm256_set1_ps(pS2), _mm256_mul_ps(z, p));
    p = _mm256_add_ps(_mm256_set1_ps(pS1), _mm256_mul_ps(z, p));
    p = _mm256_add_ps(_mm256_set1_ps(pS0), _mm256_mul_ps(z, p));
    p = _mm256_mul_ps(z, p);
    __m256 q = _mm256_add_ps(_mm256_set1_ps(qS3), _mm256_mul_ps(z, _mm256_set1_ps(qS4)));
    q = _mm256_add_ps(_mm256_set1_ps(qS2), _mm256_mul_ps(z, q));
    q = _mm256_add_ps(_mm256_set1_ps(qS1), _mm256_mul_ps(z, q));
    q = _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(z, q));
    return _mm256_div_ps(p, q);
}

// upper4 over eight lanes.
__attribute__((target("avx2"))) inline __m256 upper8(__m256 x) {
    __m256 const z = _mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), x), _mm256_set1_ps(0.5f));
    __m256 const s = _mm256_sqrt_ps(z);
    __m256 const df = _mm256_and_ps(s, _mm256_castsi256_ps(_mm256_set1_epi32(int32_t(0xfffff000))));
    __m256 const c = _mm256_div_ps(_mm256_sub_ps(z, _mm256_mul_ps(df, df)), _mm256_add_ps(s, df));
    __m256 const w = _mm256_add_ps(_mm256_mul_ps(ratio8(z), s), c);
    return _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(df, w));
}
} // namespace float_acos_detail

// floatAcos4 over eight lanes, for code built for AVX2 (no fused multiply-adds: each product is
// rounded before its sum, as in the scalar form).
__attribute__((target("avx2"))) inline __m256 floatAcos8(__m256 x) {
    using namespace float_acos_detail;
    __m256i const bits = _mm256_castps_si256(x);
    __m256 const rl = ratio8(_mm256_mul_ps(x, x));
    __m256 const low =
        _mm256_sub_ps(_mm256_set1_ps(pio2Hi),
                      _mm256_sub_ps(x, _mm256_sub_ps(_mm256_set1_ps(pio2Lo), _mm256_mul_ps(x, rl))));
    __m256 const high = upper8(x);
    __m256 const isLow = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(0x3f000000), bits));
    __m256 const isTiny = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(0x23000001), bits));
    __m256 const isOne = _mm256_castsi256_ps(_mm256_cmpeq_epi32(bits, _mm256_set1_epi32(0x3f800000)));
    __m256 r = _mm256_blendv_ps(high, low, isLow);
    r = _mm256_blendv_ps(r, _mm256_set1_ps(pio2Hi + pio2Lo), isTiny);
    return _mm256_andnot_ps(isOne, r);
}

// floatAcosUpper4 over eight lanes, for code built for AVX2.
__attribute__((target("avx2"))) inline __m256 floatAcosUpper8(__m256 x) {
    using namespace float_acos_detail;
    __m256 const high = upper8(x);
    __m256 const isOne =
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(x), _mm256_set1_epi32(0x3f800000)));
    return _mm256_andnot_ps(isOne, high);
}
#endif

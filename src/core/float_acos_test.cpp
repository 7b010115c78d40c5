#include "core/float_acos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

float fromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Distance in units in the last place between a float and the exact value (taken in double).
double ulpsFrom(float got, double exact) {
    float const near = static_cast<float>(exact);
    double const ulp = std::nextafter(near, INFINITY) - near;
    return std::fabs(double(got) - exact) / ulp;
}

} // namespace

// The scalar form is what the cache's weights are defined by: within one unit in the last place
// of the arc cosine, exact at the ends.
TEST(FloatAcos, ScalarFormIsWithinOneUlpOfTheArcCosine) {
    EXPECT_EQ(bitsOf(floatAcos(1.0f)), 0u);
    EXPECT_EQ(floatAcos(0.0f), static_cast<float>(M_PI / 2));
    EXPECT_EQ(floatAcos(-1.0f), static_cast<float>(M_PI));
    EXPECT_TRUE(std::isnan(floatAcos(1.0000001f)));
    EXPECT_TRUE(std::isnan(floatAcos(-2.0f)));
    EXPECT_TRUE(std::isnan(floatAcos(NAN)));
    double worst = 0;
    float worstAt = 0;
    // Every 61st float of [-1, 1]: each binade and both branches many thousand times.
    for (uint32_t sign : {0u, 0x80000000u})
        for (uint32_t u = 0; u <= 0x3f800000u; u += 61) {
            float const x = fromBits(u | sign);
            double const e = ulpsFrom(floatAcos(x), std::acos(double(x)));
            if (e > worst) worst = e, worstAt = x;
        }
    EXPECT_LE(worst, 1.0) << "at " << worstAt;
}

#if defined(__SSE2__)
// The vector forms must give the scalar form's value to the bit for every cosine a weight can
// see, [0, 1]: a tight sample of its floats, four (or eight) to a vector.
TEST(FloatAcos, VectorFormsMatchTheScalarFormToTheBit) {
    bool const avx2 = __builtin_cpu_supports("avx2");
    if (!avx2) std::printf("no AVX2 on this processor: only the four-lane form is compared\n");
    uint64_t mismatches = 0;
    uint32_t firstBad = 0;
    alignas(32) float in[8], out[8];
    auto check = [&](int lanes) {
        for (int l = 0; l < lanes; l++)
            if (bitsOf(out[l]) != bitsOf(floatAcos(in[l])) && mismatches++ == 0) firstBad = bitsOf(in[l]);
    };
    // Every 29th float, so that the test stays short, and the ends and branch edges exactly.
    uint32_t const edges[] = {0u,          1u,          0x23000000u, 0x23000001u, 0x3effffffu,
                              0x3f000000u, 0x3f000001u, 0x3f7fffffu, 0x3f800000u, 0x80000000u};
    int n = 0;
    auto run = [&](uint32_t u) {
        in[n++] = fromBits(u);
        if (n < 8) return;
        _mm_store_ps(out, floatAcos4(_mm_load_ps(in)));
        _mm_store_ps(out + 4, floatAcos4(_mm_load_ps(in + 4)));
        check(8);
        if (avx2) {
            [&]() __attribute__((target("avx2"))) {
                _mm256_store_ps(out, floatAcos8(_mm256_load_ps(in)));
            }
            ();
            check(8);
        }
        n = 0;
    };
    for (uint32_t u : edges)
        run(u);
    for (uint32_t u = 0; u <= 0x3f800000u; u += 29)
        run(u);
    while (n != 0)
        run(0x3f000000u);
    EXPECT_EQ(mismatches, 0u) << "first at " << fromBits(firstBad);
}

// The upper-branch forms give the full forms' value to the bit for every float of [1/2, 1] (the
// cosines a caller with a cut at one half or above reads), 1 and the branch edge included.
TEST(FloatAcos, UpperFormsMatchTheScalarFormFromOneHalfUp) {
    bool const avx2 = __builtin_cpu_supports("avx2");
    uint64_t mismatches = 0;
    uint32_t firstBad = 0;
    alignas(32) float in[8], out[8];
    auto check = [&] {
        for (int l = 0; l < 8; l++)
            if (bitsOf(out[l]) != bitsOf(floatAcos(in[l])) && mismatches++ == 0) firstBad = bitsOf(in[l]);
    };
    int n = 0;
    auto run = [&](uint32_t u) {
        in[n++] = fromBits(u);
        if (n < 8) return;
        _mm_store_ps(out, floatAcosUpper4(_mm_load_ps(in)));
        _mm_store_ps(out + 4, floatAcosUpper4(_mm_load_ps(in + 4)));
        check();
        if (avx2) {
            [&]() __attribute__((target("avx2"))) {
                _mm256_store_ps(out, floatAcosUpper8(_mm256_load_ps(in)));
            }
            ();
            check();
        }
        n = 0;
    };
    for (uint32_t u : {0x3f000000u, 0x3f000001u, 0x3f7fffffu, 0x3f800000u})
        run(u);
    for (uint32_t u = 0x3f000000u; u <= 0x3f800000u; u++)
        run(u);
    while (n != 0)
        run(0x3f800000u);
    EXPECT_EQ(mismatches, 0u) << "first at " << fromBits(firstBad);
}
#endif

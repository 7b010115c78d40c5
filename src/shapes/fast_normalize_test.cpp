#include "shapes/fast_normalize.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The same steps in double precision, rounded to float after every operation (exact for these
// operations, since a double holds more than twice a float's digits): the result every x86-64
// machine must give.
float referenceInvSqrt(float l) {
    float s = float(std::sqrt(double(l)));
    float r = float(1.0 / double(s));
    float a = float(double(r) * -0.5);
    float rr = float(double(r) * double(r));
    float rrl = float(double(rr) * double(l));
    float m = float(double(rrl) - 3.0);
    return float(double(a) * double(m));
}

TEST(FastNormalize, PowersOfFourAreExact) {
    struct Case {
        float l, r;
    } cases[] = {
        {1.0f, 1.0f}, {4.0f, 0.5f}, {0.25f, 2.0f}, {1024.0f, 1.0f / 32.0f}, {1.0f / 65536.0f, 256.0f}};
    for (auto const& c : cases)
        EXPECT_EQ(fastInvSqrt(c.l), c.r) << c.l;
}

TEST(FastNormalize, SameBitsAsTheWrittenStepsOverAWideRange) {
    // A hardware estimate would differ from these bits in many places.
    int checked = 0;
    for (float l = 1e-30f; l < 1e30f; l *= 1.0137f) {
        float got = fastInvSqrt(l);
        ASSERT_EQ(got, referenceInvSqrt(l)) << l;
        double exact = 1.0 / std::sqrt(double(l));
        ASSERT_LT(std::fabs(got - exact) / exact, 3e-7) << l;
        checked++;
    }
    EXPECT_GT(checked, 9000);
}

TEST(FastNormalize, NormalisesAndLeavesZeroNonFinite) {
    vec v = fastNormalized(vec(3.0f, 0.0f, 4.0f));
    EXPECT_NEAR(v.x, 0.6f, 1e-7f);
    EXPECT_NEAR(v.z, 0.8f, 1e-7f);
    EXPECT_EQ(v.y, 0.0f);
    vec z = fastNormalized(vec(0.0f, 0.0f, 0.0f));
    EXPECT_FALSE(std::isfinite(z.x));
    EXPECT_EQ(fastSqrt(16.0f), 4.0f);
    EXPECT_NEAR(fastSqrt(2.0f), 1.41421356f, 2e-7f);
}

} // namespace

// The sampling diagnostics measure what they claim: the variance tester's estimate of a fair 0/2
// draw's spread, and quasi-random sampling converging faster than random sampling towards the
// exact mean of the test function.
#include "sampling/sampling_diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bitmap/bitmap_test_support.h"

namespace {

TEST(SamplingDiagnostics, QuasiRandomStepIsTheBaseTwoRadicalInverse) {
    prand_ctx g;
    g.init(35, 155, 24, 80);
    const float expected[] = {0.5f, 0.25f, 0.75f, 0.125f, 0.625f, 0.375f, 0.875f, 0.0625f};
    float x = 0.0f;
    for (float e : expected) {
        x = feep2(&g, x);
        EXPECT_NEAR(x, e, 1e-5f);
    }
}

TEST(SamplingDiagnostics, VarianceTestEstimatesTheSpreadOfAFairDraw) {
    // Draws of 0 or 2 with equal chance have standard deviation 1.
    LineCatcher out;
    varianceTest(out, 20000);
    std::vector<std::string> const& l = out.lines;
    ASSERT_EQ(l.size(), 20000u);
    EXPECT_NEAR(std::stod(l.back()), 1.0, 0.02);
    // One draw has no spread to estimate: the first line says so rather than printing a number.
    EXPECT_EQ(l.front(), "undefined (one sample)");
}

TEST(SamplingDiagnostics, QuasiRandomSamplesConvergeFaster) {
    prand_ctx g;
    g.init(35, 155, 24, 80);
    LineCatcher quasi, random;
    quasiTest(quasi, true, &g, 32);
    quasiTest(random, false, &g, 32);
    std::vector<std::string> const &q = quasi.lines, &r = random.lines;
    ASSERT_EQ(q.size(), 5u); // N = 1, 2, 4, 8, 16
    ASSERT_EQ(r.size(), 5u);
    for (size_t i = 0; i < q.size(); i++) {
        int nq = 0, nr = 0;
        double devQ = 0, devR = 0, meanQ = 0, meanR = 0;
        ASSERT_EQ(std::sscanf(q[i].c_str(), "q %d, %lf,%lf", &nq, &devQ, &meanQ), 3) << q[i];
        ASSERT_EQ(std::sscanf(r[i].c_str(), "R %d, %lf,%lf", &nr, &devR, &meanR), 3) << r[i];
        EXPECT_EQ(nq, 1 << i);
        // The mean of 100 ((x - 0.5)^2 + (y - 0.5)^2) over the unit square is 50 / 3.
        EXPECT_NEAR(meanQ, 50.0 / 3.0, 0.05) << q[i];
        EXPECT_NEAR(meanR, 50.0 / 3.0, 0.05) << r[i];
        if (nq >= 8) {
            EXPECT_LT(devQ, 0.5 * devR) << q[i] << " | " << r[i];
        }
    }
}

} // namespace

/*
 * Checks the derived spectral tables and the curve classes that use them. A fixture decodes the
 * embedded matching table and runs buildTables once, since the tables are static and shared by its
 * tests. Table contents are compared with independent computations, and curves with simple shapes
 * are followed through power, XYZ, RGB and the 15 samples. The two interpolation tests at the end
 * need no tables and run without the fixture.
 */
#include "core/spectral_curve.h"

#include <cmath>
#include <cstring>

#include "core/spectrum_match_data.h"

#include <gtest/gtest.h>

namespace {

// Assembles the value from the most significant byte down, so the result does not depend on the
// byte order of the machine; memcpy then reinterprets the bits as a float.
float beFloat(unsigned char const* p) {
    uint32_t u = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

class SpectralTables : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Each record takes 12 bytes, three floats of 4, so channel a of wavelength k starts at
        // 12k + 4a.
        for (int k = 0; k < 81; k++)
            for (int a = 0; a < 3; a++)
                spectral_curve::cie_colour_match[k][a] = beFloat(spectrum_match_data + 12 * k + 4 * a);
        spectral_curve::buildTables();
    }
};

} // namespace

TEST_F(SpectralTables, MatchingTableHoldsTheObserver) {
    // 555 nm: 0.5121 1.0000 0.0057; 600 nm: 1.0622 0.6310 0.0008.
    EXPECT_FLOAT_EQ(spectral_curve::cie_colour_match[35][0], 0.5121f);
    // Index 35 is 380 + 5 * 35 = 555 nm.
    EXPECT_FLOAT_EQ(spectral_curve::cie_colour_match[35][1], 1.0f);
    EXPECT_FLOAT_EQ(spectral_curve::cie_colour_match[44][0], 1.0622f);
    EXPECT_FLOAT_EQ(spectral_curve::cie_colour_match[80][2], 0.0f);
}

TEST_F(SpectralTables, SynthesisIsTheScaledDualBasis) {
    // Independent double-precision computation of cmf * (G^-1 / G^-1[2][2]).
    double g[3][3] = {};
    for (int k = 0; k < 81; k++)
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++)
                g[a][b] += double(spectral_curve::cie_colour_match[k][a]) *
                           spectral_curve::cie_colour_match[k][b] / 81.0;
    double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                 g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                 g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
    double inv[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            // Inverse by cofactors: the indices wrap modulo 3, which supplies the alternating
            // signs. Rows come from j and columns from i because the inverse uses the transposed
            // cofactors.
            int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            inv[i][j] = (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
        }
    double s = inv[2][2];
    for (int k = 0; k < 81; k += 10)
        for (int b = 0; b < 3; b++) {
            double e = 0;
            for (int a = 0; a < 3; a++)
                e += spectral_curve::cie_colour_match[k][a] * inv[a][b] / s;
            // The tolerance grows with the expected value, because the table was computed in
            // single precision.
            EXPECT_NEAR(spectral_curve::cie_spectrum_synthesis[k][b], e, 1e-4 * (1 + std::fabs(e)))
                << k << " " << b;
        }
}

TEST_F(SpectralTables, QuickTablesAverageOntoFifteenSamples) {
    // Sample 0 takes 380, 385 and 390 nm; the weight counts 2 per wavelength.
    float e = (spectral_curve::cie_colour_match[0][0] + spectral_curve::cie_colour_match[1][0] +
               spectral_curve::cie_colour_match[2][0]) /
              6.0f;
    EXPECT_FLOAT_EQ(sc_samples::quickToXYZConversionTable[0][0], e);
    float f = (spectral_curve::cie_spectrum_synthesis[0][2] + spectral_curve::cie_spectrum_synthesis[1][2] +
               spectral_curve::cie_spectrum_synthesis[2][2]) /
              6.0f;
    EXPECT_FLOAT_EQ(sc_samples::quickFromXYZConversionTable[0][2], f);
    // The upper end gives 400 * 0.035 + 0.5 = 14.5, which truncates to the last index.
    EXPECT_EQ(sc_samples::sampleIndex(780.0f), 14);
}

TEST_F(SpectralTables, SrgbSystem) {
    EXPECT_FLOAT_EQ(cie_sRGBsystem.xWhite, 0.3127f);
    EXPECT_FLOAT_EQ(cie_sRGBsystem.xyz2rgb[1][0], -1.5383365f);
    // A product close to the identity shows that reverse produced the inverse matrix.
    axis p = cie_sRGBsystem.xyz2rgb * cie_sRGBsystem.rgb2xyz;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(p[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
    rgb c;
    cie_xyz{0, 0, 0}.convertTo(&c);
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(c.b, 0.0f);
    cie_xyz{0.3f, 0.2f, 0.1f}.convertTo(&c);
    // The mean of the channels must equal 0.3 + 0.2 + 0.1.
    EXPECT_NEAR((c.r + c.g + c.b) / 3.0f, 0.6f, 1e-6f);
    EXPECT_GT(c.r, c.b);
}

TEST_F(SpectralTables, FlatCurveHasItsValueAsPowerAndTurnsGrey) {
    float flat[2] = {2.0f, 2.0f};
    sc_regular curve(flat, 380.0f, 780.0f, 2);
    // A weighted mean of a constant is that constant. The 0 which the curve returns at 780 nm does
    // not lower it, because power() gives that wavelength no weight.
    EXPECT_NEAR(curve.power(), 2.0f, 1e-5f);
    cie_xyz xyz;
    curve.convertTo(&xyz, 1);
    EXPECT_NEAR(xyz.X + xyz.Y + xyz.Z, curve.power(), 1e-5f);
    sc_samples s;
    curve.convertTo(&s);
    // 780 nm itself falls on the curve's upper end, which reads as 0: the last sample averages it in.
    EXPECT_FLOAT_EQ(s.value[0], 2.0f);
    // Sample 14 averages 770, 775 and 780 nm, here (2 + 2 + 0) / 3.
    EXPECT_LT(s.value[14], 2.0f);
    EXPECT_FLOAT_EQ(s.get_value(385.0f), 2.0f);
    EXPECT_EQ(s.get_value(781.0f), 0.0f);
}

TEST_F(SpectralTables, CurveOutsideTheVisibleRangeHasNoPower) {
    float v[2] = {1.0f, 1.0f};
    sc_regular curve(v, 900.0f, 1000.0f, 2);
    // All wavelengths from 900 nm up lie behind the table, so the weight sum stays 0 and power()
    // returns its fallback.
    EXPECT_EQ(curve.power(), 0.0f);
    rgb c;
    curve.convertTo(&c);
    EXPECT_EQ(c.r, 0.0f);
}

TEST(SpectralCurve, RegularInterpolatesAndEndsAtHigh) {
    float v[3] = {1.0f, 3.0f, 5.0f};
    sc_regular c(v, 400.0f, 600.0f, 3);
    EXPECT_FLOAT_EQ(c.get_value(400.0f), 1.0f);
    EXPECT_FLOAT_EQ(c.get_value(450.0f), 2.0f);
    // The position is 2 * 199 / 200 = 1.99, so the result is 3 * 0.01 + 5 * 0.99.
    EXPECT_FLOAT_EQ(c.get_value(599.0f), 4.98f);
    EXPECT_EQ(c.get_value(600.0f), 0.0f);
    EXPECT_EQ(c.get_value(399.0f), 0.0f);
}

TEST(SpectralCurve, IrregularBisects) {
    float w[4] = {400.0f, 410.0f, 450.0f, 700.0f};
    float v[4] = {1.0f, 2.0f, 6.0f, 0.0f};
    sc_irregular c(v, w, 4);
    // The first point has no left neighbour to interpolate from, unlike 410 nm below, which is
    // reached as the right end of its interval.
    EXPECT_EQ(c.get_value(400.0f), 0.0f);
    EXPECT_FLOAT_EQ(c.get_value(405.0f), 1.5f);
    EXPECT_FLOAT_EQ(c.get_value(410.0f), 2.0f);
    // 440 lies three quarters of the way from 410 to 450: 2 * 0.25 + 6 * 0.75 = 5.
    EXPECT_FLOAT_EQ(c.get_value(440.0f), 5.0f);
    EXPECT_FLOAT_EQ(c.get_value(575.0f), 3.0f);
    EXPECT_EQ(c.get_value(700.1f), 0.0f);
    float lo, hi;
    c.range(lo, hi);
    EXPECT_EQ(lo, 400.0f);
    EXPECT_EQ(hi, 700.0f);
    sc_irregular one(v, w, 1);
    EXPECT_EQ(one.get_value(400.0f), 0.0f);
}

#include "lights/phy_sky_preetham.h"

#include <cmath>

#include "lights/sky_test_data.h"

namespace {

const double pi = 3.14159265358979323846;

// The Preetham model's closed forms, written out from the paper (A. J. Preetham, P. Shirley,
// B. Smits, "A Practical Analytic Model for Daylight", SIGGRAPH 1999, Appendix A.2), with the
// five-decimal coefficients of its published example code.
double zenithLuminance(double T, double thetaS) { // cd/m^2
    const double chi = (4.0 / 9.0 - T / 120.0) * (pi - 2 * thetaS);
    return ((4.0453 * T - 4.9710) * std::tan(chi) - 0.2155 * T + 2.4192) * 1000.0;
}
double zenithChromaticity(const double m[3][4], double T, double thetaS) {
    const double t[3] = {T * T, T, 1}, s[4] = {thetaS * thetaS * thetaS, thetaS * thetaS, thetaS, 1};
    double v = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++) v += t[i] * m[i][j] * s[j];
    return v;
}
const double mx[3][4] = {{0.00165, -0.00374, 0.00208, 0}, {-0.02902, 0.06377, -0.03202, 0.00394},
                         {0.11693, -0.21196, 0.06052, 0.25885}};
const double my[3][4] = {{0.00275, -0.00610, 0.00316, 0}, {-0.04214, 0.08970, -0.04153, 0.00515},
                         {0.15346, -0.26756, 0.06669, 0.26688}};
double perez(double T, double theta, double gamma) { // luminance distribution
    const double A = 0.17872 * T - 1.46303, B = -0.3554 * T + 0.42749, C = -0.02266 * T + 5.32505,
                 D = 0.12064 * T - 2.57705, E = -0.06696 * T + 0.37027;
    return (1 + A * std::exp(B / std::cos(theta))) * (1 + C * std::exp(D * gamma) + E * std::cos(gamma) * std::cos(gamma));
}

// The sky's zenith is -y (identity orientation); a direction from its elevation and azimuth.
vec fromAngles(double elevation, double azimuth) {
    return vec(float(std::cos(elevation) * std::cos(azimuth)), float(-std::sin(elevation)),
               float(std::cos(elevation) * std::sin(azimuth)));
}

class PreethamSky : public SkyDataTest {};

// The sky's radiance is RGB whose mean is the model's luminance times radianceScale, and whose
// chromaticity is the model's.
TEST_F(PreethamSky, ZenithFollowsThePapersClosedForms) {
    struct Case {
        double T, thetaS;
    } cases[] = {{2.0, 0.3}, {2.0, 1.0}, {3.0, 0.6}, {4.5, 1.3}, {6.0, 0.8}};
    for (Case const& c : cases) {
        const float exposure = 1.7f;
        PhySkyPreetham sky(fromAngles(pi / 2 - c.thetaS, 0.4), float(c.T), exposure, axis::identity(), 1.0f,
                           PhySky::sunDiscSolidAngle);
        EXPECT_NEAR(sky.model.thetaS, c.thetaS, 1e-5);
        rgb z;
        sky.getBackground(vec(0, -1, 0), &z);
        const double Y = (z.r + z.g + z.b) / 3.0 / (exposure * 2.4117648e-05);
        EXPECT_NEAR(Y, zenithLuminance(c.T, c.thetaS), zenithLuminance(c.T, c.thetaS) * 1e-4) << c.T << " " << c.thetaS;
        // Back to XYZ: the chromaticity of the zenith.
        const vec xyz = vec(z.r, z.g, z.b) * cie_sRGBsystem.rgb2xyz;
        const double sum = xyz.x + xyz.y + xyz.z;
        EXPECT_NEAR(xyz.x / sum, zenithChromaticity(mx, c.T, c.thetaS), 1e-4) << c.T << " " << c.thetaS;
        EXPECT_NEAR(xyz.y / sum, zenithChromaticity(my, c.T, c.thetaS), 1e-4) << c.T << " " << c.thetaS;
    }
}

TEST_F(PreethamSky, LuminanceFollowsThePerezDistribution) {
    const double T = 3.0, thetaS = 0.7, phiS = 1.1;
    PhySkyPreetham sky(fromAngles(pi / 2 - thetaS, phiS), float(T), 1.0f, axis::identity(), 1.0f,
                       PhySky::sunDiscSolidAngle);
    rgb zenith;
    sky.getBackground(vec(0, -1, 0), &zenith);
    const double yz = zenith.r + zenith.g + zenith.b;
    struct Direction {
        double elevation, azimuth;
    } directions[] = {{0.9, 1.1}, {0.3, 2.9}, {1.2, -0.5}, {0.05, 1.2}, {0.5, 4.0}};
    for (Direction const& d : directions) {
        const vec v = normalized(fromAngles(d.elevation, d.azimuth));
        const vec s = sky.sunDir;
        const double theta = pi / 2 - d.elevation;
        const double gamma = std::acos(std::min(1.0, double(dot(v, s))));
        rgb c;
        sky.getBackground(v, &c);
        const double ratio = (c.r + c.g + c.b) / yz;
        const double expected = perez(T, theta, gamma) / perez(T, 0, thetaS);
        EXPECT_NEAR(ratio, expected, expected * 2e-4) << d.elevation << " " << d.azimuth;
    }
}

TEST_F(PreethamSky, BelowTheHorizonShowsTheHorizon) {
    PhySkyPreetham sky(fromAngles(0.4, 0.0), 2.5f, 1.0f, axis::identity(), 1.0f, PhySky::sunDiscSolidAngle);
    rgb a, b, h;
    sky.getBackground(normalized(fromAngles(-0.2, 2.0)), &a);
    sky.getBackground(normalized(fromAngles(-1.0, 2.0)), &b);
    // The lifted direction sits at elevation 0.001 on the same azimuth.
    sky.getBackground(normalized(fromAngles(std::atan(0.001), 2.0)), &h);
    EXPECT_NEAR(a.g, b.g, a.g * 1e-5);
    EXPECT_NEAR(a.g, h.g, h.g * 1e-3);
    EXPECT_GT(h.g, 0.0f);
    // At the zenith the azimuth does not matter.
    rgb z1, z2;
    sky.getBackground(normalized(vec(1e-7f, -1, 0)), &z1);
    sky.getBackground(normalized(vec(0, -1, 1e-7f)), &z2);
    EXPECT_EQ(z1.r, z2.r);
    EXPECT_EQ(z1.b, z2.b);
}

// The sun's colour: the sun's spectrum through the atmosphere. A lower sun goes through more air:
// dimmer and redder; a sun past the refraction limit sends nothing; the colour scales with the
// exposure and the intensity.
TEST_F(PreethamSky, SunDimsAndReddensTowardTheHorizon) {
    auto sunAt = [](double elevation, float turbidity, float exposure, float intensity) {
        PhySkyPreetham sky(fromAngles(elevation, 0), turbidity, exposure, axis::identity(), intensity,
                           PhySky::sunDiscSolidAngle);
        return sky.sunColour;
    };
    const rgb high = sunAt(1.2, 2.0f, 1.0f, 1.0f), low = sunAt(0.1, 2.0f, 1.0f, 1.0f);
    EXPECT_GT(high.g, low.g);
    EXPECT_GT(low.r / low.b, high.r / high.b);
    EXPECT_GT(high.b, 0.0f);
    const rgb hazy = sunAt(1.2, 8.0f, 1.0f, 1.0f);
    EXPECT_LT(hazy.g, high.g);
    const rgb scaled = sunAt(1.2, 2.0f, 2.0f, 3.0f);
    EXPECT_NEAR(scaled.g, high.g * 6.0f, high.g * 6e-6f);
    const rgb night = sunAt(-0.2, 2.0f, 1.0f, 1.0f);
    EXPECT_EQ(night.r + night.g + night.b, 0.0f);
    // A sun high in a clear sky: its radiance in the model's units is of the order of the
    // extraterrestrial 2.5e4 (W / (m^2 sr nm)) times a transmittance of about 0.8.
    PhySkyPreetham sky(fromAngles(1.2, 0), 2.0f, 1.0f, axis::identity(), 1.0f, PhySky::sunDiscSolidAngle);
    const double mean = (sky.model.sunSpectralRad.r + sky.model.sunSpectralRad.g + sky.model.sunSpectralRad.b) / 3;
    EXPECT_GT(mean, 1.2e4);
    EXPECT_LT(mean, 2.6e4);
    EXPECT_STREQ(sky.getTypeName(), "physky1");
}

TEST_F(PreethamSky, NightSkyIsBlackNotNegative) {
    PhySkyPreetham sky(fromAngles(-0.6, 0), 2.0f, 1.0f, axis::identity(), 1.0f, PhySky::sunDiscSolidAngle);
    for (double e : {0.0, 0.4, 1.4}) {
        rgb c;
        sky.getBackground(normalized(fromAngles(e, 1.0)), &c);
        EXPECT_GE(c.r, 0.0f);
        EXPECT_GE(c.g, 0.0f);
        EXPECT_GE(c.b, 0.0f);
    }
}

} // namespace

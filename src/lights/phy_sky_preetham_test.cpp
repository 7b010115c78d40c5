#include "lights/phy_sky_preetham.h"

#include <cfloat>
#include <cmath>
#include <memory>

#include "core/threads.h"
#include "lights/phy_sky_hosek.h"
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
        for (int j = 0; j < 4; j++)
            v += t[i] * m[i][j] * s[j];
    return v;
}
const double mx[3][4] = {{0.00165, -0.00374, 0.00208, 0},
                         {-0.02902, 0.06377, -0.03202, 0.00394},
                         {0.11693, -0.21196, 0.06052, 0.25885}};
const double my[3][4] = {{0.00275, -0.00610, 0.00316, 0},
                         {-0.04214, 0.08970, -0.04153, 0.00515},
                         {0.15346, -0.26756, 0.06669, 0.26688}};
double perez(double T, double theta, double gamma) { // luminance distribution
    const double A = 0.17872 * T - 1.46303, B = -0.3554 * T + 0.42749, C = -0.02266 * T + 5.32505,
                 D = 0.12064 * T - 2.57705, E = -0.06696 * T + 0.37027;
    return (1 + A * std::exp(B / std::cos(theta))) *
           (1 + C * std::exp(D * gamma) + E * std::cos(gamma) * std::cos(gamma));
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
        EXPECT_NEAR(Y, zenithLuminance(c.T, c.thetaS), zenithLuminance(c.T, c.thetaS) * 1e-4)
            << c.T << " " << c.thetaS;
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
    const double mean =
        (sky.model.sunSpectralRad.r + sky.model.sunSpectralRad.g + sky.model.sunSpectralRad.b) / 3;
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

namespace {

class PreethamAerial : public SkyDataTest {
protected:
    // A sky with its tables built on a thread group.
    std::unique_ptr<PhySkyPreetham> makeSky(float turbidity = 2.5f) {
        std::unique_ptr<PhySkyPreetham> sky(new PhySkyPreetham(
            fromAngles(0.5, 0.3), turbidity, 1.0f, axis::identity(), 1.0f, PhySky::sunDiscSolidAngle));
        sky->initVolumetrics(group);
        return sky;
    }
    ez_group_implementation group;
};

TEST_F(PreethamAerial, ScatteringCoefficientsHaveThePhysicalSize) {
    auto sky = makeSky(2.0f);
    ASSERT_TRUE(sky->volumetricsReady);
    // Rayleigh scattering of air at sea level: 8 pi^3 (n^2 - 1)^2 / (3 N lambda^4) x 1.06 is
    // 1.16e-5 per metre at 550 nm, about 2.4e-5 at 450 nm and 0.6e-5 at 650 nm: the RGB form lies
    // in that range, bluest in blue.
    const RiRgb bm = sky->model.beta_m;
    EXPECT_GT(bm.g, 0.8e-5f);
    EXPECT_LT(bm.g, 1.6e-5f);
    EXPECT_GT(bm.b, bm.g);
    EXPECT_GT(bm.g, bm.r);
    // Haze of turbidity 2: a visibility of tens of kilometres (3.9 / beta).
    const RiRgb bp = sky->model.beta_p;
    EXPECT_GT(3.9f / bp.g, 10e3f);
    EXPECT_LT(3.9f / bp.g, 200e3f);
    EXPECT_GT(bp.b, bp.r); // Angstrom exponent about 1: bluer too, less so than air
    EXPECT_LT(bp.b / bp.r, bm.b / bm.r);
}

// Attenuation is the exponential of the optical depth, which the test integrates in closed form
// for the two exponential layers.
TEST_F(PreethamAerial, AttenuationIsTheOpticalDepthOfTwoLayers) {
    auto sky = makeSky();
    const double a1 = 0.83331810215394e-3, a2 = 0.11360016092149e-3;
    const RiRgb bp = sky->model.beta_p, bm = sky->model.beta_m;
    struct Case {
        double originHeight, elevation, length;
    } cases[] = {{0, 0.0, 5000}, {0, 0.6, 20000}, {200, 1.5, 3000}, {-500, 0.2, 100}, {0, 0.0005, 30}};
    for (Case const& c : cases) {
        const vec dir = normalized(fromAngles(c.elevation, 0.7));
        const vec origin(0, float(-c.originHeight), 0);
        rgb att, ins;
        sky->modVolumetric(&att, &ins, line(origin, dir), float(c.length));
        const double h0 = c.originHeight + 1000,
                     mu = std::max(std::sin(c.elevation), 0.001 / std::sqrt(1 + 1e-6));
        auto column = [&](double alpha) {
            const double b = alpha * mu;
            return std::exp(-alpha * h0) *
                   (std::fabs(b * c.length) < 1e-9 ? c.length : (1 - std::exp(-b * c.length)) / b);
        };
        const double depthG = bp.g * column(a1) + bm.g * column(a2);
        EXPECT_NEAR(att.g, std::exp(-depthG), std::exp(-depthG) * 2e-3) << c.elevation << " " << c.length;
        rgb col(2, 3, 4);
        sky->modShadow(&col, line(origin, dir), float(c.length));
        EXPECT_FLOAT_EQ(col.g, 3 * att.g);
        EXPECT_GE(ins.g, 0.0f);
    }
}

// Along a level path the densities do not change, so the in-scattered light follows the airlight
// law: L_in = L_air (1 - transmittance), one L_air for every length.
TEST_F(PreethamAerial, LevelPathFollowsTheAirlightLaw) {
    auto sky = makeSky();
    const vec dir = normalized(fromAngles(0.0, 2.0));
    double airlight = -1;
    for (float length : {300.0f, 3000.0f, 30000.0f, 300000.0f}) {
        rgb att, ins;
        sky->modVolumetric(&att, &ins, line(vec(0, 0, 0), dir), length);
        ASSERT_LT(att.g, 1.0f);
        const double l = ins.g / (1.0 - att.g);
        if (airlight < 0)
            airlight = l;
        else
            EXPECT_NEAR(l, airlight, airlight * 0.02) << length;
    }
    // Far enough, the haze shows about the brightness of the horizon sky behind it.
    rgb horizon;
    sky->getBackground(dir, &horizon);
    EXPECT_GT(airlight, horizon.g * 0.2);
    EXPECT_LT(airlight, horizon.g * 5.0);
}

TEST_F(PreethamAerial, SteepAndShallowPathsAgreeWhereTheyMeet) {
    // The in-scattering switches from its closed form to quadrature where |Alpha_1 cos theta s|
    // reaches 0.3: the two sides of that point give nearly the same light.
    auto sky = makeSky();
    const double elevation = 0.4;
    const double s = 0.3 / (0.83331810215394e-3 * std::sin(elevation));
    const vec dir = normalized(fromAngles(elevation, 1.0));
    rgb a, b, att;
    sky->modVolumetric(&att, &a, line(vec(0, 0, 0), dir), float(s * 0.999));
    sky->modVolumetric(&att, &b, line(vec(0, 0, 0), dir), float(s * 1.001));
    EXPECT_NEAR(a.g, b.g, a.g * 0.01);
    EXPECT_GT(a.g, 0.0f);
}

TEST_F(PreethamAerial, TablesHoldTheScatteredSkyAtTheirNodes) {
    auto sky = makeSky();
    RiSunConstants constants;
    ASSERT_TRUE(constants.load());
    RiSunSky model = sky->model;
    model.CreateConstants(constants);
    // Every row, whichever thread filled it.
    for (int i = 0; i <= 20; i += 5)
        for (int j = 0; j <= 20; j += 4) {
            RiRgb a1, a2;
            model.CalculateA0(constants, i * float(pi) / 20, j * float(pi) / 10, &a1, &a2);
            EXPECT_FLOAT_EQ(sky->model.A0_1[i][j].g, a1.g) << i << " " << j;
            EXPECT_FLOAT_EQ(sky->model.A0_2[i][j].b, a2.b) << i << " " << j;
            EXPECT_GT(a2.b, 0.0f);
        }
    // Between nodes the lookup interpolates.
    RiRgb l1, l2;
    sky->model.GetA0fromTable(float(pi) * 2.5f / 20, float(pi) * 3.5f / 10, &l1, &l2);
    const float mean = (sky->model.A0_2[2][3].g + sky->model.A0_2[3][3].g + sky->model.A0_2[2][4].g +
                        sky->model.A0_2[3][4].g) /
                       4;
    EXPECT_NEAR(l2.g, mean, mean * 1e-3);
    // Looking toward the sun, forward scattering by haze dominates looking away from it.
    RiRgb toward1, toward2, away1, away2;
    sky->model.GetA0fromTable(sky->model.thetaS, sky->model.phiS, &toward1, &toward2);
    sky->model.GetA0fromTable(sky->model.thetaS, sky->model.phiS + float(pi), &away1, &away2);
    EXPECT_GT(toward1.g, 3 * away1.g);

    // A second initialisation keeps the tables.
    sky->model.A0_1[4][4].g = 12345.0f;
    sky->initVolumetrics(group);
    EXPECT_EQ(sky->model.A0_1[4][4].g, 12345.0f);
}

TEST_F(PreethamAerial, SegmentEndingUnderGroundIsLeftAlone) {
    auto sky = makeSky();
    // The origin 1500 below the scene's zero height is 500 m under the model's ground.
    rgb att(0, 0, 0), ins(5, 5, 5), col(1, 2, 3);
    const line ray(vec(0, 1500, 0), normalized(vec(1, -0.1f, 0)));
    sky->modVolumetric(&att, &ins, ray, 100.0f);
    EXPECT_EQ(att.r, 1.0f);
    EXPECT_EQ(att.b, 1.0f);
    EXPECT_EQ(ins.g, 0.0f);
    sky->modShadow(&col, ray, 100.0f);
    EXPECT_EQ(col.g, 2.0f);
}

TEST_F(PreethamAerial, MissingConstantsLeaveTheSegmentUnchanged) {
    unmount("RiSun.dat");
    auto sky = makeSky();
    rgb att, ins;
    sky->modVolumetric(&att, &ins, line(vec(0, 0, 0), normalized(fromAngles(0.2, 1.0))), 5000.0f);
    EXPECT_EQ(att.g, 1.0f);
    EXPECT_EQ(ins.g, 0.0f);
    rgb c;
    sky->getBackground(vec(0, -1, 0), &c);
    EXPECT_GT(c.b, 0.0f); // the sky itself does not need them
}

} // namespace

namespace {

// A sky turned by an orientation O shows in direction d what the unturned sky, with its sun turned
// back the same way, shows in d x transpose(O): both models read the orientation as the sky's axes.
class TurnedSkies : public SkyDataTest {};

TEST_F(TurnedSkies, OrientationTurnsTheWholeSky) {
    axis o;
    HPBrad2axis(0.7f, -0.4f, 1.1f, &o);
    auto back = [&](vec v) {
        v /= o;
        return v;
    };
    const vec sun = normalized(vec(0.4f, -0.8f, 0.3f));
    const vec sunTurned = sun * o; // the turned sky's sun, seen the same way from its axes
    const vec dirs[] = {normalized(vec(0.1f, -1, 0.2f)), normalized(vec(-0.7f, -0.3f, 0.6f)),
                        normalized(vec(0.9f, 0.1f, -0.2f))};
    PhySkyPreetham p1(sunTurned, 3.0f, 1.0f, o, 1.0f, PhySky::sunDiscSolidAngle);
    PhySkyPreetham p0(back(sunTurned), 3.0f, 1.0f, axis::identity(), 1.0f, PhySky::sunDiscSolidAngle);
    PhySkyHosek h1(sunTurned, 3.0f, 1.0f, o, rgb(0.3f, 0.3f, 0.3f), 1.0f, PhySky::sunDiscSolidAngle, 0, 0);
    PhySkyHosek h0(back(sunTurned), 3.0f, 1.0f, axis::identity(), rgb(0.3f, 0.3f, 0.3f), 1.0f,
                   PhySky::sunDiscSolidAngle, 0, 0);
    ASSERT_TRUE(h1.dataReady());
    EXPECT_NEAR(h1.modelElevation(), h0.modelElevation(), 1e-5);
    EXPECT_NEAR(p1.model.thetaS, p0.model.thetaS, 1e-5);
    for (vec const& d : dirs) {
        rgb a, b;
        p1.getBackground(d, &a);
        p0.getBackground(back(d), &b);
        EXPECT_NEAR(a.g, b.g, b.g * 1e-3) << d.x;
        h1.getBackground(d, &a);
        h0.getBackground(back(d), &b);
        EXPECT_NEAR(a.g, b.g, b.g * 1e-3) << d.x;
    }
}

} // namespace

namespace {

// A path to infinity (the background seen through the air) gathers all the light the air
// scatters toward its start: as much as a path long enough to be opaque, and along a level path
// about the airlight L_air that the short closed form gives, less what the thinning of the air
// along the model's slightly rising "level" path takes away (the closed form's own error is of
// the same small size).
TEST_F(PreethamAerial, PathToInfinityGathersTheAirlight) {
    auto sky = makeSky();
    const vec level = normalized(fromAngles(0.0, 2.0));
    rgb att, ins;
    sky->modVolumetric(&att, &ins, line(vec(0, 0, 0), level), 300000.0f);
    const double airlight = ins.g / (1.0 - att.g);
    rgb attInf, insInf;
    sky->modVolumetric(&attInf, &insInf, line(vec(0, 0, 0), level), FLT_MAX);
    EXPECT_LT(attInf.g, 1e-6f);
    EXPECT_NEAR(insInf.g, airlight, 0.1 * airlight);
    for (double elevation : {0.0, 0.05, 0.4}) {
        const vec dir = normalized(fromAngles(elevation, 0.5));
        rgb a, far, inf;
        sky->modVolumetric(&a, &far, line(vec(0, 0, 0), dir), 2e7f);
        sky->modVolumetric(&a, &inf, line(vec(0, 0, 0), dir), FLT_MAX);
        EXPECT_GT(inf.g, 0.0f) << elevation;
        EXPECT_NEAR(inf.g, far.g, 0.01 * far.g) << elevation;
        EXPECT_TRUE(inf.isFinite());
    }
}

} // namespace

/*
 * Checks the sky and sun radiance of PhySkyHosek against a second evaluation of the model, written
 * here in double precision from the same data files. IndependentHosek reads the raw tables and
 * blends them itself, and the tests convert its XYZ values or spectrum to rgb and apply the same
 * scales before comparing. Further tests integrate the sun disc numerically to check sunColour,
 * walk through the dawn and dusk remapping, and remove or shorten data files to see that the sky
 * turns black. The fixture supplies the files, so a sky or model has to be built while they are
 * mounted.
 */
#include "lights/phy_sky_hosek.h"

#include <cmath>
#include <vector>

#include "lights/sky_test_data.h"

namespace {

const double pi = 3.14159265358979323846;

// The model evaluated on its own from the data files, in double precision: the configuration
// blended over the turbidity, the albedo and the elevation (quintic Bernstein weights over
// (elevation / (pi/2))^(1/3)), then the radiance formula of the published model.
struct IndependentHosek {
    std::vector<double> xyz = skyFileFloats("ArHosekXYZ.dat");
    std::vector<double> solar = skyFileFloats("ArHosekSolar.dat");
    std::vector<double> limb = skyFileFloats("ArHosekLimb.dat");

    // The six weights sum to 1 for any x, so the blend stays within the range of the six control
    // values when x is in 0..1.
    static double bernstein(int k, double x) {
        const double binom[6] = {1, 5, 10, 10, 5, 1};
        return binom[k] * std::pow(x, k) * std::pow(1 - x, 5 - k);
    }
    // Configuration value p (0..8 for A..I) or, with p = -1, the radiance scale of a channel.
    double cook(int channel, int p, double turbidity, double albedo, double elevation) const {
        // At 30 degrees x is the cube root of 1/3, about 0.693; the cube root gives low suns a
        // larger share of the range.
        const double x = std::cbrt(elevation / (pi / 2));
        // Turbidity 2.5 gives t0 = 2 and tf = 0.5, an even blend of the tables for 2 and 3. At 10
        // the loop below drops the upper table, whose weight would be 0.
        const int t0 = int(turbidity);
        const double tf = turbidity - t0;
        double sum = 0;
        for (int a = 0; a < 2; a++)
            for (int t = t0; t <= t0 + 1 && t <= 10; t++) {
                const double w = (a ? albedo : 1 - albedo) * (t == t0 ? 1 - tf : tf);
                for (int k = 0; k < 6; k++) {
                    // Each channel holds 2 albedos x 10 turbidities x 6 control points = 120 rows:
                    // first 9 configuration values per row (1080), then 120 radiance scales, 1200
                    // in all. Albedo 1, turbidity 3 and k = 5 give row (10 + 2) * 6 + 5 = 77.
                    const int row = (a * 10 + (t - 1)) * 6 + k;
                    const double v =
                        p >= 0 ? xyz[channel * 1200 + row * 9 + p] : xyz[channel * 1200 + 1080 + row];
                    sum += w * bernstein(k, x) * v;
                }
            }
        return sum;
    }
    double radiance(int channel, double turbidity, double albedo, double elevation, double theta,
                    double gamma) const {
        double c[9];
        for (int p = 0; p < 9; p++)
            c[p] = cook(channel, p, turbidity, albedo, elevation);
        const double cg = std::cos(gamma), ct = std::cos(theta);
        // The 0.01 keeps the division finite at the horizon. The square root needs ct not to be
        // negative, so theta must be clamped below pi / 2 before the call.
        const double f =
            (1 + c[0] * std::exp(c[1] / (ct + 0.01))) *
            (c[2] + c[3] * std::exp(c[4] * gamma) + c[5] * cg * cg +
             c[6] * (1 + cg * cg) / std::pow(1 + c[8] * c[8] - 2 * c[8] * cg, 1.5) + c[7] * std::sqrt(ct));
        return f * cook(channel, -1, turbidity, albedo, elevation);
    }
    // The sun's radiance in band b at the disc's centre (limb darkening there is the sum of the
    // band's six coefficients): the piecewise cubic in elevation, blended over the turbidity.
    double solarCentre(int band, double turbidity, double elevation) const {
        // The pieces are equal steps in the cube root of the elevation. At 30 degrees 0.693 * 45 =
        // 31.2 picks piece 31, which starts at about 0.5135 rad, leaving x near 0.0101. The cap at
        // 44 serves the zenith, where the product reaches 45.
        const int piece = std::min(44, int(std::cbrt(2 * elevation / pi) * 45));
        const double x = elevation - std::pow(piece / 45.0, 3) * pi / 2;
        // Four coefficients per piece, highest power first, 45 pieces per turbidity (180 values)
        // and 10 turbidities per band (1800 values).
        auto poly = [&](int t) {
            const double* q = &solar[band * 1800 + t * 180 + piece * 4];
            return ((q[0] * x + q[1]) * x + q[2]) * x + q[3];
        };
        // Turbidity 3.5 blends the tables at index 2 and 3. The turbidity must stay below 10, as
        // index tl + 1 would otherwise run into the next band.
        const int tl = int(turbidity) - 1;
        const double tf = turbidity - int(turbidity);
        const double value = (1 - tf) * poly(tl) + tf * poly(tl + 1);
        double darkening = 0;
        for (int i = 0; i < 6; i++)
            darkening += limb[band * 6 + i];
        return value * darkening;
    }
};

class HosekSky : public SkyDataTest {};

// A sun 30 degrees high in the +x direction; the sky's zenith is -y (identity orientation).
const double sunElevation = 30 * pi / 180;
vec sunDirection() {
    return vec(float(std::cos(sunElevation)), float(-std::sin(sunElevation)), 0);
}
// The azimuth turns from +x toward +z, so 0 is the sun's side and pi the opposite one.
vec fromAngles(double elevation, double azimuth) {
    return vec(float(std::cos(elevation) * std::cos(azimuth)), float(-std::sin(elevation)),
               float(std::cos(elevation) * std::sin(azimuth)));
}

TEST_F(HosekSky, RadianceMatchesTheModelEvaluatedFromTheFiles) {
    // The half-way turbidity exercises the blend between two tables, and three different albedos
    // make a mix-up of channels show.
    const float turbidity = 2.5f, exposure = 1.5f;
    const rgb albedo(0.1f, 0.3f, 0.6f);
    PhySkyHosek sky(sunDirection(), turbidity, exposure, axis::identity(), albedo, 1.0f,
                    PhySky::sunDiscSolidAngle, 0.0f, 0.0f);
    ASSERT_TRUE(sky.dataReady());
    EXPECT_NEAR(sky.modelElevation(), sunElevation, 1e-6);
    IndependentHosek model;
    const double albedos[3] = {0.1, 0.3, 0.6};
    struct Direction {
        const char* what;
        vec d;
    } directions[] = {
        {"zenith", vec(0, -1, 0)},
        {"near the sun", fromAngles(sunElevation + 0.08, 0.05)},
        {"opposite, low", fromAngles(0.05, pi)},
        {"side, mid", fromAngles(0.6, 1.9)},
        {"below the horizon", fromAngles(-0.4, 2.5)},
    };
    for (Direction const& dir : directions) {
        const vec d = normalized(dir.d);
        // Repeats the horizon clamp of the sky: the direction 0.4 rad below the horizon has a
        // zenith angle of about 1.97 and is evaluated at 1.5706393.
        const double theta = std::min(std::acos(-double(d.y)), 1.5706393);
        const double gamma = std::acos(std::min(1.0, double(dot(d, sky.sunDir))));
        cie_xyz xyz;
        xyz.X = float(model.radiance(0, turbidity, albedos[0], sunElevation, theta, gamma));
        xyz.Y = float(model.radiance(1, turbidity, albedos[1], sunElevation, theta, gamma));
        xyz.Z = float(model.radiance(2, turbidity, albedos[2], sunElevation, theta, gamma));
        // Without light in the reference, the comparisons below could pass on zeros.
        ASSERT_GT(xyz.Y, 0.0f) << dir.what;
        rgb expected;
        xyz.convertTo(&expected);
        const double scale = exposure * 0.0047968053;
        rgb got;
        sky.getBackground(d, &got);
        // The tolerance is relative, with a tiny floor for channels near zero; fabs is there
        // because an rgb channel converted from XYZ can be negative.
        EXPECT_NEAR(got.r, expected.r * scale, std::fabs(expected.r * scale) * 2e-4 + 1e-9) << dir.what;
        EXPECT_NEAR(got.g, expected.g * scale, std::fabs(expected.g * scale) * 2e-4 + 1e-9) << dir.what;
        EXPECT_NEAR(got.b, expected.b * scale, std::fabs(expected.b * scale) * 2e-4 + 1e-9) << dir.what;
    }
}

TEST_F(HosekSky, SunCentreMatchesTheSolarFunctionOfTheFiles) {
    // An intensity other than 1 shows that the disc is scaled by it.
    const float turbidity = 3.5f, exposure = 1.0f, intensity = 2.0f;
    PhySkyHosek sky(sunDirection(), turbidity, exposure, axis::identity(), rgb(0.5f, 0.5f, 0.5f), intensity,
                    PhySky::sunDiscSolidAngle, 0.0f, 0.0f);
    ASSERT_TRUE(sky.dataReady());
    IndependentHosek model;
    // Bands 320 + 40 i nm.
    float spectrum[11];
    for (int b = 0; b < 11; b++)
        spectrum[b] = float(model.solarCentre(b, turbidity, sunElevation));
    EXPECT_GT(spectrum[5], 1000.0f); // 520 nm: tens of kW / (m^2 sr nm) at the centre
    sc_regular curve(spectrum, 320.0f, 720.0f, 11);
    rgb expected;
    curve.convertTo(&expected);
    const double k = exposure * 0.0047968053 * 375.85535 * intensity;
    rgb got;
    sky.getSun(sky.sunDir, &got);
    EXPECT_NEAR(got.r, expected.r * k, expected.r * k * 1e-3);
    EXPECT_NEAR(got.g, expected.g * k, expected.g * k * 1e-3);
    EXPECT_NEAR(got.b, expected.b * k, expected.b * k * 1e-3);

    // Limb darkening: the rim is darker than the centre; outside the disc nothing.
    const float rim = std::acos(sky.sunCos) * 0.95f;
    rgb edge, outside;
    // The sun has no z component, so adding tan(rim) along z turns the direction by exactly rim,
    // 95 % of the disc's radius here and 105 % below.
    sky.getSun(normalized(sky.sunDir + vec(0, 0, std::tan(rim))), &edge);
    EXPECT_LT(edge.g, got.g * 0.8f);
    EXPECT_GT(edge.g, 0.0f);
    sky.getSun(normalized(sky.sunDir + vec(0, 0, std::tan(std::acos(sky.sunCos) * 1.05f))), &outside);
    EXPECT_EQ(outside.g, 0.0f);
}

// The sun's colour is the disc's mean radiance: times the disc's solid angle it is the
// irradiance the disc gives a plane facing it, which the test integrates over the disc itself.
TEST_F(HosekSky, SunColourIsTheDiscMeanThatLightsAPlane) {
    PhySkyHosek sky(sunDirection(), 2.0f, 1.0f, axis::identity(), rgb(0.3f, 0.3f, 0.3f), 1.0f,
                    PhySky::sunDiscSolidAngle, 0.0f, 0.0f);
    ASSERT_TRUE(sky.dataReady());
    const vec s = sky.sunDir;
    // s is 30 degrees off the horizontal, so its cross product with the y axis cannot vanish, and
    // u, v and s are perpendicular unit vectors.
    vec u = normalized(cross(vec(0, 1, 0), s)), v = cross(s, u);
    const double radius = std::acos(double(sky.sunCos));
    const int nt = 200, np = 48;
    double e[3] = {0, 0, 0};
    for (int i = 0; i < nt; i++) {
        const double t0 = radius * i / nt, t1 = radius * (i + 1) / nt, t = 0.5 * (t0 + t1);
        // The exact solid angle of the cell. Summed over the grid the cells give 2 pi (1 - cos
        // radius), the whole disc, so only the radiance is approximated.
        const double cell = (std::cos(t0) - std::cos(t1)) * 2 * pi / np;
        for (int j = 0; j < np; j++) {
            const double p = 2 * pi * (j + 0.5) / np;
            const vec d = s * float(std::cos(t)) + u * float(std::sin(t) * std::cos(p)) +
                          v * float(std::sin(t) * std::sin(p));
            rgb c;
            sky.getSun(d, &c);
            // The cosine is that of a plane facing the sun's centre.
            e[0] += c.r * std::cos(t) * cell;
            e[1] += c.g * std::cos(t) * cell;
            e[2] += c.b * std::cos(t) * cell;
        }
    }
    const double omega = sky.sunSolidAngle;
    // One percent leaves room for the two different samplings: 30 rings of 90 in the sky, 200
    // rings of 48 here.
    EXPECT_NEAR(sky.sunColour.r * omega, e[0], e[0] * 0.01);
    EXPECT_NEAR(sky.sunColour.g * omega, e[1], e[1] * 0.01);
    EXPECT_NEAR(sky.sunColour.b * omega, e[2], e[2] * 0.01);

    // Distinct marker values show that a call with n = 1 leaves the output as it was.
    rgb untouched(7, 8, 9);
    sky.getSolarRadiance(1, &untouched);
    EXPECT_EQ(untouched.r, 7.0f);
    EXPECT_EQ(untouched.b, 9.0f);
}

TEST_F(HosekSky, DawnAndDuskSqueezeTheElevation) {
    struct Case {
        float elevation, above, under;
        double expected;
    } cases[] = {
        {-0.05f, 0.0f, 0.0f, 0.00001},                                        // only clamped
        {0.3f, 0.0f, 0.0f, 0.3},                                              // untouched
        {-0.1f, 0.2f, -0.1f, 0.00001},                                        // at the under angle
        {0.05f, 0.2f, -0.1f, (0.05 + 0.1) * (0.2 - 0.00001) / 0.3 + 0.00001}, // remapped linearly
        {0.2f, 0.2f, -0.1f, 0.2},                                             // the band's top stays
        {0.5f, 0.2f, -0.1f, 0.5},                                             // above the band
    };
    for (Case const& c : cases) {
        const vec sun(std::cos(c.elevation), -std::sin(c.elevation), 0.0f);
        PhySkyHosek sky(sun, 2.0f, 1.0f, axis::identity(), rgb(0.3f, 0.3f, 0.3f), 1.0f,
                        PhySky::sunDiscSolidAngle, c.above, c.under);
        // The sky gets the elevation back from a direction through a single-precision acos, so
        // exact equality can't be expected.
        EXPECT_NEAR(sky.modelElevation(), c.expected, 2e-6) << c.elevation << " " << c.above;
    }
}

TEST_F(HosekSky, MissingOrShortDataLeavesNoSky) {
    struct Case {
        const char* file;
        // The limb file needs 11 x 6 floats = 264 bytes and the solar file 11 x 1800 floats =
        // 79200, so 263 is one byte short and 79196 one float short.
        size_t bytes; // 0: the file is not there
    } cases[] = {
        {"ArHosekLimb.dat", 0}, {"ArHosekLimb.dat", 263}, {"ArHosekXYZ.dat", 0}, {"ArHosekSolar.dat", 79196}};
    // Each case starts from a fresh registry with every file in place.
    TearDown();
    for (Case const& c : cases) {
        SetUp();
        std::vector<char> const& full = skyFileBytes(c.file);
        if (c.bytes)
            mount(c.file, full.data(), c.bytes);
        else
            unmount(c.file);
        PhySkyHosek sky(sunDirection(), 2.0f, 1.0f, axis::identity(), rgb(0.3f, 0.3f, 0.3f), 1.0f,
                        PhySky::sunDiscSolidAngle, 0.0f, 0.0f);
        EXPECT_FALSE(sky.dataReady()) << c.file << " " << c.bytes;
        EXPECT_STREQ(sky.constants.missingFile.c_str(), (std::string("dizavo:wRomDisk/") + c.file).c_str());
        rgb bg(1, 1, 1), sun(1, 1, 1);
        // Both outputs start at 1, so the zero sum below proves that the lookups write black and
        // don't just return.
        sky.getBackground(vec(0, -1, 0), &bg);
        sky.getSun(sky.sunDir, &sun);
        EXPECT_EQ(bg.r + bg.g + bg.b + sun.r + sun.g + sun.b, 0.0f);
        TearDown();
    }
    // The fixture's own TearDown still follows the test body and needs something to take down.
    SetUp();
}

} // namespace

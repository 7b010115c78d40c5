#include "lights/phy_sky.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

TEST(PhySkySun, DirectionIsUnitAndFollowsTheDay) {
    vec noon, midnight;
    // Equator near the equinox: at local noon the sun is almost overhead, at
    // midnight almost straight below (the models' axes put the zenith on -y).
    PhySky::getSunDir(0, 0, 80, 12, 0, &noon);
    PhySky::getSunDir(0, 0, 80, 0, 0, &midnight);
    EXPECT_NEAR(noon.length(), 1, 1e-5);
    EXPECT_NEAR(midnight.length(), 1, 1e-5);
    EXPECT_LT(noon.y, -0.99f);
    EXPECT_GT(midnight.y, 0.99f);

    float phi = 0, theta = 0;
    PhySky::InitSunThetaPhi(0, 0, 80, 12, 0, phi, theta);
    EXPECT_LT(theta, 0.1f);
}

TEST(PhySkySun, LongitudeWrapsIntoOneTurn) {
    vec a, b;
    PhySky::getSunDir(48, -10, 172, 9.5f, 1, &a);
    PhySky::getSunDir(48, 350, 172, 9.5f, 1, &b);
    EXPECT_EQ(a, b);
    PhySky::getSunDir(48, 370, 172, 9.5f, 1, &b);
    PhySky::getSunDir(48, 10, 172, 9.5f, 1, &a);
    EXPECT_NEAR(a.x, b.x, 1e-5);
    EXPECT_NEAR(a.y, b.y, 1e-5);
    EXPECT_NEAR(a.z, b.z, 1e-5);
}

} // namespace

namespace {

const double pi = 3.14159265358979323846;

// The sun's place for a few places and local times, against reference positions from the
// Astronomical Almanac's low-precision formulas for the Sun (US Naval Observatory and HM Nautical
// Almanac Office, The Astronomical Almanac, section C: accurate to 0.01 degree from 1950 to 2050;
// geometric positions, without refraction), evaluated for these instants of 2024.
// The sky's convention: longitudes and time zones count positive to the west; the azimuth phi
// counts from south toward east, so the compass azimuth (from north, clockwise) is 180 - phi.
TEST(PhySkySun, PositionMatchesTheAlmanac) {
    struct Case {
        const char* place;
        float latitude, longitudeWest;
        int day;                   // of the year 2024
        float time;                // local standard time, hours
        int zoneWest;              // standard meridian / 15 degrees, west positive
        double elevation, azimuth; // almanac, degrees
    };
    const Case cases[] = {
        // 2024-06-20 12:00 UT
        {"Greenwich", 51.4769f, 0.0005f, 172, 12.0f, 0, 61.96, 179.17},
        // 2024-12-21 09:00 EST (14:00 UT)
        {"Washington", 38.8895f, 77.0353f, 356, 9.0f, 5, 13.93, 136.60},
        // 2024-03-20 15:00 AEST (05:00 UT); east longitude given as a negative west one
        {"Sydney", -33.8688f, -151.2093f, 80, 15.0f, -10, 36.39, 299.71},
        // 2024-09-22 08:00 local (13:00 UT), on the equator's doorstep
        {"Quito", -0.1807f, 78.4678f, 266, 8.0f, 5, 28.40, 89.91},
        // 2024-06-21 00:00 CET (2024-06-20 23:00 UT): the midnight sun, low in the north
        {"Tromso", 69.6492f, -18.9553f, 173, 0.0f, -1, 3.12, 3.22},
        // 2024-11-05 17:00 SAST (15:00 UT)
        {"Cape Town", -33.9249f, -18.4241f, 310, 17.0f, -2, 27.28, 268.53},
    };
    for (Case const& c : cases) {
        float phi = 0, theta = 0;
        PhySky::InitSunThetaPhi(c.latitude, c.longitudeWest, c.day, c.time, c.zoneWest, phi, theta);
        const double elevation = 90.0 - theta * 180.0 / pi;
        double azimuth = std::fmod(180.0 - phi * 180.0 / pi + 720.0, 360.0);
        // The formula's declination and equation of time are approximations: half a degree.
        EXPECT_NEAR(elevation, c.elevation, 0.5) << c.place;
        EXPECT_NEAR(azimuth, c.azimuth, 0.5) << c.place;

        // The direction carries the same angles in the models' axes (zenith on -y).
        vec d;
        PhySky::getSunDir(c.latitude, c.longitudeWest, c.day, c.time, c.zoneWest, &d);
        EXPECT_NEAR(std::asin(-d.y) * 180.0 / pi, elevation, 1e-3) << c.place;
    }
}

TEST(PhySkySun, DayEightyCancelsTheFirstSolarTimeTerm) {
    // On day 80 only the second equation-of-time term shifts solar time: with both terms gone,
    // local noon at the standard meridian would put the sun due south (phi 0); what is left moves
    // it by -0.129 sin(2 pi 72 / 355) hours = 3.77 degrees of hour angle.
    float phi = 0, theta = 0;
    PhySky::InitSunThetaPhi(45, 0, 80, 12, 0, phi, theta);
    const double hourShift = -0.129 * std::sin(2 * pi * 72 / 355.0) * 15.0; // degrees
    const double dec = 0.4093 * std::sin(2 * pi * (80 - 81) / 368.0);
    const double lat = 45 * pi / 180, h = pi + hourShift * pi / 180;
    const double az = std::atan2(-std::cos(dec) * std::sin(h), -(std::sin(lat) * std::cos(dec) * std::cos(h) +
                                                                 std::cos(lat) * std::sin(dec)));
    EXPECT_NEAR(phi, -az, 1e-5);
}

TEST(PhySkyBase, SunDiscEdgeAndSizes) {
    // A solid angle of 2 pi: the disc is a hemisphere (sunCos 0), its edge exactly black.
    PhySkyZero half(vec(0, -2, 0), rgb(1, 1, 1), 1.0f, 2.0f * float(pi));
    EXPECT_EQ(half.sunCos, 0.0f);
    EXPECT_EQ(half.sunDir, vec(0, -1, 0));
    rgb c;
    half.getSun(vec(1, 0, 0), &c);
    EXPECT_EQ(c.r, 0.0f);
    half.getSun(normalized(vec(1, -0.01f, 0)), &c);
    EXPECT_FLOAT_EQ(c.r, 0.5f); // colour x pi / (2 pi)
    rgb bg(1, 1, 1);
    half.getBackground(vec(0, -1, 0), &bg);
    EXPECT_EQ(bg.r + bg.g + bg.b, 0.0f);

    PhySkyZero sun(vec(0, -1, 0), rgb(1, 1, 1), 1.0f, PhySky::sunDiscSolidAngle);
    const float exact = sun.getSunAreaLightSize(100.0f, 1);
    EXPECT_NEAR(exact, 100.0f * std::tan(std::acos(sun.sunCos)), 1e-4f);
    EXPECT_NEAR(sun.getSunAreaLightSize(100.0f, 0), exact * 0.8862269f, 1e-5f);
    EXPECT_STREQ(sun.getTypeName(), "physky");
    EXPECT_EQ(sun.getPhySky(), &sun);
    sun.setFlags(PhySky::flagBackgroundSun);
    EXPECT_EQ(sun.flags, PhySky::flagBackgroundSun);
}

TEST(PhySkyBase, AxesAndNeutralAerialPerspective) {
    axis m;
    PhySky::defPreethamAxis(&m);
    EXPECT_EQ(m, axis(vec(1, 0, 0), vec(0, 0, -1), vec(0, 1, 0)));
    // Rows are normalised; the models' frame is transpose(orientation) x M.
    PhySkyZero s(vec(0, -1, 0), rgb(1, 1, 1), 1, PhySky::sunDiscSolidAngle);
    s.orientation = axis(vec(0, 1, 0), vec(-1, 0, 0), vec(0, 0, 1));
    axis frame;
    s.getPreethamOrientation(&frame);
    // A world vector goes through the transposed orientation, then the fixed mapping.
    const vec w(0.3f, -0.5f, 0.8f);
    vec expected = w;
    expected /= s.orientation; // w x transpose(orientation)
    expected = expected * m;
    const vec got = w * frame;
    EXPECT_NEAR(got.x, expected.x, 1e-6f);
    EXPECT_NEAR(got.y, expected.y, 1e-6f);
    EXPECT_NEAR(got.z, expected.z, 1e-6f);

    rgb att(7, 7, 7), ins(9, 9, 9), col(3, 4, 5);
    s.modVolumetric(&att, &ins, line(vec(0, 0, 0), vec(1, 0, 0)), 10.0f);
    s.modShadow(&col, line(vec(0, 0, 0), vec(1, 0, 0)), 10.0f);
    EXPECT_EQ(att.r, 7.0f);
    EXPECT_EQ(ins.r, 9.0f);
    EXPECT_EQ(col.b, 5.0f);
}

// A white Lambertian plane facing the sun: the irradiance that the sun disc gives (integrated
// over the sky in the test) equals the one that the sun's square area light gives (integrated over
// the square), and a PhySkyZero of colour c makes that irradiance pi c, so the plane shows c.
TEST(PhySkyBase, SunDiscAndItsAreaLightLightAPlaneAlike) {
    const float solid = 400.0f * PhySky::sunDiscSolidAngle; // a large sun keeps the grids coarse
    PhySkyZero sun(vec(0, 0, 1), rgb(0.8f, 0.5f, 0.2f), 1.0f, solid);
    // The disc: integrate getSun x cos over the cap around the normal (z), in polar cells.
    const double cap = std::acos(double(sun.sunCos)) * 1.2;
    const int nt = 2000, np = 64;
    double eDisc = 0;
    for (int i = 0; i < nt; i++) {
        const double t0 = cap * i / nt, t1 = cap * (i + 1) / nt, t = 0.5 * (t0 + t1);
        const double cellSolid = (std::cos(t0) - std::cos(t1)) * 2 * pi / np;
        for (int j = 0; j < np; j++) {
            const double p = 2 * pi * (j + 0.5) / np;
            rgb c;
            sun.getSun(
                vec(float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))),
                &c);
            eDisc += c.r * std::cos(t) * cellSolid;
        }
    }
    // Lambertian white: radiance = E / pi.
    EXPECT_NEAR(eDisc / pi, 0.8, 0.8 * 0.01);

    // The square light: half side s at distance D, radiance k x sunColour; the plane's
    // irradiance at its centre, integrated over the square.
    const float D = 50.0f;
    const double s = sun.getSunAreaLightSize(D, 0);
    rgb L;
    sun.getSunAreaLightTextureColor(D, 1.0f, &L);
    const int n = 400;
    double eSquare = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            const double x = -s + 2 * s * (i + 0.5) / n, y = -s + 2 * s * (j + 0.5) / n;
            const double r2 = x * x + y * y + double(D) * D;
            const double cosine = D / std::sqrt(r2);
            eSquare += L.r * cosine * cosine / r2 * (2 * s / n) * (2 * s / n);
        }
    EXPECT_NEAR(eSquare, eDisc, eDisc * 0.01);
}

} // namespace

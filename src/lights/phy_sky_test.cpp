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

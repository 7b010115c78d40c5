// A rectangle light a thousand units away (as the sky's sun stands), rendered by the built
// vornbench on two threads: the shadow of a sphere falls on the floor where the light's direction
// puts it, with an edge as sharp as the light's small angle makes it, and the floor around it is
// lit evenly; a sphere added before a second frame casts its shadow there too.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// The floor y = 0 seen from (0, 10, 0) straight down, 120 x 80 pixels at focal length 100: a
// pixel is a tenth of a unit of the floor, x to the right, z downward, the middle at (0, 0).
// The sphere of radius 1 at (0, 2, 0); the light toward (1.5, 1, 0) from it, a square of side 9.3
// a thousand units away, facing the scene.
const char* const scene =
    "threads 2;\n"
    "texture white color (0.8, 0.8, 0.8);\n"
    "surface floor diffuse white, 0;\n"
    "blend opaque total;\n"
    "objectAdd rectangle (-8, 0, -6), (16, 0, 0), (0, 0, 12), 0, floor, opaque;\n"
    "objectAdd sphere (0, 2, 0), 1, floor, opaque;\n"
    "lightAdd rectangle (832.0503, 554.7002, 0) @ axes((0, 0, 1), (0.5547002, -0.8320503, 0), "
    "(-0.8320503, -0.5547002, 0)), (9.3, 9.3), (32000, 32000, 32000);\n"
    "camera perspective (120, 80), 100, (0, 10, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n"
    "sett imageSampler uniform 1;\n"
    "sett outputTo \"far.png\";\nrender;\n"
    // A second frame with one more sphere: its shadow at (1.75, -2.5), 0.9 by 0.5 units.
    "objectAdd sphere (4, 1.5, -2.5), 0.5, floor, opaque;\n"
    "sett outputTo \"far2.png\";\nrender;\n";

// The floor point (x, z) as a pixel.
Pixel floorPixel(double x, double z) {
    return Pixel{int(std::floor(x * 10.0 + 60.0)), int(std::floor(z * 10.0 + 40.0))};
}

// Whether the ray from the floor point (x, 0, z) toward the light's centre meets the sphere: the
// shadow is the ellipse ((x + 3) / 1.8028)^2 + z^2 < 1 (the sphere's centre seen along the light
// from the floor, stretched by 1 / sin of the light's elevation).
double shadowDepth(double x, double z) {
    double const a = (x + 3.0) / 1.8027756;
    return 1.0 - (a * a + z * z);
}

TEST(FarLightShadow, TheSphereShadowFallsWhereTheLightsDirectionPutsIt) {
    TempDir dir{"vornbench_far_light"};
    std::string const script = dir.path() + "/far.vs";
    std::ofstream(script) << scene;
    ProgramRun run = runVornbench(dir.path(), script);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    Image picture;
    ASSERT_TRUE(loadPng(dir.path() + "/far.png", picture));
    ASSERT_EQ(picture.width, 120);
    ASSERT_EQ(picture.height, 80);

    // The lit floor: the same everywhere away from the sphere and its shadow.
    double const lit = picture.at(floorPixel(4.0, 2.5)).r;
    ASSERT_GT(lit, 0.2);
    ASSERT_LT(lit, 0.98);
    // Every floor pixel whose middle lies clearly inside or outside the shadow (a tenth of a unit
    // from its edge: the half shadow is some 0.03 wide), and not behind the sphere as the camera
    // sees it (its outline within 1.3 of the middle).
    int shaded = 0, open = 0;
    for (int y = 2; y < 78; y++)
        for (int x = 2; x < 118; x++) {
            double const fx = (x + 0.5 - 60.0) / 10.0, fz = (y + 0.5 - 40.0) / 10.0;
            if (fx * fx + fz * fz < 1.5 * 1.5) continue;
            double const depth = shadowDepth(fx, fz);
            double const r = picture.at(Pixel{x, y}).r;
            if (depth > 0.12) {
                shaded++;
                EXPECT_LT(r, 0.05 * lit) << "in the shadow at (" << fx << ", " << fz << ")";
            } else if (depth < -0.12) {
                open++;
                EXPECT_NEAR(r, lit, 0.03) << "lit at (" << fx << ", " << fz << ")";
            }
        }
    EXPECT_GT(shaded, 300);
    EXPECT_GT(open, 5000);

    // The next frame sees the scene as it is then: the new sphere's shadow, the old one kept.
    Image second;
    ASSERT_TRUE(loadPng(dir.path() + "/far2.png", second));
    for (double dx : {-0.5, 0.0, 0.5}) {
        EXPECT_NEAR(picture.at(floorPixel(1.75 + dx, -2.5)).r, lit, 0.03) << dx;
        EXPECT_LT(second.at(floorPixel(1.75 + dx, -2.5)).r, 0.05 * lit) << dx;
    }
    EXPECT_LT(second.at(floorPixel(-3.5, 0.0)).r, 0.05 * lit);
    EXPECT_NEAR(second.at(floorPixel(4.0, 2.5)).r, lit, 0.03);
}

} // namespace

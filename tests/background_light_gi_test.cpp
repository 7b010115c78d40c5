// The scene's background as a light under global illumination, rendered by the built vornbench:
// the background light and the rays a gathering surface traces into the background both carry
// the background's light, and together they must count it once; the photons the light sends carry
// it to the models that show photon maps. An open floor (an infinite plane, or a square of it
// where photons are to land, albedo 0.8) under a background of radiance L receives the irradiance
// pi L from the upper hemisphere, so it shows 0.8 L whatever the diffuse model; a physical sky's
// floor shows 0.8 times the sky's radiance integrated over the hemisphere, which a sphere
// camera's picture of that sky gives independently.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "exr_render.h"

namespace {

constexpr double pi = 3.14159265358979;

// The open floor y = 0, an infinite plane, seen straight down from (0, 5, 0).
std::string const openFloor = "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n";
// A 6 x 6 square of it facing up, around what the camera sees (2.1 x 1.6 at its middle): lights
// that send photons reach it by connecting to points picked on it, which an infinite plane does
// not offer. Nothing else is in the scene, so it sees the whole upper hemisphere as well.
std::string const floorSquare = "objectAdd rectangle (-3, 0, -3), (6, 0, 0), (0, 0, 6), 0, floor, opaque;\n";

// The floor seen straight down from (0, 5, 0), 24 x 18 pixels times the scale with the focal
// length 24 times the scale (the same 2.1 x 1.6 of the floor at any scale), with the sky lines,
// the surface's diffuse model and the global photon count given.
std::string floorScene(std::string const& sky, std::string const& model, std::string const& floor = openFloor,
                       int photons = 5000, int scale = 1) {
    std::string camera =
        std::to_string(24 * scale) + ", " + std::to_string(18 * scale) + "), " + std::to_string(24 * scale);
    return sky +
           "texture white color (0.8, 0.8, 0.8);\n"
           "surface floor diffuse white, " +
           model +
           ";\n"
           "blend opaque total;\n" +
           floor + "pm globalBuild " + std::to_string(photons) +
           ";\n"
           "fg rays 64;\n"
           "camera perspective (" +
           camera + ", (0, 5, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n";
}

// An even background of radiance 0.5 as the scene's background light.
std::string const light =
    "shaderNode glow = background, color, (0.5, 0.5, 0.5);\nlightAdd background glow;\n";
// A gradient sky from 0.1 at the horizon to 2 at the zenith (linear in the cosine t), fading to
// black at the nadir, which the light samples through its presampled distribution: the floor under it shows
// 0.8 x 2 x integral of ((1 - t) 0.1 + 2 t) t dt = 0.8 x (0.1 / 3 + 4 / 3).
std::string const gradient = "shaderNode sky = background, sky, (0, 1, 0), (0.1, 0.1, 0.1), (2, 2, 2), "
                             "(0, 0, 0);\nlightAdd background sky;\n";
double const gradientFloor = 0.8 * (0.1 / 3 + 4.0 / 3);

class BackgroundLightGi : public testing::Test {
protected:
    TempDir dir{"vorn_background_light_gi"};
    bool render(std::string const& name, std::string const& scene, Picture& out) {
        return renderExr(dir, name, scene, out);
    }
};

// Every diffuse model of the help's table that lights a surface by the lights or by rays traced
// into the background gives the closed form 0.8 x 0.5 = 0.4: the light alone (model 0), the
// photon-map surfaces that add the lights, the final-gathered ones (hemisphere, grid and
// irradiance cache gatherers) and the path-traced ones. A gathering model under the plain
// background (no light) sees it through its rays alone, and a distant sphere light, which is not
// the background that the rays meet, lights in full; so does the gradient sky.
TEST_F(BackgroundLightGi, ABackgroundLightCountsOnceUnderEveryDiffuseModel) {
    std::string const plain = "background color (0.5, 0.5, 0.5);\n";
    std::string const distant = "background color (0, 0, 0);\n"
                                "shaderNode glow = background, color, (0.5, 0.5, 0.5);\n"
                                "lightAdd distantSphere glow;\n";
    struct Case {
        std::string sky, model;
        double floor;
    } cases[] = {{light, "0", 0.4},
                 {light, "1", 0.4},
                 {light, "11110", 0.4},
                 {light, "20000", 0.4},
                 {light, "20001", 0.4},
                 {light, "20100", 0.4},
                 {light, "21000", 0.4},
                 {light, "21001", 0.4},
                 {light, "21100", 0.4},
                 {light, "22000", 0.4},
                 {light, "22200", 0.4},
                 {light, "23000", 0.4},
                 {light, "30000", 0.4},
                 {light, "30100", 0.4},
                 {light, "40000", 0.4},
                 {light, "40100", 0.4},
                 {light, "40200", 0.4},
                 {light, "40300", 0.4},
                 {light, "41100", 0.4},
                 {plain, "20001", 0.4},
                 {plain, "21001", 0.4},
                 {plain, "40100", 0.4},
                 {distant, "21001", 0.4},
                 {distant, "40100", 0.4},
                 {gradient, "0", gradientFloor},
                 {gradient, "21001", gradientFloor},
                 {gradient, "40100", gradientFloor}};
    int i = 0;
    for (Case const& c : cases) {
        std::string name = "floor" + std::to_string(i++);
        SCOPED_TRACE(name + ": model " + c.model + " under\n" + c.sky);
        Picture p;
        if (!render(name, floorScene(c.sky, c.model), p)) continue;
        for (double v : p.mean())
            EXPECT_NEAR(v, c.floor, c.floor * 0.025);
    }
}

// The models that show photon maps alone take the background's light from the photons its light
// sends: each leaves the background from a direction toward the floor and carries the
// background's colour in the direction it comes from, so that the floor shows the closed form of
// the even background and of the gradient sky (whose floor would be almost black in the colours of
// the directions below the horizon) within the photon noise.
TEST_F(BackgroundLightGi, ThePhotonModelsShowTheBackgroundLightsPhotons) {
    for (std::string const& model : {"10000", "10002", "11000", "11010", "12000", "12010"}) {
        for (bool even : {true, false}) {
            std::string name = "photons" + model + (even ? "even" : "gradient");
            SCOPED_TRACE(name);
            double expected = even ? 0.4 : gradientFloor;
            Picture p;
            if (!render(name, floorScene(even ? light : gradient, model, floorSquare, 100000), p)) continue;
            for (double v : p.mean())
                EXPECT_NEAR(v, expected, expected * 0.025);
        }
    }
}

// The baked-indirect models ask the lights with the ray's weight times the scene's light-map
// importance: by default (0) for their cheapest estimate, one sample of the background light per
// pixel, which is right on average over a picture; with "pm lmImportance 1" with their full count
// of samples, so that every pixel shows the closed form.
TEST_F(BackgroundLightGi, TheBakedIndirectModelsAskTheLightsAsStronglyAsTheSceneSays) {
    std::string const full = "pm lmImportance 1;\n";
    for (std::string const& model : {"12100", "12110"}) {
        struct Case {
            std::string sky;
            double floor;
            bool everyPixel;
            int scale;
        } cases[] = {
            {full + light, 0.4, true, 1}, {full + gradient, gradientFloor, true, 1}, {light, 0.4, false, 4}};
        int i = 0;
        for (Case const& c : cases) {
            std::string name = "baked" + model + "_" + std::to_string(i++);
            SCOPED_TRACE(name + ":\n" + c.sky);
            Picture p;
            if (!render(name, floorScene(c.sky, model, floorSquare, 5000, c.scale), p)) continue;
            for (double v : p.mean())
                EXPECT_NEAR(v, c.floor, c.floor * 0.025);
            if (!c.everyPixel) continue;
            int off = 0;
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                    off += std::fabs(p.at(x, y, 1) - c.floor) > c.floor * 0.1;
            EXPECT_EQ(off, 0) << "pixels more than 10% off";
        }
    }
}

// The same sky, a physical one, rendered by a sphere camera and integrated over the upper
// hemisphere (cosine-weighted, per pixel solid angle) gives what the floor under that sky as a
// background light must show, channel by channel, with the light alone (model 0) and with the
// gathering models.
TEST_F(BackgroundLightGi, APhysicalSkyLightMatchesTheSkyIntegratedFromItsOwnRender) {
    std::string const sky =
        "shOb sky physky2 (-0.78, -0.5, -0.38), 3, 1.2, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    Picture dome;
    ASSERT_TRUE(render("dome",
                       sky + "background phySky sky;\n"
                             "camera sphere (128, 64), (0, 0, 0) @ axes((1, 0, 0), (0, 1, 0), (0, 0, 1));\n",
                       dome));
    // Row y looks at the polar angle (y + 0.5) pi / H from straight down: the scene's up (+y) has
    // the cosine -cos(theta) there.
    std::vector<double> expected(3, 0.0);
    for (int y = 0; y < dome.height; ++y) {
        double theta = (y + 0.5) * pi / dome.height;
        double up = -std::cos(theta);
        if (!(up > 0)) continue;
        double solidAngle = (pi / dome.height) * (2 * pi / dome.width) * std::sin(theta);
        for (int x = 0; x < dome.width; ++x)
            for (int c = 0; c < 3; ++c)
                expected[c] += 0.8 * dome.at(x, y, c) * up * solidAngle / pi;
    }
    ASSERT_GT(expected[2], expected[0]) << "a blue daylight sky";
    std::string const light = sky + "shaderNode n = background, phySky, sky;\nlightAdd background n;\n";
    for (char const* model : {"0", "20001", "21001", "40100"}) {
        SCOPED_TRACE(std::string("model ") + model);
        Picture p;
        if (!render(std::string("sky") + model, floorScene(light, model), p)) continue;
        std::vector<double> m = p.mean();
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m[c], expected[c], expected[c] * 0.025) << "channel " << c;
    }
}

} // namespace

// The scene's background as a light under global illumination, rendered by the built vornbench:
// the background light and the rays a gathering surface traces into the background both carry
// the background's light, and together they must count it once. An open floor (one infinite
// plane, albedo 0.8) under a background of radiance L receives the irradiance pi L from the upper
// hemisphere, so it shows 0.8 L whatever the diffuse model; a physical sky's floor shows 0.8 times
// the sky's radiance integrated over the hemisphere, which a sphere camera's picture of that sky
// gives independently.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "exr_render.h"

namespace {

constexpr double pi = 3.14159265358979;

// The open floor y = 0 seen straight down from (0, 5, 0), with the sky lines and the surface's
// diffuse model given.
std::string floorScene(std::string const& sky, std::string const& model) {
    return sky +
           "texture white color (0.8, 0.8, 0.8);\n"
           "surface floor diffuse white, " +
           model +
           ";\n"
           "blend opaque total;\n"
           "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n"
           "pm globalBuild 5000;\n"
           "fg rays 64;\n"
           "camera perspective (24, 18), 24, (0, 5, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n";
}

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
// the background that the rays meet, lights in full. A gradient sky from 0.1 at the horizon to 2
// at the zenith (linear in the cosine t), which the light samples through its presampled
// distribution, gives 0.8 x 2 x integral of ((1 - t) 0.1 + 2 t) t dt = 0.8 x (0.1 / 3 + 4 / 3).
TEST_F(BackgroundLightGi, ABackgroundLightCountsOnceUnderEveryDiffuseModel) {
    std::string const light =
        "shaderNode glow = background, color, (0.5, 0.5, 0.5);\nlightAdd background glow;\n";
    std::string const plain = "background color (0.5, 0.5, 0.5);\n";
    std::string const distant = "background color (0, 0, 0);\n"
                                "shaderNode glow = background, color, (0.5, 0.5, 0.5);\n"
                                "lightAdd distantSphere glow;\n";
    std::string const gradient = "shaderNode sky = background, sky, (0, 1, 0), (0.1, 0.1, 0.1), (2, 2, 2), "
                                 "(0, 0, 0);\nlightAdd background sky;\n";
    double const gradientFloor = 0.8 * (0.1 / 3 + 4.0 / 3);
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

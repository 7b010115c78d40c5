// Camera rays as the built vornbench casts them, read back from the pictures it saves: the ray
// casts of a view window start where the window lies in the picture, and the camera made from cast
// maps shows the picture of the camera the maps were cast from.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

class CameraImages : public testing::Test {
protected:
    // Runs the script; it must end without an error.
    void run(std::string const& text) {
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(dir.write("scene.vs", text));
        ProgramRun r = runVornbench(dir.path(), dir.path("scene.vs"));
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_EQ(r.output.find("!!!"), std::string::npos) << r.output;
    }
    Image load(const char* name) {
        Image image;
        EXPECT_TRUE(loadPng(dir.path(name), image)) << name;
        return image;
    }
    TempDir dir{"vornbench_cameras"};
};

// A wall leaning back to the right (-0.25 x + z = 0) seen from (0, 0, -0.6) along +z: 64 x 48
// pixels, focal length 64, the picture's rows running down. The depths along the camera rays,
// from 0.59 to 0.81, are saved as grey levels; the view window's bottom-right quadrant must give
// that quadrant's depths, worked out from the ray through each pixel's centre.
TEST_F(CameraImages, RayCastsOfAViewWindowStartAtTheWindow) {
    run("texture white color (0.8, 0.8, 0.8);\nsurface matte shaded white;\nblend opaque total;\n"
        "objectAdd wall (0, 0, 0), (-0.25, 0, 1), matte, opaque;\n"
        "camera perspective (64, 48), 64, (0, 0, -0.6) @ axes((1, 0, 0), (0, -1, 0), (0, 0, 1));\n"
        "bitmap z, floatGray, (1, 1);\nrayCast cameraZ z;\nbitmapOp z, save, \"full.png\";\n"
        "view window (32, 24), (64, 48);\n"
        "bitmap zw, floatGray, (1, 1);\nrayCast cameraZ zw;\nbitmapOp zw, save, \"window.png\";\n");
    Image full = load("full.png"), window = load("window.png");
    ASSERT_EQ(full.width, 64);
    ASSERT_EQ(full.height, 48);
    ASSERT_EQ(window.width, 32);
    ASSERT_EQ(window.height, 24);
    int checked = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            // Image pixel (32 + x, 24 + y): direction (u, -v, 1) meets the wall at t (u, -v, 1).
            const double u = (32 + x + 0.5 - 32) / 64.0, v = (24 + y + 0.5 - 24) / 64.0;
            const double depth = 0.6 / (1 - 0.25 * u) * std::sqrt(u * u + v * v + 1);
            ASSERT_NEAR(window.channel(x, y, 0), depth, 1.5 / 255) << x << "," << y;
            ASSERT_NEAR(full.channel(32 + x, 24 + y, 0), depth, 1.5 / 255) << x << "," << y;
            ++checked;
        }
    EXPECT_EQ(checked, 32 * 24);
}

// Two spheres on a floor before a green background, rendered through a perspective camera, then
// through a cast-maps camera made of that camera's ray directions and origins: every pixel,
// the edge rows and columns too, shows what the perspective picture shows there.
TEST_F(CameraImages, ACastMapsCameraRepeatsThePerspectivePictureItWasCastFrom) {
    run("threads 2;\ntexture white color (0.8, 0.8, 0.8);\ntexture red color (0.8, 0.1, 0.1);\n"
        "texture blue color (0.1, 0.2, 0.8);\nsurface floor shaded white;\nsurface matte shaded red;\n"
        "surface matteBlue shaded blue;\nblend opaque total;\n"
        "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n"
        "objectAdd sphere (-1, 1, 0), 1, matte, opaque;\nobjectAdd sphere (1.3, 0.6, 1), 0.6, matteBlue, "
        "opaque;\n"
        "lightAdd fadePoint (0, 6, 4), (80, 80, 80);\nbackground color (0.2, 0.7, 0.3, 1);\n"
        "camera perspective (64, 48), 60, (0, 2, 7) @ axes((1, 0, 0), (0, -0.954, 0.3), (0, -0.3, -0.954));\n"
        "sett imageSampler totalUniform 2;\nsett pixelFilter box 1;\n"
        "sett outputTo \"perspective.png\";\nrender;\n"
        "bitmap directions, floatRgb, (1, 1);\nbitmap origins, floatRgb, (1, 1);\n"
        "rayCast camera 0, 0, directions, origins;\n"
        "camera castMaps (0, 0, 0) @ axes((1, 0, 0), (0, 1, 0), (0, 0, 1)), directions, origins;\n"
        "sett outputTo \"cast.png\";\nrender;\n");
    Image perspective = load("perspective.png"), cast = load("cast.png");
    ASSERT_EQ(perspective.width, 64);
    ASSERT_EQ(cast.width, 64);
    ASSERT_EQ(cast.height, 48);
    // The red sphere's centre (-1, 1, 0) lies 6.98 deep, 1 left and 1.15 up: pixel (23, 14); the
    // top corners look above the horizon, at the background.
    Rgb red = perspective.at({23, 14});
    EXPECT_GT(red.r, 2 * red.g);
    for (Pixel p : {Pixel{0, 0}, Pixel{63, 0}}) {
        Rgb c = perspective.at(p);
        EXPECT_NEAR(c.g, 0.7, 0.02);
        EXPECT_NEAR(c.r, 0.2, 0.02);
    }
    int differ = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::fabs(perspective.channel(x, y, c) - cast.channel(x, y, c)) > 3.0 / 255) {
                    ++differ;
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": "
                                  << perspective.channel(x, y, c) << " against " << cast.channel(x, y, c);
                    if (differ > 10) return;
                }
}

} // namespace

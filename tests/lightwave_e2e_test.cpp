// A LightWave object and scene written by the test, loaded by a script through `lw` in the built
// vornbench, rendered to PNG and read back: the object's squares appear where their points and
// the camera put them, each in its surface's colour.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/test_support/temp_dir.h"
#include "lightwave/object/test_support/lwo_glow_squares.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// The object: a green unit square at x, z in [0.5, 1.5] and a red one at [-1.5, -0.5] in the
// y = 0 plane, moved by its item to x + 1. The camera: 6 above looking down, focal length 24
// pixels on a 24 x 24 frame, +z up in the picture: 4 pixels per unit about the centre (12, 12).
// The green square then covers columns 18 to 22 and rows 6 to 10, the red one columns 10 to 14
// and rows 14 to 18.
TEST(LightWaveE2e, AScriptLoadsAnObjectSceneAndRendersIt) {
    TempDir dir("vornbench_lw");
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.path() + "/squares.lwo", std::ios::binary) << lwoGlowSquares({{"Green", 0, 1, 0}, {"Red", 1, 0, 0}});

    const double pitch = 3.14159265358979323846 / 2;
    LwscWriter s(5);
    s.object(0x10000000, dir.path() + "/squares.lwo").channels({1, 0, 0});
    s.camera(0x30000000).line("CameraName Eye").channels({0, 6, 0, 0, pitch, 0});
    s.line("ZoomFactor 2").line("FrameSize 24 24");
    std::ofstream(dir.path() + "/squares.lws") << s.text;

    const std::string script = dir.path() + "/lw.vs";
    std::ofstream(script) << "lw sceneLoad \"squares.lws\", 0;\nsett outputTo \"lw.png\";\nanim renderFrame 0;\n";
    ProgramRun run = runVornbench(dir.path(), script);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("*** Frame rendering done."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    Image picture;
    ASSERT_TRUE(loadPng(dir.path() + "/lw.png", picture));
    ASSERT_EQ(picture.width, 24);
    ASSERT_EQ(picture.height, 24);

    Rgb green = picture.at({20, 8}), red = picture.at({12, 16});
    EXPECT_GT(green.g, 0.9);
    EXPECT_LT(green.r + green.b, 0.1);
    EXPECT_GT(red.r, 0.9);
    EXPECT_LT(red.g + red.b, 0.1);
    // Where the squares would lie without the item's move, and the free corners: the black backdrop.
    for (Pixel p : {Pixel{16, 8}, Pixel{8, 16}, Pixel{4, 4}, Pixel{20, 20}}) {
        Rgb c = picture.at(p);
        EXPECT_LT(c.r + c.g + c.b, 0.05) << p.x << ", " << p.y;
    }
}

} // namespace

namespace {

// The camera kind chosen by `lw camMode` in the rendered pictures. The squares of the first test
// (not moved) are seen from 6 above (scene "near") and, moved to y = -6, from 12 above (scene
// "far"), each time through a camera looking down with a focal length of 24 pixels on a 24 x 24
// frame: 4 pixels per unit near, 2 far. Through the parallel camera (zoom factor 800: a plane 6
// units wide, 4 pixels per unit), which stays where the perspective camera left the view, the far
// squares look as the near ones do through the perspective camera.
TEST(LightWaveE2e, TheCameraModeRendersThatKind) {
    TempDir dir("vornbench_lwcam");
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.path() + "/squares.lwo", std::ios::binary) << lwoGlowSquares({{"Green", 0, 1, 0}, {"Red", 1, 0, 0}});
    const double pitch = 3.14159265358979323846 / 2;
    auto scene = [&](const char* name, double objectY, double zoom) {
        LwscWriter s(5);
        s.object(0x10000000, dir.path() + "/squares.lwo").channels({0, objectY, 0});
        s.camera(0x30000000).line("CameraName Eye").channels({0, 6, 0, 0, pitch, 0});
        s.line("ZoomFactor " + LwscWriter::num(zoom)).line("FrameSize 24 24");
        std::ofstream(dir.path() + "/" + name) << s.text;
    };
    scene("near.lws", 0, 2);
    scene("far.lws", -6, 2);
    scene("farParallel.lws", -6, 800);

    const std::string script = dir.path() + "/modes.vs";
    std::ofstream(script) << "lw camMode perspective;\n"
                             "lw sceneLoad \"near.lws\", 0;\nsett outputTo \"near.png\";\nanim renderFrame 0;\n"
                             "lw sceneLoad \"far.lws\", 0;\nsett outputTo \"far.png\";\nanim renderFrame 0;\n"
                             "lw camMode parallel;\n"
                             "lw sceneLoad \"farParallel.lws\", 0;\nsett outputTo \"parallel.png\";\nanim renderFrame 0;\n";
    ProgramRun run = runVornbench(dir.path(), script);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;

    struct Shot {
        const char* file;
        Pixel green, red, empty[2]; // the squares' middles; places of neither
    } const shots[] = {
        {"near.png", {16, 8}, {8, 16}, {{14, 10}, {10, 14}}},
        {"far.png", {14, 10}, {10, 14}, {{16, 8}, {8, 16}}},
        {"parallel.png", {16, 8}, {8, 16}, {{14, 10}, {10, 14}}},
    };
    for (Shot const& shot : shots) {
        Image picture;
        ASSERT_TRUE(loadPng(dir.path() + "/" + shot.file, picture)) << shot.file;
        ASSERT_EQ(picture.width, 24);
        ASSERT_EQ(picture.height, 24);
        Rgb green = picture.at(shot.green), red = picture.at(shot.red);
        EXPECT_GT(green.g, 0.9) << shot.file;
        EXPECT_LT(green.r + green.b, 0.1) << shot.file;
        EXPECT_GT(red.r, 0.9) << shot.file;
        EXPECT_LT(red.g + red.b, 0.1) << shot.file;
        for (Pixel p : shot.empty) {
            Rgb c = picture.at(p);
            EXPECT_LT(c.r + c.g + c.b, 0.05) << shot.file << " " << p.x << ", " << p.y;
        }
    }
}

} // namespace

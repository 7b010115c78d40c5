// An animated item rendered by the built vornbench at two frames: the red ball, an instance whose
// own keys move it along x below a parent keyed along y, shows where the composed keys put it at
// each frame, and nowhere else.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

constexpr int W = 96, H = 72;
constexpr double focal = 80, eyeZ = 12;

struct Point {
    double x, y;
};

// Where the camera (at z = 12, looking down -z) shows a point of the plane z = 0.
Point project(double x, double y) { return {W / 2.0 + focal * x / eyeZ, H / 2.0 - focal * y / eyeZ}; }

bool red(Rgb c) { return c.r > 0.15 && c.r > 2 * c.g && c.r > 2 * c.b; }

// The centre of the red pixels and their count.
Point redCentre(Image const& picture, int* count) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (red(picture.at({x, y}))) {
                sx += x + 0.5;
                sy += y + 0.5;
                ++n;
            }
    *count = n;
    return n ? Point{sx / n, sy / n} : Point{-1, -1};
}

TEST(AnimImages, AnAnimatedItemRendersWhereItsKeysPutIt) {
    TempDir dir("vornbench_anim");
    ASSERT_TRUE(dir.ok());
    std::string script = dir.path() + "/anim.vs";
    std::ofstream(script)
        << "camera perspective (96, 72), 80, (0, 0, 12) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
           "sett imageSampler uniform 2;\n"
           "group selectInstance 'piece';\n"
           "texture red color (0.8, 0.1, 0.1); surface matte shaded red; blend opaque total;\n"
           "objectAdd sphere (0, 0, 0), 1, matte, opaque;\n"
           "group select;\n"
           "texture white color (0.8, 0.8, 0.8); surface plain shaded white; blend opaque total;\n"
           "objectAdd wall (0, 0, -4), (0, 0, 1), plain, opaque;\n"
           "lightAdd fadePoint (0, 0, 9), (2000, 2000, 2000);\n"
           // The carrier rises by 1.5 in the first second; the ball crosses from x = -3 to 3
           // relative to it.
           "animOb 'carrier' typeNull;\n"
           "animOb 'carrier' addPositionKey 0, (0, 0, 0);\n"
           "animOb 'carrier' addPositionKey 1, (0, 1.5, 0);\n"
           "animOb 'ball' typeInstance 'piece';\n"
           "animOb 'ball' setParent 'carrier';\n"
           "animOb 'ball' addPositionKey 0, (-3, 0, 0);\n"
           "animOb 'ball' addPositionKey 1, (3, 0, 0);\n"
           "sett outputTo 'first.png';\n"
           "anim renderFrame 0;\n"
           "sett outputTo 'second.png';\n"
           "anim renderFrame 50;\n";
    ProgramRun run = runVornbench(dir.path(), script);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("*** Scene updated (t=1.000)"), std::string::npos) << run.output;

    // The pictures' names as the renders report them (an animation frame numbers its picture).
    std::vector<std::string> names;
    for (size_t at = run.output.find("*** Output : "); at != std::string::npos;
         at = run.output.find("*** Output : ", at + 1)) {
        size_t start = at + 13;
        names.push_back(run.output.substr(start, run.output.find('\n', start) - start));
    }
    ASSERT_EQ(names.size(), 2u) << run.output;
    struct Frame {
        std::string file;
        double x, y; // the ball's world centre
    } const frames[] = {{names[0], -3, 0}, {names[1], 3, 1.5}};
    for (Frame const& f : frames) {
        Image picture;
        ASSERT_TRUE(loadPng(dir.path() + "/" + f.file, picture)) << f.file;
        ASSERT_EQ(picture.width, W);
        int count = 0;
        Point centre = redCentre(picture, &count);
        Point expected = project(f.x, f.y);
        // A unit sphere 12 units away spans about 13 pixels: a disc of some 130 pixels.
        EXPECT_GT(count, 80) << f.file;
        EXPECT_LT(count, 200) << f.file;
        EXPECT_NEAR(centre.x, expected.x, 1.5) << f.file;
        EXPECT_NEAR(centre.y, expected.y, 1.5) << f.file;
        // Where the ball is at the other frame, the wall shows white.
        Frame const& other = &f == &frames[0] ? frames[1] : frames[0];
        Point away = project(other.x, other.y);
        Rgb wall = picture.at({static_cast<int>(away.x), static_cast<int>(away.y)});
        EXPECT_FALSE(red(wall)) << f.file;
        EXPECT_GT(wall.g, 0.1) << f.file << ": the wall there is lit";
    }
}

} // namespace

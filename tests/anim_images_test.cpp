// An animated item rendered by the built vornbench at two frames: the red ball, an instance whose
// own keys move it along x below a parent keyed along y, shows where the composed keys put it at
// each frame, and nowhere else. With motion blur on, the ball leaves a smear over the stretch it
// moves along during the exposure.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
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
Point project(double x, double y) {
    return {W / 2.0 + focal * x / eyeZ, H / 2.0 - focal * y / eyeZ};
}

bool red(Rgb c) {
    return c.r > 0.15 && c.r > 2 * c.g && c.r > 2 * c.b;
}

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

// Frame numbers name the pictures in five digits at least and are never cut: frames 100000 and
// 100001 are two files, each showing its own frame (the glowing ball keyed left at the first and
// right at the second, one frame a second), frame 7 stays fr00007.png and a frame before 0 keeps
// its sign. A number no frame has is refused with its bounds, and nothing is rendered for it.
TEST(AnimImages, FrameNumbersOfAnyLengthNameFilesOfTheirOwn) {
    TempDir dir("vornbench_anim_names");
    ASSERT_TRUE(dir.ok());
    const std::string scene =
        "camera perspective (48, 24), 40, (0, 0, 12) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        "group selectInstance 'piece';\n"
        "texture red color (1, 0, 0); surface glow color red; blend opaque total;\n"
        "objectAdd sphere (0, 0, 0), 1, glow, opaque;\n"
        "group select;\nbackground color (0, 0, 0);\n"
        "anim setFps 1;\n"
        "animOb 'ball' typeInstance 'piece';\n"
        "animOb 'ball' addPositionKey 100000, (-3, 0, 0);\n"
        "animOb 'ball' addPositionKey 100001, (3, 0, 0);\n"
        "sett outputTo 'fr.png';\n";
    ASSERT_TRUE(dir.write("names.vs", scene + "anim renderFrame 100000;\nanim renderFrame 100001;\n"
                                              "anim renderFrame 7;\nanim renderFrame -7;\n"));
    ProgramRun run = runVornbench(dir.path(), dir.path("names.vs"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    for (const char* name : {"fr100000.png", "fr100001.png", "fr00007.png", "fr-00007.png"})
        EXPECT_NE(run.output.find(std::string("*** Output : ") + name + "\n"), std::string::npos) << name;
    // The red ball's side of the picture: left at frame 100000, right at 100001.
    const struct {
        const char* file;
        bool left;
    } frames[] = {{"fr100000.png", true}, {"fr100001.png", false}};
    for (auto const& f : frames) {
        Image picture;
        if (!loadPng(dir.path(f.file), picture)) {
            ADD_FAILURE() << f.file << " was not written";
            continue;
        }
        int count = 0;
        Point centre = redCentre(picture, &count);
        EXPECT_GT(count, 5) << f.file;
        if (f.left)
            EXPECT_LT(centre.x, 24 - 5) << f.file;
        else
            EXPECT_GT(centre.x, 24 + 5) << f.file;
    }
    for (const char* name : {"fr00007.png", "fr-00007.png"})
        EXPECT_TRUE(std::filesystem::exists(dir.path(name))) << name;
    // The cut names of before.
    EXPECT_FALSE(std::filesystem::exists(dir.path("fr10000.png")));

    ASSERT_TRUE(
        dir.write("beyond.vs", scene + "anim renderFrame 2147483648;\necho \"after the statement\";\n"));
    run = runVornbench(dir.path(), dir.path("beyond.vs"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Frame number must be between -2147483647 and 2147483647"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("*** Output : "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("after the statement"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path("fr21474.png")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("fr2147483647.png")));
}

// A glowing ball keyed from x = -3 at 0 s to x = 3 at 1 s (6 units a second), rendered at frame
// 0 of a 50 frames-a-second animation with the sampler and the scene commands given, on the
// threads given. The picture's middle row, as red values 0 to 1.
std::vector<double> movingBallRow(TempDir const& dir, std::string const& sampler, std::string const& blur,
                                  const char* threads, const char* name) {
    std::string script = dir.path() + "/" + name + ".vs";
    std::ofstream(script)
        << threads
        << "camera perspective (96, 72), 80, (0, 0, 12) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        << sampler
        << "group selectInstance 'piece';\n"
           "texture red color (1, 0, 0); surface glow color red; blend opaque total;\n"
           "objectAdd sphere (0, 0, 0), 1, glow, opaque;\n"
           "group select;\nbackground color (0, 0, 0);\n"
           "animOb 'ball' typeInstance 'piece';\n"
           "animOb 'ball' addPositionKey 0, (-3, 0, 0);\n"
           "animOb 'ball' addPositionKey 1, (3, 0, 0);\n"
        << blur << "sett outputTo '" << name << ".png';\nanim renderFrame 0;\n";
    ProgramRun run = runVornbench(dir.path(), script);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    size_t at = run.output.find("*** Output : ");
    if (at == std::string::npos) return {};
    std::string file = run.output.substr(at + 13, run.output.find('\n', at + 13) - at - 13);
    Image picture;
    if (!loadPng(dir.path() + "/" + file, picture)) {
        ADD_FAILURE() << file;
        return {};
    }
    std::vector<double> row;
    for (int x = 0; x < picture.width; ++x)
        row.push_back(picture.at({x, picture.height / 2}).r);
    return row;
}

// The first and last column whose red is above the threshold; (-1, -1) when none is.
std::pair<int, int> extent(std::vector<double> const& row, double threshold) {
    int first = -1, last = -1;
    for (int x = 0; x < int(row.size()); ++x)
        if (row[x] > threshold) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

// A blur length of 25 frames at 50 frames a second opens the shutter for 0.5 s from the frame's
// time: the ball moves from x = -3 to x = 0, so its unit sphere sweeps x = -4 to 1 and the smear
// runs between the columns of those two points, against x = -4 to -2 of the sharp frame. The
// grid sampler spreads 16 whole-image passes evenly over the exposure; the random sub-frame
// sampler draws its sub-frames over the same span, so its smear reaches at least most of the way.
// The blurred picture is the same on one thread and on four.
TEST(AnimImages, AMovingItemLeavesASmearAsLongAsItsMotionDuringTheExposure) {
    TempDir dir("vornbench_motion_blur");
    ASSERT_TRUE(dir.ok());
    const std::string shutter = "lw sceneParse 'MotionBlur 1';\nlw sceneParse 'BlurLength 25';\n";
    const std::string grid = "sett imageSampler totalUniform 4;\n";
    std::vector<double> sharp = movingBallRow(dir, grid, "", "", "sharp");
    std::vector<double> blurred = movingBallRow(dir, grid, shutter, "threads 4;\n", "blurred");
    std::vector<double> oneThread = movingBallRow(dir, grid, shutter, "threads 1;\n", "oneThread");
    std::vector<double> random =
        movingBallRow(dir, "sett imageSampler totalMbRandom 8 4;\n", shutter, "", "random");
    if (HasFailure()) return;
    auto column = [](double x) { return project(x, 0).x; };
    std::pair<int, int> s = extent(sharp, 0.02), b = extent(blurred, 0.02), r = extent(random, 0.02);
    EXPECT_NEAR(s.first, column(-4), 1.5);
    EXPECT_NEAR(s.second, column(-2), 1.5);
    // The ends are seen by one pass each, at that pass's one sub-pixel position.
    EXPECT_NEAR(b.first, column(-4), 2) << "the smear starts where the ball is when the shutter opens";
    EXPECT_NEAR(b.second, column(1), 2) << "and ends where it is when the shutter closes";
    // Each pass sees the ball at one place: x = -1.5 lies inside it while its centre moves from
    // -2.5 to -0.5, two units of the three it moves, for 9 or 10 of the 16 passes.
    double middle = blurred[static_cast<int>(column(-1.5))];
    EXPECT_NEAR(middle, 9.5 / 16, 0.07) << "the middle of the smear is seen for two units of three";
    EXPECT_NEAR(r.first, column(-4), 2.5);
    EXPECT_GT(r.second, column(0)) << "random sub-frames smear the ball over most of its motion";
    EXPECT_LE(r.second, column(1) + 1.5);
    EXPECT_EQ(blurred, oneThread) << "the same picture on one thread and on four";
}

// A small light keyed by its motion samples from x = -3 at the exposure's start to x = 3 at its
// end, half a unit in front of a white wall: seen at mid-exposure (one sample a pixel) it makes
// one pool of light at x = 0; the samplers that spread the exposure over their passes or
// sub-frames light the wall all along the light's path. Over the row the light's energy is the
// same (each position of the light lights the row alike), and at the middle the time average
// of the inverse-square law, h / sqrt(9 + h^2) of the peak, is what is seen.
TEST(AnimImages, AMovingLightLightsAlongItsPathDuringTheExposure) {
    TempDir dir("vornbench_moving_light");
    ASSERT_TRUE(dir.ok());
    auto render = [&](std::string const& lines, const char* name) {
        std::string script = dir.path() + "/" + name + ".vs";
        std::ofstream(script)
            << "camera perspective (96, 72), 80, (0, 0, 12) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
               "texture white color (1, 1, 1); surface plain shaded white; blend opaque total;\n"
               "objectAdd wall (0, 0, 0), (0, 0, 1), plain, opaque;\n"
               "lightAdd fadePoint {(-6, 0, 0.5), (-3, 0, 0.5), (3, 0, 0.5), (6, 0, 0.5)}, (3, 3, 3);\n"
            << "sett outputTo '" << name << ".png';\n"
            << lines;
        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        Image picture;
        std::vector<double> row;
        size_t at = run.output.find("*** Output : ");
        if (at == std::string::npos ||
            !loadPng(dir.path() + "/" + run.output.substr(at + 13, run.output.find('\n', at + 13) - at - 13),
                     picture))
            return row;
        for (int x = 0; x < picture.width; ++x)
            row.push_back(picture.at({x, picture.height / 2}).g);
        return row;
    };
    std::vector<double> sharp = render("sett imageSampler uniform 1;\nrender;\n", "sharp");
    std::vector<double> random = render("sett imageSampler totalMbRandom 8 4;\nrender;\n", "random");
    std::vector<double> passes = render("sett imageSampler totalUniform 4;\nlw sceneParse 'MotionBlur 1';\n"
                                        "lw sceneParse 'BlurLength 50';\nanim renderFrame 0;\n",
                                        "passes");
    if (HasFailure()) return;
    ASSERT_EQ(sharp.size(), size_t(W));
    auto at = [](std::vector<double> const& row, double x) { return row[static_cast<int>(project(x, 0).x)]; };
    double sum = 0;
    for (double v : sharp)
        sum += v;
    double peak = at(sharp, 0);
    EXPECT_GT(peak, 0.5);
    EXPECT_LT(at(sharp, 2.5), 0.02) << "seen at mid-exposure the pool is at x = 0 only";
    const double h = 0.5, average = h / std::sqrt(9 + h * h);
    for (auto const* blurred : {&random, &passes}) {
        SCOPED_TRACE(blurred == &random ? "random sub-frames" : "whole-image passes");
        double s = 0;
        for (double v : *blurred)
            s += v;
        EXPECT_NEAR(s, sum, 0.1 * sum) << "the light's energy over the row";
        for (double x : {-2.5, 2.5})
            EXPECT_GT(at(*blurred, x), 0.3 * average * peak) << "lit at x = " << x;
        // A pixel's few samples of time make the random sub-frames noisy (single pixels of a
        // run come out at half the level): the middle is read as the mean of five pixels, over
        // which the time average changes by under a percent.
        double middle = 0;
        int const centre = static_cast<int>(project(0, 0).x);
        for (int x = centre - 2; x <= centre + 2; x++)
            middle += (*blurred)[x] / 5;
        EXPECT_NEAR(middle, average * peak, 0.4 * average * peak);
    }
}

} // namespace

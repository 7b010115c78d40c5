// Motion blur with global illumination through the irradiance cache, rendered by the built
// vornbench: a red ball crosses a closed white box during the exposure, and its red light bleeds
// onto the floor and walls beside it. The whole-image passes of a blurred frame that recompute
// their GI each pass must show, around each end of the ball's way, what the average of still
// frames across the same exposure shows: a cache kept from the first pass would keep the ball's
// light where the ball was when the shutter opened.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// The box: x from -2 to 2, y from 0 to 4, z from -4 to 6, lit by a square light under the ceiling;
// the ball (radius 0.8, red) is keyed from x = -1.1 at 0 s to x = 1.1 at 0.32 s, z = -2. The
// camera, 48 x 36 pixels, looks along -z from (0, 2, 5.5). The diffuse model 21001 gathers
// through the irradiance cache.
char const* const box = R"(
texture white color (0.75, 0.75, 0.75);
surface wallS diffuse white, 21001;
blend opaque total;
objectAdd wall (0, 0, 0), (0, 1, 0), wallS, opaque;
objectAdd wall (0, 4, 0), (0, -1, 0), wallS, opaque;
objectAdd wall (0, 0, -4), (0, 0, 1), wallS, opaque;
objectAdd wall (0, 0, 6), (0, 0, -1), wallS, opaque;
objectAdd wall (-2, 0, 0), (1, 0, 0), wallS, opaque;
objectAdd wall (2, 0, 0), (-1, 0, 0), wallS, opaque;
lightAdd rectangle (0, 3.99, -1) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (20, 20, 20);
group selectInstance 'piece';
texture red color (0.9, 0.1, 0.1);
surface redS diffuse red, 21001;
blend opaque total;
objectAdd sphere (0, 0, 0), 0.8, redS, opaque;
group select;
animOb 'ball' typeInstance 'piece';
animOb 'ball' addPositionKey 0, (-1.1, 0.8, -2);
animOb 'ball' addPositionKey 0.32, (1.1, 0.8, -2);
pm globalBuild 20000;
fg rays 64;
camera perspective (48, 36), 43, (0, 2, 5.5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));
sett imageSampler totalUniform 4;
)";

// Mean red and green (0 to 255) of the floor and wall beside the ball's start (left) and end
// (right), below and beside where the ball is seen.
struct Sides {
    double left[2] = {0, 0}, right[2] = {0, 0};
};

Sides sides(Image const& image) {
    Sides s;
    for (int c = 0; c < 2; ++c) {
        int n = 0;
        for (int y = 18; y < 31; ++y)
            for (int x = 0; x < 7; ++x) {
                s.left[c] += image.channel(9 + x, y, c) * 255;
                s.right[c] += image.channel(32 + x, y, c) * 255;
                ++n;
            }
        s.left[c] /= n;
        s.right[c] /= n;
    }
    return s;
}

class MotionBlurGi : public testing::Test {
protected:
    TempDir dir{"vorn_motion_blur_gi"};
    // Renders frame `frame` of the box with the extra lines; the picture the render names.
    bool render(std::string const& name, std::string const& extra, int frame, Image& out) {
        std::string script = dir.path(name + ".vs");
        std::ofstream(script) << box << extra << "sett outputTo '" << name << ".png';\nanim renderFrame "
                              << frame << ";\n";
        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, 0) << name << "\n" << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << name << "\n" << run.output;
        size_t at = run.output.find("*** Output : ");
        if (at == std::string::npos) return false;
        std::string file = run.output.substr(at + 13, run.output.find('\n', at + 13) - at - 13);
        bool read = loadPng(dir.path(file), out);
        EXPECT_TRUE(read) << file;
        return read;
    }
};

// A blur length of 16 frames at 50 frames a second opens the shutter for the 0.32 s of the
// ball's way. The still frames 1, 3, ..., 15 sample the exposure in eight equal steps. Each
// recompute flag set that renews the GI of every pass (the global photon map and the final-gather
// samples gathered from it; 0x7 renews the caustics too) must bring the blurred picture's sides
// to the stills' average: its brightness within 3 % and the red the ball bleeds within 12 % (the
// cache kept from the first pass made the start's side a third too red and the end's a quarter
// too pale). Renewing only the final gathers (0x4) or only the photon map (0x2, which keeps the
// cache by request) keeps part of the first pass's light, so those passes are not held against
// the stills.
TEST_F(MotionBlurGi, PassesThatRecomputeGiMatchTheAverageOfStillFramesAcrossTheShutter) {
    Sides still;
    for (int frame = 1; frame < 16; frame += 2) {
        Image image;
        ASSERT_TRUE(render("still" + std::to_string(frame), "", frame, image));
        Sides s = sides(image);
        for (int c = 0; c < 2; ++c) {
            still.left[c] += s.left[c] / 8;
            still.right[c] += s.right[c] / 8;
        }
    }
    // The ball bleeds red on its side at each end of its way: the sides are redder than green.
    ASSERT_GT(still.left[0] - still.left[1], 5.0);
    ASSERT_GT(still.right[0] - still.right[1], 5.0);
    for (int flags : {7, 6}) {
        SCOPED_TRACE("sett subframeRecomputeFlags " + std::to_string(flags));
        Image image;
        std::string blur = "lw sceneParse 'MotionBlur 1';\nlw sceneParse 'BlurLength 16';\n"
                           "sett subframeRecomputeFlags " +
                           std::to_string(flags) + ";\n";
        if (!render("blurred" + std::to_string(flags), blur, 0, image)) continue;
        Sides b = sides(image);
        EXPECT_NEAR(b.left[1], still.left[1], still.left[1] * 0.03) << "brightness at the start's side";
        EXPECT_NEAR(b.right[1], still.right[1], still.right[1] * 0.03) << "brightness at the end's side";
        double stillRed[2] = {still.left[0] - still.left[1], still.right[0] - still.right[1]};
        EXPECT_NEAR(b.left[0] - b.left[1], stillRed[0], stillRed[0] * 0.12) << "red at the start's side";
        EXPECT_NEAR(b.right[0] - b.right[1], stillRed[1], stillRed[1] * 0.12) << "red at the end's side";
    }
}

} // namespace

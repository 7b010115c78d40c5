// The path engine ("sett renderMode mlt") run by the built vornbench: a box lit by a rectangle
// light rendered by Metropolis light transport and by the ray tracer agree region by region, and
// a render stopped by Control-C or a terminate request still saves the image gathered so far.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// A white box open toward the camera (floor, ceiling, side and back walls of albedo 0.7) with a
// ball on the floor, lit by a 1 x 1 rectangle light just below the ceiling that faces down. The
// camera looks into the box from the open side, low enough that the light itself is out of view
// (a path may end on the light, a ray of the ray tracer never sees it). Paths of at most three
// vertices: light, one surface, eye, that is the direct light both renderers compute.
const char* const boxScene =
    "texture white color (0.7, 0.7, 0.7);\n"
    "surface matte shaded white;\n"
    "blend opaque total;\n"
    "objectAdd wall (0, 0, 0), (0, 1, 0), matte, opaque;\n"
    "objectAdd wall (0, 4, 0), (0, -1, 0), matte, opaque;\n"
    "objectAdd wall (-2, 0, 0), (1, 0, 0), matte, opaque;\n"
    "objectAdd wall (2, 0, 0), (-1, 0, 0), matte, opaque;\n"
    "objectAdd wall (0, 0, -2), (0, 0, 1), matte, opaque;\n"
    "objectAdd sphere (0.7, 0.8, -0.6), 0.8, matte, opaque;\n"
    "lightAdd rectangle (0, 3.95, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (30, 30, 30);\n"
    "camera perspective (64, 48), 64, (0, 1.5, 6) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
    "sett recurse 3;\n";

constexpr int W = 64, H = 48, B = 8; // image size and the side of a compared region

// The mutations per pixel of the last statistics line of a running render ("*** Mut stats:
// accepted/all (eff=...)"), 0 before the first.
long mutationsPerPixel(std::string const& output) {
    size_t at = output.rfind("*** Mut stats: ");
    if (at == std::string::npos) return 0;
    size_t slash = output.find('/', at);
    return slash == std::string::npos ? 0 : std::atol(output.c_str() + slash + 1);
}

class PathEngine : public testing::Test {
protected:
    // Writes the scene with the given render lines after it; the script's path.
    std::string script(const char* name, std::string const& render) {
        std::string path = dir.path() + "/" + name + ".vs";
        std::ofstream(path) << boxScene << render;
        return path;
    }
    void load(const char* png, Image& image) {
        ASSERT_TRUE(loadPng(dir.path() + "/" + png, image)) << png;
        ASSERT_EQ(image.width, W);
        ASSERT_EQ(image.height, H);
    }
    static double region(Image const& image, int bx, int by) {
        double sum = 0;
        for (int y = by; y < by + B; y++)
            for (int x = bx; x < bx + B; x++) sum += image.channel(x, y, 1);
        return sum / (B * B);
    }
    static double mean(Image const& image) {
        double sum = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) sum += image.channel(x, y, 1);
        return sum / (W * H);
    }
    void renderRayTraced() {
        ProgramRun run = runVornbench(dir.path(), script("rt", "sett outputTo 'rt.png';\nrender;\n"));
        ASSERT_EQ(run.status, 0) << run.output;
        load("rt.png", traced);
    }

    TempDir dir{"vornbench_mlt"};
    Image traced, metropolis;
};

TEST_F(PathEngine, AgreesWithTheRayTracerRegionByRegion) {
    renderRayTraced();
    if (HasFatalFailure()) return;
    ProgramRun run = runVornbench(dir.path(), script("mlt", "sett renderMode mlt 1000 512;\nsett outputTo 'mlt.png';\nrender;\n"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("*** Mutating "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("*** Frame rendering done."), std::string::npos);
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    load("mlt.png", metropolis);
    if (HasFatalFailure()) return;

    // The mean brightness, which the start-up paths measure and the final scaling keeps.
    EXPECT_NEAR(mean(metropolis) / mean(traced), 1.0, 0.06);
    // Each 8 x 8 region within noise: a tenth, or a few levels where the region is dark.
    for (int by = 0; by < H; by += B)
        for (int bx = 0; bx < W; bx += B) {
            double t = region(traced, bx, by), m = region(metropolis, bx, by);
            EXPECT_NEAR(m, t, 0.1 * t + 4.0 / 255) << "region " << bx / B << ", " << by / B;
        }
    // Below the ball (its dark underside and its shadow) against the lit floor left of it.
    for (Image const* image : {&traced, &metropolis}) EXPECT_LT(region(*image, 32, 32), 0.3 * region(*image, 16, 32));
}

// Mutating without a budget runs until the user stops it; a stop ends the mutations and the
// image gathered so far is scaled and saved like a finished one.
TEST_F(PathEngine, AStoppedRenderSavesWhatItGathered) {
    renderRayTraced();
    if (HasFatalFailure()) return;
    struct Case {
        int signal;
        const char* name;
    } const cases[] = {{SIGINT, "interrupt"}, {SIGTERM, "terminate"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string png = std::string(c.name) + ".png";
        // The previous run's text must not count as this one's.
        std::remove((dir.path() + "/out.txt").c_str());
        pid_t pid = startVornbench(
            dir.path(), script(c.name, "sett renderMode mlt 1000 0;\nsett outputTo '" + png + "';\nrender;\n"));
        ASSERT_GT(pid, 0);
        // Once the chains have made some 64 mutations a pixel (the statistics line says so), stop
        // them: enough for the picture to show the scene, far from what a finished run makes.
        auto const giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (mutationsPerPixel(vornbenchOutput(dir.path())) < 64 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(pid, c.signal);
        ProgramRun run = finishVornbench(pid, dir.path());
        EXPECT_NE(run.output.find("*** Final stats: "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("*** Frame rendering done."), std::string::npos) << run.output;
        Image stopped;
        load(png.c_str(), stopped);
        if (HasFatalFailure()) return;
        // Scaled like a finished render: its mean is the measured brightness, and the lit floor
        // shows beside the dark below the ball.
        EXPECT_NEAR(mean(stopped) / mean(traced), 1.0, 0.15);
        EXPECT_LT(region(stopped, 32, 32), 0.5 * region(stopped, 16, 32));
    }
}

} // namespace

// Renders at the edges of what the settings allow, run by the built vornbench: the deepest ray
// recursion, sizes no buffer can hold, a huge undersampling step, the largest edge upsampling, a
// thread count the process cannot start, and a terminate signal in the middle of a render. Each
// must end by itself with the picture or the message it owes, never with a crash or a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// A white diffuse wall z = -4 facing the camera, lit from the camera's side, with a black
// diffuse disc in front of its middle: seen through a 48 x 36 camera at the origin looking along
// -z, the disc covers the middle of the picture and the wall the rest, with sharp edges between.
const char* const wallAndDisc =
    "texture white color (1, 1, 1);\n"
    "texture black color (0, 0, 0);\n"
    "surface paper shaded white;\n"
    "surface soot shaded black;\n"
    "blend opaque total;\n"
    "objectAdd wall (0, 0, -4), (0, 0, 1), paper, opaque;\n"
    "objectAdd sphere (0, 0, -3), 0.5, soot, opaque;\n"
    "lightAdd point (0, 0, 2), (1, 1, 1);\n"
    "camera perspective (48, 36), 40, (0, 0, 0) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";

class RenderBounds : public testing::Test {
protected:
    // Writes the script and runs it to its end.
    ProgramRun runScript(std::string const& text, long addressLimit = 0) {
        std::string script = dir.path() + "/scene.vs";
        std::ofstream(script) << text;
        return finishVornbench(startVornbench(dir.path(), script, 0, addressLimit), dir.path());
    }
    // A run that must render and save name.png; the picture read back, the output kept.
    void renderOk(std::string const& text, const char* name, long addressLimit = 0) {
        ASSERT_TRUE(dir.ok());
        run = runScript(text + "sett outputTo \"" + name + ".png\";\nrender;\n", addressLimit);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("*** Frame rendering done."), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        ASSERT_TRUE(loadPng(dir.path() + "/" + name + ".png", picture));
    }
    // The wall is white around the picture's border and the disc black in its middle.
    void expectWallAndDisc() {
        ASSERT_EQ(picture.width, 48);
        ASSERT_EQ(picture.height, 36);
        for (int c = 0; c < 3; c++) {
            EXPECT_LT(picture.channel(24, 18, c), 0.05) << "the disc in the middle is black";
            EXPECT_GT(picture.channel(2, 2, c), 0.3) << "the lit wall shows at the corner";
            EXPECT_GT(picture.channel(45, 33, c), 0.3) << "the lit wall shows at the corner";
        }
    }

    TempDir dir{"vornbench_bounds"};
    ProgramRun run;
    Image picture;
};

// Two parallel mirrors facing each other on both sides of the camera: every view ray with a
// sideways part bounces between them until the recursion limit, and then takes the colour of a
// ray past the limit. At the deepest limit the settings take, a render thread's stack holds the
// whole chain.
TEST_F(RenderBounds, DeepestRecursionBetweenFacingMirrors) {
    renderOk("surface mirror metalic;\n"
             "blend opaque total;\n"
             "objectAdd wall (-1, 0, 0), (1, 0, 0), mirror, opaque;\n"
             "objectAdd wall (1, 0, 0), (-1, 0, 0), mirror, opaque;\n"
             "camera perspective (48, 36), 40, (0, 0, 0) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
             "sett recurse 1000;\n"
             "sett maxRayColor (0, 1, 0);\n",
             "mirrors");
    for (int x : {0, 10, 37, 47})
        for (int y : {0, 18, 35}) {
            EXPECT_GT(picture.channel(x, y, 1), 0.5) << x << ", " << y << ": the colour past the limit";
            EXPECT_LT(picture.channel(x, y, 0), 0.05) << x << ", " << y;
            EXPECT_LT(picture.channel(x, y, 2), 0.05) << x << ", " << y;
        }
}

// A size no buffer can hold is refused before the frame starts, with the size named.
TEST_F(RenderBounds, SizesBeyondTheBuffersAreRefused) {
    ASSERT_TRUE(dir.ok());
    for (const char* size : {"(1e9, 1e9)", "(1e9, 1)", "(1, 1e9)", "(70000, 10)"}) {
        SCOPED_TRACE(size);
        ProgramRun run = runScript(std::string(wallAndDisc) + "view size " + size + ";\nrender;\n");
        EXPECT_NE(run.status, -1) << "the program must end by itself\n" << run.output;
        EXPECT_NE(run.output.find("!!! Cannot render at "), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("*** Frame rendering done."), std::string::npos) << run.output;
    }
}

// An undersampling step far larger than the picture, with the border tests on: the levels above
// the picture's size have nothing to trace, and (a threshold of 0 interpolating nothing) the
// picture comes out whole.
TEST_F(RenderBounds, HugeUndersamplingStepFinishes) {
    renderOk(std::string(wallAndDisc) + "sett underSample 28, 0, 1;\n", "under");
    expectWallAndDisc();
}

// The largest edge upsampling over a picture with edges, and antialiasing at the largest grid.
TEST_F(RenderBounds, LargestUpsamplingAndGridFinish) {
    renderOk(std::string(wallAndDisc) + "sett edgeDetector 0.1 0 0.1 0.1 1 0 16;\n"
                                        "sett imageSampler uniform 64;\n",
             "upsampled");
    expectWallAndDisc();
}

// Refused counts fail their statement by name; the program does not render a thing.
TEST_F(RenderBounds, RefusedCountsStopTheScript) {
    ASSERT_TRUE(dir.ok());
    const struct {
        const char* statement;
        const char* message;
    } cases[] = {
        {"sett recurse 100000;", "!!! Ray recursion depth must be between 0 and 1000"},
        {"sett imageSampler uniform 46341;", "!!! Sample count must be between 1 and 64"},
        {"sett imageSampler totalQmc 2147483647;", "!!! Sample count must be between 1 and 4096"},
        {"sett edgeDetectorGlobals 1 1000;", "!!! Edge upsampling must be between 0 and 16"},
        {"threads -5;", "!!! Thread count must not be negative"},
        {"surface s dispGlass2 1.5, 0.1, 1e9;", "!!! Wavelength sample count must be between 1 and 1024"},
        {"light a fadePoint (0, 0, 2), (10, 10, 10); lightAdd group {a}, 4, 1e9;",
         "!!! Sample count 1000000000 is above the limit of 16384"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.statement);
        ProgramRun run = runScript(std::string(wallAndDisc) + c.statement + "\nrender;\n");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("*** Frame rendering done."), std::string::npos) << run.output;
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Under an address-space limit only some of 512 render threads can be created: the render works
// with the threads that started (the passes that meet at barriers included) and the picture is
// whole. Where the memory runs out among the threads differs with the limit: a thread that has
// started but finds no memory left must still take part in the octree upkeep the others wait in.
TEST_F(RenderBounds, RendersWithTheThreadsThatCouldStart) {
    const long limits[] = {1536L << 20, 2048L << 20, 2560L << 20, 3072L << 20};
    for (long limit : limits) {
        SCOPED_TRACE(std::to_string(limit >> 20) + " MB");
        renderOk("threads 512;\n" + std::string(wallAndDisc) + "sett imageSampler uniform 2;\n", "threads",
                 limit);
        EXPECT_NE(run.output.find("*** Threads : 512"), std::string::npos) << run.output;
        if (limit == limits[0]) {
            EXPECT_NE(run.output.find(" of 512 render threads could be started"), std::string::npos)
                << "the limit must leave some threads out\n"
                << run.output;
        }
        expectWallAndDisc();
    }
}
#endif

// A terminate signal in the middle of a long render ends it as an interruption does, and the
// program ends.
TEST_F(RenderBounds, TerminateSignalEndsARender) {
    ASSERT_TRUE(dir.ok());
    std::string script = dir.path() + "/long.vs";
    std::ofstream(script) << wallAndDisc
                          << "view size (640, 480);\nsett imageSampler totalRandom 4096;\nrender;\n";
    pid_t pid = startVornbench(dir.path(), script);
    ASSERT_GT(pid, 0);
    // Signalled once the frame has begun; a guard (not a time check) in case it never does.
    auto const giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (vornbenchOutput(dir.path()).find("*** Raytracing in progress") == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, SIGTERM);
    ProgramRun run = finishVornbench(pid, dir.path());
    EXPECT_NE(run.status, -1) << "the program must end by itself\n" << run.output;
    EXPECT_NE(run.output.find("!!! Script parsing interrupted by user."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("*** Frame rendering done."), std::string::npos) << run.output;
}

} // namespace

// The picture must not depend on the number of render threads or on their timing: a scene
// rendered on 1 thread and several times on 8 threads, through the built vornbench, gives the same
// file byte for byte. Edge resampling on the rotated grid puts samples on pixel borders, which the
// default box filter shares between neighbouring pixels taken by different threads; wider filters
// share every sample; the adaptive antialiaser draws random numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// Where two saved pictures first differ, for the failure message.
std::string firstDifference(std::string const& a, std::string const& b) {
    Image x, y;
    if (!loadPng(a, x) || !loadPng(b, y)) return "a picture cannot be read";
    if (x.width != y.width || x.height != y.height) return "sizes differ";
    for (int j = 0; j < x.height; j++)
        for (int i = 0; i < x.width; i++) {
            Rgb p = x.at({i, j}), q = y.at({i, j});
            if (p.r != q.r || p.g != q.g || p.b != q.b) {
                std::ostringstream s;
                s << "pixel (" << i << ", " << j << "): " << p.r << " " << p.g << " " << p.b << " against "
                  << q.r << " " << q.g << " " << q.b;
                return s.str();
            }
        }
    return "the files differ, the pixels do not";
}

class ThreadIndependentRender : public testing::Test {
protected:
    // Renders the scene text on the given number of threads into name.png; its bytes.
    std::string render(std::string const& scene, int threads, std::string const& name,
                       bool resampled = true) {
        std::string script = dir.path() + "/" + name + ".vs";
        std::ofstream(script) << "threads " << threads << ";\n"
                              << scene << "\nsett outputTo \"" << name << ".png\";\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        if (resampled) {
            EXPECT_NE(run.output.find("*** Resampling edges."), std::string::npos) << run.output;
        }
        return readFile(dir.path() + "/" + name + ".png");
    }

    // One render on 1 thread and three on 8 threads must give the same file.
    void expectSameOnAnyThreads(std::string const& scene, std::string const& label) {
        ASSERT_TRUE(dir.ok());
        std::string one = render(scene, 1, label + "_1");
        ASSERT_FALSE(one.empty());
        for (int k = 0; k < 3; k++) {
            std::string name = label + "_8_" + std::to_string(k);
            std::string eight = render(scene, 8, name);
            EXPECT_TRUE(one == eight)
                << "1 thread against 8, run " << k << ": "
                << firstDifference(dir.path() + "/" + label + "_1.png", dir.path() + "/" + name + ".png");
        }
    }

    TempDir dir{"vornbench_threads"};
};

// Three spheres (diffuse, mirror, glass) on a floor before a wall, lit by a point and a spot
// light, seen from above: edges all over the picture.
const char* const spheres = R"(
texture white color (0.8, 0.8, 0.8);
texture red color (0.8, 0.1, 0.1);
surface floor shaded white;
surface matte shaded red;
surface mirror metalic;
surface glass glass2 1.5;
blend opaque total;
blend clear none;
objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;
objectAdd wall (0, 0, -5), (0, 0, 1), floor, opaque;
objectAdd sphere (-2.5, 1, 0), 1, matte, opaque;
objectAdd sphere (0, 1, 0), 1, mirror, opaque;
objectAdd sphere (2.5, 1, 0), 1, glass, clear;
lightAdd fadePoint (0, 6, 2), (400, 400, 400);
lightAdd spot (-2.5, 5, 0), (0, -1, 0), (0.6, 0.6, 0.5), 0.3, 0.5;
camera perspective (96, 72), 80, (0, 7, 8) @ axes((1, 0, 0), (0, -0.8, 0.6), (0, -0.6, -0.8));
)";

TEST_F(ThreadIndependentRender, EdgeResamplingGivesTheSamePictureOnAnyThreads) {
    struct Case {
        const char* label;
        const char* sampling;
    } const cases[] = {
        {"rotated", "sett imageSampler rotUniform 9;"},
        {"rotated_cone", "sett imageSampler rotUniform 9;\nsett pixelFilter cone 2;"},
        {"adaptive", "sett imageSampler adaptive 4 32 0.3;"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        expectSameOnAnyThreads(std::string(spheres) + c.sampling, c.label);
    }
}

// Grid sampling traces the same samples whatever order hands the pixels out and however many
// threads take them. The "flood" order follows an image of the scene's registry (a bright disc),
// also inside the cells of a split frame; the program must end cleanly after saving.
TEST_F(ThreadIndependentRender, EveryPixelOrderGivesTheSamePicture) {
    ASSERT_TRUE(dir.ok());
    const std::string scene = std::string(spheres) + "sett imageSampler totalUniform 3;\n" +
                              "bitmap img, floatRgb, (96, 72); bitmapOp img, clear, (0, 0, 0);\n" +
                              "bitmapOp img, circle, (30, 40), 12, (1, 1, 1);\n";
    const std::string reference = render(scene, 1, "order_reference", false);
    ASSERT_FALSE(reference.empty());
    const char* const orders[] = {
        "scanLine",  "scanRow",         "progressive",
        "random",    "random 0",        "worm",
        "frost",     "ripples",         "ripples (0.2, 0.7)",
        "flood img", "flood img 1 0.5", "flood img;\nsett splitScreen parts scanLine 2 2"};
    int n = 0;
    for (const char* order : orders)
        for (int threads : {1, 8}) {
            std::string name = "order_" + std::to_string(n++);
            std::string bytes = render(scene + "sett pixelOrder " + order + ";\n", threads, name, false);
            EXPECT_TRUE(bytes == reference)
                << order << " on " << threads << " threads: "
                << firstDifference(dir.path() + "/order_reference.png", dir.path() + "/" + name + ".png");
        }
}

// Motion blur by random sub-frames: a ball crossing the frame during the exposure and a light
// moving with it, rendered on 1 thread and twice on 2 threads through the animated scene. Each
// sub-frame shows its own time of the exposure, so a pixel that another thread count put into
// another sub-frame would see the ball elsewhere (at the smear's edges a whole step of grey);
// the filter spreads every sample over the pixels around it, which different threads take.
TEST_F(ThreadIndependentRender, RandomSubframeMotionBlurGivesTheSamePictureOnAnyThreads) {
    ASSERT_TRUE(dir.ok());
    auto render = [&](int threads, std::string const& name) {
        std::string script = dir.path() + "/" + name + ".vs";
        std::ofstream(script)
            << "threads " << threads << ";\n"
            << "camera perspective (64, 48), 53, (0, 0, 12) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
               "sett imageSampler totalMbRandom 2 4;\n"
               "sett pixelFilter cone 2;\n"
               "group selectInstance 'piece';\n"
               "texture red color (0.8, 0.1, 0.1); surface matte shaded red; blend opaque total;\n"
               "objectAdd sphere (0, 0, 0), 1, matte, opaque;\n"
               "group select;\n"
               "texture white color (0.8, 0.8, 0.8); surface plain shaded white; blend opaque total;\n"
               "objectAdd wall (0, 0, -2), (0, 0, 1), plain, opaque;\n"
               "lightAdd fadePoint {(-4, 1, 3), (4, 1, 3)}, (150, 150, 150);\n"
               "animOb 'ball' typeInstance 'piece';\n"
               "animOb 'ball' addPositionKey 0, (-3, 0, 0);\n"
               "animOb 'ball' addPositionKey 1, (3, 0, 0);\n"
               "lw sceneParse 'MotionBlur 1';\nlw sceneParse 'BlurLength 50';\n"
            << "sett outputTo '" << name << ".png';\nanim renderFrame 0;\n";
        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("*** Subframe 8/8"), std::string::npos) << run.output;
        size_t at = run.output.find("*** Output : ");
        if (at == std::string::npos) return std::string();
        return dir.path() + "/" + run.output.substr(at + 13, run.output.find('\n', at + 13) - at - 13);
    };
    std::string const one = render(1, "mb_1");
    ASSERT_FALSE(one.empty());
    Image picture;
    ASSERT_TRUE(loadPng(one, picture));
    // The ball's smear: redder than the wall along a stretch of the middle row.
    int red = 0;
    std::ostringstream row;
    for (int x = 0; x < picture.width; x++) {
        Rgb p = picture.at({x, picture.height / 2});
        red += p.r > p.g + 0.05;
        row << " " << p.r << "/" << p.g;
    }
    EXPECT_GT(red, 10) << "the ball smears along the middle row:" << row.str();
    for (int k = 0; k < 2; k++) {
        std::string const two = render(2, "mb_2_" + std::to_string(k));
        ASSERT_FALSE(two.empty());
        EXPECT_TRUE(readFile(one) == readFile(two))
            << "1 thread against 2, run " << k << ": " << firstDifference(one, two);
    }
}

// A field of 2,500 small balls on a floor under a square area light: the tree is a ray cache of
// leaves built as rays reach them, and the light's shadow shafts build those they meet, on
// whichever thread reaches one first. The balls' soft shadows come out the same on any threads.
TEST_F(ThreadIndependentRender, AreaLightShaftsThroughALazyTreeGiveTheSamePictureOnAnyThreads) {
    std::string const scene = R"(
texture white color (0.8, 0.8, 0.8);
surface floor shaded white;
blend opaque total;
objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;
for (var i = 0; i < 50; i = i + 1) {
    for (var j = 0; j < 50; j = j + 1) {
        objectAdd sphere (-5 + i * 0.2 + 0.05 * (j % 3), 0.3 + 0.25 * ((i * 7 + j * 3) % 5), -5 + j * 0.2), 0.05, floor, opaque;
    }
}
lightAdd rectangle (0, 4, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (2, 2), (30, 30, 30);
camera perspective (96, 72), 80, (0, 7, 8) @ axes((1, 0, 0), (0, -0.8, 0.6), (0, -0.6, -0.8));
sett imageSampler rotUniform 9;
)";
    expectSameOnAnyThreads(scene, "lazy_shafts");
}

// The benchmark scene at its small size, in its default sampling (the rotated 9 x 9 grid on the
// edges), global illumination and all.
TEST_F(ThreadIndependentRender, BenchmarkSceneGivesTheSamePictureOnAnyThreads) {
    ASSERT_EQ(::setenv("VORNBENCH_SIZE", "small", 1), 0);
    ::unsetenv("VORNBENCH_AA");
    expectSameOnAnyThreads(std::string("include \"") + VORN_BENCH_SCENE + "\";", "bench");
}

// The lines a global-illumination stage prints about what it made: photons stored in each map,
// cells of the precomputed map, samples of each pass of the irradiance pre-pass.
std::string stageFigures(std::string const& output) {
    static std::regex const figures(
        "Building (caustics|global) KD [0-9]+/[0-9]+|Building precomputed KD \\([0-9]+ cells\\)|"
        "FG pass [0-9]+/[0-9]+ samples=[0-9]+ frame=[0-9]+ new=[0-9]+");
    std::string out;
    for (std::sregex_iterator i(output.begin(), output.end(), figures), end; i != end; ++i)
        out += i->str() + "\n";
    return out;
}

// The benchmark sampled on the grid, on 1, 2 and 8 threads: the photon maps, the precomputed map
// and the irradiance cache grow alike and the pictures are the same file, whatever the threads do.
TEST_F(ThreadIndependentRender, BenchmarkGlobalIlluminationIsTheSameOnAnyThreads) {
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::setenv("VORNBENCH_SIZE", "small", 1), 0);
    ASSERT_EQ(::setenv("VORNBENCH_AA", "grid", 1), 0);
    std::string referenceFigures, reference;
    for (int threads : {1, 2, 8}) {
        std::string name = "gi_" + std::to_string(threads);
        std::string script = dir.path() + "/" + name + ".vs";
        // The scene renders itself into VornBench.png, which each run keeps under its own name.
        std::ofstream(script) << "threads " << threads << ";\ninclude \"" << VORN_BENCH_SCENE << "\";\n"
                              << "fs copy \"VornBench.png\", \"" << name << ".png\";\n";
        ProgramRun run = runVornbench(dir.path(), script);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        std::string figures = stageFigures(run.output);
        std::string picture = readFile(dir.path() + "/" + name + ".png");
        ASSERT_FALSE(picture.empty()) << run.output;
        if (threads == 1) {
            for (char const* stage :
                 {"Building global KD", "Building caustics KD", "Building precomputed KD", "FG pass 2/2"})
                EXPECT_NE(figures.find(stage), std::string::npos) << stage << "\n" << run.output;
            referenceFigures = figures;
            reference = picture;
            continue;
        }
        EXPECT_EQ(figures, referenceFigures) << threads << " threads";
        EXPECT_TRUE(picture == reference)
            << "1 thread against " << threads << ": "
            << firstDifference(dir.path() + "/gi_1.png", dir.path() + "/" + name + ".png");
    }
    ::unsetenv("VORNBENCH_AA");
}

// The README's rule for the irradiance cache: the first scene (gi_box, at 64 x 48) with the
// pre-pass filling the cache and the final render making no samples of its own renders the same
// file on 1 and 2 threads, with its indirect light (the ceiling, lit by nothing else, is not black).
TEST_F(ThreadIndependentRender, ThePrePassAndNoNewSamplesGiveTheFirstSceneOnAnyThreads) {
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::setenv("VORN_EXAMPLE_SIZE", "small", 1), 0);
    // The two lines as the README gives them.
    const std::string readme = readFile(VORN_README);
    std::string lines;
    for (const char* start : {"\n    fg prerender ", "\n    fg gradientsFlags "}) {
        const size_t at = readme.find(start, readme.find("## Same picture on any thread count"));
        ASSERT_NE(at, std::string::npos) << start;
        lines += readme.substr(at + 5, readme.find('\n', at + 1) - at - 5) + "\n";
    }
    std::string reference;
    for (int threads : {1, 2}) {
        std::string name = "box_" + std::to_string(threads);
        std::string script = dir.path() + "/" + name + ".vs";
        std::ofstream(script) << "threads " << threads << ";\n"
                              << lines << "include \"" << VORN_EXAMPLES_DIR << "/gi_box.vs\";\n"
                              << "fs copy \"gi_box.png\", \"" << name << ".png\";\n";
        ProgramRun run = runVornbench(dir.path(), script);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("FG pass 2/2"), std::string::npos) << run.output;
        std::string picture = readFile(dir.path() + "/" + name + ".png");
        ASSERT_FALSE(picture.empty()) << run.output;
        if (threads == 1) {
            Image box;
            ASSERT_TRUE(loadPng(dir.path() + "/" + name + ".png", box));
            Rgb ceiling = box.at({box.width / 2, 1});
            EXPECT_GT(ceiling.r + ceiling.g + ceiling.b, 0.1) << "the ceiling takes indirect light";
            reference = picture;
            continue;
        }
        EXPECT_TRUE(picture == reference)
            << "1 thread against 2: "
            << firstDifference(dir.path() + "/box_1.png", dir.path() + "/box_2.png");
    }
    ::unsetenv("VORN_EXAMPLE_SIZE");
}

} // namespace

// The path engine ("sett renderMode mlt") run by the built vornbench: a box lit by a rectangle
// light rendered by Metropolis light transport and by the ray tracer agree region by region, and
// so do a material mesh, a LightWave object and a floor under an inverse-square point light; a
// render stopped by Control-C or a terminate request still saves the image gathered so far.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "png_read.h"
#include "closed_box.h"
#include "gi_compare.h"
#include "program_run.h"
#include "window_room.h"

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
            for (int x = bx; x < bx + B; x++)
                sum += image.channel(x, y, 1);
        return sum / (B * B);
    }
    static double mean(Image const& image) {
        double sum = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                sum += image.channel(x, y, 1);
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
    ProgramRun run = runVornbench(
        dir.path(), script("mlt", "sett renderMode mlt 1000 512;\nsett outputTo 'mlt.png';\nrender;\n"));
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
    for (Image const* image : {&traced, &metropolis})
        EXPECT_LT(region(*image, 32, 32), 0.3 * region(*image, 16, 32));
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
        pid_t pid = startVornbench(dir.path(), script(c.name, "sett renderMode mlt 1000 0;\nsett outputTo '" +
                                                                  png + "';\nrender;\n"));
        ASSERT_GT(pid, 0);
        // Once the chains have made some 64 mutations a pixel (the statistics line says so), stop
        // them: enough for the picture to show the scene, far from what a finished run makes.
        auto const giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (mutationsPerPixel(vornbenchOutput(dir.path())) < 64 &&
               std::chrono::steady_clock::now() < giveUp)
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

// A small lamp halfway between a floor and a ceiling, both white (albedo 0.7) and 4 apart, seen
// edge-on from the side by a camera at the lamp's height: the lower half of the picture shows the
// floor, the upper half the ceiling. The lamp is a one-sided emitter facing down or up, made as a
// rectangle light, as a shape light on a rectangle and as a group of two shape rectangles side by
// side. Paths of at most three vertices (light, surface, eye), so only direct light counts: a
// lamp facing down lights the floor by the closed form of a small area emitter and leaves the
// ceiling black; turned up, it lights the ceiling and the floor stays black, since nothing may
// leave the back of a one-sided emitter.
class OneSidedLamp : public testing::Test {
protected:
    static constexpr int W = 48, H = 36;
    static constexpr double power = 30, side = 0.5, height = 2, albedo = 0.7;

    struct Kind {
        const char* name;
        const char* down; // the lamp statements facing down and facing up
        const char* up;
    };

    // Renders the scene with the lamp in the given mode; false when no picture of the size came.
    bool run(const char* name, std::string const& lamp, std::string const& mode, Image& image) {
        std::string path = dir.path() + "/" + name + ".vs";
        std::ofstream(path)
            << "texture white color (0.7, 0.7, 0.7);\n"
               "surface matte shaded white;\n"
               "blend opaque total;\n"
               "objectAdd wall (0, 0, 0), (0, 1, 0), matte, opaque;\n"
               "objectAdd wall (0, 4, 0), (0, -1, 0), matte, opaque;\n"
            << lamp
            << "camera perspective (48, 36), 36, (0, 2, 5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
               "sett recurse 3;\n"
            << mode << "sett outputTo '" << name << ".png';\nrender;\n";
        ProgramRun r = runVornbench(dir.path(), path);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("!!!"), std::string::npos) << r.output;
        bool loaded = loadPng(dir.path() + "/" + name + ".png", image);
        EXPECT_TRUE(loaded) << name;
        return loaded && image.width == W && image.height == H;
    }
    // Mean of the green channel over the rows [y0, y1).
    static double rows(Image const& image, int y0, int y1) {
        double sum = 0;
        for (int y = y0; y < y1; y++)
            for (int x = 0; x < W; x++)
                sum += image.channel(x, y, 1);
        return sum / ((y1 - y0) * W);
    }
    // The closed form of what the floor (or the ceiling, by symmetry) shows through the pixels of
    // the rows [y0, y1) under the lamp facing it: albedo times the irradiance of a small emitter,
    // power A cos cos / (pi d^2), each cosine h / d; rays that miss the plane count 0.
    static double closedForm(int y0, int y1) {
        double sum = 0;
        for (int y = y0; y < y1; y++)
            for (int x = 0; x < W; x++) {
                // The ray through the pixel's centre from (0, 2, 5), focal length 36 pixels.
                double dx = (x + 0.5 - W / 2) / 36, dy = -(y + 0.5 - H / 2) / 36, dz = -1;
                if (!(dy < 0)) continue;
                double t = height / -dy;
                double px = dx * t, pz = 5 + dz * t;
                double d2 = px * px + height * height + pz * pz;
                double e = power * side * side * height * height / (M_PI * d2 * d2);
                sum += std::min(1.0, albedo * e);
            }
        return sum / ((y1 - y0) * W);
    }

    TempDir dir{"vornbench_mlt_side"};
};

TEST_F(OneSidedLamp, LightsOnlyTheSideItFacesUnderEveryRenderer) {
    const Kind kinds[] = {
        {"rectangle",
         "lightAdd rectangle (0, 2, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (0.5, 0.5), (30, 30, 30);\n",
         "lightAdd rectangle (0, 2, 0) @ axes((1, 0, 0), (0, 0, 1), (0, 1, 0)), (0.5, 0.5), (30, 30, 30);\n"},
        // A shape rectangle faces the side its second edge turns toward its first.
        {"shape",
         "shape lamp rectangle (-0.25, 2, -0.25), (0, 0, 0.5), (0.5, 0, 0);\nlightAdd shape {lamp}, {(30, "
         "30, 30)};\n",
         "shape lamp rectangle (-0.25, 2, -0.25), (0.5, 0, 0), (0, 0, 0.5);\nlightAdd shape {lamp}, {(30, "
         "30, 30)};\n"},
        {"group",
         "shape a rectangle (-0.25, 2, -0.25), (0, 0, 0.5), (0.25, 0, 0);\n"
         "shape b rectangle (0, 2, -0.25), (0, 0, 0.5), (0.25, 0, 0);\nlightAdd shape {a, b}, {(30, 30, "
         "30)};\n",
         "shape a rectangle (-0.25, 2, -0.25), (0.25, 0, 0), (0, 0, 0.5);\n"
         "shape b rectangle (0, 2, -0.25), (0.25, 0, 0), (0, 0, 0.5);\nlightAdd shape {a, b}, {(30, 30, "
         "30)};\n"},
    };
    // The rows of the floor and of the ceiling, leaving out the two around the horizon.
    int const floor0 = H / 2 + 1, ceiling1 = H / 2 - 1;
    double const lit = closedForm(floor0, H);
    ASSERT_GT(lit, 0.05); // bright enough that the noise of the Metropolis picture averages out
    for (Kind const& k : kinds) {
        SCOPED_TRACE(k.name);
        for (bool down : {true, false}) {
            SCOPED_TRACE(down ? "facing down" : "facing up");
            std::string lamp = down ? k.down : k.up;
            std::string tag = std::string(k.name) + (down ? "_down" : "_up");
            Image traced, metropolis;
            // Many start-up paths: they measure the picture's brightness, to about a percent.
            if (!run((tag + "_rt").c_str(), lamp, "", traced) ||
                !run((tag + "_mlt").c_str(), lamp, "sett renderMode mlt 16000 256;\n", metropolis))
                continue;
            for (Image const* image : {&traced, &metropolis}) {
                bool const mlt = image == &metropolis;
                SCOPED_TRACE(mlt ? "mlt" : "raytrace");
                double facing = down ? rows(*image, floor0, H) : rows(*image, 0, ceiling1);
                double behind = down ? rows(*image, 0, ceiling1) : rows(*image, floor0, H);
                // The lit side by the closed form (the Metropolis picture within its noise), the
                // side behind the lamp black but for the grain a mutation may leave near the horizon.
                EXPECT_NEAR(facing, lit, (mlt ? 0.08 : 0.04) * lit);
                EXPECT_LT(behind, 0.01 * lit);
            }
        }
    }
}

} // namespace

namespace {

// Every kind of surface the ray tracer renders takes part in Metropolis paths, and an
// inverse-square point light lights paths as it lights the ray tracer's picture. Each scene is
// rendered by both; the regions compared must agree within the Metropolis picture's noise.
class MetropolisMatchesRayTracer : public testing::Test {
protected:
    struct Region {
        const char* what;
        int x0, y0, x1, y1;
    };
    struct Scene {
        const char* name;
        std::string script; // without the render lines
        const char* render; // the command that renders the frame
        std::vector<Region> regions;
    };

    // Renders the scene in the given mode; false when no picture of the size came.
    bool run(std::string const& name, std::string const& script, std::string const& mode, const char* render,
             int w, int h, Image& image) {
        std::string path = dir.path() + "/" + name + ".vs";
        std::ofstream(path) << script << mode << "sett outputTo '" << name << ".png';\n" << render << ";\n";
        ProgramRun r = runVornbench(dir.path(), path);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("!!!"), std::string::npos) << r.output;
        bool loaded = loadPng(dir.path() + "/" + name + ".png", image);
        EXPECT_TRUE(loaded) << name;
        return loaded && image.width == w && image.height == h;
    }
    // The mean of the three channels over a region.
    static double mean(Image const& image, Region const& r) {
        double sum = 0;
        for (int y = r.y0; y < r.y1; y++)
            for (int x = r.x0; x < r.x1; x++)
                for (int c = 0; c < 3; c++)
                    sum += image.channel(x, y, c);
        return sum / (3.0 * (r.x1 - r.x0) * (r.y1 - r.y0));
    }

    // Few start-up paths and many mutations a pixel: the chains forget where they started.
    static constexpr const char* metropolis = "sett renderMode mlt 2000 1024;\n";
    TempDir dir{"vornbench_mlt_kinds"};
};

// A white back wall lit by a lamp above the camera, with an object in front of its left half (a
// quad 2 wide and 2 high); paths of at most three vertices, the direct light both renderers
// compute.
std::string wallScene(std::string const& object) {
    return "texture white color (0.7, 0.7, 0.7);\n"
           "surface matte shaded white;\n"
           "blend opaque total;\n"
           "objectAdd wall (0, 0, -2), (0, 0, 1), matte, opaque;\n" +
           object +
           "lightAdd rectangle (0, 2, 3) @ axes((1, 0, 0), (0, 1, 0), (0, 0, -1)), (1, 1), (30, 30, 30);\n"
           "camera perspective (64, 48), 48, (0, 0, 6) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
           "sett recurse 3;\n";
}

// A LightWave object of one square over x in [-2.5, -0.5], y in [-1, 1] at z = 0, with a
// double-sided orange surface of diffuse 0.8 (the conversion wraps it in a grey filter and a side
// switch), placed by a LightWave scene.
void writeLightWaveSquare(std::string const& dir) {
    LwoBytes surface = lwoSurface("Paint");
    surface.sub("COLR", LwoBytes().vec(0.9f, 0.5f, 0.2f).vx(0));
    surface.sub("DIFF", LwoBytes().f4(0.8f).vx(0));
    surface.sub("SIDE", LwoBytes().u2(3));
    std::ofstream(dir + "/square.lwo", std::ios::binary)
        << lwoOneQuad("Paint", surface, {{-2.5f, -1, 0}, {-0.5f, -1, 0}, {-0.5f, 1, 0}, {-2.5f, 1, 0}});
    std::ofstream(dir + "/square.lws") << "LWSC\n5\n\nLoadObjectLayer 1 10000000 square.lwo\n";
}

TEST_F(MetropolisMatchesRayTracer, EverySurfaceKindTakesPartInPaths) {
    writeLightWaveSquare(dir.path());
    // The wall beside the object, right of the middle, and the object itself (its pixels for a
    // quad at z = -1 (the mesh) and at z = 0 (the LightWave square), kept off its edges); through
    // the glass, the wall below the lamp.
    Region const wall{"wall", 40, 8, 56, 24};
    const Scene scenes[] = {
        {"mesh",
         wallScene("vertexMap corners, 3;\n"
                   "vertexData corners, 0, {-2.5,-1,-1, -0.5,-1,-1, -0.5,1,-1, -2.5,1,-1};\n"
                   "mesh square;\n"
                   "meshOp square, points, corners;\n"
                   "meshAddPoly square, 0, {0, 1, 2, 3};\n"
                   "material paint;\n"
                   "materialSet paint color (0.9, 0.5, 0.2);\n"
                   "meshOp square, tag, 0, material, paint;\n"
                   "group select 'square';\n"
                   "group attachSet mesh square;\n"
                   "group select;\n"),
         "render",
         {wall, {"mesh", 17, 19, 27, 29}}},
        {"lightwave",
         "lw sceneLoad \"square.lws\", 0;\n" + wallScene(""),
         "anim renderFrame 0",
         {wall, {"LightWave square", 15, 19, 25, 29}}},
        // A slab of glass (two planes 0.2 apart) across the whole view, and the lamp behind it,
        // facing the wall: every path to the camera passes the glass, and none from the lamp can
        // reach the glass (no caustics, which the ray tracer does not render). Paths of five
        // vertices: lamp, wall, both faces of the slab, eye. Few of the mutations of such paths
        // succeed, so the picture is grainy, single pixels far above their mean: the lamp is dim
        // enough that none is clipped, and the region compared is large.
        {"glass",
         "texture white color (0.7, 0.7, 0.7);\n"
         "surface matte shaded white;\n"
         "surface glass glass2 1.5;\n"
         "blend opaque total;\n"
         "objectAdd wall (0, 0, -2), (0, 0, 1), matte, opaque;\n"
         "objectAdd wall (0, 0, 1), (0, 0, 1), glass, opaque;\n"
         "objectAdd wall (0, 0, 0.8), (0, 0, -1), glass, opaque;\n"
         "lightAdd rectangle (0, 2.5, -1) @ axes((1, 0, 0), (0, 1, 0), (0, 0, -1)), (2, 1), (1, 1, 1);\n"
         "camera perspective (64, 48), 48, (0, 0, 6) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
         "sett recurse 5;\n",
         "render",
         {{"wall below the lamp, through the glass", 16, 0, 48, 16}}},
    };
    for (Scene const& s : scenes) {
        SCOPED_TRACE(s.name);
        Image traced, paths;
        if (!run(std::string(s.name) + "_rt", s.script, "", s.render, 64, 48, traced) ||
            !run(std::string(s.name) + "_mlt", s.script, metropolis, s.render, 64, 48, paths))
            continue;
        for (Region const& r : s.regions) {
            SCOPED_TRACE(r.what);
            double t = mean(traced, r), m = mean(paths, r);
            EXPECT_GT(t, 0.05); // lit in the ray tracer's picture
            EXPECT_NEAR(m, t, 0.08 * t + 3.0 / 255);
        }
    }
}

// A glass ball of radius 1 in front of the left half of a white wall, lit by a wide lamp between
// the ball and the wall that faces the wall (so no light reaches the ball from the lamp: no
// caustics, which the ray tracer does not render). Through the ball the camera sees the lit wall,
// beside it the wall directly: Metropolis paths switch between passing the glass (lamp, wall, two
// ball faces, eye) and not (lamp, wall, eye). Both renderers must agree inside the ball and beside
// it. Of index 1 the ball bends nothing, and what shows through it is what shows at the mirror
// place right of the middle, where the wall is seen directly. Metropolis once kept the glass
// vertex the camera sees turned into the ball after remaking the path behind it; such paths
// could then never be replaced by paths beside the ball, and the ball came out far too bright,
// the wall beside it far too dark.
TEST_F(MetropolisMatchesRayTracer, GlassBallInFrontOfALitWall) {
    // Inside the ball's outline (centre (22.4, 24), radius about 9.8 pixels) and its mirror image
    // about the picture's middle column.
    Region const inside{"inside the ball", 16, 18, 29, 30},
        beside{"the wall beside the ball", 35, 18, 48, 30};
    for (const char* index : {"1", "1.5"}) {
        SCOPED_TRACE(testing::Message() << "index " << index);
        std::string const scene =
            std::string("texture white color (0.7, 0.7, 0.7);\n"
                        "surface matte shaded white;\n"
                        "surface glass glass2 ") +
            index +
            ";\n"
            "blend opaque total;\n"
            "objectAdd wall (0, 0, -2), (0, 0, 1), matte, opaque;\n"
            "objectAdd sphere (-1, 0, 1), 1, glass, opaque;\n"
            "lightAdd rectangle (0, 0, -1) @ axes((1, 0, 0), (0, 1, 0), (0, 0, -1)), (6, 4), (1, 1, 1);\n"
            "camera perspective (64, 48), 48, (0, 0, 6) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
            "sett recurse 5;\n";
        std::string tag = std::string("ball_") + (index[1] ? "15" : "1");
        Image traced, paths;
        // More mutations a pixel than the other scenes: a chain goes into and out of the ball
        // only by remaking the eye's view of it, which few mutations manage.
        if (!run(tag + "_rt", scene, "", "render", 64, 48, traced) ||
            !run(tag + "_mlt", scene, "sett renderMode mlt 2000 4096;\n", "render", 64, 48, paths))
            continue;
        if (index[1] == 0) {
            EXPECT_NEAR(mean(traced, inside), mean(traced, beside), 0.03 * mean(traced, beside));
        }
        for (Region const& r : {inside, beside}) {
            SCOPED_TRACE(r.what);
            double t = mean(traced, r), m = mean(paths, r);
            EXPECT_GT(t, 0.3); // lit in the ray tracer's picture
            EXPECT_NEAR(m, t, 0.08 * t + 3.0 / 255);
        }
    }
}

// A floor of albedo 0.8 under an inverse-square point light of power 10 one unit above it, seen
// straight down from four units up. At a horizontal distance r the floor shows its albedo times
// the irradiance P / (4 pi) cos / d^2, with d^2 = 1 + r^2 and cos = 1 / d. Compared ring by ring
// around the point below the light: the ray tracer against that closed form, the Metropolis
// picture against the ray tracer.
TEST_F(MetropolisMatchesRayTracer, InverseSquarePointLightAtEveryDistance) {
    constexpr int W = 48, H = 48;
    constexpr double albedo = 0.8, power = 10, height = 1;
    std::string const scene =
        "texture grey color (0.8, 0.8, 0.8);\n"
        "surface matte shaded grey;\n"
        "blend opaque total;\n"
        "objectAdd wall (0, 0, 0), (0, 1, 0), matte, opaque;\n"
        "lightAdd fadePoint (0, 1, 0), (10, 10, 10);\n"
        "camera perspective (48, 48), 24, (0, 4, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n"
        "sett recurse 3;\n";
    Image traced, paths;
    if (!run("fade_rt", scene, "", "render", W, H, traced) ||
        !run("fade_mlt", scene, metropolis, "render", W, H, paths))
        return;
    struct Ring {
        double r0, r1;
        double rt, mlt, closed;
        int n;
    } rings[] = {{0, 0.5, 0, 0, 0, 0}, {0.5, 1, 0, 0, 0, 0}, {1, 1.5, 0, 0, 0, 0}, {1.5, 2.5, 0, 0, 0, 0}};
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            // The floor point through the pixel's centre: focal length 24 pixels, 4 units down.
            double fx = (x + 0.5 - W / 2) / 24 * 4, fz = (y + 0.5 - H / 2) / 24 * 4;
            double r = std::sqrt(fx * fx + fz * fz), d2 = height * height + r * r;
            double closed = albedo * power / (4 * M_PI) * (height / std::sqrt(d2)) / d2;
            for (Ring& k : rings)
                if (r >= k.r0 && r < k.r1) {
                    k.rt += traced.channel(x, y, 1);
                    k.mlt += paths.channel(x, y, 1);
                    k.closed += closed;
                    k.n++;
                }
        }
    for (Ring const& k : rings) {
        SCOPED_TRACE(testing::Message() << "ring " << k.r0 << " to " << k.r1);
        double rt = k.rt / k.n, mlt = k.mlt / k.n, closed = k.closed / k.n;
        EXPECT_NEAR(rt, closed, 0.03 * closed + 1.0 / 255);
        EXPECT_NEAR(mlt, rt, 0.06 * rt + 1.0 / 255);
    }
}

} // namespace

namespace {

// A closed white box (albedo 0.75; 4 wide, 4 high, 6 deep) lit by a 1 x 1 light just below the
// ceiling that faces down, the camera inside at one end looking at the far wall with the light
// in view: most of the light on the walls has bounced, some of it many times, and the ceiling
// gets none straight from the light. Path tracing (model 30100, paths meeting up to ten surfaces)
// and the path engine (paths of up to 12 vertices: the light, ten surfaces, the eye) must agree
// wall by wall. The path engine shows the light itself, which the ray tracer never does.
std::string closedBox(bool metropolis) {
    std::string text =
        metropolis ? "surface wall shaded white;\n" : "fg rays 512;\nsurface wall diffuse white, 30100;\n";
    text =
        "texture white color (0.75, 0.75, 0.75);\n" + text + "blend opaque total;\n" + closedBoxWalls +
        "lightAdd rectangle (0, 3.99, -0.5) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (16, 16, 16);\n"
        "camera perspective (64, 48), 38.4, (0, 2, 3.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        "sett imageSampler rotUniform 4;\n";
    if (metropolis) text += "sett renderMode mlt 4000 512;\nsett recurse 12;\n";
    return text;
}

TEST(MetropolisClosedBox, MatchesPathTracingWallByWall) {
    TempDir dir{"vornbench_mlt_box"};
    ASSERT_TRUE(dir.ok());
    Image pictures[2];
    for (int m = 0; m < 2; m++) {
        std::string name = m ? "mlt" : "pt";
        std::string path = dir.path() + "/" + name + ".vs";
        std::ofstream(path) << closedBox(m == 1) << "sett outputTo '" << name << ".png';\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), path);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        ASSERT_TRUE(loadPng(dir.path() + "/" + name + ".png", pictures[m])) << name;
        ASSERT_EQ(pictures[m].width, 64);
        ASSERT_EQ(pictures[m].height, 48);
    }
    Image const& traced = pictures[0];
    Image const& paths = pictures[1];
    struct Region {
        const char* what;
        int x0, y0, x1, y1;
    } const regions[] = {
        // The light spans columns 28 to 36 and rows 4 to 8.
        {"ceiling left of the light", 3, 0, 23, 4},
        {"ceiling right of the light", 41, 0, 61, 4},
        {"floor", 6, 40, 58, 48},
        {"far wall", 20, 14, 44, 30},
        {"left wall", 0, 14, 8, 34},
        {"right wall", 56, 14, 64, 34},
    };
    // The mean of the three channels over a region, and the standard error of that mean.
    auto measure = [](Image const& image, Region const& r, double& sigma) {
        double sum = 0, sq = 0;
        int n = 0;
        for (int y = r.y0; y < r.y1; y++)
            for (int x = r.x0; x < r.x1; x++, n++) {
                double v = (image.channel(x, y, 0) + image.channel(x, y, 1) + image.channel(x, y, 2)) / 3;
                sum += v;
                sq += v * v;
            }
        double mean = sum / n;
        sigma = std::sqrt(std::max(0.0, sq / n - mean * mean) / (n - 1));
        return mean;
    };
    for (Region const& r : regions) {
        SCOPED_TRACE(r.what);
        double st, sm;
        double t = measure(traced, r, st), m = measure(paths, r, sm);
        ASSERT_GT(t, 0.1) << "every wall is lit";
        EXPECT_NEAR(m, t, 3 * std::hypot(st, sm) + 0.05 * t + 1.5 / 255) << "ratio " << m / t;
    }
    // The light's middle: white in the path engine's picture, the dim ceiling in the ray tracer's.
    for (int y = 5; y < 8; y++)
        for (int x = 30; x < 34; x++) {
            EXPECT_GT(paths.channel(x, y, 1), 0.99) << x << ", " << y;
            EXPECT_LT(traced.channel(x, y, 1), 0.6) << x << ", " << y;
        }
}

} // namespace

namespace {

// An emitting object and the shape light that emits through it (`lightAdd shapeSurfaced`, or a
// mesh whose material emits) are one emitter: a path that a camera subpath ends on the object
// and a light subpath starts on the light is one path, counted once. A floor square of albedo
// 0.8 under a lamp of radiance L, seen straight down from below the lamp (the camera does not
// see the lamp): a 1 x 1 quad facing down at height 1 (as a shape light and as an emitting mesh)
// and a sphere of radius 0.3 at height 1.3. The floor shows 0.8 / pi times the irradiance, which
// has a closed form: (L / 2) |sum of the edges' angles times their normals' y| under the quad,
// pi L (r / d)^2 cos under the sphere (the sphere lies above the floor's horizon).
class SurfacedEmitter : public testing::Test {
protected:
    static constexpr int W = 48, H = 36, B = 12;
    // The white floor every scene here stands on: 6 x 6 about the origin, seen from above.
    static constexpr char const* whiteFloor =
        "threads 2;\n"
        "texture white color (0.8, 0.8, 0.8);\n"
        "surface floor diffuse white, 0;\n"
        "blend opaque total;\n"
        "objectAdd rectangle (-3, 0, -3), (6, 0, 0), (0, 0, 6), 0, floor, "
        "opaque;\n";
    static constexpr double focal = 24, height = 0.9, albedo = 0.8;

    // The floor point through the pixel's centre.
    static void floorPoint(int x, int y, double p[3]) {
        p[0] = (x + 0.5 - W / 2) / focal * height;
        p[1] = 0;
        p[2] = (y + 0.5 - H / 2) / focal * height;
    }
    // What the floor shows at p under the quad of radiance L: the corners in order round it.
    static double underQuad(double const p[3], double L) {
        const double c[4][3] = {{-0.5, 1, -0.5}, {0.5, 1, -0.5}, {0.5, 1, 0.5}, {-0.5, 1, 0.5}};
        double sum = 0;
        for (int i = 0; i < 4; i++) {
            double a[3], b[3];
            for (int k = 0; k < 3; k++) {
                a[k] = c[i][k] - p[k];
                b[k] = c[(i + 1) % 4][k] - p[k];
            }
            double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
            double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
            double angle =
                std::acos(std::clamp((a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb), -1.0, 1.0));
            double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
            double ln = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            sum += angle * n[1] / ln;
        }
        return albedo / M_PI * std::fabs(sum) * L / 2;
    }
    // What the floor shows at p under the sphere of radiance L.
    static double underSphere(double const p[3], double L) {
        double d2 = p[0] * p[0] + 1.3 * 1.3 + p[2] * p[2];
        return albedo * L * 0.3 * 0.3 * 1.3 / (d2 * std::sqrt(d2));
    }
    static double region(Image const& image, int bx, int by) {
        double sum = 0;
        for (int y = by; y < by + B; y++)
            for (int x = bx; x < bx + B; x++)
                for (int c = 0; c < 3; c++)
                    sum += image.channel(x, y, c);
        return sum / (3.0 * B * B);
    }

    TempDir dir{"vornbench_mlt_surfaced"};
};

// The lamp's statements (in a group of its own: with the names they use) with its geometry given
// at scale k about the point y up from where it is placed: placed directly, k = 1 and y = 1; placed through
// instances of overall scale s, k = 1 / s and y = 0.
std::string quadLamp(double k, double y) {
    auto n = [](double v) { return std::to_string(v); };
    return "texture lampTex color (2, 2, 2);\nsurface glow light lampTex;\nblend opaque total;\n"
           "shape lamp rectangle (" +
           n(-0.5 * k) + ", " + n(y) + ", " + n(-0.5 * k) + "), (0, 0, " + n(k) + "), (" + n(k) +
           ", 0, 0);\nlightAdd shapeSurfaced {lamp}, {glow}, {opaque};\n";
}
std::string sphereLamp(double k, double y) {
    auto n = [](double v) { return std::to_string(v); };
    return "texture lampTex color (6, 6, 6);\nsurface glow light lampTex;\nblend opaque total;\nshape lamp "
           "sphere (0, " +
           n(y + 0.3 * k) + ", 0), " + n(0.3 * k) + ";\nlightAdd shapeSurfaced {lamp}, {glow}, {opaque};\n";
}
std::string meshLamp(double k, double y) {
    auto p = [&](double x, double z) {
        return std::to_string(x * k) + "," + std::to_string(y) + "," + std::to_string(z * k);
    };
    return "vertexMap quadPts, 3;\nvertexData quadPts, 0, {" + p(-0.5, -0.5) + ", " + p(0.5, -0.5) + ", " +
           p(0.5, 0.5) + ", " + p(-0.5, 0.5) +
           "};\nmesh quad;\nmeshOp quad, points, quadPts;\nmeshAddPoly quad, 0, {0, 1, 2, 3};\n"
           "material glowMat;\nmaterialSet glowMat color (1, 1, 1);\n"
           "materialSet glowMat diffuse 0;\nmaterialSet glowMat light 2;\n"
           "meshOp quad, tag, 0, material, glowMat;\ngroup attachSet mesh quad;\n";
}

// Each lamp placed directly, and through an instance whose lights are sampled (`, light`) at
// scales 0.5 and 2 and two instances deep (scale 2 inside scale 0.5): through instances the
// object and its light are one emitter as well, and the floor shows the same closed form.
TEST_F(SurfacedEmitter, MetropolisCountsTheEmitterAndItsLightOnce) {
    struct Lamp {
        const char* name;
        std::string (*statements)(double k, double y);
        bool sphere;
        double L;
        double shortfall; // what the path tracer of the same scene shows below the closed form too
    } const lamps[] = {
        {"quad", quadLamp, false, 2, 0},
        {"sphere", sphereLamp, true, 6, 0.03},
        {"mesh", meshLamp, false, 2, 0},
    };
    struct Placement {
        const char* name;
        double scale; // the instance's; 0 for the lamp placed directly
        bool twoDeep; // inside a second instance at scale 0.5 (the first then at 2)
    } const placements[] = {
        {"direct", 0, false}, {"x0.5", 0.5, false}, {"x2", 2, false}, {"nested", 1, true}};
    for (Lamp const& lamp : lamps)
        for (Placement const& place : placements) {
            std::string name = std::string(lamp.name) + "_" + place.name;
            SCOPED_TRACE(name);
            std::string statements;
            if (place.scale == 0) {
                // A mesh needs a group of its own: an object set cannot join the scene's default group.
                statements =
                    std::string("group select 'lamp';\n") + lamp.statements(1, 1) + "group select;\n";
            } else if (!place.twoDeep) {
                statements = "group selectInstance 'lamp';\n" + lamp.statements(1 / place.scale, 0) +
                             "group select;\ninstanceAdd 'lamp', (0, 1, 0) @ <0, 0, 0> * " +
                             std::to_string(place.scale) + ", light;\n";
            } else {
                statements =
                    "sett instanceRecurse 2;\ngroup selectInstance 'lamp';\n" + lamp.statements(1, 0) +
                    "group selectInstance 'holder';\ninstanceAdd 'lamp', (0, 0, 0) @ <0, 0, 0> * 2, "
                    "light;\ngroup select;\ninstanceAdd 'holder', (0, 1, 0) @ <0, 0, 0> * 0.5, light;\n";
            }
            SCOPED_TRACE(statements);
            std::string path = dir.path() + "/" + name + ".vs";
            std::ofstream(path)
                << whiteFloor << statements
                << "camera perspective (48, 36), 24, (0, 0.9, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, "
                   "0));\n"
                   "sett renderMode mlt 20000 256;\nsett recurse 3;\n"
                   "sett outputTo '"
                << name << ".png';\nrender;\n";
            ProgramRun run = runVornbench(dir.path(), path);
            ASSERT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
            Image image;
            ASSERT_TRUE(loadPng(dir.path() + "/" + name + ".png", image));
            ASSERT_EQ(image.width, W);
            ASSERT_EQ(image.height, H);
            // The closed form, region by region and over the whole picture. The picture's mean is the
            // brightness the start-up paths measure (20000 of them: within about 1%); a region's mean
            // carries the mutations' noise too (about 8% at 64 mutations a pixel, half that at 256).
            // Pixels are written in 8 bits: a level's truncation on top.
            double all = 0, allClosed = 0;
            for (int by = 0; by < H; by += B)
                for (int bx = 0; bx < W; bx += B) {
                    double closed = 0;
                    for (int y = by; y < by + B; y++)
                        for (int x = bx; x < bx + B; x++) {
                            double p[3];
                            floorPoint(x, y, p);
                            closed += lamp.sphere ? underSphere(p, lamp.L) : underQuad(p, lamp.L);
                        }
                    closed /= B * B;
                    double m = region(image, bx, by);
                    all += m;
                    allClosed += closed;
                    EXPECT_NEAR(m, closed, (0.1 + lamp.shortfall) * closed + 1.0 / 255)
                        << "region " << bx / B << ", " << by / B << ": ratio " << m / closed;
                }
            EXPECT_NEAR(all, allClosed, (0.03 + lamp.shortfall) * allClosed + 6.0 / 255)
                << "ratio " << all / allClosed;
        }
}

// A one-sided emitting object sends nothing from its back: seen from above, the back of the
// lamp facing down is black in the path engine's picture as in the ray tracer's, while the floor
// beside it is lit, about 0.05 (an emitting object alone and one with its shape light alike).
TEST_F(SurfacedEmitter, NothingLeavesTheBackOfAOneSidedEmitter) {
    std::string const lamps[] = {
        "objectAdd rectangle (-0.5, 1, -0.5), (0, 0, 1), (1, 0, 0), 0, glow, opaque;\n",
        "shape lamp rectangle (-0.5, 1, -0.5), (0, 0, 1), (1, 0, 0);\n"
        "lightAdd shapeSurfaced {lamp}, {glow}, {opaque};\n"};
    int i = 0;
    for (std::string const& lamp : lamps)
        for (bool mlt : {false, true}) {
            std::string name = "back" + std::to_string(i++);
            SCOPED_TRACE(name + (mlt ? " (mlt)\n" : " (ray traced)\n") + lamp);
            std::string path = dir.path() + "/" + name + ".vs";
            // From (0, 5, 0) straight down with a focal length of 48 pixels: the lamp 4 below covers
            // the 12 x 12 pixels about the middle, the floor the rest.
            std::ofstream(path)
                << whiteFloor << "texture lampTex color (2, 2, 2);\nsurface glow light lampTex;\n"
                << lamp
                << "camera perspective (48, 36), 48, (0, 5, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, "
                   "0));\n"
                << (mlt ? "sett renderMode mlt 4000 64;\nsett recurse 3;\n" : "") << "sett outputTo '" << name
                << ".png';\nrender;\n";
            ProgramRun run = runVornbench(dir.path(), path);
            ASSERT_EQ(run.status, 0) << run.output;
            Image image;
            ASSERT_TRUE(loadPng(dir.path() + "/" + name + ".png", image));
            double back = 0, beside = 0;
            for (int y = 14; y < 22; y++)
                for (int x = 20; x < 28; x++) {
                    back += image.channel(x, y, 1) / 64;
                    beside += image.channel(x - 14, y, 1) / 64;
                }
            EXPECT_LT(back, 2.0 / 255) << "the lamp's back";
            // (The ray tracer's floor of model 0 takes light from lights only: none from the
            // object alone.)
            if (mlt || &lamp == &lamps[1]) {
                EXPECT_GT(beside, 0.03) << "the floor beside it";
            }
        }
}

// The quad lamp placed through an instance at scale 1 whose lights are sampled, in every form that
// holds a shape light there: the shape light itself, the same instance clipped by a clip map that
// cuts nothing away, one shape light over the quad's two halves, and the shape light inside a
// wrapper (a range limiter far beyond the scene). The object and its light are one emitter in each, and the
// floor shows the closed form under the quad. Paths of at most three vertices (lamp, floor, eye).
TEST_F(SurfacedEmitter, MetropolisPairsTheEmitterWhateverHoldsItsLightInAnInstance) {
    struct Form {
        const char* name;
        const char* light;     // the statements that make the lamp's light in the instance's group
        const char* placement; // the attributes of instanceAdd
    } const forms[] = {
        {"plain", "lightAdd shapeSurfaced {lamp}, {glow}, {opaque};\n", "light"},
        {"clipped", "lightAdd shapeSurfaced {lamp}, {glow}, {opaque};\n", "clipMap keep, light"},
        {"two shapes",
         "shape a rectangle (-0.5, 0, -0.5), (0, 0, 1), (0.5, 0, 0);\nshape b rectangle (0, 0, -0.5), (0, 0, "
         "1), "
         "(0.5, 0, 0);\nlightAdd shapeSurfaced {a, b}, {glow, glow}, {opaque, opaque};\n",
         "light"},
        {"wrapper", "light l shapeSurfaced {lamp}, {glow}, {opaque};\nlightAdd rangeLimiter l, 1000;\n",
         "light"},
    };
    std::vector<double> floors;
    for (Form const& form : forms) {
        SCOPED_TRACE(form.name);
        std::string name = std::string("held_") + form.name;
        std::string path = dir.path() + "/" + name + ".vs";
        std::ofstream(path)
            << whiteFloor
            << "texture keep color (1, 1, 1);\n"
               "group selectInstance 'lamp';\n"
               "texture lampTex color (2, 2, 2);\nsurface glow light lampTex;\nblend opaque total;\n"
               "shape lamp rectangle (-0.5, 0, -0.5), (0, 0, 1), (1, 0, 0);\n"
            << form.light << "group select;\ninstanceAdd 'lamp', (0, 1, 0) @ <0, 0, 0> * 1, "
            << form.placement
            << ";\n"
               "camera perspective (48, 36), 24, (0, 0.9, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, "
               "0));\n"
               "sett renderMode mlt 20000 256;\nsett recurse 3;\n"
               "sett outputTo '"
            << name << ".png';\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), path);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        Image image;
        ASSERT_TRUE(loadPng(dir.path() + "/" + name + ".png", image));
        ASSERT_EQ(image.width, W);
        ASSERT_EQ(image.height, H);
        // The whole floor against the closed form: the start-up paths set the picture's mean to
        // about 1%, the mutations spread it over the floor (a region within its noise, about 4%
        // at 256 mutations a pixel).
        double all = 0, allClosed = 0;
        for (int by = 0; by < H; by += B)
            for (int bx = 0; bx < W; bx += B) {
                double closed = 0;
                for (int y = by; y < by + B; y++)
                    for (int x = bx; x < bx + B; x++) {
                        double p[3];
                        floorPoint(x, y, p);
                        closed += underQuad(p, 2);
                    }
                closed /= B * B;
                double m = region(image, bx, by);
                all += m;
                allClosed += closed;
                EXPECT_NEAR(m, closed, 0.1 * closed + 1.0 / 255)
                    << "region " << bx / B << ", " << by / B << ": ratio " << m / closed;
            }
        EXPECT_NEAR(all, allClosed, 0.03 * allClosed + 6.0 / 255) << "ratio " << all / allClosed;
        floors.push_back(all);
    }
    // Each form against the plain instance.
    for (size_t i = 1; i < floors.size(); i++)
        EXPECT_NEAR(floors[i] / floors[0], 1.0, 0.04) << forms[i].name;
}

} // namespace

namespace {

// Surfaces whose kinds make no light transport paths ("reflect", the highlight of the lights,
// and the traced glossy kinds "statReflect", "qStatReflect" and "qStatDReflect") show black in
// the path engine's picture. Before the paths are traced, one "**! " line names them with their
// kinds (the script's names where the surface is a symbol); the ray tracer renders them and says
// nothing. A scene made of such surfaces alone has a black picture, for which the engine's own
// message still comes after the start-up.
TEST(PathlessSurfaces, MetropolisNamesTheSurfacesItRendersBlack) {
    TempDir dir{"vornbench_mlt_pathless"};
    ASSERT_TRUE(dir.ok());
    // The lamp lies out of the camera's view: a path from it straight into the eye would light
    // the picture of the glossy balls alone.
    std::string const lamp =
        "threads 2;\n"
        "blend opaque total;\n"
        "lightAdd rectangle (0, 5, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (30, 30, 30);\n"
        "camera perspective (32, 24), 32, (0, 1, 5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        "sett recurse 4;\n";
    std::string const glossy = "surface shiny reflect 20;\n"
                               "surface rough statReflect 0.3;\n"
                               "surface satin qStatReflect 0.3;\n"
                               "surface gloss qStatDReflect 0.3;\n"
                               "objectAdd sphere (-1.5, 0.5, 0), 0.5, shiny, opaque;\n"
                               "objectAdd sphere (-0.5, 0.5, 0), 0.5, rough, opaque;\n"
                               "objectAdd sphere (0.5, 0.5, 0), 0.5, satin, opaque;\n"
                               "objectAdd sphere (1.5, 0.5, 0), 0.5, gloss, opaque;\n";
    std::string const floor = "texture white color (0.7, 0.7, 0.7);\nsurface matte shaded white;\n"
                              "objectAdd wall (0, 0, 0), (0, 1, 0), matte, opaque;\n";
    std::string const named =
        "**! Metropolis does not render these surfaces, which show black in its picture";
    struct Case {
        const char* name;
        std::string scene, mode;
        bool warned, black;
    } const cases[] = {
        {"mixed", lamp + floor + glossy, "sett renderMode mlt 1000 4;\n", true, false},
        {"glossyOnly", lamp + glossy, "sett renderMode mlt 1000 4;\n", true, true},
        {"matteOnly", lamp + floor, "sett renderMode mlt 1000 4;\n", false, false},
        {"rayTraced", lamp + floor + glossy, "", false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.path() + "/" + c.name + ".vs";
        std::ofstream(path) << c.scene << c.mode << "sett outputTo '" << c.name << ".png';\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), path);
        EXPECT_EQ(run.status, 0) << run.output;
        size_t at = run.output.find(named);
        EXPECT_EQ(at != std::string::npos, c.warned) << run.output;
        if (at != std::string::npos) {
            std::string line = run.output.substr(at, run.output.find('\n', at) - at);
            for (const char* surface : {"'shiny' (reflect)", "'rough' (statReflect)",
                                        "'satin' (qStatReflect)", "'gloss' (qStatDReflect)"})
                EXPECT_NE(line.find(surface), std::string::npos) << surface << "\n" << line;
            EXPECT_EQ(line.find("matte"), std::string::npos) << line;
            // Before the paths are traced.
            EXPECT_LT(at, run.output.find("*** Light tracing")) << run.output;
        }
        EXPECT_EQ(run.output.find("**! Image is completly black or") != std::string::npos, c.black)
            << run.output;
    }
}

// A surface with subsurface scattering ("sss") takes part in Metropolis paths through the surface
// it wraps alone, with no light scattered under it: one "**! " line names such surfaces before the
// paths are traced, apart from the surfaces shown black (among them the single-term kind "sst",
// which has no path form); the ray tracer says nothing of them. So does a blur ("blur2") round a
// mirror, which paths see as the sharp mirror it wraps.
TEST(PathlessSurfaces, MetropolisNamesTheSurfacesItRendersAsTheSurfaceTheyWrap) {
    TempDir dir{"vornbench_mlt_sss"};
    ASSERT_TRUE(dir.ok());
    std::string const scene =
        "threads 2;\n"
        "texture white color (0.7, 0.7, 0.7);\n"
        "surface matte shaded white;\n"
        "surface jade sss (0.2, 0.2, 0.2), (2, 2, 2), 1.3, white, matte;\n"
        "surface shiny reflect 20;\n"
        "blend opaque total;\n"
        "objectAdd wall (0, 0, 0), (0, 1, 0), matte, opaque;\n"
        "objectAdd sphere (-0.6, 0.5, 0), 0.5, jade, opaque;\n"
        "lightAdd rectangle (0, 5, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (30, 30, 30);\n"
        "camera perspective (32, 24), 32, (0, 1, 5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        "sett recurse 4;\n";
    std::string const shiny = "objectAdd sphere (0.6, 0.5, 0), 0.5, shiny, opaque;\n";
    // The single-term kind has no path form at all: it shows black and is named so.
    std::string const wax = "surface wax sst (0.2, 0.2, 0.2), (2, 2, 2), 1.3, 4, 0, 0.1, white;\n"
                            "objectAdd sphere (0, 1.5, 0), 0.5, wax, opaque;\n";
    // A blurred mirror: the paths take the mirror's own response.
    std::string const brushed = "surface chrome metalic;\nsurface brushed blur2 chrome, 1, 1, 8;\n"
                                "objectAdd sphere (0, 1.5, 0), 0.5, brushed, opaque;\n";
    std::string const wrapped = "**! Metropolis renders these surfaces as the surface they wrap";
    std::string const black = "**! Metropolis does not render these surfaces";
    struct Case {
        const char* name;
        std::string scene, mode;
        bool wrappedLine, blackLine;
    } const cases[] = {
        {"sss", scene, "sett renderMode mlt 1000 4;\n", true, false},
        {"sssAndReflect", scene + shiny, "sett renderMode mlt 1000 4;\n", true, true},
        {"sssAndSst", scene + wax, "sett renderMode mlt 1000 4;\n", true, true},
        {"sssAndBlur", scene + brushed, "sett renderMode mlt 1000 4;\n", true, false},
        {"rayTraced", scene + shiny + wax + brushed, "", false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.path() + "/" + c.name + ".vs";
        std::ofstream(path) << c.scene << c.mode << "sett outputTo '" << c.name << ".png';\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), path);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        size_t blackAt = run.output.find(black);
        EXPECT_EQ(blackAt != std::string::npos, c.blackLine) << run.output;
        if (blackAt != std::string::npos && c.scene.find("wax") != std::string::npos) {
            std::string line = run.output.substr(blackAt, run.output.find('\n', blackAt) - blackAt);
            EXPECT_NE(line.find("'wax' (sst)"), std::string::npos) << line;
            EXPECT_EQ(line.find("jade"), std::string::npos) << line;
        }
        size_t at = run.output.find(wrapped);
        EXPECT_EQ(at != std::string::npos, c.wrappedLine) << run.output;
        if (at == std::string::npos) continue;
        std::string line = run.output.substr(at, run.output.find('\n', at) - at);
        EXPECT_NE(line.find("'jade' (sss)"), std::string::npos) << line;
        bool blurred = c.scene.find("brushed") != std::string::npos;
        EXPECT_EQ(line.find("'brushed' (blur2)") != std::string::npos, blurred) << line;
        for (const char* other : {"matte", "shiny", "wax", "chrome"})
            EXPECT_EQ(line.find(other), std::string::npos) << line;
        // Before the paths are traced.
        EXPECT_LT(at, run.output.find("*** Light tracing")) << run.output;
    }
}

} // namespace

namespace {

// A white ball on a white 12 x 12 floor under a lamp: the same scene for Metropolis and for path
// tracing (diffuse model 30100). The lamp lies above the view: no ray of the path tracer can meet
// it, and no path may end on it straight from the eye.
std::string ballOnFloor(std::string const& lamp, const char* model) {
    return "texture white color (0.7, 0.7, 0.7);\nsurface matte diffuse white, " + std::string(model) +
           ";\nblend opaque total;\n"
           "objectAdd rectangle (-6, 0, -6), (12, 0, 0), (0, 0, 12), 0, matte, opaque;\n"
           "objectAdd sphere (0, 0.5, 0), 0.5, matte, opaque;\n" +
           lamp + "camera perspective (64, 48), 48, (0, 1, 3.5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
}

// The ball and floor under a lamp above them (a 1 x 1 rectangle light, or an inverse-square point
// light), in an even sky of radiance 0.1 that is a background light.
std::string lampAndSky(std::string const& lamp, const char* model) {
    return "shaderNode sky = background, color, (0.1, 0.1, 0.1);\nlightAdd background sky;\n" +
           ballOnFloor(lamp, model);
}

// Paths through the lamp and paths from the sky are weighed against each other when a mutation
// swaps one light for the other: each light's start counts with the chance that the scene's
// light picker chooses it, as the start-up paths count it. Without that the chains drifted toward
// the sky: the sky seen directly 1.3 to 1.7 times its radiance, the lit ball and floor 0.6 to 0.9
// times what path tracing shows, worse with every further mutation. Each region's share of the
// picture against path tracing, the sky seen directly among them.
TEST(MetropolisLights, ALampAndASkyLightAgreeWithPathTracingRegionByRegion) {
    TempDir dir{"vornbench_mlt_lamp_sky"};
    ASSERT_TRUE(dir.ok());
    struct Lamp {
        const char* name;
        std::string statement;
    } const lamps[] = {
        {"rectangle",
         "lightAdd rectangle (0, 3.5, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (20, 20, "
         "20);\n"},
        {"fadePoint", "lightAdd fadePoint (0, 3.5, 0), (120, 120, 120);\n"},
    };
    std::vector<RenderJob> jobs;
    for (Lamp const& lamp : lamps) {
        jobs.emplace_back(std::string(lamp.name) + "_traced", lampAndSky(lamp.statement, "30100"));
        jobs.emplace_back(std::string(lamp.name) + "_metropolis",
                          lampAndSky(lamp.statement, "0") +
                              "sett renderMode mlt 16000 4096;\nsett recurse 12;\n");
    }
    renderJobs(dir, jobs, parallelRenders());
    // Regions of the 64 x 48 picture: the ball's upper half (centre about (32, 31), radius 7
    // pixels), the floor between the ball and the eye, open floor on either side of the ball, the
    // sky above the horizon (row 24).
    struct Region {
        const char* what;
        Area area;
        double most; // the largest tolerance the region's noise may ask for
    } const regions[] = {
        {"ball top", {28 / 64.0, 25 / 48.0, 36 / 64.0, 31 / 48.0}, 0.08},
        {"floor before the ball", {16 / 64.0, 40 / 48.0, 48 / 64.0, 1.0}, 0.05},
        {"open floor left", {0.0, 31 / 48.0, 18 / 64.0, 45 / 48.0}, 0.05},
        {"open floor right", {46 / 64.0, 31 / 48.0, 1.0, 45 / 48.0}, 0.05},
        {"sky", {0.0, 0.0, 1.0, 22 / 48.0}, 0.05},
    };
    for (size_t k = 0; k < jobs.size(); k += 2) {
        RenderJob const& traced = jobs[k];
        RenderJob const& metropolis = jobs[k + 1];
        SCOPED_TRACE(metropolis.name);
        if (!traced.ok || !metropolis.ok) continue;
        // The start-up paths set the picture's mean, to a few percent at this count; the chains
        // share it out over the picture, which each region's share shows.
        double const scale = compareArea(traced.picture, metropolis.picture, {0, 0, 1, 1}, 2).ratio();
        EXPECT_NEAR(scale, 1.0, 0.06);
        if (!(scale > 0)) continue;
        for (Region const& r : regions) {
            SCOPED_TRACE(r.what);
            Comparison c = compareArea(traced.picture, metropolis.picture, r.area, 2);
            ASSERT_GT(c.reference, 0.05);
            // Three standard errors of the two pictures' difference and 1% of the reference.
            double tolerance = 3 * c.sigma + 0.01 * c.reference;
            EXPECT_NEAR(c.mean / scale, c.reference, tolerance)
                << "share " << c.ratio() / scale << " (ratio " << c.ratio() << ")";
            EXPECT_LT(tolerance, r.most * c.reference) << "too noisy to tell";
        }
        // The sky seen directly is its radiance in the path tracer's picture.
        EXPECT_NEAR(compareArea(traced.picture, traced.picture, regions[4].area, 2).reference, 0.1, 0.001);
    }
}

// Regions of the 64 x 48 picture of the ball on the floor: the ball's upper half (centre about
// (32, 31), radius 7 pixels), the floor between the ball and the eye, open floor on either side
// of the ball.
struct FloorRegion {
    const char* what;
    Area area;
    double most; // the largest tolerance the region's noise may ask for
};

// Lights far away, small as seen from the scene: the sun of a sky object as a rectangle light
// (its default 1.496e11 units away, and 1000 units as examples/sky_sun.vs places it), and a
// 20 x 20 lamp 100 units away. Light subpaths from such a light all but never reach the scene:
// the direct light is found by joining a camera subpath to a point on the light. The start-up
// paths once counted each path through one way of making it, the first of the sample's order
// able to make it; a sample that started by tracing from the light left the direct light to that
// way, which never (the sun: 0.74 to 0.75 of what path tracing shows at any start-up count) or
// rarely (the far lamp: 0.76 at 8,000 start-up paths, 1.37 at 32,000) finds it. The whole
// picture's mean, which the start-up paths set, and each region's share of it against path
// tracing; the far lamp at two start-up counts, which must agree. And an even sky of radiance
// 0.5 that is a distant sphere light, not the scene's background: it lights the floor and the
// ball, but the eye looking up meets the background, black. Paths that joined that light straight
// to the eye showed it above the horizon, where path tracing shows black: the whole picture 3.07
// times path tracing, and every region a third of its share.
TEST(MetropolisLights, FarLightsAgreeWithPathTracing) {
    TempDir dir{"vornbench_mlt_far"};
    ASSERT_TRUE(dir.ok());
    std::string const sky = "shOb sun physky0 (-0.6, -0.8, 0), (1, 0.8, 0.6), axes((1, 0, 0), (0, 1, 0), "
                            "(0, 0, 1)), 1, 1;\n";
    struct Lamp {
        const char* name;
        std::string statement;
        std::vector<int> counts; // the start-up path counts of its Metropolis renders
    } const lamps[] = {
        {"sun", sky + "lightAdd phySun sun;\n", {16000}},
        {"sun1000", sky + "lightAdd phySun sun, rectangle, 1000;\n", {16000}},
        {"far",
         "lightAdd rectangle (60, 80, 0) @ axes((0.8, -0.6, 0), (0, 0, 1), (-0.6, -0.8, 0)), (20, 20), "
         "(100, 100, 100);\n",
         {8000, 32000}},
        {"distantSphere",
         "shaderNode glow = background, color, (0.5, 0.5, 0.5);\nlightAdd distantSphere glow;\n",
         {16000}},
    };
    std::vector<RenderJob> jobs;
    for (Lamp const& lamp : lamps) {
        jobs.emplace_back(std::string(lamp.name) + "_traced", ballOnFloor(lamp.statement, "30100"));
        for (int n : lamp.counts)
            jobs.emplace_back(std::string(lamp.name) + "_metropolis_" + std::to_string(n),
                              ballOnFloor(lamp.statement, "0") + "sett renderMode mlt " + std::to_string(n) +
                                  " 1024;\nsett recurse 12;\n");
    }
    renderJobs(dir, jobs, parallelRenders());
    FloorRegion const regions[] = {
        {"ball top", {28 / 64.0, 25 / 48.0, 36 / 64.0, 31 / 48.0}, 0.3},
        {"floor before the ball", {16 / 64.0, 40 / 48.0, 48 / 64.0, 1.0}, 0.08},
        {"open floor left", {0.0, 31 / 48.0, 18 / 64.0, 45 / 48.0}, 0.08},
        {"open floor right", {46 / 64.0, 31 / 48.0, 1.0, 45 / 48.0}, 0.08},
    };
    size_t at = 0;
    for (Lamp const& lamp : lamps) {
        RenderJob const& traced = jobs[at++];
        std::vector<double> scales;
        for (size_t k = 0; k < lamp.counts.size(); k++) {
            RenderJob const& metropolis = jobs[at++];
            SCOPED_TRACE(metropolis.name);
            if (!traced.ok || !metropolis.ok) continue;
            // The start-up paths set the picture's mean: its spread over start-up counts from
            // 8,000 to 32,000 was 2 to 4 %.
            double const scale = compareArea(traced.picture, metropolis.picture, {0, 0, 1, 1}, 2).ratio();
            EXPECT_NEAR(scale, 1.0, 0.07);
            scales.push_back(scale);
            if (!(scale > 0)) continue;
            for (FloorRegion const& r : regions) {
                SCOPED_TRACE(r.what);
                Comparison c = compareArea(traced.picture, metropolis.picture, r.area, 2);
                ASSERT_GT(c.reference, 0.05);
                double tolerance = 3 * c.sigma + 0.01 * c.reference;
                EXPECT_NEAR(c.mean / scale, c.reference, tolerance)
                    << "share " << c.ratio() / scale << " (ratio " << c.ratio() << ")";
                EXPECT_LT(tolerance, r.most * c.reference) << "too noisy to tell";
            }
        }
        if (scales.size() == 2) {
            EXPECT_NEAR(scales[1] / scales[0], 1.0, 0.07) << lamp.name << " at two counts";
        }
    }
}

} // namespace

namespace {

// A room 4 wide, 3 high and 6 deep (inner faces of albedo 0.75) with a window 2 x 1 in its right
// wall, x = 2, y 1 to 2, z -1 to 1; the camera looks down the room with the window on its right.
// The light outside and what fills the window are given; the same scene for path tracing (diffuse
// model 30100) and for Metropolis (0).
std::string windowRoom(std::string const& outside, std::string const& opening, const char* model) {
    return "texture white color (0.75, 0.75, 0.75);\nsurface wall diffuse white, " + std::string(model) +
           ";\nblend opaque total;\n" + windowRoomWalls + outside + opening +
           "camera perspective (64, 48), 35, (0, 1.6, -2.8) @ <0, 20, 0> * (1, -1, 1);\n";
}

// The window's pane as a LightWave object: one square in the window with a transparent surface
// (transparency 1, no diffuse, both sides), which the conversion makes a pane that passes every
// ray straight on.
void writeLightWavePane(std::string const& folder) {
    LwoBytes surface = lwoSurface("Pane");
    surface.sub("COLR", LwoBytes().vec(0.8f, 0.8f, 0.8f).vx(0));
    surface.sub("DIFF", LwoBytes().f4(0.0f).vx(0));
    surface.sub("TRAN", LwoBytes().f4(1.0f).vx(0));
    surface.sub("SIDE", LwoBytes().u2(3));
    std::ofstream(folder + "/pane.lwo", std::ios::binary)
        << lwoOneQuad("Pane", surface, {{2, 1, -1}, {2, 1, 1}, {2, 2, 1}, {2, 2, -1}});
    std::ofstream(folder + "/pane.lws") << "LWSC\n5\n\nLoadObjectLayer 1 10000000 pane.lwo\n";
}

// Light from outside through a clear pane, under Metropolis, against path tracing of the same
// room: the sun (a far, small light), an even sky that is a background light (at infinity) and a
// lamp just outside the window (a point), each through the open window, a `zeroTransparent2`
// pane and a LightWave object's transparent pane. The pane was a path vertex that takes no
// connection, and it stopped every connection's shadow test: light from outside reached the room
// only by the light's own subpaths happening to pass the pane. For the sun a few in a million do:
// its picture was 100 to 360 times path tracing, from one or two such paths; behind the LightWave
// pane the sun's and the sky's pictures were black ("0/10000 samples carried light"). The
// picture's mean, which the start-up paths set, and each region's share of it: the floor under the
// window, lit straight through it, and the room's half away from the window, lit by what bounces.
TEST(MetropolisWindows, LightFromOutsideThroughAClearPaneAgreesWithPathTracing) {
    TempDir dir{"vornbench_mlt_windows"};
    ASSERT_TRUE(dir.ok());
    struct Outside {
        const char* name;
        std::string statement;
    } const outsides[] = {
        {"sun", "shOb sky physky2 (-1, -1, 0), 3, 1, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
                "lightAdd phySun sky, rectangle, 1000;\n"},
        {"skyLight", "shaderNode glow = background, color, (4, 4, 4);\nlightAdd background glow;\n"},
        {"lamp", "lightAdd fadePoint (3.5, 3, 0), (60, 60, 60);\n"},
    };
    struct Opening {
        const char* name;
        std::string statement;
        bool lightWave;
    } const openings[] = {
        {"open", "", false},
        {"zeroTransparent2",
         "shape windowShape rectangle (2, 1, -1), (0, 0, 2), (0, 1, 0);\nsurface pane zeroTransparent2;\n"
         "blend paneBlend none;\nshapeAdd windowShape, pane, paneBlend;\n",
         false},
        {"lightWave", "", true},
    };
    std::vector<RenderJob> jobs;
    for (Outside const& o : outsides)
        for (Opening const& w : openings) {
            std::string const name = std::string(o.name) + "_" + w.name;
            std::string const load = w.lightWave ? "lw sceneLoad \"pane.lws\", 0;\n" : "";
            jobs.emplace_back(name + "_traced", load + windowRoom(o.statement, w.statement, "30100"));
            jobs.emplace_back(name + "_metropolis",
                              load + windowRoom(o.statement, w.statement, "0") +
                                  "sett renderMode mlt 16000 1024;\nsett recurse 12;\n");
            for (size_t k = jobs.size() - 2; k < jobs.size() && w.lightWave; k++) {
                jobs[k].prepare = writeLightWavePane;
                jobs[k].renderLine = "anim renderFrame 0;";
            }
        }
    renderJobs(dir, jobs, parallelRenders());
    FloorRegion const regions[] = {
        {"floor under the window", {28 / 64.0, 24 / 48.0, 52 / 64.0, 40 / 48.0}, 0.15},
        {"the room's left half", {0.0, 0.0, 28 / 64.0, 1.0}, 0.15},
    };
    for (size_t k = 0; k < jobs.size(); k += 2) {
        RenderJob const& traced = jobs[k];
        RenderJob const& metropolis = jobs[k + 1];
        SCOPED_TRACE(metropolis.name);
        if (!traced.ok || !metropolis.ok) continue;
        double const scale = compareArea(traced.picture, metropolis.picture, {0, 0, 1, 1}, 2).ratio();
        EXPECT_NEAR(scale, 1.0, 0.08);
        if (!(scale > 0)) continue;
        for (FloorRegion const& r : regions) {
            SCOPED_TRACE(r.what);
            Comparison c = compareArea(traced.picture, metropolis.picture, r.area, 2);
            ASSERT_GT(c.reference, 0.001);
            double tolerance = 3 * c.sigma + 0.02 * c.reference;
            EXPECT_NEAR(c.mean / scale, c.reference, tolerance)
                << "share " << c.ratio() / scale << " (ratio " << c.ratio() << ")";
            EXPECT_LT(tolerance, r.most * c.reference) << "too noisy to tell";
        }
    }
}

} // namespace

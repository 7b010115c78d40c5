// Global illumination in scenes a new user writes first, rendered by the built vornbench: the
// settings' defaults must give indirect light, or say why they do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "closed_box.h"
#include "core/test_support/temp_dir.h"
#include "exr_render.h"
#include "gi_compare.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// An open room of infinite planes: the floor y = 0, the back wall z = -4 and a left wall x = -2,
// nothing else, so photons that leave the room land on the floor arbitrarily far away. A ball of
// radius 0.5 at (0, 2, -2.5) hangs between a fall-off point light at (0, 2, -1) and the back wall
// and throws a round shadow of radius about 1.1 around (0, 2, -4); the camera, 64 x 48 pixels,
// focal length 200 pixels, at (0, 2, 5) looking along -z, sees the ball 13 pixels wide around
// the centre and the shadow's ring out to about 24 pixels. Only light bounced off the walls reaches
// that ring. The surface kind and the GI lines are filled in per run.
char const* const openRoom = R"(
texture white color (0.8, 0.8, 0.8);
surface w %SURFACE%;
blend opaque total;
objectAdd wall (0, 0, 0), (0, 1, 0), w, opaque;
objectAdd wall (0, 0, -4), (0, 0, 1), w, opaque;
objectAdd wall (-2, 0, 0), (1, 0, 0), w, opaque;
objectAdd sphere (0, 2, -2.5), 0.5, w, opaque;
lightAdd fadePoint (0, 2, -1), (12, 12, 12);
camera perspective (64, 48), 200, (0, 2, 5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));
)";

std::string withSurface(std::string scene, std::string const& surface) {
    std::string const key = "%SURFACE%";
    scene.replace(scene.find(key), key.size(), surface);
    return scene;
}

// The mean brightness of the shadow's ring on the back wall: pixels 16 to 20 columns left and
// right of the centre on the middle rows.
double shadowRing(Image const& image) {
    double sum = 0;
    int n = 0;
    for (int y = 22; y <= 25; y++)
        for (int d = 16; d <= 20; d++)
            for (int x : {32 - d, 31 + d}) {
                Rgb c = image.at({x, y});
                sum += (c.r + c.g + c.b) / 3;
                n++;
            }
    return sum / n;
}

class GiTraps : public testing::Test {
protected:
    TempDir dir{"vorn_gi_traps"};
    // Renders the scene into name.png; an address limit above 0 bounds the program's address space.
    ProgramRun run(std::string const& name, std::string const& scene, long addressLimit = 0) {
        std::string script = dir.path(name + ".vs");
        std::ofstream(script) << scene << "sett outputTo \"" << name << ".png\";\nrender;\n";
        return finishVornbench(startVornbench(dir.path(), script, 0, addressLimit), dir.path());
    }
    ProgramRun render(std::string const& name, std::string const& scene, Image& image,
                      long addressLimit = 0) {
        ProgramRun r = run(name, scene, addressLimit);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(loadPng(dir.path(name + ".png"), image)) << r.output;
        return r;
    }
};

// The photon map's automatic filter size comes from where the photons are dense, not from the
// farthest photon on an infinite plane: the GI picture lights the shadow, the direct-only one
// leaves it dark.
TEST_F(GiTraps, InfinitePlanesKeepPhotonMapIndirectLight) {
    Image direct, gi;
    render("direct", withSurface(openRoom, "shaded white"), direct);
    ProgramRun run =
        render("gi", withSurface(openRoom, "diffuse white, 21001") + "pm globalBuild 20000;\n", gi);
    ASSERT_EQ(gi.width, 64);
    double dark = shadowRing(direct), lit = shadowRing(gi);
    EXPECT_LT(dark, 0.02) << "the ring is in the ball's shadow";
    EXPECT_GT(lit, dark + 0.025) << run.output;
}

// The mean brightness of a lit patch of the back wall beside the ball's shadow, left of the
// centre, and of the floor in front of it.
double backWallLit(Image const& image) {
    double sum = 0;
    int n = 0;
    for (int y = 14; y <= 18; y++)
        for (int x = 4; x <= 8; x++) {
            Rgb c = image.at({x, y});
            sum += (c.r + c.g + c.b) / 3;
            n++;
        }
    return sum / n;
}

// The surfaces that show the precomputed photon map ask the photon tracer to store photons on
// them, so the map they read is built: under ordinary light tracing the lit wall shows at least
// about the light that the plainly shaded wall receives (more, by the bounced light), never
// black, and no more than the full direct and indirect light that final gathering finds there.
TEST_F(GiTraps, PrecachedAndBakedSurfacesShowThePhotonMapTheyAskFor) {
    Image direct, gathered;
    render("shaded", withSurface(openRoom, "shaded white"), direct);
    double const lit = backWallLit(direct);
    ASSERT_GT(lit, 0.05) << "the patch is lit";
    render("gathered", withSurface(openRoom, "diffuse white, 21001") + "pm globalBuild 20000;\n", gathered);
    double const full = backWallLit(gathered);
    ASSERT_GT(full, lit) << "bounced light adds to the direct light";
    for (char const* kind : {"pmPrecached", "pmBaked"}) {
        SCOPED_TRACE(kind);
        Image pm;
        ProgramRun run =
            render(kind, withSurface(openRoom, std::string(kind) + " white") + "pm globalBuild 20000;\n", pm);
        ASSERT_EQ(pm.width, 64);
        double wall = backWallLit(pm);
        EXPECT_GT(wall, 0.8 * lit) << run.output;
        EXPECT_LT(wall, 1.1 * full) << run.output;
        EXPECT_GT(shadowRing(pm), shadowRing(direct) + 0.02) << "bounced light reaches the shadow";
    }
}

// Gradient flags that let the render only read the irradiance cache leave it without indirect
// light unless a pre-pass fills the cache first: the render says so, and with the pre-pass it
// has nothing to say and lights the shadow.
TEST_F(GiTraps, CacheReadOnlyWithoutPrerenderIsReported) {
    std::string const gi =
        withSurface(openRoom, "diffuse white, 21001") + "pm globalBuild 20000;\nfg gradientsFlags 1;\n";
    std::string const warning = "**! fg gradientsFlags 1 makes no irradiance samples while rendering";
    Image alone, prerendered;
    ProgramRun a = render("alone", gi, alone);
    EXPECT_NE(a.output.find(warning), std::string::npos) << a.output;
    ProgramRun b = render("prerendered", gi + "fg prerender 0.05, 2, 0.1;\n", prerendered);
    EXPECT_EQ(b.output.find(warning), std::string::npos) << b.output;
    ASSERT_EQ(prerendered.width, 64);
    EXPECT_GT(shadowRing(prerendered), 0.02) << b.output;
}

// The brightest channel of the picture, 0 to 1.
double brightest(Image const& image) {
    unsigned char most = 0;
    for (unsigned char v : image.pixels)
        most = std::max(most, v);
    return most / 255.0;
}

size_t occurrences(std::string const& text, std::string const& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Gathering kinds that give indirect light only, in a room lit by a light alone, have nothing to
// gather: the picture is black and the render says why. A gathering kind that adds the lights'
// direct light lights the room, and so does one directly lit ball among the indirect-only walls
// (they gather the light it throws back): then the render has nothing to say.
TEST_F(GiTraps, IndirectOnlyGatheringInASceneLitByLightsAloneIsReported) {
    std::string const warning = "**! The picture is black: no surface takes the lights' direct light";
    struct Case {
        char const* name;
        char const* surface;
        char const* more;
        bool black;
    } const cases[] = {
        {"stat", "stat white", "", true},
        {"qStat", "qStat white", "", true},
        {"gStat", "gStat white", "", true},
        {"statd", "statd white", "", false},
        {"statBesideShaded", "stat white",
         "surface plain shaded white;\nobjectAdd sphere (1, 1, -3), 0.5, plain, opaque;\n", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        ProgramRun r = render(c.name, withSurface(openRoom, c.surface) + c.more, image);
        ASSERT_EQ(image.width, 64);
        if (c.black) {
            EXPECT_EQ(brightest(image), 0.0) << r.output;
            EXPECT_EQ(occurrences(r.output, warning), 1u) << r.output;
            EXPECT_NE(r.output.find("(help surface)"), std::string::npos) << r.output;
        } else {
            EXPECT_GT(brightest(image), 0.05) << r.output;
            EXPECT_EQ(r.output.find(warning), std::string::npos) << r.output;
        }
    }
    // The example of global illumination a user starts from: lit, and nothing said.
    ::setenv("VORN_EXAMPLE_SIZE", "small", 1);
    ProgramRun box = runVornbench(dir.path(), std::string(VORN_EXAMPLES_DIR) + "/gi_box.vs");
    EXPECT_EQ(box.status, 0) << box.output;
    EXPECT_EQ(box.output.find("**! The picture is black"), std::string::npos) << box.output;
    Image boxPicture;
    ASSERT_TRUE(loadPng(dir.path("gi_box.png"), boxPicture)) << box.output;
    EXPECT_GT(brightest(boxPicture), 0.2);
}

// The photon build's line says which of its counts is which: the photons stored in the map over
// the photons emitted. In a room every photon is stored at each wall it meets, so the map holds
// more photons than were emitted.
TEST_F(GiTraps, PhotonBuildLineNamesItsCounts) {
    Image image;
    ProgramRun r =
        render("counts", withSurface(openRoom, "diffuse white, 21001") + "pm globalBuild 20000;\n", image);
    size_t at = r.output.find("*** Building global KD ");
    ASSERT_NE(at, std::string::npos) << r.output;
    std::string line = r.output.substr(at, r.output.find('\n', at) - at);
    unsigned long stored = 0, emitted = 0, percent = 0;
    int end = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "*** Building global KD %lu/%lu (%lu%%)%n", &stored, &emitted,
                          &percent, &end),
              3)
        << line;
    EXPECT_EQ(line.substr(static_cast<size_t>(end)), " photons stored/emitted") << line;
    EXPECT_EQ(emitted, 20000u) << line;
    EXPECT_GT(stored, emitted) << line;
    EXPECT_EQ(percent, stored * 100 / emitted) << line;
}

// The mean of all channels of the picture, 0 to 1.
double meanOf(Image const& image) {
    double sum = 0;
    for (unsigned char v : image.pixels)
        sum += v;
    return image.pixels.empty() ? 0.0 : sum / 255.0 / static_cast<double>(image.pixels.size());
}

// The example's closed room, its surfaces under the given diffuse model, rendered small.
Image exampleRoom(TempDir const& dir, int model, ProgramRun& run) {
    std::ifstream in(std::string(VORN_EXAMPLES_DIR) + "/gi_box.vs");
    std::stringstream text;
    text << in.rdbuf();
    std::string scene = text.str();
    const std::string name = "room" + std::to_string(model);
    for (size_t at = scene.find("21001;"); at != std::string::npos; at = scene.find("21001;", at + 1))
        scene.replace(at, 5, std::to_string(model));
    const std::string output = "\"gi_box.png\"";
    scene.replace(scene.find(output), output.size(), "\"" + name + ".png\"");
    std::ofstream(dir.path(name + ".vs")) << scene;
    ::setenv("VORN_EXAMPLE_SIZE", "small", 1);
    run = runVornbench(dir.path(), dir.path(name + ".vs"));
    Image image;
    EXPECT_TRUE(loadPng(dir.path(name + ".png"), image)) << run.output;
    return image;
}

// The smoothed precomputed-map models that trace the lights (11110, and 11111 with caustics) show
// the room lit as final gathering over the same photons (21001) shows it: direct light traced
// plus the photon map's indirect light. Plain shading (0) gives the direct light alone, about half.
TEST_F(GiTraps, SmoothedPhotonMapModelsAddTheTracedDirectLight) {
    ProgramRun run;
    const double gathered = meanOf(exampleRoom(dir, 21001, run));
    const double direct = meanOf(exampleRoom(dir, 0, run));
    ASSERT_GT(gathered, direct + 0.05) << "the room has indirect light to show";
    for (int model : {11110, 11111}) {
        SCOPED_TRACE(model);
        const double mean = meanOf(exampleRoom(dir, model, run));
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        EXPECT_NEAR(mean, gathered, 0.08 * gathered) << "direct only: " << direct;
    }
}

// The diffuse surface's help lists, under each mode, the codes it accepts: every one of them makes
// a surface, and codes that the flag lines would seem to allow but no model has (11100: traced
// lights without smoothing) are neither listed nor accepted.
TEST_F(GiTraps, HelpOffersExactlyTheAcceptedDiffuseModels) {
    std::ofstream(dir.path("help.vs")) << "help surface;\n";
    ProgramRun help = runVornbench(dir.path(), dir.path("help.vs"));
    ASSERT_EQ(help.status, 0) << help.output;
    std::set<int> offered;
    for (size_t at = help.output.find(" Codes:"); at != std::string::npos;
         at = help.output.find(" Codes:", at + 1)) {
        std::istringstream line(help.output.substr(at + 7, help.output.find('\n', at) - at - 7));
        for (int code; line >> code;)
            offered.insert(code);
    }
    for (int code : {0, 1, 1000, 10000, 11000, 11110, 11111, 12100, 21001, 22200, 30101, 40300, 41101})
        EXPECT_EQ(offered.count(code), 1u) << code << "\n" << help.output;
    std::string every = "texture t color (0.5, 0.5, 0.5);\n";
    for (int code : offered)
        every += "surface s" + std::to_string(code) + " diffuse t, " + std::to_string(code) + ";\n";
    std::ofstream(dir.path("every.vs")) << every;
    ProgramRun accepted = runVornbench(dir.path(), dir.path("every.vs"));
    EXPECT_EQ(accepted.status, 0) << accepted.output;
    EXPECT_EQ(accepted.output.find("!!!"), std::string::npos) << accepted.output;
    for (int code : {11100, 11101, 11001, 12001, 22100, 23200, 30001, 41000, 41300}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(offered.count(code), 0u);
        std::ofstream(dir.path("refused.vs"))
            << "texture t color (0.5, 0.5, 0.5);\nsurface s diffuse t, " << code << ";\n";
        ProgramRun refused = runVornbench(dir.path(), dir.path("refused.vs"));
        EXPECT_EQ(refused.status, 1) << refused.output;
        EXPECT_NE(refused.output.find("!!! Diffuse model " + std::to_string(code) + " does not exist"),
                  std::string::npos)
            << refused.output;
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The open room with the benchmark's global-illumination lines (fewer photons, two threads): the
// photons that leave the room land on the floor up to thousands of kilometres away, and the
// thinning of the precomputed map must still bucket them into cells whose numbering float
// precision can tell apart. The whole render fits in 500 MB of address space and lights the
// shadow.
//
// Points a millionth of the filter size apart thin nothing: every photon becomes a precomputed
// point, and the thinning's memory grows with the points only, however far they lie, so that
// render fits as well. (Thinning past half the memory left is refused; the unit tests of the
// precaching show it.)
TEST_F(GiTraps, PrecachingAnOpenRoomStaysWithinMemory) {
    long const limit = 500L << 20;
    std::string const gi = "threads 2;\n" + withSurface(openRoom, "diffuse white, 21001") +
                           "pm globalBuild 100000;\n"
                           "pm causticsBuild 20000;\n"
                           "pm globalSearch 50, 0.2, 1, 4;\n"
                           "pm auto gScalePrecached 0;\n"
                           "fg rays 128;\n"
                           "fg prerender 0.02, 2, 0.1;\n"
                           "fg gradientsFlags 1;\n";
    Image picture;
    ProgramRun bounded = render("bounded", gi, picture, limit);
    EXPECT_EQ(bounded.output.find("!!!"), std::string::npos) << bounded.output;
    EXPECT_NE(bounded.output.find("*** Building precomputed KD"), std::string::npos) << bounded.output;
    ASSERT_EQ(picture.width, 64);
    EXPECT_GT(shadowRing(picture), 0.02) << bounded.output;

    Image unthinned;
    ProgramRun fine = render("unthinned", gi + "pm precachedBuild 1, 1e-6;\n", unthinned, limit);
    EXPECT_EQ(fine.output.find("!!!"), std::string::npos) << fine.output;
    EXPECT_NE(fine.output.find("*** Frame rendering done."), std::string::npos) << fine.output;
    ASSERT_EQ(unthinned.width, 64);
    EXPECT_GT(shadowRing(unthinned), 0.02) << fine.output;
}
#endif

// The mean green of the picture's rectangle of columns x0 to x1 and rows y0 to y1 (end excluded).
double greenMean(Picture const& p, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            sum += p.at(x, y, 1);
    return sum / ((x1 - x0) * (y1 - y0));
}

// A caustics map carries only the light paths that the gathers cannot find. The closed box of
// white walls (albedo 0.75) over a glossy floor that asks the lights through its lobe, lit by a
// point light under the ceiling: the gathers that meet the floor ask the light through its lobe,
// so the photons the floor reflects straight from the light must not come again as caustics (the
// floor showed 1.13 times the path trace, the ceiling 1.04). And a clear glass ball on a floor
// under an even sky light: the gathers that pass through the glass to the sky must not meet the
// sky light's caustic photons too (the floor round the ball showed 1.054 times the path trace;
// gathered without the cache, or by cache records made beside the ball, 1.08).
// In the box the caustics map must add nothing (each region within 1% of the same model without
// caustics, 21000; the region means vary by under 0.5% between runs); against the path trace the
// cached model without caustics is itself up to 8% bright on the floor (the photon map's
// estimate of the glossy floor's indirect light), so each region is held within 10% of it. The
// glass ball's ring, gathered through the cache and without it (20001), and through the cache
// without caustics (21000, whose records beside the ball must see the sky through the glass: it
// showed 0.91), is held within 2.5% of the path trace.
TEST_F(GiTraps, TheCausticsMapCarriesNoLightTheGathersFind) {
    TempDir exr{"vorn_gi_traps_caustics"};
    std::string walls = closedBoxWalls;
    walls.replace(walls.find("(0, 1, 0), wall"), 15, "(0, 1, 0), glossy");
    auto box = [&](char const* model) {
        return std::string(
                   "threads 2;\ntexture white color (0.75, 0.75, 0.75);\nsurface wall diffuse white, ") +
               model +
               ";\nsurface glossy qStatDReflect 1, 16;\nblend opaque total;\n"
               "lightAdd fadePoint (0, 3.2, -0.5), (40, 40, 40);\n" +
               walls +
               "camera perspective (64, 48), 38.4, (0, 2, 3.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
               "sett imageSampler rotUniform 16;\npm globalBuild 20000;\npm causticsBuild 100000;\nfg rays "
               "160;\n";
    };
    // The ceiling (lit by the floor's reflection and the walls), the back wall and the floor.
    struct Area {
        char const* name;
        int x0, y0, x1, y1;
    } const boxAreas[] = {{"ceiling", 19, 0, 45, 7}, {"back wall", 24, 14, 40, 22}, {"floor", 6, 38, 58, 48}};
    Picture traced, plain, cached;
    ASSERT_TRUE(renderExr(exr, "boxTraced", box("30100"), traced));
    ASSERT_TRUE(renderExr(exr, "boxPlain", box("21000"), plain));
    ASSERT_TRUE(renderExr(exr, "boxCached", box("21001"), cached));
    for (Area const& a : boxAreas) {
        double reference = greenMean(traced, a.x0, a.y0, a.x1, a.y1);
        double without = greenMean(plain, a.x0, a.y0, a.x1, a.y1);
        double with = greenMean(cached, a.x0, a.y0, a.x1, a.y1);
        EXPECT_NEAR(with, without, 0.01 * without) << a.name;
        EXPECT_NEAR(with, reference, 0.1 * reference) << a.name;
    }

    // The floor seen straight down from (0, 8, 0); the ring 0.8 to 1.6 from the ball's axis
    // round its silhouette (0.7).
    auto ball = [](char const* model) {
        return std::string("threads 2;\nshaderNode sky = background, color, (1, 1, 1);\n"
                           "background shader sky;\nlightAdd background sky;\n"
                           "texture white color (0.8, 0.8, 0.8);\nsurface floor diffuse white, ") +
               model +
               ";\nsurface glass glass2 1.5;\nblend opaque total;\n"
               "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n"
               "objectAdd sphere (0, 1.2, 0), 0.6, glass, opaque;\n"
               "pm globalBuild 20000;\npm causticsBuild 200000;\nfg rays 64;\n"
               "camera perspective (64, 64), 64, (0, 8, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n"
               "sett imageSampler rotUniform 4;\n";
    };
    auto ring = [](Picture const& p) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++) {
                double r = std::hypot(x + 0.5 - 32, y + 0.5 - 32) / 8;
                if (r >= 0.8 && r <= 1.6) {
                    sum += p.at(x, y, 1);
                    n++;
                }
            }
        return sum / n;
    };
    Picture ballTraced;
    ASSERT_TRUE(renderExr(exr, "ballTraced", ball("30100"), ballTraced));
    double reference = ring(ballTraced);
    for (char const* model : {"21001", "20001", "21000"}) {
        SCOPED_TRACE(model);
        Picture gathered;
        ASSERT_TRUE(renderExr(exr, std::string("ball") + model, ball(model), gathered));
        EXPECT_NEAR(ring(gathered), reference, 0.025 * reference);
    }
}

// The closed box with a red ball under a 1 x 1 rectangle lamp below the ceiling (64 x 48): the
// light the walls bounce, gathered through the cache over the precomputed photon map (21001),
// against path tracing of 1024 paths a pixel; both trace the same direct light, which the
// picture of direct light alone (model 0) takes away. Each precomputed point stands on a photon,
// and counted with its own photon it read 3 / N too bright (N about a hundred): the bounced
// light lay 2.7 % above path tracing below the lamp and 2.4 % on the ceiling, whatever the photon
// and gather ray counts; it now lies within 0.6 %.
TEST_F(GiTraps, TheBouncedLightOfACompactLampMatchesPathTracing) {
    TempDir exr{"vorn_gi_traps_bounce"};
    auto box = [](std::string const& lines, std::string const& model) {
        std::string m = model == "0" ? "shaded " : "diffuse ";
        std::string tail = model == "0" ? ";\n" : ", " + model + ";\n";
        return "threads 2;\nsett imageSampler totalUniform 2;\n" + lines +
               "texture white color (0.75, 0.75, 0.75);\ntexture red color (0.75, 0.1, 0.1);\n"
               "surface wall " +
               m + "white" + tail + "surface obj " + m + "red" + tail +
               "blend opaque total;\nobjectAdd sphere (0, 1, -0.5), 0.8, obj, opaque;\n" + closedBoxWalls +
               "lightAdd rectangle (0, 3.5, -0.5) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), "
               "(16, 16, 16);\n"
               "camera perspective (64, 48), 38.4, (0, 2, 3.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    };
    Picture traced, direct, gathered;
    ASSERT_TRUE(renderExr(exr, "traced", box("fg rays 256;\n", "30100"), traced));
    ASSERT_TRUE(renderExr(exr, "direct", box("", "0"), direct));
    ASSERT_TRUE(renderExr(exr, "gathered", box("pm globalBuild 200000;\nfg rays 128;\n", "21001"), gathered));
    auto mean = [](Picture const& p, int x0, int y0, int x1, int y1) {
        double sum = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                sum += (p.at(x, y, 0) + p.at(x, y, 1) + p.at(x, y, 2)) / 3;
        return sum / ((x1 - x0) * (y1 - y0));
    };
    // The ceiling left of the lamp (bounced light only), and the box below the lamp.
    struct Region {
        char const* name;
        int x0, y0, x1, y1;
    } const regions[] = {{"ceiling", 10, 0, 26, 8}, {"box below lamp", 0, 14, 64, 48}};
    for (Region const& r : regions) {
        double lamp = mean(direct, r.x0, r.y0, r.x1, r.y1);
        double reference = mean(traced, r.x0, r.y0, r.x1, r.y1) - lamp;
        ASSERT_GT(reference, 0.02) << r.name << ": the walls bounce the lamp's light";
        EXPECT_NEAR(mean(gathered, r.x0, r.y0, r.x1, r.y1) - lamp, reference, 0.015 * reference) << r.name;
    }
}

// A white ball of radius 0.5 resting on a 6 x 6 white floor (albedo 0.75) under a gradient sky
// light, seen low and close (64 x 48): the floor just in front of the contact, where the ball hides
// much of the sky and lights the floor with what it reflects, under the irradiance cache (21001)
// against the uncached gather over the same photons (20001), whose photon estimate of the ball's
// underside is the same; that gather against path tracing. The scene alone, and with one ball of
// radius 0.1 added 100 and 900 units away, which makes the scene that much larger and changes
// nothing near the contact: the cache's records on the open floor, whose rays all left to the
// sky, reached as far as the scene is wide and served the contact their nothing (0.75 of the
// uncached gather with the far ball, either distance; 0.99 without it). And the same picture from
// a camera 60 times as far on the same line with a lens 60 times as long, the far ball 100 units
// away: records bounded by the distance their point is seen from reached as far as the scene is
// wide again (0.82 of the uncached gather).
TEST_F(GiTraps, AContactShadowUnderASkyHoldsWhateverTheScenesSize) {
    std::string const sky =
        "shaderNode sky = background, sky, (0, 1, 0), (0.1, 0.1, 0.1), (2, 2, 2), (0, 0, 0);\n"
        "background shader sky;\nlightAdd background sky;\n";
    // The camera k times as far from the floor point its axis meets, (0, 0, 0.1375), with a focal
    // length k times as long: the same framing of the floor's plane.
    auto camera = [](int k) {
        std::ostringstream c;
        c << "camera perspective (64, 48), " << 38.4 * k << ", (0, " << 0.9 * k << ", " << 0.1375 + 1.4625 * k
          << ") @ axes((1, 0, 0), (0, -0.851658, 0.524097), (0, -0.524097, -0.851658));\n";
        return c.str();
    };
    auto scene = [&](char const* model, int far, int k) {
        std::string text = sky + "texture white color (0.75, 0.75, 0.75);\nsurface wall diffuse white, " +
                           model +
                           ";\nblend opaque total;\n"
                           "objectAdd rectangle (-3, 0, -3), (6, 0, 0), (0, 0, 6), 0, wall, opaque;\n"
                           "objectAdd sphere (0, 0.5, 0), 0.5, wall, opaque;\n" +
                           camera(k);
        if (far) text += "objectAdd sphere (" + std::to_string(far) + ", 0.1, 0), 0.1, wall, opaque;\n";
        return text + (std::string(model) == "30100" ? "sett imageSampler rotUniform 24;\n"
                                                     : "pm globalBuild 40000;\nfg rays 128;\n");
    };
    struct Case {
        int far, k;
    } const cases[] = {{0, 1}, {100, 1}, {900, 1}, {100, 60}};
    int const distances[] = {1, 60};
    std::vector<RenderJob> jobs;
    for (int k : distances)
        jobs.emplace_back("traced" + std::to_string(k), scene("30100", 0, k));
    for (Case const& c : cases) {
        std::string name = std::to_string(c.far) + "x" + std::to_string(c.k);
        jobs.emplace_back("uncached" + name, scene("20001", c.far, c.k));
        jobs.emplace_back("cached" + name, scene("21001", c.far, c.k));
    }
    TempDir exr{"vorn_gi_traps_contact"};
    renderJobs(exr, jobs, parallelRenders());
    for (RenderJob const& job : jobs)
        ASSERT_TRUE(job.ok) << job.name;
    // The floor from x = -0.35 to 0.35 and z = 0.2 to 0.45 (the contact lies at z = 0 under the
    // ball's centre), and the open floor from x = -1 to -0.6 and z = 0.4 to 0.9.
    struct Region {
        char const* name;
        int x0, y0, x1, y1;
    } const regions[] = {{"floor at the contact", 24, 25, 40, 28}, {"open floor", 6, 28, 10, 38}};
    for (size_t i = 0; i < std::size(cases); i++) {
        Picture const& traced = jobs[cases[i].k == 1 ? 0 : 1].picture;
        Picture const& uncached = jobs[std::size(distances) + 2 * i].picture;
        Picture const& cached = jobs[std::size(distances) + 2 * i + 1].picture;
        SCOPED_TRACE("far ball at " + std::to_string(cases[i].far) + ", camera " +
                     std::to_string(cases[i].k) + " times as far");
        for (Region const& r : regions) {
            double reference = greenMean(uncached, r.x0, r.y0, r.x1, r.y1);
            EXPECT_NEAR(reference, greenMean(traced, r.x0, r.y0, r.x1, r.y1), 0.1 * reference) << r.name;
            EXPECT_NEAR(greenMean(cached, r.x0, r.y0, r.x1, r.y1), reference, 0.05 * reference) << r.name;
        }
    }
}

// The light a ball sends the floor before it in an open scene without a sky: a white ball of
// radius 0.5 on a 6 x 6 white floor (albedo 0.75), seen as above (64 x 48), under lights that leave
// the background black or lightless, the cached gather (21001) held against path tracing on the
// floor from x = -0.23 to 0.23 and z = 0.39 to 0.64 before the ball. The gather rays of the open
// floor's records mostly miss; counted infinitely far, they gave those records about the largest
// radius, and the records reached across the floor before the ball and served it little of the
// ball's light (a rectangle lamp: 0.884 of the path trace, the direct light alone 0.880; a distant
// sphere light, or a background light followed by a black background, which leaves that light as
// a distant one: 0.80; a sun: 0.89). All within 2% (lamp, sun) and 3.5% (distant) of the path
// trace after, on one to three threads; the path trace's own noise there is below 0.5%.
TEST_F(GiTraps, TheLightBetweenObjectsHoldsInAnOpenSceneWithoutASky) {
    std::string const lamp =
        "lightAdd rectangle (0, 3, 1.5) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (2, 2), (6, 6, 6);\n";
    std::string const glow = "shaderNode glow = background, color, (0.5, 0.5, 0.5);\n";
    struct Case {
        char const* name;
        std::string lights;
    } const cases[] = {
        {"rectangle lamp, black background", lamp},
        {"distant sphere light, black background",
         "background color (0, 0, 0);\n" + glow + "lightAdd distantSphere glow;\n"},
        {"sun", "shOb sky physky2 (-0.5, -1, -0.3), 3, 1.2, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
                "lightAdd phySun sky, rectangle, 1000;\n"},
        {"background light, then a black background",
         glow + "lightAdd background glow;\nbackground color (0, 0, 0);\n"},
    };
    auto scene = [](std::string const& lights, char const* model) {
        return lights + "texture white color (0.75, 0.75, 0.75);\nsurface wall diffuse white, " + model +
               ";\nblend opaque total;\n"
               "objectAdd rectangle (-3, 0, -3), (6, 0, 0), (0, 0, 6), 0, wall, opaque;\n"
               "objectAdd sphere (0, 0.5, 0), 0.5, wall, opaque;\n"
               "camera perspective (64, 48), 38.4, (0, 0.9, 1.6) @ axes((1, 0, 0), (0, -0.851658, "
               "0.524097), (0, -0.524097, -0.851658));\n" +
               (std::string(model) == "30100" ? "sett imageSampler rotUniform 24;\n"
                                              : "pm globalBuild 40000;\nfg rays 128;\n");
    };
    std::vector<RenderJob> jobs;
    for (size_t i = 0; i < std::size(cases); i++) {
        jobs.emplace_back("traced" + std::to_string(i), scene(cases[i].lights, "30100"));
        jobs.emplace_back("cached" + std::to_string(i), scene(cases[i].lights, "21001"));
    }
    TempDir exr{"vorn_gi_traps_between"};
    renderJobs(exr, jobs, parallelRenders());
    for (RenderJob const& job : jobs)
        ASSERT_TRUE(job.ok) << job.name;
    for (size_t i = 0; i < std::size(cases); i++) {
        double reference = greenMean(jobs[2 * i].picture, 26, 27, 38, 32);
        EXPECT_NEAR(greenMean(jobs[2 * i + 1].picture, 26, 27, 38, 32), reference, 0.05 * reference)
            << cases[i].name;
    }
}

// A clear glass ball over a floor without the caustics flag (21000) under an even sky light, and in
// a corner a small ball that adds the caustics map's light (21001), so that the scene builds a
// caustics map. The gathers of the floor must see the sky through the glass: the floor adds no
// caustics, so no photon brings that light instead (the floor under the ball showed 0.75 of the
// path trace, round it 0.91). Path tracing the same scene (whose first hits gather too) must do
// the same. The reference is the path trace without the small ball, where no caustics map
// exists; the ball with the caustics flag on the floor (21001) is held to it as well. The floor
// seen straight down from (0, 8, 0), 8 pixels a unit: under the ball (within 0.5 of its axis),
// round it (0.8 to 1.6) and the open floor (2.5 to 3.9), leaving out the small ball's quarter.
TEST_F(GiTraps, AGatherSeesTheSkyThroughGlassUnlessItsSurfaceAddsCaustics) {
    auto scene = [](char const* model, bool small) {
        return std::string("shaderNode sky = background, color, (1, 1, 1);\nbackground shader sky;\n"
                           "lightAdd background sky;\ntexture white color (0.8, 0.8, 0.8);\n"
                           "surface floor diffuse white, ") +
               model +
               ";\nsurface small diffuse white, 21001;\nsurface glass glass2 1.5;\nblend opaque total;\n"
               "objectAdd rectangle (-20, 0, -20), (40, 0, 0), (0, 0, 40), 0, floor, opaque;\n"
               "objectAdd sphere (0, 1.2, 0), 0.6, glass, opaque;\n" +
               (small ? "objectAdd sphere (3.5, 0.15, 3.5), 0.15, small, opaque;\n" : "") +
               "pm globalBuild 20000;\npm causticsBuild 200000;\nfg rays 64;\n"
               "camera perspective (64, 64), 64, (0, 8, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n" +
               (std::string(model) == "30100" ? "sett imageSampler rotUniform 16;\n"
                                              : "sett imageSampler rotUniform 4;\n");
    };
    std::vector<RenderJob> jobs;
    jobs.emplace_back("reference", scene("30100", false));
    for (char const* model : {"21000", "30100", "21001"})
        jobs.emplace_back(std::string("beside") + model, scene(model, true));
    TempDir exr{"vorn_gi_traps_glass"};
    renderJobs(exr, jobs, parallelRenders());
    for (RenderJob const& job : jobs)
        ASSERT_TRUE(job.ok) << job.name;
    auto band = [](Picture const& p, double lo, double hi) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++) {
                double dx = (x + 0.5 - 32) / 8, dz = (y + 0.5 - 32) / 8, r = std::hypot(dx, dz);
                if (r < lo || r > hi || (dx > 0 && dz > 0)) continue;
                sum += p.at(x, y, 1);
                n++;
            }
        return sum / n;
    };
    struct Band {
        char const* name;
        double lo, hi;
    } const bands[] = {{"under the ball", 0, 0.5}, {"round the ball", 0.8, 1.6}, {"open floor", 2.5, 3.9}};
    for (size_t i = 1; i < jobs.size(); i++) {
        SCOPED_TRACE(jobs[i].name);
        for (Band const& b : bands) {
            double reference = band(jobs[0].picture, b.lo, b.hi);
            EXPECT_NEAR(band(jobs[i].picture, b.lo, b.hi), reference, 0.04 * reference) << b.name;
        }
    }
}

// A surface that gathers copies the final-gather settings when it is made: a later "fg rays" (or
// another setting such a surface copies) reaches none of the surfaces made before it, and says so
// once, naming how many keep the value they copied. Surfaces given their own count, surfaces that
// gather nothing and surfaces whose group was emptied keep nothing.
TEST_F(GiTraps, AGatherSettingChangedAfterTheSurfacesThatCopiedItIsReported) {
    std::string const materials = "texture white color (0.8, 0.8, 0.8);\n";
    auto line = [](const char* setting, int keep) {
        return std::string("**! '") + setting +
               "' changed after surfaces that use it were made: " + std::to_string(keep) +
               (keep == 1 ? " of them keeps the value it" : " of them keep the value they") +
               " copied when made; give it before the surfaces\n";
    };
    struct Row {
        std::string script;
        std::vector<std::string> printed; // the lines, each once; none: no such line
    } const rows[] = {
        {"surface a diffuse white, 21001;\nsurface b diffuse white, 30100;\nsurface c qStat white;\n"
         "surface d statd white, 10;\nsurface e diffuse white, 0;\nfg rays 128;\nfg rays 128;\n",
         {line("fg rays", 3)}},
        {"fg rays 128;\nsurface a diffuse white, 21001;\nfg rays 128;\n", {}},
        {"surface e diffuse white, 0;\nsurface s shaded white;\nfg rays 128;\n", {}},
        {"surface a diffuse white, 21001;\nfg raysNMultiplier 4;\nfg pmCorner 0.1, 5;\n",
         {line("fg raysNMultiplier", 1), line("fg pmCorner", 1)}},
        {"group select 'g';\n" + materials +
             "surface a diffuse white, 21001;\ngroup clear;\ngroup select;\nfg rays 128;\n",
         {}},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.script);
        std::string const script = dir.path("settings.vs");
        std::ofstream(script) << materials << row.script;
        ProgramRun r = runVornbench(dir.path(), script);
        EXPECT_EQ(r.status, 0) << r.output;
        for (std::string const& printed : row.printed)
            EXPECT_EQ(occurrences(r.output, printed), 1u) << printed << "\n" << r.output;
        EXPECT_EQ(occurrences(r.output, "' changed after surfaces"), row.printed.size()) << r.output;
    }
}

} // namespace

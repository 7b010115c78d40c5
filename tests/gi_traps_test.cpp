// Global illumination in scenes a new user writes first, rendered by the built vornbench: the
// settings' defaults must give indirect light, or say why they do not.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/test_support/temp_dir.h"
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
    ProgramRun render(std::string const& name, std::string const& scene, Image& image) {
        std::string script = dir.path(name + ".vs");
        std::ofstream(script) << scene << "sett outputTo \"" << name << ".png\";\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(loadPng(dir.path(name + ".png"), image)) << run.output;
        return run;
    }
};

// The photon map's automatic filter size comes from where the photons are dense, not from the
// farthest photon on an infinite plane: the GI picture lights the shadow, the direct-only one
// leaves it dark.
TEST_F(GiTraps, InfinitePlanesKeepPhotonMapIndirectLight) {
    Image direct, gi;
    render("direct", withSurface(openRoom, "shaded white"), direct);
    ProgramRun run = render("gi", withSurface(openRoom, "diffuse white, 21001") + "pm globalBuild 20000;\n", gi);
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
// them, so the map they read is built: under ordinary light tracing the lit wall shows about the
// light that the plainly shaded wall receives (more, by the bounced light), never black.
TEST_F(GiTraps, PrecachedAndBakedSurfacesShowThePhotonMapTheyAskFor) {
    Image direct;
    render("shaded", withSurface(openRoom, "shaded white"), direct);
    double const lit = backWallLit(direct);
    ASSERT_GT(lit, 0.05) << "the patch is lit";
    for (char const* kind : {"pmPrecached", "pmBaked"}) {
        SCOPED_TRACE(kind);
        Image pm;
        ProgramRun run = render(kind, withSurface(openRoom, std::string(kind) + " white") + "pm globalBuild 20000;\n", pm);
        ASSERT_EQ(pm.width, 64);
        double wall = backWallLit(pm);
        EXPECT_GT(wall, 0.8 * lit) << run.output;
        EXPECT_LT(wall, 1.6 * lit) << run.output;
        EXPECT_GT(shadowRing(pm), shadowRing(direct) + 0.02) << "bounced light reaches the shadow";
    }
}

// Gradient flags that let the render only read the irradiance cache leave it without indirect
// light unless a pre-pass fills the cache first: the render says so, and with the pre-pass it
// has nothing to say and lights the shadow.
TEST_F(GiTraps, CacheReadOnlyWithoutPrerenderIsReported) {
    std::string const gi = withSurface(openRoom, "diffuse white, 21001") + "pm globalBuild 20000;\nfg gradientsFlags 1;\n";
    std::string const warning = "**! fg gradientsFlags 1 makes no irradiance samples while rendering";
    Image alone, prerendered;
    ProgramRun a = render("alone", gi, alone);
    EXPECT_NE(a.output.find(warning), std::string::npos) << a.output;
    ProgramRun b = render("prerendered", gi + "fg prerender 0.05, 2, 0.1;\n", prerendered);
    EXPECT_EQ(b.output.find(warning), std::string::npos) << b.output;
    ASSERT_EQ(prerendered.width, 64);
    EXPECT_GT(shadowRing(prerendered), 0.02) << b.output;
}

} // namespace

// The scene's background as a light under global illumination, rendered by the built vornbench:
// the background light and the rays a gathering surface traces into the background both carry
// the background's light, and together they must count it once; the photons the light sends carry
// it to the models that show photon maps. An open floor (an infinite plane, or a square of it
// where photons are to land, albedo 0.8) under a background of radiance L receives the irradiance
// pi L from the upper hemisphere, so it shows 0.8 L whatever the diffuse model; a physical sky's
// floor shows 0.8 times the sky's radiance integrated over the hemisphere, which a sphere
// camera's picture of that sky gives independently.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "exr_render.h"
#include "gi_compare.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "window_room.h"

namespace {

constexpr double pi = 3.14159265358979;

// The open floor y = 0, an infinite plane, seen straight down from (0, 5, 0).
std::string const openFloor = "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n";
// A 6 x 6 square of it facing up, around what the camera sees (2.1 x 1.6 at its middle): lights
// that send photons reach it by connecting to points picked on it, which an infinite plane does
// not offer. Nothing else is in the scene, so it sees the whole upper hemisphere as well.
std::string const floorSquare = "objectAdd rectangle (-3, 0, -3), (6, 0, 0), (0, 0, 6), 0, floor, opaque;\n";

// The floor seen straight down from (0, 5, 0), 24 x 18 pixels times the scale with the focal
// length 24 times the scale (the same 2.1 x 1.6 of the floor at any scale), with the sky lines,
// the surface's diffuse model and the global photon count given.
std::string floorScene(std::string const& sky, std::string const& model, std::string const& floor = openFloor,
                       int photons = 5000, int scale = 1) {
    std::string camera =
        std::to_string(24 * scale) + ", " + std::to_string(18 * scale) + "), " + std::to_string(24 * scale);
    return sky +
           "texture white color (0.8, 0.8, 0.8);\n"
           "surface floor diffuse white, " +
           model +
           ";\n"
           "blend opaque total;\n" +
           floor + "pm globalBuild " + std::to_string(photons) +
           ";\n"
           "fg rays 64;\n"
           "camera perspective (" +
           camera + ", (0, 5, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n";
}

// An even background of radiance 0.5 as the scene's background light.
std::string const light =
    "shaderNode glow = background, color, (0.5, 0.5, 0.5);\nlightAdd background glow;\n";
// The same background without a light (the rays that meet it bring its light), and the same light
// as a distant sphere light over a black background, which no ray meets.
std::string const plain = "background color (0.5, 0.5, 0.5);\n";
std::string const distant = "background color (0, 0, 0);\n"
                            "shaderNode glow = background, color, (0.5, 0.5, 0.5);\n"
                            "lightAdd distantSphere glow;\n";
// A gradient sky from 0.1 at the horizon to 2 at the zenith (linear in the cosine t), fading to
// black at the nadir, which the light samples through its presampled distribution: the floor under it shows
// 0.8 x 2 x integral of ((1 - t) 0.1 + 2 t) t dt = 0.8 x (0.1 / 3 + 4 / 3).
std::string const gradient = "shaderNode sky = background, sky, (0, 1, 0), (0.1, 0.1, 0.1), (2, 2, 2), "
                             "(0, 0, 0);\nlightAdd background sky;\n";
double const gradientFloor = 0.8 * (0.1 / 3 + 4.0 / 3);

// Metropolis light transport (the path engine) in place of the ray tracer, with enough start-up
// paths that the picture's brightness, which they set, is within 1% of its mean.
std::string const metropolis = "sett renderMode mlt 30000 16;\nsett recurse 5;\n";

class BackgroundLightGi : public testing::Test {
protected:
    TempDir dir{"vorn_background_light_gi"};
    bool render(std::string const& name, std::string const& scene, Picture& out) {
        return renderExr(dir, name, scene, out);
    }
};

// Every diffuse model of the help's table that lights a surface by the lights or by rays traced
// into the background gives the closed form 0.8 x 0.5 = 0.4: the light alone (model 0), the
// photon-map surfaces that add the lights, the final-gathered ones (hemisphere, grid and
// irradiance cache gatherers) and the path-traced ones. A gathering model under the plain
// background (no light) sees it through its rays alone, and a distant sphere light, which is not
// the background that the rays meet, lights in full; so does the gradient sky.
TEST_F(BackgroundLightGi, ABackgroundLightCountsOnceUnderEveryDiffuseModel) {
    struct Case {
        std::string sky, model;
        double floor;
    } cases[] = {{light, "0", 0.4},
                 {light, "1", 0.4},
                 {light, "11110", 0.4},
                 {light, "20000", 0.4},
                 {light, "20001", 0.4},
                 {light, "20100", 0.4},
                 {light, "21000", 0.4},
                 {light, "21001", 0.4},
                 {light, "21100", 0.4},
                 {light, "22000", 0.4},
                 {light, "22200", 0.4},
                 {light, "23000", 0.4},
                 {light, "30000", 0.4},
                 {light, "30100", 0.4},
                 {light, "40000", 0.4},
                 {light, "40100", 0.4},
                 {light, "40200", 0.4},
                 {light, "40300", 0.4},
                 {light, "41100", 0.4},
                 {plain, "20001", 0.4},
                 {plain, "21001", 0.4},
                 {plain, "40100", 0.4},
                 {distant, "21001", 0.4},
                 {distant, "40100", 0.4},
                 {gradient, "0", gradientFloor},
                 {gradient, "21001", gradientFloor},
                 {gradient, "40100", gradientFloor}};
    int i = 0;
    for (Case const& c : cases) {
        std::string name = "floor" + std::to_string(i++);
        SCOPED_TRACE(name + ": model " + c.model + " under\n" + c.sky);
        Picture p;
        if (!render(name, floorScene(c.sky, c.model), p)) continue;
        for (double v : p.mean())
            EXPECT_NEAR(v, c.floor, c.floor * 0.025);
    }
}

// The models that show photon maps alone take the background's light from the photons its light
// sends: each leaves the background from a direction toward the floor and carries the
// background's colour in the direction it comes from, so that the floor shows the closed form of
// the even background and of the gradient sky (whose floor would be almost black in the colours of
// the directions below the horizon) within the photon noise. The precomputed models read points
// chosen among the photons themselves and thinned, which keeps a point where fewer photons lie
// around it than elsewhere: they read about 2.5 / N under the light (N the search's photon
// count: 9 % at 25, 2.6-3.4 % at the default 100, 1 % at 400), so they search 400.
TEST_F(BackgroundLightGi, ThePhotonModelsShowTheBackgroundLightsPhotons) {
    for (std::string const model : {"10000", "10002", "11000", "11010", "12000", "12010"}) {
        std::string const search = model[1] == '0' ? "" : "pm globalSearch 400;\n";
        for (bool even : {true, false}) {
            std::string name = "photons" + model + (even ? "even" : "gradient");
            SCOPED_TRACE(name);
            double expected = even ? 0.4 : gradientFloor;
            Picture p;
            if (!render(name, search + floorScene(even ? light : gradient, model, floorSquare, 100000), p))
                continue;
            for (double v : p.mean())
                EXPECT_NEAR(v, expected, expected * 0.025);
        }
    }
}

// The baked-indirect models ask the lights with the ray's weight times the scene's light-map
// importance: by default (0) for their cheapest estimate, one sample of the background light per
// pixel, which is right on average over a picture; with "pm lmImportance 1" with their full count
// of samples, so that every pixel shows the closed form.
TEST_F(BackgroundLightGi, TheBakedIndirectModelsAskTheLightsAsStronglyAsTheSceneSays) {
    std::string const full = "pm lmImportance 1;\n";
    for (std::string const model : {"12100", "12110"}) {
        struct Case {
            std::string sky;
            double floor;
            bool everyPixel;
            int scale;
        } cases[] = {
            {full + light, 0.4, true, 1}, {full + gradient, gradientFloor, true, 1}, {light, 0.4, false, 4}};
        int i = 0;
        for (Case const& c : cases) {
            std::string name = "baked" + model + "_" + std::to_string(i++);
            SCOPED_TRACE(name + ":\n" + c.sky);
            Picture p;
            if (!render(name, floorScene(c.sky, model, floorSquare, 5000, c.scale), p)) continue;
            for (double v : p.mean())
                EXPECT_NEAR(v, c.floor, c.floor * 0.025);
            if (!c.everyPixel) continue;
            int off = 0;
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                    off += std::fabs(p.at(x, y, 1) - c.floor) > c.floor * 0.1;
            EXPECT_EQ(off, 0) << "pixels more than 10% off";
        }
    }
}

// Metropolis light transport builds paths from both ends: a camera subpath that meets the
// background, and a light subpath that starts on the background light and connects to the floor,
// make the same paths, which must count once. The floor square under the even background light
// and under the gradient sky shows the closed forms, as it does under the plain background that
// only the camera subpaths meet; a distant sphere light, which the rays never meet (the background
// is black), lights it whole.
TEST_F(BackgroundLightGi, MetropolisCountsTheBackgroundLightOnce) {
    struct Case {
        std::string sky;
        double floor;
    } cases[] = {{light, 0.4}, {gradient, gradientFloor}, {plain, 0.4}, {distant, 0.4}};
    int i = 0;
    for (Case const& c : cases) {
        std::string name = "metropolis" + std::to_string(i++);
        SCOPED_TRACE(name + " under\n" + c.sky);
        Picture p;
        if (!render(name, floorScene(c.sky, "0", floorSquare, 0) + metropolis, p)) continue;
        for (double v : p.mean())
            EXPECT_NEAR(v, c.floor, c.floor * 0.025);
    }
}

// What Metropolis shows of the background itself, which lies at infinity: the camera sees it
// in the direction it lies, and a mirror reflects it, with the background light as without it.
// Looking along a wide floor, the upper rows show the sky (0.5) and the lower ones the floor
// (0.4); looking down on the floor, a 2 x 2 mirror in its middle shows the sky above it.
TEST_F(BackgroundLightGi, MetropolisShowsTheBackgroundWhereItLies) {
    std::string const ground = "texture white color (0.8, 0.8, 0.8);\n"
                               "surface floor diffuse white, 0;\n"
                               "surface shiny metalic;\n"
                               "blend opaque total;\n";
    // 32 x 24 pixels from (0, 1, 8) toward -z: the horizon runs through the middle rows.
    std::string const horizon =
        ground + "objectAdd rectangle (-30, 0, -30), (60, 0, 0), (0, 0, 60), 0, floor, opaque;\n"
                 "camera perspective (32, 24), 32, (0, 1, 8) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    // 24 x 18 pixels from (0, 5, 0) straight down: the floor square fills the picture, 4 pixels a
    // unit, and the mirror covers columns 8 to 15 and rows 5 to 12.
    std::string const mirror =
        ground + floorSquare +
        "objectAdd rectangle (-1, 0.01, -1), (2, 0, 0), (0, 0, 2), 0, shiny, opaque;\n"
        "camera perspective (24, 18), 24, (0, 5, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n";
    std::string const quality = "sett renderMode mlt 30000 256;\nsett recurse 5;\n";
    // The mean of the green channel over the pixels x0 <= x < x1, y0 <= y < y1.
    auto region = [](Picture const& p, int x0, int x1, int y0, int y1) {
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                sum += p.at(x, y, 1);
        return sum / ((x1 - x0) * (y1 - y0));
    };
    // One thread: the chains of a thread that the machine holds back make fewer mutations, which
    // moves a small region's mean by more than its tolerance; on one thread the render is the same
    // however loaded the machine is.
    for (std::string const& sky : {light, plain}) {
        SCOPED_TRACE(sky);
        Picture p;
        if (render("horizon", "threads 1;\n" + sky + horizon + quality, p)) {
            EXPECT_NEAR(region(p, 0, 32, 0, 10), 0.5, 0.5 * 0.05) << "the sky";
            EXPECT_NEAR(region(p, 0, 32, 14, 24), 0.4, 0.4 * 0.05) << "the floor";
        }
        if (render("mirror", "threads 1;\n" + sky + mirror + quality, p)) {
            EXPECT_NEAR(region(p, 10, 14, 7, 11), 0.5, 0.5 * 0.075) << "the sky in the mirror";
            double floor = (region(p, 0, 4, 0, 18) + region(p, 20, 24, 0, 18)) / 2;
            EXPECT_NEAR(floor, 0.4, 0.4 * 0.05) << "the floor beside it";
        }
    }
}

// A background statement after the background light: naming the light's own node ("background
// shader n") keeps the two one sky, which every renderer counts once, so the open floor shows the
// closed form 0.4 as under the light alone (the light and the background are set in either order);
// a physical sky so paired lights the floor as its light alone does. Any other background leaves
// the light as a sky of its own beside the new background: the program says so once, and a
// gathering model then sees both, the light's 0.5 and the background's 0.5 (0.8 on the floor).
TEST_F(BackgroundLightGi, ABackgroundStatementAfterItsLightKeepsOneSky) {
    std::string const warning = "**! The scene now has a sky light apart from its background";
    std::string const paired = light + "background shader glow;\n";
    std::string const reversed = "shaderNode glow = background, color, (0.5, 0.5, 0.5);\nbackground shader "
                                 "glow;\nlightAdd background glow;\n";
    struct Case {
        std::string sky, model;
        double floor;
    } const cases[] = {{paired, "0", 0.4},          {paired, "21001", 0.4},   {paired, "40100", 0.4},
                       {paired, "metropolis", 0.4}, {reversed, "21001", 0.4}, {reversed, "40100", 0.4}};
    int i = 0;
    for (Case const& c : cases) {
        std::string name = "pair" + std::to_string(i++);
        SCOPED_TRACE(name + ": model " + c.model + " under\n" + c.sky);
        bool mlt = c.model == "metropolis";
        Picture p;
        if (!render(name,
                    mlt ? floorScene(c.sky, "0", floorSquare, 0) + metropolis : floorScene(c.sky, c.model),
                    p))
            continue;
        for (double v : p.mean())
            EXPECT_NEAR(v, c.floor, c.floor * 0.025);
    }

    // The physical sky: its light alone, and the light with its own node as the background (two
    // renders of the gathering model, each within a few per cent of its mean; two skies would
    // double it).
    std::string const sky =
        "shOb sky physky2 (-0.78, -0.5, -0.38), 3, 1.2, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        "shaderNode n = background, phySky, sky;\nlightAdd background n;\n";
    Picture alone, both;
    if (render("skyAlone", floorScene(sky, "21001"), alone) &&
        render("skyPaired", floorScene(sky + "background shader n;\n", "21001"), both)) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(both.mean()[c], alone.mean()[c], alone.mean()[c] * 0.1) << "channel " << c;
    }

    // Another background, even of the same colour or the same sky: two skies, and a warning.
    struct Apart {
        std::string sky;
        std::string model;
        double floor; // below 0: not compared
    } const apart[] = {{light + "background color (0.5, 0.5, 0.5);\n", "21001", 0.8},
                       {light + "background color (0.5, 0.5, 0.5);\n", "40100", 0.8},
                       {sky + "background phySky sky;\nbackground phySky sky;\n", "0", -1}};
    i = 0;
    for (Apart const& c : apart) {
        std::string name = "apart" + std::to_string(i++);
        SCOPED_TRACE(name + ": model " + c.model + " under\n" + c.sky);
        std::string script = dir.path(name + ".vs");
        std::ofstream(script) << floorScene(c.sky, c.model) << "sett outputTo \"" << name
                              << ".exr\";\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), script);
        ASSERT_EQ(run.status, 0) << run.output;
        size_t at = run.output.find(warning);
        ASSERT_NE(at, std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(warning, at + 1), std::string::npos) << "said once\n" << run.output;
        Picture p;
        if (c.floor < 0 || !readExr(dir.path(name + ".exr"), p)) continue;
        for (double v : p.mean())
            EXPECT_NEAR(v, c.floor, c.floor * 0.025);
    }
}

// The same sky, a physical one, rendered by a sphere camera and integrated over the upper
// hemisphere (cosine-weighted, per pixel solid angle) gives what the floor under that sky as a
// background light must show, channel by channel, with the light alone (model 0) and with the
// gathering models.
TEST_F(BackgroundLightGi, APhysicalSkyLightMatchesTheSkyIntegratedFromItsOwnRender) {
    std::string const sky =
        "shOb sky physky2 (-0.78, -0.5, -0.38), 3, 1.2, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    Picture dome;
    ASSERT_TRUE(render("dome",
                       sky + "background phySky sky;\n"
                             "camera sphere (128, 64), (0, 0, 0) @ axes((1, 0, 0), (0, 1, 0), (0, 0, 1));\n",
                       dome));
    // Row y looks at the polar angle (y + 0.5) pi / H from straight down: the scene's up (+y) has
    // the cosine -cos(theta) there.
    std::vector<double> expected(3, 0.0);
    for (int y = 0; y < dome.height; ++y) {
        double theta = (y + 0.5) * pi / dome.height;
        double up = -std::cos(theta);
        if (!(up > 0)) continue;
        double solidAngle = (pi / dome.height) * (2 * pi / dome.width) * std::sin(theta);
        for (int x = 0; x < dome.width; ++x)
            for (int c = 0; c < 3; ++c)
                expected[c] += 0.8 * dome.at(x, y, c) * up * solidAngle / pi;
    }
    ASSERT_GT(expected[2], expected[0]) << "a blue daylight sky";
    std::string const light = sky + "shaderNode n = background, phySky, sky;\nlightAdd background n;\n";
    for (char const* model : {"0", "20001", "21001", "40100", "metropolis"}) {
        SCOPED_TRACE(std::string("model ") + model);
        bool mlt = std::string(model) == "metropolis";
        std::string scene = mlt ? floorScene(light, "0") + metropolis : floorScene(light, model);
        Picture p;
        if (!render(std::string("sky") + model, scene, p)) continue;
        std::vector<double> m = p.mean();
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m[c], expected[c], expected[c] * 0.025) << "channel " << c;
    }
}

// A physical sky light beside its sun (the sun as a square a thousand units away): each light
// takes its share of the emitted photons by the power it sends into the scene, the sky its
// radiance integrated over the sphere (from a sphere camera's picture of it) and the sun its
// irradiance at normal incidence (from the floor under it alone, lit at the sun's cosine), both
// over the same sphere around the scene. The photons a light stores per emission differ (each
// light's own run tells them), so the stored count of the pair is the two lights' counts mixed
// by those shares; a sun that took every photon would store what it stores alone. The floor
// under the pair shows the sum of the two lights, under the photon map shown directly against
// path tracing, and under the gathering models beneath a panel over the floor that only the
// light the floor bounces reaches; Metropolis on the open floor as well.
TEST_F(BackgroundLightGi, ASkyBesideItsSunGetsItsShareOfThePhotons) {
    std::string const skyObject =
        "shOb sky physky2 (-0.78, -0.5, -0.38), 3, 1.2, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    std::string const skyLight = "shaderNode n = background, phySky, sky;\nlightAdd background n;\n";
    std::string const sunLight = "lightAdd phySun sky, rectangle, 1000;\n";
    std::string const sky = skyObject + skyLight, sun = skyObject + sunLight,
                      both = skyObject + skyLight + sunLight;
    // The sun's cosine on the floor: the sunlight travels along the vector above.
    double const sunCosine = 0.5 / std::sqrt(0.78 * 0.78 + 0.5 * 0.5 + 0.38 * 0.38);

    Picture dome;
    ASSERT_TRUE(render("sunDome",
                       skyObject +
                           "background phySky sky;\n"
                           "camera sphere (128, 64), (0, 0, 0) @ axes((1, 0, 0), (0, 1, 0), (0, 0, 1));\n",
                       dome));
    double skyPower = 0;
    for (int y = 0; y < dome.height; ++y) {
        double theta = (y + 0.5) * pi / dome.height;
        double solidAngle = (pi / dome.height) * (2 * pi / dome.width) * std::sin(theta);
        for (int x = 0; x < dome.width; ++x)
            skyPower += (dome.at(x, y, 0) + dome.at(x, y, 1) + dome.at(x, y, 2)) / 3 * solidAngle;
    }

    // The stored photons of a run of the photon map shown directly, and its picture.
    auto photons = [&](std::string const& name, std::string const& lights, Picture& p) -> double {
        std::string script = dir.path(name + ".vs");
        std::ofstream(script) << floorScene(lights, "10000", floorSquare, 100000) << "sett outputTo \""
                              << name << ".exr\";\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, 0) << run.output;
        std::string const said = "Building global KD ";
        size_t at = run.output.find(said);
        EXPECT_NE(at, std::string::npos) << run.output;
        EXPECT_TRUE(readExr(dir.path(name + ".exr"), p)) << run.output;
        return at == std::string::npos ? 0.0 : std::atof(run.output.c_str() + at + said.size());
    };
    auto grey = [](Picture const& p) {
        std::vector<double> m = p.mean();
        return (m[0] + m[1] + m[2]) / 3;
    };
    Picture sunFloor, skyFloor, bothFloor, reference;
    ASSERT_TRUE(render("sunTraced", floorScene(sun, "30100", floorSquare), sunFloor));
    double const sunPower = grey(sunFloor) * pi / (0.8 * sunCosine);
    double const sunStored = photons("sunPhotons", sun, sunFloor);
    double const skyStored = photons("skyPhotons", sky, skyFloor);
    double const bothStored = photons("bothPhotons", both, bothFloor);
    double const sunShare = sunPower / (sunPower + skyPower);
    ASSERT_GT(sunStored, 1.5 * skyStored) << "the two lights store photons at different rates";
    EXPECT_NEAR(bothStored, sunShare * sunStored + (1 - sunShare) * skyStored, 0.03 * bothStored)
        << "the sun's share of the power " << sunShare << ", stored alone: sun " << sunStored << ", sky "
        << skyStored;

    ASSERT_TRUE(render("bothTraced", floorScene(both, "30100", floorSquare), reference));
    Picture p;
    if (render("bothMetropolis", floorScene(both, "0", floorSquare, 0) + metropolis, p)) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p.mean()[c], reference.mean()[c], reference.mean()[c] * 0.025)
                << "Metropolis, channel " << c;
    }
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(bothFloor.mean()[c], reference.mean()[c], reference.mean()[c] * 0.025)
            << "model 10000, channel " << c;

    // A 2 x 2 panel a unit over the floor, seen from beneath: its underside has only the light
    // the floor bounces (and a band of sky at the horizon), which the gathering models read from
    // the photons.
    auto panel = [&](std::string const& model) {
        return both + "texture white color (0.8, 0.8, 0.8);\nsurface floor diffuse white, " + model +
               ";\nblend opaque total;\n" + floorSquare +
               "objectAdd rectangle (-1, 1, -1), (0, 0, 2), (2, 0, 0), 0, floor, opaque;\n"
               "pm globalBuild 300000;\nfg rays 64;\n"
               "camera perspective (24, 18), 24, (0, 0.05, 0) @ axes((1, 0, 0), (0, 0, -1), (0, 1, 0));\n";
    };
    ASSERT_TRUE(render("panelTraced", panel("30100"), reference));
    for (char const* model : {"20001", "21001"}) {
        SCOPED_TRACE(std::string("the panel under model ") + model);
        if (!render(std::string("panel") + model, panel(model), p)) continue;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p.mean()[c], reference.mean()[c], reference.mean()[c] * 0.03) << "channel " << c;
    }
}

// A closed room, x from -2 to 2, y from 0 to 3, z from -3 to 3, whose right wall has a window
// (y 1 to 2, z -1 to 1) with a fully transparent pane, under the diffuse model given, seen from
// (0, 1.6, -2.8) along +z, tipped down, the window on the right.
std::string windowRoom(std::string const& model) {
    return "texture white color (0.75, 0.75, 0.75);\nsurface wall diffuse white, " + model +
           ";\nblend opaque total;\n" + windowRoomWalls +
           "shape pane rectangle (2, 1, -1), (0, 0, 2), (0, 1, 0);\n"
           "surface clear zeroTransparent2;\nblend paneBlend none;\nshapeAdd pane, clear, paneBlend;\n"
           "fg rays 64;\n"
           "camera perspective (64, 48), 64 * 0.55, (0, 1.6, -2.8) @ <0, 20, 0> * (1, -1, 1);\n";
}

// A closed room lit only through a window in its right wall, a fully transparent pane in the
// opening: the sky outside as the scene's background light or as its background alone is the
// same light, which path tracing counts once either way. The rays a surface samples and the
// light's own probes share the sky's directions by the balance heuristic; a sample that goes on
// through the pane is still that sample when it meets the sky behind it, or the sky counts whole
// beside the light's share (the room showed 1.2 to 1.4 times its light). The interior, the left
// three quarters of the picture away from the bright window, is compared; an even sky as well.
TEST_F(BackgroundLightGi, ASkyLightThroughAWindowPaneCountsOnce) {
    std::string const physical =
        "shOb sky physky2 (-1, -1, 0), 3, 1, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    struct Case {
        char const* name;
        std::string background, light;
    } const cases[] = {
        {"physical", physical + "background phySky sky;\n",
         physical + "shaderNode n = background, phySky, sky;\nlightAdd background n;\n"},
        {"even", "background color (1, 1, 1);\n",
         "shaderNode n = background, color, (1, 1, 1);\nlightAdd background n;\n"},
    };
    auto interior = [](Picture const& p) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width * 3 / 4; ++x, ++n)
                sum += (p.at(x, y, 0) + p.at(x, y, 1) + p.at(x, y, 2)) / 3;
        return sum / n;
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Picture seen, lit;
        if (!render(std::string("pane_background_") + c.name,
                    "threads 2;\n" + c.background + windowRoom("30100"), seen) ||
            !render(std::string("pane_light_") + c.name, "threads 2;\n" + c.light + windowRoom("30100"), lit))
            continue;
        EXPECT_NEAR(interior(lit), interior(seen), 0.04 * interior(seen));
    }
}

// The same room under a physical sky light whose photons enter through the window (the pane is
// the light's portal): the photon roads and Metropolis hold the path trace on the left wall,
// which sees the sky through the window, on the wall below the window, which only the light
// the room bounces reaches, and over the interior. A photon from the sky reaches the pane from
// a direction, with no point it left; the pane sends it on from where it met it, and a path
// through the pane from the sky comes in along the sky's direction.
TEST_F(BackgroundLightGi, APhysicalSkyThroughAWindowMatchesPathTracing) {
    std::string const sky = "shOb sky physky2 (-1, -1, 0), 3, 1, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
                            "shaderNode n = background, phySky, sky;\nlight skyLight background n;\n";
    std::string const portal =
        "shapeSelection windowSelection;\nshapeSelectionOp windowSelection, add, pane;\n"
        "portalAdd sShapeSelectionLight, windowSelection, skyLight, global, 1;\n"
        "pm globalBuild 200000;\n";
    struct Region {
        char const* name;
        Area area;
    } const regions[] = {{"the left wall", {0.0, 0.0, 0.25, 0.67}},
                         {"the wall below the window", {0.8, 0.5, 1.0, 0.8}},
                         {"the interior", {0.0, 0.0, 0.75, 1.0}}};
    Picture reference;
    ASSERT_TRUE(render("windowTraced", "threads 2;\n" + sky + windowRoom("30100") + portal, reference));
    // Metropolis with paths long enough for the light that bounces round the room (five vertices
    // leave a fifth of it out), on one thread, which draws the same mutations however loaded the
    // machine is.
    std::string const longPaths = "sett renderMode mlt 5000 16;\nsett recurse 15;\n";
    for (char const* model : {"10000", "20001", "21001", "metropolis"}) {
        SCOPED_TRACE(std::string("model ") + model);
        bool mlt = std::string(model) == "metropolis";
        Picture p;
        if (!render(std::string("window") + model,
                    std::string(mlt ? "threads 1;\n" : "threads 2;\n") + sky + windowRoom(mlt ? "0" : model) +
                        portal + (mlt ? longPaths : std::string()),
                    p))
            continue;
        for (Region const& r : regions) {
            Comparison c = compareArea(reference, p, r.area, 4);
            EXPECT_NEAR(c.mean, c.reference, 0.04 * c.reference + 3 * c.sigma)
                << r.name << ", ratio " << c.ratio() << ", sigma " << c.sigma;
        }
    }
}

// A portal only aims the light's photons at the window: the room behind it must hold the light
// the same room holds lit through the bare opening, bounce for bounce. With two bounces allowed
// (the photon map shown directly), the left wall and the wall below the window, which only the
// light the room bounces reaches, read the same with the sun's or the sky light's photons sent
// through the clear pane as through the hole. A photon delivered to the pane went on from short
// of the pane, met it a second time and spent a bounce there, and the pass through the pane,
// which the light's own photons and shadow rays do not see, spent another: the walls showed none
// of the sun's bounced light and 0.5 to 0.74 of the sky light's.
TEST_F(BackgroundLightGi, APortalRoomHoldsTheBouncesOfTheOpenRoom) {
    std::string const sky = "shOb sky physky2 (-1, -1, 0), 3, 1, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    struct Light {
        char const* name;
        std::string statement;
    } const lights[] = {
        {"sun", "light l phySun sky, rectangle, 1000;\n"},
        {"skyLight", "shaderNode n = background, phySky, sky;\nlight l background n;\n"},
    };
    std::string room = windowRoom("10000") + "sett recurse 2;\n";
    std::string const pane =
        "shape pane rectangle (2, 1, -1), (0, 0, 2), (0, 1, 0);\n"
        "surface clear zeroTransparent2;\nblend paneBlend none;\nshapeAdd pane, clear, paneBlend;\n";
    size_t const at = room.find(pane);
    ASSERT_NE(at, std::string::npos);
    std::string const hole = std::string(room).erase(at, pane.size());
    struct Region {
        char const* name;
        Area area;
    } const regions[] = {{"the left wall", {0.0, 0.0, 0.25, 0.67}},
                         {"the wall below the window", {0.8, 0.5, 1.0, 0.8}}};
    for (Light const& l : lights) {
        SCOPED_TRACE(l.name);
        Picture open, portal;
        // Through the bare opening few of the light's photons reach the room: many more are sent.
        if (!render(std::string("open_") + l.name,
                    "threads 2;\n" + sky + l.statement + "lightAdd symbol l;\npm globalBuild 12800000;\n" +
                        hole,
                    open) ||
            !render(std::string("portal_") + l.name,
                    "threads 2;\n" + sky + room + l.statement +
                        "shapeSelection windowSelection;\nshapeSelectionOp windowSelection, add, pane;\n"
                        "portalAdd sShapeSelectionLight, windowSelection, l, global, 1;\npm globalBuild "
                        "200000;\n",
                    portal))
            continue;
        for (Region const& r : regions) {
            Comparison c = compareArea(open, portal, r.area, 4);
            EXPECT_NEAR(c.mean, c.reference, 0.04 * c.reference + 3 * c.sigma)
                << r.name << ", ratio " << c.ratio() << ", sigma " << c.sigma;
            std::printf("%s, %s: portal %.5f, open %.5f, ratio %.4f, sigma %.5f\n", l.name, r.name, c.mean,
                        c.reference, c.ratio(), c.sigma);
        }
    }
}

// A background light sends its photons only to points picked on shapes of finite size, so an
// infinite plane under it (a wall floor) gets none of them: the photon build says so once a
// frame, with the caustics map built as well as the global one, and names the cure. A floor square, a light
// that is not the background's, or no photon map has nothing to say.
TEST_F(BackgroundLightGi, ABackgroundLightSaysWhenItsPhotonsMissUnboundedShapes) {
    std::string const warning = "**! The background light sends its photons only to shapes of finite size";
    // A glass ball over the floor: the caustics map is built too, from the same light.
    std::string const caustics = "surface glass glass2 1.5;\nobjectAdd sphere (0, 1.2, 0), 0.6, glass, "
                                 "opaque;\npm causticsBuild 5000;\n";
    std::string const lamp = "lightAdd fadePoint (0, 3, 0), (40, 40, 40);\n";
    struct Case {
        char const* name;
        std::string scene;
        size_t said;
    } const cases[] = {
        {"wall", floorScene(light, "21001", openFloor) + caustics, 1},
        {"wallGlobalOnly", floorScene(light, "21000", openFloor), 1},
        {"square", floorScene(light, "21001", floorSquare) + caustics, 0},
        {"lampOverWall", floorScene(lamp, "21001", openFloor) + caustics, 0},
        {"noPhotons", floorScene(light, "0", openFloor), 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = dir.path(std::string(c.name) + ".vs");
        std::ofstream(script) << c.scene << "sett outputTo \"" << c.name << ".exr\";\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), script);
        ASSERT_EQ(run.status, 0) << run.output;
        size_t said = 0;
        for (size_t at = run.output.find(warning); at != std::string::npos;
             at = run.output.find(warning, at + 1))
            said++;
        EXPECT_EQ(said, c.said) << run.output;
        if (said) {
            std::string line = run.output.substr(run.output.find(warning));
            line = line.substr(0, line.find('\n'));
            EXPECT_NE(line.find("rectangle"), std::string::npos) << line;
        }
    }
}

// The photon maps shown directly under the even sky light, against the closed form 0.4, on a
// floor square so large (20 x 20) that the camera sees none of its edges (5.8 x 4.3 of its
// middle): the plain map (10000) holds the closed form within its photons' noise, the
// precomputed map (11000, and 12000, which reads it on a shape without a bake) reads 2.5 to 3 %
// under the plain map of the same photons (a ratio the photons' noise hardly moves), as much at
// 400,000 photons as at 1,600,000. That is the estimate made where a photon lies: a precomputed
// point stands on a photon, and its cone filter leaves that photon out; the light sends its
// photons more evenly than at random, so fewer lie round a photon than round any other place.
// (Counting the photon in read 1.002 here, but 5 % too bright where photons lie at random, and
// 1.056 against 0.886 left out with a fixed disc of about 18 photons: neither is exact.) Not the
// disc's blur, which shrinks with the photons' spacing, nor an edge, of which none is in view.
TEST_F(BackgroundLightGi, ThePrecomputedMapReadsItsOwnEstimatesBiasUnderAnEvenSky) {
    std::string const bigFloor =
        "objectAdd rectangle (-10, 0, -10), (20, 0, 0), (0, 0, 20), 0, floor, opaque;\n";
    for (int photons : {400000, 1600000}) {
        SCOPED_TRACE(std::to_string(photons) + " photons");
        auto road = [&](char const* model, Picture& p) {
            return render(std::string("even") + model + "_" + std::to_string(photons),
                          "threads 2;\n" + floorScene(light, model, bigFloor, photons, 2), p);
        };
        Picture plain, precomputed, baked;
        if (!road("10000", plain) || !road("11000", precomputed) || !road("12000", baked)) continue;
        auto mean = [](Picture const& p) {
            std::vector<double> m = p.mean();
            return (m[0] + m[1] + m[2]) / 3;
        };
        double const map = mean(plain);
        EXPECT_NEAR(map, 0.4, 0.4 * 0.025) << "the plain map against the closed form";
        for (Picture const* p : {&precomputed, &baked}) {
            double const ratio = mean(*p) / map;
            std::printf("%d photons: plain map %.4f of the closed form, precomputed %.4f of the plain map\n",
                        photons, map / 0.4, ratio);
            EXPECT_GT(ratio, 0.96) << "darker than the estimate's own bias";
            EXPECT_LT(ratio, 0.985) << "the precomputed map's bias is gone: say so where it is described";
        }
    }
}

// A background that is no light's sends no photons: its light is gathered once, where a final
// gather's ray meets it, and bounces no further. The photon build says so once a frame (the
// caustics map is built as well as the global one), when the background gives light and no
// background light carries it: a plain or a physical sky, or a sky light that a later background
// left apart from it. A sky light, a black background, no background and no photon map have
// nothing to say.
TEST_F(BackgroundLightGi, APhotonBuildSaysWhenTheBackgroundsLightSendsNoPhotons) {
    std::string const warning =
        "**! The scene's background is not black, but no background light sends its photons";
    std::string const caustics = "surface glass glass2 1.5;\nobjectAdd sphere (0, 1.2, 0), 0.6, glass, "
                                 "opaque;\npm causticsBuild 5000;\n";
    std::string const lamp = "lightAdd fadePoint (0, 3, 0), (40, 40, 40);\n";
    std::string const physical =
        "shOb sky physky2 (-1, -1, 0), 3, 1, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    struct Case {
        char const* name;
        std::string scene;
        size_t said;
    } const cases[] = {
        {"plain", floorScene(plain + lamp, "21001", floorSquare) + caustics, 1},
        {"plainGlobalOnly", floorScene(plain + lamp, "21000", floorSquare), 1},
        {"physical", floorScene(physical + "background phySky sky;\n" + lamp, "21001", floorSquare), 1},
        {"lightApart", floorScene(light + plain, "21001", floorSquare), 1},
        {"light", floorScene(light, "21001", floorSquare) + caustics, 0},
        {"physicalLight",
         floorScene(physical + "shaderNode n = background, phySky, sky;\nlightAdd background n;\n", "21001",
                    floorSquare),
         0},
        {"black", floorScene("background color (0, 0, 0);\n" + lamp, "21001", floorSquare) + caustics, 0},
        {"none", floorScene(lamp, "21001", floorSquare) + caustics, 0},
        {"noPhotons", floorScene(plain + lamp, "0", floorSquare), 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = dir.path(std::string(c.name) + ".vs");
        std::ofstream(script) << c.scene << "sett outputTo \"" << c.name << ".exr\";\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), script);
        ASSERT_EQ(run.status, 0) << run.output;
        size_t said = 0;
        for (size_t at = run.output.find(warning); at != std::string::npos;
             at = run.output.find(warning, at + 1))
            said++;
        EXPECT_EQ(said, c.said) << run.output;
    }
}

// A room lit through a window in its ceiling whose pane is a LightWave object: a 2 x 2 square at
// y = 3 over the room's 4 x 4 x 3 box, with a transparent surface (index 1: it passes light
// straight on). Its surface carries a light portal that names the light "lw:20000000", for its
// photons, with importance 1; the script links its even sky of radiance 8 (a background light) to
// that name. The portal is the object's own cross-group entry, which the sky light's entry of the
// script's group is paired with.
LwoBytes portalRecord() {
    LwoBytes r;
    // The chosen light: identity (high, low) and no name.
    r.u4(0x3000 + 12).u4(0).u4(0x20000000).u4(0);
    // The photons portal on with importance 1; the caustics portal off.
    r.u4(0x4000 + 8).u4(1).f4(1.0f);
    r.u4(0x5000 + 8).u4(0).f4(0.0f);
    return r.u4(0);
}

std::string paneObject(bool portal) {
    LwoBytes surface = lwoSurface("Pane");
    surface.sub("COLR", LwoBytes().vec(0.8f, 0.8f, 0.8f).vx(0));
    surface.sub("DIFF", LwoBytes().f4(0.0f).vx(0));
    surface.sub("TRAN", LwoBytes().f4(1.0f).vx(0));
    surface.sub("SIDE", LwoBytes().u2(3));
    if (portal) {
        LwoBytes head;
        head.s0("\x80").sub("CHAN", LwoBytes().id("COLR"));
        LwoBytes block;
        block.sub("SHDR", head).sub("FUNC", LwoBytes().s0("Vorn3LightPortal").raw(portalRecord()));
        surface.sub("BLOK", block);
    }
    LwoBytes chunks;
    chunks.chunk("TAGS", lwoStrings({"Pane"}));
    chunks.chunk("LAYR", lwoLayer(0, "pane"));
    chunks.chunk("PNTS", lwoPoints({{-1, 3, -1}, {1, 3, -1}, {1, 3, 1}, {-1, 3, 1}}));
    // Seen from above, the corners run clockwise: the pane faces the sky.
    chunks.chunk("POLS", lwoPolygons("FACE", {{0, 3, 2, 1}}));
    chunks.chunk("PTAG", lwoPolygonTags("SURF", {{0, 0}}));
    chunks.chunk("SURF", surface);
    return lwoForm("LWO2", chunks);
}

// The scene file: the pane's object and a camera 2.9 above the floor looking straight down,
// focal length 48 pixels on a 96 x 72 frame.
std::string const portalRoomScene =
    "LWSC\n5\n\nLoadObjectLayer 1 10000000 pane.lwo\nAddCamera 30000000\n"
    "CameraName Eye\nNumChannels 6\n"
    "Channel 0\n{ Envelope1\n  1\n  Key 0 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n"
    "Channel 1\n{ Envelope1\n  1\n  Key 2.9 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n"
    "Channel 2\n{ Envelope1\n  1\n  Key 0 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n"
    "Channel 3\n{ Envelope1\n  1\n  Key 0 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n"
    "Channel 4\n{ Envelope1\n  1\n  Key 1.57079633 0 0 0 0 0 0 0 0\n"
    "  Behaviors 1 1\n}\n"
    "Channel 5\n{ Envelope1\n  1\n  Key 0 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n"
    "ZoomFactor 1\nFrameSize 96 72\n";

void writePortalRoom(std::string const& folder, bool portal) {
    std::ofstream(folder + "/pane.lwo", std::ios::binary) << paneObject(portal);
    std::ofstream(folder + "/room.lws") << portalRoomScene;
}

// The room (albedo 0.75, inner faces), its ceiling cut around the window, under the sky linked
// to the portal's name, with the floor's diffuse model given.
std::string portalRoom(std::string const& model) {
    return "threads 2;\nfg rays 64;\nsett imageSampler rotUniform 4;\n"
           "shaderNode glow = background, color, (8, 8, 8);\nlight sky background glow;\n"
           "portalAdd lightId sky, \"lw:20000000\";\n"
           "texture white color (0.75, 0.75, 0.75);\nsurface wall diffuse white, " +
           model +
           ";\nblend opaque total;\npm globalBuild 20000;\n"
           "objectAdd rectangle (-2, 0, -2), (4, 0, 0), (0, 0, 4), 0, wall, opaque;\n"
           "objectAdd rectangle (-2, 3, -2), (0, 0, 1), (4, 0, 0), 0, wall, opaque;\n"
           "objectAdd rectangle (-2, 3, 1), (0, 0, 1), (4, 0, 0), 0, wall, opaque;\n"
           "objectAdd rectangle (-2, 3, -1), (0, 0, 2), (1, 0, 0), 0, wall, opaque;\n"
           "objectAdd rectangle (1, 3, -1), (0, 0, 2), (1, 0, 0), 0, wall, opaque;\n"
           "objectAdd rectangle (-2, 0, -2), (0, 3, 0), (4, 0, 0), 0, wall, opaque;\n"
           "objectAdd rectangle (-2, 0, 2), (4, 0, 0), (0, 3, 0), 0, wall, opaque;\n"
           "objectAdd rectangle (-2, 0, -2), (0, 0, 4), (0, 3, 0), 0, wall, opaque;\n"
           "objectAdd rectangle (2, 0, -2), (0, 3, 0), (0, 0, 4), 0, wall, opaque;\n"
           "lw sceneLoad \"room.lws\", 0;\n";
}

// The share of its photon emissions the global map keeps ("*** Building global KD
// stored/emitted (percent%)"); -1 without the line.
double storedPerEmission(std::string const& output) {
    size_t at = output.find("*** Building global KD ");
    unsigned long stored = 0, emitted = 0;
    if (at == std::string::npos ||
        std::sscanf(output.c_str() + at, "*** Building global KD %lu/%lu", &stored, &emitted) != 2 ||
        !emitted)
        return -1;
    return double(stored) / double(emitted);
}

// The sky light sends its photons through the portal: each leaves the sky toward a point picked
// on the pane by area (its direction drawn over the sphere), passes the pane and lands in the
// room, so that the photon map shown directly (model 10000) keeps more photons than it emits
// (they bounce on), and the floor under the window, the picture's middle and its corner hold
// path tracing (30100) of the same room. Without the portal the sky's photons go to points picked
// anywhere in the scene, and the pane, which stands between the room and the sky, hides the sky
// from every point of the room: only the photons that land on the pane itself pass into the room,
// a small share of the emissions, and the room shows a fraction of the sky's light.
TEST_F(BackgroundLightGi, ASkyLightShinesThroughTheWindowPortalOfALightWaveObject) {
    std::vector<RenderJob> jobs;
    jobs.emplace_back("portal", portalRoom("10000"));
    jobs.back().prepare = [](std::string const& folder) { writePortalRoom(folder, true); };
    jobs.emplace_back("plain", portalRoom("10000"));
    jobs.back().prepare = [](std::string const& folder) { writePortalRoom(folder, false); };
    jobs.emplace_back("traced", portalRoom("30100"));
    jobs.back().prepare = [](std::string const& folder) { writePortalRoom(folder, true); };
    for (RenderJob& j : jobs)
        j.renderLine = "anim renderFrame 0;\nshowInfo;";
    renderJobs(dir, jobs, parallelRenders());
    for (RenderJob const& j : jobs)
        ASSERT_TRUE(j.ok) << j.name << "\n" << j.output;
    RenderJob const &portal = jobs[0], &plain = jobs[1], &traced = jobs[2];
    // The object's group lists the portal's entry; without the portal's record it has none.
    EXPECT_NE(portal.output.find("id=lw:20000000 globalPortal"), std::string::npos) << portal.output;
    EXPECT_EQ(plain.output.find("globalPortal"), std::string::npos) << plain.output;
    double through = storedPerEmission(portal.output), everywhere = storedPerEmission(plain.output);
    EXPECT_GT(through, 1.0) << portal.output;
    EXPECT_GT(everywhere, 0.0) << plain.output;
    EXPECT_GT(through, 10 * everywhere) << "the portal sends the sky's photons through the window";
    struct Region {
        char const* name;
        Area area;
    } const regions[] = {{"under the window", {0.4, 0.4, 0.6, 0.6}},
                         {"middle", {0.2, 0.2, 0.8, 0.8}},
                         {"corner", {0.0, 0.0, 0.15, 0.2}}};
    for (Region const& r : regions) {
        Comparison withPortal = compareArea(traced.picture, portal.picture, r.area, 16);
        Comparison without = compareArea(traced.picture, plain.picture, r.area, 16);
        ASSERT_GT(withPortal.reference, 0.5) << r.name << " is lit";
        EXPECT_NEAR(withPortal.ratio(), 1.0, 0.08 + 3 * withPortal.sigma / withPortal.reference)
            << r.name << ": " << withPortal.mean << " against " << withPortal.reference;
        EXPECT_LT(without.ratio(), 0.7) << r.name << ": " << without.mean << " against " << without.reference;
    }
}

} // namespace

// Receivers on every road, rendered by the built vornbench as a user writes the scenes: a panel
// under a lamp and the floor in its shadow, a plastic ball (a hybrid of a diffuse and a glossy
// surface) and a glossy ball in the closed box, each held against path tracing (model 30100) of
// the same scene on the photon map read directly (10000), final gathering over it (21001) and,
// where its paths can carry the surface, Metropolis. What Metropolis leaves out of a surface it
// names before it starts, also at any depth of a hybrid, and its start-up says what it counts.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "closed_box.h"
#include "gi_compare.h"
#include "program_run.h"

namespace {

// The diffuse surface of a road for an albedo given as a texture's name.
std::string diffuseOf(std::string const& road, std::string const& texture) {
    return road == "mlt" ? "shaded " + texture : "diffuse " + texture + ", " + road;
}

struct ReceiverCase {
    char const* name;
    // The lamp, the receivers and the camera for a road.
    std::string (*scene)(std::string const& road);
    std::vector<char const*> roads;
    std::vector<std::pair<char const*, Area>> regions;
};

// A 2.4 x 2.4 panel facing up at height 1.2, a point lamp 1.8 above it; the camera low in the
// box's open end looks under the panel at the floor, which lies wholly in the panel's shadow and
// takes only the light the box bounces. A plain surface's front light stays on its front, on every
// road: the panel's back lights the floor no more than the back of a two-sided ("dSide") panel.
// `panel` declares the surface "panel"; `more` adds to the scene.
std::string panelScene(std::string const& road, std::string const& panel, std::string const& more = "") {
    return closedBoxRoadSettings(road) + panel + "blend opaque total;\n" + closedBoxWalls +
           "objectAdd rectangle (-1.2, 1.2, -1.5), (2.4, 0, 0), (0, 0, 2.4), 0, panel, opaque;\n"
           "lightAdd fadePoint (0, 3, -0.3), (12, 12, 12);\n" +
           more +
           "camera perspective (64, 48), 96, (0, 0.6, 3.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
}
std::string plainPanel(std::string const& road) {
    return panelScene(road, "surface panel " + diffuseOf(road, "white") + ";\n");
}
std::string twoSidedPanel(std::string const& road) {
    return panelScene(road, "surface panel dSide wall;\n");
}
// A plastic panel, the README's product recipe: a hybrid of a diffuse surface and the lights'
// highlight. Neither part's light leaves the panel's back.
std::string plasticPanel(std::string const& road) {
    return panelScene(road, "surface panelBase " + diffuseOf(road, "white") +
                                ";\nsurface panelShine reflect 50;\n"
                                "surface panel hybrid {panelBase, panelShine}, {1, 0.5};\n");
}
// A panel of the "default" kind: the lights' direct light to the eye, which no road bounces (it
// absorbs photons and makes no paths), from either side.
std::string defaultPanel(std::string const& road) {
    return panelScene(road, "surface panel default;\n");
}
// The floor under the panel, in its shadow.
std::vector<std::pair<char const*, Area>> const panelRegions = {
    {"floor under the panel", {0.12, 0.76, 0.88, 0.96}}};

// A ball of radius 0.7 on the box's floor under a point lamp, seen from the box's open end.
std::string ballScene(std::string const& road, std::string const& ball) {
    return closedBoxRoadSettings(road) + "texture red color (0.7, 0.1, 0.1);\n" + ball +
           "blend opaque total;\n" + closedBoxWalls +
           "objectAdd sphere (0, 0.7, -0.5), 0.7, ball, opaque;\n"
           "lightAdd fadePoint (0.8, 3.2, 0.6), (12, 12, 12);\n"
           "camera perspective (64, 48), 38.4, (0, 2, 3.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
}
std::string plasticBall(std::string const& road) {
    return ballScene(
        road, "surface base " + diffuseOf(road, "red") +
                  ";\nsurface shine qStatDReflect 30;\nsurface ball hybrid {base, shine}, {1, 0.3};\n");
}
std::string glossyBall(std::string const& road) {
    return ballScene(road, "surface ball qStatDReflect 30;\n");
}
// The ball's face toward the camera and the floor beside it.
std::vector<std::pair<char const*, Area>> const ballRegions = {
    {"ball", {0.44, 0.66, 0.56, 0.81}},
    {"floor", {0.1, 0.86, 0.9, 1.0}},
};

class ReceiverRoads : public testing::Test {
protected:
    TempDir dir{"vornbench_receiver_roads"};
};

// Each case on path tracing and on its roads; every region of a road within its blur (5 % for
// the photon roads' density estimate, 7 % for Metropolis's brightness estimate) and a few
// standard errors of path tracing's.
TEST_F(ReceiverRoads, EveryRoadHoldsPathTracing) {
    std::vector<ReceiverCase> const cases = {
        {"panel", plainPanel, {"10000", "21001", "mlt"}, panelRegions},
        {"panelDSide", twoSidedPanel, {"10000", "21001", "mlt"}, panelRegions},
        {"panelPlastic", plasticPanel, {"10000", "21001", "mlt"}, panelRegions},
        {"panelDefault", defaultPanel, {"10000", "21001", "mlt"}, panelRegions},
        {"plastic", plasticBall, {"10000", "21001"}, ballRegions},
        {"glossy", glossyBall, {"10000", "21001"}, ballRegions},
    };
    std::vector<RenderJob> jobs;
    struct Pair {
        size_t reference, job;
        ReceiverCase const* c;
        std::string road;
    };
    std::vector<Pair> pairs;
    for (ReceiverCase const& c : cases) {
        size_t reference = jobs.size();
        jobs.emplace_back(std::string(c.name) + "_30100", c.scene("30100"));
        for (char const* road : c.roads) {
            jobs.emplace_back(std::string(c.name) + "_" + road, c.scene(road));
            pairs.push_back({reference, jobs.size() - 1, &c, road});
        }
    }
    renderJobs(dir, jobs, parallelRenders());
    for (Pair const& p : pairs) {
        RenderJob const& ref = jobs[p.reference];
        RenderJob const& job = jobs[p.job];
        SCOPED_TRACE(job.name + " against " + ref.name);
        if (!ref.ok || !job.ok) continue;
        double floor = p.road == "mlt" ? 0.07 : 0.05;
        double correlated = p.road == "10000" ? 16 : 4;
        for (auto const& r : p.c->regions) {
            Comparison c = compareArea(ref.picture, job.picture, r.second, correlated);
            ASSERT_GT(c.reference, 0.002) << r.first << " is lit in the reference";
            double tolerance = floor + 3 * c.sigma / c.reference;
            std::printf("%-18s %-22s %.4f against %.4f (%.3f, tolerance %.3f)\n", job.name.c_str(), r.first,
                        c.mean, c.reference, c.ratio(), tolerance);
            EXPECT_NEAR(c.ratio(), 1.0, tolerance)
                << r.first << ": " << c.mean << " against " << c.reference << " (sigma " << c.sigma << ")";
        }
    }
}

// Two renders of each road, one with what a case adds and one without, where the addition must
// not change what the regions show. The two renders of a pair draw the same random numbers until
// the addition makes them part, so the noise of their ratio is far below what the steps between
// neighbouring pixels give (the photon map read directly, whose blotches both pictures share,
// gave a tolerance of 13 %): each road of a case carries the ratio's bias and noise measured over
// six draws of the pair, and each region must lie within four of those standard errors of the
// bias, at least `floor`.
struct PairRoad {
    char const* road;
    double bias;  // the ratio's measured mean less 1
    double noise; // its standard deviation from one draw to the next
};
struct PairCase {
    char const* name;
    std::string (*scene)(std::string const& road, bool added);
    std::vector<PairRoad> roads;
    std::vector<std::pair<char const*, Area>> regions;
    void (*prepare)(std::string const& folder);
};

std::vector<RenderJob> holdPairs(TempDir& dir, std::vector<PairCase> const& cases, double floor) {
    std::vector<RenderJob> jobs;
    for (PairCase const& c : cases)
        for (PairRoad const& road : c.roads)
            for (bool added : {false, true}) {
                jobs.emplace_back(std::string(c.name) + "_" + road.road + (added ? "_added" : ""),
                                  c.scene(road.road, added));
                jobs.back().prepare = c.prepare;
            }
    renderJobs(dir, jobs, parallelRenders());
    size_t at = 0;
    for (PairCase const& c : cases)
        for (PairRoad const& road : c.roads) {
            RenderJob const& without = jobs[at++];
            RenderJob const& with = jobs[at++];
            SCOPED_TRACE(with.name + " against " + without.name);
            if (!without.ok || !with.ok) continue;
            double const tolerance = std::max(floor, 4 * road.noise);
            for (auto const& r : c.regions) {
                Comparison k = compareArea(without.picture, with.picture, r.second, 1);
                EXPECT_GT(k.reference, 0.002) << r.first << " is lit";
                std::printf("%-28s %-16s %.4f against %.4f (%.4f, bias %.3f, tolerance %.3f)\n",
                            with.name.c_str(), r.first, k.mean, k.reference, k.ratio(), road.bias, tolerance);
                EXPECT_NEAR(k.ratio(), 1.0 + road.bias, tolerance)
                    << r.first << ": " << k.mean << " against " << k.reference;
            }
        }
    return jobs;
}

// A grey ramp repeated down the image, 16 rows high: a bump whose slope tilts every normal of the
// wall it maps onto the same way.
void writeRamp(std::string const& folder) {
    int const w = 16, h = 16;
    std::vector<unsigned char> pixels(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                pixels[(size_t(y) * w + x) * 3 + k] = static_cast<unsigned char>(y * 255 / (h - 1));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGB;
    ASSERT_NE(png_image_write_to_file(&image, (folder + "/ramp.png").c_str(), 0, pixels.data(), 0, nullptr),
              0);
}

// The closed box with its left wall bumped (or not), lit by a spot inside a fade that reaches
// that wall alone: the ceiling, the floor and the right wall take only the light it bounces.
std::string bumpedWallScene(std::string const& road, bool bumped) {
    std::string walls = closedBoxWalls;
    std::string const left = "objectAdd wall (-2, 0, 0), (1, 0, 0), wall, opaque;\n";
    walls.replace(walls.find(left), left.size(), "objectAdd wall (-2, 0, 0), (1, 0, 0), leftWall, opaque;\n");
    // Unbumped, the same wrapper with depth 0.
    std::string leftWall = "bitmap ramp load, 'ramp.png';\n"
                           "mapping rampMap rect, (0, 0, 0.5), (0, 0.5, 0), (-2, 0, -2);\n"
                           "texture rampTexture bitmap rampMap, ramp;\n"
                           "surface leftWall bump wall, rampTexture, " +
                           std::string(bumped ? "2" : "0") + ";\n";
    return closedBoxRoadSettings(road) + leftWall + "blend opaque total;\n" + walls +
           "light key spot (-0.5, 2, -0.5), (-1, 0, 0), (24, 24, 24), 0.5, 0.6;\nlightAdd fade key, 1;\n"
           "camera perspective (48, 36), 38.4, (0, 2, 3.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
}
std::vector<std::pair<char const*, Area>> const bounceRegions = {
    {"ceiling", {0.15, 0.0, 0.85, 0.08}},
    {"floor", {0.1, 0.84, 0.9, 1.0}},
    {"right wall", {0.88, 0.3, 1.0, 0.72}},
};

// The panel's box with a spot (direct light only: it reports its strength negated) on the right
// wall beside the floor in the panel's shadow: its light does not bounce on any road, so the
// floor under the panel shows what it shows without it.
std::string spotBesidePanel(std::string const& road, bool added) {
    return panelScene(road, "surface panel " + diffuseOf(road, "white") + ";\n",
                      added ? "lightAdd spot (1, 0.6, -0.3), (1, 0, 0), (3, 3, 3), 0.3, 0.4;\n" : "");
}

// What the eye sees of a bumped wall is the bump's; the light the wall bounces is the unbumped
// wall's on every road (as Metropolis, whose paths take the shapes' normals, takes it): the
// regions it lights show the same with and without the bump. A spot's light, which gives direct
// light only, bounces on no road.
TEST_F(ReceiverRoads, NeitherABumpNorADirectOnlyLightChangesTheBouncedLight) {
    // Measured over six draws of each pair: the bump moves path tracing's ceiling and floor by
    // 0.995 (draws 0.989 to 1.001), the cached gather's by 0.990 (0.988 to 0.992), the right wall
    // not at all; the photon map read directly and the spot's pairs give the same picture with and
    // without. Photons scattered about a normal tilted by 0.05 at the bumped wall moved the floor
    // under the photon map read directly to 0.95-0.97 and its ceiling to 1.00-1.04.
    std::vector<RenderJob> jobs =
        holdPairs(dir,
                  {{"bump",
                    bumpedWallScene,
                    {{"30100", -0.005, 0.0045}, {"21001", -0.010, 0.0007}, {"10000", 0, 0}},
                    bounceRegions,
                    writeRamp},
                   {"spot", spotBesidePanel, {{"30100", 0, 0}, {"21001", 0, 0}}, panelRegions, nullptr}},
                  0.02);
    // The eye still sees the bump on the wall itself where the wall traces its direct light
    // (the photon map read directly shows the photons' light, which no bump ever changed).
    for (size_t i = 0; i + 1 < 4 && i + 1 < jobs.size(); i += 2) {
        if (!jobs[i].ok || !jobs[i + 1].ok) continue;
        Comparison k = compareArea(jobs[i].picture, jobs[i + 1].picture, {0.0, 0.3, 0.12, 0.72}, 4);
        EXPECT_GT(std::fabs(k.ratio() - 1.0), 0.1) << jobs[i + 1].name << ": the left wall shows no bump";
    }
}

// Before its paths are traced, Metropolis names every surface it leaves out: a glossy surface
// held in a hybrid (the plastic's shine, which adds nothing to its picture), with the surface
// that holds it, two hybrids deep too, and a bump, under which it renders the surface unbumped. A plain
// diffuse part is not named; the ray tracer says nothing.
TEST_F(ReceiverRoads, MetropolisNamesTheSurfacesHeldInOthersThatItLeavesOut) {
    std::string const scene =
        "threads 2;\n"
        "texture white color (0.7, 0.7, 0.7);\ntexture red color (0.7, 0.1, 0.1);\n"
        "surface matte shaded white;\n"
        "surface base shaded red;\n"
        "surface shine qStatDReflect 30;\n"
        "surface plastic hybrid {base, shine}, {1, 0.3};\n"
        "surface gleam reflect 40;\n"
        "surface coat hybrid {base, gleam}, {1, 0.5};\n"
        "surface layered hybrid {coat, matte}, {0.5, 0.5};\n"
        "surface rough bump matte, white, 0.5;\n"
        "blend opaque total;\n"
        "objectAdd wall (0, 0, 0), (0, 1, 0), matte, opaque;\n"
        "objectAdd wall (0, 0, -2), (0, 0, 1), rough, opaque;\n"
        "objectAdd sphere (-0.6, 0.5, 0), 0.5, plastic, opaque;\n"
        "objectAdd sphere (0.6, 0.5, 0), 0.5, layered, opaque;\n"
        "lightAdd rectangle (0, 5, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (30, 30, 30);\n"
        "camera perspective (32, 24), 32, (0, 1, 5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        "sett recurse 4;\n";
    std::string const black = "**! Metropolis does not render these surfaces";
    std::string const wrapped = "**! Metropolis renders these surfaces as the surface they wrap";
    auto lineOf = [](std::string const& output, std::string const& start) {
        size_t at = output.find(start);
        return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
    };
    for (bool mlt : {true, false}) {
        SCOPED_TRACE(mlt ? "Metropolis" : "ray tracer");
        std::string name = mlt ? "mlt" : "rt";
        std::string path = dir.path() + "/" + name + ".vs";
        std::ofstream(path) << scene << (mlt ? "sett renderMode mlt 1000 4;\n" : "") << "sett outputTo '"
                            << name << ".png';\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), path);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        std::string left = lineOf(run.output, black), bumped = lineOf(run.output, wrapped);
        if (!mlt) {
            EXPECT_EQ(left, "") << run.output;
            EXPECT_EQ(bumped, "") << run.output;
            continue;
        }
        EXPECT_NE(left.find("'shine' (qStatDReflect) in 'plastic'"), std::string::npos) << run.output;
        EXPECT_NE(left.find("'gleam' (reflect) in 'layered'"), std::string::npos) << run.output;
        for (char const* taken : {"'base'", "'matte'", "'rough'", "'plastic' (", "'coat'", "'layered' ("})
            EXPECT_EQ(left.find(taken), std::string::npos) << taken << "\n" << left;
        EXPECT_NE(bumped.find("'rough' (bump)"), std::string::npos) << run.output;
        EXPECT_EQ(bumped.find("matte"), std::string::npos) << bumped;
        EXPECT_LT(run.output.find(black), run.output.find("*** Light tracing")) << run.output;
        // The start-up's line for each path length says what it counts: of its samples, those
        // whose splits found light (each sample keeps one of the paths it found).
        std::regex const counted(R"(     ([0-9]+) \| ([0-9]+)/([0-9]+) samples carried light \(([0-9]+)%\))");
        int lengths = 0;
        for (std::sregex_iterator m(run.output.begin(), run.output.end(), counted), end; m != end; ++m) {
            long found = std::stol((*m)[2]), samples = std::stol((*m)[3]);
            EXPECT_EQ(std::stol((*m)[1]), 2 + lengths) << m->str();
            EXPECT_EQ(samples, 1000) << m->str();
            EXPECT_LE(found, samples) << m->str();
            EXPECT_EQ(std::stol((*m)[4]), found * 100 / samples) << m->str();
            lengths++;
        }
        EXPECT_EQ(lengths, 3) << run.output;
    }
}

} // namespace

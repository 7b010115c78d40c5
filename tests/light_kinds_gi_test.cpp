// Light kinds on the roads that start light at the lights (the photon maps and Metropolis),
// rendered by the built vornbench as a user writes the scenes: each region of the closed box is
// held against path tracing (model 30100) of the same scene, which lights it through the lights'
// direct light and traced bounces alone. A light the photon roads or Metropolis start nothing on,
// or start on in the wrong direction or with the wrong strength, shows there as a wall too dark
// or too bright. Lights that give direct light only say so on those roads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "closed_box.h"
#include "gi_compare.h"

namespace {

// The box's wall surface (albedo 0.75) and the settings of the road. Metropolis follows paths as
// deep as path tracing's ten surfaces (the light, ten surfaces and the eye).
std::string roadSettings(std::string const& road) {
    if (road == "mlt")
        return "texture white color (0.75, 0.75, 0.75);\nsurface wall shaded white;\n"
               "sett renderMode mlt 8000 64;\nsett recurse 12;\n";
    return "texture white color (0.75, 0.75, 0.75);\nsurface wall diffuse white, " + road +
           ";\npm globalBuild 50000;\nfg rays 128;\nsett imageSampler rotUniform 4;\n";
}

// The closed box seen from its open end at 64 x 48, lit by what `lamp` adds.
std::string litBox(std::string const& road, std::string const& lamp) {
    return lamp + roadSettings(road) + "blend opaque total;\n" + closedBoxWalls +
           "camera perspective (64, 48), 38.4, (0, 2, 3.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
}

// The box's walls in fractions of the picture; the lamps lie above the far wall's region, where
// Metropolis shows a point lamp as a dot.
std::vector<std::pair<char const*, Area>> const boxRegions = {
    {"floor", {0.1, 0.84, 0.9, 1.0}},      {"far wall", {0.3, 0.36, 0.7, 0.72}},
    {"left wall", {0.0, 0.3, 0.12, 0.72}}, {"right wall", {0.88, 0.3, 1.0, 0.72}},
    {"ceiling", {0.15, 0.0, 0.85, 0.08}},
};

// Everything below the lamps' row: the walls and the floor, without the dots by which Metropolis
// shows point lamps.
Area const belowTheLamps{0.0, 0.3, 1.0, 1.0};

// The share of the reference a road's own blur may move a region by: the photon density
// estimate brightens the box's side walls by up to 5 % at these photon counts, final gathering
// over it as well; Metropolis scales its whole picture by its brightness estimate. The faults
// these tests hold against put a region 12 % or more off, and the box below the lamps as a whole
// (held within 5 %) at least 10 %.
double roadFloor(std::string const& road) {
    return road == "mlt" ? 0.07 : 0.06;
}
// How many neighbouring pixels share one sample's noise (a photon's footprint is wide).
double roadCorrelation(std::string const& road) {
    return road == "10000" ? 16 : 4;
}

struct LampCase {
    char const* name;
    std::string lamp;
    std::vector<char const*> roads;
};

class LightKindsGi : public testing::Test {
protected:
    TempDir dir{"vornbench_light_kinds_gi"};

    // Renders every case on path tracing and on its roads, and holds each road's regions against
    // path tracing's.
    void renderAndCompare(std::vector<LampCase> const& cases) {
        std::vector<RenderJob> jobs;
        std::vector<std::pair<size_t, size_t>> pairs;
        std::vector<std::string> roadOf;
        for (LampCase const& c : cases) {
            size_t reference = jobs.size();
            jobs.emplace_back(std::string(c.name) + "_30100", litBox("30100", c.lamp));
            roadOf.push_back("30100");
            for (char const* road : c.roads) {
                jobs.emplace_back(std::string(c.name) + "_" + road, litBox(road, c.lamp));
                roadOf.push_back(road);
                pairs.emplace_back(reference, jobs.size() - 1);
            }
        }
        renderJobs(dir, jobs, parallelRenders());
        for (auto const& pr : pairs) {
            RenderJob const& ref = jobs[pr.first];
            RenderJob const& job = jobs[pr.second];
            SCOPED_TRACE(job.name + " against " + ref.name);
            if (!ref.ok || !job.ok) continue;
            std::string const& road = roadOf[pr.second];
            for (auto const& r : boxRegions) {
                Comparison c = compareArea(ref.picture, job.picture, r.second, roadCorrelation(road));
                ASSERT_GT(c.reference, 0.01) << r.first << " is lit in the reference";
                double tolerance = roadFloor(road) + 3 * c.sigma / c.reference;
                EXPECT_NEAR(c.ratio(), 1.0, tolerance) << r.first << ": " << c.mean << " against "
                                                       << c.reference << " (sigma " << c.sigma << ")";
            }
            // The walls and the floor below the lamps together, within 5 %: a lamp that sends
            // 10 % too much or too little fails on every road, however noisy each region.
            Comparison below = compareArea(ref.picture, job.picture, belowTheLamps, 1);
            EXPECT_NEAR(below.ratio(), 1.0, 0.05)
                << "below the lamps: " << below.mean << " against " << below.reference;
        }
    }
};

// Two inverse-square point lamps as members of a light group (either kind): the group starts the
// photons and paths of its members, which it picks by their power, so the photon map read
// directly, final gathering over it and Metropolis show the box as path tracing does.
TEST_F(LightKindsGi, ALightGroupStartsItsMembersPhotonsAndPaths) {
    std::string const members = "light left fadePoint (-0.5, 3.2, -0.5), (8, 8, 8);\n"
                                "light right fadePoint (0.5, 3.2, -0.5), (12, 12, 12);\n";
    renderAndCompare({
        {"group", members + "lightAdd group {left, right};\n", {"10000", "21001", "mlt"}},
        {"groupImportance", members + "lightAdd groupImportance {left, right};\n", {"10000", "mlt"}},
    });
}

// A double-sided spot rectangle in the middle of the box, facing down, lights the floor through
// its lower cone and the ceiling through its upper one; its photons and paths leave through both,
// plain and textured.
TEST_F(LightKindsGi, ADoubleSidedSpotRectangleSendsIntoBothCones) {
    std::string const place = " (0, 2, -0.5) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (0.5, 0.5), ";
    renderAndCompare({
        {"rectangleSpotDS",
         "lightAdd rectangleSpotDS" + place + "(20, 20, 20), 0.6;\n",
         {"10000", "21001", "mlt"}},
        {"rectangleSpotTexturedDS",
         "texture lampTex color (20, 20, 20);\nlightAdd rectangleSpotTexturedDS" + place + "lampTex, 0.6;\n",
         {"10000"}},
    });
}

// A spot inside a fall-off wrapper: built pointing down in a group placed with a 30 degree
// pitch, its photons and paths leave along the turned axis (toward the far wall); placed
// directly, its paths carry its whole light under Metropolis.
TEST_F(LightKindsGi, AFadedSpotSendsAlongItsPlacedAxis) {
    std::string const spot =
        "light key spot (0, 0, 0), (0, -1, 0), (16, 16, 16), 0.5, 0.7;\nlightAdd fade key, 1;\n";
    renderAndCompare({
        {"fadeSpot_turned",
         "group selectInstance 'lamp';\n" + spot +
             "group select;\ninstanceAdd 'lamp', (0, 3.2, -0.5) @ <0, 30, 0>, light;\n",
         {"10000", "mlt"}},
        {"fadeSpot_direct",
         "light key spot (0, 3.2, -0.5), (0, -1, 0), (16, 16, 16), 0.5, 0.6;\nlightAdd fade key, 1;\n",
         {"mlt"}},
    });
}

// A fall-off wrapper around a point light (with a multiplier) or a directional point light is an
// inverse-square light of that emission: it sends the photons and paths its power takes.
TEST_F(LightKindsGi, AFadedPointLightSendsPhotonsAndPaths) {
    renderAndCompare({
        {"fadePoint",
         "light inner point (0, 3.2, -0.5), (0.63662, 0.63662, 0.63662);\nlightAdd fade inner, 2;\n",
         {"10000", "mlt"}},
        {"fadeDirPoint",
         "light inner dirPoint (0, 3.2, -0.5), (0, -1, 0), (2.5465, 2.5465, 2.5465);\nlightAdd fade inner, "
         "1;\n",
         {"10000"}},
    });
}

} // namespace

// Light kinds on the roads that start light at the lights (the photon maps and Metropolis),
// rendered by the built vornbench as a user writes the scenes: each region of the closed box is
// held against path tracing (model 30100) of the same scene, which lights it through the lights'
// direct light and traced bounces alone. A light the photon roads or Metropolis start nothing on,
// or start on in the wrong direction or with the wrong strength, shows there as a wall too dark
// or too bright. Lights that give direct light only say so on those roads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "closed_box.h"
#include "gi_compare.h"
#include "script/keyword_tables.h"

namespace {

// The closed box seen from its open end at 64 x 48, lit by what `lamp` adds.
std::string litBox(std::string const& road, std::string const& lamp) {
    return lamp + closedBoxRoadSettings(road) + "blend opaque total;\n" + closedBoxWalls +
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

// A line lamp built at half size in a group placed turned by 30 degrees and scaled by 2 is the
// same segment as the one added directly with that turn and length: its colour is the whole
// segment's intensity however long the placement makes it, its photons and paths leave around the
// turned axis, and each road shows the box as it shows it lit by the direct lamp (model 0, which
// shows the direct light alone, is held more tightly by the next test).
TEST_F(LightKindsGi, AnInstancedLineLampLightsAsTheLineItPlaces) {
    std::string const direct = "lightAdd line (0, 3, -0.5), (0, -0.25, 0.433013), (16, 16, 16);\n";
    std::string const instanced =
        "group selectInstance 'lamp';\nlightAdd line (0, 0, 0), (0, 0, 0.25), (16, 16, 16);\n"
        "group select;\ninstanceAdd 'lamp', (0, 3, -0.5) @ axes((2, 0, 0), (0, 1.73205, 1), "
        "(0, -1, 1.73205)), light;\n";
    std::vector<RenderJob> jobs;
    std::vector<std::string> roads = {"10000", "21001", "mlt"};
    for (std::string const& road : roads) {
        jobs.emplace_back("line_direct_" + road, litBox(road, direct));
        jobs.emplace_back("line_instanced_" + road, litBox(road, instanced));
    }
    renderJobs(dir, jobs, parallelRenders());
    for (size_t i = 0; i < roads.size(); ++i) {
        RenderJob const& ref = jobs[2 * i];
        RenderJob const& job = jobs[2 * i + 1];
        SCOPED_TRACE(job.name + " against " + ref.name);
        if (!ref.ok || !job.ok) continue;
        double floor = roadFloor(roads[i]);
        for (auto const& r : boxRegions) {
            Comparison c = compareArea(ref.picture, job.picture, r.second, roadCorrelation(roads[i]));
            ASSERT_GT(c.reference, 0.01) << r.first << " is lit by the direct lamp";
            EXPECT_NEAR(c.ratio(), 1.0, floor + 3 * c.sigma / c.reference)
                << r.first << ": " << c.mean << " against " << c.reference << " (sigma " << c.sigma << ")";
        }
        Comparison below = compareArea(ref.picture, job.picture, belowTheLamps, 1);
        EXPECT_NEAR(below.ratio(), 1.0, 0.05)
            << "below the lamps: " << below.mean << " against " << below.reference;
    }
}

// On model 0 a line lamp shows the segment's exact direct light however it is placed: directly,
// built at half size in a group placed turned by 30 degrees and scaled by 2, or as the member of a
// light group. The instance's lights and the group draw their members with a lowered ray weight,
// which cuts the segment more coarsely; each region of the box stays within half a percent of the
// lamp whose every cell is sampled (minimum and maximum level 6, no early stop), as the lamp placed
// directly does.
TEST_F(LightKindsGi, OnModelZeroALineLampLightsAlikeDirectlyInAnInstanceAndInAGroup) {
    std::string const place = "(0, 3, -0.5), (0, -0.25, 0.433013), (16, 16, 16)";
    std::vector<std::pair<std::string, std::string>> const lamps = {
        {"every_cell", "lightAdd line " + place + ", 6, 6, 0;\n"},
        {"direct", "lightAdd line " + place + ";\n"},
        {"instanced", "group selectInstance 'lamp';\nlightAdd line (0, 0, 0), (0, 0, 0.25), (16, 16, 16);\n"
                      "group select;\ninstanceAdd 'lamp', (0, 3, -0.5) @ axes((2, 0, 0), (0, 1.73205, 1), "
                      "(0, -1, 1.73205)), light;\n"},
        {"group", "light lamp line " + place + ";\nlightAdd group {lamp};\n"},
    };
    std::vector<RenderJob> jobs;
    for (auto const& l : lamps)
        jobs.emplace_back("line0_" + l.first, litBox("0", l.second));
    renderJobs(dir, jobs, parallelRenders());
    RenderJob const& ref = jobs[0];
    ASSERT_TRUE(ref.ok);
    for (size_t i = 1; i < jobs.size(); ++i) {
        RenderJob const& job = jobs[i];
        SCOPED_TRACE(job.name + " against " + ref.name);
        if (!job.ok) continue;
        for (auto const& r : boxRegions) {
            Comparison c = compareArea(ref.picture, job.picture, r.second, roadCorrelation("0"));
            ASSERT_GT(c.reference, 0.01) << r.first << " is lit by the lamp";
            EXPECT_NEAR(c.ratio(), 1.0, 0.005 + 3 * c.sigma / c.reference)
                << r.first << ": " << c.mean << " against " << c.reference << " (sigma " << c.sigma << ")";
        }
    }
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

// A fall-off wrapper around a light that falls off by itself (a rectangle lamp, a sphere lamp)
// lights by the extra inverse square of the distance from the lamp's centre: its photons and paths
// fall off by it as well, and the photon map read directly and Metropolis show the box as path
// tracing does.
TEST_F(LightKindsGi, AFadedAreaLampSendsPhotonsAndPathsThatFallOffAsItsLight) {
    renderAndCompare({
        {"fadeRectangle",
         "light inner rectangle (0, 3.2, -0.5) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), "
         "(16, 16, 16);\nlightAdd fade inner, 4;\n",
         {"10000", "mlt"}},
        {"fadeSphere",
         "light inner sphere (0, 3.2, -0.5), 0.3, (8, 8, 8);\nlightAdd fade inner, 4;\n",
         {"10000"}},
    });
}

// A shadow-map point light is a point light whose shadows come from its map: inside a fall-off
// wrapper it sends its photons and paths uniformly over the sphere, plain and textured, and the
// photon map read directly and Metropolis show the box as path tracing does.
TEST_F(LightKindsGi, AFadedShadowMapPointLightSendsPhotonsAndPaths) {
    std::string const map = "shadowMap sm (0, 3.2, -0.5), (256, 32);\n";
    renderAndCompare({
        {"fadeShadowMapPoint",
         map + "light inner shadowMapPoint sm, (0.63662, 0.63662, 0.63662);\nlightAdd fade inner, 2;\n",
         {"10000", "mlt"}},
        {"fadeShadowMapPointTextured",
         map + "texture lampTex color (1.27324, 1.27324, 1.27324);\n"
               "light inner shadowMapPointTextured sm, lampTex;\nlightAdd fade inner, 1;\n",
         {"10000"}},
    });
}

namespace {

// Each kind `lightAdd` takes, as a lamp under the closed box's ceiling, or why it has none here.
// The wrappers hold an inverse-square point lamp; the fall-off wrapper is written around each
// point-like kind without fall-off of its own, which it makes an inverse-square light.
std::string const innerLamp = "light inner fadePoint (0, 3.2, -0.5), (12, 12, 12);\n";
std::string const lampTex = "texture lampTex color (12, 12, 12);\n";
std::string const rectAt = " (0, 3.2, -0.5) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), ";
std::string const edgeAt = " (-0.5, 3.2, -1), (1, 0, 0), (0, 0, 1), ";
std::string const mapAt = "shadowMap sm (0, 3.2, -0.5), (256, 16);\n";
std::map<std::string, std::vector<std::string>> const lampsOfKind = {
    {"point", {"lightAdd point (0, 3.2, -0.5), (3, 3, 3);\n"}},
    {"pointTextured", {lampTex + "lightAdd pointTextured (0, 3.2, -0.5), lampTex;\n"}},
    {"fadePoint", {"lightAdd fadePoint (0, 3.2, -0.5), (12, 12, 12);\n"}},
    {"fadePointTextured", {lampTex + "lightAdd fadePointTextured (0, 3.2, -0.5), lampTex;\n"}},
    {"dirPoint", {"lightAdd dirPoint (0, 3.2, -0.5), (0, -1, 0), (3, 3, 3);\n"}},
    {"dirPointTextured", {lampTex + "lightAdd dirPointTextured (0, 3.2, -0.5), (0, -1, 0), lampTex;\n"}},
    {"fadeDirPoint", {"lightAdd fadeDirPoint (0, 3.2, -0.5), (0, -1, 0), (24, 24, 24);\n"}},
    {"fadeDirPointTextured",
     {lampTex + "lightAdd fadeDirPointTextured (0, 3.2, -0.5), (0, -1, 0), lampTex;\n"}},
    {"spot", {"lightAdd spot (0, 3.2, -0.5), (0, -1, 0), (3, 3, 3), 0.8, 1.0;\n"}},
    {"spotTextured", {lampTex + "lightAdd spotTextured (0, 3.2, -0.5), (0, -1, 0), lampTex, 0.8;\n"}},
    {"shadowMapPoint", {mapAt + "lightAdd shadowMapPoint sm, (3, 3, 3);\n"}},
    {"shadowMapPointTextured", {mapAt + lampTex + "lightAdd shadowMapPointTextured sm, lampTex;\n"}},
    {"rectangle", {"lightAdd rectangle" + rectAt + "(16, 16, 16);\n"}},
    {"rectangleTextured", {lampTex + "lightAdd rectangleTextured" + rectAt + "lampTex;\n"}},
    {"rectangleDS", {"lightAdd rectangleDS" + rectAt + "(16, 16, 16);\n"}},
    {"rectangleTexturedDS", {lampTex + "lightAdd rectangleTexturedDS" + rectAt + "lampTex;\n"}},
    {"rectangleSpot", {"lightAdd rectangleSpot" + rectAt + "(16, 16, 16), 0.8;\n"}},
    {"rectangleSpotTextured", {lampTex + "lightAdd rectangleSpotTextured" + rectAt + "lampTex, 0.8;\n"}},
    {"rectangleSpotDS", {"lightAdd rectangleSpotDS" + rectAt + "(16, 16, 16), 0.8;\n"}},
    {"rectangleSpotTexturedDS", {lampTex + "lightAdd rectangleSpotTexturedDS" + rectAt + "lampTex, 0.8;\n"}},
    {"adaptive", {lampTex + "lightAdd adaptive" + edgeAt + "lampTex, 0.02, 1, 3;\n"}},
    {"adaptiveSpot",
     {lampTex + "lightAdd adaptiveSpot" + edgeAt + "lampTex, 0.02, 1, 3, 0.8, 0.8, (0, -1, 0);\n"}},
    {"line", {"lightAdd line (0, 3.2, -1), (0, 0, 1), (16, 16, 16);\n"}},
    {"lineTextured", {lampTex + "lightAdd lineTextured (0, 3.2, -1), (0, 0, 1), lampTex;\n"}},
    {"linear", {lampTex + "lightAdd linear (0, 3.2, -1), (0, 0, 1), lampTex;\n"}},
    {"sphere", {"lightAdd sphere (0, 3.2, -0.5), 0.3, (8, 8, 8);\n"}},
    {"sphereTextured", {lampTex + "lightAdd sphereTextured (0, 3.2, -0.5), 0.3, lampTex;\n"}},
    {"shape",
     {"shape lamp rectangle (-0.5, 3.2, -1), (0, 0, 1), (1, 0, 0);\nlightAdd shape {lamp}, {(16, 16, "
      "16)};\n"}},
    {"shapeTextured",
     {lampTex + "shape lamp rectangle (-0.5, 3.2, -1), (0, 0, 1), (1, 0, 0);\n"
                "lightAdd shapeTextured {lamp}, {lampTex};\n"}},
    {"shapeSurfaced",
     {lampTex + "surface glow light lampTex;\nshape lamp rectangle (-0.5, 3.2, -1), (0, 0, 1), (1, 0, 0);\n"
                "lightAdd shapeSurfaced {lamp}, {glow}, {opaque};\n"}},
    {"group",
     {"light left fadePoint (-0.3, 3.2, -0.5), (6, 6, 6);\nlight right fadePoint (0.3, 3.2, -0.5), "
      "(6, 6, 6);\nlightAdd group {left, right};\n"}},
    {"groupImportance",
     {"light left fadePoint (-0.3, 3.2, -0.5), (6, 6, 6);\nlight right fadePoint (0.3, 3.2, -0.5), "
      "(6, 6, 6);\nlightAdd groupImportance {left, right};\n"}},
    {"symbol", {innerLamp + "lightAdd symbol inner;\n"}},
    {"rangeLimiter", {innerLamp + "lightAdd rangeLimiter inner, 100;\n"}},
    {"fakePhotonEmitter", {innerLamp + "lightAdd fakePhotonEmitter inner;\n"}},
    {"photonMultiplier", {innerLamp + "lightAdd photonMultiplier inner, 2;\n"}},
    {"far", {innerLamp + "lightAdd far inner;\n"}},
    {"shadowCache", {innerLamp + "lightAdd shadowCache inner, 1000, 0.1;\n"}},
    {"fade",
     {"light inner point (0, 3.2, -0.5), (3, 3, 3);\nlightAdd fade inner, 1;\n",
      "light inner dirPoint (0, 3.2, -0.5), (0, -1, 0), (3, 3, 3);\nlightAdd fade inner, 1;\n",
      "light inner spot (0, 3.2, -0.5), (0, -1, 0), (3, 3, 3), 0.8, 1.0;\nlightAdd fade inner, 1;\n",
      mapAt + "light inner shadowMapPoint sm, (3, 3, 3);\nlightAdd fade inner, 1;\n",
      mapAt + lampTex + "light inner shadowMapPointTextured sm, lampTex;\nlightAdd fade inner, 1;\n"}},
};
// The kinds that light from afar or everywhere alike, which the closed box shuts out (the
// background light sends its photons to shapes of finite size only), and the photometric light,
// which reads a profile file: the kinds table and the sky tests hold them.
// A finite patch on the floor: the photon builder delivers a light's photons to picked points of
// finite shapes as well, the only way the fake photon emitter sends its own.
std::string const receiver = "objectAdd rectangle (-1, 0.01, -1), (2, 0, 0), (0, 0, 2), 0, wall, opaque;\n";
char const* const notInTheBox[] = {"parallel",        "parallelTextured", "phySun",     "phySky", "ambient",
                                   "ambientTextured", "distantSphere",    "background", "ies"};

} // namespace

// Every kind `lightAdd` takes (the program's own keyword table gives the rows), alone in the
// closed box (with a finite patch on its floor) under the photon map: a kind with power takes
// photons from the emission picker, so it must send them and some must be stored. A light that takes them and
// starts nothing leaves the map empty ("No global photons stored"); a light that gives direct light only
// reports no power, takes none and is named instead.
TEST_F(LightKindsGi, EveryLightAddKindThatTakesPhotonsSendsThem) {
    std::vector<RenderJob> jobs;
    std::vector<std::string> kinds;
    for (char const* const* k = __s_lights; *k; ++k) {
        std::string const kind = *k;
        if (kind.empty()) continue;
        bool skipped = false;
        for (char const* n : notInTheBox)
            skipped = skipped || kind == n;
        if (skipped) continue;
        auto found = lampsOfKind.find(kind);
        if (found == lampsOfKind.end()) {
            ADD_FAILURE() << "lightAdd " << kind
                          << " has no lamp here: write it in lampsOfKind, or say why not";
            continue;
        }
        for (size_t i = 0; i < found->second.size(); ++i) {
            std::string text = "texture white color (0.75, 0.75, 0.75);\n"
                               "surface wall diffuse white, 10000;\npm globalBuild 4000;\n"
                               "blend opaque total;\n" +
                               found->second[i] + closedBoxWalls + receiver +
                               "camera perspective (16, 12), 9.6, (0, 2, 3.9) @ axes((1, 0, 0), (0, -1, 0), "
                               "(0, 0, -1));\n";
            jobs.emplace_back("kind_" + kind + "_" + std::to_string(i), text);
            kinds.push_back(kind);
        }
    }
    renderJobs(dir, jobs, parallelRenders());
    std::string const empty = "**! No global photons stored";
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].ok) continue;
        EXPECT_EQ(jobs[i].output.find(empty), std::string::npos)
            << "lightAdd " << kinds[i] << " (" << jobs[i].name << ") takes photons and sends none:\n"
            << jobs[i].scene << jobs[i].output;
    }
}

// Lights that report their strength negated (point, dirPoint, spot, shadowMapPoint: no fall-off) give direct
// light only: no photon and no path starts on them. Beside a rectangle lamp, the photon roads say
// so once a frame and Metropolis, which shows none of their light, says it does not render them,
// each naming them by kind and by the symbol that holds them, or by their position. A fade around
// a point light, a rectangle and a parallel light are not named. Alone under the photon map read
// directly, the black picture is laid to those lights, not to the surfaces; a parallel light
// alone keeps its lines.
TEST_F(LightKindsGi, LightsThatGiveDirectLightOnlyAreNamed) {
    std::string const mixed =
        "lightAdd rectangle (0, 3.99, -0.5) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (10, 10, 10);\n"
        "light fill point (1, 2, 1), (0.5, 0.5, 0.5);\nlightAdd symbol fill;\n"
        "lightAdd spot (0, 3, 0), (0, -1, 0), (1, 1, 1), 0.3, 0.5;\n"
        "lightAdd dirPoint (1, 3, 0), (0, -1, 0), (1, 1, 1);\n"
        "light faded point (-1, 3, 0), (1, 1, 1);\nlightAdd fade faded, 1;\n"
        "lightAdd parallel (0, 1, 0), (0.1, 0.1, 0.1);\n";
    std::string const fill = "light fill point (1, 2, 1), (0.5, 0.5, 0.5);\nlightAdd symbol fill;\n";
    std::string const named = "point 'fill', spot at (0, 3, 0), dirPoint at (1, 3, 0)";
    std::string const photons = "**! These lights give direct light only and send no photons, so their light "
                                "does not bounce (fade around such a light sends them): ";
    std::string const metropolis =
        "**! Metropolis does not render these lights, which give direct light only "
        "and start no paths (fade around such a light starts them): ";
    std::string const black = "**! The picture is black: its surfaces show the photons' light, and its "
                              "lights give direct light only and send no photons (fade around such a light "
                              "sends them): ";
    std::string const surfacesBlamed = "**! The picture is black: no surface takes the lights' direct light";
    std::string const noTracable = "**! No global tracable lights";
    auto small = [](std::string const& road, std::string const& lamp) {
        std::string text = litBox(road, lamp);
        size_t at = text.find("(64, 48), 38.4");
        text.replace(at, 14, "(16, 12), 9.6");
        if (road == "mlt") text.replace(text.find("mlt 8000 64"), 11, "mlt 2000 4");
        return text;
    };
    std::vector<RenderJob> jobs;
    jobs.emplace_back("mixed_21001", small("21001", mixed));
    jobs.emplace_back("mixed_mlt", small("mlt", mixed));
    jobs.emplace_back("fill_10000", small("10000", fill));
    jobs.emplace_back("parallel_10000", small("10000", "lightAdd parallel (0, 1, 0), (1, 1, 1);\n"));
    jobs.emplace_back("shadowMap_10000",
                      small("10000", "shadowMap sm (0, 3.2, -0.5), (64, 16);\nlight key "
                                     "shadowMapPoint sm, (1, 1, 1);\nlightAdd symbol key;\n"));
    renderJobs(dir, jobs, parallelRenders());
    auto count = [](std::string const& text, std::string const& line) {
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count(jobs[0].output, photons + named + "\n"), 1) << jobs[0].output;
    EXPECT_EQ(count(jobs[0].output, metropolis), 0) << jobs[0].output;
    EXPECT_EQ(count(jobs[1].output, metropolis + named + "\n"), 1) << jobs[1].output;
    EXPECT_EQ(count(jobs[1].output, photons), 0) << jobs[1].output;
    EXPECT_EQ(count(jobs[2].output, photons + "point 'fill'\n"), 1) << jobs[2].output;
    EXPECT_EQ(count(jobs[2].output, black + "point 'fill'\n"), 1) << jobs[2].output;
    EXPECT_EQ(count(jobs[2].output, surfacesBlamed), 0) << jobs[2].output;
    EXPECT_EQ(count(jobs[2].output, noTracable), 1) << jobs[2].output;
    EXPECT_EQ(count(jobs[3].output, noTracable), 1) << jobs[3].output;
    EXPECT_EQ(count(jobs[3].output, surfacesBlamed), 1) << jobs[3].output;
    EXPECT_EQ(count(jobs[3].output, photons), 0) << jobs[3].output;
    EXPECT_EQ(count(jobs[3].output, black), 0) << jobs[3].output;
    // A shadow-map point light has no fall-off either: alone it is named as the point light is.
    EXPECT_EQ(count(jobs[4].output, photons + "shadowMapPoint 'key'\n"), 1) << jobs[4].output;
    EXPECT_EQ(count(jobs[4].output, black + "shadowMapPoint 'key'\n"), 1) << jobs[4].output;
    EXPECT_EQ(count(jobs[4].output, noTracable), 1) << jobs[4].output;
}

} // namespace

namespace {

// The photons the photon map keeps per emission, from the build line "*** Building global KD
// stored/requested (percent%)"; -1 without one.
double storedShare(std::string const& output) {
    size_t at = output.find("*** Building global KD ");
    unsigned long stored = 0, requested = 0, percent = 0;
    if (at == std::string::npos ||
        std::sscanf(output.c_str() + at, "*** Building global KD %lu/%lu (%lu%%)", &stored, &requested,
                    &percent) != 3 ||
        requested == 0)
        return -1;
    return double(stored) / double(requested);
}

// A shadow-map point light belongs to a light group beside a fall-off point, as every light of
// positive strength does: the group lights the box with both lights' direct light (model 21001).
// Its light does not fall off, so it sends no photons, and the group's photons all go to the
// fall-off point: the photon map keeps as many photons per emission (its own and their bounces
// in the closed box), and the photon map shown directly (model 10000) is the fall-off point's
// alone, as when it is the group's only member. Had the shadow-map light its share by strength
// (a quarter of the photons), those would be lost, or, sent as a point light's, make the photon
// map several times brighter.
TEST_F(LightKindsGi, AShadowMapLightInAGroupGivesDirectLightAndTakesNoPhotons) {
    auto box = [](std::string const& road, std::string const& lamp) {
        std::string text = litBox(road, lamp);
        text.replace(text.find("(64, 48), 38.4"), 14, "(32, 24), 19.2");
        text.replace(text.find("pm globalBuild 50000"), 20, "pm globalBuild 20000");
        if (road != "10000") text.replace(text.find("fg rays 128"), 11, "fg rays 32");
        return text;
    };
    std::string const map = "shadowMap sm (0, 3.2, -0.5), (64, 16);\n";
    std::string const faded = "light b fadePoint (0, 3, 0.5), (6, 6, 6);\n";
    std::string const group =
        map + "light a shadowMapPoint sm, (2, 2, 2);\n" + faded + "lightAdd group {a, b};\n";
    std::string const alone = map + faded + "lightAdd group {b};\n";
    std::vector<RenderJob> jobs;
    jobs.emplace_back("group_10000", box("10000", group));
    jobs.emplace_back("alone_10000", box("10000", alone));
    jobs.emplace_back("group_21001", box("21001", group));
    jobs.emplace_back("alone_21001", box("21001", alone));
    renderJobs(dir, jobs, parallelRenders());
    for (RenderJob const& j : jobs)
        ASSERT_TRUE(j.ok) << j.name;
    double withMap = storedShare(jobs[0].output), withoutMap = storedShare(jobs[1].output);
    ASSERT_GT(withoutMap, 0.9) << jobs[1].output;
    EXPECT_GT(withMap, 0.97 * withoutMap) << jobs[0].output;
    Comparison photons = compareArea(jobs[1].picture, jobs[0].picture, belowTheLamps, 16);
    EXPECT_NEAR(photons.ratio(), 1.0, 0.05 + 3 * photons.sigma / photons.reference)
        << photons.mean << " against " << photons.reference;
    // The shadow-map light's direct light (2 at every distance) outshines the fall-off point's
    // (6 / (4 pi d^2), below 0.2 on the far wall).
    Comparison far = compareArea(jobs[3].picture, jobs[2].picture, boxRegions[1].second, 4);
    EXPECT_GT(far.mean, 3 * far.reference) << far.mean << " against " << far.reference;
}

} // namespace

// Light wrappers with settings that change the picture, on the roads that start light at the
// lights (the photon map shown directly, 10000, and Metropolis), rendered by the built vornbench
// as a user writes the scenes. A wrapper whose setting is left neutral (a power factor of 1, a
// range beyond the box, a fall-off multiplier of 1) shows nothing of how a road treats it; here
// each wrapper kind `lightAdd` takes holds a setting that changes the picture, around a rectangle
// lamp placed directly and through an instance, and each road is held against path tracing (model
// 30100) of the lamp placed directly, or against the bare lamp times the factor where that is the
// closed form. The LightWave point light takes each of its fall-off types, and a light that moves
// during the exposure is held against path tracing, which renders the exposure in passes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "closed_box.h"
#include "gi_compare.h"
#include "script/keyword_tables.h"

namespace {

// The box's wall surface (albedo 0.75) and the settings of the road: path tracing, the photon map
// shown directly, or Metropolis following paths as deep as path tracing's.
std::string roadSettings(std::string const& road, bool passes) {
    if (road == "mlt")
        return "texture white color (0.75, 0.75, 0.75);\nsurface wall shaded white;\n"
               "sett renderMode mlt 8000 48;\nsett recurse 12;\n";
    // Only a total* image sampler renders the exposure in passes.
    return "texture white color (0.75, 0.75, 0.75);\nsurface wall diffuse white, " + road +
           ";\npm globalBuild 40000;\nsett imageSampler " + (passes ? "totalUniform" : "rotUniform") +
           " 4;\n";
}

std::string const camera =
    "camera perspective (48, 36), 28.8, (0, 2, 3.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";

// The closed box seen from its open end, lit by what `lamp` adds.
std::string litBox(std::string const& road, std::string const& lamp, bool passes = false) {
    return lamp + roadSettings(road, passes) + "blend opaque total;\n" + closedBoxWalls + camera;
}

// The box's walls in fractions of the picture (the lamps lie above the far wall's region).
std::vector<std::pair<char const*, Area>> const boxRegions = {
    {"floor", {0.1, 0.84, 0.9, 1.0}},       {"floor centre", {0.3, 0.84, 0.7, 1.0}},
    {"far wall", {0.3, 0.36, 0.7, 0.72}},   {"left wall", {0.0, 0.3, 0.12, 0.72}},
    {"right wall", {0.88, 0.3, 1.0, 0.72}}, {"ceiling", {0.15, 0.0, 0.85, 0.08}},
};
Area const belowTheLamps{0.0, 0.3, 1.0, 1.0};

// The share of the reference a road's own blur may move a region by (the photon density estimate
// brightens the side walls by up to 5 %; Metropolis scales its whole picture by its brightness
// estimate), and how many neighbouring pixels share one sample's noise.
double roadFloor(std::string const& road) {
    return road == "mlt" ? 0.07 : 0.06;
}
double roadCorrelation(std::string const& road) {
    return road == "10000" ? 16 : 4;
}

// The inner lamp: a rectangle under the ceiling facing down, at `at` (its text), or two smaller
// ones beside each other for the groups.
std::string rectangle(std::string const& name, std::string const& at,
                      std::string const& colour = "(16, 16, 16)") {
    return "light " + name + " rectangle " + at + " @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), " +
           colour + ";\n";
}

// A wrapper kind with a setting that changes the picture, as the statement after its inner
// light(s) ("inner", or "left" and "right"), and the factor by which it scales the bare lamp's
// picture on the roads where that is the closed form (0: held against path tracing of itself).
struct WrapperRow {
    char const* kind;
    std::string statement;
    bool group;    // around two members
    double factor; // the bare lamp's picture times it on the photon roads and Metropolis
};

std::vector<WrapperRow> const wrapperRows = {
    // The fall-off wrapper around an area lamp lights by m / d^2 from the lamp's centre.
    {"fade", "lightAdd fade inner, 4;\n", false, 0},
    // A range of 3.6 reaches the floor within 1.7 of the spot below the lamp and no corner of the
    // box: path tracing shows the far corners black.
    {"rangeLimiter", "lightAdd rangeLimiter inner, 3.6;\n", false, 0},
    // Twice the photons of twice the power each: twice the photons' and paths' light.
    {"photonMultiplier", "lightAdd photonMultiplier inner, 2, 2;\n", false, 2},
    {"far", "lightAdd far inner;\n", false, 0},
    // A coarse grid with a tolerance of a tenth: a point is taken as shadowed only beyond its
    // cells' farthest shadowed distance, and no point of the box is in shadow.
    {"shadowCache", "lightAdd shadowCache inner, 4, 0.1;\n", false, 0},
    {"symbol", "lightAdd symbol inner;\n", false, 0},
    {"group", "lightAdd group {left, right};\n", true, 0},
    {"groupImportance", "lightAdd groupImportance {left, right};\n", true, 0},
};

// The kinds `lightAdd` takes that are no wrapper (they make a light of their own), and the
// wrapper left out here, with why.
std::set<std::string> const lampKinds = {
    "point",
    "shape",
    "spot",
    "pointTextured",
    "parallel",
    "rectangle",
    "rectangleSpot",
    "shadowMapPoint",
    "shapeTextured",
    "dirPoint",
    "fadePoint",
    "linear",
    "fadeDirPoint",
    "line",
    "adaptive",
    "adaptiveSpot",
    "phySun",
    "sphere",
    "sphereTextured",
    "spotTextured",
    "parallelTextured",
    "rectangleTextured",
    "rectangleSpotTextured",
    "shadowMapPointTextured",
    "dirPointTextured",
    "fadePointTextured",
    "lineTextured",
    "fadeDirPointTextured",
    "ies",
    "distantSphere",
    "background",
    "phySky",
    "ambient",
    "ambientTextured",
    "rectangleDS",
    "rectangleSpotDS",
    "rectangleTexturedDS",
    "rectangleSpotTexturedDS",
    "shapeSurfaced",
};
// Its photons and paths stand in for the inner light at the receiving points: only model 0 shows
// the lamp itself.
std::set<std::string> const leftOut = {"fakePhotonEmitter"};

// The lamps of a row placed directly, or built at the origin in a group placed by an instance at
// the same spot.
std::string const lampAt = "(0, 3.2, -0.5)";
std::string lamps(WrapperRow const& w, bool instanced) {
    std::string inner;
    if (w.group)
        inner = rectangle("left", instanced ? "(-0.6, 0, 0)" : "(-0.6, 3.2, -0.5)", "(8, 8, 8)") +
                rectangle("right", instanced ? "(0.6, 0, 0)" : "(0.6, 3.2, -0.5)", "(8, 8, 8)");
    else
        inner = rectangle("inner", instanced ? "(0, 0, 0)" : lampAt);
    if (!instanced) return inner + w.statement;
    return "group selectInstance 'lamp';\n" + inner + w.statement + "group select;\ninstanceAdd 'lamp', " +
           lampAt + " @ <0, 0, 0>, light;\n";
}
std::string bareLamp() {
    return "lightAdd rectangle " + lampAt +
           " @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (16, 16, 16);\n";
}

class LightWrapperSettings : public testing::Test {
protected:
    TempDir dir{"vornbench_wrapper_settings"};
};

// Holds each region of job against the reference's times factor.
// With the lamp in view (lampInView) the region it crosses and the box below the lamps as a whole
// are not held: Metropolis shows a point lamp as a dot, which path tracing does not.
void holdRegions(RenderJob const& ref, RenderJob const& job, std::string const& road, double factor,
                 char const* lampInView = nullptr) {
    SCOPED_TRACE(job.name + " against " + ref.name + (factor != 1 ? " x " + std::to_string(factor) : ""));
    if (!ref.ok || !job.ok) return;
    for (auto const& r : boxRegions) {
        Comparison c = compareArea(ref.picture, job.picture, r.second, roadCorrelation(road));
        double reference = c.reference * factor;
        if (!(c.reference > 0.01)) continue; // a region the range leaves black in both
        if (lampInView && std::string(r.first) == lampInView) continue;
        double tolerance = roadFloor(road) + 3 * c.sigma / c.reference;
        EXPECT_NEAR(c.mean / reference, 1.0, tolerance)
            << r.first << ": " << c.mean << " against " << reference << " (sigma " << c.sigma << ")";
    }
    if (lampInView) return;
    Comparison below = compareArea(ref.picture, job.picture, belowTheLamps, 1);
    EXPECT_NEAR(below.mean / (below.reference * factor), 1.0, 0.05)
        << "below the lamps: " << below.mean << " against " << below.reference * factor;
}

} // namespace

// Every wrapper kind `lightAdd` takes (the program's own keyword table gives the rows), with a
// setting that changes the picture, placed directly and through an instance: the photon map shown
// directly and Metropolis show the box as path tracing of the wrapper placed directly does, or as
// the bare lamp times the wrapper's factor where that is what the wrapper makes of it.
TEST_F(LightWrapperSettings, EveryWrapperKindsSettingShowsOnThePhotonRoadsAndUnderMetropolis) {
    std::map<std::string, WrapperRow const*> rowOf;
    for (WrapperRow const& w : wrapperRows)
        rowOf[w.kind] = &w;
    std::vector<WrapperRow const*> rows;
    for (char const* const* k = __s_lights; *k; ++k) {
        std::string const kind = *k;
        if (kind.empty() || lampKinds.count(kind) || leftOut.count(kind)) continue;
        auto found = rowOf.find(kind);
        if (found == rowOf.end()) {
            ADD_FAILURE() << "lightAdd " << kind << " has no row: write it in wrapperRows, or say why not";
            continue;
        }
        rows.push_back(found->second);
    }
    std::vector<RenderJob> jobs;
    jobs.emplace_back("bare_30100", litBox("30100", bareLamp()));
    struct Pair {
        size_t ref, job;
        std::string road;
        double factor;
    };
    std::vector<Pair> pairs;
    for (WrapperRow const* w : rows) {
        size_t ref = 0;
        if (!(w->factor > 0)) {
            ref = jobs.size();
            jobs.emplace_back(std::string(w->kind) + "_30100", litBox("30100", lamps(*w, false)));
        }
        for (char const* road : {"10000", "mlt"})
            for (bool instanced : {false, true}) {
                jobs.emplace_back(std::string(w->kind) + (instanced ? "_instanced_" : "_direct_") + road,
                                  litBox(road, lamps(*w, instanced)));
                pairs.push_back({ref, jobs.size() - 1, road, w->factor > 0 ? w->factor : 1.0});
            }
    }
    renderJobs(dir, jobs, parallelRenders());
    for (Pair const& p : pairs)
        holdRegions(jobs[p.ref], jobs[p.job], p.road, p.factor);
}

namespace {

// A LightWave light of type T (1 point, 2 spot, 3 linear, 4 area) and fall-off type F under the
// box's ceiling, in a scene file the script loads: range 5, white, intensity 1 (the inverse-square
// type, whose colour takes the range's square and 4 pi, 0.01). The item is pitched to face down
// (the spot's cone and the area's face along its z axis); its scale is 1, the linear light's tube
// and the area light's square 1 long.
template <int T, int F> void writeLightWave(std::string const& folder) {
    std::string text = "LWSC\n5\n\nAddLight 20000000\nLightName Lamp\nLightType " + std::to_string(T) +
                       "\nLightFalloffType " + std::to_string(F) + "\nLightRange 5\nLightIntensity " +
                       (F == 3 ? "0.01" : "1") + "\n" +
                       (T == 2 ? "LightConeAngle 40\nLightEdgeAngle 10\n" : "") + "NumChannels 9\n";
    // The linear light is turned (heading) rather than pitched, its tube along x under the
    // ceiling: Metropolis shows a lamp in view, which path tracing does not, and a tube hung down
    // would cross the box below the lamps.
    double const keys[9] = {0, 3.2, 0.5, T == 3 ? 1.57079633 : 0, T == 3 ? 0 : 1.57079633, 0, 1, 1, 1};
    for (int i = 0; i < 9; ++i)
        text += "Channel " + std::to_string(i) + "\n{ Envelope1\n  1\n  Key " + std::to_string(keys[i]) +
                " 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n";
    std::ofstream(folder + "/lamp.lws") << text;
}
using LampWriter = void (*)(std::string const&);
LampWriter const writeLightWaves[4][4] = {
    {writeLightWave<1, 0>, writeLightWave<1, 1>, writeLightWave<1, 2>, writeLightWave<1, 3>},
    {writeLightWave<2, 0>, writeLightWave<2, 1>, writeLightWave<2, 2>, writeLightWave<2, 3>},
    {writeLightWave<3, 0>, writeLightWave<3, 1>, writeLightWave<3, 2>, writeLightWave<3, 3>},
    {writeLightWave<4, 0>, writeLightWave<4, 1>, writeLightWave<4, 2>, writeLightWave<4, 3>}};
const char* const lightWaveTypeNames[4] = {"point", "spot", "linear", "area"};

} // namespace

// The LightWave light of each type and fall-off type, under the scene option that lets lights
// without physical power send photons through the fake photon emitter (0x4000, `lw
// nonPhyLightsCastsPhotons`, on by default), and the point light's two laws with the option off.
// Fall-off none of a point, spot or linear light is a light without physical power; linear and
// inverse distance a light inside the fall-off wrapper of that law, which is no physical fall-off
// either (the laws report no power): under the option their photons come from the fake emitter,
// without it they start photons and paths themselves, as many as the most light the law lets
// through a sphere asks for. Inverse square is the light's own law. Each sends the photons and
// paths its direct light implies: the photon map shown directly and Metropolis show the box as
// path tracing does, and Metropolis names none of them as a light it does not render.
TEST_F(LightWrapperSettings, LightWaveLightsOfEveryTypeAndFallOffTypeOnThePhotonRoadsAndUnderMetropolis) {
    struct Row {
        int type, falloff;
        bool emitter; // the option for lights without physical power
    };
    std::vector<Row> rows;
    for (int type = 1; type <= 4; ++type)
        for (int falloff = 0; falloff <= 3; ++falloff)
            rows.push_back({type, falloff, true});
    rows.push_back({1, 1, false});
    rows.push_back({1, 2, false});
    std::vector<RenderJob> jobs;
    for (Row const& row : rows)
        for (char const* road : {"30100", "10000", "mlt"}) {
            jobs.emplace_back(
                std::string("lw_") + lightWaveTypeNames[row.type - 1] + std::to_string(row.falloff) +
                    (row.emitter ? "" : "_own") + "_" + road,
                litBox(road, std::string(row.emitter ? "" : "lw nonPhyLightsCastsPhotons 0;\n") +
                                 "lw sceneLoad 'lamp.lws', 0;\n"));
            jobs.back().prepare = writeLightWaves[row.type - 1][row.falloff];
            jobs.back().renderLine = "anim renderFrame 0;";
        }
    renderJobs(dir, jobs, parallelRenders());
    std::string const metropolisNone = "**! Metropolis does not render these lights";
    std::string const noPhotons = "**! No global photons stored";
    for (size_t i = 0; i < rows.size(); ++i) {
        Row const& row = rows[i];
        RenderJob const& ref = jobs[3 * i];
        RenderJob const& photons = jobs[3 * i + 1];
        RenderJob const& mlt = jobs[3 * i + 2];
        SCOPED_TRACE(std::string("LightType ") + std::to_string(row.type) + " (" +
                     lightWaveTypeNames[row.type - 1] + "), LightFalloffType " + std::to_string(row.falloff) +
                     (row.emitter ? "" : ", without the photon emitter"));
        EXPECT_EQ(mlt.output.find(metropolisNone), std::string::npos) << mlt.output;
        holdRegions(ref, mlt, "mlt", 1);
        bool const withoutPower = row.falloff == 1 || row.falloff == 2 || (row.falloff == 0 && row.type <= 3);
        if (row.emitter && withoutPower) {
            // A light without physical power sends photons through the fake photon emitter, to the
            // finite shapes alone: the box's walls are planes, none is stored, and the road says so.
            // Its paths connect to the points Metropolis reaches.
            EXPECT_NE(photons.output.find(noPhotons), std::string::npos) << photons.output;
            continue;
        }
        EXPECT_EQ(photons.output.find(noPhotons), std::string::npos) << photons.output;
        holdRegions(ref, photons, "10000", 1);
    }
}

// An inverse-square point light 1 above the floor that moves across the box during the exposure
// (five position samples, the middle three spanning x from -1.8 to 1.8): path tracing renders the
// exposure in passes and shows it blurred along its way, the floor below its middle sample a
// sixth darker than under the light standing there; the photons leave it at times of their own
// over the exposure and Metropolis renders the exposure in passes, so the photon map shown
// directly and Metropolis show the same blur, not the light standing at its middle sample.
TEST_F(LightWrapperSettings, AMovingLightsPhotonsAndPathsFollowItsWay) {
    std::string const lamp =
        "lw sceneParse 'MotionBlur 1';\nlw sceneParse 'BlurLength 1';\n"
        "lightAdd fadePoint {(-1.9, 1, 0), (-1.8, 1, 0), (0, 1, 0), (1.8, 1, 0), (1.9, 1, 0)}, "
        "(12, 12, 12);\n";
    std::string const still = "lightAdd fadePoint (0, 1, 0), (12, 12, 12);\n";
    std::vector<RenderJob> jobs;
    for (char const* road : {"30100", "10000", "mlt"})
        jobs.emplace_back(std::string("moving_") + road, litBox(road, lamp, true));
    jobs.emplace_back("still_30100", litBox("30100", still, true));
    // Metropolis takes more mutations here: the blur moves the floor below the light by a sixth,
    // which its noise at the table's count would nearly cover.
    std::string& metropolis = jobs[2].scene;
    metropolis.replace(metropolis.find("mlt 8000 48"), 11, "mlt 8000 160");
    // The animated scene's frame sets the exposure the blur lines ask for.
    for (RenderJob& job : jobs)
        job.renderLine = "anim renderFrame 0;";
    renderJobs(dir, jobs, parallelRenders());
    // The blur shows: the floor below the light's middle is darker than under the still light.
    Comparison blur = compareArea(jobs[3].picture, jobs[0].picture, {0.3, 0.84, 0.7, 1.0}, 4);
    ASSERT_LT(blur.mean / blur.reference, 0.9)
        << "the moving light's floor centre " << blur.mean << " against the still light's " << blur.reference;
    holdRegions(jobs[0], jobs[1], "10000", 1);
    holdRegions(jobs[0], jobs[2], "mlt", 1, "far wall");
    // The floor below the light's middle, where the blur shows most, within half the blur's
    // share on both roads.
    for (size_t i : {1, 2}) {
        Comparison c = compareArea(jobs[0].picture, jobs[i].picture, {0.3, 0.84, 0.7, 1.0}, 1);
        EXPECT_NEAR(c.ratio(), 1.0, 0.08)
            << jobs[i].name << ": the floor centre " << c.mean << " against path tracing's " << c.reference;
    }
}

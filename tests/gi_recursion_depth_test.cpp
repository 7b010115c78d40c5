// Every diffuse model the program knows (its own list: the codes the factory accepts) and
// Metropolis, rendered by the built vornbench in the closed box at every small recursion depth.
// Each run must end well and give a finite picture, and the picture must show what the depth
// allows:
//
// - depth 0: the camera's rays are past the limit, so the picture is black;
// - depth 1: the surfaces the camera sees shade with the lamp's direct light, and a gather (or a
//   path-traced bounce) from there is past the limit and brings the background colour (black):
//   the ceiling, which the lamp facing down does not light, stays black, the floor is lit as by
//   the plain diffuse model (direct light only). This holds for the irradiance cache as well: its
//   records are gathered from depth 1, so at depth 1 they hold the background colour;
// - depth 2: the gather's rays reach the walls, the bounce appears and the ceiling is lit;
// - the roads that show the photon map directly see the bounce at every depth from 1;
// - Metropolis counts the light and the eye among a path's vertices: the floor's direct light
//   needs three and the ceiling's bounce four;
// - a deeper limit never takes light away;
// - what the limit N counts differs by road, and the ceiling shows it against path tracing
//   (30100), whose N counts the surfaces a path meets from the eye (light that bounced N - 1
//   times): a photon's first hit is delivered from the lamp without a level, so the map holds
//   light that bounced up to N times, and the roads that show it match path tracing at N + 1;
//   a final gather reads the map one surface further, matching path tracing at N + 2. (Metropolis
//   counts the light and the eye among a path's vertices and matches path tracing at N - 2, but
//   its brightness, set by this table's few start-up paths, varies too much for that check here:
//   its ceiling at 4 read 1.24 of path tracing's at 2, and 1.01 with 8000 paths and 256
//   mutations a pixel.)
//
// VORN_GI_DEPTH_MODELS, a list of model codes (and "mlt"), limits the table to those roads, the
// plain diffuse model, whose direct light the others are held against, and path tracing (30100),
// whose bounces they are held against.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "closed_box.h"
#include "core/test_support/temp_dir.h"
#include "gi/diffuse_creator.h"
#include "gi_compare.h"

namespace {

// A road: a diffuse model code, or Metropolis (code -1).
struct DepthRoad {
    int model;
    std::string name() const { return model < 0 ? "mlt" : std::to_string(model); }
};

int const metropolis = -1;

// What a road shows, from the codes' documented families.
enum Family {
    directOnly,       // 0, 1: the lamp's direct light (and caustics)
    ambientOcclusion, // 1000, 1001: an occlusion gather of the record's colour under the lights
    photonsShown,     // 1xxxx: the photon map at the visible point
    gathered,         // 2xxxx photon map final gathering, 3xxxx and 4xxxx path-traced gathering
    paths             // Metropolis
};
Family familyOf(int model) {
    if (model < 0) return paths;
    if (model < 1000) return directOnly;
    if (model < 10000) return ambientOcclusion;
    if (model < 20000) return photonsShown;
    return gathered;
}

std::vector<DepthRoad> roads() {
    std::set<std::string> wanted;
    if (char const* v = std::getenv("VORN_GI_DEPTH_MODELS")) {
        std::stringstream s(v);
        std::string w;
        while (s >> w)
            wanted.insert(w);
    }
    std::vector<DepthRoad> r;
    for (int m = 0; m < 100000; m++)
        if (DiffuseCreator::knownModel(m)) r.push_back({m});
    r.push_back({metropolis});
    if (wanted.empty()) return r;
    std::vector<DepthRoad> kept;
    for (DepthRoad const& d : r)
        if (d.model == 0 || d.model == 30100 || wanted.count(d.name())) kept.push_back(d);
    return kept;
}

int const depths[] = {0, 1, 2, 3, 4};
// The deeper path traces the roads above are held against.
int const referenceDepths[] = {5, 6};

// The depth from which the ceiling shows the bounce (0: never).
int bounceFrom(Family f) {
    return f == paths ? 4 : f == gathered ? 2 : f == photonsShown ? 1 : 0;
}

// The path-tracing depth whose light a road shows at depth N: N plus this.
int depthShift(DepthRoad const& r) {
    Family f = familyOf(r.model);
    if (f == photonsShown) return 1;
    return f == gathered && r.model < 30000 ? 2 : 0;
}

// The closed box with its red ball; a square lamp under the ceiling facing down (one-sided: the
// ceiling gets none of its light directly). 48 x 36, the camera at the front wall.
std::string scene(DepthRoad const& road, int depth) {
    std::string m = road.model > 0 ? "diffuse white, " + std::to_string(road.model) : "shaded white";
    std::string red = road.model > 0 ? "diffuse red, " + std::to_string(road.model) : "shaded red";
    std::string s = "threads 2;\nsett recurse " + std::to_string(depth) + ";\n";
    if (road.model == metropolis)
        s += "sett renderMode mlt 2000 16;\n";
    else
        s += "pm globalBuild 20000;\npm causticsBuild 2000;\nfg rays 24;\n";
    return s + "texture white color (0.75, 0.75, 0.75);\ntexture red color (0.75, 0.1, 0.1);\nsurface wall " +
           m + ";\nsurface obj " + red +
           ";\nblend opaque total;\nobjectAdd sphere (0, 1, -0.5), 0.8, obj, opaque;\n" + closedBoxWalls +
           "lightAdd rectangle (0, 3.5, -0.5) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), "
           "(16, 16, 16);\n"
           "camera perspective (48, 36), 28.8, (0, 2, 3.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
}

// The ceiling left of the lamp (bounced light only), the floor left of the ball (the lamp's
// direct light and a little bounce).
Area const ceiling{0.15, 0.0, 0.4, 0.17};
Area const floorArea{0.05, 0.8, 0.35, 1.0};

double areaMean(Picture const& p, Area const& a) {
    int x0 = static_cast<int>(std::lround(a.x0 * p.width)),
        x1 = static_cast<int>(std::lround(a.x1 * p.width));
    int y0 = static_cast<int>(std::lround(a.y0 * p.height)),
        y1 = static_cast<int>(std::lround(a.y1 * p.height));
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++, n++)
            sum += (p.at(x, y, 0) + p.at(x, y, 1) + p.at(x, y, 2)) / 3;
    return n ? sum / n : 0;
}

bool finite(Picture const& p) {
    for (float v : p.rgb)
        if (!std::isfinite(v)) return false;
    return !p.rgb.empty();
}

double largest(Picture const& p) {
    double m = 0;
    for (float v : p.rgb)
        m = std::fmax(m, std::fabs(v));
    return m;
}

std::string jobOf(DepthRoad const& r, int depth) {
    return "m" + (r.model < 0 ? std::string("mlt") : std::to_string(r.model)) + "_d" + std::to_string(depth);
}

TEST(RecursionDepthTable, EveryRoadRendersEveryDepthAndShowsWhatTheDepthAllows) {
    TempDir dir;
    std::vector<DepthRoad> list = roads();
    ASSERT_FALSE(list.empty());
    std::vector<RenderJob> jobs;
    for (DepthRoad const& r : list)
        for (int d : depths)
            jobs.emplace_back(jobOf(r, d), scene(r, d));
    DepthRoad const pathTracing{30100};
    for (int d : referenceDepths)
        jobs.emplace_back(jobOf(pathTracing, d), scene(pathTracing, d));
    // Each program renders on two threads.
    renderJobs(dir, jobs, std::max(1, parallelRenders() / 2));
    std::map<std::string, RenderJob const*> byName;
    for (RenderJob const& j : jobs)
        byName[j.name] = j.ok ? &j : nullptr;

    // The plain diffuse model's floor at depth 1: the lamp's direct light alone.
    RenderJob const* direct = byName[jobOf({0}, 1)];
    ASSERT_TRUE(direct);
    double directFloor = areaMean(direct->picture, floorArea);
    ASSERT_GT(directFloor, 0.05);

    std::printf("%-8s %5s %10s %10s %12s\n", "road", "depth", "ceiling", "floor", "floor/direct");
    for (DepthRoad const& r : list) {
        Family f = familyOf(r.model);
        // The depth from which the surfaces the camera sees get the lamp's light, and the depth
        // from which the ceiling shows the bounce (0: never).
        int lit = f == paths ? 3 : 1;
        int bounce = bounceFrom(f);
        double lastCeiling = 0, lastFloor = 0;
        for (int d : depths) {
            std::string name = jobOf(r, d);
            SCOPED_TRACE(name);
            RenderJob const* j = byName[name];
            if (!j) continue; // renderJobs has failed it
            Picture const& p = j->picture;
            ASSERT_TRUE(finite(p)) << "a pixel that is not a finite number";
            double c = areaMean(p, ceiling), fl = areaMean(p, floorArea);
            std::printf("%-8s %5d %10.4f %10.4f %12.3f\n", r.name().c_str(), d, c, fl,
                        directFloor > 0 ? fl / directFloor : 0.0);
            // The ray tracer's camera rays are past the limit at depth 0. (The path engine makes
            // paths of two vertices at least: the lamp seen directly.)
            if (d == 0 && f != paths)
                EXPECT_LT(largest(p), 1e-6) << "depth 0 leaves the camera's rays unshaded";
            if (f == ambientOcclusion) continue; // its gather shades with the record's colour
            if (d < lit) {
                EXPECT_LT(fl + c, 1e-4) << "the box is lit at a depth that cannot reach the lamp";
                continue;
            }
            EXPECT_GT(fl, 0.5 * directFloor) << "the floor is not lit";
            if (bounce == 0 || d < bounce)
                EXPECT_LT(c, 0.01 * fl) << "the ceiling shows bounced light at a depth that allows none";
            else
                EXPECT_GT(c, 0.2 * fl) << "the ceiling lacks the bounce its depth allows";
            // Where the direct light is all the depth allows, the floor is that of the plain
            // diffuse model.
            if ((f == gathered || f == directOnly) && d == 1)
                EXPECT_NEAR(fl / directFloor, 1.0, 0.05) << "the floor at depth 1 is not the direct light";
            // A deeper limit only adds light: paths that end later.
            if (d > lit) {
                EXPECT_GE(c, 0.95 * lastCeiling) << "the ceiling darker than at the depth before";
                EXPECT_GE(fl, 0.95 * lastFloor) << "the floor darker than at the depth before";
            }
            lastCeiling = c;
            lastFloor = fl;
        }
    }

    // Each road's bounce at the depths that show one, against path tracing at the depth that
    // counts the same bounces (a depth apart, the ceilings differ by a fifth or more).
    std::printf("%-8s %5s %10s %10s\n", "road", "depth", "traced at", "ceiling/traced");
    for (DepthRoad const& r : list) {
        Family f = familyOf(r.model);
        if (f == ambientOcclusion || f == directOnly || f == paths) continue;
        for (int d : depths) {
            if (d < bounceFrom(f)) continue;
            int const traced = d + depthShift(r);
            RenderJob const* j = byName[jobOf(r, d)];
            RenderJob const* reference = byName[jobOf(pathTracing, traced)];
            if (!j || !reference) continue;
            SCOPED_TRACE(jobOf(r, d) + " against " + jobOf(pathTracing, traced));
            double const c = areaMean(j->picture, ceiling), p = areaMean(reference->picture, ceiling);
            ASSERT_GT(p, 0.0);
            std::printf("%-8s %5d %10d %10.3f\n", r.name().c_str(), d, traced, c / p);
            EXPECT_NEAR(c / p, 1.0, 0.12) << "the depth limit counts other bounces than this road's";
        }
    }
    std::fflush(stdout);
}

} // namespace

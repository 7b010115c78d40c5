// Motion blur with global illumination through the irradiance cache, rendered by the built
// vornbench: a red ball crosses a closed white box during the exposure, and its red light bleeds
// onto the floor and walls beside it. The whole-image passes of a blurred frame that recompute
// their GI each pass must show, around each end of the ball's way, what the average of still
// frames across the same exposure shows: a cache kept from the first pass would keep the ball's
// light where the ball was when the shutter opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "closed_box.h"
#include "core/test_support/temp_dir.h"
#include "gi_compare.h"
#include "png_read.h"
#include "program_run.h"
#include "script/keyword_tables.h"

namespace {

// The box: x from -2 to 2, y from 0 to 4, z from -4 to 6, lit by a square light under the ceiling;
// the ball (radius 0.8, red) is keyed from x = -1.1 at 0 s to x = 1.1 at 0.32 s, z = -2. The
// camera, 48 x 36 pixels, looks along -z from (0, 2, 5.5). The diffuse model 21001 gathers
// through the irradiance cache.
char const* const box = R"(
texture white color (0.75, 0.75, 0.75);
surface wallS diffuse white, 21001;
blend opaque total;
objectAdd wall (0, 0, 0), (0, 1, 0), wallS, opaque;
objectAdd wall (0, 4, 0), (0, -1, 0), wallS, opaque;
objectAdd wall (0, 0, -4), (0, 0, 1), wallS, opaque;
objectAdd wall (0, 0, 6), (0, 0, -1), wallS, opaque;
objectAdd wall (-2, 0, 0), (1, 0, 0), wallS, opaque;
objectAdd wall (2, 0, 0), (-1, 0, 0), wallS, opaque;
lightAdd rectangle (0, 3.99, -1) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (20, 20, 20);
group selectInstance 'piece';
texture red color (0.9, 0.1, 0.1);
surface redS diffuse red, 21001;
blend opaque total;
objectAdd sphere (0, 0, 0), 0.8, redS, opaque;
group select;
animOb 'ball' typeInstance 'piece';
animOb 'ball' addPositionKey 0, (-1.1, 0.8, -2);
animOb 'ball' addPositionKey 0.32, (1.1, 0.8, -2);
pm globalBuild 20000;
fg rays 64;
camera perspective (48, 36), 43, (0, 2, 5.5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));
sett imageSampler totalUniform 4;
)";

// Mean red and green (0 to 255) of the floor and wall beside the ball's start (left) and end
// (right), below and beside where the ball is seen.
struct Sides {
    double left[2] = {0, 0}, right[2] = {0, 0};
};

Sides sides(Image const& image) {
    Sides s;
    for (int c = 0; c < 2; ++c) {
        int n = 0;
        for (int y = 18; y < 31; ++y)
            for (int x = 0; x < 7; ++x) {
                s.left[c] += image.channel(9 + x, y, c) * 255;
                s.right[c] += image.channel(32 + x, y, c) * 255;
                ++n;
            }
        s.left[c] /= n;
        s.right[c] /= n;
    }
    return s;
}

class MotionBlurGi : public testing::Test {
protected:
    TempDir dir{"vorn_motion_blur_gi"};
    // Renders frame `frame` of the box with the extra lines; the picture the render names.
    bool render(std::string const& name, std::string const& extra, int frame, Image& out,
                std::string const& scene = box) {
        std::string script = dir.path(name + ".vs");
        std::ofstream(script) << scene << extra << "sett outputTo '" << name << ".png';\nanim renderFrame "
                              << frame << ";\n";
        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, 0) << name << "\n" << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << name << "\n" << run.output;
        size_t at = run.output.find("*** Output : ");
        if (at == std::string::npos) return false;
        std::string file = run.output.substr(at + 13, run.output.find('\n', at + 13) - at - 13);
        bool read = loadPng(dir.path(file), out);
        EXPECT_TRUE(read) << file;
        return read;
    }
};

// A blur length of 16 frames at 50 frames a second opens the shutter for the 0.32 s of the
// ball's way. The still frames 1, 3, ..., 15 sample the exposure in eight equal steps. Each
// recompute flag set that renews the GI of every pass (the global photon map and the final-gather
// samples gathered from it; 0x7 renews the caustics too) must bring the blurred picture's sides
// to the stills' average: its brightness within 3 % and the red the ball bleeds within 12 % (the
// cache kept from the first pass made the start's side a third too red and the end's a quarter
// too pale). Renewing only the final gathers (0x4) or only the photon map (0x2, which keeps the
// cache by request) keeps part of the first pass's light, so those passes are not held against
// the stills.
TEST_F(MotionBlurGi, PassesThatRecomputeGiMatchTheAverageOfStillFramesAcrossTheShutter) {
    Sides still;
    for (int frame = 1; frame < 16; frame += 2) {
        Image image;
        ASSERT_TRUE(render("still" + std::to_string(frame), "", frame, image));
        Sides s = sides(image);
        for (int c = 0; c < 2; ++c) {
            still.left[c] += s.left[c] / 8;
            still.right[c] += s.right[c] / 8;
        }
    }
    // The ball bleeds red on its side at each end of its way: the sides are redder than green.
    ASSERT_GT(still.left[0] - still.left[1], 5.0);
    ASSERT_GT(still.right[0] - still.right[1], 5.0);
    for (int flags : {7, 6}) {
        SCOPED_TRACE("sett subframeRecomputeFlags " + std::to_string(flags));
        Image image;
        std::string blur = "lw sceneParse 'MotionBlur 1';\nlw sceneParse 'BlurLength 16';\n"
                           "sett subframeRecomputeFlags " +
                           std::to_string(flags) + ";\n";
        if (!render("blurred" + std::to_string(flags), blur, 0, image)) continue;
        Sides b = sides(image);
        EXPECT_NEAR(b.left[1], still.left[1], still.left[1] * 0.03) << "brightness at the start's side";
        EXPECT_NEAR(b.right[1], still.right[1], still.right[1] * 0.03) << "brightness at the end's side";
        double stillRed[2] = {still.left[0] - still.left[1], still.right[0] - still.right[1]};
        EXPECT_NEAR(b.left[0] - b.left[1], stillRed[0], stillRed[0] * 0.12) << "red at the start's side";
        EXPECT_NEAR(b.right[0] - b.right[1], stillRed[1], stillRed[1] * 0.12) << "red at the end's side";
    }
}

// The same exposure under Metropolis: it renders the exposure in passes as path tracing does,
// each moving the ball to its time, so the red the ball bleeds lies on both sides of its way as
// under path tracing (the walls' surface 30100) of the same scene. Rendered in one run, the ball
// stood where the shutter opened: the start's side took 2.3 times path tracing's red, the end's
// three quarters. Metropolis' own estimate puts either side up to 17 % off path tracing here
// (measured with four times the mutations); the noise of these counts adds 5 %.
TEST_F(MotionBlurGi, MetropolisRendersTheMovingItemAlongItsWay) {
    auto replaced = [](std::string text, std::string const& from, std::string const& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    std::string const blur = "lw sceneParse 'MotionBlur 1';\nlw sceneParse 'BlurLength 16';\n";
    // One thread each: the chains of several threads do not draw the same paths from run to run.
    std::string const traced = "threads 1;\n" + replaced(box, "21001", "30100");
    std::string metropolis =
        replaced(replaced(box, "diffuse white, 21001", "shaded white"), "diffuse red, 21001", "shaded red");
    metropolis = replaced(replaced(metropolis, "pm globalBuild 20000;\n", ""), "fg rays 64;\n", "");
    Image pt, mlt;
    ASSERT_TRUE(render("traced", blur, 0, pt, traced));
    ASSERT_TRUE(
        render("metropolis", blur + "sett renderMode mlt 8000 48;\nsett recurse 12;\n", 0, mlt, metropolis));
    Sides t = sides(pt), m = sides(mlt);
    double tRed[2] = {t.left[0] - t.left[1], t.right[0] - t.right[1]};
    double mRed[2] = {m.left[0] - m.left[1], m.right[0] - m.right[1]};
    ASSERT_GT(tRed[0], 5.0);
    ASSERT_GT(tRed[1], 5.0);
    EXPECT_NEAR(mRed[0], tRed[0], tRed[0] * 0.25) << "red at the start's side";
    EXPECT_NEAR(mRed[1], tRed[1], tRed[1] * 0.25) << "red at the end's side";
    // The difference of the sides, which passes over half the exposure would tilt to the start.
    double mean = (tRed[0] + tRed[1]) / 2;
    EXPECT_NEAR(mRed[0] - mRed[1], tRed[0] - tRed[1], mean * 0.25)
        << "red of the start's side over the end's";
}

// ---------------------------------------------------------------- moving lights on every road

// Every light kind `lightAdd` takes (the program's own keyword table gives the rows) moving in the
// closed box during the exposure, with 2, 3 and 5 keys, on the photon map shown directly (10000)
// and under Metropolis against path tracing (30100), which renders the exposure in passes. A
// channel of three keys or fewer gives its first key, whatever the time: the light then stands at
// its first key on every road, although its middle key lies on the box's other side. With five
// keys it moves from the left wall across the box, slowly first and fast after the middle key, so
// that neither its middle key nor either half of the exposure shows what the whole exposure does.
// Each picture is held by the difference between its two sides (the left wall and floor against
// the right ones): the roads' own blur and brightness estimate move both sides alike, the light's
// way moves one against the other.

// The keys' x across the box (from -2 to 2), by key count.
std::vector<double> keyXs(int keys) {
    if (keys == 2) return {-1.5, 1.5};
    if (keys == 3) return {-1.5, 1.0, 1.5};
    return {-1.8, -1.6, -1.2, 1.6, 1.8};
}

std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// A section of positions at height y, depth z.
std::string positions(int keys, double y, double z) {
    std::string s = "{";
    for (double x : keyXs(keys))
        s += (s.size() > 1 ? ", (" : "(") + number(x) + ", " + number(y) + ", " + number(z) + ")";
    return s + "}";
}

// A section of directions down, tilted toward the side the light moves to.
std::string directions(int keys) {
    std::string s = "{";
    for (double x : keyXs(keys))
        s += (s.size() > 1 ? ", (" : "(") + number(0.5 * x) + ", -1, 0)";
    return s + "}";
}

// A section of placements at height y facing down, turned about z toward the side they move to.
std::string placements(int keys, double y, double z) {
    std::string s = "{";
    for (double x : keyXs(keys)) {
        double a = 0.3 * x, c = std::cos(a), n = std::sin(a);
        s += std::string(s.size() > 1 ? ", " : "") + "(" + number(x) + ", " + number(y) + ", " + number(z) +
             ") @ axes((" + number(c) + ", " + number(n) + ", 0), (0, 0, 1), (" + number(n) + ", " +
             number(-c) + ", 0))";
    }
    return s + "}";
}

std::string const camera =
    "camera perspective (48, 36), 28.8, (0, 2, 3.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";

// A moving lamp of each kind. The kinds that give direct light only (no photons, no paths) are
// held inside the fall-off wrapper, which sends them.
struct MovingRow {
    char const* kind;
    std::string (*lamp)(int keys);
};

std::string const fadeAround = "lightAdd fade inner, 4;\n";

std::vector<MovingRow> const movingRows = {
    {"point",
     [](int k) { return "light inner point " + positions(k, 3.2, -0.5) + ", (2, 2, 2);\n" + fadeAround; }},
    {"fadePoint",
     [](int k) { return "lightAdd fadePoint " + positions(k, 3.2, -0.5) + ", (12, 12, 12);\n"; }},
    {"dirPoint",
     [](int k) {
         return "light inner dirPoint " + positions(k, 3.2, -0.5) + ", " + directions(k) + ", (2, 2, 2);\n" +
                fadeAround;
     }},
    {"fadeDirPoint",
     [](int k) {
         return "lightAdd fadeDirPoint " + positions(k, 3.2, -0.5) + ", " + directions(k) +
                ", (24, 24, 24);\n";
     }},
    {"spot",
     [](int k) {
         return "light inner spot " + positions(k, 3.2, -0.5) + ", " + directions(k) +
                ", (2, 2, 2), 0.8, 1.0;\n" + fadeAround;
     }},
    {"rectangle",
     [](int k) {
         return "lightAdd rectangle " + placements(k, 3.2, -0.5) + ", (0.6, 0.6), (24, 24, 24);\n";
     }},
    {"rectangleSpot",
     [](int k) {
         return "lightAdd rectangleSpot " + placements(k, 3.2, -0.5) + ", (0.6, 0.6), (24, 24, 24), 0.8;\n";
     }},
    {"line",
     [](int k) { return "lightAdd line " + positions(k, 3.2, -1) + ", {(0, 0, 1)}, (16, 16, 16);\n"; }},
    {"sphere", [](int k) { return "lightAdd sphere " + positions(k, 3.2, -0.5) + ", 0.2, (8, 8, 8);\n"; }},
    {"ies",
     [](int k) {
         return "shOb prof ies 'uniform.ies';\nlightAdd ies prof, " + placements(k, 3.2, -0.5) + ";\n";
     }},
    // The wrappers, around a moving lamp: the fall-off law around a moving area light, the
    // others around a moving inverse-square point.
    {"fade",
     [](int k) {
         return "light inner rectangle " + placements(k, 3.2, -0.5) + ", (0.6, 0.6), (2, 2, 2);\n" +
                fadeAround;
     }},
    {"rangeLimiter",
     [](int k) {
         return "light inner fadePoint " + positions(k, 3.2, -0.5) +
                ", (12, 12, 12);\nlightAdd rangeLimiter inner, 3;\n";
     }},
    {"photonMultiplier",
     [](int k) {
         return "light inner fadePoint " + positions(k, 3.2, -0.5) +
                ", (12, 12, 12);\nlightAdd photonMultiplier inner, 2, 2;\n";
     }},
    {"far",
     [](int k) {
         return "light inner fadePoint " + positions(k, 3.2, -0.5) + ", (12, 12, 12);\nlightAdd far inner;\n";
     }},
    {"shadowCache",
     [](int k) {
         return "light inner fadePoint " + positions(k, 3.2, -0.5) +
                ", (12, 12, 12);\nlightAdd shadowCache inner, 4, 0.1;\n";
     }},
    {"symbol",
     [](int k) {
         return "light inner fadePoint " + positions(k, 3.2, -0.5) +
                ", (12, 12, 12);\nlightAdd symbol inner;\n";
     }},
    {"group",
     [](int k) {
         return "light left fadePoint " + positions(k, 3.2, -0.5) + ", (6, 6, 6);\nlight right fadePoint " +
                positions(k, 3.5, -1) + ", (6, 6, 6);\nlightAdd group {left, right};\n";
     }},
    {"groupImportance",
     [](int k) {
         return "light left fadePoint " + positions(k, 3.2, -0.5) + ", (6, 6, 6);\nlight right fadePoint " +
                positions(k, 3.5, -1) + ", (6, 6, 6);\nlightAdd groupImportance {left, right};\n";
     }},
};

// The kinds with no row of their own: those that share a row's light class and motion, differing
// only in where their colour comes from or in emitting from both faces, and those that cannot
// move (no section of keys is read for them) or whose light cannot follow a way on these roads.
std::map<std::string, std::string> const sameMotionAs = {
    {"pointTextured", "point"},
    {"fadePointTextured", "fadePoint"},
    {"dirPointTextured", "dirPoint"},
    {"fadeDirPointTextured", "fadeDirPoint"},
    {"spotTextured", "spot"},
    {"rectangleTextured", "rectangle"},
    {"rectangleDS", "rectangle"},
    {"rectangleTexturedDS", "rectangle"},
    {"rectangleSpotTextured", "rectangleSpot"},
    {"rectangleSpotDS", "rectangleSpot"},
    {"rectangleSpotTexturedDS", "rectangleSpot"},
    {"lineTextured", "line"},
    {"sphereTextured", "sphere"},
};
std::set<std::string> const cannotMove = {
    // Their statements take no section of keys: they keep still.
    "shape", "shapeTextured", "shapeSurfaced", "shadowMapPoint", "shadowMapPointTextured", "linear",
    "adaptive", "adaptiveSpot", "phySun", "phySky", "distantSphere", "background", "ambient",
    "ambientTextured",
    // A parallel light's direction moves, but it gives direct light only and has no position for a
    // fall-off to send photons from: only path tracing shows it, and the closed box shuts it out.
    "parallel", "parallelTextured",
    // Its photons and paths stand in for the inner light at receiving points of finite shapes,
    // which the box's walls are not.
    "fakePhotonEmitter"};

// The road's settings: path tracing rendering the exposure in passes (16 for a light that moves,
// four for one that stands still at its first key), the photon map shown directly, or Metropolis
// following paths as deep as path tracing's.
std::string movingRoad(std::string const& road, bool moves) {
    std::string const white = "texture white color (0.75, 0.75, 0.75);\n";
    if (road == "mlt")
        return white + "surface wall shaded white;\nsett renderMode mlt 8000 " + (moves ? "48" : "24") +
               ";\nsett recurse 12;\n";
    return white + "surface wall diffuse white, " + road + ";\npm globalBuild " +
           (moves ? "120000" : "40000") + ";\nsett imageSampler totalUniform " +
           (road == "30100" && moves ? "4" : "2") + ";\n";
}

// The box's two sides: the left wall with the floor's left third, and the same on the right.
Area const leftSide{0.0, 0.3, 0.35, 1.0}, rightSide{0.65, 0.3, 1.0, 1.0};

// The difference of the two sides in units of their mean, (L - R) / ((L + R) / 2), and its
// standard error. A road's brightness scale (Metropolis' estimate of the picture's mean, a
// profile's own factor) cancels in it; the light's way does not.
struct SideDifference {
    double value = 0, sigma = 0;
};

// The standard error of a region's mean in one picture: path tracing's pixels draw samples of
// their own, while the photon map's neighbouring pixels share photons and Metropolis' share
// their chains' paths (`correlated` pixels count as one).
Comparison regionNoise(Picture const& picture, Area const& a, double correlated) {
    Picture black = picture;
    std::fill(black.rgb.begin(), black.rgb.end(), 0.0f);
    return compareArea(black, picture, a, correlated);
}

SideDifference sideDifference(Picture const& picture, double correlated, Picture const* reference = nullptr) {
    Comparison l = regionNoise(picture, leftSide, correlated),
               r = regionNoise(picture, rightSide, correlated);
    SideDifference d;
    double m = (l.mean + r.mean) / 2;
    if (!(m > 0)) return d;
    d.value = (l.mean - r.mean) / m;
    double s = d.value / 2;
    double variance = std::pow((1 - s) * l.sigma, 2) + std::pow((1 + s) * r.sigma, 2);
    // The reference's own noise adds to the difference against it.
    if (reference) {
        Comparison rl = regionNoise(*reference, leftSide, 1), rr = regionNoise(*reference, rightSide, 1);
        variance += std::pow((1 - s) * rl.sigma, 2) + std::pow((1 + s) * rr.sigma, 2);
    }
    d.sigma = std::sqrt(variance) / m;
    return d;
}

// What each road's own estimate moves the side difference by where the light stands still, on
// top of the noise: measured over the rows against path tracing, the photon density estimate
// moves it by up to 0.04 (a lamp beside a wall), Metropolis by up to 0.14 for the line and sphere
// lamps (its chains carry noise across many pixels, which the pixel steps do not see, and it
// shows those lamps' walls brighter than path tracing does, still or moving). Four standard
// errors cover that; the share added here covers the rest. A light that keeps its middle key,
// or leaves only during half the exposure, moves the difference by 0.11 to 0.75.
double roadBias(std::string const& road) {
    return road == "mlt" ? 0.03 : 0.02;
}
double roadCorrelated(std::string const& road) {
    return road == "10000" ? 16 : 4;
}
// The photon map's side difference against path tracing's from one draw to the next, measured
// over four draws of every row: a row's standard deviation at most 0.015, 0.02 for the fall-off
// law around the moving area lamp with two or three keys. The steps between neighbouring pixels
// put it at 0.022 to 0.036, a tolerance that let the groups pass with their photons leaving the
// lights during the first half of the exposure only (0.11 off path tracing). With five keys the
// fall-off law, which sends few photons far from the lamp, spread by 0.057 over the draws, more
// than its pixels' steps give (0.041): it keeps those (0 here).
double photonMapNoise(std::string const& kind, int keys) {
    if (kind == "fade") return keys > 3 ? 0 : 0.02;
    return 0.015;
}

class MovingLights : public testing::Test {
protected:
    TempDir dir{"vorn_moving_lights"};
};

// A uniform photometric profile of 1000 candela for the `ies` row.
void writeUniformProfile(std::string const& folder) {
    std::ofstream(folder + "/uniform.ies")
        << "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 3 1 1 2 0.2 0.2 0.2\n1 1 60\n"
           "0 90 180\n0\n1000 1000 1000\n";
}

TEST_F(MovingLights, EveryKindsMovingLightTakesTheSameWayOnEveryRoad) {
    std::map<std::string, MovingRow const*> rowOf;
    for (MovingRow const& r : movingRows)
        rowOf[r.kind] = &r;
    std::vector<MovingRow const*> rows;
    for (char const* const* k = __s_lights; *k; ++k) {
        std::string const kind = *k;
        if (kind.empty() || cannotMove.count(kind)) continue;
        auto same = sameMotionAs.find(kind);
        if (same != sameMotionAs.end()) {
            EXPECT_TRUE(rowOf.count(same->second))
                << kind << " shares the row of " << same->second << ", which has none";
            continue;
        }
        auto found = rowOf.find(kind);
        if (found == rowOf.end()) {
            ADD_FAILURE() << "lightAdd " << kind
                          << " has no moving row: write it in movingRows, or say why not";
            continue;
        }
        rows.push_back(found->second);
    }
    std::string const blur = "lw sceneParse 'MotionBlur 1';\nlw sceneParse 'BlurLength 1';\n";
    std::vector<RenderJob> jobs;
    std::vector<std::pair<std::string, int>> triples; // each three jobs' kind and key count
    for (MovingRow const* row : rows)
        for (int keys : {2, 3, 5}) {
            triples.emplace_back(row->kind, keys);
            for (char const* road : {"30100", "10000", "mlt"}) {
                jobs.emplace_back(std::string(row->kind) + "_" + std::to_string(keys) + "_" + road,
                                  blur + row->lamp(keys) + movingRoad(road, keys > 3) +
                                      "blend opaque total;\n" + closedBoxWalls + camera);
                jobs.back().renderLine = "anim renderFrame 0;";
                jobs.back().prepare = writeUniformProfile;
            }
        }
    renderJobs(dir, jobs, parallelRenders());
    for (size_t i = 0; i + 2 < jobs.size(); i += 3) {
        RenderJob const& ref = jobs[i];
        if (!ref.ok) continue;
        SideDifference traced = sideDifference(ref.picture, 1);
        // The light's way shows: the side it stands at (two or three keys: the first key's, on
        // the left) or where it lingers (five keys) is the brighter.
        EXPECT_GT(traced.value, 0.05) << ref.name << ": the sides differ by " << traced.value;
        for (size_t j : {i + 1, i + 2}) {
            RenderJob const& job = jobs[j];
            if (!job.ok) continue;
            std::string const road = j == i + 1 ? "10000" : "mlt";
            EXPECT_EQ(job.output.find("**! These lights give direct light only"), std::string::npos)
                << job.output;
            EXPECT_EQ(job.output.find("**! Metropolis does not render"), std::string::npos) << job.output;
            SideDifference d = sideDifference(job.picture, roadCorrelated(road), &ref.picture);
            auto const& [kind, keys] = triples[i / 3];
            double measured = road == "10000" ? photonMapNoise(kind, keys) : 0;
            double sigma = measured > 0 ? measured : d.sigma;
            double tolerance = std::max(4 * sigma, 0.02) + roadBias(road);
            EXPECT_NEAR(d.value, traced.value, tolerance)
                << job.name << ": the sides differ by " << d.value << ", under path tracing by "
                << traced.value << " (4 sigma " << 4 * sigma << ")";
        }
    }
}

} // namespace

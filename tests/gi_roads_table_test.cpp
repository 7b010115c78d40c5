// Every diffuse model the program offers (the codes `help surface;` lists), rendered by the built
// vornbench in one small closed box and held against path tracing (30100) of the same box: the
// roads the light tables do not cross. A code the program offers later and this table does not
// know fails the test until it is given a row here, or a reason to stay out.
//
// The box: white walls, its left wall red, a square lamp facing down under the ceiling. Each road
// is held in a region the lamp lights directly (the floor below it, the red wall) and in one only
// the bounced light reaches (the ceiling: the lamp sends nothing upwards). A road renders twice
// (two draws; the second script starts with `threads 1;`, which ends a frame and moves the random
// numbers on); the ratio of the two draws' mean to the reference's must lie within the road's
// tolerance about its measured bias, and the two draws must not differ by more than a draw's
// noise allows (a road far noisier than it was). The tolerance is four standard errors of the
// road's measured noise and half a percent; in the bounce it stays below 4 %, so that a fault of
// 5 % in what the photons or the maps carry fails.
//
// A glass ball under the lamp makes a caustic on the floor: every road that adds the caustic
// photons (+1, `pm causticsBuild`) is held there against model 1's caustic, which is held against
// its closed form.
//
// A light a plug-in computes (a LightWave host's, whose photons the host sends) takes no row: a
// script cannot make one; the program only makes it through a host's port, and without one says
// that the light "makes no light: only a LightWave host evaluates it".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "gi_table.h"

namespace {

int const width = 48, height = 36;

// Rectangles, not endless walls: a baked map is baked onto a grid over each bounded shape (an
// endless wall takes none, and the baked roads would read the precomputed map instead).
std::string const walls = "objectAdd rectangle (-2, 0, -2), (4, 0, 0), (0, 0, 6), 0, wall, opaque;\n"
                          "objectAdd rectangle (-2, 4, -2), (0, 0, 6), (4, 0, 0), 0, wall, opaque;\n"
                          "objectAdd rectangle (-2, 0, -2), (0, 4, 0), (4, 0, 0), 0, wall, opaque;\n"
                          "objectAdd rectangle (-2, 0, 4), (4, 0, 0), (0, 4, 0), 0, wall, opaque;\n"
                          "objectAdd rectangle (-2, 0, -2), (0, 0, 6), (0, 4, 0), 0, redWall, opaque;\n"
                          "objectAdd rectangle (2, 0, -2), (0, 4, 0), (0, 0, 6), 0, wall, opaque;\n";
std::string const lamp =
    "lightAdd rectangle (0, 3.5, -0.5) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (16, 16, 16);\n";
std::string const camera = "camera perspective (" + std::to_string(width) + ", " + std::to_string(height) +
                           "), " + num(0.6 * width) +
                           ", (0, 2, 3.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";

// The box under a diffuse model (0: `shaded`), its settings written before the surfaces.
std::string box(int model, std::string const& lines, std::string const& extra = "") {
    auto surface = [&](std::string const& name, std::string const& texture) {
        return "surface " + name + " " +
               (model ? "diffuse " + texture + ", " + std::to_string(model) : "shaded " + texture) + ";\n";
    };
    return tableSampler + lines +
           "texture white color (0.75, 0.75, 0.75);\ntexture red color (0.75, 0.1, 0.1);\n" +
           surface("wall", "white") + surface("redWall", "red") + "blend opaque total;\n" + walls + lamp +
           extra + camera;
}

struct Region {
    const char* name;
    Area area;
    bool bounceOnly;
};
// The lamp spans about x 0.43-0.57, y 0.19-0.26 of the picture; the back wall x 0.3-0.7,
// y 0.23-0.77.
std::vector<Region> const regions = {
    {"floor below lamp", {0.3, 0.82, 0.7, 1.0}, false},
    {"red wall", {0.02, 0.3, 0.2, 0.7}, false},
    {"ceiling", {0.08, 0.0, 0.92, 0.15}, true},
};

// ---- The roads: each family of codes, its settings and its measured bias and noise in the two
// kinds of region (shares of the reference). Fixed sample counts everywhere: a loaded machine
// takes longer over the same samples.
struct Family {
    int from, to; // the codes from .. to (both included)
    std::string lines;
    // Measured in each region (floor, red wall, ceiling): the bias, the mean ratio over four
    // draws less 1; the noise, the standard error of a cell's two-draw mean.
    double bias[3], noise[3];
    const char* why = ""; // why it has no row
    bool row = true;
    std::string reference = "30100"; // the road it is held against
};

// The photon roads' settings. A photon's first hit is delivered straight from the lamp, so under
// one depth limit the map holds a bounce more than path tracing does: the roads that show the
// map set the limit one below the reference's.
std::string const photons = "pm globalBuild 400000;\nsett recurse 9;\n";
std::string const gathers = "pm globalBuild 200000;\nfg rays 128;\n";
std::string const paths = "fg rays 256;\n";

Family leftOut(int from, int to, const char* why) {
    return Family{from, to, "", {0, 0, 0}, {0, 0, 0}, why, false};
}

// The biases and the noise were measured over four draws of each road against three draws of
// the reference (whose region means held within 0.15 % of one another). Codes of one family
// differ in what this box does not show (it has no caustics) or hardly, and share their figures.
std::vector<Family> const families = {
    leftOut(0, 0, "held by the light tables (model 0 on every light kind)"),
    // Direct light only (with caustics, which the box has none of): no bounce to hold.
    {1, 1, "", {0, 0, 0}, {0.001, 0.001, 0.001}, "", true, "0"},
    leftOut(1000, 1001,
            "ambient occlusion darkens by what is near, not by what the lamp sends: path tracing is no "
            "reference"),
    leftOut(10000, 10000, "held by the light tables (the photon map shown directly)"),
    {10002, 10002, photons, {0, 0, 0}, {0.002, 0.003, 0.006}},
    // The precomputed map shown directly reads 2-4 % dark, and as dark at 1,600,000 photons as at
    // 400,000 (its ceiling 0.962 against 0.961): not the density estimate's blur, which shrinks
    // with the photons' spacing. Taken as the road's bias; its noise is the largest of the table.
    {11000, 11010, photons, {-0.020, -0.021, -0.039}, {0.003, 0.005, 0.008}},
    {11110, 11111, photons, {-0.012, -0.012, -0.024}, {0.002, 0.003, 0.006}},
    {12000, 12010, photons, {-0.021, -0.022, -0.038}, {0.003, 0.003, 0.007}},
    {12100, 12110, photons, {-0.012, -0.013, -0.024}, {0.0025, 0.0035, 0.006}},
    {20000, 20101, gathers, {-0.003, 0.002, -0.006}, {0.001, 0.0012, 0.001}},
    leftOut(21001, 21001, "held by the light tables (the cached final gather with caustics)"),
    {21000, 21101, gathers, {0.001, -0.003, -0.0125}, {0.001, 0.003, 0.0045}},
    {22000, 22201, gathers, {0.001, 0.007, 0.0025}, {0.001, 0.001, 0.0016}},
    {23000, 23001, gathers, {0.0047, 0.0035, -0.003}, {0.001, 0.0012, 0.0036}},
    leftOut(30100, 30100, "the reference"),
    // Path tracing, random or quasi-random, without a bias.
    {30000, 30101, paths, {0, 0, 0}, {0.001, 0.0005, 0.003}},
    {40000, 40301, paths, {0, 0, 0}, {0.0017, 0.0026, 0.001}},
    {41100, 41101, paths, {0, 0, 0}, {0.0025, 0.0046, 0.0035}},
};

// The reference: path tracing of many paths a pixel, so that its region means hold to a few
// tenths of a percent from one draw to the next.
std::string const referenceLines = "fg rays 1024;\n";

Family const* familyOf(int code) {
    for (Family const& f : families)
        if (code >= f.from && code <= f.to) return &f;
    return nullptr;
}

// The codes may be limited (VORN_GI_ROADS, a list of codes) to look at a few.
bool codeWanted(int code) {
    char const* only = std::getenv("VORN_GI_ROADS");
    if (!only || !*only) return true;
    std::string list = std::string(",") + only + ",";
    return list.find("," + std::to_string(code) + ",") != std::string::npos;
}

class GiRoadsTable : public testing::Test {
protected:
    TempDir dir{"vornbench_gi_roads"};
};

} // namespace

TEST_F(GiRoadsTable, EveryDiffuseModelMatchesPathTracingInTheBox) {
    std::vector<int> codes = offeredCodes(dir);
    ASSERT_GT(codes.size(), 30u) << "the codes help surface lists";
    std::vector<RenderJob> jobs;
    jobs.emplace_back("ref_30100", box(30100, referenceLines));
    jobs.emplace_back("ref_0", box(0, ""));
    struct Cell {
        int code;
        Family const* family;
        size_t a, b, reference;
    };
    std::vector<Cell> cells;
    for (int code : codes) {
        Family const* f = familyOf(code);
        if (!f) {
            ADD_FAILURE() << "diffuse model " << code
                          << " takes no row: write it in this table, or say why not";
            continue;
        }
        if (!f->row) {
            std::printf("%-6d left out: %s\n", code, f->why);
            continue;
        }
        if (!codeWanted(code)) continue;
        std::string scene = box(code, f->lines);
        jobs.emplace_back("road_" + std::to_string(code), scene);
        jobs.emplace_back("road_" + std::to_string(code) + "_2", secondDraw + scene);
        cells.push_back({code, f, jobs.size() - 2, jobs.size() - 1, f->reference == "0" ? 1u : 0u});
    }
    renderJobs(dir, jobs, parallelRenders());
    std::printf("%-6s %-18s %7s %7s %7s %7s %7s %5s\n", "road", "region", "ref", "ratio", "draws", "bias%",
                "tol%", "");
    for (Cell const& c : cells) {
        RenderJob const &ref = jobs[c.reference], &a = jobs[c.a], &b = jobs[c.b];
        if (!ref.ok || !a.ok || !b.ok) {
            ADD_FAILURE() << c.code << ": a picture is missing";
            continue;
        }
        for (Region const& r : regions) {
            double m = regionMean(ref.picture, r.area).mean;
            double ra = regionMean(a.picture, r.area).mean, rb = regionMean(b.picture, r.area).mean;
            // Where the reference is black (model 0 on the ceiling), the road must be black too.
            if (!(m > 0)) {
                EXPECT_LT(ra + rb, 2e-4) << c.code << " " << r.name << ": black in the reference, lit here";
                std::printf("%-6d %-18s %7.4f %7.4f\n", c.code, r.name, m, (ra + rb) / 2);
                continue;
            }
            double ratio = (ra + rb) / 2 / m, draws = (rb - ra) / m;
            size_t at = static_cast<size_t>(&r - regions.data());
            double bias = c.family->bias[at], noise = c.family->noise[at];
            // Four standard errors of the road's mean about its bias, and half a percent for the
            // reference's noise (a program on one thread draws the same samples however loaded the
            // machine is: the figures repeat).
            double tol = 4 * noise + 0.005;
            // The two draws differ by the noise of a draw, twice that of their mean.
            double drawsTol = 4 * 2 * noise + 0.01;
            bool off = std::fabs(ratio - 1 - bias) > tol || std::fabs(draws) > drawsTol;
            std::printf("%-6d %-18s %7.4f %7.4f %7.4f %7.2f %7.2f %5s\n", c.code, r.name, m, ratio, draws,
                        100 * bias, 100 * tol, off ? "FAIL" : "pass");
            EXPECT_FALSE(off) << c.code << " " << r.name << ": ratio " << ratio << " (draws differ by "
                              << draws << "), bias " << bias << ", tolerance " << tol;
            // A road that would pass a 5 % fault in the bounce holds nothing there.
            if (r.bounceOnly && c.family->reference != "0") {
                EXPECT_LT(tol, 0.04) << c.code << ": its tolerance would pass a 5 % fault";
            }
        }
    }
    std::fflush(stdout);
}

// A glass ball under the lamp focuses its light into a caustic on the floor below the ball. Path
// tracing cannot be the reference there: the lamp is no surface a ray meets, so a path through
// the glass never reaches it, and the caustic is only what the caustic photons carry. Model 1
// (direct light and the caustic photons) is the anchor: its caustic (model 1 less model 0) is
// held against the closed form of the light the ball focuses, and every gathering road that adds
// the caustic photons (+1) to a road without them must add the same (both read the caustic's
// bounced light from the global map). A road whose road without caustics already shows the caustic
// (the precomputed indirect map holds the photons the glass sends on) is held by its total against
// the cached gather's (21001): 11110 keeps the caustic in its indirect map, 11111 takes it from the
// caustic photons instead, never from both. Path tracing with the caustic photons (30101 and the
// quasi-random +1 roads) takes them at every diffuse vertex of a path, so it shows the caustic's
// light that the box bounces back onto the floor too, which its road without them lacks (3 to 4 %
// of the caustic there): it is held by its total as well.
struct CausticRoad {
    int code;
    std::string lines;
    bool increment; // held by what it adds to its road without caustics (code - 1)
};

TEST_F(GiRoadsTable, TheCausticUnderAGlassBallMatchesItsClosedForm) {
    // The ball: radius 0.6, its centre 2.3 below the lamp's centre, right under it.
    double const r = 0.6, below = 3.5 - 1.2, radiance = 16, albedo = 0.75, pi = 3.14159265358979;
    std::string const ball =
        "surface glass glass2 1.5;\nobjectAdd sphere (0, 1.2, -0.5), 0.6, glass, opaque;\n"
        "pm causticsBuild 200000;\n";
    std::vector<CausticRoad> const roads = {
        {20001, gathers, true}, {20101, gathers, true}, {21001, gathers, true},  {21101, gathers, true},
        {22001, gathers, true}, {22201, gathers, true}, {23001, gathers, true},  {30101, paths, false},
        {40101, paths, false},  {41101, paths, false},  {11110, photons, false}, {11111, photons, false},
    };
    std::vector<RenderJob> jobs;
    auto draws = [&](int code, std::string const& lines) {
        jobs.emplace_back("c" + std::to_string(code), box(code, lines, ball));
        jobs.emplace_back("c" + std::to_string(code) + "_2", secondDraw + box(code, lines, ball));
    };
    draws(0, "");
    draws(1, "");
    for (CausticRoad const& c : roads) {
        draws(c.code, c.lines);
        if (c.increment) draws(c.code - 1, c.lines);
    }
    renderJobs(dir, jobs, parallelRenders());
    auto find = [&](int code) -> RenderJob const* {
        for (RenderJob const& j : jobs)
            if (j.name == "c" + std::to_string(code)) return &j;
        return nullptr;
    };
    // The floor below the ball, where the caustic gathers (10 x 4 pixels).
    Area const spot{0.4, 0.8, 0.6, 0.93};
    auto mean = [&](int code) {
        RenderJob const* a = find(code);
        return a && a + 1 < jobs.data() + jobs.size() && a->ok && a[1].ok
                   ? (regionMean(a[0].picture, spot).mean + regionMean(a[1].picture, spot).mean) / 2
                   : -1.0;
    };
    auto draw = [&](int code, int k) {
        RenderJob const* a = find(code);
        return regionMean(a[k].picture, spot).mean;
    };
    // The closed form: the lamp, small beside its distance to the ball, sends radiance times its
    // area times the ball's projected solid angle, pi sin^2 with sin = r / distance, into the ball;
    // glass refracts without loss, and all of it lands on the floor around the point F below the
    // ball. The diffuse floor turns irradiance E into radiance albedo E / pi: the pixels over the
    // caustic sum to albedo over pi times that power over the floor area one pixel covers at F.
    double power = radiance * pi * r * r / (below * below);
    double vy = -2, vz = -0.5 - 3.9, dist = std::sqrt(vy * vy + vz * vz);
    double cosPhi = -vz / dist, cosView = -vy / dist, focal = 0.6 * width;
    double pixelArea = cosPhi * cosPhi * cosPhi / (focal * focal) * dist * dist / cosView;
    int pixels =
        (static_cast<int>(std::lround(spot.x1 * width)) - static_cast<int>(std::lround(spot.x0 * width))) *
        (static_cast<int>(std::lround(spot.y1 * height)) - static_cast<int>(std::lround(spot.y0 * height)));
    double expected = albedo / pi * power / pixelArea / pixels;
    double m0 = mean(0), m1 = mean(1);
    ASSERT_GT(m0, -1.0);
    ASSERT_GT(m1, -1.0);
    double caustic = m1 - m0;
    std::printf("model 1 caustic %.4f, closed form %.4f (ratio %.4f); draws %.4f %.4f\n", caustic, expected,
                caustic / expected, draw(1, 0), draw(1, 1));
    // The light that misses the region (the caustic's rim, the density estimate's blur) keeps it
    // under the closed form: measured 0.862 of it, a figure every run repeats (one thread a
    // program), so that a caustic 5 % off leaves the band.
    EXPECT_GT(caustic / expected, 0.83);
    EXPECT_LT(caustic / expected, 0.895);
    double total = mean(21001);
    for (CausticRoad const& c : roads) {
        double v = mean(c.code), base = c.increment ? mean(c.code - 1) : 0;
        double ratio = c.increment ? (v - base) / caustic : v / total;
        double tol = 0.04;
        bool off = std::fabs(ratio - 1) > tol;
        std::printf("%-6d %-10s %.4f  draws %.4f %.4f  ratio %.4f  tol %.2f%%  %s\n", c.code,
                    c.increment ? "adds" : "total", c.increment ? v - base : v, draw(c.code, 0),
                    draw(c.code, 1), ratio, 100 * tol, off ? "FAIL" : "pass");
        EXPECT_FALSE(off) << c.code << ": " << (c.increment ? "its caustic " : "the caustic region ") << ratio
                          << " of " << (c.increment ? "model 1's" : "21001's");
    }
    std::fflush(stdout);
}

// A white furnace: a ball alone under a uniform background of 1, which is also a light (the
// background light, so that the roads that carry light only as photons or paths from lights
// carry it). Every direction the ball sees is the background, so a convex ball reads its albedo:
// a diffuse ball its colour, a glossy lobe all it reflects (its whole lobe where the view meets
// the ball head-on), a plastic the sum of its parts' weights times their albedos, a two-sided
// surface the surface it wraps, a bump the bumped surface's colour, a subsurface ball without
// absorption the light its inner surface gathers (the medium's total diffuse reflectance is 1).
// The reference is that number, worked out here, not another render: a fault path tracing shares
// (a response too bright on every road) fails here.
//
// The rows are the program's own lists: every diffuse model `help surface;` offers, by family
// (each family's first code stands for it; a code the table does not know fails it), and
// Metropolis; the receivers from the list below. Each cell renders twice (two draws); the ratio of
// the two draws' mean over the albedo must lie within the road's tolerance: its measured bias and
// four standard errors of its measured noise, at least 2 %.
//
// VORN_GI_TABLE_PART=i/n renders only the i-th of n parts (dealt out by road).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "gi_table.h"

namespace {

// ---- The receivers: the surfaces of the ball on a road (its diffuse parts take the road's model:
// `diffuse <texture>, <model>`, or `shaded` for model 0 and Metropolis), and the albedo the ball
// reads where the camera meets it head-on.
std::string diffuseWith(std::string const& texture, int model) {
    return model ? "diffuse " + texture + ", " + std::to_string(model) : "shaded " + texture;
}

struct Receiver {
    const char* name;
    std::string (*surfaces)(int model); // defines the surface "ball"
    double albedo;
    // Its own measured bias, the same on every road (shares of the albedo).
    double bias = 0;
    // What Metropolis renders of it (it leaves the glossy lobe out and says so): the albedo of the
    // parts it renders.
    double metropolisAlbedo = -1;
    // Where it reads its albedo: a diffuse ball all over (the square inside its disc), a lobe only
    // where the view meets it head-on.
    bool headOnOnly = false;
    // The share of its albedo its diffuse parts give (what a road's own bias applies to).
    double diffuseShare = 1;
};
// What Metropolis says of the surfaces it leaves out.
std::string const leftOutLine = "**! Metropolis does not render these surfaces";

// A texture of grey 0.5 for the diffuse parts; a bump pattern of stripes 0.1 apart.
std::string const textures = "texture grey color (0.5, 0.5, 0.5);\ntexture white color (1, 1, 1);\n"
                             "bitmap stripes floatRgb (8, 8);\nbitmap stripe floatRgb (4, 8);\n"
                             "bitmapOp stripes, clear, (1, 1, 1, 1);\nbitmapOp stripe, clear, (0, 0, 0, 1);\n"
                             "bitmapOp stripes, blit, stripe, (4, 0);\n"
                             "mapping stripeMap rect, (0.2, 0, 0), (0, 0.2, 0), (0, 0, 0);\n"
                             "texture bumps bitmap stripeMap, stripes;\n";

std::vector<Receiver> const receivers = {
    {"diffuse", [](int m) { return "surface ball " + diffuseWith("grey", m) + ";\n"; }, 0.5},
    // A lobe of exponent 30 about the mirror direction, all of it above the surface where the view
    // is head-on: it reflects the whole background. Over the region it reads 0.982 on every road
    // (the lobe's response falls off from 0.999 head-on to 0.99 at the region's edge).
    {"glossy", [](int) { return std::string("surface ball qStatDReflect 30;\n"); }, 1.0, -0.018, 0, true, 0},
    // The diffuse part at weight 1 and the lobe at 0.3.
    {"plastic",
     [](int m) {
         return "surface base " + diffuseWith("grey", m) +
                ";\nsurface shine qStatDReflect 30;\nsurface ball hybrid {base, shine}, {1, 0.3};\n";
     },
     0.8, -0.0055, 0.5, true, 0.625},
    {"two-sided",
     [](int m) { return "surface base " + diffuseWith("grey", m) + ";\nsurface ball dSide base;\n"; }, 0.5},
    {"bump",
     [](int m) {
         return "surface base " + diffuseWith("grey", m) + ";\nsurface ball bump base, bumps, 0.1;\n";
     },
     0.5},
    // No absorption (its paths 1e6 long against a scattering path of 0.02 in a ball of radius 1):
    // the medium gives back all that enters, and the ball reads its inner surface's albedo.
    {"subsurface",
     [](int m) {
         return "surface gather " + diffuseWith("grey", m) +
                ";\nsurface ball sss (0.02, 0.02, 0.02), (1000000, 1000000, 1000000), 1.3, white, gather;\n";
     },
     // The dipole over the ball's curve gives back a percent more than a flat medium would (1.4 %
     // at a path of 0.03, 11 % at 0.1, and only 0.36 of it at 0.3, where the ball is a few paths
     // across).
     0.5, 0.01},
};

// ---- The roads: each family of diffuse models (the codes from .. to), its settings, its
// measured bias and noise (shares of the albedo; the noise the standard error of a cell's
// two-draw mean over the region), or why it takes no row.
struct Road {
    int from, to;
    std::string lines;
    double bias, noise;
    const char* why = nullptr;
};
std::string const photons = "pm globalBuild 1600000;\nsett recurse 9;\n";
std::string const gathers = "pm globalBuild 200000;\nfg rays 128;\n";
std::string const paths = "fg rays 256;\n";
std::string const metropolisLines = "sett renderMode mlt 8000 1024;\nsett recurse 12;\n";
int const metropolis = -1; // the code standing for Metropolis in the rows

// Measured over two runs of the table (the noise: the draws' difference over 1.35, its median
// for normal noise, over the diffuse receivers): the roads that trace the light read the albedo
// within 0.3 % and their draws within 0.2 %. The maps shown directly scatter by their density
// estimate; the precomputed maps read 2.8 % (11000) and 3 % (12000) dark here as in the closed
// box (their bias), and the precomputed map over the separate caustics (12100) wanders by 6 %
// from one draw to the next. Metropolis's start-up paths set its brightness. The maps shown
// directly (10000, 11000, 12000) took their noise again from four pairs of draws each (a road's
// receivers of one diffuse surface draw the same photons, so one run of the table gives one pair):
// the diffuse ball's pairs read 0.9955 to 1.0040 (10000), 0.968 to 0.978 (11000, 12000), their
// differences' median 0.006 to 0.007; with every light's photons 3 % stronger the diffuse ball read
// 1.027 (10000), 1.001 (11000), 0.999 (12000), which the noise of one pair (0.007-0.008) had let
// pass.
std::vector<Road> const roads = {
    {0, 0, "", 0, 0.001},
    {1, 1, "", 0, 0.001},
    {1000, 1001, "", 0, 0, "ambient occlusion shows how near other surfaces are, not the light"},
    {10000, 10002, photons, 0, 0.0045},
    {11000, 11010, photons, -0.028, 0.005},
    {11110, 11111, photons, 0, 0.001},
    {12000, 12010, photons, -0.030, 0.0055},
    {12100, 12110, photons, 0, 0.045},
    {20000, 20101, gathers, 0, 0.001},
    {21000, 21101, gathers, 0, 0.001},
    {22000, 22201, gathers, 0, 0.001},
    {23000, 23001, gathers, 0, 0.001},
    {30000, 30101, paths, 0, 0.001},
    {40000, 40301, paths, 0, 0.001},
    {41100, 41101, paths, 0, 0.001},
    {metropolis, metropolis, metropolisLines, 0, 0.012},
};

Road const* roadOf(int code) {
    for (Road const& r : roads)
        if (code >= r.from && code <= r.to) return &r;
    return nullptr;
}

// The ball (radius 1) fills the middle of a 48 x 48 picture (its disc 18.6 pixels in radius); the
// regions are the square inside its disc and its face toward the camera, where the view meets it
// within 20 degrees of head-on.
std::string scene(Road const& road, int code, Receiver const& r) {
    int model = code == metropolis ? 0 : code;
    return tableSampler + road.lines + textures + r.surfaces(model) +
           "blend opaque total;\nshaderNode furnace = background, color, (1, 1, 1);\n"
           "lightAdd background furnace;\n"
           "objectAdd sphere (0, 0, 0), 1, ball, opaque;\n"
           "camera perspective (48, 48), 72, (0, 0, 4) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
}
Area const face{0.375, 0.375, 0.625, 0.625};
Area const wholeBall{0.25, 0.25, 0.75, 0.75};

class FurnaceTable : public testing::Test {
protected:
    TempDir dir{"vornbench_gi_furnace"};
};

} // namespace

TEST_F(FurnaceTable, EveryReceiverOnEveryRoadReadsItsAlbedo) {
    std::vector<int> codes = offeredCodes(dir);
    ASSERT_GT(codes.size(), 30u) << "the codes help surface lists";
    // Each family's first offered code, then Metropolis.
    std::vector<std::pair<int, Road const*>> rows;
    for (int code : codes) {
        Road const* road = roadOf(code);
        if (!road) {
            ADD_FAILURE() << "diffuse model " << code
                          << " takes no row: write it in this table, or say why not";
            continue;
        }
        if (road->why) {
            if (code == road->from) std::printf("%-6d left out: %s\n", code, road->why);
            continue;
        }
        bool first = true;
        for (auto const& row : rows)
            first = first && row.second != road;
        if (first) rows.emplace_back(code, road);
    }
    rows.emplace_back(metropolis, roadOf(metropolis));
    std::pair<int, int> const part = tablePart();
    std::vector<RenderJob> jobs;
    struct Cell {
        std::string label;
        Road const* road;
        Receiver const* receiver;
        size_t a;
    };
    std::vector<Cell> cells;
    for (size_t i = 0; i < rows.size(); i++) {
        if (static_cast<int>(i) % part.second != part.first) continue;
        auto const& [code, road] = rows[i];
        for (Receiver const& r : receivers) {
            std::string label =
                (code == metropolis ? std::string("metropolis") : std::to_string(code)) + " " + r.name;
            std::string s = scene(*road, code, r);
            jobs.emplace_back(jobName(label), s);
            jobs.emplace_back(jobName(label) + "_2", secondDraw + s);
            cells.push_back({label, road, &r, jobs.size() - 2});
        }
    }
    renderJobs(dir, jobs, parallelRenders());
    std::printf("%-24s %7s %7s %7s %7s %7s %6s\n", "cell (road receiver)", "albedo", "ratio", "draws",
                "bias %", "tol %", "");
    for (Cell const& c : cells) {
        RenderJob const &a = jobs[c.a], &b = jobs[c.a + 1];
        if (!a.ok || !b.ok) {
            ADD_FAILURE() << c.label << ": a picture is missing";
            continue;
        }
        bool mlt = c.road == roadOf(metropolis);
        double albedo =
            mlt && c.receiver->metropolisAlbedo >= 0 ? c.receiver->metropolisAlbedo : c.receiver->albedo;
        if (mlt && c.receiver->metropolisAlbedo >= 0) {
            for (RenderJob const* j : {&a, &b}) {
                EXPECT_NE(j->output.find(leftOutLine), std::string::npos)
                    << c.label << ": Metropolis does not name what it leaves out\n"
                    << j->output;
            }
        }
        Area const& region = c.receiver->headOnOnly ? face : wholeBall;
        double ma = regionMean(a.picture, region).mean, mb = regionMean(b.picture, region).mean;
        if (!(albedo > 0)) {
            // Black: what Metropolis leaves out shows black.
            bool off = ma + mb > 2e-4;
            std::printf("%-24s %7.3f %7.4f %7s %7s %6s\n", c.label.c_str(), albedo, (ma + mb) / 2, "", "",
                        off ? "FAIL" : "pass");
            EXPECT_FALSE(off) << c.label << ": lit where it should be black";
            continue;
        }
        double ra = ma / albedo, rb = mb / albedo;
        double ratio = (ra + rb) / 2;
        double bias = mlt ? c.road->bias : c.road->bias * c.receiver->diffuseShare + c.receiver->bias;
        // Four standard errors about the road's and the receiver's measured bias, at least 2 %.
        // A road's noise is its diffuse parts' (a lobe traces the background alike on every road).
        double noise = mlt ? c.road->noise : c.road->noise * c.receiver->diffuseShare + 0.001;
        double tol = std::max(0.02, 4 * noise);
        bool off = std::fabs(ratio - 1 - bias) > tol;
        std::printf("%-24s %7.3f %7.4f %7.4f %7.2f %7.2f %6s\n", c.label.c_str(), albedo, ratio, rb - ra,
                    100 * bias, 100 * tol, off ? "FAIL" : "pass");
        EXPECT_FALSE(off) << c.label << ": reads " << ratio << " of its albedo " << albedo << " (draws " << ra
                          << ", " << rb << "), bias " << bias << ", tolerance " << tol;
    }
    std::fflush(stdout);
}

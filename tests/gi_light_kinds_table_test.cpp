// Every kind of light a script adds, rendered by the built vornbench under every GI road and held
// against path tracing of the same world (gi_table.h holds the statistic). The rows come from the
// program's own list of `lightAdd` kinds (its keyword table): a kind the program adds later and
// the test does not know fails the test until it is written here.
//
// - A lamp (every kind that lights from a place) hangs under the ceiling of the closed box with its
//   red ball, placed directly and through an instance turned by 30 degrees and scaled by 2 (built
//   at half size about the origin: in the world it is the same lamp).
// - Every wrapper kind is composed around one inner light of each pick measure: a point, a line,
//   an area (a rectangle) and a spot; placed the same two ways.
// - Each lamp measure also lights an open scene without a sky (a floor square and the ball).
// - The kinds that light from infinity (or everywhere alike) light an open floor with a ball, each
//   mode of the physical sun from the program's own list of them.
//
// The roads: model 0 (direct light only), the cached final gather over the photon map (21001), the
// photon map shown directly (10000) and Metropolis. A lamp placed directly is held against path
// tracing (30100); one placed through the turned instance against path tracing of the lamp placed
// directly with the same turn, so that no reference goes through the instance. Model 0 shows no
// bounced light: in the box its cells hold the instance against model 0's picture of the turned
// lamp placed directly. A light that by its kind gives direct light only (it reports no power:
// point, spot, directional point, parallel, ambient, and the wrappers around them but the fall-off
// wrapper) sends no photons and starts no paths: under the photon roads and Metropolis its cells
// hold against model 0's picture of the same scene, and the run must say which lights give direct
// light only; model 0 itself is held against path tracing in the box with black walls, where the
// direct light is all there is.
//
// VORN_GI_LIGHT_KINDS, a list of kind names, limits the table to those kinds (and the wrappers'
// inner measures named there) to look at a few; VORN_GI_TABLE=large renders larger pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "closed_box.h"
#include "gi_table.h"
#include "script/keyword_tables.h"

namespace {

// The box's ball, the lamp's place under the ceiling, the camera at the front wall looking along
// -z (focal length 0.6 of the width).
V const ballAt{0, 1, -0.5};
double const ballRadius = 0.8;
V const lampAt{0, 3.5, -0.5};
V const eye{0, 2, 3.9};

struct Size {
    int w, h;
    double focal() const { return 0.6 * w; }
};
Size pictureSize(int scale) {
    Size s = large() ? Size{64, 48} : Size{32, 24};
    return Size{s.w * scale, s.h * scale};
}

// A frame a lamp is written in: its centre, its axes (unit rows) and its size factor. A local
// point p lands at c + k (p.x r0 + p.y r1 + p.z r2); the lamp faces local -y.
struct Frame {
    V c;
    V r[3];
    double k;
    V dir(V v) const {
        return V{v.x * r[0].x + v.y * r[1].x + v.z * r[2].x, v.x * r[0].y + v.y * r[1].y + v.z * r[2].y,
                 v.x * r[0].z + v.y * r[1].z + v.z * r[2].z};
    }
    V at(V p) const {
        V d = dir(p);
        return V{c.x + k * d.x, c.y + k * d.y, c.z + k * d.z};
    }
    V edge(V v) const {
        V d = dir(v);
        return V{k * d.x, k * d.y, k * d.z};
    }
    // A coordinate system with the local rows given, at local point p.
    std::string coordSys(V p, V a, V b, V n) const {
        return vt(at(p)) + " @ axes(" + vt(dir(a)) + ", " + vt(dir(b)) + ", " + vt(dir(n)) + ")";
    }
};

// The turn of the turned placements: 30 degrees about x, so that a lamp facing down leans
// towards the back wall. Its rows.
double const turnAngle = 30 * 3.14159265358979 / 180;
V const turnRows[3] = {
    {1, 0, 0}, {0, std::cos(turnAngle), std::sin(turnAngle)}, {0, -std::sin(turnAngle), std::cos(turnAngle)}};
V const noTurn[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The IES profile the ies kind reads: 1000 cd straight down, 700 at 45 degrees, none from 90 on.
void writeProfile(std::string const& folder) {
    std::ofstream(folder + "/lamp.ies") << "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 5 1 1 2 0 0 0\n1 1 60\n"
                                           "0 45 90 135 180\n0\n1000 700 0 0 0\n";
}

// ---- The lamps. Each writes its statement (and what it needs before it) in a frame; `head` is
// the words that start the statement: "lightAdd " for a lamp of the scene, "light <name> " for
// the inner light of a wrapper.
using Writer = std::string (*)(Frame const& f, std::string const& head);

std::string rect(Frame const& f, std::string const& head, std::string const& kind, std::string const& light,
                 std::string const& tail = "") {
    return head + kind + " " + f.coordSys({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}) + ", (" + num(f.k) +
           ", " + num(f.k) + "), " + light + tail + ";\n";
}
std::string const lampTexture = "texture lampTex color (16, 16, 16);\n";
// A quad shape facing down, named after the statement's head so that two lamps keep two shapes.
std::string quadShape(Frame const& f, std::string const& shape) {
    return "shape " + shape + " rectangle " + vt(f.at({-0.5, 0, -0.5})) + ", " + vt(f.edge({0, 0, 1})) +
           ", " + vt(f.edge({1, 0, 0})) + ";\n";
}
std::string shapeName(std::string const& head) {
    return head == "lightAdd " ? "lamp" : "lamp" + jobName(head.substr(6));
}
// The adaptive kinds take a corner and the two edges from it: the lamp faces the side from which
// the first edge turns clockwise into the second. Along +z, then +x, it faces down, into the box.
std::string adaptiveCorner(Frame const& f) {
    return vt(f.at({-0.5, 0, -0.5})) + ", " + vt(f.edge({0, 0, 1})) + ", " + vt(f.edge({1, 0, 0}));
}

struct LightKind {
    const char* name;
    Writer write;
    bool directOnly;                     // it reports no power: direct light only
    const char* worldPlaced = nullptr;   // placed directly only, though an instance group takes it; why
    const char* modelZeroOnly = nullptr; // only model 0's cells; why
};

char const* const worldShadowMap =
    "its shadow map is taken from a place in the world (shadowMap's), which an instance does not move";

LightKind const lampKinds[] = {
    {"point",
     [](Frame const& f, std::string const& h) {
         return h + "point " + vt(f.at({0, 0, 0})) + ", (3, 3, 3);\n";
     },
     true},
    {"pointTextured",
     [](Frame const& f, std::string const& h) {
         return "texture lampTex color (3, 3, 3);\n" + h + "pointTextured " + vt(f.at({0, 0, 0})) +
                ", lampTex;\n";
     },
     true},
    {"fadePoint",
     [](Frame const& f, std::string const& h) {
         return h + "fadePoint " + vt(f.at({0, 0, 0})) + ", (12, 12, 12);\n";
     },
     false},
    {"fadePointTextured",
     [](Frame const& f, std::string const& h) {
         return "texture lampTex color (12, 12, 12);\n" + h + "fadePointTextured " + vt(f.at({0, 0, 0})) +
                ", lampTex;\n";
     },
     false},
    {"dirPoint",
     [](Frame const& f, std::string const& h) {
         return h + "dirPoint " + vt(f.at({0, 0, 0})) + ", " + vt(f.dir({0, -1, 0})) + ", (3, 3, 3);\n";
     },
     true},
    {"dirPointTextured",
     [](Frame const& f, std::string const& h) {
         return "texture lampTex color (3, 3, 3);\n" + h + "dirPointTextured " + vt(f.at({0, 0, 0})) + ", " +
                vt(f.dir({0, -1, 0})) + ", lampTex;\n";
     },
     true},
    {"fadeDirPoint",
     [](Frame const& f, std::string const& h) {
         return h + "fadeDirPoint " + vt(f.at({0, 0, 0})) + ", " + vt(f.dir({0, -1, 0})) +
                ", (24, 24, 24);\n";
     },
     false},
    {"fadeDirPointTextured",
     [](Frame const& f, std::string const& h) {
         return "texture lampTex color (24, 24, 24);\n" + h + "fadeDirPointTextured " + vt(f.at({0, 0, 0})) +
                ", " + vt(f.dir({0, -1, 0})) + ", lampTex;\n";
     },
     false},
    {"spot",
     [](Frame const& f, std::string const& h) {
         return h + "spot " + vt(f.at({0, 0, 0})) + ", " + vt(f.dir({0, -1, 0})) + ", (3, 3, 3), 0.8, 1.0;\n";
     },
     true},
    {"spotTextured",
     [](Frame const& f, std::string const& h) {
         return "texture lampTex color (3, 3, 3);\n" + h + "spotTextured " + vt(f.at({0, 0, 0})) + ", " +
                vt(f.dir({0, -1, 0})) + ", lampTex, 0.8;\n";
     },
     true},
    {"shadowMapPoint",
     [](Frame const& f, std::string const& h) {
         return "shadowMap sm " + vt(f.at({0, 0, 0})) + ", (256, 16);\n" + h +
                "shadowMapPoint sm, (3, 3, 3);\n";
     },
     true, worldShadowMap},
    {"shadowMapPointTextured",
     [](Frame const& f, std::string const& h) {
         return "texture lampTex color (3, 3, 3);\nshadowMap sm " + vt(f.at({0, 0, 0})) + ", (256, 16);\n" +
                h + "shadowMapPointTextured sm, lampTex;\n";
     },
     true, worldShadowMap},
    {"rectangle",
     [](Frame const& f, std::string const& h) { return rect(f, h, "rectangle", "(16, 16, 16)"); }, false},
    {"rectangleTextured",
     [](Frame const& f, std::string const& h) {
         return lampTexture + rect(f, h, "rectangleTextured", "lampTex");
     },
     false},
    {"rectangleDS",
     [](Frame const& f, std::string const& h) { return rect(f, h, "rectangleDS", "(16, 16, 16)"); }, false},
    {"rectangleTexturedDS",
     [](Frame const& f, std::string const& h) {
         return lampTexture + rect(f, h, "rectangleTexturedDS", "lampTex");
     },
     false},
    {"rectangleSpot",
     [](Frame const& f, std::string const& h) {
         return rect(f, h, "rectangleSpot", "(16, 16, 16)", ", 0.8");
     },
     false},
    {"rectangleSpotTextured",
     [](Frame const& f, std::string const& h) {
         return lampTexture + rect(f, h, "rectangleSpotTextured", "lampTex", ", 0.8");
     },
     false},
    {"rectangleSpotDS",
     [](Frame const& f, std::string const& h) {
         return rect(f, h, "rectangleSpotDS", "(16, 16, 16)", ", 0.8");
     },
     false},
    {"rectangleSpotTexturedDS",
     [](Frame const& f, std::string const& h) {
         return lampTexture + rect(f, h, "rectangleSpotTexturedDS", "lampTex", ", 0.8");
     },
     false},
    // The older corner forms, written as a user writes them: a lamp facing into the box, the
    // adaptive spot's cone pointing down.
    {"adaptive",
     [](Frame const& f, std::string const& h) {
         return lampTexture + h + "adaptive " + adaptiveCorner(f) + ", lampTex, 0.02, 1, 3;\n";
     },
     false},
    {"adaptiveSpot",
     [](Frame const& f, std::string const& h) {
         return lampTexture + h + "adaptiveSpot " + adaptiveCorner(f) + ", lampTex, 0.02, 1, 3, 0.8, 0.8, " +
                vt(f.dir({0, -1, 0})) + ";\n";
     },
     false},
    {"line",
     [](Frame const& f, std::string const& h) {
         // A line light takes its centre and half its axis.
         return h + "line " + vt(f.at({0, 0, 0})) + ", " + vt(f.edge({0, 0, 0.5})) + ", (16, 16, 16);\n";
     },
     false},
    {"lineTextured",
     [](Frame const& f, std::string const& h) {
         return lampTexture + h + "lineTextured " + vt(f.at({0, 0, 0})) + ", " + vt(f.edge({0, 0, 0.5})) +
                ", lampTex;\n";
     },
     false},
    {"linear",
     [](Frame const& f, std::string const& h) {
         return lampTexture + h + "linear " + vt(f.at({0, 0, -0.5})) + ", " + vt(f.edge({0, 0, 1})) +
                ", lampTex;\n";
     },
     false},
    {"sphere",
     [](Frame const& f, std::string const& h) {
         return h + "sphere " + vt(f.at({0, 0, 0})) + ", " + num(0.3 * f.k) + ", (8, 8, 8);\n";
     },
     false},
    {"sphereTextured",
     [](Frame const& f, std::string const& h) {
         return "texture lampTex color (8, 8, 8);\n" + h + "sphereTextured " + vt(f.at({0, 0, 0})) + ", " +
                num(0.3 * f.k) + ", lampTex;\n";
     },
     false},
    {"ies",
     [](Frame const& f, std::string const& h) {
         return "shOb prof ies 'lamp.ies';\n" + h + "ies prof, " +
                f.coordSys({0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}) + ";\n";
     },
     false},
    {"shape",
     [](Frame const& f, std::string const& h) {
         return quadShape(f, shapeName(h)) + h + "shape {" + shapeName(h) + "}, {(16, 16, 16)};\n";
     },
     false},
    {"shapeTextured",
     [](Frame const& f, std::string const& h) {
         return lampTexture + quadShape(f, shapeName(h)) + h + "shapeTextured {" + shapeName(h) +
                "}, {lampTex};\n";
     },
     false},
    {"shapeSurfaced",
     [](Frame const& f, std::string const& h) {
         return lampTexture + "surface glow light lampTex;\n" + quadShape(f, shapeName(h)) + h +
                "shapeSurfaced {" + shapeName(h) + "}, {glow}, {opaque};\n";
     },
     false},
};

LightKind const* lampKindNamed(std::string const& name) {
    for (LightKind const& k : lampKinds)
        if (name == k.name) return &k;
    return nullptr;
}

// ---- The inner lights of the wrappers, one of each pick measure: a point, a line, an area, a
// spot (which gives direct light only). The fall-off wrapper gives the point and the spot the
// fall-off they lack: around those it holds a point light without fall-off and a brighter spot.
struct Measure {
    const char* name;
    const char* kind;     // the lamp kind that stands for the measure
    const char* fadeKind; // the same under the fall-off wrapper
};
Measure const measures[] = {{"point", "fadePoint", "point"},
                            {"line", "line", "line"},
                            {"area", "rectangle", "rectangle"},
                            {"spot", "spot", "spot"}};

std::string innerLight(Measure const& m, bool fade, Frame const& f, std::string const& name) {
    LightKind const* k = lampKindNamed(fade ? m.fadeKind : m.kind);
    std::string text = k->write(f, "light " + name + " ");
    // Under the fall-off wrapper the point and the spot light as brightly as the fall-off lamps.
    if (fade && (m.name == std::string("point") || m.name == std::string("spot")))
        for (size_t at; (at = text.find("(3, 3, 3)")) != std::string::npos;)
            text.replace(at, 9, "(12, 12, 12)");
    return text;
}

// A wrapper: its statement after the inner light (or the two members of a group), whether it
// keeps the inner light's direct-light-only nature, and why a measure takes no cell.
struct Wrapper {
    const char* name;
    std::string (*tail)(
        std::string const& kind); // the statement, around the light "inner" or "left", "right"
    bool group;                   // around two members
    bool givesPower;              // sends photons even around a light without power
};
Wrapper const wrappers[] = {
    // A multiplier of 2: one of 1 could not show the multiplier ignored (by the photons, say).
    {"fade", [](std::string const& k) { return "lightAdd " + k + " inner, 2;\n"; }, false, true},
    {"rangeLimiter", [](std::string const& k) { return "lightAdd " + k + " inner, 100;\n"; }, false, false},
    {"photonMultiplier", [](std::string const& k) { return "lightAdd " + k + " inner, 2;\n"; }, false, false},
    {"far", [](std::string const& k) { return "lightAdd " + k + " inner;\n"; }, false, false},
    {"shadowCache", [](std::string const& k) { return "lightAdd " + k + " inner, 1000, 0.1;\n"; }, false,
     false},
    {"symbol", [](std::string const& k) { return "lightAdd " + k + " inner;\n"; }, false, false},
    {"group", [](std::string const& k) { return "lightAdd " + k + " {left, right};\n"; }, true, false},
    {"groupImportance", [](std::string const& k) { return "lightAdd " + k + " {left, right};\n"; }, true,
     false},
};
Wrapper const* wrapperNamed(std::string const& name) {
    for (Wrapper const& w : wrappers)
        if (name == w.name) return &w;
    return nullptr;
}

// The wrapper around the measure's inner light in the frame.
std::string wrapped(Wrapper const& w, Measure const& m, Frame const& f) {
    bool fade = w.name == std::string("fade");
    if (!w.group) return innerLight(m, fade, f, "inner") + w.tail(w.name);
    // Two members a little apart along the lamp's x.
    Frame left = f, right = f;
    V d = f.edge({0.3, 0, 0});
    left.c = V{f.c.x - d.x, f.c.y - d.y, f.c.z - d.z};
    right.c = V{f.c.x + d.x, f.c.y + d.y, f.c.z + d.z};
    return innerLight(m, false, left, "left") + innerLight(m, false, right, "right") + w.tail(w.name);
}

// The kinds that take no cell of the box or of the open floor, and why.
struct LeftOut {
    const char* name;
    const char* why;
};
LeftOut const leftOut[] = {
    {"fakePhotonEmitter", "its photons and paths stand in for the inner light at the receiving points: only "
                          "model 0 shows the lamp "
                          "itself (its row is model 0's alone)"},
};

// ---- The roads (fixed sample counts everywhere: a loaded machine takes longer over the same
// samples). Each draw is one of two: the pair's mean has the noise of one render of twice the
// samples. The biases were measured in the box with the rectangle lamp (two draws of the box below
// the lamp against path tracing of 1024 paths a pixel): the cached gather within 0.5 % of it
// (the sphere lamp 1.2 % over; their smaller regions at this size within 2.7 %: the cache
// interpolates between a few records; at 64 x 48 every region within 1.2 %, and the gather
// without the cache within 0.3 %), over an open floor within 0.2 %; the photon map shown
// directly, its depth limit matched to path tracing's (below), within 0.2 % (over every lamp of
// the table within 0.7 % there, and 1-3 % dark on the floor beside the side wall, where its disc
// reaches over the wall's edge); Metropolis within its noise. The noise of a road's cells on each
// region is measured over this table (the median of the region's draws, at noisePixels: see the
// regions); a region that gives none takes the road's, the largest of those.
GiRoad const model0{"0", 0, "", 0.0, 0.01, 0.0001};
// The cache places its records a few pixels apart: at 32 x 24 a record spans a good part of a
// wall, and next to the corners of the front wall (the ceiling's and the floor's regions, right
// above and below the camera) its interpolation read 3-6 % under the uncached gather of the same
// photons, which held path tracing there within 1-2 %; at 64 x 48 the cached regions hold within
// 1 % (median over the lamps 1.000), but for the ceiling beside a turned lamp (median 0.987) and
// most beside a glowing object turned towards it (the surfaced shape: 0.966, the uncached gather
// 0.990), where the light the ceiling gathers changes fastest. The cached gather's cells are
// rendered at twice the size (it costs little: a cell and its path-traced reference take about a
// second each), and its bias takes in that interpolation.
GiRoad const gather{"21001", 21001, "pm globalBuild 200000;\nfg rays 128;\n", 0.025, 0.02, 0.0049, true,
                    0,       2};
// The photon map's density estimate on the ball loses a tenth at 100000 photons (a disc over a
// curve), a few percent at 400000.
// A photon's first hit is delivered straight from the lamp, not traced from a level below, so
// under the same depth limit the map holds one bounce more than path tracing does: at a limit of
// n it shows what path tracing shows at n + 1 (measured at limits 1 to 5 in the box). In the
// closed white box that last bounce is 2-3 % of what reaches a wall only by bounces (the back
// wall beside a spot lamp's pool, the ceiling), so the road sets the limit one below the
// reference's 10 and both sum the same bounces.
GiRoad const density{"10000", 10000, "pm globalBuild 400000;\nsett recurse 9;\n", 0.015, 0.02, 0.0175,
                     false,   0.08};
// The path engine's brightness comes from its start-up paths: 8000 of them in each draw leave the
// box below the lamp within about 0.5 % over the two draws. The mutations after them hardly move a
// region's mean (the box's quarters, two draws each at 1024, 512 and 256 mutations a pixel: the
// draws differed by 0.6-1 % at every count, the counts by less than that), but took half the
// road's time at 1024 (the whole table's renders on one processor each: at 1024 1614 s, Metropolis
// 696 of them; at 512 1450 and 548; at 256, on a busier machine, 1489 and 534: beyond 512 the
// start-up paths are what it costs). Every cell passed at each count: the road takes 256.
GiRoad const metropolis{"metropolis", 0,    "sett renderMode mlt 8000 256;\nsett recurse 12;\n", 0.005, 0.035,
                        0.039,        false};
GiRoad const roads[] = {model0, gather, density, metropolis};
// Path tracing: the reference, with many paths a pixel sample (4096 a pixel). The statistic
// takes the reference as quiet beside its cells; with a quarter of that, the floor below a
// two-sided spot lamp, which gathers from the bright pool the lamp throws on the ceiling, moved by
// 2-3 % from one draw of the reference to the next.
GiRoad const pathTracing{"30100", 30100, "fg rays 1024;\n", 0, 0, 0};
// The same at twice the table's size (the cached gather's references, halved for the other roads):
// a quarter of the paths a pixel, so that a region holds as many paths as at the table's size
// with the count above, and its halved picture has the same 4096 paths a pixel. Its region means
// hold as quietly as those of a reference rendered at the table's size; the references took
// nearly half the table's time at four times that.
GiRoad const pathTracingLarge{"30100", 30100, "fg rays 256;\n", 0, 0, 0};
// Path tracing for a picture of the road's size.
GiRoad const& tracingAt(GiRoad const* size) {
    return size->scale == 1 ? pathTracing : pathTracingLarge;
}

// What the program says of lights that give direct light only: the photon roads (the photon build)
// and Metropolis.
std::string const noPhotonsLine = "**! These lights give direct light only and send no photons";
std::string const noPathsLine = "**! Metropolis does not render these lights, which give direct light only";

// How a light that gives direct light only is held on a road: against model 0 where the road
// traces the direct light, black where it shows only photons or paths; the line the run prints
// when the light reports its strength negated (the point-like kinds; a parallel or ambient light
// reports none and is not named).
CellOptions directOnlyOptions(GiRoad const& road, bool named) {
    CellOptions o;
    if (named) o.line = road.name == "metropolis" ? noPathsLine : noPhotonsLine;
    o.black = !road.tracesDirect;
    o.prepare = writeProfile;
    return o;
}

bool photonRoad(GiRoad const& r) {
    return r.name != "0";
}

std::string surfaces(GiRoad const& road) {
    std::string model = road.model ? "diffuse white, " + std::to_string(road.model) : "shaded white";
    std::string redModel = road.model ? "diffuse red, " + std::to_string(road.model) : "shaded red";
    std::string blackModel = road.model ? "diffuse black, " + std::to_string(road.model) : "shaded black";
    return "texture white color (0.75, 0.75, 0.75);\ntexture red color (0.75, 0.1, 0.1);\ntexture black "
           "color (0, "
           "0, 0);\nsurface wall " +
           model + ";\nsurface obj " + redModel + ";\nsurface dark " + blackModel +
           ";\nblend opaque total;\n";
}

std::string camera(V from, V forward, V down, int scale) {
    Size s = pictureSize(scale);
    return "camera perspective (" + std::to_string(s.w) + ", " + std::to_string(s.h) + "), " +
           num(s.focal()) + ", " + vt(from) + " @ axes((1, 0, 0), " + vt(down) + ", " + vt(forward) + ");\n";
}
std::string boxCamera(int scale) {
    return camera(eye, {0, 0, -1}, {0, -1, 0}, scale);
}

// The settings of the road, then the surfaces, then the world (as a user writes a scene).
std::string withRoad(GiRoad const& road, std::string const& world) {
    return tableSampler + road.lines + surfaces(road) + world;
}

// ---- Placements: directly, unturned or turned; through an instance of the lamp built at half
// size about the origin, turned and scaled by 2.
enum Placement { direct, directTurned, instanceTurned };
const char* const placementNames[] = {"direct", "direct turned", "inst x2 turned"};

// The lamp text placed at lampAt; an instance group makes the road's surfaces (a group sees only
// its own symbols).
std::string placed(std::string (*write)(void const* what, Frame const& f), void const* what, Placement p,
                   std::string const& groupSurfaces = "") {
    V const* rows = p == direct ? noTurn : turnRows;
    if (p != instanceTurned) return write(what, Frame{lampAt, {rows[0], rows[1], rows[2]}, 1});
    auto scaled = [&](V v) { return vt(V{v.x * 2, v.y * 2, v.z * 2}); };
    return "group selectInstance 'lamp';\n" + groupSurfaces +
           write(what, Frame{{0, 0, 0}, {noTurn[0], noTurn[1], noTurn[2]}, 0.5}) +
           "group select;\ninstanceAdd 'lamp', " + vt(lampAt) + " @ axes(" + scaled(rows[0]) + ", " +
           scaled(rows[1]) + ", " + scaled(rows[2]) + "), light;\n";
}

// ---- The scenes. The closed box with its red ball; dark: its walls, ceiling and ball black over
// its white floor, where every road shows the lamp's direct light alone.
std::string boxWorld(bool dark) {
    std::string walls = closedBoxWalls;
    if (dark)
        for (size_t at = walls.find('\n') + 1; (at = walls.find(", wall, opaque", at)) != std::string::npos;)
            walls.replace(at, 14, ", dark, opaque");
    return "objectAdd sphere " + vt(ballAt) + ", " + num(ballRadius) + (dark ? ", dark" : ", obj") +
           ", opaque;\n" + walls;
}

// Each region names the noise of each road's cells on it (a share of the reference at noisePixels
// pixels): the median, over every cell of the table on the region, of half its two draws'
// difference, over 0.6745.
std::vector<TableRegion> const boxRegions = {
    // The ceiling left of the lamp: bounced light only (the lamp itself, which the path engine
    // shows and the ray tracer does not, stays outside).
    {"ceiling",
     {0.15, 0.0, 0.4, 0.17},
     false,
     false,
     {{"21001", 0.0028}, {"10000", 0.0049}, {"metropolis", 0.017}}},
    {"back wall",
     {0.3, 0.28, 0.7, 0.5},
     false,
     false,
     {{"21001", 0.0016}, {"10000", 0.0018}, {"metropolis", 0.0114}}},
    {"floor",
     {0.05, 0.8, 0.35, 1.0},
     false,
     false,
     {{"21001", 0.0025}, {"10000", 0.0056}, {"metropolis", 0.020}}},
    // Most of the box below the lamp: a region of hundreds of pixels, whose mean is quiet.
    {"box below lamp",
     {0.0, 0.3, 1.0, 1.0},
     false,
     false,
     {{"21001", 0.0049}, {"10000", 0.0042}, {"metropolis", 0.008}}},
};

// The box with black walls: only the floor is lit.
std::vector<TableRegion> const darkRegions = {boxRegions[2], boxRegions[3]};

// The open scene: a 6 x 6 floor square with the red ball, no walls and no sky; the lamp above
// the ball.
std::string const openWorld = "objectAdd rectangle (-3, 0, -3), (6, 0, 0), (0, 0, 6), 0, wall, opaque;\n"
                              "objectAdd sphere " +
                              vt(ballAt) + ", " + num(ballRadius) + ", obj, opaque;\n";
std::vector<TableRegion> const openRegions = {
    // The floor left of the ball: the lamp's light, and a little the ball bounces.
    {"floor left",
     {0.05, 0.75, 0.35, 1.0},
     true,
     false,
     {{"21001", 0.001}, {"10000", 0.005}, {"metropolis", 0.017}}},
    {"ball",
     {0.42, 0.5, 0.58, 0.7},
     false,
     true,
     {{"21001", 0.001}, {"10000", 0.006}, {"metropolis", 0.0153}}},
    {"lower half",
     {0.0, 0.5, 1.0, 1.0},
     false,
     false,
     {{"21001", 0.001}, {"10000", 0.0175}, {"metropolis", 0.0194}}},
};

// ---- The kinds that light from infinity or everywhere alike, over an open floor (a 6 x 6 square)
// with a white ball, seen from above and in front.
V const skyEye{0, 2.4, 3.4};
V const skyTarget{0, 0.2, 0};
std::pair<V, V> skyAxes() {
    double dy = skyTarget.y - skyEye.y, dz = skyTarget.z - skyEye.z, l = std::sqrt(dy * dy + dz * dz);
    return {V{0, dy / l, dz / l}, V{0, dz / l, -dy / l}};
}
std::string floorWorld(int scale) {
    return "objectAdd rectangle (-3, 0, -3), (6, 0, 0), (0, 0, 6), 0, wall, opaque;\n"
           "objectAdd sphere (0, 0.5, 0), 0.5, wall, opaque;\n" +
           camera(skyEye, skyAxes().first, skyAxes().second, scale);
}
std::vector<TableRegion> const floorRegions = {
    // Far from the ball the floor sees the whole sky but a sliver: the light's direct light.
    {"open floor",
     {0.02, 0.62, 0.3, 0.98},
     true,
     false,
     {{"21001", 0.001}, {"10000", 0.0061}, {"metropolis", 0.0048}}},
    {"floor before ball", {0.35, 0.8, 0.65, 0.98}, false},
    {"ball",
     {0.4, 0.38, 0.6, 0.62},
     false,
     true,
     {{"21001", 0.001}, {"10000", 0.0029}, {"metropolis", 0.0081}}},
    {"whole picture",
     {0, 0, 1, 1},
     false,
     false,
     {{"21001", 0.0017}, {"10000", 0.0091}, {"metropolis", 0.039}}},
};

std::string const physicalSky =
    "shOb sky physky2 (-0.78, -0.5, -0.38), 3, 1.2, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
std::string const glowNode = "shaderNode glow = background, color, (0.5, 0.5, 0.5);\n";
struct FarKind {
    const char* name;
    std::string text;
    bool directOnly;
    // It lights every surface alike, unshadowed: path tracing counts it again at every bounce, so
    // no region shows its direct light alone (the floor far from the ball took 1 % from the ball).
    bool everywhere = false;
};
// The kinds from afar as a user writes them; the physical sun in each mode the program lists.
std::vector<FarKind> farKinds() {
    std::vector<FarKind> k = {
        {"parallel", "lightAdd parallel (-0.6, 1, 0.4), (0.8, 0.8, 0.8);\n", true},
        {"parallelTextured",
         "texture sunTex color (0.8, 0.8, 0.8);\nlightAdd parallelTextured (-0.6, 1, 0.4), sunTex;\n", true},
        {"ambient", "lightAdd ambient (0.3, 0.3, 0.3);\n", true, true},
        {"ambientTextured", "texture amb color (0.3, 0.3, 0.3);\nlightAdd ambientTextured amb;\n", true,
         true},
        {"distantSphere", glowNode + "lightAdd distantSphere glow;\n", false},
        {"background", glowNode + "lightAdd background glow;\n", false},
        {"phySky", physicalSky + "lightAdd phySky sky;\n", false},
    };
    for (char const* const* m = __s_physky_lights; *m; ++m)
        // The sun as a point light at the sun's distance reports no power worth sampling? It is a
        // point light with fall-off: it sends photons like the others.
        k.push_back({"phySun", physicalSky + "lightAdd phySun sky, " + std::string(*m) + ";\n",
                     std::string(*m) == "parallel"});
    return k;
}

// The program's own list of the kinds `lightAdd` takes.
std::vector<std::string> lightAddKinds() {
    std::vector<std::string> names;
    for (char const* const* k = __s_lights; *k; ++k)
        if (**k) names.push_back(*k);
    return names;
}

// The kinds a cell names may be limited (VORN_GI_LIGHT_KINDS, a list of names) to look at a few.
bool kindWanted(std::string const& name) {
    char const* only = std::getenv("VORN_GI_LIGHT_KINDS");
    if (!only || !*only) return true;
    std::string list = std::string(",") + only + ",";
    return list.find("," + name + ",") != std::string::npos;
}

class LightKindsTable : public testing::Test {
protected:
    TempDir dir{"vornbench_gi_kinds"};
};

// A lamp (its text placed in the box by the placement) as a row: references and cells.
struct Row {
    std::string name;
    std::string (*write)(void const*, Frame const&);
    void const* what;
    bool directOnly, instanced, modelZeroOnly;
};

// A reference picture's name at a road's picture size.
std::string sized(std::string const& name, GiRoad const& road) {
    return road.scale == 1 ? name : name + " x" + std::to_string(road.scale);
}

// The path-traced reference of a scene for the cells of a road, at the road's size: rendered once
// at the cached gather's size (twice the table's), and halved for the roads of the table's size,
// so that both sizes share its paths (the halved picture has four times the paths of one
// rendered at that size).
std::string traced(CellTable& t, std::string const& name, GiRoad const& road,
                   std::function<std::string(GiRoad const*)> const& scene) {
    std::string big = t.picture(sized(name, gather), scene(&gather), writeProfile);
    if (road.scale == gather.scale) return big;
    EXPECT_EQ(road.scale * 2, gather.scale) << road.name << ": a reference halves to half the size only";
    return t.halved(sized(name, road), big);
}

void addBoxRow(CellTable& t, Row const& row) {
    std::string const label = "kinds | " + row.name;
    // The scene on a road, at the size of the road its picture is held for.
    auto scene = [&](GiRoad const& road, Placement p, bool dark = false, GiRoad const* sizeOf = nullptr) {
        return withRoad(road, boxWorld(dark) + placed(row.write, row.what, p, surfaces(road)) +
                                  boxCamera((sizeOf ? *sizeOf : road).scale));
    };
    CellOptions plain;
    plain.prepare = writeProfile;
    if (row.modelZeroOnly || row.directOnly) {
        // Model 0 against path tracing where only direct light is.
        std::string ref = t.picture(label + " dark 30100", scene(pathTracing, direct, true), writeProfile);
        t.cell(label + ", dark box | 0", scene(model0, direct, true), ref, &darkRegions, model0, plain);
    }
    if (row.modelZeroOnly) return;
    if (row.directOnly) {
        // Every other road against model 0 in the box, or black.
        for (GiRoad const& road : roads)
            if (photonRoad(road)) {
                std::string ref = t.picture(sized(label + " direct 0", road),
                                            scene(model0, direct, false, &road), writeProfile);
                t.cell(label + ", direct | " + road.name, scene(road, direct), ref, &boxRegions, road,
                       directOnlyOptions(road, true));
            }
        return;
    }
    std::string turned0 =
        row.instanced ? t.picture(label + " turned 0", scene(model0, directTurned), writeProfile) : "";
    for (GiRoad const& road : roads) {
        if (!photonRoad(road)) {
            if (row.instanced)
                t.cell(label + ", inst x2 turned | " + road.name, scene(road, instanceTurned), turned0,
                       &boxRegions, road, plain);
            continue;
        }
        std::string ref = traced(t, label + " direct 30100", road, [&](GiRoad const* size) {
            return scene(tracingAt(size), direct, false, size);
        });
        t.cell(label + ", direct | " + road.name, scene(road, direct), ref, &boxRegions, road, plain);
        if (row.instanced)
            t.cell(
                label + ", inst x2 turned | " + road.name, scene(road, instanceTurned),
                traced(t, label + " turned 30100", road,
                       [&](GiRoad const* size) { return scene(tracingAt(size), directTurned, false, size); }),
                &boxRegions, road, plain);
    }
}

// The lamp of a row in the open scene, every road against path tracing (model 0 where only the
// lamp reaches; a light that gives direct light only against model 0, or black).
void addOpenRow(CellTable& t, Row const& row) {
    std::string const label = "open | " + row.name;
    auto scene = [&](GiRoad const& road, GiRoad const* sizeOf = nullptr) {
        return withRoad(road, openWorld + placed(row.write, row.what, direct) +
                                  boxCamera((sizeOf ? *sizeOf : road).scale));
    };
    // The reference of a road's cells: path tracing, or model 0 for a light that gives direct
    // light only.
    auto reference = [&](GiRoad const& road) {
        return row.directOnly ? t.picture(sized(label + " 0 reference", road), scene(model0, &road))
                              : traced(t, label + " 30100", road,
                                       [&](GiRoad const* size) { return scene(tracingAt(size), size); });
    };
    CellOptions directOnly;
    directOnly.directOnlyRegions = true;
    t.cell(
        label + " | 0", scene(model0),
        traced(t, label + " 30100", model0, [&](GiRoad const* size) { return scene(tracingAt(size), size); }),
        &openRegions, model0, directOnly);
    for (GiRoad const& road : roads)
        if (photonRoad(road))
            t.cell(label + " | " + road.name, scene(road), reference(road), &openRegions, road,
                   row.directOnly ? directOnlyOptions(road, true) : CellOptions{});
}

std::string writeKind(void const* what, Frame const& f) {
    return static_cast<LightKind const*>(what)->write(f, "lightAdd ");
}

struct Composed {
    Wrapper const* wrapper;
    Measure const* measure;
};
std::string writeComposed(void const* what, Frame const& f) {
    auto const* c = static_cast<Composed const*>(what);
    return wrapped(*c->wrapper, *c->measure, f);
}

} // namespace

// Every kind of light the program adds, every wrapper around each pick measure, placed directly and
// through a turned instance, under every road; the lamp measures in an open scene; the kinds from
// afar over an open floor.
TEST_F(LightKindsTable, EveryLightAddKindPlacementAndRoadMatchesItsReference) {
    CellTable t(dir);
    std::vector<std::string> const names = lightAddKinds();
    ASSERT_GT(names.size(), 40u) << "the program's list of lightAdd kinds";
    std::vector<FarKind> const far = farKinds();
    static std::vector<Composed> composed; // the rows point at their compositions
    composed.clear();
    composed.reserve(names.size() * 4);
    for (std::string const& name : names) {
        bool known = false;
        for (LeftOut const& l : leftOut)
            if (name == l.name) {
                known = true;
                std::printf("%-48s left out: %s\n", ("kinds | " + name).c_str(), l.why);
            }
        for (FarKind const& k : far)
            known = known || name == k.name;
        if (LightKind const* kind = lampKindNamed(name)) {
            known = true;
            if (!kindWanted(name)) continue;
            if (kind->worldPlaced)
                std::printf("%-48s placed directly only: %s\n", ("kinds | " + name).c_str(),
                            kind->worldPlaced);
            addBoxRow(t, Row{name, writeKind, kind, kind->directOnly, !kind->directOnly && !kind->worldPlaced,
                             false});
        }
        if (Wrapper const* w = wrapperNamed(name)) {
            known = true;
            for (Measure const& m : measures) {
                std::string row = name + "(" + m.name + ")";
                if (!kindWanted(name) && !kindWanted(row)) continue;
                bool powerless = m.name == std::string("spot") && !w->givesPower;
                if (powerless && w->group) {
                    // A group takes only lights that emit power.
                    std::printf("%-48s left out: a group takes only lights that emit power\n",
                                ("kinds | " + row).c_str());
                    continue;
                }
                composed.push_back({w, &m});
                addBoxRow(t, Row{row, writeComposed, &composed.back(), powerless, !powerless, false});
            }
        }
        if (name == "fakePhotonEmitter" && kindWanted(name)) {
            static Composed const fake{nullptr, &measures[0]};
            auto write = [](void const*, Frame const& f) {
                return innerLight(measures[0], false, f, "inner") + "lightAdd fakePhotonEmitter inner;\n";
            };
            addBoxRow(t, Row{name + "(point)", write, &fake, false, false, true});
        }
        if (!known)
            ADD_FAILURE() << "lightAdd " << name << " takes no cell: write it in this table, or say why not";
    }
    // Each lamp measure in the open scene without a sky.
    for (Measure const& m : measures) {
        if (!kindWanted(m.kind) && !kindWanted(m.name)) continue;
        LightKind const* kind = lampKindNamed(m.kind);
        addOpenRow(t, Row{std::string(m.name) + " (" + m.kind + ")", writeKind, kind, kind->directOnly, false,
                          false});
    }
    // The kinds from afar over the open floor, against path tracing on every road; model 0 on the
    // floor that only the light reaches.
    for (FarKind const& k : far) {
        if (!kindWanted(k.name)) continue;
        std::string label = "far | " + k.text.substr(k.text.rfind("lightAdd ") + 9);
        label = label.substr(0, label.find(';'));
        // The reference of a road's cells, at its size: path tracing, or model 0 for a light that
        // gives direct light only.
        auto reference = [&](GiRoad const& road, bool pathTraced) {
            return pathTraced ? traced(t, label + " 30100", road,
                                       [&](GiRoad const* size) {
                                           return withRoad(tracingAt(size), k.text + floorWorld(size->scale));
                                       })
                              : t.picture(sized(label + " 0 reference", road),
                                          withRoad(model0, k.text + floorWorld(road.scale)));
        };
        CellOptions directOnly;
        directOnly.directOnlyRegions = true;
        if (!k.everywhere)
            t.cell(label + " | 0", withRoad(model0, k.text + floorWorld(1)), reference(model0, true),
                   &floorRegions, model0, directOnly);
        for (GiRoad const& road : roads)
            if (photonRoad(road))
                t.cell(label + " | " + road.name, withRoad(road, k.text + floorWorld(road.scale)),
                       reference(road, !k.directOnly), &floorRegions, road,
                       k.directOnly ? directOnlyOptions(road, false) : CellOptions{});
    }
    t.run();
    // A light that gives direct light only is refused in an instance group (an instance's lights
    // are picked by their power): once it is not, it joins the placements above.
    for (LightKind const& kind : lampKinds) {
        if (!kind.directOnly || !kindWanted(kind.name)) continue;
        SCOPED_TRACE(kind.name);
        std::string folder = dir.path(jobName(std::string("refused ") + kind.name));
        ::mkdir(folder.c_str(), 0755);
        std::ofstream(folder + "/scene.vs")
            << "group selectInstance 'lamp';\n"
            << surfaces(model0)
            << kind.write(Frame{{0, 0, 0}, {noTurn[0], noTurn[1], noTurn[2]}, 1}, "lightAdd ");
        ProgramRun run = runVornbench(folder, folder + "/scene.vs");
        EXPECT_NE(run.output.find("!!! Only lights that emit power can light from an instance group"),
                  std::string::npos)
            << run.output;
    }
}

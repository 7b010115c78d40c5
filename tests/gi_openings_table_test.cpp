// Light through openings, rendered by the built vornbench: a closed room lit only through a window
// in its right wall, under each way a sky can light it (the sky as the background only, the sky
// as a light, the sun alone, the sky light and the sun), through each kind of opening (a hole, a
// pane that lets every ray through, a pane of glass of two faces, the transparent pane of a
// LightWave object), each with and without a portal that sends the lights' photons through the
// window, on the photon map shown directly (10000), the final gathers (21001 and 20001) and
// Metropolis, held region by region against path tracing of the same room (gi_table.h holds the
// statistic).
//
// - A hole has no shape to be a portal: it takes no portal.
// - Glass passes the sun's light only as caustics (its blend stops the direct light): its rooms
//   build the caustics map, and the reference takes its caustics variant (30101).
// - A sky that is the background only is no light: it sends no photons, so the photon map shown
//   directly shows none of its light inside the room (its cells must be black there), and the
//   final gathers take it once, where a gather ray leaves through the window, and bounce it no
//   further: their cells are held against the sky's direct light alone (model 0 under the same sky
//   as a light; behind glass its caustics, model 1, which is all of it that passes the glass). Metropolis
//   follows its paths out to the sky and is held against path tracing. It has no light to give a portal.
//
// VORN_GI_TABLE_PART=i/n renders only the i-th of n parts (cells dealt out by their reference).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "gi_table.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "window_room.h"

namespace {

// ---- The room: x from -2 to 2, y from 0 to 3, z from -3 to 3, every wall facing in; the right
// wall's window spans y 1 to 2, z -1 to 1. Seen from (0, 1.6, -2.8) along +z, tipped down, the
// window on the right.
std::string walls(std::string const& model, int scale) {
    return "texture white color (0.75, 0.75, 0.75);\nsurface wall " +
           (model == "0" ? std::string("shaded white") : "diffuse white, " + model) +
           ";\nblend opaque total;\n" + windowRoomWalls + "camera perspective (" +
           std::to_string(32 * scale) + ", " + std::to_string(24 * scale) + "), " +
           std::to_string(17.6 * scale) + ", (0, 1.6, -2.8) @ <0, 20, 0> * (1, -1, 1);\n";
}

// ---- The skies: the lights' statements, with or without their portals (portal(light) links a
// light to the window), and whether the sky is the background only.
std::string const skyObject =
    "shOb sky physky2 (-1, -1, 0), 3, 1, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
std::string const skyNode = "shaderNode n = background, phySky, sky;\n";

struct Sky {
    const char* name;
    std::vector<std::pair<std::string, std::string>> lights; // name, the `light` statement's kind
    bool backgroundOnly = false;
};
std::vector<Sky> const skies = {
    {"background only", {}, true},
    {"sky light", {{"skyLight", "background n"}}},
    {"sun", {{"sun", "phySun sky, rectangle, 1000"}}},
    {"sky light and sun", {{"skyLight", "background n"}, {"sun", "phySun sky, rectangle, 1000"}}},
};

// ---- The openings. Each writes what stands in the window and the portal of a light through it
// (empty: it takes none).
struct Opening {
    const char* name;
    std::string pane;                                // what stands in the window
    std::string (*portal)(std::string const& light); // nullptr: no shape to be a portal
    bool glass = false;                              // the sun's light passes it only as caustics
    void (*prepare)(std::string const& folder) = nullptr;
    // What renders its rooms: a LightWave object enters the scene with the frame.
    std::string renderLine = "render;";
};

std::string selectionPortal(std::string const& light) {
    return "portalAdd sShapeSelectionLight, windowSelection, " + light + ", global, 1;\n";
}
std::string const windowSelection =
    "shapeSelection windowSelection;\nshapeSelectionOp windowSelection, add, pane;\n";

// The LightWave pane: a transparent surface (index 1) over the window, its corners running
// counter-clockwise seen from the sky in the scene's axes, so that the loaded polygon faces the sky
// (a portal takes only the photons that reach its front: wound the other way, as it was, the
// portal sent none into the room), whose light portal names the light item 20000000 for its
// photons with importance 1.
std::string lightWavePane() {
    LwoBytes record;
    record.u4(0x3000 + 12).u4(0).u4(0x20000000).u4(0);
    record.u4(0x4000 + 8).u4(1).f4(1.0f);
    record.u4(0x5000 + 8).u4(0).f4(0.0f);
    record.u4(0);
    LwoBytes surface = lwoSurface("Pane");
    surface.sub("COLR", LwoBytes().vec(0.8f, 0.8f, 0.8f).vx(0));
    surface.sub("DIFF", LwoBytes().f4(0.0f).vx(0));
    surface.sub("TRAN", LwoBytes().f4(1.0f).vx(0));
    surface.sub("SIDE", LwoBytes().u2(3));
    LwoBytes head;
    head.s0("\x80").sub("CHAN", LwoBytes().id("COLR"));
    LwoBytes block;
    block.sub("SHDR", head).sub("FUNC", LwoBytes().s0("Vorn3LightPortal").raw(record));
    surface.sub("BLOK", block);
    return lwoOneQuad("Pane", surface, {{2, 2, 1}, {2, 1, 1}, {2, 1, -1}, {2, 2, -1}});
}
void writeLightWavePane(std::string const& folder) {
    std::ofstream(folder + "/pane.lwo", std::ios::binary) << lightWavePane();
    std::ofstream(folder + "/pane.lws") << "LWSC\n5\n\nLoadObjectLayer 1 10000000 pane.lwo\n";
}

std::vector<Opening> const openings = {
    {"hole", "", nullptr},
    {"clear pane",
     "shape pane rectangle (2, 1, -1), (0, 0, 2), (0, 1, 0);\nsurface clear zeroTransparent2;\n"
     "blend paneBlend none;\nshapeAdd pane, clear, paneBlend;\n" +
         windowSelection,
     selectionPortal},
    // Two faces a little apart, each facing out of the glass, that stop the direct light.
    {"glass pane",
     "surface glass glass2 1.5;\nblend glassBlend total;\n"
     "shape pane rectangle (2, 1, -1), (0, 0, 2), (0, 1, 0);\nshapeAdd pane, glass, glassBlend;\n"
     "objectAdd rectangle (1.99, 1, -1), (0, 1, 0), (0, 0, 2), 0, glass, glassBlend;\n"
     "pm causticsBuild 200000;\n" +
         windowSelection,
     selectionPortal, true},
    // The scene file's items enter the scene with the frame that `anim renderFrame` sets up (a
    // plain `render` renders the room without the pane, and its portal sends nothing), and its
    // backdrop, switched off, leaves the sky the background (it would replace it with black).
    {"LightWave pane", "lw sceneLoad \"pane.lws\", 0;\nlw controlBackground 0;\n",
     [](std::string const& light) { return "portalAdd lightId " + light + ", \"lw:20000000\";\n"; }, false,
     writeLightWavePane, "anim renderFrame 0;"},
};

// The room's lights under the sky, with their portals or added plainly.
std::string lights(Sky const& sky, Opening const& opening, bool portal) {
    std::string text = skyObject;
    if (sky.backgroundOnly) return text + "background phySky sky;\n";
    bool hasSkyLight = false;
    for (auto const& [name, kind] : sky.lights)
        hasSkyLight = hasSkyLight || kind == "background n";
    if (hasSkyLight) text += skyNode;
    for (auto const& [name, kind] : sky.lights) {
        text += "light " + name + " " + kind + ";\n";
        text += portal ? opening.portal(name) : "lightAdd symbol " + name + ";\n";
    }
    return text;
}

// ---- The roads. Fixed sample counts, each road as deep as the path tracing that counts the same
// bounces, which is its reference: path tracing at 15, deep enough for the light the room bounces
// (at ten it leaves out the room's deepest bounces, and behind glass two more of them, as each of
// the pane's faces takes a level: a tenth of the light in the room behind glass, a twentieth behind
// a hole); the photon map shown directly one level shallower (a photon's first hit comes straight
// from the light, so the map holds a bounce more); the final gathers two (their rays take a level
// of their own and read the map where they land). Held at path tracing's own depth the gathers
// carry two bounces more than it does, and read the wall below the window 4 to 6 % too bright.
// Their noise: the median over the table's cells of a cell's two draws' difference (at
// noisePixels), measured once; their bias: the density estimate's blur and the cache's
// interpolation beside a window.
GiRoad const density{"10000", 10000, "pm globalBuild 200000;\nsett recurse 14;\n", 0.015, 0.02, 0.014, false};
// The gathers read the precomputed photon map where their rays land, and that map reads low (a
// point of it leaves out the photon it stands on, and the lights' photons lie more evenly than at
// random, so fewer lie round a photon than round any other place): in this room 0.973 to 0.978 of
// the photon map shown directly behind a portal, 0.968 to 0.974 without one. The gathers then read
// 0.96 to 1.00 of path tracing, the wall below the window, which only bounced light reaches, 0.975
// behind a portal; with the photon counted in they read 0.986 to 1.006. They are held about 0.98,
// their bias the cache's interpolation and that spread between the rooms.
double const gatherLean = -0.02;
// The cache places its records a few pixels apart: its cells are rendered at twice the size, and
// their reference too (halved for the other roads, so that both sizes share its paths).
std::string const gatherLines = "pm globalBuild 200000;\nfg rays 128;\nsett recurse 13;\n";
GiRoad const cached{"21001", 21001, gatherLines, 0.02, 0.02, 0.012, true, 0, 2, gatherLean};
GiRoad const uncached{"20001", 20001, gatherLines, 0.02, 0.02, 0.007, true, 0, 1, gatherLean};
// Paths long enough for the light the room bounces (five vertices leave a fifth of it out), held
// against path tracing as deep.
GiRoad const metropolis{"metropolis", 0,    "sett renderMode mlt 5000 16;\nsett recurse 15;\n", 0.005, 0.035,
                        0.058,        false};
GiRoad const roads[] = {density, cached, uncached, metropolis};
// Path tracing at twice the size, a quarter of the paths a pixel: its halved picture has 512 paths a
// pixel sample (the wall below the window, which only bounced light reaches, holds to about 1.5 %
// from one draw to the next, the rest to a few tenths).
GiRoad const pathTracing{"30100", 30100, "fg rays 128;\nsett recurse 15;\n", 0, 0, 0, true, 0, 2};
GiRoad const directLight{"0", 0, "", 0, 0, 0};
// The cached gather's noise in the rooms the sun lights (the standard error of a cell's ratio at
// noisePixels, as GiRoad::noise gives it): the room's light there comes from the sun's small bright
// patch on the floor, bounced, and a cell's draws differ far more than the road's median cell's
// (0.012). Over 20 draws of four such rooms (the hole; the glass pane with and without a portal;
// the sky light and the sun behind the glass pane and its portal), a draw's region means spread
// 0.9 to 2.2 % on the left wall, 1.3 to 2.8 % below the window, 0.4 to 0.6 % over the interior;
// the median over rooms and regions, at noisePixels, for a cell's two draws: 0.0165.
double const sunlitCachedNoise = 0.0165;

// The cached gather's own bias on the wall below the window of the room the sun lights through an
// opening that lets its rays through (a hole, a clear pane, a LightWave pane, no portal): the wall
// sees the sun's bright patch on the floor only through the room's bounces. Over 20 draws it reads
// 1.068 of path tracing at the table's 128 gather rays, 1.056 at 1024. Two parts, each measured
// apart: the cache fills itself in the order the render meets the pixels, and a lookup reads the
// samples made above it on a wall that is brighter higher up, as far as a pixel's footprint beyond
// their radius (the picture turned upside down reads 0.985; with a pre-pass that fills the cache
// first, 1.037, and 1.034 upside down): +0.036; and the photon map, which the gather reads at its
// rays' hits, blurs the patch's light over its edge (the uncached gather reads 1.020 there, 1.008
// at four times the photons): +0.020. The rest, at 128 rays, is the road's own bias. Behind glass
// the wall reads 1.019 to 1.031 over 20 draws, within the road's noise: no bias is taken there.
// Those draws held the gathers and path tracing at the same depth; held at the depths that count
// the same bounces the hole's wall reads 1.039 about the gathers' 0.98, the same excess.
double const besideThePatchBias = 0.056;

// How far a final gather's single gather of a background sky lay from the sky light's direct light
// (model 0): 1.04 on the left wall; on the wall below the window, which sees little of the sky,
// 0.89 to 1.33 (held only where the sky shows, the regions marked as lit directly).
double const onceBias = 0.05;

// A road's diffuse model in a room. Behind glass path tracing takes its caustics variant (30101:
// the caustic photons at every diffuse vertex); the final gathers here have theirs already, and
// the photon map shown directly holds the photons the glass sends on.
std::string modelOf(GiRoad const& road, Opening const& opening) {
    if (road.name == "metropolis") return "0";
    // The direct light alone behind glass is its caustics (model 1): the glass stops the lights'
    // own rays.
    if (road.model == 0) return opening.glass ? "1" : "0";
    return std::to_string(opening.glass && road.model == 30100 ? 30101 : road.model);
}

// The photons of a room without a portal. On the photon map shown directly three rooms take
// sixteen times as many as the others: the sky light's behind glass, which only the photons
// connected to the pane light (without them the wall below the window, lit only by the room's
// bounces, held a few hundred photons, and its draws differed by a tenth); and the sun's behind
// the clear and the LightWave pane, whose traced photons are so rare that only that many let the
// cells see them counted twice (the interior, where the sun's patch lies, read 2.0 of path
// tracing then; with fewer photons the draws lay up to 190 % apart, and the cells held on their
// own noise).
std::string photonsWithout(GiRoad const& road, Sky const& sky, Opening const& opening) {
    std::string const s = sky.name, o = opening.name;
    bool const many = road.name == "10000" && ((s == "sky light" && o == "glass pane") ||
                                               (s == "sun" && (o == "clear pane" || o == "LightWave pane")));
    return many ? "12800000" : "800000";
}

// The room on a road, at the size of the road its picture is held for. Without a portal only the
// few photons that pass the window light the room: four times as many are sent. The photon map
// shown directly holds less of the room's light where the light passes glass on its way: each of
// the pane's two faces takes one of the photon's levels, where path tracing reads that light from
// the caustics map at every diffuse vertex and spends its own levels in the room (at the table's
// depth the map read 0.96 of path tracing over the whole room behind glass, with or without a
// portal, and 0.99 to 1.02 two levels deeper): behind glass it goes two levels deeper.
std::string room(GiRoad const& road, Sky const& sky, Opening const& opening, bool portal,
                 GiRoad const* sizeOf = nullptr) {
    // A portal names the shapes of the pane, made before it; a LightWave object's portal names a
    // light the script links before the object is loaded.
    std::string const sky_ = lights(sky, opening, portal);
    bool const lightsFirst = opening.prepare != nullptr;
    std::string lines = road.lines;
    size_t at = lines.find("pm globalBuild 200000;");
    if (!portal && at != std::string::npos)
        lines.replace(at, 22, "pm globalBuild " + photonsWithout(road, sky, opening) + ";");
    at = lines.find("sett recurse 14;");
    if (opening.glass && road.name == "10000" && at != std::string::npos)
        lines.replace(at, 16, "sett recurse 16;");
    return tableSampler + lines + (lightsFirst ? sky_ + opening.pane : opening.pane + sky_) +
           walls(modelOf(road, opening), (sizeOf ? *sizeOf : road).scale);
}

// The regions: the left wall, which sees the sky through the window; the wall below the window,
// which only the light the room bounces reaches; the floor where the sun lands; the interior, the
// left three quarters of the picture away from the bright window. Without a portal the photon
// map shown directly holds few photons on the wall below the window: under the sky light and the
// sun it reads that wall 0.88 to 0.91 of path tracing in the table's draws, 0.94 over four draws
// with a draw 8 % from the next (the sky light alone 0.95, the sun alone 1.03), within the noise
// of so few photons.
std::vector<TableRegion> const regions = {
    {"left wall", {0.0, 0.0, 0.25, 0.67}, true},
    {"below window", {0.8, 0.5, 1.0, 0.8}, false},
    {"interior", {0.0, 0.0, 0.75, 1.0}, true},
};

class OpeningsTable : public testing::Test {
protected:
    TempDir dir{"vornbench_gi_openings"};
};

} // namespace

TEST_F(OpeningsTable, EveryOpeningUnderEverySkyOnEveryRoadMatchesPathTracing) {
    CellTable t(dir);
    for (Sky const& sky : skies)
        for (Opening const& opening : openings)
            for (bool portal : {false, true}) {
                if (portal && (!opening.portal || sky.backgroundOnly)) continue;
                std::string label =
                    std::string("openings | ") + sky.name + ", " + opening.name + (portal ? ", portal" : "");
                // Path tracing at the cached gather's size, halved for the roads of the table's size.
                std::string big = t.picture(label + " 30100 x2", room(pathTracing, sky, opening, portal),
                                            opening.prepare, opening.renderLine);
                std::string small = t.halved(label + " 30100", big);
                // The sky's direct light alone: model 0 (behind glass 1) under the same sky as a light.
                Sky const asLight{"sky light", {{"skyLight", "background n"}}};
                // Metropolis and the sun behind glass: the sky light alone, path traced.
                std::string skyOnly;
                if (opening.glass && sky.lights.size() > 1) {
                    std::string skyLabel =
                        std::string("openings | sky light, ") + opening.name + (portal ? ", portal" : "");
                    skyOnly =
                        t.halved(skyLabel + " 30100", t.picture(skyLabel + " 30100 x2",
                                                                room(pathTracing, asLight, opening, portal),
                                                                opening.prepare, opening.renderLine));
                }
                bool const sunOnly = sky.lights.size() == 1 && sky.lights[0].first == "sun";
                for (GiRoad const& road : roads) {
                    CellOptions options;
                    options.prepare = opening.prepare;
                    options.renderLine = opening.renderLine;
                    if (road.name == "21001" && sunOnly && !portal && !opening.glass)
                        options.regionBias = {{"below window", besideThePatchBias}};
                    std::string held = road.scale == 2 ? big : small;
                    // A sky that is the background only: the final gathers take its direct light once,
                    // the photon map shows none of it; Metropolis follows its paths to the sky.
                    GiRoad held_road = road;
                    if (sky.backgroundOnly && road.name != "metropolis") {
                        if (road.tracesDirect) {
                            held = t.picture(label + " direct 0 x" + std::to_string(road.scale),
                                             room(directLight, asLight, opening, false, &road),
                                             opening.prepare, opening.renderLine);
                            // The sky light samples a presampled grid of the sky, the gather's rays the
                            // sky itself: where little of it shows (the wall below the window) they
                            // differ most.
                            held_road.bias += onceBias;
                            // Nor do they read a photon map there.
                            held_road.lean = 0;
                            options.directOnlyRegions = true;
                        } else {
                            options.black = true;
                        }
                    }
                    // Metropolis joins no path through glass, and the sun's own paths almost never
                    // reach the room, nor the camera's its small disc through the pane: the sun
                    // gives a glass room no light there (as the README says), the sky light all of
                    // its own.
                    if (road.name == "metropolis" && opening.glass) {
                        if (sunOnly) options.black = true;
                        if (!skyOnly.empty()) held = skyOnly;
                    }
                    bool const sunlit = std::any_of(sky.lights.begin(), sky.lights.end(),
                                                    [](auto const& light) { return light.first == "sun"; });
                    if (road.name == "21001" && sunlit)
                        held_road.noise = std::max(held_road.noise, sunlitCachedNoise);
                    t.cell(label + " | " + road.name, room(road, sky, opening, portal), held, &regions,
                           held_road, options);
                }
            }
    t.run();
}

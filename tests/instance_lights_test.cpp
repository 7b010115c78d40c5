// Lights and light receivers placed through instances, rendered by the built vornbench: a scene
// must show the same light whether its lamp or its receiver is added directly or through an
// instance at any scale, under every road that renders it. Regions are held against path tracing
// of the directly placed scene, the direct placement under the same road, or a closed form, within
// a few standard errors of the pictures' difference and the road's own blur.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "closed_box.h"
#include "exr_render.h"
#include "gi_compare.h"

namespace {

// A rectangle of the picture in pixels.
struct Region {
    const char* name;
    int x0, y0, x1, y1;
};

// The mean of the three channels over the region in the reference, and the mean and standard
// error of the pixels' differences from it (the light's change across the region cancels;
// neighbouring pixels share samples, so a quarter of them count as independent).
struct Difference {
    double reference = 0, mean = 0, sigma = 0;
};
Difference difference(Picture const& reference, Picture const& p, Region const& r) {
    double base = 0, sum = 0, sq = 0;
    int n = 0;
    for (int y = r.y0; y < r.y1; y++)
        for (int x = r.x0; x < r.x1; x++) {
            double a = 0, b = 0;
            for (int c = 0; c < 3; c++) {
                a += reference.at(x, y, c) / 3;
                b += p.at(x, y, c) / 3;
            }
            base += a;
            sum += b - a;
            sq += (b - a) * (b - a);
            n++;
        }
    Difference d;
    if (n < 2) return d;
    d.reference = base / n;
    d.mean = sum / n;
    double var = std::max(0.0, sq / n - d.mean * d.mean) * n / (n - 1);
    d.sigma = std::sqrt(var / std::max(1.0, n / 4.0));
    return d;
}

// Every region of p within four standard errors of the difference plus the floor (a share of the
// reference) of the reference picture.
void expectRegionsMatch(Picture const& reference, Picture const& p, std::vector<Region> const& regions,
                        double floor) {
    for (Region const& r : regions) {
        Difference d = difference(reference, p, r);
        ASSERT_GT(d.reference, 0.02) << r.name << " is lit in the reference";
        EXPECT_LE(std::fabs(d.mean), 4 * d.sigma + floor * d.reference)
            << r.name << ": " << d.reference + d.mean << " against " << d.reference << " (ratio "
            << (d.reference + d.mean) / d.reference << ", sigma " << d.sigma << ")";
    }
}

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

class InstanceLights : public testing::Test {
protected:
    TempDir dir{"vornbench_instance_lights"};
    bool render(std::string const& name, std::string const& scene, Picture& out) {
        return renderExr(dir, name, "threads 2;\n" + scene, out);
    }
};

// ---- A point light inside an instance placed at scale s: the light of a point does not grow
// with the placement. The closed box (albedo 0.75) lit only by an inverse-square point light of
// power 16 under the ceiling, seen from one end; the lamp added directly, or built at the origin
// of a group placed there at scale 0.5 and 2. Every road (the photon map read directly, photon
// maps with final gathering, Metropolis) must show each wall as path tracing of the directly
// placed lamp does. The floor allows the roads' own blur: the photon density estimate and the
// Metropolis brightness estimate move a region by a few per cent.

std::string pointLightBox(std::string const& road, double scale) {
    bool metropolis = road == "mlt";
    std::string lamp =
        scale > 0
            ? "group selectInstance 'lamp';\nlightAdd fadePoint (0, 0, 0), (16, 16, 16);\ngroup select;\n"
            : "lightAdd fadePoint (0, 3.2, -0.5), (16, 16, 16);\n";
    std::string text =
        lamp + "texture white color (0.75, 0.75, 0.75);\n" +
        (metropolis ? "surface wall shaded white;\n" : "surface wall diffuse white, " + road + ";\n") +
        "blend opaque total;\n" + closedBoxWalls +
        "camera perspective (48, 36), 28.8, (0, 2, 3.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        "pm globalBuild 40000;\nfg rays 128;\nsett imageSampler rotUniform 4;\n";
    if (scale > 0) text += "instanceAdd 'lamp', (0, 3.2, -0.5) @ <0, 0, 0> * " + num(scale) + ", light;\n";
    // As deep as path tracing's ten surfaces: the light, ten surfaces and the eye.
    if (metropolis) text += "sett renderMode mlt 2000 512;\nsett recurse 12;\n";
    return text;
}

TEST_F(InstanceLights, APointLightInAScaledInstanceLightsAsPlacedDirectly) {
    Picture traced;
    ASSERT_TRUE(render("traced", pointLightBox("30100", 0), traced));
    // The far wall's region starts below row 10, where Metropolis shows the lamp itself as a dot.
    std::vector<Region> const walls = {
        {"floor", 4, 30, 44, 36},       {"far wall", 14, 12, 34, 26}, {"left wall", 0, 10, 6, 26},
        {"right wall", 42, 10, 48, 26}, {"ceiling", 6, 0, 42, 3},
    };
    for (const char* road : {"10000", "21001", "mlt"})
        for (double scale : {0.5, 2.0}) {
            std::string name = std::string("point_") + road + "_" + num(scale);
            SCOPED_TRACE(name);
            Picture p;
            if (!render(name, pointLightBox(road, scale), p)) continue;
            expectRegionsMatch(traced, p, walls, 0.1);
        }
}

// ---- An emitting shape placed through an instance lights the surfaces that face it. A ball of
// radius 0.5 on a floor under a 1 x 1 emitter of radiance 4 two units up, facing down: a shape
// light over a quad, or an emitting mesh quad. Added directly, or built at the origin of a group
// placed there at scale 1 and (built at half size) at scale 2, with its lights: under direct light
// only and under path tracing, the ball's top and the floor show what the direct placement shows
// under the same model.

std::string lampQuad(bool mesh, double half, double y) {
    std::string h = num(half), s = num(2 * half), yy = num(y);
    if (mesh)
        return "vertexMap quadPts, 3;\nvertexData quadPts, 0, {-" + h + "," + yy + ",-" + h + ", " + h + "," +
               yy + ",-" + h + ", " + h + "," + yy + "," + h + ", -" + h + "," + yy + "," + h +
               "};\nmesh quad;\nmeshOp quad, points, quadPts;\nmeshAddPoly quad, 0, {0, 1, 2, 3};\n"
               "material glowMat;\nmaterialSet glowMat color (1, 1, 1);\nmaterialSet glowMat diffuse 0;\n"
               "materialSet glowMat light 4;\nmeshOp quad, tag, 0, material, glowMat;\ngroup attachSet mesh "
               "quad;\n";
    return "texture lampTex color (4, 4, 4);\nsurface glow light lampTex;\nshape lamp rectangle (-" + h +
           ", " + yy + ", -" + h + "), (0, 0, " + s + "), (" + s +
           ", 0, 0);\nlightAdd shapeSurfaced {lamp}, {glow}, {opaque};\n";
}

std::string ballUnderLamp(bool mesh, std::string const& model, double scale) {
    std::string lamp = scale > 0 ? "group selectInstance 'lampPiece';\nblend opaque total;\n" +
                                       lampQuad(mesh, 0.5 / scale, 0) + "group select;\n"
                                 : (mesh ? "group select 'lamp';\nblend opaque total;\n" +
                                               lampQuad(mesh, 0.5, 2) + "group select;\n"
                                         : "blend opaque total;\n" + lampQuad(mesh, 0.5, 2));
    std::string text =
        lamp +
        "background color (0, 0, 0);\nblend opaque total;\ntexture white color (0.8, 0.8, 0.8);\n"
        "surface w diffuse white, " +
        model +
        ";\nobjectAdd wall (0, 0, 0), (0, 1, 0), w, opaque;\n"
        "objectAdd sphere (0, 0.5, 0), 0.5, w, opaque;\n"
        "camera perspective (48, 36), 48, (0, 1.2, 3) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        "fg rays 128;\nsett imageSampler rotUniform 4;\n";
    if (scale > 0) text += "instanceAdd 'lampPiece', (0, 2, 0) @ <0, 0, 0> * " + num(scale) + ", light;\n";
    return text;
}

TEST_F(InstanceLights, AnInstancedEmittingShapeLightsTheSurfacesFacingIt) {
    // The ball's centre is seen at (24, 29), its top at row 22; the floor in front of it below.
    std::vector<Region> const regions = {
        {"ball's top", 20, 22, 28, 25}, {"ball's front", 20, 25, 28, 29}, {"floor", 2, 32, 14, 36}};
    struct Case {
        bool mesh;
        const char* model;
    } const cases[] = {{false, "0"}, {false, "30100"}, {true, "0"}};
    for (Case const& c : cases) {
        std::string base = std::string(c.mesh ? "mesh_" : "quad_") + c.model;
        SCOPED_TRACE(base);
        Picture direct;
        if (!render(base + "_direct", ballUnderLamp(c.mesh, c.model, 0), direct)) continue;
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(scale);
            Picture p;
            if (!render(base + "_" + num(scale), ballUnderLamp(c.mesh, c.model, scale), p)) continue;
            expectRegionsMatch(direct, p, regions, 0.03);
        }
    }
}

// ---- Background-light photons reach a receiver placed through an instance. A 2 x 2 square of
// albedo 0.8 alone under a uniform background light of radiance 0.3 shows 0.8 x 0.3 = 0.24; the
// square added directly, or built at half size in a group placed at scale 2, under the photon map
// read directly and the precomputed map. The map's estimate over the middle of the square holds
// the photons stored there: its standard error is the mean over the root of their number.
TEST_F(InstanceLights, BackgroundLightPhotonsReachAnInstancedReceiver) {
    for (const char* model : {"10000", "11000"})
        for (bool instanced : {false, true}) {
            std::string name = std::string("sky_") + model + (instanced ? "_instanced" : "_direct");
            SCOPED_TRACE(name);
            std::string surface = "texture white color (0.8, 0.8, 0.8);\nsurface w diffuse white, " +
                                  std::string(model) + ";\nblend opaque total;\n";
            std::string square =
                instanced
                    ? "group selectInstance 'sq';\n" + surface +
                          "objectAdd rectangle (-0.5, 0, -0.5), (1, 0, 0), (0, 0, 1), 0, w, "
                          "opaque;\ngroup select;\ninstanceAdd 'sq', (0, 0, 0) @ <0, 0, 0> * 2;\n"
                    : surface + "objectAdd rectangle (-1, 0, -1), (2, 0, 0), (0, 0, 2), 0, w, opaque;\n";
            std::string scene =
                square +
                "shaderNode sky = background, color, (0.3, 0.3, 0.3);\nlightAdd background sky;\n"
                "camera perspective (32, 24), 16, (0, 3, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n"
                "pm globalBuild 20000;\n";
            Picture p;
            if (!render(name, scene, p)) continue;
            // The square spans columns 5 to 27 and rows 0 to 24 (a unit is 16 / 3 pixels); the
            // middle 8 x 8 pixels hold (1.5 units)^2 of its 4.
            double sum = 0;
            for (int y = 8; y < 16; y++)
                for (int x = 12; x < 20; x++)
                    sum += (p.at(x, y, 0) + p.at(x, y, 1) + p.at(x, y, 2)) / 3;
            double mean = sum / 64;
            // Each emitted photon lands on the square once (nothing else is there to reach).
            double held = 20000 * (1.5 * 1.5) / 4;
            double sigma = 0.24 / std::sqrt(held);
            EXPECT_NEAR(mean, 0.24, 4 * sigma + 0.02 * 0.24);
        }
}

// ---- Nested instances: a group placed inside a group that is then placed is drawn only as deep
// as the instanced group's nesting limit (sett instanceRecurse when the group is made, 1 by
// default). Under the default the render says which instances it does not draw and why, once;
// with the limit raised before the groups, the inner instance is drawn and nothing is said. The
// help of the setting says what it does.
TEST_F(InstanceLights, InstancesNestedPastTheLimitAreNamed) {
    const std::string warning =
        "**! Instances of group 'ball' inside group 'holder' are not drawn: instances "
        "nest deeper than sett instanceRecurse 1";
    const std::string nested =
        "group selectInstance 'ball';\ntexture red color (0.8, 0.1, 0.1);\nsurface matte shaded red;\n"
        "blend opaque total;\nobjectAdd sphere (0, 0, 0), 1, matte, opaque;\n"
        "group selectInstance 'holder';\ninstanceAdd 'ball', (0, 0, 0) @ <0, 0, 0>;\ngroup select;\n"
        "lightAdd fadePoint (3, 4, 9), (2000, 2000, 2000);\ninstanceAdd 'holder', (0, 0, 0) @ <0, 0, 0>;\n"
        "camera perspective (32, 24), 20, (0, 0, 12) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    for (bool raised : {false, true}) {
        SCOPED_TRACE(raised ? "limit 2" : "default limit");
        std::string name = raised ? "deep" : "shallow";
        std::string script = dir.path(name + ".vs");
        std::ofstream(script) << "threads 2;\n"
                              << (raised ? "sett instanceRecurse 2;\n" : "") << nested << "sett outputTo '"
                              << name << ".exr';\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, 0) << run.output;
        size_t at = run.output.find(warning);
        EXPECT_EQ(at != std::string::npos, !raised) << run.output;
        if (at != std::string::npos) {
            EXPECT_EQ(run.output.find(warning, at + 1), std::string::npos) << "said once";
        }
        Picture p;
        ASSERT_TRUE(readExr(dir.path(name + ".exr"), p));
        // The ball's middle: red where it is drawn, the black background where it is not.
        double red = p.at(16, 12, 0), green = p.at(16, 12, 1);
        if (raised)
            EXPECT_GT(red, 2 * green + 0.05);
        else
            EXPECT_LT(red, 0.01);
    }
    std::string script = dir.path("help.vs");
    std::ofstream(script) << "help sett;\n";
    ProgramRun help = runVornbench(dir.path(), script);
    EXPECT_NE(help.output.find("Sets how deep instances may lie inside other instances and still be drawn"),
              std::string::npos)
        << help.output;
}

} // namespace

namespace {

// ---- A lamp two instances deep (sett instanceRecurse 2) starts Metropolis paths like the lamp
// placed directly: the box of the first test under Metropolis, its lamp in a group placed at
// scale 2 inside a group placed at scale 0.5. (A path start through the outer instance once asked
// the inner one for its chance, which asked itself again without end: the render never left its
// light tracing.)
TEST_F(InstanceLights, ALampInANestedInstanceStartsMetropolisPaths) {
    const std::string lamp =
        "group selectInstance 'lamp';\nlightAdd fadePoint (0, 0, 0), (16, 16, 16);\n"
        "group selectInstance 'holder';\ninstanceAdd 'lamp', (0, 0, 0) @ <0, 0, 0> * 2, light;\n"
        "group select;\n";
    std::string box = pointLightBox("mlt", 0);
    Picture direct, nested;
    ASSERT_TRUE(render("mlt_direct", box, direct));
    std::string place = "lightAdd fadePoint (0, 3.2, -0.5), (16, 16, 16);\n";
    size_t at = box.find(place);
    ASSERT_NE(at, std::string::npos);
    box.replace(at, place.size(), "");
    ASSERT_TRUE(render("mlt_nested",
                       "sett instanceRecurse 2;\n" + lamp + box +
                           "instanceAdd 'holder', (0, 3.2, -0.5) @ <0, 0, 0> * 0.5, light;\n",
                       nested));
    expectRegionsMatch(direct, nested,
                       {{"floor", 4, 30, 44, 36}, {"far wall", 14, 12, 34, 26}, {"ceiling", 6, 0, 42, 3}},
                       0.1);
}

} // namespace

// ---- Every kind of lamp through an instance, on every road. Each scene is rendered as a user
// writes it, on one thread per program and several programs side by side; the picture of the
// instanced lamp is held against the lamp placed directly (the same road, the same turn), or
// against the closed form: each region within a share of the reference for the road's own blur
// plus three standard errors of the difference, and the whole picture within a tolerance below
// 5 %, so that a lamp 5 % too dark or too bright fails on every road.

namespace {

// The roads: light seen directly only (model 0), photon maps with final gathering (21001), the
// photon map seen directly (10000), and Metropolis.
char const* const roads[] = {"0", "21001", "10000", "mlt"};

// The box's wall surface (albedo 0.75) for the road and the settings the road needs.
std::string roadSettings(std::string const& road) {
    if (road == "mlt")
        return "texture white color (0.75, 0.75, 0.75);\nsurface wall shaded white;\n"
               "sett renderMode mlt 32000 512;\nsett recurse 6;\n";
    return "texture white color (0.75, 0.75, 0.75);\nsurface wall diffuse white, " + road +
           ";\npm globalBuild " + std::string(road == "10000" ? "200000" : "60000") +
           ";\nfg rays 128;\nsett imageSampler rotUniform 4;\n";
}

// The closed box seen from its open end, lit by what `lamp` adds (a lamp placed directly, or a
// group and its instance).
std::string litBox(std::string const& road, std::string const& lamp) {
    return lamp + roadSettings(road) + "blend opaque total;\n" + closedBoxWalls +
           "camera perspective (48, 36), 28.8, (0, 2, 3.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
}

// A lamp built at the origin of group 'lamp' and placed by an instance with its lights.
std::string throughInstance(std::string const& lampAtOrigin, std::string const& placement) {
    return "group selectInstance 'lamp';\n" + lampAtOrigin + "group select;\ninstanceAdd 'lamp', " +
           placement + ", light;\n";
}

// The box's regions in fractions of the picture (the lamp itself, which Metropolis shows as a
// dot, lies above the far wall's region).
std::vector<std::pair<char const*, Area>> const boxRegions = {
    {"floor", {0.1, 0.84, 0.9, 1.0}},      {"far wall", {0.3, 0.36, 0.7, 0.72}},
    {"left wall", {0.0, 0.3, 0.12, 0.72}}, {"right wall", {0.88, 0.3, 1.0, 0.72}},
    {"ceiling", {0.15, 0.0, 0.85, 0.08}},
};

// The share of the reference a road's own blur may move a region by (a line's adaptive bisection,
// the photon estimate, the brightness estimate of Metropolis, which scales its whole picture),
// and how many
// neighbouring pixels share one sample's noise.
double roadFloor(std::string const& road) {
    return road == "0" || road == "21001" ? 0.02 : 0.03;
}
double roadCorrelation(std::string const& road) {
    return road == "10000" ? 16 : 4;
}
// The whole picture's tolerance: below 5 %, so that a lamp 5 % too dark or too bright fails on
// every road. Each program renders on one thread and so draws the same samples on any machine.
double wholeTolerance(std::string const& road) {
    return road == "0" ? 0.02 : (road == "21001" ? 0.025 : 0.03);
}

// Each region of p within its tolerance of the reference picture (a local fault shows there),
// and the whole picture within the road's tolerance.
void expectLike(Picture const& reference, Picture const& p, std::string const& road,
                std::vector<std::pair<char const*, Area>> const& regions) {
    for (auto const& r : regions) {
        Comparison c = compareArea(reference, p, r.second, roadCorrelation(road));
        // A region the lamp leaves dark under the road (a turned beam's) has nothing to compare.
        if (!(c.reference > 0.01)) continue;
        double tolerance = roadFloor(road) + 3 * c.sigma / c.reference;
        EXPECT_NEAR(c.ratio(), 1.0, tolerance)
            << r.first << ": " << c.mean << " against " << c.reference << " (sigma " << c.sigma << ")";
    }
    Comparison whole = compareArea(reference, p, Area{0, 0, 1, 1}, 1);
    ASSERT_GT(whole.reference, 0.01) << "the picture is lit";
    EXPECT_NEAR(whole.ratio(), 1.0, wholeTolerance(road))
        << "the whole picture: " << whole.mean << " against " << whole.reference;
}

class InstancedLampKinds : public testing::Test {
protected:
    TempDir dir{"vornbench_instanced_lamp_kinds"};
    // Renders the jobs and holds each instanced picture against its reference, job by job:
    // pairs of (reference index, instanced index).
    void renderAndCompare(std::vector<RenderJob>& jobs, std::vector<std::pair<size_t, size_t>> const& pairs,
                          std::vector<std::string> const& roadOf) {
        renderJobs(dir, jobs, parallelRenders());
        for (auto const& pr : pairs) {
            RenderJob const& ref = jobs[pr.first];
            RenderJob const& job = jobs[pr.second];
            SCOPED_TRACE(job.name + " against " + ref.name);
            if (!ref.ok || !job.ok) continue;
            EXPECT_EQ(job.output.find("No global photons stored"), std::string::npos) << job.output;
            expectLike(ref.picture, job.picture, roadOf[pr.second], boxRegions);
        }
    }
};

// Photometric profiles the scenes read, written into each scene's folder.
void writeProfiles(std::string const& folder) {
    // Uniform, from an opening 0.8 m wide and nothing else: a line.
    std::ofstream(folder + "/line.ies") << "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 3 1 1 2 0.8 0 0\n1 1 60\n"
                                           "0 90 180\n0\n1000 1000 1000\n";
    // 1000 cd along the axis, 700 at 45 degrees, nothing from 90 degrees on.
    std::ofstream(folder + "/beam.ies") << "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 5 1 1 2 0 0 0\n1 1 60\n"
                                           "0 45 90 135 180\n0\n1000 700 0 0 0\n";
}

// One comparison of an instanced lamp with its reference on every road.
struct LampCase {
    char const* name;
    std::string reference, instanced;
};

void addCases(std::vector<RenderJob>& jobs, std::vector<std::string>& roadOf,
              std::vector<std::pair<size_t, size_t>>& pairs, std::vector<LampCase> const& cases) {
    for (LampCase const& c : cases)
        for (char const* road : roads) {
            std::string base = std::string(c.name) + "_" + road;
            // A reference that an earlier case shares is rendered once.
            std::string reference = litBox(road, c.reference);
            size_t at = 0;
            while (at < jobs.size() && jobs[at].scene != reference)
                at++;
            if (at == jobs.size()) {
                jobs.emplace_back(base + "_direct", reference);
                jobs.back().prepare = writeProfiles;
                roadOf.push_back(road);
            }
            jobs.emplace_back(base + "_instanced", litBox(road, c.instanced));
            jobs.back().prepare = writeProfiles;
            roadOf.push_back(road);
            pairs.emplace_back(at, jobs.size() - 1);
        }
}

// A line light placed through an instance sends its photons and starts its paths like the line
// placed directly: a segment of length 1.2 in the box, at scale 1, and built at half
// length in a group placed at scale 2 and turned a quarter round the vertical (the reference
// then runs along z; the segment's colour is its whole intensity, whatever its length); and a
// photometric light of a uniform profile whose opening is a line.
TEST_F(InstancedLampKinds, ALineLightThroughAnInstanceLightsAsPlacedDirectly) {
    std::string const ies = "shOb p ies 'line.ies';\n";
    std::vector<LampCase> const cases = {
        {"line_x1", "lightAdd line (0, 2.5, -0.5), (0.6, 0, 0), (8, 8, 8);\n",
         throughInstance("lightAdd line (0, 0, 0), (0.6, 0, 0), (8, 8, 8);\n", "(0, 2.5, -0.5) @ <0, 0, 0>")},
        {"line_x2_turned", "lightAdd line (0, 2.5, -0.5), (0, 0, 0.6), (8, 8, 8);\n",
         throughInstance("lightAdd line (0, 0, 0), (0.3, 0, 0), (8, 8, 8);\n",
                         "(0, 2.5, -0.5) @ <90, 0, 0> * 2")},
        {"ies_line_x1", ies + "lightAdd ies p, (0, 2.5, -0.5) @ <0, 0, 0>, (0.1, 0.1, 0.1), 2;\n",
         ies + throughInstance("lightAdd ies p, (0, 0, 0) @ <0, 0, 0>, (0.1, 0.1, 0.1), 2;\n",
                               "(0, 2.5, -0.5) @ <0, 0, 0>")},
    };
    std::vector<RenderJob> jobs;
    std::vector<std::string> roadOf;
    std::vector<std::pair<size_t, size_t>> pairs;
    addCases(jobs, roadOf, pairs, cases);
    renderAndCompare(jobs, pairs, roadOf);
}

// A directional inverse-square point (fadeDirPoint) over an open floor of albedo 0.8, seen
// straight down, lights each floor point with C max(0, n.v/r) (h/r) / (4 pi r^2) and the floor
// shows 0.8 / pi of that: placed directly, and through an instance at scale 1 and, turned a
// quarter round the vertical, at scale 2 with its normal tilted in the group. Nothing else lies
// in the scene, so every road must show the closed form. The turned lamp's normal leans along z
// one way or the other; each region is symmetric in z, so it shows the same either way.
TEST_F(InstancedLampKinds, ADirectionalPointLightsTheOpenFloorAsTheClosedFormSays) {
    constexpr int size = 48;
    constexpr double C = 64, h = 2, albedo = 0.8, pi = 3.14159265358979;
    // The floor point a pixel shows: the eye 5 above the floor, focal length 24 pixels.
    auto floorPoint = [](double px, double py, double* x, double* z) {
        *x = (px - size / 2.0) * 5 / 24;
        *z = (py - size / 2.0) * 5 / 24;
    };
    struct Case {
        char const* name;
        std::string lamp;
        double nx, ny, nz; // the emission normal as placed
    };
    double const t = std::sqrt(0.75);
    std::vector<Case> const cases = {
        {"direct", "lightAdd fadeDirPoint (0, 2, 0), (0, -1, 0), (64, 64, 64);\n", 0, -1, 0},
        {"direct_tilted", "lightAdd fadeDirPoint (0, 2, 0), (0, -" + num(t) + ", 0.5), (64, 64, 64);\n", 0,
         -t, 0.5},
        {"instanced_x1",
         throughInstance("lightAdd fadeDirPoint (0, 0, 0), (0, -1, 0), (64, 64, 64);\n",
                         "(0, 2, 0) @ <0, 0, 0>"),
         0, -1, 0},
        {"instanced_x2_turned",
         throughInstance("lightAdd fadeDirPoint (0, 0, 0), (0.5, -" + num(t) + ", 0), (64, 64, 64);\n",
                         "(0, 2, 0) @ <90, 0, 0> * 2"),
         0, -t, 0.5},
    };
    std::vector<RenderJob> jobs;
    std::vector<std::string> roadOf;
    std::vector<size_t> caseOf;
    for (size_t i = 0; i < cases.size(); i++)
        for (char const* road : roads) {
            std::string r = road;
            std::string surface = r == "mlt" ? "surface w shaded white;\nsett renderMode mlt 32000 1024;\n"
                                             : "surface w diffuse white, " + r +
                                                   ";\npm globalBuild 400000;\nfg rays 128;\n"
                                                   "sett imageSampler rotUniform 4;\n";
            jobs.emplace_back(std::string("floor_") + cases[i].name + "_" + road,
                              cases[i].lamp + "texture white color (0.8, 0.8, 0.8);\n" + surface +
                                  "blend opaque total;\nobjectAdd wall (0, 0, 0), (0, 1, 0), w, opaque;\n"
                                  "camera perspective (48, 48), 24, (0, 5, 0) @ axes((1, 0, 0), (0, 0, 1), "
                                  "(0, -1, 0));\n");
            roadOf.push_back(road);
            caseOf.push_back(i);
        }
    renderJobs(dir, jobs, parallelRenders());
    // Regions symmetric in z, as the whole picture is: under the lamp and both sides of it.
    std::vector<std::pair<char const*, Area>> const regions = {{"under the lamp", {0.35, 0.35, 0.65, 0.65}},
                                                               {"left", {0.05, 0.3, 0.3, 0.7}},
                                                               {"right", {0.7, 0.3, 0.95, 0.7}},
                                                               {"whole", {0.05, 0.05, 0.95, 0.95}}};
    for (size_t j = 0; j < jobs.size(); j++) {
        if (!jobs[j].ok) continue;
        SCOPED_TRACE(jobs[j].name);
        Case const& c = cases[caseOf[j]];
        // The closed form, averaged over 4 x 4 points of each pixel.
        Picture closed;
        closed.width = closed.height = size;
        closed.rgb.assign(size * size * 3, 0.0f);
        for (int py = 0; py < size; py++)
            for (int px = 0; px < size; px++) {
                double sum = 0;
                for (int k = 0; k < 16; k++) {
                    double x, z;
                    floorPoint(px + (k % 4 + 0.5) / 4, py + (k / 4 + 0.5) / 4, &x, &z);
                    double r2 = x * x + h * h + z * z, r = std::sqrt(r2);
                    double emit = std::max(0.0, (c.nx * x - c.ny * h + c.nz * z) / r);
                    sum += albedo * C * emit * (h / r) / (4 * pi * r2);
                }
                for (int ch = 0; ch < 3; ch++)
                    closed.rgb[(py * size + px) * 3 + ch] = static_cast<float>(sum / 16);
            }
        expectLike(closed, jobs[j].picture, roadOf[j], regions);
    }
}

// A photometric light in a turned instance sends its profile where the instance turns it: a
// beam (1000 cd along its axis, 700 at 45 degrees, nothing from 90 on) in the box, placed
// directly with a turn, against the same light built unturned in a group placed with that turn,
// at scale 1 and 2.
TEST_F(InstancedLampKinds, APhotometricLightInATurnedInstanceIsTurned) {
    std::string const ies = "shOb p ies 'beam.ies';\n";
    std::string const lamp = "lightAdd ies p, (0, 0, 0) @ <0, 0, 0>, (0.5, 0.5, 0.5), 3;\n";
    std::string const turn = "<30, 120, 0>";
    std::vector<LampCase> const cases = {
        {"ies_turned_x1", ies + "lightAdd ies p, (0, 2.5, -0.5) @ " + turn + ", (0.5, 0.5, 0.5), 3;\n",
         ies + throughInstance(lamp, "(0, 2.5, -0.5) @ " + turn)},
        {"ies_turned_x2", ies + "lightAdd ies p, (0, 2.5, -0.5) @ " + turn + ", (0.5, 0.5, 0.5), 3;\n",
         ies + throughInstance(lamp, "(0, 2.5, -0.5) @ " + turn + " * 2")},
    };
    std::vector<RenderJob> jobs;
    std::vector<std::string> roadOf;
    std::vector<std::pair<size_t, size_t>> pairs;
    addCases(jobs, roadOf, pairs, cases);
    renderAndCompare(jobs, pairs, roadOf);
}

// A lamp placed deeper than its group's nesting limit (sett instanceRecurse 1: a group placed
// inside a placed group) gives no light on any road, as its power is none: the box lit by a lamp
// in group 'holder' and, in a second scene, also by a lamp of group 'deep' placed inside
// 'holder', shows the same on every road; so does the box lit by a lamp placed directly, with
// and without a 'holder' that holds only the deep lamp. The render says that the deep
// instance's lights give no light.
TEST_F(InstancedLampKinds, ALampPastTheNestingLimitGivesNoLightOnAnyRoad) {
    std::string const deep = "group selectInstance 'deep';\nlightAdd fadePoint (0, 0, 0), (16, 16, 16);\n";
    std::string const holderLamp = "lightAdd fadePoint (0, 0, 0), (16, 16, 16);\n";
    std::string const placeDeep = "instanceAdd 'deep', (1, -1, 0) @ <0, 0, 0>, light;\n";
    std::string const placeHolder =
        "group select;\ninstanceAdd 'holder', (0, 3.2, -0.5) @ <0, 0, 0>, light;\n";
    std::string const direct = "lightAdd fadePoint (0, 3.2, -0.5), (16, 16, 16);\n";
    std::vector<LampCase> const cases = {
        {"beside_a_lamp", "group selectInstance 'holder';\n" + holderLamp + placeHolder,
         deep + "group selectInstance 'holder';\n" + holderLamp + placeDeep + placeHolder},
        {"alone", direct, direct + deep + "group selectInstance 'holder';\n" + placeDeep + placeHolder},
    };
    std::vector<RenderJob> jobs;
    std::vector<std::string> roadOf;
    std::vector<std::pair<size_t, size_t>> pairs;
    addCases(jobs, roadOf, pairs, cases);
    renderAndCompare(jobs, pairs, roadOf);
    std::string const said =
        "**! Instances of group 'deep' inside group 'holder' are not drawn and their lights "
        "give no light: instances nest deeper than sett instanceRecurse 1";
    for (auto const& pr : pairs)
        EXPECT_NE(jobs[pr.second].output.find(said), std::string::npos) << jobs[pr.second].output;
}

} // namespace

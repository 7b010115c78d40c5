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

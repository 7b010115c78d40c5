// Emitting objects and the background met by a surface's own samples, rendered by the built
// vornbench: a glossy surface that also asks the lights (the direct flag), and a diffuse surface
// whose path-traced bounces meet an emitting object that a shape light picks points on, reach
// the same light twice, through the light and through their samples, and together they must
// count it once.
//
// A glossy floor (reflectance 1, its whole lobe above the floor) that sees one radiance L in
// every direction of its lobe shows L: under a background of radiance 0.5, under a large
// emitting quad of radiance 2 (one shape light, a group of two halves, or an emitting mesh),
// whatever the shape light over it. A diffuse floor (albedo 0.8) under an emitting sphere of
// radiance L and radius R whose centre is d above it shows 0.8 L (R / d)^2 at the point below the
// centre. In a closed box lit only by an emitting sphere, every diffuse model must match the path
// trace of the same box whose sphere is a plain emitting object, lit through its rays alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "closed_box.h"
#include "exr_render.h"

namespace {

class EmitterSamplingGi : public testing::Test {
protected:
    TempDir dir{"vorn_emitter_sampling_gi"};
    bool render(std::string const& name, std::string const& scene, Picture& out) {
        return renderExr(dir, name, scene, out);
    }
};

// A large quad at height 2, facing down, emitting 2: as a shape light over one object or over a
// group of two.
std::string const quadLight = "texture lampTex color (2, 2, 2);\nsurface glow light lampTex;\n"
                              "shape lamp rectangle (-20, 2, -20), (0, 0, 40), (40, 0, 0);\n"
                              "lightAdd shapeSurfaced {lamp}, {glow}, {opaque};\n";
std::string const quadGroup = "texture lampTex color (2, 2, 2);\nsurface glow light lampTex;\n"
                              "shape left rectangle (-20, 2, -20), (0, 0, 40), (20, 0, 0);\n"
                              "shape right rectangle (0, 2, -20), (0, 0, 40), (20, 0, 0);\n"
                              "lightAdd shapeSurfaced {left, right}, {glow}, {opaque};\n";
// The same two halves after a member that emits nothing (far off to the side): the light drops
// it, and each half must still be weighed as itself.
std::string const quadGroupAfterADarkMember =
    "texture lampTex color (2, 2, 2);\nsurface glow light lampTex;\n"
    "texture darkTex color (0, 0, 0);\nsurface dim light darkTex;\n"
    "shape dark rectangle (100, 2, 100), (0, 0, 1), (1, 0, 0);\n"
    "shape left rectangle (-20, 2, -20), (0, 0, 40), (20, 0, 0);\n"
    "shape right rectangle (0, 2, -20), (0, 0, 40), (20, 0, 0);\n"
    "lightAdd shapeSurfaced {dark, left, right}, {dim, glow, glow}, {opaque};\n";

// The same quad built at half size in an instance placed at scale 2, with or without the
// instance's lights: without them the rays alone see it, with them the light shares it.
std::string instancedQuad(bool lights) {
    return std::string("group selectInstance 'lampPiece';\nblend opaque total;\n"
                       "texture lampTex color (2, 2, 2);\nsurface glow light lampTex;\n"
                       "shape lamp rectangle (-10, 1, -10), (0, 0, 20), (20, 0, 0);\n"
                       "lightAdd shapeSurfaced {lamp}, {glow}, {opaque};\ngroup select;\n"
                       "instanceAdd 'lampPiece', (0, 0, 0) @ <0, 0, 0> * 2") +
           (lights ? ", light" : "") + ";\n";
}

// The same quad as a mesh whose material emits: the mesh's emitting polygons make a shape light
// group of their own.
std::string const meshQuad =
    "group select 'lamp';\nvertexMap quadPts, 3;\n"
    "vertexData quadPts, 0, {-20,2,-20, 20,2,-20, 20,2,20, -20,2,20};\n"
    "mesh quad;\nmeshOp quad, points, quadPts;\nmeshAddPoly quad, 0, {0, 1, 2, 3};\n"
    "material glowMat;\nmaterialSet glowMat color (1, 1, 1);\n"
    "materialSet glowMat diffuse 0;\nmaterialSet glowMat light 2;\n"
    "meshOp quad, tag, 0, material, glowMat;\ngroup attachSet mesh quad;\ngroup select;\n";
// The same after a polygon of no area (three points on one line), which the light drops.
std::string const meshQuadAfterAFlatPolygon =
    "group select 'lamp';\nvertexMap quadPts, 3;\n"
    "vertexData quadPts, 0, {-20,2,-20, 20,2,-20, 20,2,20, -20,2,20, -10,2,-20, 0,2,-20};\n"
    "mesh quad;\nmeshOp quad, points, quadPts;\nmeshAddPoly quad, 0, {0, 4, 5};\n"
    "meshAddPoly quad, 0, {0, 1, 2, 3};\n"
    "material glowMat;\nmaterialSet glowMat color (1, 1, 1);\n"
    "materialSet glowMat diffuse 0;\nmaterialSet glowMat light 2;\n"
    "meshOp quad, tag, 0, material, glowMat;\ngroup attachSet mesh quad;\ngroup select;\n";

// The floor y = 0 seen straight down from (0, 1, 0) under the lines given, black beyond them.
std::string floorScene(std::string const& above, std::string const& floor) {
    return "background color (0, 0, 0);\nblend opaque total;\n" + above + floor +
           "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n"
           "pm globalBuild 5000;\n"
           "fg rays 64;\n"
           "camera perspective (24, 18), 24, (0, 1, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n";
}

// Blur amount 1: a lobe of about 46 degrees about the mirror direction (straight up here),
// sixteen samples a hit; the direct flag makes the surface ask the lights through the lobe too.
TEST_F(EmitterSamplingGi, AGlossySurfaceThatAsksTheLightsCountsEachEmitterOnce) {
    std::string const backgroundLight =
        "shaderNode glow = background, color, (0.5, 0.5, 0.5);\nlightAdd background glow;\n";
    std::string const plainBackground = "background color (0.5, 0.5, 0.5);\n";
    struct Case {
        std::string above, kind;
        double expected;
    } cases[] = {
        {backgroundLight, "qStatDReflect", 0.5},
        {backgroundLight, "qStatReflect", 0.5},
        {plainBackground, "qStatDReflect", 0.5},
        {quadLight, "qStatDReflect", 2},
        {quadLight, "qStatReflect", 2},
        {quadGroup, "qStatDReflect", 2},
        {meshQuad, "qStatDReflect", 2},
        {quadGroupAfterADarkMember, "qStatDReflect", 2},
        {meshQuadAfterAFlatPolygon, "qStatDReflect", 2},
        {instancedQuad(false), "qStatDReflect", 2},
        {instancedQuad(true), "qStatDReflect", 2},
    };
    int i = 0;
    for (Case const& c : cases) {
        std::string name = "glossy" + std::to_string(i++);
        SCOPED_TRACE(name + ": " + c.kind + " under\n" + c.above);
        Picture p;
        if (!render(name, floorScene(c.above, "surface floor " + c.kind + " 1, 16;\n"), p)) continue;
        for (double v : p.mean())
            EXPECT_NEAR(v, c.expected, c.expected * 0.025);
    }
}

// The sphere: radius 1, centre 3 above the floor, radiance 2; the floor, albedo 0.8, seen
// through a narrow camera straight below it (the irradiance falls by less than 0.1% across the
// view), shows 0.8 x 2 / 9.
TEST_F(EmitterSamplingGi, ADiffuseFloorUnderAnEmittingSphereShowsTheClosedForm) {
    std::string const sphere = "texture lampTex color (2, 2, 2);\nsurface glow light lampTex;\n"
                               "shape lamp sphere (0, 3, 0), 1;\n"
                               "lightAdd shapeSurfaced {lamp}, {glow}, {opaque};\n";
    double const expected = 0.8 * 2 / 9;
    for (char const* model : {"0", "20001", "21001", "30100", "40100"}) {
        SCOPED_TRACE(std::string("model ") + model);
        std::string scene = floorScene(sphere, std::string("texture white color (0.8, 0.8, 0.8);\n"
                                                           "surface floor diffuse white, ") +
                                                   model + ";\n");
        size_t at = scene.find(", 24, (0, 1, 0)");
        ASSERT_NE(at, std::string::npos);
        scene.replace(at, 4, ", 240");
        Picture p;
        if (!render(std::string("floor") + model, scene, p)) continue;
        for (double v : p.mean())
            EXPECT_NEAR(v, expected, expected * 0.025);
    }
}

// The box: x from -2 to 2, y from 0 to 4, z from -2 to 4, white walls of albedo 0.75, a red
// ball on the floor, lit only by a ball of radius 0.5 under the ceiling emitting 4; the camera
// at (0, 2, 3.9) looking along -z.
std::string boxScene(int model, bool shapeLight, int pixelSamples) {
    std::string m = std::to_string(model);
    std::string lamp = shapeLight ? "shape lamp sphere (0, 3.2, -0.5), 0.5;\n"
                                    "lightAdd shapeSurfaced {lamp}, {glow}, {opaque};\n"
                                  : "objectAdd sphere (0, 3.2, -0.5), 0.5, glow, opaque;\n";
    return "texture white color (0.75, 0.75, 0.75);\ntexture red color (0.75, 0.1, 0.1);\n"
           "surface wall diffuse white, " +
           m + ";\nsurface obj diffuse red, " + m +
           ";\nblend opaque total;\n"
           "texture lampTex color (4, 4, 4);\nsurface glow light lampTex;\n" +
           lamp + "objectAdd sphere (0, 1, -0.5), 0.8, obj, opaque;\n" + closedBoxWalls +
           "camera perspective (64, 48), 38.4, (0, 2, 3.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
           "sett imageSampler rotUniform " +
           std::to_string(pixelSamples) + ";\npm globalBuild 20000;\nfg rays 160;\n";
}

// A rectangle of the picture, in fractions of its width and height, read in the green channel
// (the red ball's light bleeds into red).
struct Region {
    char const* name;
    double x0, y0, x1, y1;
};
// The region's mean in the reference, and the mean and standard error of the pixels' differences
// from it (the light's change across the region cancels; neighbours share samples, so only a
// quarter of the pixels count as independent).
struct Difference {
    double reference = 0, mean = 0, sigma = 0;
};
Difference difference(Picture const& reference, Picture const& p, Region const& r) {
    int x0 = static_cast<int>(std::lround(r.x0 * p.width)),
        x1 = static_cast<int>(std::lround(r.x1 * p.width));
    int y0 = static_cast<int>(std::lround(r.y0 * p.height)),
        y1 = static_cast<int>(std::lround(r.y1 * p.height));
    double base = 0, sum = 0, sq = 0;
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            double d = p.at(x, y, 1) - reference.at(x, y, 1);
            base += reference.at(x, y, 1);
            sum += d;
            sq += d * d;
            n++;
        }
    Difference m;
    if (n < 2) return m;
    m.reference = base / n;
    m.mean = sum / n;
    double var = std::max(0.0, sq / n - m.mean * m.mean) * n / (n - 1);
    m.sigma = std::sqrt(var / std::max(1.0, n / 4.0));
    return m;
}

// The ceiling (lit by the walls alone), the floor beside the ball, the back wall and the ball's
// top, each within 2% and three standard errors of the path trace through rays alone (whose
// picture takes twice the samples).
TEST_F(EmitterSamplingGi, AShapeLightInAClosedBoxCountsOnceUnderEveryGatheringModel) {
    Region const regions[] = {{"ceiling", 0.3, 0.0, 0.7, 0.15},
                              {"floor", 0.08, 0.8, 0.3, 0.97},
                              {"back wall", 0.38, 0.3, 0.62, 0.45},
                              {"ball", 0.45, 0.58, 0.55, 0.68}};
    Picture reference;
    ASSERT_TRUE(render("reference", boxScene(30100, false, 32), reference));
    for (int model : {20001, 21001, 30100, 40100}) {
        SCOPED_TRACE("model " + std::to_string(model));
        Picture p;
        if (!render("box" + std::to_string(model), boxScene(model, true, 16), p)) continue;
        ASSERT_EQ(p.width, reference.width);
        ASSERT_EQ(p.height, reference.height);
        for (Region const& r : regions) {
            Difference d = difference(reference, p, r);
            ASSERT_GT(d.reference, 0.0) << r.name;
            EXPECT_LT(std::fabs(d.mean), 0.02 * d.reference + 3 * d.sigma)
                << r.name << ": off by " << d.mean / d.reference * 100 << "% ("
                << 3 * d.sigma / d.reference * 100 << "% noise)";
        }
    }
}

} // namespace

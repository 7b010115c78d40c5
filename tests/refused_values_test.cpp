// Scene values that would leave the picture black or make an object vanish are refused where the
// script sets them: the program prints what is wrong and ends with a failure, as a user running
// the scene sees it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "script/nesting_budget.h"
#include "script/shader_node.h"

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// Symbols the statements use: a surface and blend for objects, a light with power and one
// without (a plain point light reports none), a triangle mesh with a UV map.
const char* const prefix =
    "vertexMap pts,3; vertexData pts,0,{0,0,0, 1,0,0, 1,1,0};\n"
    "vertexMap uv,2; vertexData uv,0,{0,0, 1,0, 1,1};\n"
    "mesh baked; meshOp baked,points,pts; meshAddPoly baked,0,{0,1,2}; meshOp baked,pointMeta,'uv',uv;\n"
    "texture white color (0.8, 0.8, 0.8);\n"
    "surface su shaded white;\n"
    "blend bl total;\n"
    "light a fadePoint (0, 0, 1), (1, 1, 1);\n"
    "light c point (0, 0, 3), (1, 1, 1);\n";

ProgramRun runStatement(TempDir const& dir, std::string const& statement) {
    std::string script = dir.path("scene.vs");
    EXPECT_TRUE(dir.write("scene.vs", std::string(prefix) + statement + "\necho \"after the statement\";\n"));
    return runVornbench(dir.path(), script);
}

TEST(RefusedValues, EachStatementFailsTheRunWithItsReason) {
    const struct {
        const char* statement;
        const char* message;
    } cases[] = {
        // View settings.
        {"view size (0, 0);", "Image size must be two finite numbers, each 1 or more in magnitude"},
        {"view size (0/0, 48);", "Vector (nan, 48) has a component that is not a finite number"},
        {"view size (64, 0.5);", "Image size must be two finite numbers, each 1 or more in magnitude"},
        {"view camAspect 0/0;", "Camera pixel aspect must be a finite number other than 0"},
        {"view camAspect 0;", "Camera pixel aspect must be a finite number other than 0"},
        {"view offset (0/0, 0);", "Vector (nan, 0) has a component that is not a finite number"},
        // Cameras.
        {"camera perspective (64, 48), 0, (0, 0, 5) @ <0, 0, 0>;",
         "Camera focal distance must be a positive finite number"},
        {"camera perspective (64, 48), -50, (0, 0, 5) @ <0, 0, 0>;",
         "Camera focal distance must be a positive finite number"},
        {"camera perspective (64, 48), 0/0, (0, 0, 5) @ <0, 0, 0>;", "Value nan is not a finite number"},
        {"camera perspective (0/0, 48), 50, (0, 0, 5) @ <0, 0, 0>;",
         "Vector (nan, 48) has a component that is not a finite number"},
        {"camera perspective (64, 48), 50, (0/0, 0, 5) @ <0, 0, 0>;",
         "Camera position is not a finite vector"},
        {"camera perspective (64, 48), 50, (0, 0, 5) @ <0, 0, 0> * (0, 0, 0);",
         "Camera orientation is degenerate (a scale of 0 or parallel axes)"},
        {"camera lens1 (64, 48), 50, 1e30, 1e30, (0, 0, 5) @ <0, 0, 0>;",
         "Camera focal or depth of field distances are too large"},
        {"camera lens1 (64, 48), 1e30, 10, 1, (0, 0, 5) @ <0, 0, 0>;",
         "Camera focal or depth of field distances are too large"},
        {"camera shift (0, 1/0, 0);", "Vector (0, inf, 0) has a component that is not a finite number"},
        // Lights.
        {"lightAdd point (0/0, 0, 1), (1, 1, 1);",
         "Vector (nan, 0, 1) has a component that is not a finite number"},
        {"lightAdd fadePoint (0, 0, 1), (0/0, 1, 1);",
         "Color (nan, 1, 1) has a component that is not a finite number"},
        {"lightAdd dirPoint (0, 0, 1), (0, 0, 0), (1, 1, 1);", "Light orientation must not be a zero vector"},
        {"lightAdd spot (0, 0, 1), (0, 0, 0), (1, 1, 1), 0.3;",
         "Spot light direction must not be a zero vector"},
        {"lightAdd spot (0, 1/0, 1), (0, 0, -1), (1, 1, 1), 0.3;",
         "Vector (0, inf, 1) has a component that is not a finite number"},
        {"lightAdd parallel (0, 0, 0), (1, 1, 1);", "Parallel light direction must not be a zero vector"},
        {"lightAdd group {};", "A light group needs at least one light"},
        {"lightAdd groupImportance {};", "A light group needs at least one light"},
        {"lightAdd groupImportance {c};", "No light of the importance group emits power"},
        // Light wrappers keep their numbers as floats; a photon share below 0 is none; a group or
        // a gather that takes no sample.
        {"lightAdd fade c, 1e300;", "multiplier 1e+300 must be between -3.4e+38 and 3.4e+38"},
        {"lightAdd rangeLimiter a, 1e300;", "rangeMax 1e+300 must be between -3.4e+38 and 3.4e+38"},
        {"lightAdd photonMultiplier a, -3;", "numberMultiplier -3 must be between 0 and 3.4e+38"},
        {"lightAdd photonMultiplier a, 1, 1e39;",
         "powerMultiplier 1e+39 must be between -3.4e+38 and 3.4e+38"},
        {"lightAdd group {a}, 1e9;", "Sample count 1000000000 is above the limit of 16384"},
        {"fg rays 20000;", "Sample count 20000 is above the limit of 16384"},
        {"sett renderMode mlt 0/0;", "Value nan is not a finite number"},
        {"sett renderMode mlt 1/0;", "Initial path count inf must be a finite number"},
        // Shapes.
        {"objectAdd sphere (0, 0, 0), 0, su, bl;", "Sphere radius must be a positive finite number"},
        {"objectAdd sphere (0, 0, 0), -1, su, bl;", "Sphere radius must be a positive finite number"},
        {"objectAdd sphere (0, 0, 0), 0/0, su, bl;", "Value nan is not a finite number"},
        {"objectAdd sphere (0, 0/0, 0), 1, su, bl;",
         "Vector (0, nan, 0) has a component that is not a finite number"},
        {"objectAdd wall (0, 0, 0), (0, 0, 0), su, bl;", "Wall normal must not be a zero vector"},
        {"objectAdd wall (0, 0, 0), (0, 0/0, 1), su, bl;",
         "Vector (0, nan, 1) has a component that is not a finite number"},
        {"objectAdd triangle (0, 0, 0), (1, 0, 0), (2, 0, 0), su, bl;", "Triangle corners span no area"},
        {"objectAdd triangle (1, 1, 1), (1, 1, 1), (1, 1, 1), su, bl;", "Triangle corners span no area"},
        {"objectAdd triangleSs (0, 0, 1/0), (1, 0, 0), (0, 1, 0), su, bl;",
         "Vector (0, 0, inf) has a component that is not a finite number"},
        {"objectAdd uvTriangle (0, 0, 0), (1, 0, 0), (2, 0, 0), 0, su, bl;", "Triangle corners span no area"},
        {"objectAdd intTriangle (0, 0, 0), (1, 0, 0), (2, 0, 0), 0, (0, 0, 1), (0, 0, 1), (0, 0, 1), su, bl;",
         "Triangle corners span no area"},
        {"objectAdd circle (0, 0, 0), (0, 0, 1), 0, su, bl;",
         "Circle radius must be a finite number other than 0"},
        {"objectAdd circle (0, 0, 0), (0, 0, 1), 0/0, su, bl;", "Value nan is not a finite number"},
        {"objectAdd circle (0, 0, 0), (0, 0, 0), 1, su, bl;", "Circle direction must not be a zero vector"},
        {"objectAdd circle (0/0, 0, 0), (0, 0, 1), 1, su, bl;",
         "Vector (nan, 0, 0) has a component that is not a finite number"},
        // Photon maps: sizes that never end the precache's thinning, counts of days or gigabytes.
        {"pm globalSearch 50, -1;", "Photon filter size must be a positive finite number"},
        {"pm globalSearch 50, -0.1;", "Photon filter size must be a positive finite number"},
        {"pm causticsSearch 50, 0;", "Photon filter size must be a positive finite number"},
        {"pm globalSearch 50, 0/0, 0/0, 0/0;", "Value nan is not a finite number"},
        {"pm globalSearch 50, 0.1, 0/0;", "Value nan is not a finite number"},
        {"pm globalSearch 50, 0.1, 1, 1e9;", "Photon filter steps must be between 0 and 1000"},
        {"pm globalSearch 1e12;", "Photon search count must be between 2 and 1000000"},
        {"pm causticsSearch 50, 0.1, 1, 4, 1/0;", "Photon give-up filter size is not finite"},
        {"pm precachedBuild 1, -1;", "Precache distance ratio must be between 0 and 1000"},
        {"pm precachedBuild -1, -1;", "Precache distance ratio must be between 0 and 1000"},
        {"pm precachedBuild -1e10;", "Precache step must be between -1000000000 and 1000000000"},
        {"pm precachedSearch -1;", "Precached filter size must be between 0 and 1e+30"},
        {"pm globalBuild 1e12;", "Photon count must be between -100000000 and 100000000"},
        {"pm globalBuild 0/0;", "Value nan is not a finite number"},
        {"pm causticsBuild -1/0;", "Photon count must be between -100000000 and 100000000"},
        {"pm globalBuild 1000, 1e9;", "Photon samples must be between -10000 and 10000"},
        {"pm globalBuildLightMap 1e9;", "Photon count must be between -100000000 and 100000000"},
        {"pm globalBuildLightMapWithCaustics 1000000, 1e9;",
         "Photon samples must be between -10000 and 10000"},
        {"pm globalBuild 1000000, 5000;",
         "Photon count times photon samples must be between 0 and 1000000000"},
        {"pm auto global 1e9;", "Automatic filter probe count must be between 0 and 1000000"},
        {"pm auto caustics 100, 0/0;", "Value nan is not a finite number"},
        // Final gathering.
        {"fg raysNMultiplier 1e9;", "Final gather rays per cell must be between 0 and 16384"},
        {"fg raysNMultiplier 0/0;", "Final gather rays per cell must be between 0 and 16384"},
        {"fg prerender 2, 100000, 0;", "Prerender pass count must be between 0 and 100"},
        {"fg prerender 0/0;", "Value nan is not a finite number"},
        // Surfaces: numbers and colours kept as floats must be finite floats; exponents and
        // indices of refraction in their ranges.
        {"surface x reflect, -10;", "Specular exponent must be 0 or more"},
        {"surface x reflect, 1e400;", "Surface values must be finite numbers"},
        {"surface x reflect, 0/0;", "Value nan is not a finite number"},
        {"surface x dReflect, 1e39;", "Surface values must be finite numbers"},
        {"surface x transparent (1e300, 1, 1);",
         "Color (1e+300, 1, 1) has a component that is not a finite number"},
        {"surface x glass2 0;", "Index of refraction must be above 0"},
        {"surface x glass2 -1.5;", "Index of refraction must be above 0"},
        {"surface x glassTransparent2 0, (1, 1, 1);", "Index of refraction must be above 0"},
        {"surface x dispGlass2 1.5, -2, 4;", "Index of refraction must be above 0"},
        {"surface x hybrid {su, su}, {0.5, 1e400};", "Surface values must be finite numbers"},
        // Materials: the same for their attributes.
        {"material m; materialSet m diffuse 1e400;", "Material value out of range"},
        {"material m; materialSet m diffuse 1e300;", "Material value out of range"},
        {"material m; materialSet m light -1e39;", "Material value out of range"},
        {"material m; materialSet m color (1, 1e400, 1);",
         "Color (1, inf, 1) has a component that is not a finite number"},
        {"material m; materialSet m ior 0;", "Material value out of range"},
        {"material m; materialSet m ior -1.3;", "Material value out of range"},
        {"material m; materialSet m glossiness 13;", "Material value out of range"},
        // The same counts in the older dialect.
        {"w2 {\nprerender 2 100000 0\n}", "Prerender pass count must be between 0 and 100"},
        {"w2 {\ncausticspm 1e12 50 0.1 1 4 0\n}", "Photon count must be between -100000000 and 100000000"},
        {"w2 {\ncausticspm 1000 50 0 1 4 0\n}", "Photon filter size must be a positive finite number"},
        {"w2 {\ngloballm 1000 50 0.1 1 1.0000001 0\n}", "Photon filter steps must be between 0 and 1000"},
        {"w2 {\nirradiancerays 100 100 1e9 0\n}", "Final gather rays per cell must be between 0 and 16384"},
        {"w2 {\nautophotons global 1e9\n}",
         "Automatic filter probe count must be between -1000000 and 1000000"},
        // Loops and buffers of other commands sized by one number.
        {"shOb w water (8, 8); bitmap b, floatGray, (8, 8); shObOp w waterIterate b, 1e10;",
         "Water iteration steps must be between -1000000 and 1000000"},
        {"shOb w water (8, 8); bitmap b, floatGray, (8, 8); shObOp w waterIterate b, 1e19;",
         "Water iteration steps must be between -1000000 and 1000000"},
        {"postProcess ca 1, 1, 1, 1e9;", "Aberration sample count must be between 0 and 4096"},
        {"postProcess ca 1, 1, 1, 0/0;", "Value nan is not a finite number"},
        {"shaderNode n = postProcess, trimAlpha, 2147483647;",
         "Alpha trim step count must be between 0 and 1000"},
        {"shaderNode n = postProcess, erodeAlpha, 0.5, 1e12;",
         "Alpha erode step count must be between 0 and 1000"},
        {"postProcess glow 1, 1e30, x;", "Glow size must be between -16384 and 16384"},
        {"bitmap bm, floatRgb, (8, 8); bitmapOp bm, circle, (5, 5), 0/0, (1, 0, 0);",
         "Circle radius is not finite"},
        {"bitmap bm, floatGray, (4000, 4000); mesh h, fromBitmap, bm;",
         "Height map pixel count must be between 1 and 4194304"},
        // A height that is not a number would place its mesh point nowhere.
        // (Pixels are plotted finite, then scaled past the float range.)
        {"bitmap bm, floatGray, (4, 4); bitmapOp bm, plot, (1, 2), 1e30;"
         "shaderNode big = postProcess, mult, (1e30, 1e30, 1e30); bitmapOp bm, process, big;"
         "mesh h, fromBitmap, bm;",
         "Height map pixel (1, 2) is not a finite number"},
        {"bitmap bm, floatRgb, (4, 4); bitmapOp bm, plot, (3, 0), (0, 1e30, 0);"
         "shaderNode big = postProcess, mult, (1e30, 1e30, 1e30); bitmapOp bm, process, big;"
         "mesh h, fromBitmap, bm;",
         "Height map pixel (3, 0) is not a finite number"},
        {"group select 'x'; texture w2 color (1, 1, 1); surface s2 shaded w2; blend b2 total;"
         "group attachSet function '1', (0, 0, 0) @ <0, 0, 0>, 1, 1, 4000, 4000, s2, b2;",
         "Function plot: grid counts (dx, dy) must be 1 to 65536 and the grid at most 1048576 points"},
        // A fractal's march finds only entries: as an operand it never lets a CSG search end.
        {"shape m mandelBulb @, 32, 100, 8, 1000, 0.00001, 1, 0.001, 1.4; shape b sphere (0.3, 0, 0), 0.8;"
         "objectAdd and2 m, b, su, bl;",
         "A fractal shape cannot be an operand of a CSG shape"},
        {"shape m qJulia @, (0, 0, 0), 32, 100, (-1, 0.2, 0, 0); shape b sphere (0.3, 0, 0), 0.8;"
         "objectAdd sub2 b, m, su, bl;",
         "A fractal shape cannot be an operand of a CSG shape"},
        {"objectAdd tube (0, 0, 0) @ <0, 0, 0>, 0/0, 1, su, bl;", "r must be a finite number"},
        {"objectAdd rectangle (0, 0, 0), (1, 0, 0), (2, 0, 0), 0, su, bl;",
         "deltaX times deltaY must not be a zero vector"},
        {"objectAdd rectangle (0, 0, 0), (1, 0, 0), (0, 1/0, 0), 0, su, bl;",
         "Vector (0, inf, 0) has a component that is not a finite number"},
        {"objectAdd tube (0, 0, 0) @ <0, 0, 0>, 0, 1, su, bl;", "Tube radius r must not be 0"},
        {"shape t tube (0, 0, 0) @ <0, 0, 0>, 0, 2;", "Tube radius r must not be 0"},
        {"objectAdd tube (0, 0, 0) @ <0, 0, 0>, 1, 0, su, bl;", "Tube length len must not be 0"},
        {"objectAdd tube (0, 0, 0) @ <0, 0, 0> * (1, 0, 1), 1, 1, su, bl;",
         "ori y axis must not be a zero vector"},
        {"objectAdd cone (1e30, 0, 0) * 1e30 @ <0, 0, 0>, 1, 0, 1, su, bl;",
         "Position (1e+60, 0, 0) is too large: each component must be between -3.4e+38 and 3.4e+38"},
        {"objectAdd cone (0, 0, 0) @ <0, 0, 0>, 1, 1e400, 1, su, bl;", "r2 must be a finite number"},
        {"group selectInstance 'p';\ntexture w color (1, 1, 1);\nsurface s2 shaded w;\nblend b2 total;\n"
         "objectAdd sphere (0, 0, 0), 1, s2, b2;\ngroup select;\ninstanceAdd 'p', (0/0, 0, 0) @ <0, 0, 0>;",
         "axes position is not a finite vector"},
        // A finite scale too large for the placement's floats says so, with the bounds: a factor
        // past the float range, one whose square is, a product of three that is.
        {"group selectInstance 'p';\ntexture w color (1, 1, 1);\nsurface s2 shaded w;\nblend b2 total;\n"
         "objectAdd sphere (0, 0, 0), 1, s2, b2;\ngroup select;\ninstanceAdd 'p', (0, 0, 0) @ <0, 0, 0> * "
         "(1e300, 1, 1);",
         "Instance scale (1e+300, 1, 1) is too large: each factor must be between -1.8e19 and 1.8e19, and "
         "their product between -3.4e38 and 3.4e38"},
        {"group selectInstance 'p';\ntexture w color (1, 1, 1);\nsurface s2 shaded w;\nblend b2 total;\n"
         "objectAdd sphere (0, 0, 0), 1, s2, b2;\ngroup select;\ninstanceAdd 'p', (0, 0, 0) @ <0, 0, 0> * "
         "(1e30, 1e30, 1e30);",
         "Instance scale (1e+30, 1e+30, 1e+30) is too large: each factor must be between -1.8e19 and 1.8e19, "
         "and their product between -3.4e38 and 3.4e38"},
        {"group selectInstance 'p';\ntexture w color (1, 1, 1);\nsurface s2 shaded w;\nblend b2 total;\n"
         "objectAdd sphere (0, 0, 0), 1, s2, b2;\ngroup select;\ninstanceAdd 'p', (0, 0, 0) @ <0, 0, 0> * "
         "(-1e20, 1, 1);",
         "Instance scale (-1e+20, 1, 1) is too large"},
        {"group selectInstance 'p';\ntexture w color (1, 1, 1);\nsurface s2 shaded w;\nblend b2 total;\n"
         "objectAdd sphere (0, 0, 0), 1, s2, b2;\ngroup select;\ninstanceAdd 'p', (0, 0, 0) @ <0, 0, 0> * "
         "(1e15, 1e15, 1e15);",
         "Instance scale (1e+15, 1e+15, 1e+15) is too large"},
        // A scale too small for the floats says so, with its bounds: a factor whose square, or three
        // whose product, is below the smallest normal float.
        {"group selectInstance 'p';\ntexture w color (1, 1, 1);\nsurface s2 shaded w;\nblend b2 total;\n"
         "objectAdd sphere (0, 0, 0), 1, s2, b2;\ngroup select;\ninstanceAdd 'p', (0, 0, 0) @ <0, 0, 0> * "
         "1e-30;",
         "Instance scale (1e-30, 1e-30, 1e-30) is too small: each factor must be at least 1.1e-19 in size, "
         "and their product at least 1.2e-38"},
        {"group selectInstance 'p';\ntexture w color (1, 1, 1);\nsurface s2 shaded w;\nblend b2 total;\n"
         "objectAdd sphere (0, 0, 0), 1, s2, b2;\ngroup select;\ninstanceAdd 'p', (0, 0, 0) @ <0, 0, 0> * "
         "(1e-20, 1, 1);",
         "Instance scale (1e-20, 1, 1) is too small"},
        {"group selectInstance 'p';\ntexture w color (1, 1, 1);\nsurface s2 shaded w;\nblend b2 total;\n"
         "objectAdd sphere (0, 0, 0), 1, s2, b2;\ngroup select;\ninstanceAdd 'p', (0, 0, 0) @ <0, 0, 0> * "
         "(1e-13, 1e-13, 1e-13);",
         "Instance scale (1e-13, 1e-13, 1e-13) is too small"},
        // A placement's finite number that no float holds is named, not turned into an infinity.
        {"group selectInstance 'p';\ntexture w color (1, 1, 1);\nsurface s2 shaded w;\nblend b2 total;\n"
         "objectAdd sphere (0, 0, 0), 1, s2, b2;\ngroup select;\ninstanceAdd 'p', (1e300, 0, 0) @ <0, 0, 0>;",
         "Position (1e+300, 0, 0) is too large: each component must be between -3.4e+38 and 3.4e+38"},
        {"camera perspective (64, 48), 50, (1e300, 0, 5) @ <0, 0, 0>;",
         "Position (1e+300, 0, 5) is too large: each component must be between -3.4e+38 and 3.4e+38"},
        {"camera perspective (64, 48), 50, (0, 0, 5) @ <0, 0, 0> * (1e300, 1, 1);",
         "Scale (1e+300, 1, 1) is too large: each component must be between -3.4e+38 and 3.4e+38"},
        {"lightAdd rectangle (0, 0, -1e300) @ <0, 0, 0>, (1, 1), (1, 1, 1);",
         "Position (0, 0, -1e+300) is too large"},
        {"objectAdd tube (0, 0, 0) @ <0, 0, 0> * (1, 1e39, 1), 1, 1, su, bl;",
         "Scale (1, 1e+39, 1) is too large"},
        // A zero scale and one that is no finite number keep their own words.
        {"group selectInstance 'p';\ntexture w color (1, 1, 1);\nsurface s2 shaded w;\nblend b2 total;\n"
         "objectAdd sphere (0, 0, 0), 1, s2, b2;\ngroup select;\ninstanceAdd 'p', (0, 0, 0) @ <0, 0, 0> * "
         "(1, 0, 1);",
         "Instance scale must be finite and not zero"},
        {"group selectInstance 'p';\ntexture w color (1, 1, 1);\nsurface s2 shaded w;\nblend b2 total;\n"
         "objectAdd sphere (0, 0, 0), 1, s2, b2;\ngroup select;\ninstanceAdd 'p', (0, 0, 0) @ <0, 0, 0> * "
         "(1/0, 1, 1);",
         "axes scale is not a finite vector"},
        {"group selectInstance 'p';\ntexture w color (1, 1, 1);\nsurface s2 shaded w;\nblend b2 total;\n"
         "objectAdd sphere (0, 0, 0), 1, s2, b2;\ngroup select;\ninstanceAdd 'p', (0, 0, 0) @ <0, 0, 0> * "
         "(1, 1, 0/0);",
         "axes scale is not a finite vector"},
        // Area, sphere and spot lights.
        {"lightAdd sphere (0, 0, 1), 0/0, (1, 1, 1);",
         "radius must be a finite number above 0 and at most 1e+18"},
        {"lightAdd sphere (0, 0, 1), 0, (1, 1, 1);",
         "radius must be a finite number above 0 and at most 1e+18"},
        {"lightAdd sphere (0, 0, 1), 1e30, (1, 1, 1);",
         "radius must be a finite number above 0 and at most 1e+18"},
        {"lightAdd sphere (0, 0/0, 1), 1, (1, 1, 1);",
         "Vector (0, nan, 1) has a component that is not a finite number"},
        {"lightAdd spot (0, 0, 1), (0, 0, -1), (1, 1, 1), 4;", "spotAngle must be between 0 and 3.14159"},
        {"lightAdd spot (0, 0, 1), (0, 0, -1), (1, 1, 1), -0.1;", "spotAngle must be between 0 and 3.14159"},
        {"lightAdd spot (0, 0, 1), (0, 0, -1), (1, 1, 1), 0.3, 0/0;",
         "spotAngleSoftEnd must be between 0 and 3.14159"},
        {"lightAdd rectangleSpot (0, 0, 1) @ <0, 0, 0>, (1, 1), (1, 1, 1), 1e30;",
         "spotAngle must be between 0 and 3.14159"},
        {"lightAdd rectangleSpot (0, 0, 1) @ <0, 0, 0>, (1, 1), (1, 1, 1), 0.5, 0.6, (0, 0, 0);",
         "spotDirection must not be a zero vector"},
        {"lightAdd rectangle (0, 0, 1) @ <0, 0, 0>, (0/0, 1), (1, 1, 1);",
         "Vector (nan, 1) has a component that is not a finite number"},
        {"lightAdd rectangle (0, 0, 1) @ <0, 0, 0>, (1, 1e40), (1, 1, 1);",
         "Vector (1, 1e+40) has a component that is not a finite number"},
        {"lightAdd rectangle (0, 0, 1) @ <0, 0, 0>, (1e30, 1e30), (1, 1, 1);",
         "size is too large: its area is not a finite number"},
        {"lightAdd rectangle (0, 0, 1) @ <0, 0, 0>, (0, 1), (1, 1, 1);", "size must not have an extent of 0"},
        {"lightAdd rectangle (0, 0, 1) @ <0, 0, 0> * (0, 0, 0), (1, 1), (1, 1, 1);",
         "axes x axis must not be a zero vector"},
        {"lightAdd rectangle (0, 0, 1/0) @ <0, 0, 0>, (1, 1), (1, 1, 1);",
         "Light position is not a finite vector"},
        // Skies and their sun.
        {"shOb s physky (0, 0, 0);", "sunDirection must not be a zero vector"},
        {"shOb s physky2 (0/0, 1, 0);", "Vector (nan, 1, 0) has a component that is not a finite number"},
        {"shOb s physky (0, 1, -1), 0.5;", "turbidity must be between 1.21 and 10"},
        {"shOb s physky (0, 1, -1), 0;", "turbidity must be between 1.21 and 10"},
        // Below 1.2 the Preetham sky near the horizon grows without bound.
        {"shOb s physky (-0.5, 0.866, 0), 1;", "turbidity must be between 1.21 and 10"},
        {"shOb s physky (0, 1, -1), 1e30;", "turbidity must be between 1.21 and 10"},
        {"shOb s physky (0, 1, -1), 2, 0/0;", "exposure must be a finite number of at least 0"},
        {"shOb s physky (0, 1, -1), 2, 1, <0, 0, 0> * (1, 0, 1);",
         "orientation y axis must not be a zero vector"},
        {"shOb s physky (0, 1, -1), 2, 1, <0, 0, 0>, 1, 0;",
         "sunSolidAngleMultiplier must be a finite number above 0 and at most"},
        {"shOb s physky2 (0, 1, -1), 2, 1, <0, 0, 0>, (0.8, 0.8, 0.8), 1, -1;",
         "sunSolidAngleMultiplier must be a finite number above 0 and at most"},
        {"shOb s physky0 (0, 1, -1), (1, 1, 1), <0, 0, 0>, 1, 1e30;",
         "sunSolidAngleMultiplier must be a finite number above 0 and at most"},
        {"shOb s physky0 (0, 1, -1), (1, 1, 1), <0, 0, 0>, 0/0;",
         "sunIntensityMultiplier must be a finite number of at least 0"},
        {"shOb s physky0 (0, 1, -1), (0/0, 1, 1);",
         "Color (nan, 1, 1) has a component that is not a finite number"},
        {"shOb s physky0 (0, 1, -1), (-1, 1, 1);", "sunColor must not be negative"},
        {"shOb s physky2 (0, 1, -1), 2, 1, <0, 0, 0>, (0.8, 0.8, 0.8), 1, 1, 0.2, 0.2;",
         "sunDawnDuskUnderAngle must be below sunDawnDuskAboveAngle"},
        {"shOb s physky0 (0, 1, -1);\nlightAdd phySun s point, 1e30;",
         "distance must be a finite number of at most 1e+15"},
        {"shOb s physky0 (0, 1, -1);\nlightAdd phySun s rectangle, 0/0;",
         "distance must be a finite number of at most 1e+15"},
        {"shOb s physky0 (0, 1, -1);\nlightAdd phySun s parallel, 0/0;",
         "exposure must be a finite number of at least 0"},
        {"background sky (0, 0, 0);", "zenithDirection must not be a zero vector"},
        {"background sky (0, 1, 0), (0/0, 1, 1), (0, 0, 0), (1, 1, 1);",
         "Color (nan, 1, 1) has a component that is not a finite number"},
        {"background sky (0, 1, 0), (1, 1, 1), (0, 0, 0), (1, 1, 1), (1, 1, 1), 0/0, 1;",
         "skyGamma must be a finite number"},
        // Pixel filters wider than their weight table lose weight: a 1e30 box leaves the picture black.
        {"sett pixelFilter box 1e30;", "Pixel filter size must be a finite number above 0 and at most 511"},
        {"sett pixelFilter cone 600;", "Pixel filter size must be a finite number above 0 and at most 511"},
        // Diffuse models that do not exist shade black.
        {"meshesOptions diffuseModel 99999;", "Diffuse model 99999 does not exist"},
        {"surface s3 diffuse white, 99999;", "Diffuse model 99999 does not exist"},
        {"material m;\nmaterialSet m diffuseModel 5;", "Diffuse model 5 does not exist"},
        // A baking camera that bakes nothing.
        {"camera mesh baked, 'nouv', (32, 32), (0, 0, 0) @ <0, 0, 0>;", "Mesh has no UV map named 'nouv'"},
        {"vertexMap w,1;\nmeshOp baked,polyMeta,'w',w;\ncamera mesh baked, 'w', (32, 32), (0, 0, 0) @ <0, 0, "
         "0>;",
         "Mesh has no UV map named 'w' (that vertex map is not two-dimensional)"},
        {"fiberPack f;\nfiberPackOp f, bBoxSize, 1e300;", "bBoxSize must be between -3e+38 and 3e+38"},
        // Settings that switch a feature off without a word.
        {"pm precachedBuild 0;", "Precache step must not be 0"},
        {"pm globalSearch 1;", "Photon search count must be between 2 and 1000000"},
        {"pm causticsSearch 0, 0.1;", "Photon search count must be between 2 and 1000000"},
        {"pm globalMultiplier -1;", "Global photon multiplier must be a finite number of at least 0"},
        {"pm causticsMultiplier 0/0;", "Value nan is not a finite number"},
        {"sett instanceRecurse 0;", "instanceRecurse must be between 1 and 2147483647"},
        {"sett instanceRecurse -3;", "instanceRecurse must be between 1 and 2147483647"},
        {"lw raySamples -5;", "raySamples must be between 1 and 16384"},
        // Mesh points that no file format writes back: the value and its entry are named.
        {"vertexMap q,3; vertexData q,0,{0,0,0, 1,0,0, 0,1/0,0};",
         "Vertex map value inf (entry 2) is not a finite number"},
        {"vertexMap q,3; vertexData q,4,{0,0,1e39};",
         "Vertex map value 1e+39 (entry 4) is not a finite number"},
        {"vertexMap q,2; vertexData q,0,{0, 0/0};", "Value nan is not a finite number"},
        {"vertexMap q,2; vertex2d q,1,(1, 1/0);",
         "Vector (1, inf) has a component that is not a finite number"},
        {"vertex3d pts,1,{(0, 0, 0), (0, -1/0, 0)};",
         "Vector (0, -inf, 0) has a component that is not a finite number"},
        // Colours, vectors and sizes are refused by their readers when a component is not a finite
        // number (or no float holds it), whatever the command.
        {"postProcess mult (0/0, 1, 1);", "Color (nan, 1, 1) has a component that is not a finite number"},
        {"postProcess add (0/0, 0, 0);", "Color (nan, 0, 0) has a component that is not a finite number"},
        {"texture t color (0/0, .8, .8);",
         "Color (nan, 0.8, 0.8) has a component that is not a finite number"},
        {"texture t color (1/0, .8, .8);",
         "Color (inf, 0.8, 0.8) has a component that is not a finite number"},
        {"texture t color (1e39, .8, .8);",
         "Color (1e+39, 0.8, 0.8) has a component that is not a finite number"},
        {"bitmap b, charRgba, (0/0, 0/0);", "Vector (nan, nan) has a component that is not a finite number"},
        {"bitmap b, floatRgb, (4, 4); bitmapOp b, resize, (0/0, 4);",
         "Vector (nan, 4) has a component that is not a finite number"},
        {"bitmap b, floatRgb, (4, 4); bitmapOp b, line, (0, 0), (3, 1/0), (1, 1, 1);",
         "Vector (3, inf) has a component that is not a finite number"},
        {"bitmap b, floatRgb, (4, 4); bitmapOp b, fill, (1, 1), (1, 0/0, 1, 1);",
         "Color (1, nan, 1, 1) has a component that is not a finite number"},
        {"shaderNode n = background, color, (0/0, 0, 0);",
         "Color (nan, 0, 0) has a component that is not a finite number"},
        {"lightAdd point (0, 0, 1), (1, 0/0, 1);",
         "Color (1, nan, 1) has a component that is not a finite number"},
        {"oct build 0.5, (0.2, 0/0, 0.2), (20, 100, 20);",
         "Vector (0.2, nan, 0.2) has a component that is not a finite number"},
        {"oct limits -5, 0/0;", "min_leaf_weight must be a finite number"},
        {"postProcess gBlur 5, 1, 0/0;", "cutOff must be a finite number"},
        {"postProcess gBlur 5, 1/0;", "blend must be a finite number"},
        // Axes that span no space: turned into angles they would point the camera or light somewhere
        // else, and render black.
        {"camera perspective (64, 48), 50, (0, 0, 5) @ axes((1, 0, 0), (1, 0, 0), (1, 0, 0));",
         "Axes are degenerate: two of them are parallel or all three lie in one plane"},
        {"camera perspective (64, 48), 50, (0, 0, 5) @ axes((1, 0, 0), (0, 1, 0), (1, 1, 0));",
         "Axes are degenerate: two of them are parallel or all three lie in one plane"},
        {"lightAdd rectangle (0, 0, 1) @ axes((1, 0, 0), (1, 0, 0), (1, 0, 0)), (1, 1), (1, 1, 1);",
         "Axes are degenerate: two of them are parallel or all three lie in one plane"},
        {"objectAdd tube (0, 0, 0) @ axes((0, 1, 0), (0, 2, 0), (0, 0, 1)), 1, 1, su, bl;",
         "Axes are degenerate: two of them are parallel or all three lie in one plane"},
        // Settings that give no picture or a wrong one.
        // Values that are no number at all; a gamma of 0 or below (white, or the picture inside out).
        {"anim setFps 0/0;", "fps value nan is not a finite number"},
        {"anim setFps 1/0;", "fps value inf is not a finite number"},
        // A rate of 0 is taken; the frames set up at it fail.
        {"anim setFps 0; anim setupFrame 1;", "Animscene FPS==0"},
        {"sett outputFormat jpg, 0/0;", "JPEG quality must be a finite number"},
        {"sett outputFormat jpg, 1/0;", "JPEG quality must be a finite number"},
        {"postProcess gamma 0;", "Gamma exponent must be a positive finite number"},
        {"postProcess gamma -2.2;", "Gamma exponent must be a positive finite number"},
        {"postProcess gamma 0/0;", "value must be a finite number"},
        {"postProcess histogramFix 0/0, 1;", "low must be a finite number"},
        {"postProcess histogramFix 0, 1/0;", "high must be a finite number"},
        // Not a number where a plain number is read: refused by the reader every command shares.
        {"texture t wire 0/0, (1, 0, 0, 1), 1, (0, 0, 0, 1);", "Value nan is not a finite number"},
        {"mesh m; meshOp m, removeDuplicates, 0/0;", "Value nan is not a finite number"},
        {"bitmap b, floatRgb, (4, 4); bitmapOp b, resize, (65535, 65535);",
         "Bitmap size (65535, 65535) is too large: each side must be below 65536 and the picture at most "
         "268435456 pixels"},
    };
    TempDir dir{"vorn_refused"};
    ASSERT_TRUE(dir.ok());
    for (const auto& c : cases) {
        ProgramRun run = runStatement(dir, c.statement);
        EXPECT_EQ(run.status, 1) << c.statement << "\n" << run.output;
        EXPECT_NE(run.output.find(std::string("!!! ") + c.message), std::string::npos) << c.statement << "\n"
                                                                                       << run.output;
        // The script stops at the refused statement.
        EXPECT_EQ(run.output.find("after the statement"), std::string::npos) << c.statement;
    }
}

// The same kinds with values that give a picture run to the end: the refusals are of the values.
TEST(RefusedValues, UsableValuesOfTheSameKindsRun) {
    const char* const statements =
        "view size (-64, 48);\n"
        "view camAspect -1.5;\n"
        "view offset (0.25, 0.5);\n"
        "camera perspective (64, 48), 50, (0, 0, 5) @ <0, 0, 0> * (1, -1, 1);\n"
        "camera lens1 (64, 48), 50, 10, 0.5, (0, 0, 5) @ <0, 0, 0>;\n"
        "lightAdd point (0, 0, 1), (1, 1, 1);\n"
        "lightAdd spot (0, 0, 1), (0, 0, -1), (1, 1, 1), 0.3;\n"
        "lightAdd parallel (0, 1, 0), (1, 1, 1);\n"
        "lightAdd group {a};\n"
        "lightAdd groupImportance {a, c};\n"
        "objectAdd sphere (0, 0, 0), 0.001, su, bl;\n"
        "objectAdd wall (0, 0, 0), (0, 0, 3), su, bl;\n"
        "objectAdd triangle (0, 0, 0), (1e-3, 0, 0), (0, 1e-3, 0), su, bl;\n"
        "objectAdd circle (0, 0, 0), (0, 0, 1), -2, su, bl;\n"
        "pm globalSearch 50, 0.1, 0.5, 10;\n"
        "pm causticsSearch 50, 0.1, 0.5, 10, 0;\n"
        "pm precachedBuild -4, 0;\n"
        "pm precachedSearch 0;\n"
        "pm globalBuild -1000000, 1000;\n"
        "pm auto global 1000, 0.2, 0.6, 2, 1;\n"
        "fg raysNMultiplier 4;\n"
        "fg prerender 0.1, 100, 0.05;\n"
        "surface r reflect, 0;\n"
        "surface g glass2 0.5;\n"
        "surface d dispGlass2 1.5, -1, 4;\n"
        "surface h hybrid {su, r}, {0.5, 1e30};\n"
        "material m; materialSet m diffuse 1e30; materialSet m ior 0.01; materialSet m glossiness 12.7;\n"
        "shOb w water (8, 8);\nbitmap wb, floatGray, (8, 8);\nshObOp w waterIterate wb, 3.5;\n"
        "postProcess ca 1, 1, 1, 16;\n"
        "postProcess gamma 0.45;\npostProcess histogramFix 0.01, 0.99;\npostProcess histogramFix 0.5, 0.5;\n"
        "postProcess gBlur 5, 0.5, 3;\nanim setFps 0.5;\nsett outputFormat jpg, 0;\nsett outputFormat jpg, "
        "1;\n"
        // Values taken as given: the JPEG encoder clamps the quality, every channel is raised to the
        // gamma however far from 1, the histogram's fractions need not lie in 0..1 nor in order.
        "sett outputFormat jpg, 1.2;\nsett outputFormat jpg, -5;\nsett outputFormat jpg, 1e30;\n"
        "postProcess gamma 1e-30;\npostProcess gamma 200;\npostProcess gamma 1e30;\n"
        "postProcess histogramFix -0.1, 0.9;\npostProcess histogramFix 1, 0;\n"
        "postProcess histogramFix -1e30, 1e30;\nsett outputFormat png;\n"
        // Taken with a warning: a rate that numbers no frame, maxima below their minima.
        "anim setFps 0;\nanim setFps 25;\nsett imageSampler adaptive 10, 2;\n"
        "lopt rectangleQuality 10, 2, 0.01;\n"
        "oct limits -5, -1;\n"
        "camera perspective (64, 48), 50, (0, 0, 5) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n"
        "camera perspective (64, 48), 50, (0, 0, 5) @ axes((2, 0, 0), (0, 1e-3, 0), (1, 1, 1));\n"
        "shaderNode tn = postProcess, trimAlpha, 4;\nbitmap bm, floatRgb, (8, 8);\nbitmapOp bm, process, "
        "tn;\n"
        "bitmapOp bm, circle, (5, 5), 1e10, (1, 0, 0);\n"
        "bitmapOp bm, circle, (-1e10, 4), 1e10, (1, 0, 0);\n"
        "bitmap hm, floatGray, (40, 40);\nmesh hmesh, fromBitmap, hm;\n"
        "shape mb mandelBulb @, 32, 100, 8, 1000, 0.00001, 1, 0.001, 1.4;\n"
        "shape sb sphere (0.3, 0, 0), 0.8;\nshape sc sphere (0, 0, 0), 0.5;\nobjectAdd and2 sb, sc, su, bl;\n"
        "objectAdd tube (0, 0, 0) @ <0, 0, 0>, 1, -2, su, bl;\n"
        // The side's test takes the radius squared: a negative radius is the tube of its size.
        "objectAdd tube (0, 0, 0) @ <0, 0, 0>, -1, 2, su, bl;\nshape nt tube (0, 0, 0) @ <0, 0, 0>, -0.5, "
        "2;\n"
        // Scales within the bounds of an instance's placement.
        "group selectInstance 'ip';\ntexture iw color (1, 1, 1);\nsurface is shaded iw;\nblend ib total;\n"
        "objectAdd sphere (0, 0, 0), 1, is, ib;\ngroup select;\n"
        "instanceAdd 'ip', (0, 0, 0) @ <0, 0, 0> * (1e12, 1e12, 1e12);\n"
        "instanceAdd 'ip', (0, 0, 0) @ <0, 0, 0> * (-1e19, 1e-10, 1);\n"
        "instanceAdd 'ip', (0, 0, 0) @ <0, 0, 0> * (1.1e-19, 1e10, 1e10);\n"
        // Light wrappers' numbers as their lights take them; the gather's and the path engine's
        // smallest counts.
        "lightAdd fade c, -1;\nlightAdd rangeLimiter a, -5;\nlightAdd rangeLimiter a, 0;\n"
        "lightAdd photonMultiplier a, 1e9;\nlightAdd photonMultiplier a, 0, -2;\nlightAdd group {a}, 1;\n"
        "fg rays 1;\nsett renderMode mlt 1 0;\nsett renderMode raytrace;\n"
        // Counts below what a sampler takes: taken as its fewest, the path engine's as none.
        "lightAdd group {a}, -1, -5;\nlightAdd groupImportance {a}, 0;\nfg rays 0;\nfg rays -5;\n"
        "sett renderMode mlt -1 0;\nsett renderMode mlt 0;\nsett renderMode raytrace;\n"
        // Positions that cannot move a light (only the two that differ say so).
        "lightAdd point {(0, 0, 1), (1, 0, 1)}, (1, 1, 1);\n"
        "lightAdd fadePoint {(0, 0, 1), (0, 0, 1), (0, 0, 1)}, (1, 1, 1);\n"
        "lightAdd fadePoint {(0, 0, 1), (1, 0, 1), (2, 0, 1), (3, 0, 1)}, (1, 1, 1);\n"
        // A deviation below 0 and a clip below 0, as the group and the limiter take them.
        "lightAdd group {a}, 100, 100, -1;\nlightAdd rangeLimiter a, 5, -1;\n"
        "camera stereo (64, 48), 50, (0, 0, 5) @ <0, 0, 0>, 0.1, 0;\n"
        "lightAdd sphere (0, 0, 1), 0.5, (1, 1, 1);\n"
        "lightAdd spot (0, 0, 1), (0, 0, -1), (1, 1, 1), 0, 3.14159;\n"
        "lightAdd rectangle (0, 0, 1) @ <0, 0, 0>, (-1, 2), (1, 1, 1);\n"
        "lightAdd rectangleSpot (0, 0, 1) @ <0, 0, 0>, (1, 1), (1, 1, 1), 0.5, 0.6, (0, 0, -1);\n"
        "shOb s physky (0, 1, -1), 1.21, 0, <0, 0, 0>, 0, 0.01;\n"
        "shOb s2 physky2 (0, 1, -1), 10, 1, <0, 0, 0>, (0.8, 0.8, 0.8), 1, 100, 0.2, -0.1;\n"
        "shOb s0 physky0 (0, 1, -1), (1, 1, 1), <0, 0, 0>, 2, 2;\n"
        "lightAdd phySun s0 point, -1;\n"
        "lightAdd phySun s0 rectangle, 1e12, 0;\n"
        "background sky (0, 1, 0), (1, 1, 1), (0, 0, 0), (1, 1, 1), (1, 1, 1), 2, 0.5;\n"
        "sett pixelFilter box 511;\n"
        "sett pixelFilter lanczos -3;\n"
        "meshesOptions diffuseModel 40101;\n"
        "surface s3 diffuse white, 1000;\n"
        "pm precachedBuild 10, 0.5;\n"
        "pm globalSearch 2;\n"
        "pm globalMultiplier 2;\n"
        "sett instanceRecurse 3;\n"
        "lw raySamples 16;\n"
        "camera mesh baked, 'uv', (32, 32), (0, 0, 0) @ <0, 0, 0>;\n"
        "fiberPack f;\n"
        "fiberPackOp f, bBoxSize, 0.5;\n"
        "fiberPackOp f, bBoxSize, 0;\n"
        "vertexMap big,3; vertexData big,0,{3e38,-3e38,1e-40}; vertex3d big,1,{(1e30, 0, -1e30)};\n"
        "vertexMap flat,2; vertex2d flat,0,(-1e38, 1e38);\n"
        "w2 {\nprerender 2 10 0\ngloballm 1000 50 0.1 1 1.5 0\ncausticspm 1000 50 0.1 1 4 0\n"
        "precachedpm 0.1 0 0 1 0.5\nirradiancerays 100 100 4 0\nautophotons global -1\n}";
    TempDir dir{"vorn_refused"};
    ASSERT_TRUE(dir.ok());
    ProgramRun run = runStatement(dir, statements);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!! "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("after the statement"), std::string::npos) << run.output;
    for (const char* warning :
         {"**! Frames per second 0 is not above 0: frames set up at this rate fail (\"Animscene FPS==0\")",
          "**! maxSamples 2 is below minSamples 10: the maximum is raised to 10",
          "**! maxRecursionLevel 2 is below minRecursionLevel 10: the light raises the maximum to 10",
          "**! rangeMax 0 leaves the light dark everywhere",
          "**! Light group minSamples -1 is below 1: taken as 1, the fewest samples an estimate takes",
          "**! Light group minSamples 0 is below 1: taken as 1",
          "**! Final gather rays minSamples 0 is below 1: taken as 1",
          "**! Final gather rays minSamples -5 is below 1: taken as 1",
          "**! Initial path count -1 becomes 0: the path engine traces no path, and the frames it renders "
          "stay black",
          "**! Initial path count 0 counts no path",
          "**! stdDeviation -1 is below 0: the variance threshold is its fourth power, as for 1",
          "**! clip -1 is below 0: the limiter adds 1 to every channel of the light within its range, in its "
          "shadows too"})
        EXPECT_NE(run.output.find(warning), std::string::npos) << warning << "\n" << run.output;
    const std::string still =
        "**! A light given 2 position samples does not move: it keeps the first; a light moves with 4 or "
        "more, over the inner ones (the first and the last shape the way in and out)\n";
    const size_t stillAt = run.output.find(still);
    EXPECT_NE(stillAt, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("does not move", stillAt + still.size()), std::string::npos) << run.output;
    // A pack whose strands are kept without thickness says so.
    EXPECT_NE(run.output.find("**! bBoxSize 0 leaves the fibers of the pack without thickness"),
              std::string::npos)
        << run.output;
    // The importance group says which members it leaves out.
    EXPECT_NE(run.output.find("**! The importance group leaves out 1 light that emits no power"),
              std::string::npos)
        << run.output;
}

// Values given the meaning their commands define, seen in the picture: a wall at z = 0 facing a
// camera 5 away, whose 32 x 24 pixels span about +-5.3 units of it (3 pixels a unit, the
// centre at pixel (16, 12)).
TEST(RefusedValues, ValuesTakenAsTheirCommandsDefineShowInThePicture) {
    const std::string wall =
        "threads 2;\ntexture white color (0.8, 0.8, 0.8);\nsurface su shaded white;\nblend bl total;\n"
        "objectAdd wall (0, 0, 0), (0, 0, 1), su, bl;\n";
    const std::string camera =
        "camera perspective (32, 24), 15, (0, 0, 5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    TempDir dir{"vorn_meaning"};
    ASSERT_TRUE(dir.ok());
    auto render = [&](std::string const& statements, Image& picture, std::string* output = nullptr) {
        std::remove(dir.path("m.png").c_str());
        ProgramRun run = runStatement(dir, wall + statements + "sett outputTo \"m.png\";\nrender;");
        EXPECT_EQ(run.status, 0) << statements << "\n" << run.output;
        EXPECT_EQ(run.output.find("!!! "), std::string::npos) << statements << "\n" << run.output;
        if (output) *output = run.output;
        return loadPng(dir.path("m.png"), picture);
    };
    auto largestDifference = [](Image const& a, Image const& b) {
        double most = 0.0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                most = std::max(most, std::fabs(a.channel(x, y, 0) - b.channel(x, y, 0)));
        return most;
    };
    Image picture, reference;

    // A negative fade takes its light away: a lamp giving 1 / d^2 (50.27 / 4 pi) and a faded
    // light of -0.5 / d^2 at the same place leave half of the lamp's light everywhere.
    const std::string lamp = "lightAdd fadePoint (0, 0, 2), (50.27, 50.27, 50.27);\n";
    ASSERT_TRUE(render(camera + lamp, reference));
    ASSERT_TRUE(
        render(camera + lamp + "light b point (0, 0, 2), (2, 2, 2);\nlightAdd fade b, -1;\n", picture));
    for (int x : {12, 16, 20}) {
        ASSERT_GT(reference.channel(x, 12, 0), 0.3) << x;
        EXPECT_NEAR(picture.channel(x, 12, 0) / reference.channel(x, 12, 0), 0.5, 0.05) << x;
    }

    // The range is kept squared: -2 limits the lamp 1 from the wall as 2 does, to a disc of
    // radius 1.73 (5.2 pixels); the lamp alone lights the wall 4.7 units out as well.
    const std::string limited = "light a fadePoint (0, 0, 1), (50, 50, 50);\n";
    ASSERT_TRUE(render(camera + limited + "lightAdd rangeLimiter a, 2;\n", reference));
    ASSERT_TRUE(render(camera + limited + "lightAdd rangeLimiter a, -2;\n", picture));
    EXPECT_LT(largestDifference(picture, reference), 1.5 / 255.0);
    EXPECT_GT(picture.channel(16, 12, 0), 0.5);
    EXPECT_EQ(picture.channel(2, 12, 0), 0.0);
    ASSERT_TRUE(render(camera + limited + "lightAdd symbol a;\n", reference));
    EXPECT_GT(reference.channel(2, 12, 0), 0.01);
    // A range of 0 leaves the light dark, and says so.
    std::string output;
    ASSERT_TRUE(render(camera + limited + "lightAdd rangeLimiter a, 0;\n", picture, &output));
    EXPECT_EQ(picture.channel(16, 12, 0), 0.0);
    EXPECT_NE(output.find("**! rangeMax 0 leaves the light dark everywhere"), std::string::npos) << output;

    // A light group of no sample takes one, as a group of 1 does: with one member each sample
    // picks it, and the two pictures are the same.
    ASSERT_TRUE(render(camera + limited + "lightAdd group {a}, 1;\n", reference));
    ASSERT_TRUE(render(camera + limited + "lightAdd group {a}, 0;\n", picture));
    ASSERT_GT(reference.channel(16, 12, 0), 0.5);
    EXPECT_LT(largestDifference(picture, reference), 1.5 / 255.0);

    // The path engine of no initial path: nothing to mutate, a black picture, and both said.
    ASSERT_TRUE(
        render(camera + limited + "lightAdd symbol a;\nsett renderMode mlt -1 0;\n", picture, &output));
    double brightest = 0.0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int ch = 0; ch < 3; ++ch)
                brightest = std::max(brightest, picture.channel(x, y, ch));
    EXPECT_EQ(brightest, 0.0);
    EXPECT_NE(output.find("**! Initial path count -1 becomes 0"), std::string::npos) << output;
    EXPECT_NE(output.find("**! Image is completly black or"), std::string::npos) << output;

    // A stereo camera of 0 stripes is taken as one: the perspective camera's picture.
    ASSERT_TRUE(render(camera + limited + "lightAdd symbol a;\n", reference));
    ASSERT_TRUE(
        render("camera stereo (32, 24), 15, (0, 0, 5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1)), 0.5, "
               "0;\n" +
                   limited + "lightAdd symbol a;\n",
               picture));
    EXPECT_LT(largestDifference(picture, reference), 1.5 / 255.0);

    // A sun point at a distance not above 0 stands at the sun's own distance: its light is the
    // parallel sun's, the same over the whole wall (at 5 it would fall off across it).
    const std::string sun = "shOb s physky0 (0.3, 0.2, -1);\n";
    ASSERT_TRUE(render(camera + sun + "lightAdd phySun s parallel;\n", reference));
    ASSERT_TRUE(render(camera + sun + "lightAdd phySun s point, -5;\n", picture));
    ASSERT_GT(reference.channel(16, 12, 0), 0.3);
    EXPECT_LT(largestDifference(picture, reference), 1.5 / 255.0);
    ASSERT_TRUE(render(camera + sun + "lightAdd phySun s point, 5;\n", picture));
    EXPECT_GT(largestDifference(picture, reference), 0.1) << "a sun 5 away lights the wall unevenly";
}

// Values of a LightWave scene file that no render can use: the load fails with the reason, and
// the script stops there.
TEST(RefusedValues, SceneFileValuesFailTheLoad) {
    const std::string envelope = "AddLight 20000000\nLightIntensity (envelope)\n{ Envelope1\n  1\n  Key ";
    // More keys in one channel than a scene may hold: read only in part, it would not be the scene.
    std::string manyKeys = envelope + "1 0 0 0 0 0 0 0 0\n";
    for (int i = 1; i <= 65536; ++i)
        manyKeys += "  Key 1 " + std::to_string(i) + " 0 0 0 0 0 0 0\n";
    manyKeys += "  Behaviors 1 1\n}\n";
    const struct {
        std::string body;
        const char* message;
    } cases[] = {
        {manyKeys, "LightWave scene: more than 65536 keys in one envelope channel; the scene is not loaded"},
        {"AddCamera 30000000\nFrameSize 0 480\n",
         "LightWave scene: FrameSize 0 480 must be two whole numbers above 0"},
        {"AddCamera 30000000\nFrameSize 640 -1\n",
         "LightWave scene: FrameSize 640 -1 must be two whole numbers above 0"},
        // A word where a number belongs.
        {"AddLight 20000000\nLightRange nan\n", "LightWave scene: LightRange nan is not a number"},
        {"AddLight 20000000\nLightIntensity nan\n", "LightWave scene: LightIntensity nan is not a number"},
        {"AddLight 20000000\nLightConeAngle -\n", "LightWave scene: LightConeAngle - is not a number"},
        {envelope + "1e400 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n",
         "LightWave scene: Envelope key value is not a finite number"},
        {envelope + "1 -1e39 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n",
         "LightWave scene: Envelope key time is not a finite number"},
        {envelope + "1 0 0 0 0 1e300 0 0 0\n  Behaviors 1 1\n}\n",
         "LightWave scene: Envelope key parameter is not a finite number"},
    };
    TempDir dir{"vorn_refused"};
    ASSERT_TRUE(dir.ok());
    for (const auto& c : cases) {
        ASSERT_TRUE(dir.write("scene.lws", "LWSC\n5\n\n" + c.body));
        ProgramRun run = runStatement(dir, "lw sceneLoad \"scene.lws\", 0;");
        EXPECT_EQ(run.status, 1) << c.body << "\n" << run.output;
        EXPECT_NE(run.output.find(std::string("!!! ") + c.message), std::string::npos) << c.body << "\n"
                                                                                       << run.output;
        EXPECT_EQ(run.output.find("after the statement"), std::string::npos) << c.body;
    }
    // The same scene with usable values loads.
    ASSERT_TRUE(dir.write("scene.lws", "LWSC\n5\n\nAddCamera 30000000\nFrameSize 64 48\n" + envelope +
                                           "1 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n"));
    ProgramRun run = runStatement(dir, "lw sceneLoad \"scene.lws\", 0;");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!! "), std::string::npos) << run.output;
}

// Values of a LightWave scene file that the conversion defines, but that are seldom meant: the
// scene loads and renders, and a line says how each was taken. Lines of keywords the reader does
// not know are named once.
TEST(RefusedValues, SceneFileValuesTakenAsTheConversionDefinesSaySo) {
    const std::string camera = "AddCamera 30000000\nFrameSize 16 16\n";
    auto light = [](const char* values) { return std::string("AddLight 20000000\nLightName L\n") + values; };
    const struct {
        std::string body;
        const char* said;
    } cases[] = {
        {light("LightType 1\nLightFalloffType 3\nLightRange -1\n"),
         "**! LightWave light 'L': LightRange -1 is below 0: the inverse-square fall-off takes its square, "
         "as "
         "for 1"},
        {light("LightType 1\nLightFalloffType 3\nLightRange 0\n"),
         "**! LightWave light 'L' makes no light: its LightRange 0 with the inverse-square fall-off scales "
         "it "
         "to 0"},
        {light("LightType 1\nLightFalloffType 1\nLightRange 0\n"),
         "**! LightWave light 'L': LightRange 0 leaves the light dark everywhere"},
        {light("LightType 1\nLightFalloffType 1\nLightRange -2\n"),
         "**! LightWave light 'L': LightRange -2 is below 0: the linear fall-off lights only within 2 of the "
         "light, and brightens away from it (1 + d / 2)"},
        {light("LightType 1\nLightFalloffType 2\nLightRange -1\n"),
         "**! LightWave light 'L': LightRange -1 is below 0: the inverse-distance fall-off makes the light "
         "negative: it takes light away"},
        {light("LightType 1\nLightFalloffType 3\nLightRange 1e39\n"),
         "**! LightWave light 'L' makes no light: its values are not finite"},
        {light("LightType 2\nLightConeAngle -10\n"), "**! LightWave light 'L': LightConeAngle -10 is outside "
                                                     "0 to 180 degrees: the spot takes its cosine, a "
                                                     "cone of 10 degrees"},
        {light("LightType 2\nLightConeAngle 1e9\n"),
         "is outside 0 to 180 degrees: the spot takes its cosine, a cone of 109.7"},
        {light("LightType 2\nLightConeAngle 30\nLightEdgeAngle 50\n"),
         "**! LightWave light 'L': LightEdgeAngle 50 is larger than the cone 30: the spot is fully bright "
         "out "
         "to 20 degrees from its axis"},
        {light("LightType 1\nLightIntensity -5\n"),
         "**! LightWave light 'L' makes no light: its LightIntensity -5 is below 0"},
        {light("LightType 1\nLightIntensity -1e39\n"),
         "**! LightWave light 'L' makes no light: its values are not finite"},
        {light("LightType 1\nLightFalloffType 4\n"),
         "**! LightWave light 'L': LightFalloffType 4 is none of 0 to 3 (none, linear, inverse distance, "
         "inverse distance squared): the light has no fall-off"},
        {light("LightType 1\nLightFalloffType 99\n"),
         "**! LightWave light 'L': LightFalloffType 99 is none of 0 to 3"},
        {light("LightType 7\n"),
         "**! LightWave light 'L' makes no light: its LightType 7 is none of the light types (0 distant, 1 "
         "point, 2 spot, 3 linear, 4 area)"},
        {"BlurLength -5\n", "**! LightWave scene: BlurLength -5 is below 0: the frames have no motion blur"},
        {"MotionBlur 1000000000\n",
         "**! LightWave scene: MotionBlur 1000000000 turns motion blur on, as every value but 0 does"},
        {light("LightRnage 5\nAffectDiffuse 1\nAffectDiffuse 1\n"),
         "**! LightWave scene: 3 lines were skipped for a keyword the reader does not know: LightRnage, "
         "AffectDiffuse\n"},
    };
    TempDir dir{"vorn_lwvalues"};
    ASSERT_TRUE(dir.ok());
    for (const auto& c : cases) {
        ASSERT_TRUE(dir.write("scene.lws", "LWSC\n5\n\n" + camera + c.body));
        ProgramRun run =
            runStatement(dir, "lw sceneLoad \"scene.lws\", 0;\nsett outputTo '';\nanim renderFrame 0;");
        EXPECT_EQ(run.status, 0) << c.body << "\n" << run.output;
        EXPECT_EQ(run.output.find("!!! "), std::string::npos) << c.body << "\n" << run.output;
        EXPECT_NE(run.output.find("after the statement"), std::string::npos) << c.body;
        const size_t at = run.output.find(c.said);
        EXPECT_NE(at, std::string::npos) << c.body << "\n" << run.output;
        // Said once, though the frame's update builds the light again.
        if (at != std::string::npos)
            EXPECT_EQ(run.output.find(c.said, at + 1), std::string::npos) << c.body << "\n" << run.output;
    }
    // The usual values say nothing.
    ASSERT_TRUE(dir.write("scene.lws",
                          "LWSC\n5\n\n" + camera +
                              light("LightType 2\nLightConeAngle 30\nLightEdgeAngle 5\n"
                                    "LightFalloffType 3\nLightRange 2\nMotionBlur 1\nBlurLength 0.5\n")));
    ProgramRun run =
        runStatement(dir, "lw sceneLoad \"scene.lws\", 0;\nsett outputTo '';\nanim renderFrame 0;");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("**! LightWave"), std::string::npos) << run.output;
    // A single command a script runs goes on after a value it cannot take, and says so as such.
    run = runStatement(dir, "lw sceneParse 'FrameSize -8 8';");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!! "), std::string::npos) << run.output;
    EXPECT_NE(
        run.output.find("**! LightWave scene command: FrameSize -8 8 must be two whole numbers above 0; "
                        "the command is not taken"),
        std::string::npos)
        << run.output;
}

// Surface and light chains as deep as they may be built render: shading and lighting recurse
// through every level on the render threads' stacks.
TEST(RefusedValues, ChainsAtTheNestingBoundRender) {
    const int levels = NestingBudget::maxLevels;
    std::string script = "surface s1 shaded white;\nlight l1 fadePoint (0, 6, 2), (400, 400, 400);\n";
    for (int i = 2; i <= levels; ++i) {
        const std::string n = std::to_string(i), prev = std::to_string(i - 1);
        script += (i % 2 ? "surface s" + n + " noCC s" + prev
                         : "surface s" + n + " ids s" + prev + ", (1, 0, 0), (0, 1, 0), 0, 0, 0, 0") +
                  ";\nlight l" + n +
                  (i % 2 ? " photonMultiplier l" + prev + ", 1" : " rangeLimiter l" + prev + ", 1000") +
                  ";\n";
    }
    const std::string top = std::to_string(levels);
    script +=
        "objectAdd sphere (0, 1, 0), 1, s" + top + ", bl;\nobjectAdd wall (0, 0, 0), (0, 1, 0), s" + top +
        ", bl;\nlightAdd symbol l" + top +
        ";\ncamera perspective (16, 12), 15, (0, 3, 8) @ axes((1, 0, 0), (0, -0.8, 0.6), (0, -0.6, -0.8));\n"
        "sett outputTo \"chain.png\";\nrender;";
    TempDir dir{"vorn_refused"};
    ASSERT_TRUE(dir.ok());
    ProgramRun run = runStatement(dir, script);
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 2000);
    EXPECT_NE(run.output.find("*** Frame rendering done."), std::string::npos) << run.output.substr(0, 2000);
    EXPECT_EQ(run.output.find("!!! "), std::string::npos) << run.output.substr(0, 2000);
}

// Two-sided switches show one surface on both sides, so each level of a chain of them holds its
// inner surface twice: the chain is counted (and asked for its map use) once per level, builds
// up to the nesting bound at once, renders with the surface on both sides, and one more level is
// refused.
TEST(RefusedValues, TwoSidedChainsAreCountedOncePerLevel) {
    const int levels = NestingBudget::maxLevels;
    std::string script = "surface s1 shaded white;\n";
    for (int i = 2; i <= levels; ++i)
        script += "surface s" + std::to_string(i) + " dSide s" + std::to_string(i - 1) + ";\n";
    const std::string top = "s" + std::to_string(levels);
    TempDir dir{"vorn_refused"};
    ASSERT_TRUE(dir.ok());
    ProgramRun run =
        runStatement(dir, script + "objectAdd sphere (0, 1, 0), 1, " + top +
                              ", bl;\nobjectAdd wall (0, 0, 0), (0, 1, 0), " + top +
                              ", bl;\nlightAdd fadePoint (0, 6, 2), (400, 400, 400);\n"
                              "camera perspective (16, 12), 15, (0, 3, 8) @ axes((1, 0, 0), (0, -0.8, 0.6), "
                              "(0, -0.6, -0.8));\nsett outputTo \"sides.png\";\nrender;");
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 2000);
    EXPECT_NE(run.output.find("*** Frame rendering done."), std::string::npos) << run.output.substr(0, 2000);
    EXPECT_EQ(run.output.find("!!! "), std::string::npos) << run.output.substr(0, 2000);
    Image picture;
    ASSERT_TRUE(loadPng(dir.path("sides.png"), picture));
    EXPECT_GT(picture.channel(8, 4, 0), 0.2) << "the lit sphere and floor";

    run = runStatement(dir, script + "surface over dSide " + top + ";");
    EXPECT_EQ(run.status, 1) << run.output.substr(0, 2000);
    EXPECT_NE(run.output.find("!!! Surfaces nested more than " + std::to_string(levels) + " levels deep"),
              std::string::npos)
        << run.output.substr(0, 2000);
}

// Runs as long as their bounds allow end when asked to terminate: every loop whose length a
// script sets listens to the request (the water simulation's steps, the photon tracing, the
// precaching of a photon map of millions of points, the start-up of the path engine, the rows of
// a mesh export into a file). The request is sent once the marker is printed (or the file named
// grows past a megabyte); the run must then end by itself, without reaching the statement after,
// nor the line or the file's end that the long part would make had it gone on.
TEST(RefusedValues, LongRunsEndOnATerminateRequest) {
    const char* const box =
        "texture white color (0.8, 0.8, 0.8);\n"
        "surface w diffuse white, 11000;\n"
        "blend opaque total;\n"
        "objectAdd wall (0, 0, 0), (0, 1, 0), w, opaque;\n"
        "objectAdd wall (0, 4, 0), (0, -1, 0), w, opaque;\n"
        "objectAdd wall (0, 0, -4), (0, 0, 1), w, opaque;\n"
        "objectAdd wall (-2, 0, 0), (1, 0, 0), w, opaque;\n"
        "objectAdd wall (2, 0, 0), (-1, 0, 0), w, opaque;\n"
        "lightAdd fadePoint (0, 3, -2), (12, 12, 12);\n"
        "camera perspective (32, 24), 100, (0, 2, 5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        "pm globalSearch 50, 0.2, 1, 4;\n"
        "sett outputTo \"long.png\";\n";
    // A closed white box: every path goes on to the longest the engine makes (64 vertices), and
    // the start-up joins them in every split of every length (a minute of work).
    const char* const closedBox =
        "threads 2;\ntexture white color (0.7, 0.7, 0.7);\nsurface matte shaded white;\nblend opaque total;\n"
        "objectAdd wall (0, 0, 0), (0, 1, 0), matte, opaque;\n"
        "objectAdd wall (0, 4, 0), (0, -1, 0), matte, opaque;\n"
        "objectAdd wall (-2, 0, 0), (1, 0, 0), matte, opaque;\n"
        "objectAdd wall (2, 0, 0), (-1, 0, 0), matte, opaque;\n"
        "objectAdd wall (0, 0, -2), (0, 0, 1), matte, opaque;\n"
        "objectAdd wall (0, 0, 8), (0, 0, -1), matte, opaque;\n"
        "lightAdd rectangle (0, 3.95, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (30, 30, 30);\n"
        "camera perspective (64, 48), 64, (0, 1.5, 6) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        "sett recurse 64;\nsett renderMode mlt 1200 16;\nsett outputTo \"long.png\";\n";
    const struct {
        std::string script;
        const char* marker;     // printed when the long part runs
        const char* file;       // or: the file that the long part writes
        const char* notReached; // a line or the file's end that the long part makes when it goes on
    } cases[] = {
        {"shOb w water (512, 512);\nbitmap b, floatGray, (512, 512);\necho \"started\";\n"
         "shObOp w waterIterate b, 1000000;",
         "started", nullptr, nullptr},
        {std::string(box) + "pm globalBuild 100000000;\nrender;", "global photons", nullptr, nullptr},
        // A thinning distance far below the filter size keeps every photon a precached point.
        {std::string(box) + "pm globalBuild 1000000;\npm precachedBuild 1, 0.0001;\nrender;",
         "Precomputing irradiances (s=2)", nullptr, nullptr},
        // The joins of the start-up: a request heard only by the mutations comes after them.
        {std::string(closedBox) + "render;", "Generating initial paths", nullptr, "*** Mutating "},
        // The largest height map's mesh, 80 MB of text; the format ends with its exporter's name.
        {"bitmap bm, floatGray, (2048, 2048);\nmesh h, fromBitmap, bm;\n"
         "meshOp h, export, 'big.json', json;",
         nullptr, "big.json", "\"exporter\""},
    };
    TempDir dir{"vorn_terminate"};
    ASSERT_TRUE(dir.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : c.file);
        ASSERT_TRUE(dir.write("long.vs", c.script + "\necho \"after the statement\";\n"));
        pid_t pid = startVornbench(dir.path(), dir.path("long.vs"));
        ASSERT_GT(pid, 0);
        // Waits for the marker (or for the run to end on its own, which fails below).
        auto underWay = [&] {
            if (c.marker) return vornbenchOutput(dir.path()).find(c.marker) != std::string::npos;
            struct stat info {};
            return ::stat(dir.path(c.file).c_str(), &info) == 0 && info.st_size > (1 << 20);
        };
        int status = 0;
        bool ended = false;
        while (!underWay()) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(c.marker ? 50 : 5));
        }
        ASSERT_FALSE(ended) << c.script << "\n" << vornbenchOutput(dir.path());
        if (c.marker) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, SIGTERM);
        ProgramRun run = finishVornbench(pid, dir.path());
        EXPECT_NE(run.status, -1) << c.script << "\n" << run.output;
        EXPECT_EQ(run.output.find("after the statement"), std::string::npos) << c.script;
        if (!c.notReached) continue;
        std::string const made = c.file ? readFile(dir.path(c.file)) : run.output;
        EXPECT_EQ(made.find(c.notReached), std::string::npos)
            << made.size() << " bytes, ending: " << made.substr(made.size() > 200 ? made.size() - 200 : 0);
        if (c.file) std::remove(dir.path(c.file).c_str());
    }
}

// A shader node graph that would refer back to itself, or nest deeper than a walk over it goes,
// is refused where a command forms it; the program says why and ends with a failure, never with
// a crash. A graph that only grows too deep later (a material that nodes were already built over
// takes a deep input) compiles with the part past the bound cut off, and says so.
TEST(RefusedValues, ShaderGraphsThatReferBackOrNestTooDeep) {
    struct Case {
        std::string statements, message;
    };
    // Nodes p and q alternately take the filter made last, n levels over material m.
    auto filters = [](int n) {
        std::string text = "material m;\nshaderNode p colorFilter m, (1, 1, 1);\n";
        for (int i = 1; i < n; ++i)
            text += i % 2 ? "shaderNode q colorFilter p, (1, 1, 1);\n"
                          : "shaderNode p colorFilter q, (1, 1, 1);\n";
        return text;
    };
    // Two chains of 200 filters, the lower one hung under the upper one's material afterwards.
    std::string grown = "material m1;\nshaderNode x0 colorFilter m1, (1, 1, 1);\n";
    for (int i = 1; i < 200; ++i)
        grown +=
            "shaderNode x" + std::to_string(i) + " colorFilter x" + std::to_string(i - 1) + ", (1, 1, 1);\n";
    grown += "material m2;\nshaderNode y0 colorFilter m2, (1, 1, 1);\n";
    for (int i = 1; i < 200; ++i)
        grown +=
            "shaderNode y" + std::to_string(i) + " colorFilter y" + std::to_string(i - 1) + ", (1, 1, 1);\n";
    grown += "materialSet m2 texture color x199;\n";
    const char* const loop = "!!! Shader node graph refers back to itself";
    const char* const deep = "!!! Shader node graph nested too deep";
    const Case cases[] = {
        {"material m; materialSet m texture color m; surface s fromShader m;", loop},
        {"material m; shaderNode f colorFilter m, (1, 1, 1); materialSet m texture color f; surface s "
         "fromShader m;",
         loop},
        {"material m; shaderNode f twoSided m, m; shaderNode g chain {f}; materialSet m texture diffuse g;",
         loop},
        {"metaTexture t; shaderNode r toneMap reverse t; metaTextureSet t inputTone r;", loop},
        {"metaTexture t; metaTextureSet t inputTone t;", loop},
        {"metaTexture t; shaderNode f colorFilter t, (1, 1, 1); metaTextureSet t mapping external f;", loop},
        // The chain: refused at its 257th node, long before the stack could run out.
        {filters(300000) + "material m2; materialSet m2 texture color p; surface s fromShader m2;", deep},
        {filters(MShaderNode::maxGraphDepth) + "material m2; materialSet m2 texture color p;", deep},
        {grown + "surface s fromShader y199;", deep},
    };
    TempDir dir{"vorn_refused"};
    ASSERT_TRUE(dir.ok());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.statements.substr(0, 120));
        ProgramRun run = runStatement(dir, c.statements);
        EXPECT_EQ(run.status, 1) << run.output.substr(0, 2000);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output.substr(0, 2000);
        EXPECT_EQ(run.output.find("after the statement"), std::string::npos) << run.output.substr(0, 2000);
    }

    // As deep as a graph may be, it compiles; the grown graph renders on a mesh with the part
    // past the bound cut off, and says so.
    ProgramRun run = runStatement(dir, filters(MShaderNode::maxGraphDepth - 1) + "surface s fromShader p;");
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 2000);
    EXPECT_EQ(run.output.find("!!! "), std::string::npos) << run.output.substr(0, 2000);
    run = runStatement(dir, grown + "vertexMap pts,3; vertexData pts,0,{-1,-1,0, 1,-1,0, -1,1,0};\n"
                                    "mesh tri; meshOp tri,points,pts; meshAddPoly tri,0,{0,1,2};\n"
                                    "meshOp tri,tag,0,material,y199;\n"
                                    "group select 'g'; group attachSet, mesh, tri; group select;\n"
                                    "camera perspective (16, 12), 15, (0, 0, 5) @ <0, 0, 0>;\n"
                                    "sett outputTo \"grown.png\";\nrender;");
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 2000);
    EXPECT_NE(run.output.find(deep), std::string::npos) << run.output.substr(0, 2000);
    EXPECT_NE(run.output.find("*** Frame rendering done."), std::string::npos) << run.output.substr(0, 2000);
}

} // namespace

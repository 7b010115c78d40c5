// The direct light of every kind of light a script adds, rendered by the built vornbench and held
// pixel by pixel against its closed form worked out here from the scene: a white floor seen
// straight from above by a parallel camera, shaded by the direct light alone (the plain shaded
// surface asks every light and multiplies the sum by its albedo, and gathers no bounce). The rows
// come from the program's own list of `lightAdd` kinds (its keyword table): a kind with neither a
// row nor a stated reason why it has none fails the test.
//
// What each kind hands a diffuse receiver, as the kind defines its colour C (N the floor's
// normal, L the unit direction towards the light, d its distance):
// - point-like lights without fall-off give C (N.L); with fall-off C (N.L) / (4 pi d^2); the
//   directional ones also the cosine at their emitting plane; a spot its cone's weight;
// - a parallel light C (N.L); an ambient light C;
// - an area light (rectangle, cone area, shape) C times the form factor from the point to the
//   area, (1 / 2 pi) sum over the polygon's edges of the edge's angle times its plane's normal
//   dotted with N; a sphere light C (r / D)^2 (N.D) / D for a sphere above the horizon;
// - a line light the mean over the segment of C (N.L) sin(angle to the line) / (4 pi d^2), whose
//   integral along the segment has a closed form;
// - a background of one colour C seen over the whole upper hemisphere gives C;
// - a photometric profile whose opening is a point is an inverse-square point light whose colour
//   in each direction is the profile's candela there x its candela multiplier / (4 pi) (times the
//   colour filter): (N.L) / (4 pi d^2) of that;
// - the physical sun, in each of its modes (parallel, point, square, textured disc), the disc's
//   radiance x its solid angle / pi x (N.L): its parallel form, which for a sun without a sky
//   (its radiance the colour given x pi / solid angle) is the colour given x (N.L) x exposure.
//
// A second test holds the light that reaches a floor only by a bounce, under the photon roads,
// against path tracing of the same scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "gi_compare.h"
#include "script/keyword_tables.h"

namespace {

double const pi = 3.14159265358979323846;

struct P3 {
    double x, y, z;
};
P3 operator-(P3 a, P3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
P3 operator+(P3 a, P3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
P3 operator*(P3 a, double k) {
    return {a.x * k, a.y * k, a.z * k};
}
double dot(P3 a, P3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
P3 cross(P3 a, P3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double len(P3 a) {
    return std::sqrt(dot(a, a));
}
P3 unit(P3 a) {
    return a * (1 / len(a));
}

P3 const up{0, 1, 0}; // the floor's normal

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}
// A job's folder name: the row's name without blanks.
std::string jobName(std::string s) {
    for (char& c : s)
        if (c == ' ') c = '_';
    return s;
}

// ---- The closed forms, for a floor point p (normal up); each is what the light hands the
// receiver per unit of its colour.

// A point light without fall-off: the receiver's cosine.
double pointLight(P3 lamp, P3 p) {
    return std::max(0.0, dot(up, unit(lamp - p)));
}
// With the inverse-square law of a point emitting over the whole sphere.
double fadePointLight(P3 lamp, P3 p) {
    P3 d = lamp - p;
    return pointLight(lamp, p) / (4 * pi * dot(d, d));
}
// A small emitting plane facing n: also its own cosine.
double dirPointLight(P3 lamp, P3 n, P3 p) {
    return pointLight(lamp, p) * std::max(0.0, -dot(n, unit(lamp - p)));
}
double fadeDirPointLight(P3 lamp, P3 n, P3 p) {
    P3 d = lamp - p;
    return dirPointLight(lamp, n, p) / (4 * pi * dot(d, d));
}
// A spot: full inside the inner angle, nothing outside the outer one, and between them one less
// the square of how far across the soft ring the point lies.
double spotLight(P3 lamp, P3 axis, double inner, double outer, P3 p) {
    double c = -dot(unit(axis), unit(lamp - p));
    double ci = std::cos(inner), co = std::cos(outer);
    double s = c > ci ? 1 : c < co ? 0 : ci - co > 0 ? 1 - std::pow((ci - c) / (ci - co), 2) : 0;
    return pointLight(lamp, p) * s;
}
// The form factor from p (normal up) to a polygon given corner by corner.
double polygonFormFactor(std::vector<P3> const& corners, P3 p) {
    double sum = 0;
    for (size_t i = 0; i < corners.size(); i++) {
        P3 a = unit(corners[i] - p), b = unit(corners[(i + 1) % corners.size()] - p);
        P3 n = cross(a, b);
        double angle = std::atan2(len(n), dot(a, b));
        sum += angle * dot(unit(n), up);
    }
    return std::fabs(sum) / (2 * pi);
}
// A rectangle centred at c with edges along e1, e2 of the lengths given.
std::vector<P3> rectangleCorners(P3 c, P3 e1, P3 e2) {
    P3 a = e1 * 0.5, b = e2 * 0.5;
    return {c - a - b, c + a - b, c + a + b, c - a + b};
}
// A sphere light wholly above the floor's horizon.
double sphereLight(P3 c, double r, P3 p) {
    P3 d = c - p;
    double dd = dot(d, d);
    return r * r / dd * dot(up, d) / std::sqrt(dd);
}
// A line light centred at c along the unit u, of length l: the mean over the segment of
// (N.L) sin(angle to the line) / (4 pi d^2). With D(t) = D0 + t u (D0 the perpendicular from p
// to the line, of length h), N.L sin / d^2 = (a + b t) h / (h^2 + t^2)^2, a = N.D0, b = N.u.
double lineLight(P3 c, P3 u, double l, P3 p) {
    double t0 = dot(p - c, u);
    P3 d0 = c + u * t0 - p;
    double h = len(d0), a = dot(up, d0), b = dot(up, u);
    auto primitive = [&](double t) {
        double q = h * h + t * t;
        return h * (a * (t / (2 * h * h * q) + std::atan(t / h) / (2 * h * h * h)) - b / (2 * q));
    };
    double t1 = -l / 2 - t0, t2 = l / 2 - t0;
    return (primitive(t2) - primitive(t1)) / l / (4 * pi);
}

// ---- The picture: 32 x 32 pixels of a parallel camera from above over [-2, 2] x [-2, 2]; film x
// along +x, film y along +z.
int const size = 32;
double const half = 2;
std::string const camera =
    "camera parallel (32, 32), 4, (0, 5, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n";
double const albedo = 0.5;
std::string const floorScene = "sett imageSampler totalUniform 2;\n"
                               "texture white color (0.5, 0.5, 0.5);\n"
                               "surface floor shaded white;\n"
                               "blend opaque total;\n"
                               "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n" +
                               camera;

// The pixels held: spread over the floor at different distances and sides from the lamps, none
// under the middle (where an emitting object of the surfaced shape hides the floor).
struct Pixel {
    int x, y;
};
Pixel const checked[] = {{4, 4}, {8, 20}, {20, 6}, {24, 24}, {12, 28}, {28, 14}, {11, 15}, {19, 18}};

// The closed form averaged over the pixel's square on the floor (a grid of points in it).
double pixelExpected(std::function<double(P3)> const& light, Pixel px) {
    int const n = 6;
    double step = 2 * half / size, sum = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            sum += light(P3{-half + (px.x + (i + 0.5) / n) * step, 0, -half + (px.y + (j + 0.5) / n) * step});
    return sum / (n * n);
}

// ---- The rows. A lamp hangs at height 1 above the floor's middle.
P3 const lamp{0, 1, 0};
P3 const down{0, -1, 0};
// The area lamps: 0.8 along x by 0.5 along z, facing down.
double const rw = 0.8, rh = 0.5;
std::string const rectAxes = "(0, 1, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (0.8, 0.5)";
std::string const lampTexture = "texture lampTex color (4, 4, 4);\n";
double rectangleLight(P3 p) {
    return polygonFormFactor(rectangleCorners(lamp, P3{rw, 0, 0}, P3{0, 0, rh}), p);
}
// The same rectangle as a quad shape facing down (its edges from the corner, +z then +x).
std::string const quadShape = "shape lampQuad rectangle (-0.4, 1, -0.25), (0, 0, 0.5), (0.8, 0, 0);\n";
// The inner light of the wrappers.
std::string const innerPoint = "light inner point (0, 1, 0), (3, 3, 3);\n";
std::string const innerFadePoint = "light inner fadePoint (0, 1, 0), (12, 12, 12);\n";
// The line lamp: 1 long along x.
double lineLamp(P3 p) {
    return lineLight(lamp, P3{1, 0, 0}, 1, p);
}
// The parallel light's direction towards the light.
P3 const sunward = unit(P3{-0.6, 1, 0.4});

struct Row {
    std::string kind;
    std::string lights; // the statements that make and add the light
    double colour;      // the light's colour (grey), or its texture's
    std::function<double(P3)> light;
    std::string name = ""; // the row's name where a kind takes several rows (empty: the kind)
    void (*prepare)(std::string const& folder) = nullptr; // writes the files the light reads
    std::string label() const { return name.empty() ? kind : name; }
};

// ---- The photometric profile: 1000 cd straight down, 700 at 45 degrees, none from 90 on, over
// one horizontal angle (the same all round), with a candela multiplier of 2. The table holds
// candela x multiplier / (4 pi); made into a point light (a point opening), that is the colour of
// an inverse-square point light in each direction, which hands a receiver colour (N.L) / (4 pi
// d^2). The lamp's axes turn its vertical angle 0 to face down.
double const candelaMultiplier = 2;
void writeIesProfile(std::string const& folder) {
    std::ofstream(folder + "/lamp.ies") << "IESNA:LM-63-2002\nTILT=NONE\n1 1000 2 5 1 1 2 0 0 0\n1 1 60\n"
                                           "0 45 90 135 180\n0\n1000 700 0 0 0\n";
}
// The profile's candela at an angle from straight down: linear between the table's angles.
double iesCandela(double theta) {
    double const step = pi / 4, table[] = {1000, 700, 0, 0, 0};
    double x = std::min(std::max(theta / step, 0.0), 4.0);
    int i = std::min(3, static_cast<int>(x));
    return table[i] + (table[i + 1] - table[i]) * (x - i);
}
double iesLight(P3 p) {
    P3 d = p - lamp;
    double theta = std::acos(std::max(-1.0, std::min(1.0, -d.y / len(d))));
    return iesCandela(theta) * fadePointLight(lamp, p);
}
// The colour filter the lamp takes.
double const iesFilter = 1.5;

// ---- The physical sun, of a sun without a sky (physky0): its disc's radiance is the colour given
// times pi over the disc's solid angle, so the light it sends, radiance x solid angle / pi x the
// receiver's cosine, is the colour given x cosine in every mode (the parallel light, the point at
// the sun's distance, the square of the disc's area or the textured disc), times the exposure. A
// disc 16 times the sun's keeps the square's sides away from the float's last digits; at a
// distance of 100000 the floor's width turns the disc by a thousandth of its radius. The sun
// vector is the way the light travels.
P3 const sunTravel{0.6, -1, -0.4};
double const sunExposure = 1.5, sunDistance = 100000, sunDiscMultiplier = 16;
double const sunColour = 0.8;
std::string const sunSky =
    "shOb sky physky0 (0.6, -1, -0.4), (0.8, 0.8, 0.8), axes((1, 0, 0), (0, 1, 0), (0, 0, "
    "1)), 1, 16;\n";
double const sunSolidAngle = sunDiscMultiplier * 6.744301e-5;
// What the sun hands the floor per unit of the colour given: the disc's radiance (colour x pi /
// solid angle, per unit colour) x its solid angle / pi x the cosine towards the sun.
double sunLight(P3) {
    double radiance = pi / sunSolidAngle;
    return radiance * sunSolidAngle / pi * dot(up, unit(sunTravel * -1)) * sunExposure;
}

std::vector<Row> rows() {
    auto point = [](P3 p) { return pointLight(lamp, p); };
    auto fadePoint = [](P3 p) { return fadePointLight(lamp, p); };
    std::string const glow = "shaderNode glow = background, color, (0.5, 0.5, 0.5);\n";
    std::vector<Row> table = {
        {"point", "lightAdd point (0, 1, 0), (3, 3, 3);\n", 3, point},
        {"pointTextured", "texture t color (3, 3, 3);\nlightAdd pointTextured (0, 1, 0), t;\n", 3, point},
        {"fadePoint", "lightAdd fadePoint (0, 1, 0), (12, 12, 12);\n", 12, fadePoint},
        {"fadePointTextured", "texture t color (12, 12, 12);\nlightAdd fadePointTextured (0, 1, 0), t;\n", 12,
         fadePoint},
        {"dirPoint", "lightAdd dirPoint (0, 1, 0), (0, -1, 0), (3, 3, 3);\n", 3,
         [](P3 p) { return dirPointLight(lamp, down, p); }},
        {"dirPointTextured",
         "texture t color (3, 3, 3);\nlightAdd dirPointTextured (0, 1, 0), (0, -1, 0), t;\n", 3,
         [](P3 p) { return dirPointLight(lamp, down, p); }},
        {"fadeDirPoint", "lightAdd fadeDirPoint (0, 1, 0), (0, -1, 0), (24, 24, 24);\n", 24,
         [](P3 p) { return fadeDirPointLight(lamp, down, p); }},
        {"fadeDirPointTextured",
         "texture t color (24, 24, 24);\nlightAdd fadeDirPointTextured (0, 1, 0), (0, -1, 0), t;\n", 24,
         [](P3 p) { return fadeDirPointLight(lamp, down, p); }},
        // A soft edge from 0.9 to 1.2 radians, which crosses the floor the picture shows.
        {"spot", "lightAdd spot (0, 1, 0), (0, -1, 0), (3, 3, 3), 0.9, 1.2;\n", 3,
         [](P3 p) { return spotLight(lamp, down, 0.9, 1.2, p); }},
        // A hard edge outside the picture.
        {"spotTextured", "texture t color (3, 3, 3);\nlightAdd spotTextured (0, 1, 0), (0, -1, 0), t, 1.3;\n",
         3, [](P3 p) { return spotLight(lamp, down, 1.3, 1.3, p); }},
        {"shadowMapPoint", "shadowMap sm (0, 1, 0), (256, 16);\nlightAdd shadowMapPoint sm, (3, 3, 3);\n", 3,
         point},
        {"shadowMapPointTextured",
         "texture t color (3, 3, 3);\nshadowMap sm (0, 1, 0), (256, 16);\nlightAdd shadowMapPointTextured "
         "sm, t;\n",
         3, point},
        {"parallel", "lightAdd parallel (-0.6, 1, 0.4), (0.8, 0.8, 0.8);\n", 0.8,
         [](P3) { return dot(up, sunward); }},
        {"parallelTextured",
         "texture t color (0.8, 0.8, 0.8);\nlightAdd parallelTextured (-0.6, 1, 0.4), t;\n", 0.8,
         [](P3) { return dot(up, sunward); }},
        {"ambient", "lightAdd ambient (0.3, 0.3, 0.3);\n", 0.3, [](P3) { return 1.0; }},
        {"ambientTextured", "texture t color (0.3, 0.3, 0.3);\nlightAdd ambientTextured t;\n", 0.3,
         [](P3) { return 1.0; }},
        {"rectangle", "lightAdd rectangle " + rectAxes + ", (4, 4, 4);\n", 4, rectangleLight},
        {"rectangleTextured", lampTexture + "lightAdd rectangleTextured " + rectAxes + ", lampTex;\n", 4,
         rectangleLight},
        {"rectangleDS", "lightAdd rectangleDS " + rectAxes + ", (4, 4, 4);\n", 4, rectangleLight},
        {"rectangleTexturedDS", lampTexture + "lightAdd rectangleTexturedDS " + rectAxes + ", lampTex;\n", 4,
         rectangleLight},
        // Cones wide enough that every point of the picture sees the whole lamp inside them.
        {"rectangleSpot", "lightAdd rectangleSpot " + rectAxes + ", (4, 4, 4), 1.45;\n", 4, rectangleLight},
        {"rectangleSpotTextured",
         lampTexture + "lightAdd rectangleSpotTextured " + rectAxes + ", lampTex, 1.45;\n", 4,
         rectangleLight},
        {"rectangleSpotDS", "lightAdd rectangleSpotDS " + rectAxes + ", (4, 4, 4), 1.45;\n", 4,
         rectangleLight},
        {"rectangleSpotTexturedDS",
         lampTexture + "lightAdd rectangleSpotTexturedDS " + rectAxes + ", lampTex, 1.45;\n", 4,
         rectangleLight},
        // The corner forms: a corner and the two edges from it, +z then +x, face down.
        {"adaptive",
         lampTexture + "lightAdd adaptive (-0.4, 1, -0.25), (0, 0, 0.5), (0.8, 0, 0), lampTex, 0.01, 0, 4;\n",
         4, rectangleLight},
        {"adaptiveSpot",
         lampTexture +
             "lightAdd adaptiveSpot (-0.4, 1, -0.25), (0, 0, 0.5), (0.8, 0, 0), lampTex, 0.01, 0, 4, "
             "1.45, 1.45, (0, -1, 0);\n",
         4, rectangleLight},
        {"line", "lightAdd line (0, 1, 0), (0.5, 0, 0), (16, 16, 16);\n", 16, lineLamp},
        {"lineTextured", "texture t color (16, 16, 16);\nlightAdd lineTextured (0, 1, 0), (0.5, 0, 0), t;\n",
         16, lineLamp},
        {"linear", "texture t color (16, 16, 16);\nlightAdd linear (-0.5, 1, 0), (1, 0, 0), t;\n", 16,
         lineLamp},
        {"sphere", "lightAdd sphere (0, 1, 0), 0.3, (8, 8, 8);\n", 8,
         [](P3 p) { return sphereLight(lamp, 0.3, p); }},
        {"sphereTextured", "texture t color (8, 8, 8);\nlightAdd sphereTextured (0, 1, 0), 0.3, t;\n", 8,
         [](P3 p) { return sphereLight(lamp, 0.3, p); }},
        {"shape", quadShape + "lightAdd shape {lampQuad}, {(4, 4, 4)};\n", 4, rectangleLight},
        {"shapeTextured", lampTexture + quadShape + "lightAdd shapeTextured {lampQuad}, {lampTex};\n", 4,
         rectangleLight},
        {"shapeSurfaced",
         lampTexture + "surface glow light lampTex;\n" + quadShape +
             "lightAdd shapeSurfaced {lampQuad}, {glow}, {opaque};\n",
         4, rectangleLight},
        // Four times the default samples: the sphere of directions is sampled evenly, half of it
        // below the floor (at the default count a pixel lay 1.2 % off).
        {"distantSphere", glow + "lightAdd distantSphere glow, 400, 400, 0;\n", 0.5, [](P3) { return 1.0; }},
        {"background", glow + "lightAdd background glow, 400, 400, 0;\n", 0.5, [](P3) { return 1.0; }},
        // The wrappers, around a point light with or without fall-off.
        {"fade", innerPoint + "lightAdd fade inner, 2;\n", 3,
         [](P3 p) { return 2 * pointLight(lamp, p) / dot(lamp - p, lamp - p); }},
        // Light within 1.55 of the lamp (a range that cuts no checked pixel), less 0.3 and never
        // below 0.
        {"rangeLimiter", innerPoint + "lightAdd rangeLimiter inner, 1.55, 0.3;\n", 3,
         [](P3 p) {
             return dot(lamp - p, lamp - p) < 1.55 * 1.55 ? std::max(0.0, pointLight(lamp, p) - 0.1) : 0.0;
         }},
        {"photonMultiplier", innerFadePoint + "lightAdd photonMultiplier inner, 2, 1.5;\n", 12, fadePoint},
        {"far", innerFadePoint + "lightAdd far inner;\n", 12, fadePoint},
        {"shadowCache", innerFadePoint + "lightAdd shadowCache inner, 64, 0.1;\n", 12, fadePoint},
        {"symbol", innerFadePoint + "lightAdd symbol inner;\n", 12, fadePoint},
        {"fakePhotonEmitter", innerFadePoint + "lightAdd fakePhotonEmitter inner, 1;\n", 12, fadePoint},
        // Two members at one place, of powers 1 : 3: whichever a sample picks, the estimate is the
        // sum of the two.
        {"group",
         "light left fadePoint (0, 1, 0), (3, 3, 3);\nlight right fadePoint (0, 1, 0), (9, 9, 9);\n"
         "lightAdd group {left, right};\n",
         12, fadePoint},
        {"groupImportance",
         "light left fadePoint (0, 1, 0), (3, 3, 3);\nlight right fadePoint (0, 1, 0), (9, 9, 9);\n"
         "lightAdd groupImportance {left, right};\n",
         12, fadePoint},
    };
    // The photometric profile as a point (its opening has no size), with its colour filter.
    table.push_back(
        {"ies",
         "shOb prof ies 'lamp.ies';\nlightAdd ies prof, (0, 1, 0) @ axes((1, 0, 0), (0, -1, 0), (0, "
         "0, -1)), (1.5, 1.5, 1.5);\n",
         iesFilter * candelaMultiplier / (4 * pi), iesLight, "", writeIesProfile});
    // The sun in every mode the program lists, and under its old name in its default mode.
    std::string const distance = num(sunDistance), exposure = num(sunExposure);
    for (char const* const* m = __s_physky_lights; *m; ++m) {
        std::string mode = *m;
        std::string args = mode == "parallel" ? exposure : distance + ", " + exposure;
        // The textured disc inside its square: samples finer than the default (whose noise came to 2 %).
        if (mode == "rectangleTextured") args += ", 4, 6, 0.001";
        table.push_back({"phySun", sunSky + "lightAdd phySun sky, " + mode + ", " + args + ";\n", sunColour,
                         sunLight, "phySun " + mode});
    }
    table.push_back({"phySky",
                     sunSky + "lightAdd phySky sky, rectangle, " + distance + ", " + exposure + ";\n",
                     sunColour, sunLight});
    return table;
}

// The kinds without a row, and why.
struct LeftOut {
    const char* kind;
    const char* why;
};
// Every kind has a row now; a kind added later that cannot take one is named here with its reason.
std::vector<LeftOut> const leftOut = {};

std::vector<std::string> lightAddKinds() {
    std::vector<std::string> names;
    for (char const* const* k = __s_lights; *k; ++k)
        if (**k) names.push_back(*k);
    return names;
}

double grey(Picture const& p, Pixel px) {
    return (p.at(px.x, px.y, 0) + p.at(px.x, px.y, 1) + p.at(px.x, px.y, 2)) / 3;
}

// How far a pixel may lie from its closed form: a share of the row's brightest checked pixel (so
// that a dark pixel's own noise does not count for more than the bright ones'). Measured: every
// row within 0.52 % (the rectangle's adaptive grid; the point-like lights within 0.11 %, the
// backgrounds at four times their default samples 0.1 %); a light's direct light 5 % too high
// read 4.9 to 5.4 %.
double const tolerance = 0.015;

class DirectLightClosedForm : public testing::Test {
protected:
    TempDir dir{"vornbench_closed_form"};
};

TEST_F(DirectLightClosedForm, EveryKindLightsTheFloorAsItsClosedFormSays) {
    std::vector<Row> const table = rows();
    for (std::string const& kind : lightAddKinds()) {
        bool row = std::any_of(table.begin(), table.end(), [&](Row const& r) { return kind == r.kind; });
        bool reason = std::any_of(std::begin(leftOut), std::end(leftOut),
                                  [&](LeftOut const& l) { return kind == l.kind; });
        EXPECT_TRUE(row || reason) << "the light kind " << kind << " has neither a row nor a reason for none";
    }

    std::vector<RenderJob> jobs;
    for (Row const& r : table) {
        jobs.emplace_back(jobName(r.label()), floorScene + r.lights);
        jobs.back().prepare = r.prepare;
    }
    renderJobs(dir, jobs, parallelRenders());

    for (size_t i = 0; i < table.size(); i++) {
        Row const& r = table[i];
        if (!jobs[i].ok) continue;
        std::vector<double> expected;
        double brightest = 0;
        for (Pixel px : checked) {
            expected.push_back(albedo * r.colour * pixelExpected(r.light, px));
            brightest = std::max(brightest, expected.back());
        }
        ASSERT_GT(brightest, 0) << r.label();
        std::string figures;
        double worst = 0;
        for (size_t k = 0; k < expected.size(); k++) {
            double got = grey(jobs[i].picture, checked[k]);
            char b[96];
            std::snprintf(b, sizeof b, " (%d,%d) %.5g/%.5g", checked[k].x, checked[k].y, got, expected[k]);
            figures += b;
            worst = std::max(worst, std::fabs(got - expected[k]) / brightest);
        }
        EXPECT_LT(worst, tolerance) << r.label() << ": the largest difference is " << 100 * worst
                                    << " % of the brightest pixel; got/closed form:" << figures;
        std::printf("%-24s worst %.3f %%%s\n", r.label().c_str(), 100 * worst, figures.c_str());
    }
}

// ---- The bounce alone. A floor (albedo 0.2) under a ceiling 1.5 above it, both unbounded planes;
// between them, at half the ceiling's height, a one-sided rectangle lamp faces up. No light
// reaches the floor from the lamp: all it shows comes off the ceiling (and the bounces between the
// two after that, a fifth of it each time). The ceiling is diffuse (albedo 0.8) under the road's
// model, or glossy: a lobe that shows the lamp's light to what meets it (its highlight) and
// scatters the lamp's photons about the mirror direction, so that the floor takes the lamp's light
// through the lobe alone, which path tracing and the gathers read as they meet the ceiling and the
// photon map as the photons leave it: a fault in either side of the lobe fails against the other.
// The photon roads are held against path tracing of the same scene over the middle of the floor
// and over the whole picture.
std::string bounceScene(std::string const& road, std::string const& lines, std::string const& ceiling,
                        double lampHeight = 0.5) {
    return "sett imageSampler totalUniform 2;\n" + lines +
           "texture grey color (0.2, 0.2, 0.2);\n"
           "texture white color (0.8, 0.8, 0.8);\n"
           "surface floor diffuse grey, " +
           road + ";\nsurface ceiling " + ceiling +
           ";\n"
           "blend opaque total;\n"
           "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n"
           "objectAdd wall (0, 1.5, 0), (0, -1, 0), ceiling, opaque;\n"
           "lightAdd rectangle (0, " +
           num(lampHeight) +
           ", 0) @ axes((1, 0, 0), (0, 0, -1), (0, 1, 0)), (1, 1), (16, 16, 16);\n"
           "camera parallel (32, 32), 4, (0, 1, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n";
}

struct BounceRoad {
    const char* road;
    const char* lines;
    double bias; // its measured share against path tracing
    // The standard deviation of its ratio from one draw to the next on each region, where measured.
    double noise[2];
};
// The photon map shown directly sums one bounce more than path tracing under the same depth
// limit (its first hits are delivered from the lamp): its limit is one below the reference's.
// Measured over two draws: the photon map shown directly 0.996 to 1.001 of path tracing, the final
// gathers, cached or not, 0.984 to 0.991 over both regions (their bias, 1.2 % low, is taken as
// measured). With the photons' power 5 % high the photon map read 1.046 to 1.051, the gathers
// 1.036 to 1.040: the tolerance lies half way.
BounceRoad const bounceRoads[] = {
    {"10000", "pm globalBuild 400000;\nsett recurse 9;\n", 0, {0, 0}},
    {"20001", "pm globalBuild 200000;\nfg rays 128;\n", -0.012, {0, 0}},
    {"21001", "pm globalBuild 200000;\nfg rays 128;\n", -0.012, {0, 0}},
};
// Under the glossy ceiling, measured over six draws (floor middle, whole floor): the photon map
// shown directly reads 0.941 +- 0.009 and 0.947 +- 0.004 of path tracing, the uncached gather
// 0.993 +- 0.009 and 0.994 +- 0.004; the cached gather, whose records lie beside the lamp's bright
// reflection, moved by 4 % from one draw to the next and is left out. With the lobe's photons 5 %
// stronger the photon map read 0.981 and 0.993; with the lobe 5 % brighter to the rays that gather
// for the floor (path tracing's and the gathers' alike) 0.885 and 0.894.
// The photon map's 5.5 % is the glossy lobe's own, not a fault: the ceiling weighs what a ray
// meeting it traces by the lobe's density about the ray's mirror direction, and hands a photon's
// whole power on in a direction drawn from that same density about the photon's mirror direction.
// Read as radiance by the ray and as power by the photon, one density makes two reflections: the
// photon's leaves the radiance the ray's would times cos(incoming) / cos(outgoing) at the ceiling.
// The lamp lies nearer the ceiling than the floor does, so its light comes in more slanted than it
// leaves for the floor and the photons give less: 0.944 and 0.949 of the rays' first bounce, worked
// out below (TheGlossyCeilingsFirstBounceFollowsItsLobeOnEachRoad), which both roads match.
BounceRoad const glossyBounceRoads[] = {
    {"10000", "pm globalBuild 400000;\nsett recurse 9;\n", -0.055, {0.0086, 0.0036}},
    {"20001", "pm globalBuild 200000;\nfg rays 128;\n", -0.007, {0.0093, 0.0037}},
};
std::string const pathTracing = "fg rays 1024;\nsett recurse 10;\n";

struct BounceRegion {
    const char* name;
    Area area;
};
BounceRegion const bounceRegions[] = {{"floor middle", {0.25, 0.25, 0.75, 0.75}},
                                      {"whole floor", {0, 0, 1, 1}}};

double const bounceTolerance = 0.02;

TEST_F(DirectLightClosedForm, LightOnlyBouncedToTheFloorHoldsAgainstPathTracing) {
    struct Ceiling {
        const char* name;
        std::string (*surface)(std::string const& road);
        std::vector<BounceRoad> roads;
    };
    std::vector<Ceiling> const ceilings = {
        {"diffuse",
         [](std::string const& road) { return "diffuse white, " + road; },
         {std::begin(bounceRoads), std::end(bounceRoads)}},
        {"glossy",
         [](std::string const&) { return std::string("qStatDReflect 30"); },
         {std::begin(glossyBounceRoads), std::end(glossyBounceRoads)}},
    };
    std::vector<RenderJob> jobs;
    for (Ceiling const& c : ceilings) {
        std::string const name = std::string(c.name) + "_";
        jobs.emplace_back(name + "direct", bounceScene("0", "", c.surface("0")));
        jobs.emplace_back(name + "paths", bounceScene("30100", pathTracing, c.surface("30100")));
        for (BounceRoad const& r : c.roads)
            jobs.emplace_back(name + r.road, bounceScene(r.road, r.lines, c.surface(r.road)));
    }
    renderJobs(dir, jobs, parallelRenders());
    for (RenderJob const& j : jobs)
        if (!j.ok) return;

    size_t at = 0;
    for (Ceiling const& c : ceilings) {
        SCOPED_TRACE(std::string("the ") + c.name + " ceiling");
        Picture const& direct = jobs[at].picture;
        Picture const& reference = jobs[at + 1].picture;
        for (size_t n = 0; n < std::size(bounceRegions); n++) {
            BounceRegion const& region = bounceRegions[n];
            // The lamp gives the floor nothing directly.
            Comparison d = compareArea(reference, direct, region.area, 1);
            ASSERT_GT(d.reference, 0.01) << region.name;
            EXPECT_LT(d.mean, 1e-6 * d.reference) << region.name << ": the floor is lit directly";
            for (size_t i = 0; i < c.roads.size(); i++) {
                BounceRoad const& road = c.roads[i];
                RenderJob const& job = jobs[at + 2 + i];
                Comparison k = compareArea(reference, job.picture, region.area, 4);
                double tolerance = std::max(bounceTolerance, 4 * road.noise[n]);
                EXPECT_NEAR(k.ratio(), 1 + road.bias, tolerance)
                    << job.name << ", " << region.name << ": " << k.mean << " against path tracing's "
                    << k.reference;
                std::printf("%-14s %-14s %.5f / %.5f = %.4f (sigma %.5f)\n", job.name.c_str(), region.name,
                            k.mean, k.reference, k.ratio(), k.sigma);
            }
        }
        at += 2 + c.roads.size();
    }
}

// ---- The glossy ceiling's first bounce on each road against its closed form. The ceiling's lobe
// has the density rho(a) = cos(x pi / 2w) / 4w per solid angle at the angle a from its axis, x =
// 1 - cos a up to its width w (30 makes w = 1 - sin(atan2(1, 30 x 1.0203839540481567)), 0.967).
// A ray from the floor point p that meets the ceiling at c reads the lamp's radiance Le weighed by
// rho about the ray's mirror direction: L(c -> p) = integral over the lamp of Le rho dw. A photon
// from the lamp goes on with its whole power in a direction drawn from rho about its own mirror
// direction, so that the ceiling's radiant intensity per unit area towards p is the integral of
// Le cos(in) rho dw, and its radiance that over cos(out): the same integral with cos(in) / cos(out)
// inside. The floor (albedo 0.2) shows 0.2 / pi of the irradiance either sends it. Path tracing at
// depth 2 and the photon map at depth 1 count this bounce alone. With the lamp 1 below the ceiling
// (the bounce test's scene) the photons' closed form is 0.944 (floor middle) and 0.949 (whole floor)
// of the rays'; with the lamp half as far 0.864 and 0.882. Measured over five draws: every region
// of either road 0.991 to 1.003 of its closed form. With the photons' power 5 % high the photon map
// read 1.046 to 1.048; with the lobe 5 % brighter to the rays path tracing 1.041 to 1.048; photons
// carried as the rays read (their power times cos(out) / cos(in)) 1.051 to 1.152.
struct GlossyFirstBounce {
    double rays = 0, photons = 0;
};
GlossyFirstBounce glossyFirstBounce(double lampHeight, double px, double pz) {
    double const w = 1 - std::sin(std::atan2(1.0, 30 * 1.0203839540481567));
    double const lamp = 16, albedo = 0.2, ceiling = 1.5, drop = ceiling - lampHeight;
    auto rho = [&](double cosAngle) {
        double x = 1 - std::max(0.0, cosAngle);
        return x <= w ? std::cos(x * pi / (2 * w)) / (4 * w) : 0.0;
    };
    // Midpoint sums over the ceiling (what lies past 10 adds less than 0.1 %) and the lamp.
    double const step = 0.25, reach = 10;
    int const cells = static_cast<int>(2 * reach / step), lampCells = 6;
    GlossyFirstBounce e;
    for (int i = 0; i < cells; i++)
        for (int j = 0; j < cells; j++) {
            P3 c{-reach + (i + 0.5) * step, ceiling, -reach + (j + 0.5) * step};
            P3 d = c - P3{px, 0, pz};
            double r2 = dot(d, d), cosOut = ceiling / std::sqrt(r2);
            // The floor's cosine, the ceiling's and the area over the squared distance.
            double view = cosOut * cosOut * step * step / r2;
            P3 axis = unit(P3{d.x, -d.y, d.z});
            double rays = 0, photons = 0;
            for (int a = 0; a < lampCells; a++)
                for (int b = 0; b < lampCells; b++) {
                    P3 l{-0.5 + (a + 0.5) / lampCells, lampHeight, -0.5 + (b + 0.5) / lampCells};
                    P3 q = l - c;
                    double q2 = dot(q, q), cosIn = drop / std::sqrt(q2); // the lamp's cosine too
                    double light = lamp * rho(dot(axis, unit(q))) * cosIn / q2 / (lampCells * lampCells);
                    rays += light;
                    photons += light * cosIn / cosOut;
                }
            e.rays += rays * view;
            e.photons += photons * view;
        }
    e.rays *= albedo / pi;
    e.photons *= albedo / pi;
    return e;
}

TEST_F(DirectLightClosedForm, TheGlossyCeilingsFirstBounceFollowsItsLobeOnEachRoad) {
    double const lampHeights[] = {0.5, 1.0};
    std::string const ceiling = "qStatDReflect 30";
    std::vector<RenderJob> jobs;
    for (double h : lampHeights) {
        std::string name = "first_bounce_" + num(h) + "_";
        jobs.emplace_back(name + "paths",
                          bounceScene("30100", "fg rays 1024;\nsett recurse 2;\n", ceiling, h));
        jobs.emplace_back(name + "photons",
                          bounceScene("10000", "pm globalBuild 400000;\nsett recurse 1;\n", ceiling, h));
    }
    renderJobs(dir, jobs, parallelRenders());
    for (RenderJob const& j : jobs)
        if (!j.ok) return;

    // The closed forms on a 16 by 16 grid over the picture (the camera's 4 by 4 of floor about the
    // origin), each point the centre of 2 by 2 pixels; the scene is mirror-symmetric about both
    // axes, so one quadrant gives them all.
    int const grid = 16;
    for (size_t i = 0; i < std::size(lampHeights); i++) {
        double middle[2] = {0, 0}, whole[2] = {0, 0};
        for (int a = grid / 2; a < grid; a++)
            for (int b = grid / 2; b < grid; b++) {
                GlossyFirstBounce e =
                    glossyFirstBounce(lampHeights[i], -2 + (a + 0.5) * 4 / grid, -2 + (b + 0.5) * 4 / grid);
                whole[0] += e.rays, whole[1] += e.photons;
                if (a < 3 * grid / 4 && b < 3 * grid / 4) middle[0] += e.rays, middle[1] += e.photons;
            }
        double const wholeCount = grid * grid / 4, middleCount = grid * grid / 16;
        for (int road = 0; road < 2; road++) {
            RenderJob const& job = jobs[2 * i + road];
            double expected[2] = {middle[road] / middleCount, whole[road] / wholeCount};
            for (size_t n = 0; n < std::size(bounceRegions); n++) {
                BounceRegion const& region = bounceRegions[n];
                Comparison k = compareArea(job.picture, job.picture, region.area, 4); // its mean alone
                double ratio = k.mean / expected[n];
                EXPECT_NEAR(ratio, 1, bounceTolerance) << job.name << ", " << region.name << ": " << k.mean
                                                       << " against the closed form's " << expected[n];
                std::printf("%-24s %-14s %.5f / %.5f = %.4f\n", job.name.c_str(), region.name, k.mean,
                            expected[n], ratio);
            }
        }
    }
}

} // namespace

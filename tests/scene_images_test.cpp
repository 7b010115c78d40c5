// The lit scene scripts of scenes/ rendered by the built vornbench through a camera the test adds,
// saved as PNG, read back and checked against what the scene's geometry and lights say the
// picture must show at chosen world points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

struct V {
    double x, y, z;
};
V operator-(V a, V b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V operator+(V a, V b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V operator*(V a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double dot(V a, V b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The camera both scenes are seen through: 96 x 72 pixels, focal length 80 pixels, the eye at
// (0, 7, 8) looking down at (0, 1, 0) along (0, -0.6, -0.8); image rows grow along (0, -0.8, 0.6)
// and columns along +x.
constexpr int W = 96, H = 72;
constexpr double focal = 80.0;
const V eye{0, 7, 8}, right{1, 0, 0}, down{0, -0.8, 0.6}, ahead{0, -0.6, -0.8};
const char* const cameraLine =
    "camera perspective (96, 72), 80, (0, 7, 8) @ axes((1, 0, 0), (0, -0.8, 0.6), (0, -0.6, -0.8));\n";

// The pixel a world point projects into.
Pixel project(V p) {
    V v = p - eye;
    double z = dot(v, ahead);
    return {static_cast<int>(std::floor(W / 2.0 + focal * dot(v, right) / z)),
            static_cast<int>(std::floor(H / 2.0 + focal * dot(v, down) / z))};
}

// The pixel a world point projects into for a camera at eye looking down -z (rows growing down
// along -y, columns along +x), of the test camera's size and focal length.
Pixel projectFront(V p, V eye) {
    V v = p - eye;
    double z = -v.z;
    return {static_cast<int>(std::floor(W / 2.0 + focal * v.x / z)),
            static_cast<int>(std::floor(H / 2.0 - focal * v.y / z))};
}

// Whether the segment from a to b passes through the unit sphere around c.
bool crossesSphere(V a, V b, V c) {
    V d = b - a;
    double t = dot(c - a, d) / dot(d, d);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    V q = a + d * t - c;
    return dot(q, q) < 1.0;
}

class SceneImages : public testing::Test {
protected:
    // Renders the scene file through the camera into name.png and reads it back.
    void render(const char* scene, const char* name) {
        std::string text = readFile(std::string(VORN_SCENES_DIR) + "/" + scene);
        ASSERT_FALSE(text.empty()) << scene;
        renderText(text + "\n" + cameraLine, name, W, H);
    }

    // Renders a scene text that sets its own camera of width x height pixels; the statements
    // after run once the frame is rendered.
    void renderText(std::string const& text, const char* name, int width, int height,
                    const char* after = "") {
        ASSERT_TRUE(dir.ok());
        std::string script = dir.path() + "/" + name + ".vs";
        std::ofstream(script) << text << "sett outputTo \"" << name << ".png\";\nrender;\n" << after;
        ProgramRun run = runVornbench(dir.path(), script);
        output = run.output;
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("*** Frame rendering done."), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        ASSERT_TRUE(loadPng(dir.path() + "/" + name + ".png", picture));
        ASSERT_EQ(picture.width, width);
        ASSERT_EQ(picture.height, height);
    }

    // How often the text appears in what the last run printed.
    size_t printedCount(std::string const& text) const {
        size_t n = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            ++n;
        return n;
    }

    TempDir dir{"vornbench_scenes"};
    Image picture;
    std::string output; // what the last run printed
};

// Three unit spheres on the floor y = 0 (diffuse red at x = -2.5, mirror at 0, glass at 2.5),
// a fall-off point light at (0, 6, 2) and a spot light at (-2.5, 5, 0) shining straight down.
TEST_F(SceneImages, SpheresOnAFloor) {
    render("spheres_on_a_floor.vs", "spheres");
    const V red{-2.5, 1, 0}, mirror{0, 1, 0}, point{0, 6, 2}, spot{-2.5, 5, 0};

    // The red sphere's top faces both lights; a point low on its front faces away from both
    // (its normal (0, -0.287, 0.958) has a negative dot with the way to each light).
    V top = red + V{0, 1, 0};
    V n{0, -0.287, 0.958};
    V low = red + n;
    ASSERT_LT(dot(n, point - low), 0.0);
    ASSERT_LT(dot(n, spot - low), 0.0);
    Rgb lit = picture.at(project(top)), unlit = picture.at(project(low));
    EXPECT_GT(lit.r, 0.15);
    EXPECT_GT(lit.r, 2 * lit.g) << "the diffuse sphere is red";
    EXPECT_GT(lit.r, 2 * lit.b);
    EXPECT_LT(unlit.r, 0.05) << "its side away from the lights is dark";

    // The mirror's top reflects the view ray up to the white back wall: grey, not red.
    Rgb shine = picture.at(project(mirror + V{0, 1, 0}));
    EXPECT_GT(shine.g, 0.05);
    EXPECT_NEAR(shine.r, shine.g, 0.05) << "the mirror shows no colour of its own";
    EXPECT_NEAR(shine.b, shine.g, 0.05);

    // In front of the red sphere the floor lies in the sphere's shadow from the spot light at
    // z = 0.9 and in its light at z = 1.45 (the shadow reaches 1.29); both see the point light
    // and the eye.
    V shadow{-2.5, 0, 0.9}, sunny{-2.5, 0, 1.45};
    ASSERT_TRUE(crossesSphere(shadow, spot, red));
    ASSERT_FALSE(crossesSphere(sunny, spot, red));
    for (V p : {shadow, sunny}) {
        ASSERT_FALSE(crossesSphere(p, point, red));
        ASSERT_FALSE(crossesSphere(p, eye, red));
    }
    Rgb dark = picture.at(project(shadow)), bright = picture.at(project(sunny));
    EXPECT_GT(bright.g, dark.g + 0.15) << "the floor is darker where the red sphere's shadow falls";
    EXPECT_GT(dark.g, 0.02) << "the point light still reaches the shadow of the spot light";
}
// A tube's side is met where the ray's distance from the axis equals the radius, a test on the
// squared radius: a tube of radius -1 is the tube of radius 1, drawn alike to the byte, under
// direct light and under global illumination. The tube lies along x through (0, 1, 0) under a
// point light at (0, 6, 4); the camera sees its lit side facing (0, 0.6, 0.8), and past its
// outline toward (0, 1, 2) nothing but the black background.
TEST_F(SceneImages, ATubeOfNegativeRadiusIsTheTubeOfItsSize) {
    const struct {
        const char* what;
        const char* surface;
    } cases[] = {
        {"shaded", "surface s shaded w;\n"},
        {"gathered", "pm globalBuild 20000;\nfg rays 32;\nfg prerender 0.5, 2, 0.1;\nfg gradientsFlags 1;\n"
                     "surface s diffuse w, 21001;\n"},
    };
    for (auto const& c : cases) {
        std::string pictures[2];
        for (int i = 0; i < 2; i++) {
            std::string const radius = i == 0 ? "1" : "-1";
            std::string const name = std::string(c.what) + (i == 0 ? "_plus" : "_minus");
            renderText(std::string("texture w color (0.8, 0.8, 0.8);\n") + c.surface +
                           "blend b total;\n"
                           "objectAdd tube (-2, 1, 0) @ axes((0, 1, 0), (0, 0, 1), (1, 0, 0)), " +
                           radius + ", 4, s, b;\nlightAdd point (0, 6, 4), (1, 1, 1);\n" + cameraLine,
                       name.c_str(), W, H);
            if (HasFatalFailure()) return;
            EXPECT_GT(picture.at(project({0, 1.6, 0.8})).g, 0.2)
                << c.what << " radius " << radius << ": the lit side";
            EXPECT_LT(picture.at(project({0, 1, 2})).g, 0.02)
                << c.what << " radius " << radius << ": past the tube";
            pictures[i] = readFile(dir.path() + "/" + name + ".png");
        }
        EXPECT_FALSE(pictures[0].empty());
        EXPECT_TRUE(pictures[0] == pictures[1]) << c.what << ": the two radii draw different pictures";
    }
}

// Looking down -z from (0, 0, 10) at a wall z = -5 that emits (0.3, 0.6, 0.9). In front of it a
// glass ball of index 1 (no bending) at (-2, 0, 0) whose body absorbs with distances (2, 4, 8),
// and two reference balls that emit what the picture must show: at (2, 0, 0) the wall's light
// after the 2 units of glass a ray through the ball's centre crosses, exp(-2 / d) per channel;
// at (0, 2.5, 0) a plainly coloured ball of the wall's colour. An emitter seen directly shows
// its emission, as a colour surface does; light through an absorbing body falls off as
// exp(-t / d).
TEST_F(SceneImages, EmittersAndAbsorbingGlass) {
    const double c[3] = {0.3, 0.6, 0.9}, d[3] = {2, 4, 8};
    std::ostringstream scene;
    scene.precision(9);
    scene << "texture glow color (0.3, 0.6, 0.9);\n"
          << "texture dimmed color (" << c[0] * std::exp(-2 / d[0]) << ", " << c[1] * std::exp(-2 / d[1])
          << ", " << c[2] * std::exp(-2 / d[2]) << ");\n"
          << "surface lamp light glow;\nsurface dimmedLamp light dimmed;\nsurface painted color glow;\n"
          << "surface tinted glassTransparent2 1, (2, 4, 8);\n"
          << "blend opaque total;\nblend clear none;\n"
          << "objectAdd wall (0, 0, -5), (0, 0, 1), lamp, opaque;\n"
          << "objectAdd sphere (-2, 0, 0), 1, tinted, clear;\n"
          << "objectAdd sphere (2, 0, 0), 1, dimmedLamp, opaque;\n"
          << "objectAdd sphere (0, 2.5, 0), 1, painted, opaque;\n"
          << "camera perspective (96, 72), 80, (0, 0, 10) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    renderText(scene.str(), "emitters", W, H);
    if (HasFatalFailure()) return;
    auto at = [&](V p) { return picture.at(projectFront(p, V{0, 0, 10})); };
    Rgb wall = at(V{-4, 3, -5}), painted = at(V{0, 2.5, 1}), through = at(V{-2, 0, 1}),
        dimmed = at(V{2, 0, 1});
    EXPECT_GT(wall.b, wall.g);
    EXPECT_GT(wall.g, wall.r);
    // The emitter and the colour surface go through the same output: one value each.
    EXPECT_NEAR(wall.r, painted.r, 1.5 / 255);
    EXPECT_NEAR(wall.g, painted.g, 1.5 / 255);
    EXPECT_NEAR(wall.b, painted.b, 1.5 / 255);
    // Through the glass the wall is dimmed as the reference emits, each channel by its own
    // distance; a pixel's rays cross a little less than 2 units, so the glass may be a shade
    // brighter.
    EXPECT_NEAR(through.r, dimmed.r, 3.0 / 255);
    EXPECT_NEAR(through.g, dimmed.g, 3.0 / 255);
    EXPECT_NEAR(through.b, dimmed.b, 3.0 / 255);
    EXPECT_LT(through.r, wall.r - 0.1) << "the glass absorbs";
    EXPECT_LT(through.g, wall.g);
    EXPECT_LT(through.b, wall.b);
}

// Balls of materials made by `material` and set by `materialSet`, seen from the front through
// (0, 0, 10) before a back wall z = -5 that emits (0.3, 0.6, 0.9), with a wall behind the camera
// (z = 12, facing the scene) that emits (0.2, 0.7, 0.3) and a point light above the camera. The
// matte balls, placed mirror-wise about the light, differ only in their diffuse amount (0.8 and
// 0.2) and show it in proportion; the
// mirror (no diffuse, full reflection) shows at its centre the wall behind the camera; the clear
// ball (no diffuse, full transparency, index 1) shows the back wall through it; a ball of no
// diffuse, reflection or transparency stays black.
TEST_F(SceneImages, MaterialAmountsChangeThePicture) {
    std::ostringstream scene;
    scene << "texture back color (0.3, 0.6, 0.9);\ntexture front color (0.2, 0.7, 0.3);\n"
          << "surface backLamp light back;\nsurface frontLamp light front;\n"
          << "blend opaque total;\nblend clear none;\n"
          << "objectAdd wall (0, 0, -5), (0, 0, 1), backLamp, opaque;\n"
          << "objectAdd wall (0, 0, 12), (0, 0, -1), frontLamp, opaque;\n"
          << "material full;\n"
          << "material dim;\nmaterialSet dim diffuse 0.2;\n"
          << "material red;\nmaterialSet red color (1, 0.2, 0.2);\n"
          << "material mirror;\nmaterialSet mirror diffuse 0;\nmaterialSet mirror reflection 1;\n"
          << "material glass;\nmaterialSet glass diffuse 0;\nmaterialSet glass transparency 1;\n"
          << "material black;\nmaterialSet black diffuse 0;\n"
          << "surface sFull fromShader full;\nsurface sDim fromShader dim;\nsurface sRed fromShader red;\n"
          << "surface sMirror fromShader mirror;\nsurface sGlass fromShader glass;\n"
          << "surface sBlack fromShader black;\n"
          << "objectAdd sphere (-1.1, 0, 0), 0.9, sFull, opaque;\n"
          << "objectAdd sphere (1.1, 0, 0), 0.9, sDim, opaque;\n"
          << "objectAdd sphere (-3.3, 0, 0), 0.9, sMirror, opaque;\n"
          << "objectAdd sphere (3.3, 0, 0), 0.9, sGlass, clear;\n"
          << "objectAdd sphere (-1.1, 2.2, 0), 0.9, sRed, opaque;\n"
          << "objectAdd sphere (1.1, 2.2, 0), 0.9, sBlack, opaque;\n"
          << "lightAdd fadePoint (0, 1, 9), (400, 400, 400);\n"
          << "camera perspective (96, 72), 80, (0, 0, 10) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    renderText(scene.str(), "materials", W, H);
    if (HasFatalFailure()) return;
    const V eye{0, 0, 10};
    auto at = [&](V p) { return picture.at(projectFront(p, eye)); };
    const Rgb backWall{0.3, 0.6, 0.9}, frontWall{0.2, 0.7, 0.3};
    auto near = [](Rgb a, Rgb b, double tolerance, const char* what) {
        EXPECT_NEAR(a.r, b.r, tolerance) << what;
        EXPECT_NEAR(a.g, b.g, tolerance) << what;
        EXPECT_NEAR(a.b, b.b, tolerance) << what;
    };
    near(at(V{-4.5, 2.5, -5}), backWall, 2.0 / 255, "the back wall shows its emission");

    // Mirror images about the light's plane x = 0: the picture follows the diffuse amount
    // (0.2 / 0.8).
    Rgb full = at(V{-1.1, 0, 0.9}), dim = at(V{1.1, 0, 0.9});
    EXPECT_GT(full.g, 0.2) << "a default material is lit";
    EXPECT_NEAR(full.r, full.b, 2.0 / 255) << "and white";
    EXPECT_NEAR(dim.g / full.g, 0.25, 0.03) << "a quarter of the diffuse gives a quarter of the light";

    // The colour tints the diffuse light.
    Rgb red = at(V{-1.1, 2.2, 0.9});
    EXPECT_GT(red.r, 0.2);
    EXPECT_NEAR(red.g / red.r, 0.2, 0.03);
    EXPECT_NEAR(red.b / red.r, 0.2, 0.03);

    // The mirror's centre reflects the view ray straight back to the wall behind the camera.
    near(at(V{-3.3, 0, 0.9}), frontWall, 0.04, "the mirror shows the wall behind the camera");
    // Through the clear ball of index 1 the view ray goes on unbent to the back wall.
    near(at(V{3.3, 0, 0.9}), backWall, 0.04, "the clear ball shows the back wall");
    // Neither diffuse, reflection nor transparency: nothing comes back.
    Rgb black = at(V{1.1, 2.2, 0.9});
    EXPECT_LT(std::max({black.r, black.g, black.b}), 2.0 / 255);
}

// Two translucent balls of the same albedo under a point light straight above between them, seen
// from the front: each glows where the light falls on it, and below its equator, where no light
// falls, the ball whose light diffuses further under the surface (longer mean free paths) shows
// light that has bled round from the lit half; the ball of short paths stays nearly dark there.
TEST_F(SceneImages, TranslucentBallsBleedLightPastTheirShadowLine) {
    std::ostringstream scene;
    scene << "texture white color (1, 1, 1);\n"
          << "surface matte shaded white;\n"
          << "surface thin sss (0.05, 0.05, 0.05), (1, 1, 1), 1.3, white, matte;\n"
          << "surface deep sss (0.2, 0.2, 0.2), (4, 4, 4), 1.3, white, matte;\n"
          << "blend opaque total;\n"
          << "objectAdd sphere (-1.5, 1, 0), 1, thin, opaque;\n"
          << "objectAdd sphere (1.5, 1, 0), 1, deep, opaque;\n"
          << "lightAdd fadePoint (0, 6, 0), (400, 400, 400);\n"
          << "camera perspective (96, 72), 80, (0, 1, 8) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    renderText(scene.str(), "translucent", W, H);
    if (HasFatalFailure()) return;
    auto at = [&](V p) { return picture.at(projectFront(p, V{0, 1, 8})); };
    const V thin{-1.5, 1, 0}, deep{1.5, 1, 0}, light{0, 6, 0};
    // 45 degrees above the equator the balls face the light; 35 degrees below they face away.
    const V up{0, 0.70710678, 0.70710678}, below{0, -0.57357644, 0.81915204};
    for (V c : {thin, deep}) {
        ASSERT_GT(dot(up, light - (c + up)), 0.0);
        ASSERT_LT(dot(below, light - (c + below)), 0.0);
    }
    Rgb thinLit = at(thin + up), deepLit = at(deep + up);
    EXPECT_GT(thinLit.g, 0.1) << "a translucent ball is lit where the light falls";
    EXPECT_GT(deepLit.g, 0.1);
    Rgb thinDark = at(thin + below), deepDark = at(deep + below);
    EXPECT_GT(deepDark.g, 0.02) << "light bleeds past the shadow line";
    EXPECT_GT(deepDark.g, thinDark.g + 0.015) << "and further with longer mean free paths";
}

// A glossy floor y = 0 under a point light at (0, 3, -2), seen through the test camera. The
// floor shows the light through the cosine lobe about the mirrored view direction, falling off
// with the square of the distance: the brightest point along x = 0 is where
// lobe(1 - A.L) / r^2 peaks, A the view direction mirrored by the floor, L the unit direction
// to the light at distance r; the lobe is cos(x pi / 2w) / w within its width w, and w grows with
// the blur amount, and so does the highlight.
TEST_F(SceneImages, GlossyHighlightFallsWhereTheLobeMeetsTheLightAndSpreadsWithTheBlur) {
    const V light{0, 3, -2};
    // Powers that keep each peak below white, so that the picture's top is the lobe's.
    const double amounts[2] = {0.3, 1.5}, powers[2] = {3, 20};
    int lit[2] = {0, 0};
    for (int k = 0; k < 2; k++) {
        const double w = 1 - std::sin(std::atan2(1.0, amounts[k] * 1.0203839540481567));
        auto seen = [&](V p) {
            V d = p - eye, l = light - p;
            d = d * (1 / std::sqrt(dot(d, d)));
            double r2 = dot(l, l);
            l = l * (1 / std::sqrt(r2));
            double x = 1 - std::fmax(0.0, d.x * l.x - d.y * l.y + d.z * l.z);
            return x <= w ? std::cos(x * 1.5707963 / w) / w / r2 : 0.0;
        };
        double peak = -1, peakZ = 0;
        for (double z = -3; z <= 3; z += 0.005)
            if (seen(V{0, 0, z}) > peak) {
                peak = seen(V{0, 0, z});
                peakZ = z;
            }
        std::ostringstream scene;
        scene << "surface shiny dReflect " << amounts[k] << ";\nblend opaque total;\n"
              << "objectAdd wall (0, 0, 0), (0, 1, 0), shiny, opaque;\n"
              << "lightAdd fadePoint (0, 3, -2), (" << powers[k] << ", " << powers[k] << ", " << powers[k]
              << ");\n"
              << cameraLine;
        renderText(scene.str(), k ? "glossy_wide" : "glossy_narrow", W, H);
        if (HasFatalFailure()) return;
        double best = -1;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                Rgb px = picture.at(Pixel{x, y});
                best = std::fmax(best, px.r + px.g + px.b);
            }
        // The extent of the highlight: the pixels above half its top.
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                Rgb px = picture.at(Pixel{x, y});
                if (px.r + px.g + px.b > 0.5 * best) lit[k]++;
            }
        // The middle of the pixels at the top value (8-bit steps flatten a wide peak).
        double sx = 0, sy = 0, n = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                Rgb px = picture.at(Pixel{x, y});
                if (px.r + px.g + px.b >= best - 3.5 / 255) {
                    sx += x;
                    sy += y;
                    n++;
                }
            }
        Pixel expected = project(V{0, 0, peakZ});
        EXPECT_GT(best, 0.3) << amounts[k];
        EXPECT_LT(best, 2.9) << amounts[k];
        EXPECT_NEAR(sx / n, expected.x + 0.5, 1.5) << amounts[k];
        EXPECT_NEAR(sy / n, expected.y + 0.5, 2.0) << amounts[k] << " at z = " << peakZ;
        // Where the lobe does not reach the light the floor shows nothing of it.
        int checked = 0;
        for (V p : {V{3, 0, 2.5}, V{-4, 0, 4}, V{0, 0, -4.5}}) {
            if (seen(p) > 0) continue;
            Rgb away = picture.at(project(p));
            EXPECT_LT(away.r + away.g + away.b, 0.02) << amounts[k];
            checked++;
        }
        EXPECT_GT(checked, 0) << amounts[k];
    }
    EXPECT_GT(lit[1], 2 * lit[0]) << "the wider lobe spreads the highlight";
}

// A glass ball of radius 0.6 at (0, 1.2, 0), 2 units under a point light, casts a shadow on the
// floor that reaches about 1 unit from the middle; the light it refracts converges beneath it.
// A plain diffuse floor is dark there; a caustics-shaded one shows the caustic, while away from
// the ball both floors get the same direct light.
TEST_F(SceneImages, AGlassBallThrowsACausticIntoItsShadow) {
    auto scene = [](const char* floorKind) {
        return std::string("texture white color (0.8, 0.8, 0.8);\n"
                           "surface floor ") +
               floorKind +
               " white;\n"
               "surface glass glass2 1.5;\n"
               "blend opaque total;\n"
               "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n"
               "objectAdd sphere (0, 1.2, 0), 0.6, glass, opaque;\n"
               "lightAdd fadePoint (0, 3.2, 0), (300, 300, 300);\n" +
               cameraLine;
    };
    renderText(scene("shaded"), "plain_floor", W, H);
    if (HasFatalFailure()) return;
    Image plain = picture;
    renderText(scene("cShaded"), "caustic_floor", W, H);
    if (HasFatalFailure()) return;
    // The brightest pixel near the middle of the shadow, and one in the open.
    auto brightest = [](Image const& im, V at) {
        Pixel c = project(at);
        double best = 0;
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++) {
                Rgb px = im.at(Pixel{c.x + dx, c.y + dy});
                best = std::fmax(best, (px.r + px.g + px.b) / 3);
            }
        return best;
    };
    const V under{0, 0, 0}, open{2.5, 0, 1.5};
    // Scaled by 1 / 0.6 the ball is a unit sphere: the eye sees past it to the floor beneath.
    ASSERT_FALSE(crossesSphere(under * (1 / 0.6), eye * (1 / 0.6), V{0, 1.2, 0} * (1 / 0.6)));
    EXPECT_LT(brightest(plain, under), 0.02) << "the ball's shadow";
    EXPECT_GT(brightest(picture, under), 0.3) << "the caustic in it";
    Rgb a = plain.at(project(open)), b = picture.at(project(open));
    EXPECT_GT(a.g, 0.1);
    EXPECT_NEAR(b.g, a.g, 0.02) << "no caustic away from the ball";
}

// Flat pieces on a grey floor: a green triangle around (-2, 0.67, 0) and a blue hexagon around
// (1.5, 0.87, 0), both standing in the plane z = 0, in front of a mirror 3 units high at z = -3.
TEST_F(SceneImages, PolygonsUnderTheSun) {
    render("polygons_under_the_sun.vs", "polygons");
    Rgb leaf = picture.at(project(V{-2, 0.67, 0}));
    EXPECT_GT(leaf.g, 0.1);
    EXPECT_GT(leaf.g, 2 * leaf.r) << "the triangle is green";
    EXPECT_GT(leaf.g, 2 * leaf.b);
    Rgb sky = picture.at(project(V{1.5, 0.87, 0}));
    EXPECT_GT(sky.b, 0.1);
    EXPECT_GT(sky.b, 2 * sky.r) << "the hexagon is blue";
    EXPECT_GT(sky.b, 2 * sky.g);
    // The ray through the top row's middle passes above the mirror's top edge (height 4.3 at
    // z = -3) and meets the floor plane only far beyond the floor's back edge (z = -5): nothing.
    Rgb none = picture.at(Pixel{W / 2, 1});
    EXPECT_EQ(none.r + none.g + none.b, 0.0) << "background where nothing is hit";
}

// A 6 x 4 floor quad made of two triangles meeting along the diagonal from (-3, 0, -2) to
// (3, 0, 2), shown by its normal with the triangle edges drawn over it: the upward normal is
// (0.5, 1, 0.5) as a colour all over the floor, and a black line runs along the shared diagonal,
// where neither triangle stops (no pixel there is partly background). Eight render threads share
// the one surface (the test runs clean under ThreadSanitizer).
TEST_F(SceneImages, WireFrameDrawsTheSharedEdgeOverTheNormalColour) {
    renderText("threads 8;\n"
               "surface wire wireNormal;\n"
               "blend opaque total;\n"
               "objectAdd triangle (-3, 0, -2), (3, 0, 2), (3, 0, -2), wire, opaque;\n"
               "objectAdd triangle (-3, 0, -2), (-3, 0, 2), (3, 0, 2), wire, opaque;\n" +
                   std::string(cameraLine),
               "wire_frame", W, H);
    if (HasFatalFailure()) return;
    // Well inside each triangle, a dozen pixels from every edge.
    for (V inside : {V{1.5, 0, -1}, V{-1.5, 0, 1}}) {
        Rgb px = picture.at(project(inside));
        EXPECT_NEAR(px.r, 0.5, 0.03) << inside.x;
        EXPECT_NEAR(px.g, 1.0, 0.03) << inside.x;
        EXPECT_NEAR(px.b, 0.5, 0.03) << inside.x;
    }
    // Along the diagonal the darkest pixel of each 3 x 3 neighbourhood shows the wire.
    for (double t : {-0.5, 0.0, 0.5}) {
        Pixel c = project(V{3 * t, 0, 2 * t});
        double darkest = 3.0;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                Rgb px = picture.at(Pixel{c.x + dx, c.y + dy});
                darkest = std::min(darkest, px.r + px.g + px.b);
            }
        EXPECT_LT(darkest, 0.5) << "the wire crosses the floor at t = " << t;
    }
}

// A white floor lit only by a small spot-shaped rectangle 4 units above (0, 0, 0), facing down and
// held to a cone of 20 degrees: its light lands within 4 tan 20 = 1.46 of the point below it, and
// nowhere further out.
TEST_F(SceneImages, SpotRectangleLightsOnlyInsideItsCone) {
    renderText("texture white color (0.8, 0.8, 0.8);\n"
               "surface floor shaded white;\n"
               "blend opaque total;\n"
               "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n"
               "lightAdd rectangleSpot (0, 4, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (0.3, 0.3), (400, "
               "400, 400),"
               " 0.3, 0.349066;\n" +
                   std::string(cameraLine),
               "spot_rectangle", W, H);
    if (HasFatalFailure()) return;
    for (V inside : {V{0, 0, 0}, V{0.8, 0, 0}, V{-0.8, 0, 0.5}}) {
        Rgb px = picture.at(project(inside));
        EXPECT_GT(px.g, 0.1) << "lit inside the cone at " << inside.x << ", " << inside.z << ": " << px.g;
    }
    for (V outside : {V{2.5, 0, 0}, V{-2.5, 0, 0}, V{0, 0, 2.5}}) {
        Rgb px = picture.at(project(outside));
        EXPECT_EQ(px.r + px.g + px.b, 0.0) << "dark outside the cone at " << outside.x << ", " << outside.z;
    }
}

// A photometric profile of a narrow beam (1000 cd from 0 to 20 degrees off the axis, falling to
// 0 at 30) hangs 3 units over the floor with its axis pointing down: the floor is lit inside the
// beam (the edge, 30 degrees, lies 1.73 units out), dimmer where the profile falls off, and dark
// beyond it.
TEST_F(SceneImages, PhotometricLightDrawsItsProfileOnTheFloor) {
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.path() + "/beam.ies") << "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 4 1 1 2 0 0 0\n1 1 60\n"
                                               "0 20 30 90\n0\n1000 1000 0 0\n";
    renderText("texture white color (0.8, 0.8, 0.8);\n"
               "surface floor shaded white;\n"
               "blend opaque total;\n"
               "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n"
               "shOb beam ies 'beam.ies';\n"
               "lightAdd ies beam, (0, 3, 0) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n" +
                   std::string(cameraLine),
               "ies", W, H);
    if (HasFatalFailure()) return;
    // Along +x: 0 and 18 degrees (full beam), 27 degrees (a third of it), 36 and 45 degrees (none).
    double const centre = picture.at(project(V{0, 0, 0})).g, inner = picture.at(project(V{1.0, 0, 0})).g,
                 edge = picture.at(project(V{1.5, 0, 0})).g;
    EXPECT_GT(centre, 0.2);
    EXPECT_GT(inner, 0.5 * centre);
    EXPECT_LT(inner, centre);
    EXPECT_GT(edge, 0.05);
    EXPECT_LT(edge, 0.75 * inner);
    for (V outside : {V{2.2, 0, 0}, V{3, 0, 0}, V{-2.4, 0, 0}, V{0, 0, 2.2}}) {
        Rgb px = picture.at(project(outside));
        EXPECT_EQ(px.r + px.g + px.b, 0.0) << "dark beyond the beam at " << outside.x << ", " << outside.z;
    }
}

// Photometric profiles with a box-shaped opening (0.2 m a side) 2 units over a white floor, axis
// pointing down, rendered in each of the light's models: the box of six faces, the rectangle,
// the line and the point (flags 0 to 3). Small against the distance, every model must light the
// floor as the point does: in proportion to I(theta) cos(theta) / r^2, with I the profile's
// intensity towards the floor point. One profile sends the same everywhere; the other sends
// 1000 cd straight down, 700 at 45 degrees and nothing from 90 degrees on, so a model that
// looked its profile up along another direction, or asked it at 90 degrees alone, goes wrong.
TEST_F(SceneImages, PhotometricModelsLightTheFloorAlike) {
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.path() + "/uniform.ies")
        << "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 3 1 1 2 0.2 0.2 0.2\n1 1 60\n"
           "0 90 180\n0\n1000 1000 1000\n";
    std::ofstream(dir.path() + "/down.ies")
        << "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 5 1 1 2 0.2 0.2 0.2\n1 1 60\n"
           "0 45 90 135 180\n0\n1000 700 0 0 0\n";
    struct Profile {
        const char* name;
        double (*intensity)(double degrees);
    };
    const Profile profiles[] = {
        {"uniform", [](double) { return 1000.0; }},
        {"down",
         [](double a) { return a < 45 ? 1000 - 300 * a / 45 : (a < 90 ? 700 * (90 - a) / 45 : 0.0); }},
    };
    // The floor seen straight down from 5 units, 64 x 64 pixels, focal length 32: column x shows
    // the floor point (x + 0.5 - 32) * 5 / 32 units along +x.
    double scale = 0; // picture value per unit of I cos / r^2, from the first render
    for (Profile const& profile : profiles)
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(std::string(profile.name) + " profile, flags " + std::to_string(mode));
            renderText(
                std::string(
                    "texture white color (1, 1, 1);\nsurface floor shaded white;\nblend opaque total;\n"
                    "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\nshOb p ies '") +
                    profile.name +
                    ".ies';\nlightAdd ies p, (0, 2, 0) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1)), (0.4, 0.4, "
                    "0.4), " +
                    std::to_string(mode) +
                    ";\ncamera perspective (64, 64), 32, (0, 5, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, "
                    "0));\n"
                    "sett imageSampler totalUniform 4;\n",
                "ies_models", 64, 64);
            if (HasFatalFailure()) return;
            for (int x : {32, 36, 40, 44, 48, 52}) {
                const double along = (x + 0.5 - 32) * 5 / 32, across = (32 + 0.5 - 32) * 5 / 32;
                const double r = std::sqrt(along * along + across * across + 4);
                const double theta = std::acos(2 / r) * 180 / M_PI;
                const double expected = profile.intensity(theta) * (2 / r) / (r * r);
                const double seen = picture.channel(x, 32, 1);
                if (scale == 0) scale = seen / expected;
                ASSERT_GT(scale, 0);
                EXPECT_NEAR(seen, scale * expected, 0.04 * scale * expected + 1.5 / 255)
                    << "column " << x << ", " << theta << " degrees off the axis";
            }
        }
}

// Photometric lights moving along x from -3 to 3 one unit over a white floor during the
// exposure (motion samples -6, -3, 3, 6: the middle two bound the exposure), seen straight down
// and sampled by random sub-frames. A moving fall-off point light smears its pool of light along
// its path; a photometric light of a uniform profile must smear alike in each of its models, a
// point, a line, a rectangle or a box of faces (the same share of the light in each stretch of
// the floor), and one whose profile sends light only downwards (turned down by its orientation
// samples) too. Seen at mid-exposure instead, each lights a pool around x = 0 only.
TEST_F(SceneImages, MovingPhotometricLightSmearsLikeAMovingPointLight) {
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.path() + "/uniform.ies")
        << "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 3 1 1 2 0.2 0.2 0.2\n1 1 60\n"
           "0 90 180\n0\n1000 1000 1000\n";
    std::ofstream(dir.path() + "/down.ies")
        << "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 5 1 1 2 0.2 0.2 0.2\n1 1 60\n"
           "0 45 90 135 180\n0\n1000 700 0 0 0\n";
    std::string const down = "axes((1, 0, 0), (0, -1, 0), (0, 0, -1))";
    std::string const path = "{(-6, 1, 0) @ " + down + ", (-3, 1, 0) @ " + down + ", (3, 1, 0) @ " + down +
                             ", (6, 1, 0) @ " + down + "}";
    // The share of the light in each eighth of the middle rows (1.25 units of floor each).
    auto shares = [&](std::string const& light, std::string const& sampling, const char* name) {
        renderText(
            "texture white color (1, 1, 1);\nsurface floor shaded white;\nblend opaque total;\n"
            "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\nshOb uniform ies 'uniform.ies';\n"
            "shOb down ies 'down.ies';\n" +
                light +
                "camera perspective (64, 64), 32, (0, 5, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n" +
                sampling,
            name, 64, 64);
        std::vector<double> bins(8, 0.0);
        double sum = 0, brightest = 0;
        for (int y = 28; y < 36; y++)
            for (int x = 0; x < 64; x++) {
                double v = picture.channel(x, y, 1);
                bins[static_cast<size_t>(x / 8)] += v;
                sum += v;
                brightest = std::max(brightest, v);
            }
        EXPECT_GT(sum, 1.0) << name << ": the floor is lit";
        EXPECT_LT(brightest, 0.97) << name << ": nothing is clipped";
        for (double& b : bins)
            b /= sum > 0 ? sum : 1;
        return bins;
    };
    std::string const blur = "sett imageSampler totalMbRandom 8 4;\n",
                      sharp = "sett imageSampler totalUniform 2;\n";
    std::vector<double> const point =
        shares("lightAdd fadePoint {(-6, 1, 0), (-3, 1, 0), (3, 1, 0), (6, 1, 0)}, (7, 7, 7);\n", blur,
               "moving_point");
    if (HasFatalFailure()) return;
    // The outer three eighths on each side (beyond 1.25 units from the middle).
    auto outer = [](std::vector<double> const& b) { return b[0] + b[1] + b[2] + b[5] + b[6] + b[7]; };
    EXPECT_GT(outer(point), 0.4) << "the point light smears";
    struct Case {
        const char* name;
        const char* profile;
        const char* filter;
        bool uniform;
    } const cases[] = {{"uniform_point", "uniform", "(0.1, 0.1, 0.1), 3", true},
                       {"uniform_line", "uniform", "(0.1, 0.1, 0.1), 2", true},
                       {"uniform_rectangle", "uniform", "(0.1, 0.1, 0.1), 1", true},
                       {"uniform_box", "uniform", "(0.1, 0.1, 0.1), 0", true},
                       {"down_point", "down", "(0.1, 0.1, 0.1), 3", false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const light = std::string("lightAdd ies ") + c.profile + ", ";
        std::vector<double> const still = shares(light + "(0, 1, 0) @ " + down + ", " + c.filter + ";\n",
                                                 sharp, (std::string("still_") + c.name).c_str());
        if (HasFatalFailure()) return;
        std::vector<double> const moving =
            shares(light + path + ", " + c.filter + ";\n", blur, (std::string("moving_") + c.name).c_str());
        if (HasFatalFailure()) return;
        EXPECT_LT(outer(still), 0.25) << "seen at mid-exposure the pool lies around x = 0";
        EXPECT_GT(outer(moving), 0.4) << "the moving light smears along its path";
        if (c.uniform) {
            for (size_t i = 0; i < 8; i++)
                EXPECT_NEAR(moving[i], point[i], 0.01) << "eighth " << i;
        }
    }
}

// A unit sphere on a white floor under the sun of a physical sky standing at (0.6, 0.8, 0): the
// floor is lit in the sun's colour (red above green above blue), and the sphere's shadow falls
// away from the sun, around (-0.75, 0, 0).
TEST_F(SceneImages, SunOfASkyLightsAndShadowsInItsColour) {
    renderText("texture white color (0.8, 0.8, 0.8);\n"
               "surface floor shaded white;\n"
               "blend opaque total;\n"
               "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n"
               "objectAdd sphere (0, 1, 0), 1, floor, opaque;\n"
               "shOb sky physky0 (-0.6, -0.8, 0), (0.2, 0.1, 0.05), axes((1,0,0),(0,1,0),(0,0,1)), 1, 1;\n"
               "lightAdd phySun sky, rectangle, 1000;\n" +
                   std::string(cameraLine),
               "sun", W, H);
    if (HasFatalFailure()) return;
    const V sphere{0, 1, 0}, towardSun{0.6, 0.8, 0};
    V shadow{-0.75, 0, 0.3}, sunny{2.2, 0, 0.5};
    ASSERT_TRUE(crossesSphere(shadow, shadow + towardSun * 10, sphere));
    ASSERT_FALSE(crossesSphere(sunny, sunny + towardSun * 10, sphere));
    for (V p : {shadow, sunny})
        ASSERT_FALSE(crossesSphere(p, eye, sphere));
    Rgb lit = picture.at(project(sunny)), dark = picture.at(project(shadow));
    EXPECT_GT(lit.r, 0.1);
    EXPECT_GT(lit.r, lit.g * 1.2) << "the sun's colour";
    EXPECT_GT(lit.g, lit.b * 1.2);
    EXPECT_LT(dark.r, 0.25 * lit.r) << "the sphere's shadow";
}

// A diffuse sphere of radius 0.2 at the origin seen from 20, 100, 1000 and 10000 units away
// (focal length 150 pixels a unit of distance: 30 pixels across its radius), lit by a parallel
// light from the viewer's upper right. Every pixel whose centre ray meets the sphere where it
// faces the light is lit in proportion to the cosine, without black speckles (a hit found from a
// far eye carries an error that grows with the distance; a shadow ray starting inside the
// sphere would meet the sphere itself); the side turned away is dark.
TEST_F(SceneImages, SmallSphereSeenFromAfar) {
    constexpr int w = 80, h = 80;
    constexpr double r = 0.2;
    const V across{-1, 0, 0}, below{0, -1, 0}, forward{0, 0, 1};
    const V sun = V{0.5, 0.6, -0.62} * (1.0 / std::sqrt(0.25 + 0.36 + 0.3844));
    for (double distance : {20.0, 100.0, 1000.0, 10000.0}) {
        SCOPED_TRACE("seen from " + std::to_string(distance));
        const double f = 150.0 * distance;
        const V from{0, 0, -distance};
        char camera[200];
        std::snprintf(
            camera, sizeof camera,
            "camera perspective (80, 80), %.0f, (0, 0, %.0f) @ axes((-1, 0, 0), (0, -1, 0), (0, 0, 1));\n", f,
            -distance);
        renderText(std::string("texture white color (0.8, 0.8, 0.8);\n"
                               "surface matte shaded white;\n"
                               "blend opaque total;\n"
                               "objectAdd sphere (0, 0, 0), 0.2, matte, opaque;\n"
                               "lightAdd parallel (0.5, 0.6, -0.62), (1, 1, 1);\n") +
                       camera,
                   "small_sphere", w, h);
        if (HasFatalFailure()) return;
        struct Sample {
            double cosine, value;
        };
        std::vector<Sample> samples;
        double brightest = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // The ray through the pixel's centre and where it meets the sphere.
                V d = forward + across * ((x + 0.5 - w / 2.0) / f) + below * ((y + 0.5 - h / 2.0) / f);
                double a = dot(d, d), b = dot(from, d), c = dot(from, from) - r * r;
                double disc = b * b - a * c;
                if (disc <= 0) continue;
                V n = (from + d * (c / (-b + std::sqrt(disc)))) * (1 / r);
                // Away from the outline, where a pixel may mix sphere and background.
                if (-dot(n, d) / std::sqrt(a) < 0.3) continue;
                Rgb px = picture.at(Pixel{x, y});
                double value = (px.r + px.g + px.b) / 3;
                samples.push_back({dot(n, sun), value});
                brightest = std::fmax(brightest, value);
            }
        ASSERT_GT(samples.size(), 1500u);
        EXPECT_GT(brightest, 0.3);
        int lit = 0, speckles = 0, dark = 0, glowing = 0;
        for (Sample const& s : samples) {
            if (s.cosine > 0.25) {
                lit++;
                // Light falls off with the cosine; the picture's tone curve only lifts the darker
                // values, so half the linear share is a safe floor.
                if (s.value < 0.5 * brightest * s.cosine) speckles++;
            } else if (s.cosine < -0.2) {
                dark++;
                if (s.value > 0.02) glowing++;
            }
        }
        EXPECT_GT(lit, 500);
        EXPECT_GT(dark, 100);
        EXPECT_EQ(speckles, 0) << "of " << lit << " pixels facing the light";
        EXPECT_EQ(glowing, 0) << "of " << dark << " pixels turned away from the light";
    }
}

// The share of a square light of side a centred at (0, h, 0), emitting down, that a floor point p
// sees past the unit sphere around c, weighted as irradiance (both cosines over the squared
// distance); a midpoint rule over n x n cells.
double visibleShare(V p, double a, double h, V c, int n = 64) {
    double all = 0, seen = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            V q{(i + 0.5) / n * a - a / 2, h, (j + 0.5) / n * a - a / 2};
            V d = q - p;
            double d2 = dot(d, d);
            double w = (d.y / std::sqrt(d2)) * (d.y / std::sqrt(d2)) / d2;
            all += w;
            if (!crossesSphere(p, q, c)) seen += w;
        }
    return seen / all;
}

// A unit ball at (0, 2, 0) over a white floor, lit only by a square light 6 units above the floor
// that gives the same power at every size. The floor in front of the ball (z = 0, x from 0 to 3)
// is black where no part of the light is seen, lit where some is; a small light leaves a sharp
// edge near x = 1.55 (where the ball's tangent from the light's centre meets the floor), a large
// one a wide penumbra that reaches under the ball.
TEST_F(SceneImages, TheShadowOfARectangleLightSoftensAsTheLightGrows) {
    const V ball{0, 2, 0};
    struct Case {
        double side;
        const char* name;
    } const cases[] = {{0.2, "small"}, {3.0, "large"}};
    double widths[2] = {0, 0};
    for (int k = 0; k < 2; k++) {
        Case const& c = cases[k];
        std::ostringstream scene;
        scene << "texture white color (0.8, 0.8, 0.8);\nsurface floor shaded white;\nblend opaque total;\n"
              << "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n"
              << "objectAdd sphere (0, 2, 0), 1, floor, opaque;\n"
              << "lightAdd rectangle (0, 6, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (" << c.side << ", "
              << c.side << "), (" << 120.0 / (c.side * c.side) << ", " << 120.0 / (c.side * c.side) << ", "
              << 120.0 / (c.side * c.side) << ");\n";
        renderText(scene.str() + "\n" + cameraLine, c.name, W, H);
        if (HasFatalFailure()) return;
        double firstLit = -1, lastDark = -1, previous = 0;
        for (double x = 0.0; x <= 3.0; x += 0.05) {
            V p{x, 0, 0};
            ASSERT_FALSE(crossesSphere(p, eye, ball)) << "the eye sees the floor at " << x;
            // A pixel spans about 0.06 units of floor here: classify only points whose
            // neighbourhood agrees.
            double lo = 1, hi = 0;
            for (double dx : {-0.08, 0.0, 0.08}) {
                double f = visibleShare(V{x + dx, 0, 0}, c.side, 6.0, ball);
                lo = std::fmin(lo, f);
                hi = std::fmax(hi, f);
            }
            double g = picture.at(project(p)).g;
            if (hi < 0.005) {
                EXPECT_LT(g, 0.02) << c.name << ": no part of the light reaches x = " << x;
                lastDark = x;
            } else if (lo > 0.05) {
                EXPECT_GT(g, 0.03) << c.name << ": part of the light reaches x = " << x;
                if (firstLit < 0) firstLit = x;
            }
            if (hi < 0.98 && lo > 0.05 && firstLit >= 0) {
                widths[k] = x - firstLit;
                // Across the penumbra more of the light shows with every step out.
                EXPECT_GT(g, previous - 0.02) << c.name << " at " << x;
            }
            previous = g;
        }
        EXPECT_GE(lastDark, 0.0) << c.name << ": the ball throws an umbra";
        EXPECT_GT(firstLit, lastDark) << c.name;
    }
    // The partly lit stretch of floor is a few pixels for the small light, most of a unit for
    // the large one.
    EXPECT_LT(widths[0], 0.2);
    EXPECT_GT(widths[1], 0.6);
}

// An 8 x 8 image of four coloured quadrants, written here with libpng, loaded by the bitmap
// command and laid on the floor y = 0 through a planar mapping that stretches it over
// -2 <= x, z <= 2 (u = (x + 2) / 4, v = (z + 2) / 4). A camera 10 above the origin looks straight
// down with columns along +x and rows along +z, and its 64 x 64 pixels (focal length 160) see
// exactly that square, so pixel (px, py) sees image texel (px / 8, py / 8).
class ImageTexture : public SceneImages {
protected:
    struct Quadrant {
        const char* name;
        unsigned char r, g, b;
    };
    // Image rows 0..3 hold the first two quadrants (left, right), rows 4..7 the last two.
    static constexpr Quadrant quadrants[4] = {
        {"red", 220, 30, 30}, {"green", 30, 220, 30}, {"blue", 30, 30, 220}, {"yellow", 220, 220, 30}};

    bool writeQuadrants(std::string const& path) {
        std::vector<unsigned char> rgb(8 * 8 * 3);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                Quadrant const& q = quadrants[(y / 4) * 2 + x / 4];
                unsigned char* px = &rgb[(y * 8 + x) * 3];
                px[0] = q.r;
                px[1] = q.g;
                px[2] = q.b;
            }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = image.height = 8;
        image.format = PNG_FORMAT_RGB;
        return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
    }

    static std::string scene(const char* file, const char* before = "") {
        return std::string(before) + "bitmap quads, load, \"" + file +
               "\";\n"
               "mapping m rect (0.25, 0, 0), (0, 0, 0.25), (-2, 0, -2);\n"
               "texture t bitmap m, quads;\n"
               "surface s shaded t;\n"
               "blend opaque total;\n"
               "objectAdd wall (0, 0, 0), (0, 1, 0), s, opaque;\n"
               "lightAdd parallel (0, 1, 0), (1, 1, 1);\n"
               "camera perspective (64, 64), 160, (0, 10, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n";
    }
};

constexpr ImageTexture::Quadrant ImageTexture::quadrants[4];

TEST_F(ImageTexture, TheFloorShowsTheImagesQuadrantsWhereTheMappingPutsThem) {
    ASSERT_TRUE(writeQuadrants(dir.path() + "/quads.png"));
    renderText(scene("quads.png"), "floor", 64, 64,
               "bitmap shot, copyView;\nbitmapOp shot, save, \"shot.png\";\n");
    if (HasFatalFailure()) return;
    // The copy of the rendered view, saved by the bitmap command, is the picture itself.
    Image shot;
    ASSERT_TRUE(loadPng(dir.path() + "/shot.png", shot));
    ASSERT_EQ(shot.width, 64);
    ASSERT_EQ(shot.height, 64);
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 64; x += 5)
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(shot.channel(x, y, k), picture.channel(x, y, k), 3 / 255.0) << x << "," << y;
    // Each quadrant's middle, and points a pixel inside its corners, away from the seams where
    // the filtered lookup mixes neighbours.
    for (int qy = 0; qy < 2; qy++)
        for (int qx = 0; qx < 2; qx++) {
            Quadrant const& q = quadrants[qy * 2 + qx];
            for (Pixel p : {Pixel{qx * 32 + 16, qy * 32 + 16}, Pixel{qx * 32 + 6, qy * 32 + 6},
                            Pixel{qx * 32 + 25, qy * 32 + 25}}) {
                Rgb c = picture.at(p);
                double want[3] = {q.r / 255.0, q.g / 255.0, q.b / 255.0}, got[3] = {c.r, c.g, c.b};
                // The light falls straight on the floor: the picture keeps the image's hue; the
                // dominant channels are bright and the weak one stays weak.
                double top = std::fmax(got[0], std::fmax(got[1], got[2]));
                ASSERT_GT(top, 0.3) << q.name << " at " << p.x << "," << p.y;
                for (int k = 0; k < 3; k++) {
                    if (want[k] > 0.5)
                        EXPECT_GT(got[k], 0.75 * top)
                            << q.name << " channel " << k << " at " << p.x << "," << p.y;
                    else
                        EXPECT_LT(got[k], 0.35 * top)
                            << q.name << " channel " << k << " at " << p.x << "," << p.y;
                }
            }
        }
}

// A missing image file: the load names it; with a replacement bitmap set, the replacement
// covers the floor instead.
TEST_F(ImageTexture, AMissingFileIsNamedOrReplaced) {
    ASSERT_TRUE(dir.ok());
    std::string script = dir.path() + "/missing.vs";
    std::ofstream(script) << scene("no_such_image.png") << "render;\n";
    ProgramRun run = runVornbench(dir.path(), script);
    EXPECT_NE(run.output.find("!!! Unable to load bitmap 'no_such_image.png': not found"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Unknown symbol"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("*** Frame rendering done."), std::string::npos) << run.output;

    std::string replaced = scene("no_such_image.png", "bitmap grey, floatRgb, (2, 2);\n"
                                                      "bitmapOp grey, clear, (0.5, 0.5, 0.5);\n"
                                                      "sett failBitmap grey;\n");
    std::string withOutput = dir.path() + "/replaced.vs";
    std::ofstream(withOutput) << replaced << "sett outputTo \"replaced.png\";\nrender;\n";
    run = runVornbench(dir.path(), withOutput);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("**! Bitmap 'no_such_image.png' not found; the replacement bitmap stands in"),
              std::string::npos)
        << run.output;
    ASSERT_TRUE(loadPng(dir.path() + "/replaced.png", picture));
    ASSERT_EQ(picture.width, 64);
    for (Pixel p : {Pixel{10, 10}, Pixel{50, 20}, Pixel{32, 50}}) {
        Rgb c = picture.at(p);
        EXPECT_GT(c.g, 0.2) << p.x << "," << p.y;
        EXPECT_NEAR(c.r, c.g, 0.02) << "grey at " << p.x << "," << p.y;
        EXPECT_NEAR(c.b, c.g, 0.02) << "grey at " << p.x << "," << p.y;
    }
}

} // namespace

namespace {

// A gradient sky seen by a camera looking along +z with image rows growing along +y (down: skies
// take -y as up): the top of the picture looks up into the blue zenith, the middle row along
// the red horizon, the bottom down to the green nadir. A post-processor set by the command is
// applied to every rendered picture; one applied to the view changes the image the view holds.
TEST_F(SceneImages, BackgroundAndPostProcessing) {
    ASSERT_TRUE(dir.ok());
    std::string script = dir.path() + "/sky.vs";
    std::ofstream(script)
        << "camera perspective (40, 30), 20, (0, 0, 0) @ axes((1, 0, 0), (0, 1, 0), (0, 0, 1));\n"
           "background sky (0, -1, 0), (1, 0, 0), (0, 0, 1), (0, 1, 0);\n"
           "sett outputTo \"plain.png\";\nrender;\n"
           "view postProcess mult (1, 0, 1);\nview save \"viewed.png\";\n"
           "postProcess mult (0, 1, 1);\n"
           "sett outputTo \"post.png\";\nrender;\n";
    ProgramRun run = runVornbench(dir.path(), script);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    Image plain, viewed, post;
    ASSERT_TRUE(loadPng(dir.path() + "/plain.png", plain));
    ASSERT_TRUE(loadPng(dir.path() + "/viewed.png", viewed));
    ASSERT_TRUE(loadPng(dir.path() + "/post.png", post));
    ASSERT_EQ(plain.width, 40);
    ASSERT_EQ(post.height, 30);

    // The pixel rows 2, 14 and 27 look 31, 1 and 37 degrees up or down (focal length 20 pixels).
    Rgb top = plain.at(Pixel{20, 2}), middle = plain.at(Pixel{20, 14}), bottom = plain.at(Pixel{20, 27});
    EXPECT_GT(top.b, top.r) << "the zenith is blue";
    EXPECT_LT(top.g, 0.02);
    EXPECT_GT(middle.r, 0.8) << "the horizon is red";
    EXPECT_LT(middle.b, 0.3);
    EXPECT_GT(bottom.g, bottom.r) << "the nadir is green";
    EXPECT_LT(bottom.b, 0.02);

    for (int y : {2, 14, 27})
        for (int x : {3, 20, 36}) {
            Rgb a = plain.at(Pixel{x, y}), v = viewed.at(Pixel{x, y}), p = post.at(Pixel{x, y});
            EXPECT_EQ(v.r, a.r) << x << "," << y;
            EXPECT_EQ(v.g, 0.0) << "the view's image lost its green";
            EXPECT_EQ(v.b, a.b);
            EXPECT_EQ(p.r, 0.0) << "the scene's post-processor takes the red";
            EXPECT_EQ(p.g, a.g);
            EXPECT_EQ(p.b, a.b);
        }
}

// A displaced quad over x, y in [-2, 2] between z = 0 and z = 1 whose 64 x 64 map is 1 on the
// pixels 16..47 each way and 0 elsewhere: a block of height 1 from x, y = -1 to 0.9375 on a
// flat floor, its sides ramping over one pixel. It emits, and is seen edge-on from the side at
// the height z = 0.5: the block fills the middle of the picture between the columns its sides
// project to, with nothing beside or above it. The grid faces -(dP/du x dP/dv), and an emitter
// shines on the side its geometric normal faces: the corners go clockwise seen from above (u
// along y, v along x) so that the block faces up and out.
TEST_F(SceneImages, ADisplacedQuadRaisesTheBlockItsMapHolds) {
    std::string scene =
        "texture glow color (0.2, 0.8, 0.4);\nsurface lamp light glow;\nblend opaque total;\n"
        "displaceMap dm, (64, 64);\n"
        "for (var y = 16; y < 48; y++) { for (var x = 16; x < 48; x++) { bitmapOp dm, plot, (x, y), 1; } }\n"
        "objectAdd dQuad 2, dm, (-2, -2, 0), (-2, 2, 0), (2, 2, 0), (2, -2, 0), (-2, -2, 1), (-2, 2, 1), (2, "
        "2, 1), "
        "(2, -2, 1), lamp, opaque;\n"
        "camera perspective (96, 72), 80, (0, -10, 0.5) @ axes((1, 0, 0), (0, 0, -1), (0, 1, 0));\n";
    renderText(scene, "displaced", W, H);
    if (HasFatalFailure()) return;
    // Half way up, the ramps lie half a pixel outside the block: x = -1.03125 and 0.96875 at
    // y = -1.03125, 8.97 in front of the eye.
    const double front = 10 - 1.03125;
    const double left = W / 2.0 + focal * -1.03125 / front, right = W / 2.0 + focal * 0.96875 / front;
    const int row = H / 2 - 1; // z a little above 0.5
    for (int x = static_cast<int>(std::ceil(left)) + 1; x < static_cast<int>(right) - 1; ++x) {
        Rgb c = picture.at(Pixel{x, row});
        EXPECT_GT(c.g, 0.3) << "the block at column " << x;
        EXPECT_GT(c.g, c.r) << x;
        EXPECT_GT(c.g, c.b) << x;
    }
    for (int x : {static_cast<int>(left) - 3, static_cast<int>(right) + 3, 5, 90}) {
        Rgb c = picture.at(Pixel{x, row});
        EXPECT_LT(c.r + c.g + c.b, 0.02) << "beside the block, column " << x;
    }
    // Above the block's top (z = 1 at 9 in front of the eye: row 31.6) there is nothing.
    for (int y : {25, 29}) {
        Rgb c = picture.at(Pixel{W / 2, y});
        EXPECT_LT(c.r + c.g + c.b, 0.02) << "above the block, row " << y;
    }
    Rgb top = picture.at(Pixel{W / 2, 33});
    EXPECT_GT(top.g, 0.3) << "just under the block's top";
}

// One straight fibre of radius 1 standing on the floor from z = 0 to z = 2, glowing, seen from 10
// away at half its height: a column whose sides are the cylinder's tangents from the eye, at
// 80 * 1 / sqrt(10^2 - 1) = 8.04 pixels either side of the middle, with nothing beside it.
TEST_F(SceneImages, AFibreStandsAsAGlowingColumnOfItsRadius) {
    std::string scene =
        "texture glow color (0.2, 0.8, 0.4);\nsurface lamp light glow;\nblend opaque total;\n"
        "fiberPack fp;\nfiberPackOp fp, addFiber, (0.5, 0.5), (1, 0), (0.5, 0.5), (1, 1);\n"
        "objectAdd fibers fp, (-2, -2, 0), (-2, 2, 0), (2, 2, 0), (2, -2, 0), (-2, -2, 2), (-2, 2, 2), (2, "
        "2, 2), "
        "(2, -2, 2), lamp, opaque;\n"
        "camera perspective (96, 72), 80, (0, -10, 1) @ axes((1, 0, 0), (0, 0, -1), (0, 1, 0));\n";
    renderText(scene, "fibre", W, H);
    if (HasFatalFailure()) return;
    const int row = H / 2;
    for (int x = W / 2 - 7; x < W / 2 + 7; ++x) {
        Rgb c = picture.at(Pixel{x, row});
        EXPECT_GT(c.g, 0.3) << "the column at " << x;
        EXPECT_GT(c.g, c.r) << x;
    }
    for (int x : {W / 2 - 10, W / 2 + 10, 5, 90}) {
        Rgb c = picture.at(Pixel{x, row});
        EXPECT_LT(c.r + c.g + c.b, 0.02) << "beside the column, " << x;
    }
    // Its top (z = 2, 9 to 10 in front of the eye) lies 8 to 9 rows above the middle.
    EXPECT_GT(picture.at(Pixel{W / 2, row - 6}).g, 0.3);
    EXPECT_LT(picture.at(Pixel{W / 2, row - 11}).g, 0.02);
}

// A displaced block keeps the size of the map it was made over. Resizing the map under it leaves
// the block out of the picture, and the resize says so, naming the map; the same map resized
// before the block is made carries it at its new size.
TEST_F(SceneImages, ADisplaceMapResizedUnderItsShapesIsSaid) {
    const std::string head =
        "texture glow color (0.2, 0.8, 0.4);\nsurface lamp light glow;\nblend opaque total;\n"
        "displaceMap dm, (64, 64);\n"
        "for (var y = 16; y < 48; y++) { for (var x = 16; x < 48; x++) { bitmapOp dm, plot, (x, y), 1; } }\n";
    const std::string block = "objectAdd dQuad 2, dm, (-2, -2, 0), (-2, 2, 0), (2, 2, 0), (2, -2, 0), (-2, "
                              "-2, 1), (-2, 2, 1), (2, 2, 1), "
                              "(2, -2, 1), lamp, opaque;\n";
    const std::string camera =
        "camera perspective (96, 72), 80, (0, -10, 0.5) @ axes((1, 0, 0), (0, 0, -1), (0, 1, 0));\n";
    const char* const warning = "**! Displace map 'dm' is now 128 x 128: the displaced shapes made over it "
                                "at 64 x 64 show nothing while it "
                                "has another size";
    // The block's middle (its pixels 16 to 47 of 64 reach x = -1 to 1 at half height).
    auto blockSeen = [&] {
        Rgb c = picture.at(Pixel{W / 2, H / 2 - 1});
        return c.g > 0.3;
    };

    renderText(head + block + camera, "displaced_kept", W, H);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(blockSeen()) << "the block as made";
    EXPECT_EQ(output.find("**! Displace map"), std::string::npos) << output;

    renderText(head + block + "bitmapOp dm, resize, (128, 128);\n" + camera, "displaced_resized", W, H);
    if (HasFatalFailure()) return;
    EXPECT_EQ(printedCount(warning), 1u) << output;
    double lit = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            lit += picture.at(Pixel{x, y}).g;
    EXPECT_LT(lit, 0.02) << "nothing of the block is left";

    // Made after the resize (the pixels drawn again), the block is there and nothing is said.
    renderText(head +
                   "bitmapOp dm, resize, (128, 128);\n"
                   "for (var y = 32; y < 96; y++) { for (var x = 32; x < 96; x++) { bitmapOp dm, plot, (x, "
                   "y), 1; } }\n" +
                   block + camera,
               "displaced_made_after", W, H);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(blockSeen()) << "the block made over the resized map";
    EXPECT_EQ(output.find("**! Displace map"), std::string::npos) << output;
}

// A displaced slab seen from above: a quad over x, y in [-2, 2] lifted from z = 0 up to z = 5 by a
// map of one height everywhere, glowing, under an eye at z = 10. Height 0.1 puts the slab at
// z = 0.5 (80 * 2 / 9.5 = 16.8 pixels of half width), 0.9 at z = 4.5 (29.1 pixels). The map
// rendered at 0.1, then filled again at 0.9 by a copy, an image load or a raw load, shows the
// slab at its new height: the column 23 pixels right of the middle is dark before and lit after.
TEST_F(SceneImages, ADisplaceMapFilledAgainMovesItsShapes) {
    const std::string scene =
        "texture glow color (0.2, 0.8, 0.4);\nsurface lamp light glow;\nblend opaque total;\n"
        "displaceMap dm, (16, 16);\nbitmapOp dm, clear, 0.1;\n"
        "objectAdd dQuad 2, dm, (-2, -2, 0), (-2, 2, 0), (2, 2, 0), (2, -2, 0), (-2, -2, 5), (-2, 2, 5), (2, "
        "2, 5), "
        "(2, -2, 5), lamp, opaque;\n"
        "camera perspective (96, 72), 80, (0, 0, 10) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        "bitmap high floatRgb (16, 16);\nbitmapOp high, clear, (0.9, 0.9, 0.9);\n"
        "bitmapOp high, save, \"high.hdr\";\nbitmapOp high, saveRaw, \"high.raw\", 0x2;\n"
        "sett outputTo \"low.png\";\nrender;\n";
    const struct {
        const char* name;
        const char* fill;
    } fills[] = {
        {"copy", "bitmapOp dm, copy, high;\n"},
        {"load", "bitmapOp dm, load, \"high.hdr\";\n"},
        {"loadRaw", "bitmapOp dm, loadRaw, \"high.raw\", 0x2;\n"},
    };
    auto slabAt = [&](int dx) { return picture.at(Pixel{W / 2 + dx, H / 2}).g; };
    for (auto const& f : fills) {
        SCOPED_TRACE(f.name);
        renderText(scene + f.fill, f.name, W, H);
        if (HasFatalFailure()) return;
        Image low;
        ASSERT_TRUE(loadPng(dir.path() + "/low.png", low));
        EXPECT_GT(low.at(Pixel{W / 2 + 14, H / 2}).g, 0.3) << "the low slab";
        EXPECT_LT(low.at(Pixel{W / 2 + 23, H / 2}).g, 0.02) << "beside the low slab";
        EXPECT_GT(slabAt(14), 0.3) << output;
        EXPECT_GT(slabAt(23), 0.3) << "the high slab reaches out to 29 pixels";
        EXPECT_GT(slabAt(-23), 0.3);
        EXPECT_LT(slabAt(33), 0.02) << "beside the high slab";
    }
}

// A distance field marches by the field's value. The unit ball's distance |p| - 1 renders with
// nothing said; a thousandth of it is no distance bound (each step covers a thousandth of the
// way), so every march runs out of steps: the ball is not seen, and the frame says so once, not
// once per ray.
TEST_F(SceneImages, ADistanceFieldWhoseMarchesRunOutOfStepsIsSaidOnce) {
    const char* const warning = "**! Rays marching through a distance field ran out of steps";
    auto scene = [](const char* expression) {
        return std::string(
                   "texture white color (0.8, 0.8, 0.8);\nsurface dif diffuse white;\nblend opaque total;\n"
                   "objectAdd distanceField '") +
               expression +
               "', dif, opaque;\nlightAdd fadePoint (0, 3, 4), (100, 100, 100);\n"
               "camera perspective (96, 72), 80, (0, 0, 6) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    };
    // The ball covers the middle of the picture: 80 / sqrt(35) = 13.5 pixels of radius.
    auto ballSeen = [&] { return picture.at(Pixel{W / 2, H / 2 - 3}).g > 0.1; };

    renderText(scene("sqrt(x*x + y*y + z*z) - 1"), "field_bound", W, H);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(ballSeen());
    EXPECT_EQ(printedCount(warning), 0u) << output;

    renderText(scene("0.001 * (sqrt(x*x + y*y + z*z) - 1)"), "field_unbound", W, H);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(ballSeen());
    EXPECT_EQ(printedCount(warning), 1u) << output;
}

// The quaternion Julia set of the constant 0 is the unit ball, and so are the iso-surface
// x^2 + y^2 + z^2 = 1 and the distance field |p| - 1. Beside an analytic unit sphere of the same
// diffuse surface, mirrored about the plane x = 0 that holds the eye and the light, each must
// look the same: every pixel matches its mirror image, up to a distance field's stopping
// distance at the silhouette.
TEST_F(SceneImages, BallsOfFieldsAndFractalsLookLikeTheUnitSphere) {
    const char* balls[] = {
        "objectAdd qJulia (1.4, 0, 0) @, (0, 0, 0), 32, 100, (0, 0, 0, 0), dif, opaque;\n",
        "objectAdd isoSurface '(x - 1.4)^2 + y*y + z*z - 1', dif, opaque;\n",
        "objectAdd distanceField 'sqrt((x - 1.4)^2 + y*y + z*z) - 1', dif, opaque;\n",
    };
    for (const char* ball : balls) {
        std::string scene =
            std::string(
                "texture white color (0.8, 0.8, 0.8);\nsurface dif diffuse white;\nblend opaque total;\n"
                "objectAdd sphere (-1.4, 0, 0), 1, dif, opaque;\n") +
            ball +
            "lightAdd fadePoint (0, 3, 4), (100, 100, 100);\n"
            "camera perspective (96, 72), 80, (0, 0, 6) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
        renderText(scene, "balls", W, H);
        if (HasFatalFailure()) return;
        // The balls' centres project to columns 48 -+ 80 * 1.4 / 6 and row 36.
        Rgb left = picture.at(Pixel{29, 33}), right = picture.at(Pixel{W - 1 - 29, 33});
        EXPECT_GT(left.g, 0.1) << "the sphere is lit";
        EXPECT_GT(right.g, 0.1) << ball;
        int object = 0, differing = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W / 2; ++x) {
                Rgb a = picture.at(Pixel{x, y}), b = picture.at(Pixel{W - 1 - x, y});
                if (a.g + b.g > 0.02) ++object;
                if (std::fabs(a.g - b.g) > 0.04) ++differing;
            }
        EXPECT_GT(object, 300) << ball;
        EXPECT_LE(differing, object / 50) << differing << " of " << object << " pixels differ: " << ball;
    }
}

} // namespace

namespace {

// Where the middle row of a picture rises from 10% to 90% of its brightest red, walking in from
// the left edge: the width of the disk's left edge in pixels.
double leftEdgeWidth(Image const& picture) {
    int const y = picture.height / 2;
    double peak = 0;
    for (int x = 0; x < picture.width; ++x)
        peak = std::max(peak, picture.at(Pixel{x, y}).r);
    auto crossing = [&](double level) {
        for (int x = 1; x < picture.width; ++x) {
            double a = picture.at(Pixel{x - 1, y}).r, b = picture.at(Pixel{x, y}).r;
            if (a < level && b >= level) return (x - 1) + (level - a) / (b - a);
        }
        return -1.0;
    };
    return crossing(0.9 * peak) - crossing(0.1 * peak);
}

// A glowing sphere of radius 2, 10 units in front of the camera, on black: its silhouette lies
// about 9.8 units away. Depth of field focused there keeps the edge sharp; focused at 2 it
// spreads each pixel over a circle of (9.8 - 2) x 1 pixels, and the edge rises over about
// 0.8 x 2 x 7.8 pixels. The view's own post-processing takes the same effect on the image it
// holds.
TEST_F(SceneImages, DepthOfFieldBlursTheOutOfFocusEdge) {
    ASSERT_TRUE(dir.ok());
    std::string script = dir.path() + "/dof.vs";
    std::ofstream(script)
        << "texture glow color (0.5, 0.1, 0.05);\nsurface lamp light glow;\nblend opaque total;\n"
           "objectAdd sphere (0, 0, 0), 2, lamp, opaque;\n"
           "camera perspective (64, 48), 64, (0, 0, -10) @ axes((1, 0, 0), (0, 1, 0), (0, 0, 1));\n"
           "bitmap iris, floatRgb, (8, 8);\nbitmapOp iris, clear, (1, 1, 1);\n"
           "sett outputTo \"plain.png\";\nrender;\n"
           "postProcess dof 9.8, 1, 40, iris;\nsett outputTo \"focused.png\";\nrender;\n"
           "postProcess dof 2, 1, 40, iris;\nsett outputTo \"blurred.png\";\nrender;\n"
           "postProcess add (0, 0, 0);\nsett outputTo \"last.png\";\nrender;\n"
           "view postProcess dof 2, 1, 40, iris;\nview save \"viewed.png\";\n";
    ProgramRun run = runVornbench(dir.path(), script);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    Image plain, focused, blurred, viewed;
    ASSERT_TRUE(loadPng(dir.path() + "/plain.png", plain));
    ASSERT_TRUE(loadPng(dir.path() + "/focused.png", focused));
    ASSERT_TRUE(loadPng(dir.path() + "/blurred.png", blurred));
    ASSERT_TRUE(loadPng(dir.path() + "/viewed.png", viewed));
    double sharp = leftEdgeWidth(plain);
    EXPECT_LT(sharp, 1.5);
    EXPECT_LT(leftEdgeWidth(focused), sharp + 1.5) << "the silhouette is in focus";
    EXPECT_NEAR(leftEdgeWidth(blurred), 0.8 * 2 * 7.8, 3.0);
    EXPECT_NEAR(leftEdgeWidth(viewed), leftEdgeWidth(blurred), 1.5);
    // The centre of the disk keeps its colour: the blur moves light, it makes none.
    Pixel centre{32, 24};
    EXPECT_NEAR(blurred.at(centre).r, plain.at(centre).r, 0.03);
}

// Solids made of two spheres each, seen from the front and lit by a parallel light from the eye's
// side: at y = 0 the lens where spheres around (-0.6, 0, 0) and (0.6, 0, 0) overlap; at y = 2.5
// a unit sphere with a small sphere around (0, 2.5, 0.9) cut away from its front. Where the eye
// looks into the bite it sees the small sphere's inner wall, which faces it and the light.
TEST_F(SceneImages, CsgSolidsShowOnlyTheirCombinedSurface) {
    renderText("texture white color (0.8, 0.8, 0.8);\n"
               "surface matte shaded white;\n"
               "blend opaque total;\n"
               "shape left sphere (-0.6, 0, 0), 1;\n"
               "shape right sphere (0.6, 0, 0), 1;\n"
               "objectAdd and2 left, right, matte, opaque;\n"
               "shape whole sphere (0, 2.5, 0), 1;\n"
               "shape bite sphere (0, 2.5, 0.9), 0.5;\n"
               "objectAdd sub2 whole, bite, matte, opaque;\n"
               "lightAdd parallel (0, 0, 1), (1, 1, 1);\n"
               "camera perspective (96, 72), 80, (0, 1.25, 10) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n",
               "csg", W, H);
    if (HasFatalFailure()) return;
    V const from{0, 1.25, 10};
    auto grey = [&](V p) {
        Rgb px = picture.at(projectFront(p, from));
        return (px.r + px.g + px.b) / 3;
    };
    // The lens at x = 0.2: the right sphere is entered first, the left one at z = 0.6, whose
    // normal (0.8, 0, 0.6) turns 0.6 of it to the light; in either sphere alone, nothing.
    double lens = grey(V{0.2, 0, 0.6}), leftOnly = grey(V{-1.2, 0, 0.6}), rightOnly = grey(V{1.2, 0, 0.6});
    EXPECT_GT(lens, 0.1);
    EXPECT_LT(leftOnly, 0.01) << "the left sphere outside the right one";
    EXPECT_LT(rightOnly, 0.01) << "the right sphere outside the left one";
    // The bite's inner wall at z = 0.4 faces the light straight on; the whole sphere's front at
    // x = 0.8 only by 0.6, as the lens does.
    double wall = grey(V{0, 2.5, 0.4}), side = grey(V{0.8, 2.5, 0.6});
    EXPECT_GT(wall, side + 0.1) << "the inner wall, turned toward the eye";
    EXPECT_NEAR(side, lens, 0.03);
    EXPECT_LT(grey(V{1.5, 2.5, 0}), 0.01) << "beside the solid";
}

// The README's window: a room whose wall has a window, a sunlit ground outside, the sun's photons
// sent through the window by a portal on a pane. Seen from inside, looking out and down, the
// ground shows through the pane the README gives ("zeroTransparent2"); a "transparent" pane, the
// face of a transparent body, takes the ground behind it for the body's far side and skips it:
// the ground is black there, though the sky above it shows. The portal's photons meet the panes
// as the rays do: the clear pane sends them into the room; behind the body's face the room's
// first wall is its far side, which they skip, and they store nothing (they passed only when
// their continuation met the pane a second time and took it for the far side).
TEST(WindowPane, TheReadmesPaneShowsTheGroundOutside) {
    TempDir dir{"vorn_window"};
    ASSERT_TRUE(dir.ok());
    auto render = [&](const char* pane, const char* name, bool photons, Image& picture) {
        std::string script = std::string(R"(fg rays 16;
texture white color (0.75, 0.75, 0.75);
surface wallSurface diffuse white, 21001;
blend opaque total;
objectAdd rectangle (-2, 0, -3), (4, 0, 0), (0, 0, 6), 0, wallSurface, opaque;
objectAdd rectangle (-2, 3, -3), (0, 0, 6), (4, 0, 0), 0, wallSurface, opaque;
objectAdd rectangle (-2, 0, -3), (0, 3, 0), (4, 0, 0), 0, wallSurface, opaque;
objectAdd rectangle (-2, 0, 3), (4, 0, 0), (0, 3, 0), 0, wallSurface, opaque;
objectAdd rectangle (-2, 0, -3), (0, 0, 6), (0, 3, 0), 0, wallSurface, opaque;
objectAdd rectangle (2, 0, -3), (0, 1, 0), (0, 0, 6), 0, wallSurface, opaque;
objectAdd rectangle (2, 2, -3), (0, 1, 0), (0, 0, 6), 0, wallSurface, opaque;
objectAdd rectangle (2, 1, -3), (0, 1, 0), (0, 0, 2), 0, wallSurface, opaque;
objectAdd rectangle (2, 1, 1), (0, 1, 0), (0, 0, 2), 0, wallSurface, opaque;
objectAdd rectangle (2.01, -0.5, -20), (0, 0, 40), (20, 0, 0), 0, wallSurface, opaque;
shOb sky physky2 (-1, -1, 0), 3, 1, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));
background phySky sky;
light sun phySun sky, rectangle, 1000;
shape windowShape rectangle (2, 1, -1), (0, 0, 2), (0, 1, 0);
surface pane )") + pane + R"(;
blend paneBlend none;
shapeAdd windowShape, pane, paneBlend;
shapeSelection windowSelection;
shapeSelectionOp windowSelection, add, windowShape;
portalAdd sShapeSelectionLight, windowSelection, sun, global, 1;
pm globalBuild 5000;
camera perspective (32, 24), 20, (0.5, 1.5, 0) @ axes((0, 0, 1), (-0.33, -0.944, 0), (0.944, -0.33, 0));
sett outputTo ")" + name + R"(.png";
render;
)";
        ASSERT_TRUE(dir.write(std::string(name) + ".vs", script));
        ProgramRun r = runVornbench(dir.path(), dir.path(std::string(name) + ".vs"));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("*** Building global KD") != std::string::npos, photons) << r.output;
        ASSERT_TRUE(loadPng(dir.path(std::string(name) + ".png"), picture));
    };
    // The window spans rows 0 to 11 of the picture: sky above row 7, the ground below it.
    auto mean = [](Image const& p, int y0, int y1) {
        double sum = 0;
        int n = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = 4; x < 28; x++, n++)
                sum += p.channel(x, y, 0) + p.channel(x, y, 1) + p.channel(x, y, 2);
        return sum / (3 * n);
    };
    Image open, glazed;
    render("zeroTransparent2", "open", true, open);
    render("transparent (1, 1, 1, 1)", "glazed", false, glazed);
    EXPECT_GT(mean(open, 8, 10), 0.15) << "the sunlit ground shows";
    EXPECT_LT(mean(glazed, 8, 10), 0.02) << "a transparent body's face skips the ground";
    EXPECT_GT(mean(open, 1, 5), 0.2) << "the sky shows";
    EXPECT_NEAR(mean(glazed, 1, 5), mean(open, 1, 5), 0.05) << "the sky shows through both";
}

} // namespace

// Point lights over a floor of small triangles: a square tile and a ball hang between the light
// and the floor. A fall-off point at (1, 5, 0) throws the tile's shadow (x in [0.3, 0.7], z in
// [-0.2, 0.2], at y = 2.5: twice as large on the floor) over x, z in [-0.4, 0.4], and the ball's
// (radius 0.3 at (-1.5, 2, 1.5)) around (-3.17, 0, 2.5); moved to (-1, 5, 0), the light throws
// the tile's over x in [1.6, 2.4] and lights the middle. The shadows are black (nothing else
// lights the floor); the floor beside them is lit.
TEST_F(SceneImages, PointLightShadowsFallWhereTheBlockersStand) {
    std::string scene = "threads 2;\ntexture white color (0.8, 0.8, 0.8);\nsurface floor shaded white;\n"
                        "blend opaque total;\n";
    char line[512];
    for (int i = 0; i < 16; i++)
        for (int j = 0; j < 16; j++) {
            double xa = -4 + 0.5 * i, za = -4 + 0.5 * j, xb = xa + 0.5, zb = za + 0.5;
            std::snprintf(line, sizeof line,
                          "objectAdd triangle (%g, 0, %g), (%g, 0, %g), (%g, 0, %g), floor, opaque;\n"
                          "objectAdd triangle (%g, 0, %g), (%g, 0, %g), (%g, 0, %g), floor, opaque;\n",
                          xa, za, xb, zb, xb, za, xa, za, xa, zb, xb, zb);
            scene += line;
        }
    scene += "objectAdd triangle (0.3, 2.5, -0.2), (0.7, 2.5, -0.2), (0.7, 2.5, 0.2), floor, opaque;\n"
             "objectAdd triangle (0.3, 2.5, -0.2), (0.7, 2.5, 0.2), (0.3, 2.5, 0.2), floor, opaque;\n"
             "objectAdd sphere (-1.5, 2, 1.5), 0.3, floor, opaque;\n" +
             std::string(cameraLine);
    auto brightness = [&](V p) {
        Rgb px = picture.at(project(p));
        return px.r + px.g + px.b;
    };
    renderText(scene + "lightAdd fadePoint (1, 5, 0), (400, 400, 400);\n", "point_shadow_right", W, H);
    if (HasFatalFailure()) return;
    for (V in : {V{0, 0, 0}, V{0.3, 0, 0.3}, V{-0.3, 0, -0.3}, V{-3.17, 0, 2.5}})
        EXPECT_EQ(brightness(in), 0.0) << "in the shadow at " << in.x << ", " << in.z;
    for (V out : {V{0.6, 0, 0}, V{-0.6, 0, 0}, V{0, 0, 0.6}, V{2, 0, 0}, V{-2.4, 0, 2.5}})
        EXPECT_GT(brightness(out), 0.1) << "lit at " << out.x << ", " << out.z;
    renderText(scene + "lightAdd fadePoint (-1, 5, 0), (400, 400, 400);\n", "point_shadow_left", W, H);
    if (HasFatalFailure()) return;
    for (V in : {V{2, 0, 0}, V{1.75, 0, 0.3}})
        EXPECT_EQ(brightness(in), 0.0) << "in the shadow at " << in.x << ", " << in.z;
    for (V out : {V{0, 0, 0}, V{1.3, 0, 0}, V{2.7, 0, 0}})
        EXPECT_GT(brightness(out), 0.1) << "lit at " << out.x << ", " << out.z;
}

// The example scenes of examples/, rendered by the built vornbench at their small size
// (VORN_EXAMPLE_SIZE=small, 64 x 48) as a user runs them, and their pictures checked for what
// each scene must show, worked out from its geometry and lights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

constexpr int W = 64, H = 48;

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

// A camera of the examples: eye, right axis, the axis the rows grow along (down), forward axis
// and the focal length in pixels.
struct Camera {
    V eye, right, down, forward;
    double focal;
    Pixel project(V p) const {
        V d = p - eye;
        double depth = dot(d, forward);
        return {static_cast<int>(std::floor(W / 2.0 + focal * dot(d, right) / depth)),
                static_cast<int>(std::floor(H / 2.0 + focal * dot(d, down) / depth))};
    }
};

// "eye @ <0, pitch, 0> * (1, -1, 1)": looking along +z tipped down by pitch degrees, x to the right.
Camera pitched(V eye, double pitch, double focal) {
    double p = pitch * M_PI / 180;
    return {eye, {1, 0, 0}, {0, -std::cos(p), -std::sin(p)}, {0, -std::sin(p), std::cos(p)}, focal};
}

// Whether the segment from a to b passes through the ball of centre c and radius r.
bool blocked(V a, V b, V c, double r) {
    V d = b - a;
    double t = std::fmax(0.0, std::fmin(1.0, dot(c - a, d) / dot(d, d)));
    V q = a + d * t - c;
    return dot(q, q) < r * r;
}

double grey(Rgb c) {
    return (c.r + c.g + c.b) / 3;
}

// The mean of the (2 reach + 1)^2 pixels around p: 3 x 3 by default.
Rgb around(Image const& image, Pixel p, int reach = 1) {
    Rgb sum{0, 0, 0};
    double const n = (2 * reach + 1) * (2 * reach + 1);
    for (int dy = -reach; dy <= reach; dy++)
        for (int dx = -reach; dx <= reach; dx++) {
            Rgb c = image.at({p.x + dx, p.y + dy});
            sum.r += c.r / n;
            sum.g += c.g / n;
            sum.b += c.b / n;
        }
    return sum;
}

class Examples : public testing::Test {
protected:
    TempDir dir{"vorn_examples"};
    Image picture;

    std::string output; // what the last render printed

    // Renders examples/name.vs at its small size in the test's folder and reads its name.png.
    void render(std::string const& name) {
        renderScript(std::string(VORN_EXAMPLES_DIR) + "/" + name + ".vs", name);
    }
    // Renders a script at the examples' small size in the test's folder and reads its output
    // picture, named name.png.
    void renderScript(std::string const& script, std::string const& name) {
        ::setenv("VORN_EXAMPLE_SIZE", "small", 1);
        ProgramRun run = runVornbench(dir.path(), script);
        output = run.output;
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        ASSERT_TRUE(loadPng(dir.path(name + ".png"), picture)) << run.output;
        ASSERT_EQ(picture.width, W);
        ASSERT_EQ(picture.height, H);
    }
    Rgb at(Camera const& camera, V p) const { return around(picture, camera.project(p)); }
};

// The room of gi_box and path_traced: a closed room with a red left wall and a green right wall,
// lit by a square in the ceiling that shines straight down. The ceiling gets no direct light at
// all, so its light is indirect light alone; the white floor beside each coloured wall takes on
// its colour.
Camera const roomCamera{{0, 2, 5.5}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, W * 0.9};

void expectRoomLight(Image const& picture) {
    auto at = [&](V p) { return around(picture, roomCamera.project(p)); };
    Rgb ceiling = at({-1, 4, 0});
    EXPECT_GT(grey(ceiling), 0.04) << "indirect light on the ceiling";
    Rgb left = at({-1.6, 0, -1}), right = at({1.6, 0, -1});
    EXPECT_GT(left.r, left.g + 0.02) << "red bleeds onto the floor by the red wall";
    EXPECT_GT(right.g, right.r + 0.02) << "green by the green wall";
}

TEST_F(Examples, GiBoxLightsTheCeilingAndBleedsColour) {
    render("gi_box");
    if (HasFatalFailure()) return;
    expectRoomLight(picture);
}

// The same room gathered by path tracing shows the same light: beside the checks above, every
// 8 x 8 region of each channel agrees with the photon-mapped picture within the noise of either
// (photon maps and path tracing: two ways to the same light).
TEST_F(Examples, PathTracedRoomMatchesThePhotonMappedOne) {
    render("path_traced");
    if (HasFatalFailure()) return;
    expectRoomLight(picture);
    Image traced = picture;
    render("gi_box");
    if (HasFatalFailure()) return;
    constexpr int B = 8;
    for (int by = 0; by < H; by += B)
        for (int bx = 0; bx < W; bx += B)
            for (int c = 0; c < 3; c++) {
                double paths = 0, photons = 0;
                for (int y = by; y < by + B; y++)
                    for (int x = bx; x < bx + B; x++) {
                        paths += traced.channel(x, y, c) / (B * B);
                        photons += picture.channel(x, y, c) / (B * B);
                    }
                EXPECT_NEAR(paths, photons, 0.1 * photons + 3.0 / 255)
                    << "region " << bx / B << ", " << by / B << ", channel " << c;
            }
}

// A ball of radius 1 on the floor under a 2 x 2 square light 4 units up: a floor point that no
// part of the square sees is dark, and one that sees part of it is lit in proportion to the light
// it gets from that part, worked out here over patches of the square.
TEST_F(Examples, AreaLightCastsASoftShadow) {
    render("area_light");
    if (HasFatalFailure()) return;
    Camera camera = pitched({0, 5, -7}, 35, W * 0.8);
    V const ball{0, 1, 0};
    // The irradiance the square gives a floor point, from 20 x 20 patches of it (each seen along
    // the cosines at both ends over the squared distance), with or without the ball in the way.
    auto irradiance = [&](V p, bool shadowed) {
        double e = 0;
        for (int i = 0; i < 20; i++)
            for (int j = 0; j < 20; j++) {
                V q{-1 + (i + 0.5) / 10, 4, -1 + (j + 0.5) / 10};
                if (shadowed && blocked(p, q, ball, 1)) continue;
                V d = q - p;
                double r2 = dot(d, d);
                e += (d.y / std::sqrt(r2)) * (d.y / std::sqrt(r2)) / r2;
            }
        return e;
    };
    auto seen = [&](V p) { return irradiance(p, true) / irradiance(p, false); };
    V const umbra{0, 0, -0.8}, penumbra{0, 0, -1.4}, open{0, 0, -2.2};
    for (V p : {umbra, penumbra, open})
        ASSERT_FALSE(blocked(camera.eye, p, ball, 1)) << "seen by the camera";
    ASSERT_EQ(seen(umbra), 0.0);
    ASSERT_GT(seen(penumbra), 0.3);
    ASSERT_LT(seen(penumbra), 0.7);
    ASSERT_EQ(seen(open), 1.0);
    double dark = grey(at(camera, umbra)), half = grey(at(camera, penumbra)), full = grey(at(camera, open));
    EXPECT_GT(full, 0.2);
    EXPECT_LT(full, 0.95) << "not clipped, so that the ratio below holds";
    EXPECT_LT(dark, 0.1 * full) << "the umbra";
    EXPECT_NEAR(half / full, irradiance(penumbra, true) / irradiance(open, true), 0.12) << "the penumbra";
}

// A gradient sky behind a ball lit by a warm sun standing toward +x: the sky is bluer at the top
// of the picture than just above the horizon, the sunny floor is warm (red above green above
// blue) and the ball's shadow falls toward -x.
TEST_F(Examples, SkyIsBluerAtTheZenithAndTheSunCastsAShadow) {
    render("sky_sun");
    if (HasFatalFailure()) return;
    Camera camera = pitched({0, 1.5, -8}, -5, W * 0.8);
    Rgb top = picture.at({W / 2, 0}), low = picture.at({5, camera.project({0, 0, 1000}).y - 2});
    EXPECT_GT(top.b, top.r * 1.8) << "blue overhead";
    EXPECT_GT(top.b / top.r, low.b / low.r * 1.3) << "paler toward the horizon";
    V const ball{0, 1, 0}, toSun{0.6, 0.8, 0};
    V const shadow{-1.4, 0, -0.3}, sunny{2.2, 0, -1};
    for (V p : {shadow, sunny})
        ASSERT_FALSE(blocked(camera.eye, p, ball, 1)) << "seen by the camera";
    ASSERT_TRUE(blocked(shadow, shadow + toSun * 10, ball, 1));
    ASSERT_FALSE(blocked(sunny, sunny + toSun * 10, ball, 1));
    // The shadow is seen at a grazing angle, a few rows high: its own pixel, not its neighbours.
    Rgb lit = at(camera, sunny), dark = picture.at(camera.project(shadow));
    EXPECT_GT(lit.r, lit.g * 1.1) << "the sun's warm colour";
    EXPECT_GT(lit.g, lit.b * 1.1);
    EXPECT_LT(grey(dark), 0.25 * grey(lit)) << "the ball's shadow";
}

// A glass ball of radius 0.6 at (0, 1.2, 0) under a point light at (0, 3.2, 0): its shadow on
// the floor reaches about 1 unit from the middle, and the light it refracts gathers in the middle
// of the shadow, far brighter than the shadow's rim.
TEST_F(Examples, GlassBallFocusesACausticIntoItsShadow) {
    render("glass_caustics");
    if (HasFatalFailure()) return;
    Camera camera = pitched({0, 4, -5}, 35, W * 0.8);
    V const ball{0, 1.2, 0};
    V const middle{0, 0, 0}, rim{0.8, 0, 0};
    for (V p : {middle, rim}) {
        ASSERT_FALSE(blocked(camera.eye, p, ball, 0.6)) << "seen past the ball";
        ASSERT_TRUE(blocked(p, V{0, 3.2, 0}, ball, 0.6)) << "in the ball's shadow";
    }
    double best = 0;
    Pixel c = camera.project(middle);
    for (int dy = -2; dy <= 2; dy++)
        for (int dx = -2; dx <= 2; dx++)
            best = std::fmax(best, grey(picture.at({c.x + dx, c.y + dy})));
    double edge = grey(at(camera, rim));
    EXPECT_GT(best, 0.3) << "the caustic";
    EXPECT_GT(best, 3 * edge) << "brighter than the rest of the shadow";
}

// Two balls of radius 1 at x = -1.5 (translucent) and 1.5 (opaque) with a point light between
// them: each is lit on the half that faces the light. On the outer halves, which the light does
// not reach, the opaque ball is black (nothing else lights it), while light that scattered through
// the translucent one comes out warm: red travels furthest in it, blue least.
TEST_F(Examples, TranslucentBallGlowsWhereTheLightDoesNotFall) {
    render("subsurface");
    if (HasFatalFailure()) return;
    Camera camera = pitched({0, 2, -7}, 10, W * 0.8);
    V const light{0, 1.5, -1.5};
    struct Ball {
        V centre, outer, inner; // the centre and the unit normals of two points seen by the camera
    } const translucent{{-1.5, 1, 0}, {-0.5, 0, -0.866}, {0.6, 0, -0.8}},
        opaque{{1.5, 1, 0}, {0.5, 0, -0.866}, {-0.6, 0, -0.8}};
    for (Ball const& b : {translucent, opaque}) {
        for (V n : {b.outer, b.inner})
            ASSERT_GT(dot(n, camera.eye - (b.centre + n)), 0.0) << "seen";
        ASSERT_LT(dot(b.outer, light - (b.centre + b.outer)), 0.0) << "turned away from the light";
        ASSERT_GT(dot(b.inner, light - (b.centre + b.inner)), 0.0) << "lit";
        EXPECT_GT(grey(at(camera, b.centre + b.inner)), 0.2) << "the lit half";
    }
    Rgb glow = at(camera, translucent.centre + translucent.outer);
    Rgb dark = at(camera, opaque.centre + opaque.outer);
    EXPECT_LT(grey(dark), 0.01) << "the opaque ball's unlit half";
    EXPECT_GT(grey(glow), 0.04) << "the translucent ball's unlit half";
    EXPECT_GT(glow.r, glow.g * 1.2) << "warm: red travels furthest";
    EXPECT_GT(glow.g, glow.b * 1.2);
}

// Four shapes in a row at height 1 before a dark blue background, seen level from (0, 1, -8):
// the lens where balls around x = -4.1 and -3.1 overlap, a red ball at -1.2 drilled through
// along the line of sight, a green rounded cube x^4 + y^4 + z^4 = 0.6 at 1.2 and a white ring of
// radius 0.65 and thickness 0.3 at 3.6 facing the camera, on a round floor of radius 6. The
// background shows where one of the lens's balls lies alone, through the bead's hole, beside the
// cube and through the ring.
TEST_F(Examples, CsgAndImplicitShapesShowTheirOwnOutlines) {
    render("csg_implicit");
    if (HasFatalFailure()) return;
    Camera camera = pitched({0, 1, -8}, 0, W * 0.8);
    auto background = [&](V p) {
        Rgb c = picture.at(camera.project(p));
        return std::fabs(c.r - 0.1) < 0.03 && std::fabs(c.g - 0.15) < 0.03 && std::fabs(c.b - 0.35) < 0.03;
    };
    auto far = [&](V p) { return camera.eye + (p - camera.eye) * 100; };
    V const left{-4.1, 1, 0}, right{-3.1, 1, 0};
    for (V p : {V{-4.45, 1, 0}, V{-2.75, 1, 0}}) {
        ASSERT_NE(blocked(camera.eye, far(p), left, 1), blocked(camera.eye, far(p), right, 1))
            << "one ball alone";
        EXPECT_TRUE(background(p)) << "beside the lens at x = " << p.x;
    }
    Rgb lens = at(camera, {-3.6, 1, -0.87});
    EXPECT_TRUE(lens.r > 0.1 && lens.g > 0.6 * lens.r && lens.b < 0.5 * lens.g) << "the yellow lens";

    Rgb bead = at(camera, {-0.5, 1, -0.71});
    EXPECT_TRUE(bead.r > 0.1 && bead.r > 2 * bead.g && bead.r > 2 * bead.b) << "the red bead";
    EXPECT_TRUE(background({-1.2, 1, 0})) << "through the bead's hole";

    Rgb cube = at(camera, {1.6, 1.4, -0.85});
    EXPECT_TRUE(cube.g > 0.1 && cube.g > 2 * cube.r && cube.g > 2 * cube.b) << "the green cube";
    EXPECT_TRUE(background({2.37, 1, 0})) << "beside the cube";

    Rgb ring = at(camera, {3.6 - 0.65, 1, -0.3});
    EXPECT_TRUE(ring.r > 0.2 && std::fabs(ring.r - ring.b) < 0.05) << "the white ring";
    EXPECT_TRUE(background({3.6, 1, 0})) << "through the ring";
}

// A room 5 wide, 3 high and 8 deep with an orange left wall, lit by a square lamp at height 2
// that shines straight up: the floor below the lamp gets no light from it directly, only what
// the ceiling and the walls send back, so the Metropolis picture shows it lit (where a ray
// tracer of direct light leaves it black), dimmer than the ceiling spot above the lamp, and the
// floor by the orange wall warmer than by the white one. Means over 5 x 5 pixels, against the
// grain of the mutations.
TEST_F(Examples, MetropolisLightsTheRoomByBouncedLight) {
    render("mlt");
    if (HasFatalFailure()) return;
    Camera const camera{{0, 1.5, 4.5}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, W * 0.8};
    auto at = [&](V p) { return around(picture, camera.project(p), 2); };
    Rgb below = at({0, 0, -1}), spot = at({0, 3, -1});
    EXPECT_GT(grey(below), 0.08) << "bounced light under the lamp";
    EXPECT_GT(grey(spot), 1.5 * grey(below)) << "the lit ceiling";
    Rgb orange = at({-2.5, 1.5, -1});
    EXPECT_GT(orange.r, 1.3 * orange.g) << "the orange wall";
    EXPECT_GT(orange.g, 1.3 * orange.b);
    Rgb warm = at({-2, 0, 0}), plain = at({2, 0, 0});
    EXPECT_GT(warm.r / warm.b, 1.1 * plain.r / plain.b) << "the orange wall's light on the floor beside it";
}

// A scene written wholly in the older dialect: a white 6 x 6 floor and a red 2 x 2 card standing
// on it at z = 0, lit from (-2, 4, -4) before a blue-grey background, seen from (0, 2, -6)
// looking 0.3 down. The card is red where the camera sees it, the floor lit in front of it and
// grey (white lit), and the background shows past the floor's far edge.
TEST_F(Examples, OlderDialectSceneShowsItsMeshes) {
    render("dialect2");
    if (HasFatalFailure()) return;
    Camera const camera{{0, 2, -6}, {1, 0, 0}, {0, -0.954, -0.3}, {0, -0.3, 0.954}, W * 0.8};
    Rgb card = at(camera, {0, 1, 0});
    EXPECT_TRUE(card.r > 0.1 && card.r > 3 * card.g && card.r > 3 * card.b) << "the red card";
    Rgb floor = at(camera, {-1, 0, -1.5});
    EXPECT_GT(grey(floor), 0.15) << "the lit floor";
    EXPECT_LT(std::fabs(floor.r - floor.b), 0.03) << "white";
    Rgb beside = at(camera, {-2, 0, 1.5}), behind = at(camera, {-4, 0, 6});
    EXPECT_GT(grey(beside), 0.05) << "the floor beside the card";
    EXPECT_NEAR(behind.r, 0.2, 0.02) << "the background beyond the floor";
    EXPECT_NEAR(behind.g, 0.3, 0.02);
    EXPECT_NEAR(behind.b, 0.5, 0.02);
}

// The LightWave example's files are what its generator writes, and rendered from a folder laid
// out as the repository (the example names its files relative to it) they show a red unit cube
// on a grey floor, turned 30 degrees about the vertical, lit by a distant light travelling along
// (sin 60 cos 45, -sin 45, cos 60 cos 45) and seen from (0, 2.5, -6) pitched 20 degrees down
// with a focal length of 3.2 half picture heights: the lit faces red, the floor grey where the
// light reaches it and dark in the cube's shadow, nothing but black above the floor.
TEST_F(Examples, LightWaveSceneShowsItsObjectLitAndShadowed) {
    std::string const source = std::string(VORN_EXAMPLES_DIR) + "/lightwave/";
    std::string const made = dir.path("made/"), files = dir.path("examples/lightwave/");
    for (std::string const& folder : {made, dir.path("examples/"), files})
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string const generate = "python3 '" + source + "make_lightwave.py' '" + made + "'";
    ASSERT_EQ(std::system(generate.c_str()), 0);
    for (char const* name : {"box.lwo", "box.lws"}) {
        std::string committed = readFile(source + name);
        ASSERT_FALSE(committed.empty()) << name;
        EXPECT_TRUE(readFile(made + name) == committed) << name << " is not what the generator writes";
        ASSERT_TRUE(dir.write(std::string("examples/lightwave/") + name, committed));
    }
    render("lightwave");
    if (HasFatalFailure()) return;

    Camera camera = pitched({0, 2.5, -6}, 20, H / 2 * 3.2);
    double const turn = 30 * M_PI / 180, h = 60 * M_PI / 180, p = 45 * M_PI / 180;
    V const travel{std::sin(h) * std::cos(p), -std::sin(p), std::cos(h) * std::cos(p)};
    // Whether a point lies in the turned cube: turned back, within x, z of -0.5 to 0.5 and y of 0 to 1.
    auto inCube = [&](V q) {
        double x = q.x * std::cos(turn) - q.z * std::sin(turn),
               z = q.x * std::sin(turn) + q.z * std::cos(turn);
        return std::fabs(x) < 0.5 && std::fabs(z) < 0.5 && q.y > 0 && q.y < 1;
    };
    auto crosses = [&](V a, V b) {
        for (int i = 1; i < 1000; i++)
            if (inCube(a + (b - a) * (i / 1000.0))) return true;
        return false;
    };
    auto turned = [&](V q) { // a point of the cube at rest, turned with it
        return V{q.x * std::cos(turn) + q.z * std::sin(turn), q.y,
                 -q.x * std::sin(turn) + q.z * std::cos(turn)};
    };
    V const front = turned({0, 0.5, -0.5}), top = turned({0, 1, 0});
    V const lit{-1.5, 0, -1}, shadow{1.1, 0, 0.3};
    for (V q : {front + V{0, 0, -0.01}, top + V{0, 0.01, 0}, lit, shadow})
        ASSERT_FALSE(crosses(camera.eye, q)) << "seen by the camera";
    ASSERT_FALSE(crosses(lit, lit - travel * 5)) << "in the light";
    ASSERT_TRUE(crosses(shadow, shadow - travel * 5)) << "in the cube's shadow";

    // The top is seen at a grazing angle, a few rows high: its own pixel, not its neighbours.
    for (Rgb c : {at(camera, front), picture.at(camera.project(top))})
        EXPECT_TRUE(c.r > 0.2 && c.r > 4 * c.g && c.r > 4 * c.b) << "a lit red face";
    // Diffuse 0.7 grey under a light of intensity 1 at 45 degrees.
    Rgb floor = at(camera, lit);
    EXPECT_NEAR(grey(floor), 0.7 * std::sin(p), 0.05) << "the lit floor";
    EXPECT_LT(std::fabs(floor.r - floor.b), 0.02) << "grey";
    EXPECT_LT(grey(at(camera, shadow)), 0.05) << "the shadow";
    Rgb sky = picture.at({W / 2, 1});
    EXPECT_LT(grey(sky), 0.01) << "above the floor";
}

// A LightWave scene file whose script chunk builds what its camera sees: the scene holds only the
// camera, at (0, 2.5, -6) pitched 20 degrees down with a focal length of 3.2 half picture
// heights, and the chunk adds a grey floor, three red balls of radius 0.5 at x = -2, 0 and 2 and
// a point light at (-5, 4, -1), which lights what it sees with its own colour: the balls are red
// where both the light and the camera see them, the floor 0.7 grey times the cosine of the
// light's angle, and dark where a ball stands between it and the light.
TEST_F(Examples, SceneFileChunkBuildsTheScene) {
    ASSERT_EQ(::mkdir(dir.path("examples/").c_str(), 0755), 0);
    std::string const scene = readFile(std::string(VORN_EXAMPLES_DIR) + "/scene_chunk.lws");
    ASSERT_NE(scene.find("// Vorn3ScriptLWSInlined"), std::string::npos);
    ASSERT_TRUE(dir.write("examples/scene_chunk.lws", scene));
    render("scene_chunk");
    if (HasFatalFailure()) return;
    Camera camera = pitched({0, 2.5, -6}, 20, H / 2 * 3.2);
    V const light{-5, 4, -1};
    V const balls[] = {{-2, 0.5, 0}, {0, 0.5, 0}, {2, 0.5, 0}};
    auto blockedByBall = [&](V a, V b) {
        for (V const& c : balls)
            if (blocked(a, b, c, 0.5)) return true;
        return false;
    };
    for (V const& c : balls) {
        V const normal{-0.5, 0.3, -0.81}; // toward the light's side and the camera's
        V const front = c + normal * 0.5;
        ASSERT_GT(dot(normal, light - front), 0.0) << "lit";
        ASSERT_GT(dot(normal, camera.eye - front), 0.0) << "seen";
        Rgb ball = at(camera, front);
        EXPECT_TRUE(ball.r > 0.1 && ball.r > 3 * ball.g && ball.r > 3 * ball.b)
            << "a red ball at x = " << c.x;
    }
    // The middle ball's shadow: where the line from the light through its centre meets the floor.
    V const toCentre = balls[1] - light;
    V const shadow = light + toCentre * (light.y / -toCentre.y);
    V const lit{-1.5, 0, -2};
    for (V p : {shadow, lit})
        ASSERT_FALSE(blockedByBall(camera.eye, p)) << "seen by the camera";
    ASSERT_TRUE(blocked(shadow, light, balls[1], 0.5));
    ASSERT_FALSE(blockedByBall(lit, light));
    V const toLight = light - lit;
    double const cosine = toLight.y / std::sqrt(dot(toLight, toLight));
    Rgb floor = at(camera, lit);
    EXPECT_NEAR(grey(floor), 0.7 * cosine, 0.05) << "the lit floor";
    EXPECT_LT(std::fabs(floor.r - floor.b), 0.02) << "grey";
    EXPECT_LT(grey(picture.at(camera.project(shadow))), 0.1 * grey(floor)) << "the middle ball's shadow";
}

// One piece, a red ball of radius 0.5 at height 1.3 over a grey base, placed three times along x:
// as built at x = -2.5, turned at 0, and half again as large at 2.5, where the ball's centre
// rises to 1.95 and its radius to 0.75.
TEST_F(Examples, InstancesPlaceOnePieceThreeTimes) {
    render("instances");
    if (HasFatalFailure()) return;
    Camera camera = pitched({0, 3, -9}, 15, W * 0.8);
    auto red = [&](V p) {
        Rgb c = picture.at(camera.project(p));
        return c.r > 0.15 && c.r > 2 * c.g && c.r > 2 * c.b;
    };
    EXPECT_TRUE(red({-2.5, 1.3, 0})) << "the piece as built";
    EXPECT_TRUE(red({0, 1.3, 0})) << "the turned piece";
    EXPECT_TRUE(red({2.5, 1.95, 0})) << "the larger piece";
    EXPECT_TRUE(red({2.5 - 0.62, 1.95, 0})) << "inside the larger ball's radius";
    EXPECT_FALSE(red({-2.5 - 0.62, 1.3, 0})) << "outside the first ball's radius";
}

// A square of side 4 at z = 0 seen from (0, 0, 10) with the picture's height as focal length,
// showing a four-quadrant image through its UV map: each quadrant's colour lands in its quarter,
// upright (red top left, green top right, blue bottom left, yellow bottom right).
TEST_F(Examples, TexturedMeshShowsEachQuadrantInItsQuarter) {
    render("textured_mesh");
    if (HasFatalFailure()) return;
    Camera camera{{0, 0, 10}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, double(H)};
    struct Quarter {
        V centre;
        bool r, g, b;
        char const* what;
    } const quarters[] = {
        {{-1, 1, 0}, true, false, false, "red top left"},
        {{1, 1, 0}, false, true, false, "green top right"},
        {{-1, -1, 0}, false, false, true, "blue bottom left"},
        {{1, -1, 0}, true, true, false, "yellow bottom right"},
    };
    for (Quarter const& q : quarters) {
        Rgb c = at(camera, q.centre);
        double top = std::max(c.r, std::max(c.g, c.b));
        EXPECT_GT(top, 0.1) << q.what << ": lit";
        EXPECT_EQ(c.r > 0.5 * top, q.r) << q.what;
        EXPECT_EQ(c.g > 0.5 * top, q.g) << q.what;
        EXPECT_EQ(c.b > 0.5 * top, q.b) << q.what;
    }
    Rgb outside = picture.at(camera.project({0, 3, 0}));
    EXPECT_LT(std::max(outside.r, std::max(outside.g, outside.b)), 0.1) << "the background above the square";
}

// A room x -2..2, y 0..3, z -3..3 with a window in its x = 2 wall (y 1..2, z -1..1) and a sun
// whose light travels along (-1, -1, 0): a floor point (x, 0, z) sees the sun through the window
// where its ray toward the sun, (1, 1, 0), crosses x = 2 at y = 2 - x between 1 and 2, so the
// patch covers x 0..1 and z -1..1. Inside it the floor's tiles alternate (1 x 1 image repeats
// from (-2, 0, -3), tiles of half a unit, light where both coordinates fall in the same half).
// Everything else inside is lit only by light bounced off the patch and by the sky through the
// window, which shows sky above its sill line.
TEST_F(Examples, WindowRoomShowsTheSunPatchWhereTheWindowPutsItAndBouncedLight) {
    render("window_room");
    if (HasFatalFailure()) return;
    Camera camera = pitched({0, 1.6, -2.8}, 20, W * 0.55);
    auto patch = [](V p) { return p.x > 0 && p.x < 1 && p.z > -1 && p.z < 1; };
    V const lightTile{0.25, 0, 0.25}, darkTile{0.75, 0, 0.25}, shadowed{-1, 0, 0.25}, beyond{0.5, 0, 1.75};
    ASSERT_TRUE(patch(lightTile) && patch(darkTile));
    ASSERT_FALSE(patch(shadowed) || patch(beyond));
    double light = grey(at(camera, lightTile)), dark = grey(at(camera, darkTile));
    double shade = grey(at(camera, shadowed)), far = grey(at(camera, beyond));
    EXPECT_GT(dark, 1.5 * shade) << "the sun patch, on its dark tile, outshines the shadowed floor";
    EXPECT_GT(dark, 1.5 * far) << "the patch ends where the window's edge puts it";
    EXPECT_GT(light, 1.15 * dark) << "the floor's tiles show in the patch";
    Rgb backWall = at(camera, {-1, 1.5, 3});
    EXPECT_GT(grey(backWall), 0.04) << "bounced light on a wall the sun never reaches";
    EXPECT_GT(shade, 0.02) << "bounced light on the shadowed floor";
    Rgb sky = at(camera, {2, 1.9, 0});
    EXPECT_GT(sky.b, sky.r) << "blue sky through the window";
    EXPECT_GT(grey(sky), grey(backWall)) << "the sky outshines the room's walls";
}

// The example's picture, decoded from its display gamma (1 / 2.2) back to linear light: the
// grey of pixel (x, y).
double linearGrey(Image const& image, int x, int y) {
    double sum = 0;
    for (int c = 0; c < 3; c++)
        sum += std::pow(image.channel(x, y, c), 2.2);
    return sum / 3;
}

// The same room path traced: the example's script with every surface's diffuse model 21001 (its
// photon maps and cached final gathering) turned into 30100 (path tracing), which follows the
// light of the sun and of the sky round the room bounce after bounce. The example must show the
// light its own path trace shows: each 16 x 16 region of the picture (in linear light) within
// four standard errors of the two pictures' difference, measured from the steps between
// neighbouring pixels (neighbours share cached gathers: one pixel in four counts as
// independent), and 2 % of the path trace. A sky that lights the room only as the background
// (no photons of its own) left the interior at half its path trace, the far corner at a quarter.
TEST_F(Examples, WindowRoomShowsWhatItsOwnPathTraceShows) {
    std::string script = readFile(std::string(VORN_EXAMPLES_DIR) + "/window_room.vs");
    ASSERT_FALSE(script.empty());
    int turned = 0;
    for (size_t at = script.find(", 21001;"); at != std::string::npos; at = script.find(", 21001;", at)) {
        script.replace(at, 8, ", 30100;");
        turned++;
    }
    ASSERT_GE(turned, 2) << "the walls' and the floor's surfaces";
    EXPECT_EQ(script.find("21001"), std::string::npos) << "a surface left on the photon road";
    size_t const out = script.find("outputTo \"window_room.png\"");
    ASSERT_NE(out, std::string::npos);
    script.replace(out, 26, "outputTo \"window_room_traced.png\"");
    std::string const traced = dir.path("window_room_traced.vs");
    std::ofstream(traced) << script;
    renderScript(traced, "window_room_traced");
    if (HasFatalFailure()) return;
    Image const reference = picture;
    render("window_room");
    if (HasFatalFailure()) return;
    EXPECT_EQ(output.find("**! The scene's background is not black"), std::string::npos)
        << "the example's sky is a light: " << output;
    constexpr int B = 16;
    for (int by = 0; by < H; by += B)
        for (int bx = 0; bx < W; bx += B) {
            double paths = 0, photons = 0;
            std::vector<double> steps;
            for (int y = by; y < by + B; y++)
                for (int x = bx; x < bx + B; x++) {
                    double const d = linearGrey(picture, x, y) - linearGrey(reference, x, y);
                    paths += linearGrey(reference, x, y) / (B * B);
                    photons += linearGrey(picture, x, y) / (B * B);
                    if (x + 1 < bx + B) {
                        double const step =
                            d - (linearGrey(picture, x + 1, y) - linearGrey(reference, x + 1, y));
                        steps.push_back(step * step);
                    }
                }
            // A pixel's variance: half the squared step's median over 0.455 (normal noise), so
            // that the few steps across an edge do not pass for noise.
            std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
            double const sigma = std::sqrt(steps[steps.size() / 2] / 0.455 / 2 / (B * B / 4.0));
            std::printf("window room region %d, %d: %.4f of the path trace, sigma %.4f\n", bx / B, by / B,
                        photons / paths, sigma / paths);
            EXPECT_NEAR(photons, paths, 0.02 * paths + 4 * sigma)
                << "region " << bx / B << ", " << by / B << ": " << photons / paths
                << " of the path trace, sigma " << sigma / paths;
        }
}

// The README's first scene is the GI box example as it is, from its GI settings to its render, so
// that what the tests above prove of the example holds for what the README shows.
TEST(ExamplesReadme, FirstSceneIsTheGiBoxExample) {
    std::string example = readFile(std::string(VORN_EXAMPLES_DIR) + "/gi_box.vs");
    std::string readme = readFile(VORN_README);
    size_t from = example.find("// ---- Global illumination");
    ASSERT_NE(from, std::string::npos);
    EXPECT_NE(readme.find("```\n" + example.substr(from) + "```\n"), std::string::npos);
}

// The README's product shot, as it stands, in a scene with global illumination: a plastic ball of
// its surfaces on a white floor under a square lamp that shines straight down. The ball's lower
// half faces away from the lamp, so no direct light reaches it (its highlight neither): what it
// shows, red, is the light the lit floor bounces up, which a surface gathers only when its model
// takes indirect light.
TEST(ExamplesReadme, TheProductShotsPlasticShowsTheLightTheFloorBounces) {
    std::string const readme = readFile(VORN_README);
    size_t const section = readme.find("\n## Metal, glass and plastic\n");
    ASSERT_NE(section, std::string::npos);
    size_t from = readme.find("\n    ", section);
    size_t const end = readme.find("\n\n", from);
    ASSERT_LT(end, readme.find("\n## ", section + 1));
    std::string recipe;
    while (from < end) {
        size_t const next = readme.find('\n', from + 1);
        recipe += readme.substr(from + 5, next - from - 5) + "\n";
        from = next;
    }
    ASSERT_NE(recipe.find("surface plastic "), std::string::npos) << recipe;

    TempDir dir("vorn_examples_readme");
    ASSERT_TRUE(dir.ok());
    std::string const script = dir.path("product.vs");
    std::ofstream(script)
        << "pm globalBuild 50000;\nfg rays 64;\n"
        << recipe
        << "texture white color (0.8, 0.8, 0.8);\nsurface floorSurface diffuse white, 21001;\n"
           "blend opaque total;\n"
           "objectAdd rectangle (-5, 0, -5), (10, 0, 0), (0, 0, 10), 0, floorSurface, opaque;\n"
           "objectAdd sphere (0, 1, 0), 1, plastic, opaque;\n"
           "lightAdd rectangle (0, 4, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), "
           "(60, 60, 60);\n"
           "camera perspective (64, 48), 60, (0, 0.6, -4) @ axes((1, 0, 0), (0, -1, 0), (0, 0, "
           "1));\n"
           "sett outputTo 'product.png';\nrender;\n";
    ProgramRun run = runVornbench(dir.path(), script);
    ASSERT_EQ(run.status, 0) << run.output;
    Image picture;
    ASSERT_TRUE(loadPng(dir.path("product.png"), picture)) << run.output;
    // The camera, 0.6 above the floor and 4 in front of the ball, sees the ball's lower half below
    // the picture's middle: rows 24 to 33 in column 32 show the ball at heights 0.4 to 0.95.
    Camera const camera{{0, 0.6, -4}, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}, 60};
    for (double height : {0.5, 0.7, 0.9}) {
        V const point{0, height, -std::sqrt(1 - (1 - height) * (1 - height))};
        Rgb const c = around(picture, camera.project(point), 0);
        EXPECT_GT(c.r, 0.04) << "bounced light at height " << height << "\n" << run.output;
        EXPECT_GT(c.r, 4 * c.g) << "in the plastic's red, at height " << height;
    }
}

} // namespace

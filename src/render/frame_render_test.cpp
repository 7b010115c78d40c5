// A whole frame through the script's render command: a sphere standing on a floor under a point
// light, rendered small, saved, loaded back and checked against what the geometry says the
// picture must show. The light is made in C++ (no script command makes lights yet); the render,
// the output name and the save go through the interpreter.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "bitmap/image_module.h"
#include "instance/modules.h"
#include "instance/test_support/script_run_fixture.h"
#include "lights/point_lights.h"
#include "render/extra_buffers.h"
#include "render/render_view.h"
#include "sampling/meta_camera.h"
#include "render/test_support/interrupting_light.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "shapes/shape_plane_sphere.h"
#include "shading/blend.h"
#include "surfaces/surface_diffuse.h"

namespace {

// The scene, in the camera's frame: the eye at the origin looking along +z, image x along +x and
// image rows growing along +y (so +y is "down"). A floor y = 1 facing the eye, a unit sphere
// resting on it at z = 5, and a light up and to the left. The light has no fall-off: a lit
// diffuse white point shows 0.8 times the cosine toward the light.
constexpr int W = 80, H = 60;
constexpr float focal = 60.0f;
const vec centre(0.0f, 0.0f, 5.0f);
const float radius = 1.0f;
const vec lightAt(-6.0f, -4.0f, 5.0f);
const float lightColour = 0.8f;

// What a camera ray through film point (px, py) meets, worked out from the geometry alone.
enum class Seen { background, sphere, floorLit, floorShadow };
struct Expect {
    Seen what;
    float value; // expected grey of the pixel
};

vec filmDirection(float px, float py) {
    vec d(px - W / 2, py - H / 2, focal);
    return d / d.length();
}

// Nearest positive root of the ray against the sphere, or -1.
float sphereHit(vec const& o, vec const& d) {
    vec oc = o - centre;
    float b = dot(oc, d);
    float c = dot(oc, oc) - radius * radius;
    float disc = b * b - c;
    if (disc < 0.0f) return -1.0f;
    float s = std::sqrt(disc);
    float t = -b - s;
    if (t > 1e-4f) return t;
    t = -b + s;
    return t > 1e-4f ? t : -1.0f;
}

Expect expected(float px, float py) {
    vec d = filmDirection(px, py);
    float ts = sphereHit(vec(0, 0, 0), d);
    float tf = d.y > 0.0f ? 1.0f / d.y : -1.0f;
    if (ts > 0.0f && (tf < 0.0f || ts < tf)) {
        vec p = d * ts;
        vec n = (p - centre) / radius;
        vec l = lightAt - p;
        float cosine = dot(n, l / l.length());
        return {Seen::sphere, cosine > 0.0f ? lightColour * cosine : 0.0f};
    }
    if (tf > 0.0f) {
        vec p = d * tf;
        vec l = lightAt - p;
        float dist = l.length();
        vec u = l / dist;
        // The segment from the floor point to the light crosses the sphere: shadow.
        float t = sphereHit(p, u);
        if (t > 0.0f && t < dist) return {Seen::floorShadow, 0.0f};
        return {Seen::floorLit, lightColour * dot(vec(0, -1, 0), u)};
    }
    return {Seen::background, 0.0f};
}

// The same answer at the pixel's four corners and centre: the pixel lies inside one region, away
// from silhouettes and shadow edges, so any sampling of it must give that region's colour.
bool inside(int x, int y, Expect* out) {
    Expect c = expected(x + 0.5f, y + 0.5f);
    const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (auto const& k : corners)
        if (expected(x + k[0], y + k[1]).what != c.what) return false;
    *out = c;
    return true;
}

class FrameRender : public FileSystemFolderTest, public ScriptRun {
protected:
    FrameRender() { registry = &winstance::mods; }
    void SetUp() override {
        FileSystemFolderTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(startInstance());
        imageModule = new imageio();
        registry->slots[ImageIoModule::slot] = imageModule;
        // The image module makes its bitmaps through the core module.
        coreModule = new VornCoreModule();
        registry->slots[ModulesList::slotCore] = coreModule;
    }
    void TearDown() override {
        stopInstance();
        registry->slots[ImageIoModule::slot] = nullptr;
        registry->slots[ModulesList::slotCore] = nullptr;
        delete imageModule;
        delete coreModule;
        FileSystemFolderTest::TearDown();
    }

    // The sphere, the floor and (unless dark) the light in the default group; the view small.
    void buildScene(bool withLight = true) {
        Scene& scene = *w->scene();
        ObjectHolder* group = scene.defaultHolder();
        group->openForAdding(0);
        ASSERT_NE(group->addObject(&floor, &white, &opaque, 0), nullptr);
        ASSERT_NE(group->addObject(&ball, &white, &opaque, 0), nullptr);
        if (withLight) {
            light.init(lightAt, rgb(lightColour, lightColour, lightColour));
            ASSERT_NE(group->addLight(&light), nullptr);
        }
        RenderView& view = *scene.getActiveView();
        view.setRenderSize(W, H);
        view.cd.focalDistance = focal;
    }

    imageio* imageModule = nullptr;
    VornCoreModule* coreModule = nullptr;
    // The scene's objects outlive the instance that renders them.
    LightFarPoint light{};
    SurfaceDefault white;
    b_total opaque; // stops the light: shadows
    ShapeInfinitePlane floor{vec(0.0f, -1.0f, 0.0f), -1.0f};
    ShapeSphere ball{centre, radius};
};

// Reads the saved picture and checks every pixel that lies wholly inside one region: the
// background black, lit floor and sphere at the diffuse value, the shadow black; and that each
// region is really there (the sphere's lit side brighter than its far side).
// With anyPosition the samples of a pixel may lie anywhere in it: its value must then lie within
// the range the region takes over the pixel.
void checkPicture(Bitmap& picture, bool anyPosition = false) {
    ASSERT_EQ(picture.width(), W);
    ASSERT_EQ(picture.height(), H);
    int counts[4] = {0, 0, 0, 0};
    float litSide = 0.0f, farSide = 0.0f;
    int litCount = 0, farCount = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Expect e;
            if (!inside(x, y, &e)) continue;
            rgb c;
            picture.getcol(x, y, &c);
            counts[static_cast<int>(e.what)]++;
            // 8-bit output: half a step of quantisation and a little for the cosine's spread
            // over the pixel.
            if (anyPosition) {
                float low = e.value, high = e.value;
                for (int j = 0; j <= 8; ++j)
                    for (int i = 0; i <= 8; ++i) {
                        float v = expected(x + i / 8.0f, y + j / 8.0f).value;
                        low = v < low ? v : low;
                        high = v > high ? v : high;
                    }
                EXPECT_GE(c.r, low - 0.02f) << "pixel " << x << "," << y;
                EXPECT_LE(c.r, high + 0.02f) << "pixel " << x << "," << y;
            } else {
                EXPECT_NEAR(c.r, e.value, 0.03f)
                    << "pixel " << x << "," << y << " region " << static_cast<int>(e.what);
            }
            EXPECT_NEAR(c.g, c.r, 0.01f);
            EXPECT_NEAR(c.b, c.r, 0.01f);
            if (e.what == Seen::sphere) {
                vec d = filmDirection(x + 0.5f, y + 0.5f);
                vec n = d * sphereHit(vec(0, 0, 0), d) - centre;
                if (dot(n, lightAt - centre) > 0.0f) {
                    litSide += c.r;
                    litCount++;
                } else {
                    farSide += c.r;
                    farCount++;
                }
            }
        }
    // The regions are all in the picture, with room for a sensible check of each.
    EXPECT_GT(counts[static_cast<int>(Seen::background)], 500);
    EXPECT_GT(counts[static_cast<int>(Seen::sphere)], 200);
    EXPECT_GT(counts[static_cast<int>(Seen::floorLit)], 500);
    EXPECT_GT(counts[static_cast<int>(Seen::floorShadow)], 20);
    ASSERT_GT(litCount, 0);
    ASSERT_GT(farCount, 0);
    // The side facing the light is lit (its mean cosine over the visible part is well above 0),
    // the far side gets nothing.
    EXPECT_GT(litSide / litCount, 0.15f);
    EXPECT_LT(farSide / farCount, 0.02f);
    // Just right of the point where the sphere touches the floor lies shadow (the light is on
    // the left); the same distance left of it is lit.
    rgb right, left;
    picture.getcol(58, 43, &right);
    picture.getcol(22, 43, &left);
    EXPECT_LT(right.r, 0.02f);
    EXPECT_GT(left.r, 0.3f);
}

TEST_F(FrameRender, SphereOnAFloorUnderAPointLightRendersAndSaves) {
    struct Case {
        const char* file;
        int threads;
    } cases[] = {{"shot.png", 1}, {"shot.bmp", 3}};
    for (Case const& k : cases) {
        SCOPED_TRACE(k.file);
        std::string path = tmp.path(k.file);
        int result = -1;
        run("threads " + std::to_string(k.threads) + ";", &result);
        ASSERT_EQ(result, 0);
        buildScene();
        std::string printed = run("sett outputTo '" + path + "'; render;", &result);
        EXPECT_EQ(result, 0) << printed;
        EXPECT_NE(printed.find("*** Output : " + path + "\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("*** Raytracing in progress (80x60)\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("*** Render time "), std::string::npos) << printed;
        EXPECT_NE(printed.find("*** Frame rendering done.\n"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("**!"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("!!!"), std::string::npos) << printed;

        BitmapCompressionSettings plain{0, 0, 0, 0};
        Bitmap* picture = Bitmap::load(path.c_str(), plain, 1.0f);
        ASSERT_NE(picture, nullptr) << path;
        checkPicture(*picture);
        delete picture;
        w->scene()->defaultHolder()->free();
    }
}

// Undersampled in blocks of up to 4 pixels, the frame still shows what the geometry says inside
// every region: one sample a pixel with fewer rays than the full frame (the flat background and
// the gently shaded floor are interpolated, the silhouette and the shadow's edge traced), every
// traced pixel oversampled in one pass, and whole-image passes.
TEST_F(FrameRender, UndersampledFrameStillShowsTheGeometry) {
    int result = -1;
    buildScene();
    std::string printed = run("render;", &result);
    ASSERT_EQ(result, 0) << printed;
    uint64_t fullRays = w->lastFrame.rays;
    w->scene()->defaultHolder()->free();
    struct Case {
        const char* sampler;
        int threads;
        int multipass;
    } cases[] = {{"none", 1, 0}, {"none", 3, 0}, {"totalUniform 2", 3, 0}, {"totalUniform 2", 2, 1}};
    for (Case const& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.sampler << " threads " << k.threads << " multipass " << k.multipass);
        std::string path = tmp.path("under.png");
        run("threads " + std::to_string(k.threads) + ";", &result);
        ASSERT_EQ(result, 0);
        buildScene();
        printed = run(std::string("sett imageSampler ") + k.sampler + "; sett imageSamplerMultiPass " +
                          std::to_string(k.multipass) + "; sett underSample 2 0.02 1; sett outputTo '" +
                          path + "'; render;",
                      &result);
        EXPECT_EQ(result, 0) << printed;
        EXPECT_NE(printed.find("*** Frame rendering done.\n"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("!!!"), std::string::npos) << printed;
        if (k.multipass == 0 && std::string(k.sampler) == "none") {
            EXPECT_LT(w->lastFrame.rays, fullRays * 3 / 4);
        }
        BitmapCompressionSettings plain{0, 0, 0, 0};
        Bitmap* picture = Bitmap::load(path.c_str(), plain, 1.0f);
        ASSERT_NE(picture, nullptr) << path;
        checkPicture(*picture);
        delete picture;
        run("sett underSample 0 0 1; sett imageSampler none; sett imageSamplerMultiPass 0;");
        w->scene()->defaultHolder()->free();
    }
}

// The share of pixel (x, y) that shows the sphere against the background, the sphere's mean
// value over that share and the pixel's mean value, from a fine grid of film points.
struct Coverage {
    float sphere, sphereValue, mean;
    bool onlySphereAndBackground;
};
Coverage coverage(int x, int y) {
    const int n = 16;
    Coverage c{0.0f, 0.0f, 0.0f, true};
    int hits = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            Expect e = expected(x + (i + 0.5f) / n, y + (j + 0.5f) / n);
            if (e.what == Seen::sphere) {
                hits++;
                c.sphereValue += e.value;
            } else if (e.what != Seen::background) {
                c.onlySphereAndBackground = false;
            }
            c.mean += e.value;
        }
    c.sphere = static_cast<float>(hits) / (n * n);
    c.sphereValue = hits ? c.sphereValue / hits : 0.0f;
    c.mean /= n * n;
    return c;
}

// Antialiased on a regular and on a rotated grid, the frame still shows what the geometry says
// inside every region, and the pixels the bright side of the sphere's silhouette crosses take a
// value between the sphere's and the background's, near their share of each.
TEST_F(FrameRender, AntialiasedSilhouetteBlendsTheSphereIntoTheBackground) {
    struct Case {
        const char* sampler;
        int threads;
    } cases[] = {{"uniform 3", 1}, {"rotUniform 3", 3}};
    for (Case const& k : cases) {
        SCOPED_TRACE(k.sampler);
        std::string path = tmp.path("aa.png");
        int result = -1;
        run("threads " + std::to_string(k.threads) + ";", &result);
        ASSERT_EQ(result, 0);
        buildScene();
        // One widening step: every pixel next to a found edge is resampled too.
        std::string printed = run(std::string("sett imageSampler ") + k.sampler +
                                      "; sett edgeDetectorGlobals 2 0; sett outputTo '" + path + "'; render;",
                                  &result);
        EXPECT_EQ(result, 0) << printed;
        EXPECT_NE(printed.find("*** Detecting edges\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("*** Resampling edges.\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("*** Frame rendering done.\n"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("!!!"), std::string::npos) << printed;

        BitmapCompressionSettings plain{0, 0, 0, 0};
        Bitmap* picture = Bitmap::load(path.c_str(), plain, 1.0f);
        ASSERT_NE(picture, nullptr) << path;
        checkPicture(*picture);
        int blended = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                Coverage c = coverage(x, y);
                // Half-covered pixels where the lit sphere meets the background.
                if (!c.onlySphereAndBackground || c.sphere < 0.25f || c.sphere > 0.75f ||
                    c.sphereValue < 0.3f)
                    continue;
                rgb v;
                picture->getcol(x, y, &v);
                EXPECT_GT(v.r, 0.05f) << "pixel " << x << "," << y;
                EXPECT_LT(v.r, c.sphereValue - 0.05f) << "pixel " << x << "," << y;
                // Nine samples a pixel resolve the share to about a ninth.
                EXPECT_NEAR(v.r, c.mean, 0.2f * c.sphereValue + 0.03f) << "pixel " << x << "," << y;
                blended++;
            }
        EXPECT_GT(blended, 5);
        delete picture;
        run("sett imageSampler none; sett edgeDetectorGlobals 1 0;");
        w->scene()->defaultHolder()->free();
    }
}

// Without objects and lights both warnings come, the frame still renders (black) and nothing is
// saved without an output name.
TEST_F(FrameRender, AnEmptySceneWarnsAndRendersWithoutSaving) {
    w->scene()->getActiveView()->setRenderSize(8, 6);
    int result = -1;
    std::string printed = run("render;", &result);
    EXPECT_EQ(result, 0) << printed;
    EXPECT_NE(printed.find("**! No objects in scene.\n**! No direct lights in scene.\n"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("*** Frame rendering done.\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("*** Output"), std::string::npos) << printed;
    BitmapMultiChannel* screen = w->scene()->getActiveView()->screen();
    ASSERT_NE(screen, nullptr);
    rgb c;
    screen->getcol(4, 3, &c);
    EXPECT_EQ(c.r + c.g + c.b, 0.0f);
}

// A scene without a light only warns about the light.
TEST_F(FrameRender, ObjectsWithoutALightWarnOnlyAboutTheLight) {
    buildScene(false);
    std::string printed = run("render;");
    EXPECT_EQ(printed.find("No objects"), std::string::npos) << printed;
    EXPECT_NE(printed.find("**! No direct lights in scene.\n"), std::string::npos) << printed;
    w->scene()->defaultHolder()->free();
}

// A file that cannot be written: the frame is rendered, the save failure is reported and the
// script goes on (the render counts as done).
TEST_F(FrameRender, AnUnwritableOutputReportsTheFailedSave) {
    buildScene();
    std::string path = tmp.path("no/such/folder/shot.bmp");
    int result = -1;
    std::string printed = run("sett outputTo '" + path + "'; render; echo \"after\";", &result);
    EXPECT_EQ(result, 0) << printed;
    // The file and the system's reason, then the failed save.
    EXPECT_NE(printed.find("*** Frame rendering done.\n**! Cannot write image '" + path +
                           "': No such file or directory\n**! Failed to save rendered image\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("\nafter\n"), std::string::npos) << printed;
    EXPECT_EQ(w->failedSaves, 1) << "the instance remembers the missing picture";
    w->scene()->defaultHolder()->free();
}

// Control-C during the sampling: the render answers a negative result, the command prints the
// interruption and stops the script; the frame is not finished and nothing is saved.
TEST_F(FrameRender, ControlCDuringTheSamplingInterruptsTheRender) {
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        int result = -1;
        run("threads " + std::to_string(threads) + ";", &result);
        ASSERT_EQ(result, 0);
        buildScene(false);
        InterruptingLight pressing{};
        pressing.stream = stream;
        pressing.init(lightAt, rgb(1, 1, 1));
        ASSERT_NE(w->scene()->defaultHolder()->addLight(&pressing), nullptr);
        std::string path = tmp.path("never.bmp");
        std::string printed = run("sett outputTo '" + path + "'; render; echo \"after\";", &result);
        // The script ends as one interrupted between statements does, with the same line.
        EXPECT_EQ(result, 3) << printed;
        EXPECT_NE(printed.find("**! Rendering interrupted.\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("!!! Script parsing interrupted by user.\n"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("*** Frame rendering done."), std::string::npos) << printed;
        EXPECT_EQ(printed.find("\nafter\n"), std::string::npos) << printed;
        EXPECT_FALSE(std::ifstream(path).good());
        // The view's own answer for the simple sampling.
        stream->interrupt(PGTextStream::si_none);
        pressing.pressed = false;
        EXPECT_EQ(w->scene()->getActiveView()->render(nullptr), -2);
        w->scene()->defaultHolder()->free();
    }
}

// The edge detection on the normal buffer the renderer fills: with only the normal test on, the
// flat floor (one normal everywhere) is no edge; the pixels where the sphere meets the floor or
// the background, and where the floor meets the empty sky, are.
TEST_F(FrameRender, NormalEdgesFollowTheGeometryInTheRenderersOwnBuffers) {
    for (int upsample : {0, 1}) {
        SCOPED_TRACE(upsample);
        int result = -1;
        buildScene();
        std::string printed = run("sett imageSampler uniform 2; sett edgeDetector 0 0 0.05 0 1 0 " +
                                      std::to_string(upsample) + "; render;",
                                  &result);
        ASSERT_EQ(result, 0) << printed;
        extra_buffers* x = w->scene()->getActiveView()->xtras();
        ASSERT_NE(x, nullptr);
        ASSERT_TRUE(x->edges.ok());
        ASSERT_TRUE(x->normal.ok());
        int floorPixels = 0, boundaries = 0;
        for (int py = 1; py < H - 1; ++py)
            for (int px = 1; px < W - 1; ++px) {
                Expect e;
                uint8_t mark = x->edges.at(px, py).v;
                if (inside(px, py, &e) && (e.what == Seen::floorLit || e.what == Seen::floorShadow)) {
                    // Floor pixels whose neighbours are floor too: nothing differs.
                    bool allFloor = true;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            Seen n = expected(px + dx + 0.5f, py + dy + 0.5f).what;
                            if (n != Seen::floorLit && n != Seen::floorShadow) allFloor = false;
                        }
                    if (!allFloor) continue;
                    floorPixels++;
                    EXPECT_EQ(mark, 0) << "floor pixel " << px << "," << py;
                } else if (!inside(px, py, &e)) {
                    // Sphere against floor or background, floor against sky: some surface meets
                    // another or nothing inside the pixel.
                    Coverage c = coverage(px, py);
                    if (c.sphere > 0.3f && c.sphere < 0.7f) {
                        boundaries++;
                        EXPECT_EQ(mark, 1) << "silhouette pixel " << px << "," << py;
                    }
                }
            }
        EXPECT_GT(floorPixels, 500);
        EXPECT_GT(boundaries, 10);
        run("sett imageSampler none; sett edgeDetector 0.1;");
        w->scene()->defaultHolder()->free();
    }
}

// Failures are not interruptions: the path engine this build lacks and a camera whose kind it
// cannot make (the host plug-in camera) say what failed and end the script, without
// "Interrupted by user".
TEST_F(FrameRender, FailuresSayWhatFailedAndAreNotInterruptions) {
    buildScene();
    RenderView& view = *w->scene()->getActiveView();
    auto failsWith = [&](std::string const& script, const char* message) {
        SCOPED_TRACE(script);
        int result = 0;
        std::string printed = run(script, &result);
        EXPECT_EQ(result, 1) << printed;
        EXPECT_NE(printed.find(message), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Interrupted by user"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("interrupted by user"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Rendering interrupted"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("\nafter\n"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("*** Frame rendering done."), std::string::npos) << printed;
    };
    // A kind set from outside the camera command fails at the render, with its reason.
    view.cd.kind = MetaCamera::kindHost;
    failsWith("render; echo 'after';", "!!! Cannot initialize the camera of the view\n");
    view.cd.kind = MetaCamera::kindPerspective;
    // The path engine refuses a start-up path count it could not hold.
    failsWith("sett renderMode mlt 1e7; render; echo 'after';",
              "!!! The initial path count of the path engine must be at most ");
    run("sett renderMode raytrace;");
    w->scene()->defaultHolder()->free();
}

// Random sub-frames of a static scene: nothing moves, so every sub-frame shows the same scene
// and the picture is the scene's, not a stop at the first sub-frame.
TEST_F(FrameRender, RandomSubframesRenderAStaticScene) {
    int result = -1;
    run("threads 3;", &result);
    buildScene();
    std::string path = tmp.path("subframes.png");
    std::string printed =
        run("sett imageSampler totalMbRandom 3 2; sett outputTo '" + path + "'; render;", &result);
    EXPECT_EQ(result, 0) << printed;
    EXPECT_NE(printed.find("*** Subframe 6/6\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("*** Frame rendering done.\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("!!!"), std::string::npos) << printed;
    BitmapCompressionSettings plain{0, 0, 0, 0};
    Bitmap* picture = Bitmap::load(path.c_str(), plain, 1.0f);
    ASSERT_NE(picture, nullptr) << path;
    checkPicture(*picture, true);
    delete picture;
    run("sett imageSampler none;");
    w->scene()->defaultHolder()->free();
}

// The screen's colours, three floats a pixel, row by row.
void readScreen(RenderView& view, std::vector<float>& out) {
    BitmapMultiChannel* screen = view.screen();
    ASSERT_NE(screen, nullptr);
    out.clear();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            rgb c;
            screen->getcol(x, y, &c);
            out.push_back(c.r);
            out.push_back(c.g);
            out.push_back(c.b);
        }
}

// Successive frames never share random streams: two renders in a row with random sample
// positions differ along the silhouette (the same seed would repeat the picture to the bit),
// while the pixels inside a flat region agree.
TEST_F(FrameRender, TwoRendersInARowDrawDifferentNoise) {
    int result = -1;
    run("threads 1; sett imageSampler totalRandom 4;", &result);
    ASSERT_EQ(result, 0);
    buildScene();
    RenderView& view = *w->scene()->getActiveView();
    auto render = [&](std::vector<float>& out) {
        std::string printed = run("render;", &result);
        EXPECT_EQ(result, 0) << printed;
        readScreen(view, out);
    };
    std::vector<float> first, second;
    render(first);
    render(second);
    ASSERT_EQ(first.size(), second.size());
    int differing = 0, silhouette = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Coverage c = coverage(x, y);
            if (!c.onlySphereAndBackground || c.sphere < 0.2f || c.sphere > 0.8f || c.sphereValue < 0.3f)
                continue;
            silhouette++;
            if (first[3 * (y * W + x)] != second[3 * (y * W + x)]) differing++;
        }
    ASSERT_GT(silhouette, 10);
    EXPECT_GT(differing, silhouette / 2);
    Expect e;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (inside(x, y, &e) && e.what == Seen::background) {
                EXPECT_EQ(first[3 * (y * W + x)], second[3 * (y * W + x)]) << x << "," << y;
            }
    run("sett imageSampler none;");
    w->scene()->defaultHolder()->free();
}

// The pixel order only decides who renders which pixel when: with a deterministic scene on a
// regular sample grid, every order the settings command can choose, shared among three threads,
// gives the picture that scan lines give.
TEST_F(FrameRender, EveryPixelOrderGivesTheSamePicture) {
    int result = -1;
    run("threads 3; sett imageSampler uniform 2; sett edgeDetectorGlobals 2 0;", &result);
    ASSERT_EQ(result, 0);
    buildScene();
    RenderView& view = *w->scene()->getActiveView();
    auto render = [&](std::string const& order, std::vector<float>& out) {
        std::string printed = run("sett pixelOrder " + order + "; render;", &result);
        EXPECT_EQ(result, 0) << printed;
        EXPECT_EQ(printed.find("!!!"), std::string::npos) << printed;
        readScreen(view, out);
    };
    std::vector<float> scan, other;
    render("scanLine", scan);
    Expect e;
    int checked = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (inside(x, y, &e)) {
                EXPECT_NEAR(scan[3 * (y * W + x)], e.value, 0.01f) << x << "," << y;
                checked++;
            }
    EXPECT_GT(checked, 2000);
    for (const char* order :
         {"scanRow", "progressive", "random", "random 0.1", "worm", "frost", "ripples (0.2, 0.7)"}) {
        SCOPED_TRACE(order);
        render(order, other);
        ASSERT_EQ(other.size(), scan.size());
        int differing = 0;
        for (size_t i = 0; i < scan.size(); ++i)
            if (std::fabs(other[i] - scan[i]) > 1e-5f) differing++;
        EXPECT_EQ(differing, 0);
    }
    run("sett pixelOrder scanLine; sett imageSampler none; sett edgeDetectorGlobals 1 0;");
    w->scene()->defaultHolder()->free();
}

} // namespace

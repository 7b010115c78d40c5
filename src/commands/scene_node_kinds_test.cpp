/*
 * Runs background, environment and postProcess statements as script text and checks the nodes they
 * leave in the scene. Backgrounds and environments are mostly judged by the colour of a ray sent
 * through the compiled scene, post-processors by reading the fields of the scene's current node.
 * Refused statements are checked by their message. Tests with bitmaps keep the bitmap entry in a
 * local variable, so the script must drop both the node and the symbol that link to it before the
 * test ends.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "bitmap/bitmap_types.h"
#include "bitmap/test_support/one_bitmap_entry.h"
#include "commands/test_support/sky_script_run.h"
#include "lights/background_nodes.h"
#include "lights/phy_sky.h"
#include "render/post_processors.h"
#include "render/post_processors_depth.h"
#include "render/scene.h"
#include "scene/named_object_holder.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"
#include "shading/environment.h"
#include "shapes/ray.h"
#include "surfaces/surface.h"

namespace {

class SceneNodeCommands : public SkyScriptRun {
protected:
    Scene& scene() { return *w->scene(); }
    // The colour a ray from the origin in direction d that leaves the scene brings back, through
    // the scene's compiled background and environment.
    rgb escaping(vec const& d) {
        // Statements set nodes, while the ray is answered by objects compiled from them; compiling
        // here makes the latest statement count.
        scene().recreateGlobalSceneObjects();
        Ray r{};
        r.direction = d;
        // The farthest distance and a null object describe a ray that hit nothing.
        r.dist = FLT_MAX;
        r.weight = 1.0f;
        r.obj = nullptr;
        // Starts outside the colour range, so a background that wrote nothing would not pass for
        // black.
        rgb c(-1, -1, -1);
        scene().backgroundObject().surface->getRay(&r, c);
        // There may be no compiled environment; the background's colour then stands as it is.
        if (Environment const* e = scene().compiledEnvironment()) e->modifycol(c, r);
        return c;
    }
    // The cast is unchecked, so T must be the class made by the last postProcess statement. Fetch
    // the node again after each statement, because the next one replaces it.
    template <class T> T* post() { return static_cast<T*>(scene().postProcessorNode()); }
};

// Compares with a small tolerance, as the blended colours are computed in float; what names the
// failing case.
void expectRgb(rgb const& c, rgb const& want, const char* what) {
    EXPECT_NEAR(c.r, want.r, 1e-5f) << what;
    EXPECT_NEAR(c.g, want.g, 1e-5f) << what;
    EXPECT_NEAR(c.b, want.b, 1e-5f) << what;
}

// An escaping ray brings back the background's colour for its direction.
TEST_F(SceneNodeCommands, EscapingRaysSeeTheBackgroundOfTheirDirection) {
    // Up is -y here. The slanted directions have length 1 (0.36 + 0.64), so their y part can be
    // read directly as the blend weight.
    const vec up(0, -1, 0), down(0, 1, 0), level(0.6f, 0, 0.8f), slightlyDown(0, 0.6f, 0.8f);
    expectRgb(escaping(up), rgb(0, 0, 0), "the neutral background is black");

    // Defaults: horizon (0.4, 0.8, 0.9), zenith black, nadir white, up (0, -1, 0).
    ok("background sky;");
    expectRgb(escaping(up), rgb(0, 0, 0), "zenith");
    expectRgb(escaping(down), rgb(1, 1, 1), "nadir");
    expectRgb(escaping(level), rgb(0.4f, 0.8f, 0.9f), "horizon");

    // Without a fourth colour the ground side starts from the horizon colour.
    ok("background sky (0, -1, 0), (1, 0, 0), (0, 0, 1), (0, 1, 0);");
    // The colours are given as horizon, zenith, nadir. With y = 0.6 toward the ground the horizon
    // weighs 1 - 0.6 = 0.4, so 0.4 * (1, 0, 0) + 0.6 * (0, 1, 0) = (0.4, 0.6, 0).
    expectRgb(escaping(slightlyDown), rgb(0.4f, 0.6f, 0), "0.4 of the horizon, 0.6 of the nadir");
    expectRgb(escaping(vec(0, -0.6f, 0.8f)), rgb(0.4f, 0, 0.6f), "0.4 of the horizon, 0.6 of the zenith");
    // Turning the zenith to +y makes the former ground side the sky side. The fourth colour and
    // the last exponent affect only the ground side, so they must not show in the two checks
    // below.
    ok("background sky (0, 1, 0), (1, 0, 0), (0, 0, 1), (0, 1, 0), (1, 1, 1), 2, 1;");
    expectRgb(escaping(down), rgb(0, 0, 1), "a zenith direction of its own");
    expectRgb(escaping(vec(0, 0.6f, 0.8f)), rgb(0.16f, 0, 0.84f), "sky exponent 2: F = 0.4^2");

    ok("background color (0.2, 0.4, 0.6);");
    expectRgb(escaping(level), rgb(0.2f, 0.4f, 0.6f), "one colour");
    ok("background color 0.5;");
    expectRgb(escaping(down), rgb(0.5f, 0.5f, 0.5f), "a grey");
    ok("background directionsMap;");
    // Each component is mapped from -1..1 to 0..1 as d / 2 + 0.5: 0.6 gives 0.8, 0 gives 0.5 and
    // 0.8 gives 0.9.
    expectRgb(escaping(level), rgb(0.8f, 0.5f, 0.9f), "directions");
}

TEST_F(SceneNodeCommands, PhysicalSkyBackgroundAndEnvironment) {
    ok("shOb sky physky (0, 1, -1), 2.5;");
    ok("background phySky sky, 0.25;");
    rgb sky = escaping(vec(0, -1, 0));
    EXPECT_GT(sky.b, 0.0f);
    EXPECT_GT(sky.b, sky.r) << "a clear sky is blue at the zenith";
    ok("background phySkyEnv sky;");
    // This ray has the distance FLT_MAX, so the check also guards against an overflow to infinity
    // or NaN.
    EXPECT_TRUE(escaping(vec(0.6f, 0, 0.8f)).isFinite());
    ok("environment phySky sky, 0;");
    scene().recreateGlobalSceneObjects();
    Environment const* fog = scene().compiledEnvironment();
    ASSERT_NE(fog, nullptr);
    Ray r{};
    r.direction = vec(0.6f, 0, 0.8f);
    // A finite distance, unlike in escaping(): the loss of light through the air depends on how
    // far the ray went.
    r.dist = 10000.0f;
    r.weight = 1.0f;
    rgb c(1, 1, 1);
    fog->modifycol(c, r);
    EXPECT_LT(c.g, 1.0f) << "ten kilometres of air";
    // The environment that a colour fade asks for is the neutral one.
    ok("environment colorFade (0.1, 0.2, 0.3);");
    scene().recreateGlobalSceneObjects();
    rgb d(1, 1, 1);
    scene().compiledEnvironment()->modifycol(d, r);
    expectRgb(d, rgb(1, 1, 1), "neutral");
}

TEST_F(SceneNodeCommands, PostProcessorsKeepTheirArguments) {
    ok("postProcess gBlur 2;");
    EXPECT_EQ(post<p_gblur>()->size, 2.0f);
    // The node stores the share of the original image, 1 - blend: the default blend of 1 gives 0,
    // and 0.25 below gives 0.75.
    EXPECT_EQ(post<p_gblur>()->keep, 0.0f) << "blend 1 keeps nothing of the image";
    EXPECT_EQ(post<p_gblur>()->cutOff, 5.0f);
    ok("postProcess gBlur 2, 0.25, 3;");
    EXPECT_EQ(post<p_gblur>()->keep, 0.75f);
    EXPECT_EQ(post<p_gblur>()->cutOff, 3.0f);

    // Four weights form a 2x2 mask, which sits in rows 1 and 2 and columns 1 and 2 of the 5x5
    // kernel with zeros around it. For example i = 11 is row 2, column 1, and holds 1 + 2 + 0 = 3,
    // the third weight.
    ok("postProcess filter {1, 2, 3, 4};");
    float const* k = post<p_filter>()->kernel;
    for (int i = 0; i < 25; ++i) {
        int row = i / 5, col = i % 5;
        float want =
            row >= 1 && row <= 2 && col >= 1 && col <= 2 ? float(1 + (row - 1) * 2 + (col - 1)) : 0.0f;
        EXPECT_EQ(k[i], want) << row << "," << col;
    }
    ok("postProcess setDirectionsMapFormat 1;");
    EXPECT_TRUE(post<p_compressDirectionMap>()->compress);
    EXPECT_TRUE(post<p_compressDirectionMap>()->check) << "the second flag defaults to true";
    ok("postProcess setDirectionsMapFormat 0, 0;");
    EXPECT_FALSE(post<p_compressDirectionMap>()->check);
    ok("postProcess histogramFix 0.1, 0.9;");
    EXPECT_EQ(post<p_histogramfix>()->bins, 1000);
    ok("postProcess saveImage 'x.jpg';");
    EXPECT_EQ(post<p_saveimage>()->options.format.type, image_format_jpg);
    EXPECT_EQ(post<p_saveimage>()->options.quality, 95);
    // The format comes from the extension; without one the reader's BMP preset stays. A format
    // keyword after the name wins over the extension, as the "x.bmp", png case shows.
    ok("postProcess saveImage 'x';");
    EXPECT_EQ(post<p_saveimage>()->options.format.type, image_format_bmp);
    ok("postProcess saveImage 'x.bmp', png;");
    EXPECT_EQ(post<p_saveimage>()->options.format.type, image_format_png);
    ok("postProcess add (0.5, 0, 0);");
    EXPECT_EQ(post<p_add>()->colour.r, 0.5f);
    // Nodes are made with a use count of 0, so a count of 1 means that the scene took its use and
    // nobody else kept one.
    EXPECT_EQ(post<p_add>()->getUseCount(), 1u) << "the scene holds the one use";

    // The effects that read depth, alpha or normals, and the lens effects.
    ok("postProcess erode 2;");
    EXPECT_EQ(post<p_erode>()->passes, 2);
    EXPECT_EQ(post<p_erode>()->postProcessBuffers(), 0x40001);
    // The node reworks its arguments: the sign of -0.5 moves into reverse and leaves strength 0.5,
    // the gamma 3 becomes the exponent 1.5, and 2 samples are raised to 3.
    ok("postProcess ca -0.5, 1.5, 3, 2;");
    EXPECT_EQ(post<p_channelshift>()->strength, 0.5f);
    EXPECT_TRUE(post<p_channelshift>()->reverse);
    EXPECT_EQ(post<p_channelshift>()->pixel_aspect, 1.5f);
    EXPECT_EQ(post<p_channelshift>()->exponent, 1.5f) << "half the aberration gamma";
    EXPECT_EQ(post<p_channelshift>()->samples, 3) << "at least 3 samples";
    ok("postProcess saveZ 'z.hdr';");
    EXPECT_STREQ(post<p_savez>()->fileName.c_str(), "z.hdr");
    ok("postProcess saveNormal 'n.hdr';");
    EXPECT_EQ(post<p_savenormal>()->postProcessBuffers(), 0x40002);
    ok("postProcess trimAlpha 3;");
    EXPECT_EQ(post<p_trimAlpha>()->steps, 3);
    ok("postProcess erodeAlpha 0.25, 4;");
    EXPECT_EQ(post<p_erodeAlpha>()->level, 0.25f);
    EXPECT_EQ(post<p_erodeAlpha>()->steps, 4);
}

// The effects over a bitmap symbol keep their link to it (and let go of it when replaced).
TEST_F(SceneNodeCommands, LensEffectsLinkTheirBitmaps) {
    BitmapFloatRGB* image = new BitmapFloatRGB;
    image->alloc(4, 4);
    OneBitmapEntry entry(image);
    ScriptSymbol* symbol = parser->newSymbol<sl_bitmap>(SymbolName("iris"), true);
    ASSERT_NE(symbol, nullptr);
    // Links the symbol to the test's own entry, so that scripts can reach the image by the name
    // iris.
    symbol->core->setsharedlink(SharedHolderLinkBase(&entry));
    ok("postProcess dof 10, 0.5, 32, iris;");
    EXPECT_EQ(post<p_dof>()->distance, 10.0f);
    EXPECT_EQ(post<p_dof>()->depth, 0.5f);
    EXPECT_EQ(post<p_dof>()->maxSize, 32);
    // The same address shows that the node links to the symbol's image and does not hold a copy.
    EXPECT_EQ(post<p_dof>()->iris.get(), image);
    ok("postProcess glow 0.25, 3, iris;");
    EXPECT_EQ(post<p_glow>()->strength, 0.25f);
    EXPECT_EQ(post<p_glow>()->glow.get(), image);
    ok("postProcess stereogram iris, 7;");
    EXPECT_EQ(post<p_stereogram>()->patternPosition, 7);
    EXPECT_EQ(post<p_stereogram>()->randomSeed, 0);
    // Both halves are needed: the new post-processor makes the scene drop the stereogram's link,
    // and symbolsDelete drops the symbol's. The entry counts as released only when no link is
    // left.
    ok("postProcess add (0, 0, 0); symbolsDelete;");
    EXPECT_TRUE(entry.released);
}

TEST_F(SceneNodeCommands, BadDescriptionsAreRefused) {
    // A valid shared object that is neither a bitmap nor a shader node; several cases below use it
    // as an argument of the wrong type.
    ok("shOb sky physky;");
    // The accepted lengths differ by reader: a background colour may have 1, 3 or 4 components,
    // while add, mult and colorFade insist on 3. Once a sky names its horizon, the zenith and
    // nadir colours must follow.
    const Failing cases[] = {
        {"background rainbow;", "Unknown enum string"},
        {"background color (1, 2);", "Vector of length 1, 3 or 4 required"},
        {"background sky (0, -1, 0), (1, 0, 0);", "Unexpected end of expression"},
        {"background sky (0, -1, 0), (1, 0, 0), (0, 0), (0, 1, 0);", "Vector of length 1, 3 or 4 required"},
        {"background phySky nothing;", "Unknown symbol"},
        {"background shader sky;", "ShaderNode required"},
        {"postProcess filter {1, 2, 3};", "Bad filter mask size"},
        {"postProcess filter {1,1,1,1,1, 1,1,1,1,1, 1,1,1,1,1, 1,1,1,1,1, 1,1,1,1,1};",
         "Bad filter mask size"},
        {"postProcess add (1, 2);", "Vector of length 3 required"},
        {"postProcess mult 1;", "Vector of length 3 required"},
        {"postProcess dof 1, 2, 3, sky;", "Bitmap required"},
        {"postProcess glow 1, 2, sky;", "Bitmap required"},
        {"postProcess shader sky;", "Postprocessor required"},
        {"environment colorFade (1, 2);", "Vector of length 3 required"},
    };
    expectFailures(cases);
    // Nothing refused reached the scene.
    EXPECT_EQ(scene().postProcessorNode()->postProcessBuffers(), 0);
}

TEST_F(SceneNodeCommands, ObjectThatIsNoSkyIsATypeMismatch) {
    // A shared object of another kind: a bitmap in the shared-object registry stands in for one.
    struct NotASky : MiscSharedObject {
        // Only the type name is supplied. getPhySky() stays as the base class has it, which the
        // background readers take as "no sky".
        const char* getTypeName() const override { return "other"; }
    };
    ScriptSymbol* symbol = parser->newSymbol<sl_sharedObject>(SymbolName("thing"), true);
    ASSERT_NE(symbol, nullptr);
    // The object is registered in the scene's shared objects, and the symbol links to that entry,
    // so the script finds it by name like a real sky.
    NamedObjectEntry<MiscSharedObject>* entry =
        scene().sharedObjects().add(new NotASky, nullptr, "other:thing");
    symbol->core->setsharedlink(SharedHolderLinkBase(entry));
    const Failing cases[] = {{"background phySky thing;", "Type mismatch"},
                             {"background phySkyEnv thing, 1, 0;", "Type mismatch"}};
    // Both background kinds check the object while the statement runs, so the error comes at once.
    expectFailures(cases);
    // The environment does not look at the object until it compiles: then it is the neutral one.
    ok("environment phySky thing, 2;");
    scene().recreateGlobalSceneObjects();
    Ray r{};
    r.direction = vec(1, 0, 0);
    r.dist = 100.0f;
    r.weight = 1.0f;
    rgb c(0.3f, 0.3f, 0.3f);
    scene().compiledEnvironment()->modifycol(c, r);
    // The grey is unchanged after 100 units of distance, so the failed compile left no fog behind.
    EXPECT_EQ(c.g, 0.3f);
}

// An image background over a bitmap symbol: the axes given are negated, so with the identity the
// image's upper half lies toward -y (up), its longitude counted from -x toward -z; a fish-eye map
// looks along -x with the image's centre.
TEST_F(SceneNodeCommands, ImageMapsTakeTheNegatedAxes) {
    BitmapFloatRGB* image = new BitmapFloatRGB;
    image->alloc(4, 3);
    // Red encodes the column and green the row, so a sampled colour tells which pixel was hit.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            image->putcol(x, y, rgb(0.1f + 0.2f * x, 0.2f + 0.3f * y, 0.5f));
    OneBitmapEntry entry(image);
    ScriptSymbol* symbol = parser->newSymbol<sl_bitmap>(SymbolName("img"), true);
    ASSERT_NE(symbol, nullptr);
    symbol->core->setsharedlink(SharedHolderLinkBase(&entry));
    // The axes are the identity; the reader negates each of them, so the directions below carry
    // minus signs.
    ok("background sphereMap img, axes((1, 0, 0), (0, 1, 0), (0, 0, 1));");
    const double pi = 3.14159265358979323846;
    // Aims at the centre of each pixel, where no neighbour blends in. For x = 0, y = 1: u = 0.125
    // and v = 0.5, so e = 0 and phi = 0.75 pi, and the direction is about (0.71, 0, -0.71).
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            double u = (x + 0.5) / 4, v = (y + 0.5) / 3;
            double e = pi * (v - 0.5), phi = 2 * pi * (0.5 - u);
            vec d(float(-std::cos(e) * std::cos(phi)), float(-std::sin(e)),
                  float(-std::cos(e) * std::sin(phi)));
            rgb c = escaping(d);
            EXPECT_NEAR(c.r, 0.1f + 0.2f * x, 1e-4f) << x << "," << y;
            EXPECT_NEAR(c.g, 0.2f + 0.3f * y, 1e-4f) << x << "," << y;
        }
    ok("background fishEyeMap img, axes((1, 0, 0), (0, 1, 0), (0, 0, 1));");
    // The image is 4 wide and 3 high, so its centre lies in the middle of row 1 (green 0.5) and on
    // the border of columns 1 and 2, where red is the mean of 0.3 and 0.5.
    rgb centre = escaping(vec(-1, 0, 0));
    EXPECT_NEAR(centre.g, 0.5f, 1e-4f) << "the middle row";
    EXPECT_NEAR(centre.r, 0.4f, 1e-4f) << "between the middle columns";
    // The scene and the symbol let go of the image before the test's entry goes.
    ok("background color 0; symbolsDelete;");
    EXPECT_TRUE(entry.released);
}

// The view's post-processing needs an image to work on.
TEST_F(SceneNodeCommands, ViewPostProcessWithoutImageSaysSo) {
    int result = 1;
    std::string printed = run("view postProcess gamma 2;", &result);
    // A missing image is reported as a message while the statement itself still succeeds.
    EXPECT_EQ(result, 0) << printed;
    EXPECT_NE(printed.find("**! No image in view buffer"), std::string::npos) << printed;
    // The arguments are checked even with no image in the view: two weights form no square mask.
    const Failing cases[] = {{"view postProcess filter {1, 2};", "Bad filter mask size"}};
    expectFailures(cases);
}

// While describing, the readers read every argument and make nothing.
TEST_F(SceneNodeCommands, HelpDescribesTheKinds) {
    std::string printed = run("help background;");
    EXPECT_NE(printed.find("Changes scene background"), std::string::npos) << printed;
    printed = run("help postProcess;");
    EXPECT_NE(printed.find("Sets render image postprocessing filter"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("not available"), std::string::npos) << printed;
}

} // namespace

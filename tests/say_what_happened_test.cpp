// Statements that could not do what they say, or settings that would switch their feature off,
// say so: a "!!! " refusal that ends the run with a failure, or a "**! " warning that names the
// value and what happens instead. Run through the program as a user runs a scene.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// A small lit scene that renders when a statement asks for it.
const char* const scene = "view size (32, 24);\n"
                          "camera perspective (32, 24), 50, (0, 0, 5) @ <0, 0, 0>;\n"
                          "texture w color (0.8, 0.8, 0.8);\nsurface s shaded w;\nblend b total;\n"
                          "objectAdd sphere (0, 0, 0), 1, s, b;\n"
                          "lightAdd point (0, 0, 3), (10, 10, 10);\n";

struct Case {
    const char* statements;
    int status;
    const char* line; // must appear in the output
};

class SayWhatHappened : public testing::Test {
protected:
    TempDir dir{"vorn_say"};
    ProgramRun run(std::string const& text) {
        EXPECT_TRUE(dir.write("scene.vs", text + "\necho \"after the statement\";\n"));
        return runVornbench(dir.path(), dir.path("scene.vs"));
    }
    void check(Case const& c, ProgramRun const& r) {
        EXPECT_EQ(r.status, c.status) << c.statements << "\n" << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << c.statements << "\n" << r.output;
        // A refusal stops the script at its statement; a warning lets it go on.
        EXPECT_EQ(r.output.find("after the statement") != std::string::npos, c.status == 0) << c.statements;
    }
};

// Values a setting cannot use: not a number, infinite, beyond their kind, or of a size that gives
// no picture. Each is refused where it is read, naming the value or what it must be.
TEST_F(SayWhatHappened, SettingsRefuseValuesTheyCannotUse) {
    const Case cases[] = {
        // Bit flags are whole 32-bit numbers.
        // (A value that is no number is refused by the number reader itself.)
        {"sett buffersMask 0/0;", 1, "!!! Value nan is not a finite number"},
        {"sett buffersMask 1/0;", 1, "!!! Bit flags inf must be a whole number"},
        {"sett buffersMask 1e30;", 1, "!!! Bit flags 1e+30 must be a whole number"},
        {"sett buffersMask 0.5;", 1, "!!! Bit flags 0.5 must be a whole number"},
        {"pm globalFlags 0/0;", 1, "!!! Value nan is not a finite number"},
        {"pm causticsFlags 1, 1/0;", 1, "!!! Bit flag mask inf must be a whole number"},
        // Numbers kept in single precision must be finite there.
        {"sett maxRayColor (0/0, 1, 1);", 1,
         "!!! Color (nan, 1, 1) has a component that is not a finite number"},
        {"sett aWeight 1/0;", 1, "!!! Value inf is not a finite number"},
        {"sett importanceGamma 1/0;", 1, "!!! gamma value inf is not a finite number"},
        {"sett outsideSize 0/0;", 1, "!!! Value nan is not a finite number"},
        {"sett ditherAmplitude 1e39;", 1, "!!! Value 1e+39 is not a finite number"},
        {"sett edgeDetector 1, 0/0;", 1, "!!! relativePixel value nan is not a finite number"},
        {"sett imageSampler adaptive (0/0);", 1, "!!! minSamples value nan is not a finite number"},
        {"pm receivedMinHitRatio 0/0;", 1, "!!! Value nan is not a finite number"},
        {"pm precachedBlur 1/0;", 1, "!!! Value inf is not a finite number"},
        {"pm causticsRrValue 0/0;", 1, "!!! rr value nan is not a finite number"},
        {"pm timePrecached 0/0;", 1, "!!! ca0 value nan is not a finite number"},
        {"fg timeGradients 1, {(1, 0/0)};", 1,
         "!!! Vector (1, nan) has a component that is not a finite number"},
        {"fg scale 1/0;", 1, "!!! scaleFactor value inf is not a finite number"},
        {"fg irradianceBlur 0/0;", 1, "!!! online value nan is not a finite number"},
        {"fg presample 0/0;", 1, "!!! powerMax value nan is not a finite number"},
        // The radius weight of the irradiance cache: a large exponent makes every weight 0 or infinite.
        {"fg irradianceBlurGamma 1/0;", 1, "!!! Irradiance blur gamma must be between -8 and 8"},
        {"fg irradianceBlurGamma 1e30;", 1, "!!! Irradiance blur gamma must be between -8 and 8"},
        // Photon counts: one photon gives no density; a negative count is the photons to store.
        {"pm globalBuild -1;", 1, "!!! Photon count -1 is too small: give 0 for no map, or at least 2"},
        {"pm causticsBuild 1;", 1, "!!! Photon count 1 is too small"},
        {"pm globalBuild 1e12;", 1,
         "!!! Photon count must be between -100000000 and 100000000 (a negative count is the number of "
         "photons to "
         "store, a positive one the number to emit)"},
        // Post-processing that would blacken or whiten the whole picture.
        {"postProcess filter {0/0, 0/0, 0/0, 0/0, 0/0, 0/0, 0/0, 0/0, 0/0};", 1,
         "!!! Value nan is not a finite number"},
        {"postProcess filter {1, 1, 1, 1, 1e39, 1, 1, 1, 1};", 1,
         "!!! Filter weight must be a finite number"},
        {"postProcess gamma 0;", 1, "!!! Gamma exponent must be a positive finite number"},
        {"postProcess gamma -2.2;", 1, "!!! Gamma exponent must be a positive finite number"},
        // Cameras that give one pixel or see nothing.
        {"camera perspective (-1, -1), 50, (0, 0, 5) @ <0, 0, 0>;", 1,
         "!!! Image size (-1, -1) has a side of -1: a picture of one pixel there"},
        {"view size (64, -1);", 1, "!!! Image size (64, -1) has a side of -1"},
        {"camera perspective (64, 48), 50, (1e30, 1e30, 1e30) @ <0, 0, 0>;", 1,
         "!!! Camera position is too far away: each coordinate must be at most 1e+18 in magnitude"},
        // A name whose format is not written would get another format's bytes.
        {"sett outputTo \"out.webp\";", 1,
         "!!! Image format 'webp' of 'out.webp' is not supported: give the file the "
         "extension of a format this build writes, such as .png"},
    };
    for (Case const& c : cases)
        check(c, run(c.statements));
}

// Statements that do less than they seem to say so and let the script go on.
TEST_F(SayWhatHappened, StatementsThatDoLessWarn) {
    const Case cases[] = {
        {"sett buffersMask 0;", 0, "**! Buffers mask 0 selects no render buffer: renders save no image"},
        {"sett buffersMask 2147483648;", 0, "**! Buffers mask 2147483648 selects no render buffer"},
        {"tds sceneLoad 'nosuch.3ds';", 0,
         "**! 3D Studio import is not available in this build: 'nosuch.3ds' is not loaded"},
        {"threads 2;", 0, "*** Threads : 2"},
        // Sizes below 1 are raised to 1 or empty the bitmap.
        {"bitmap b, charRgba, (0, 0);", 0,
         "**! Bitmap size (0, 0) has a side below 1: the bitmap is made of 1 x 1 pixels"},
        {"bitmap b, charRgba, (-1, 5);", 0,
         "**! Bitmap size (-1, 5) has a side below 1: the bitmap is made of 1 x 5 pixels"},
        {"bitmap b, floatRgb, (4, 4); bitmapOp b, resize, (0, 0);", 0,
         "**! Bitmap resized to (0, 0): a side below 1 leaves it empty, without pixels"},
        // The extension chooses the format; without one the default format is written.
        {"sett outputTo 'noext';", 0,
         "**! The file name 'noext' has no extension: the picture is written in BMP format"},
        // A rectangle light given a bare position faces +z.
        {"lightAdd rectangle (0, 3, 0), (1, 1), (20, 20, 20);", 0,
         "**! Rectangle light at (0, 3, 0) has no orientation: it lies in the x-y plane and emits along +z"},
    };
    for (Case const& c : cases)
        check(c, run(c.statements));
    // Given an orientation, the rectangle light says nothing.
    EXPECT_EQ(
        run("lightAdd rectangle (0, 3, 0) @ <0, 0, 0>, (1, 1), (20, 20, 20);").output.find("orientation"),
        std::string::npos);
    // An extension chooses the format without a word.
    EXPECT_EQ(run("sett outputTo 'out.png';").output.find("extension"), std::string::npos);

    // Changing the thread count rebuilds the scene from nothing: what was added is gone.
    ProgramRun r = run(std::string(scene) + "threads 2;");
    check({"threads after objects", 0, "**! threads empties the scene: its 1 objects and 1 lights are gone"},
          r);
    // Before anything was added there is nothing to lose.
    EXPECT_EQ(run("threads 2;").output.find("empties the scene"), std::string::npos);
}

// %frame% numbers the frames of anim renderFrame; plain renders in a loop keep one number and
// overwrite one picture: said at each render.
TEST_F(SayWhatHappened, AFrameNumberInTheOutputNameOfAPlainRenderWarns) {
    ProgramRun r = run(std::string(scene) +
                       "sett outputTo 'pct_%frame%.png';\nfor (var i = 0; i < 2; i = i + 1) {\nrender;\n}\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string warning =
        "**! The output name 'pct_%frame%.png' holds %frame%, which counts the frames of "
        "anim renderFrame only: this render keeps the scene's frame 0";
    size_t first = r.output.find(warning);
    ASSERT_NE(first, std::string::npos) << r.output;
    EXPECT_NE(r.output.find(warning, first + 1), std::string::npos) << "each render says so\n" << r.output;
    EXPECT_FALSE(readFile(dir.path("pct_00000.png")).empty());
    // A name without %frame% says nothing.
    EXPECT_EQ(run(std::string(scene) + "sett outputTo 'out.png';\nrender;").output.find("%frame%"),
              std::string::npos);
}

// Depth and normal maps are written in the format their name says, as pictures are: OpenEXR for
// ".exr", Radiance HDR for ".hdr" and for a name without an extension.
TEST_F(SayWhatHappened, MapsAreWrittenInTheFormatTheirNameSays) {
    ProgramRun r = run(std::string(scene) + "postProcess saveZ 'z.exr';\nsett outputTo 'out.png';\nrender;\n"
                                            "postProcess saveNormal 'n.exr';\nrender;\n"
                                            "postProcess saveNormal 'n.hdr';\nrender;\n"
                                            "postProcess saveZ 'zmap';\nrender;\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string exrMagic("\x76\x2f\x31\x01", 4);
    EXPECT_EQ(readFile(dir.path("z.exr")).substr(0, 4), exrMagic);
    EXPECT_EQ(readFile(dir.path("n.exr")).substr(0, 4), exrMagic);
    EXPECT_EQ(readFile(dir.path("n.hdr")).substr(0, 2), "#?");
    EXPECT_EQ(readFile(dir.path("zmap")).substr(0, 2), "#?");
}

// Messages that used to point the wrong way name what happened.
TEST_F(SayWhatHappened, MessagesNameWhatHappened) {
    const std::string metropolis =
        std::string(scene) + "camera fishEye (32, 24), (0, 0, 5) @ <0, 0, 0>;\nsett renderMode mlt 100 10;\n"
                             "sett outputTo 'out.png';\nrender;";
    const Case cases[] = {
        // The old light name adds the sky's sun, not the sky's light.
        {"shOb s physky0 (0, 1, -1), (1, 1, 1), <0, 0, 0>, 1, 1;\nlightAdd phySky s, parallel;", 0,
         "**! Please rename 'physky' light to 'physun': it adds the sky's sun, not light from the sky dome "
         "(for "
         "that: shaderNode n = background, phySky, sky; lightAdd background n)"},
        // A size past the bounds is named, not taken for a lack of memory.
        {"bitmap b, charRgba, (65536, 65536);", 1,
         "!!! Bitmap size (65536, 65536) is too large: each side must be below 65536 and the picture at most "
         "268435456 pixels"},
        // An unsupported post-processor of the older dialect skips its arguments with it.
        {"w2 {\npostprocess gamma 2.2\n}", 0,
         "**! W2 postprocessor 'gamma' not supported (only desaturate): the rest of the line is skipped"},
        // Metropolis paths start at a perspective film.
        {metropolis.c_str(), 1,
         "!!! Metropolis rendering needs a perspective-family camera (perspective, lens1, lens2, stereo): "
         "the view's "
         "fishEye camera starts no paths"},
    };
    for (Case const& c : cases) {
        ProgramRun r = run(c.statements);
        check(c, r);
        EXPECT_EQ(r.output.find("Unknown W2 command"), std::string::npos) << r.output;
    }
}

// A ball keyed to move, seen through a shutter open for half a second: the samplers that are not
// total* render it sharp, and say so.
TEST_F(SayWhatHappened, AMovingSceneWithASamplerThatCannotBlurWarns) {
    auto movingBall = [](const char* sampler) {
        return std::string(
                   "view size (32, 24);\ncamera perspective (32, 24), 80, (0, 0, 12) @ <0, 0, 0>;\n") +
               sampler +
               "group selectInstance 'piece';\ntexture red color (1, 0, 0);\nsurface glow color red;\n"
               "blend opaque total;\nobjectAdd sphere (0, 0, 0), 1, glow, opaque;\ngroup select;\n"
               "animOb 'ball' typeInstance 'piece';\nanimOb 'ball' addPositionKey 0, (-3, 0, 0);\n"
               "animOb 'ball' addPositionKey 1, (3, 0, 0);\n"
               "lw sceneParse 'MotionBlur 1';\nlw sceneParse 'BlurLength 25';\n"
               "sett outputTo 'ball.png';\nanim renderFrame 0;";
    };
    const char* const warning =
        "**! The scene moves during the exposure (motion blur is on) but the image sampler "
        "cannot blur: moving items render sharp. A total* image sampler renders the motion";
    ProgramRun sharp = run(movingBall("sett imageSampler rotUniform 2;\n"));
    EXPECT_EQ(sharp.status, 0) << sharp.output;
    EXPECT_NE(sharp.output.find(warning), std::string::npos) << sharp.output;
    ProgramRun blurred = run(movingBall("sett imageSampler totalUniform 2;\n"));
    EXPECT_EQ(blurred.status, 0) << blurred.output;
    EXPECT_EQ(blurred.output.find("motion blur is on"), std::string::npos) << blurred.output;
}

// Motion blur with global illumination: the passes of a total* sampler reuse the photon maps and
// the final-gather cache made for the first pass, unless the sub-frame recompute flags ask for
// them anew (0x2 the global photon map, 0x4 the final-gather cache), as the README says: 0x2
// alone rebuilds the map and keeps the cache, whose gathers the later passes then reuse.
TEST_F(SayWhatHappened, MotionBlurPassesRebuildGlobalIlluminationOnlyWhenAsked) {
    auto render = [&](const char* model, const char* flags) {
        ProgramRun r =
            run(std::string("view size (32, 24);\ncamera perspective (32, 24), 40, (0, 2, 12) @ <0, 0, "
                            "0>;\nfg rays 32;\ntexture white color (0.8, 0.8, 0.8);\n"
                            "surface w diffuse white, " +
                            std::string(model) +
                            ";\nblend o total;\n"
                            "objectAdd wall (0, -1, 0), (0, 1, 0), w, o;\n"
                            "objectAdd wall (0, 0, -3), (0, 0, 1), w, o;\n"
                            "lightAdd sphere (0, 5, 3), 0.3, (200, 200, 200);\npm globalBuild 5000;\n"
                            "group selectInstance 'piece';\ntexture red color (1, 0, 0);\n"
                            "surface rs diffuse red, " +
                            model +
                            ";\nblend o2 total;\n"
                            "objectAdd sphere (0, 0, 0), 1, rs, o2;\ngroup select;\n"
                            "animOb 'ball' typeInstance 'piece';\n"
                            "animOb 'ball' addPositionKey 0, (-3, 0, 0);\n"
                            "animOb 'ball' addPositionKey 1, (3, 0, 0);\n"
                            "lw sceneParse 'MotionBlur 1';\nlw sceneParse 'BlurLength 50';\n"
                            "sett imageSampler totalUniform 2;\n") +
                flags + "sett outputTo 'ball.png';\nanim renderFrame 0;");
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    };
    auto count = [](std::string const& output, const char* line) {
        int n = 0;
        for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1))
            n++;
        return n;
    };
    auto gathers = [](std::string const& output) {
        size_t at = output.find("*** Final gathers : ");
        return at == std::string::npos ? -1L : std::stol(output.substr(at + 20));
    };
    // totalUniform 2 renders the exposure as 2 x 2 passes. The photon-map kind (21001) builds the
    // global map; the cache kind (41100) gathers through the final-gather cache.
    const std::string once = render("21001", ""),
                      photons = render("21001", "sett subframeRecomputeFlags 2;\n");
    EXPECT_EQ(count(once, "*** Building global KD"), 1) << once;
    EXPECT_EQ(count(photons, "*** Building global KD"), 4) << photons;
    // The first pass fills the cache before its pixels; a later pass gathers during the render
    // only where the cache was released. 0x2 leaves it to the later passes, which reuse its
    // gathers and gather no more than without flags; 0x4, alone or with 0x2, releases it, and the
    // later passes gather anew.
    const std::string cached = render("41100", ""),
                      kept = render("41100", "sett subframeRecomputeFlags 2;\n"),
                      gathered = render("41100", "sett subframeRecomputeFlags 4;\n"),
                      both = render("41100", "sett subframeRecomputeFlags 6;\n");
    EXPECT_GT(gathers(gathered), gathers(cached)) << "the later passes gather anew\n" << gathered << cached;
    EXPECT_GT(gathers(both), gathers(cached)) << "0x4 releases the cache\n" << both << cached;
    // (Counts vary by a gather or two with the threads: kept must lie nearer the count without
    // flags than the count of passes that gather anew.)
    EXPECT_LT(2 * gathers(kept), gathers(cached) + gathers(gathered)) << "0x2 keeps the cache\n"
                                                                      << kept << cached << gathered;
}

// The closing figures are the whole run's: two renders of the same frame trace twice the rays of
// one, under a name that says two frames (and not "Benchmark": the scene is the user's).
TEST_F(SayWhatHappened, TheClosingSummaryCoversEveryFrame) {
    auto rays = [](std::string const& output) {
        size_t at = output.find("*** Rays traced : ");
        return at == std::string::npos ? -1.0 : std::stod(output.substr(at + 18));
    };
    ProgramRun one = run(std::string(scene) + "sett outputTo 'out.png';\nrender;");
    ProgramRun two = run(std::string(scene) + "sett outputTo 'out.png';\nrender;\nrender;");
    ASSERT_EQ(one.status, 0) << one.output;
    ASSERT_EQ(two.status, 0) << two.output;
    EXPECT_NE(one.output.find("\n*** Total render time : "), std::string::npos) << one.output;
    EXPECT_NE(two.output.find("\n*** Total render time of 2 frames : "), std::string::npos) << two.output;
    EXPECT_EQ(two.output.find("Benchmark"), std::string::npos) << two.output;
    EXPECT_GT(rays(one.output), 0.0) << one.output;
    EXPECT_EQ(rays(two.output), 2 * rays(one.output)) << two.output;
}

// Tracing photons is said as the other stages of a frame are.
TEST_F(SayWhatHappened, PhotonTracingIsAStageLine) {
    ProgramRun r = run("view size (32, 24);\ncamera perspective (32, 24), 50, (0, 0, 5) @ <0, 0, 0>;\n"
                       "texture w color (0.8, 0.8, 0.8);\nsurface s diffuse w, 21001;\nblend b total;\n"
                       "objectAdd sphere (0, 0, 0), 1, s, b;\nobjectAdd wall (0, -1, 0), (0, 1, 0), s, b;\n"
                       "lightAdd sphere (0, 2, 3), 0.3, (10, 10, 10);\npm globalBuild 2000;\n"
                       "pm globalSearch 50, 0.2, 1, 4;\nfg rays 16;\nsett outputTo 'out.png';\nrender;");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\n*** Tracing global photons\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\n global photons"), std::string::npos) << r.output;
}

// What the README says a light's colour means, seen on a white floor below the light: a camera
// 8 units up looks straight down, and pixel (7, 7) shows the floor point (-0.2, 0, -0.2), at
// distance d from a light h above the origin, lit at the angle whose cosine is h / d.
TEST_F(SayWhatHappened, LightsLightAsTheReadmeSays) {
    const struct {
        const char* light;
        double (*expected)(double d, double cosine);
    } cases[] = {
        {"fadePoint (0, 3, 0), (100, 100, 100)",
         [](double d, double c) { return 100 * c / (4 * 3.14159265358979 * d * d); }},
        {"rectangle (0, 3, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (0.2, 0.2), (100, 100, 100)",
         [](double d, double c) { return 100 * 0.04 * c * c / (3.14159265358979 * d * d); }},
        {"rectangle (0, 3, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (0.4, 0.4), (25, 25, 25)",
         [](double d, double c) { return 25 * 0.16 * c * c / (3.14159265358979 * d * d); }},
        {"sphere (0, 3, 0), 0.1, (100, 100, 100)",
         [](double d, double c) { return 100 * 0.01 * c / (d * d); }},
        {"point (0, 3, 0), (0.5, 0.5, 0.5)", [](double, double c) { return 0.5 * c; }},
        {"spot (0, 3, 0), (0, -1, 0), (0.5, 0.5, 0.5), 0.5", [](double, double c) { return 0.5 * c; }},
    };
    const double d = std::sqrt(9.0 + 0.08), cosine = 3.0 / d;
    for (auto const& c : cases) {
        ProgramRun r =
            run(std::string("view size (16, 16);\ncamera perspective (16, 16), 20, (0, 8, 0) @ "
                            "axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n"
                            "texture white color (1, 1, 1);\nsurface s shaded white;\nblend b total;\n"
                            "objectAdd wall (0, 0, 0), (0, 1, 0), s, b;\nlightAdd ") +
                c.light + ";\nsett outputTo 'floor.png';\nrender;");
        ASSERT_EQ(r.status, 0) << c.light << "\n" << r.output;
        Image picture;
        ASSERT_TRUE(loadPng(dir.path("floor.png"), picture)) << c.light;
        // Bytes are truncated: the value lies within one level above the byte.
        double shown = picture.at({7, 7}).r, want = c.expected(d, cosine);
        EXPECT_NEAR(shown + 0.5 / 255, want, 1.5 / 255) << c.light;
    }
}

// An IES profile's 0 degrees points along the light's second axis: a profile that shines only
// down (0 to 90 degrees) lights nothing below it at <0, 0, 0>, and lights the floor once that axis
// is turned down, as the README and the help say.
TEST_F(SayWhatHappened, AnIesProfilePointsAlongTheLightsSecondAxis) {
    ASSERT_TRUE(dir.write("down.ies",
                          "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0\n1 1 100\n0 45 90\n0\n"
                          "1000 1000 0\n"));
    auto floorBelow = [&](const char* orientation) {
        ProgramRun r =
            run(std::string("view size (16, 16);\ncamera perspective (16, 16), 20, (0, 8, 0) @ "
                            "axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n"
                            "texture white color (1, 1, 1);\nsurface s shaded white;\nblend b total;\n"
                            "objectAdd wall (0, 0, 0), (0, 1, 0), s, b;\nshOb prof ies 'down.ies';\n"
                            "lightAdd ies prof, {(0, 3, 0) @ ") +
                orientation + "};\nsett outputTo 'floor.png';\nrender;");
        EXPECT_EQ(r.status, 0) << r.output;
        Image picture;
        if (!loadPng(dir.path("floor.png"), picture)) return -1.0;
        return picture.at({8, 8}).r;
    };
    EXPECT_EQ(floorBelow("<0, 0, 0>"), 0.0) << "the profile shines up";
    EXPECT_GT(floorBelow("axes((1, 0, 0), (0, -1, 0), (0, 0, -1))"), 0.3)
        << "turned down, it lights the floor";
}

// "-h" and "--help" say how to run the program and end without running a script (the benchmark it
// would run takes minutes); an argument it does not take is named and the run goes on without
// it (a platform switch the program does not take as well), while the arguments a desktop adds
// are dropped without a word.
TEST_F(SayWhatHappened, TheProgramSaysHowToUseIt) {
    ASSERT_TRUE(dir.write("scene.vs", "echo \"the script ran\";\n"));
    const struct {
        std::vector<std::string> arguments;
        bool usage;
        const char* warning; // the "**! " line, or null for none
    } cases[] = {
        {{"--help"}, true, nullptr},
        {{"-h"}, true, nullptr},
        {{"plain", "-h"}, true, nullptr},
        {{"plain"},
         false,
         "**! Arguments not taken, ignored: 'plain' (vornbench --help lists the ones it takes; a script is "
         "run with VORNBENCH_SCRIPT=<file>)\n"},
        {{"-help", "x.vs"}, false, "**! Arguments not taken, ignored: '-help', 'x.vs'"},
        // A platform switch the program does not take is named too: a misspelt "-pstdio" would
        // otherwise leave the run on the console without a word.
        {{"-pstdoi", "-pxyz", "-p", "-pstdio"},
         false,
         "**! Arguments not taken, ignored: '-pstdoi', '-pxyz', '-p' ("},
        {{"-pstdio0", "-pstdio"}, false, nullptr},
        {{"-NSDocumentRevisionsDebugMode", "YES", "-psn_0_42", "-pstdio"}, false, nullptr},
        {{}, false, nullptr},
    };
    for (auto const& c : cases) {
        std::string line;
        for (std::string const& a : c.arguments)
            line += a + " ";
        ProgramRun r = runVornbenchWith(dir.path(), dir.path("scene.vs"), c.arguments);
        EXPECT_EQ(r.status, 0) << line << "\n" << r.output;
        EXPECT_EQ(r.output.find("the script ran") == std::string::npos, c.usage) << line << "\n" << r.output;
        if (c.usage) {
            EXPECT_EQ(r.output.rfind("Usage: vornbench [-pstdio] [-h | --help]\n", 0), 0u) << line << "\n"
                                                                                           << r.output;
            for (const char* part :
                 {"  -pstdio ", "  -h, --help ", "VORNBENCH_SCRIPT=my_scene.vs vornbench -pstdio\n",
                  "\"interactive;\"", "lw sceneLoad"})
                EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
            EXPECT_EQ(r.output.find("*** VornBenchMark"), std::string::npos) << line << "\n" << r.output;
        }
        if (c.warning) {
            size_t const at = r.output.find(c.warning);
            EXPECT_NE(at, std::string::npos) << line << "\n" << r.output;
            EXPECT_LT(at, r.output.find("the script ran")) << "said before the script runs";
            EXPECT_EQ(r.output.find("**! ", at + 1), r.output.find("**! No windows")) << "said once";
        } else {
            EXPECT_EQ(r.output.find("**! Arguments"), std::string::npos) << line << "\n" << r.output;
        }
    }
}

// A script that ends without rendering a frame, saving a picture or showing a preview says so
// once, at the end; one that made a picture any of these ways, or failed, does not.
TEST_F(SayWhatHappened, AScriptThatRendersNothingSaysSo) {
    const std::string line =
        "**! No frame was rendered and no picture saved: a script renders with \"render;\"";
    const struct {
        std::string statements;
        int status;
        bool said;
    } cases[] = {
        {scene, 0, true},
        {"echo \"nothing to see\";", 0, true},
        {std::string(scene) + "sett outputTo 'out.png';\nrender;", 0, false},
        // A frame without an output name is rendered all the same.
        {std::string(scene) + "render;", 0, false},
        {"bitmap b, floatRgb, (4, 4);\nbitmapOp b, save, 'drawn.png';", 0, false},
        {std::string(scene) + "pv raycast 0;\npv iterativeWaitLevel 3;", 0, false},
        {"objectAdd sphere (0, 0, 0), 1, nosuch, nosuch;", 1, false},
    };
    for (auto const& c : cases) {
        ProgramRun r = run(c.statements);
        EXPECT_EQ(r.status, c.status) << c.statements << "\n" << r.output;
        size_t const at = r.output.find(line);
        EXPECT_EQ(at != std::string::npos, c.said) << c.statements << "\n" << r.output;
        if (at == std::string::npos) continue;
        EXPECT_GT(at, r.output.find("after the statement")) << "at the end\n" << r.output;
        EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << "once\n" << r.output;
    }
}

} // namespace

// The settings command run through scripts: each sub-command's effect read back from the
// instance's render settings, the messages of wrong arguments, the output image format chosen by
// arguments or by a file name, and the log file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap/image_module.h"
#include "instance/test_support/script_run_fixture.h"
#include "platform/pt_base.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "sampling/pixel_server.h"
#include "shading/tone_mapper.h"
#include "sampling/edge_detector.h"

namespace {

class Settings : public ScriptFilesTest {
protected:
    void TearDown() override {
        withoutImageModule();
        ScriptFilesTest::TearDown();
    }

    wsettings& s() { return *w->settings(); }

    // Runs a script that must succeed and print nothing, from default settings.
    void runClean(const std::string& script) {
        s().defaults();
        int result = -1;
        EXPECT_EQ(run(script, &result), "") << script;
        EXPECT_EQ(result, 0) << script;
    }
    // Runs a script that must fail; what it printed.
    std::string runFailing(const std::string& script) {
        int result = -1;
        std::string printed = run(script, &result);
        EXPECT_EQ(result, 1) << script;
        return printed;
    }

    // The image module in the registry, so that png and jpg can be written.
    void withImageModule() {
        if (imageModule) return;
        imageModule = new imageio();
        registry->slots[ImageIoModule::slot] = imageModule;
    }
    void withoutImageModule() {
        if (!imageModule) return;
        registry->slots[ImageIoModule::slot] = nullptr;
        delete imageModule;
        imageModule = nullptr;
    }

    std::string readFile(const std::string& path) {
        std::ifstream f(path);
        std::stringstream text;
        text << f.rdbuf();
        return text.str();
    }

    imageio* imageModule = nullptr;
};

struct StoreCase {
    const char* script;
    std::function<void(const wsettings&)> check;
};

TEST_F(Settings, FirstGroupStoresItsValues) {
    const StoreCase cases[] = {
        {"sett energetic 7;", [](const wsettings& s) { EXPECT_EQ(s.energetic, 7); }},
        {"sett recurse 0;", [](const wsettings& s) { EXPECT_EQ(s.rays.recurseMax, 0); }},
        // Integers are truncated toward zero.
        {"sett recurse 3.9;", [](const wsettings& s) { EXPECT_EQ(s.rays.recurseMax, 3); }},
        {"sett recurse -0.5;", [](const wsettings& s) { EXPECT_EQ(s.rays.recurseMax, 0); }},
        // The deepest recursion a render thread's stack holds is accepted.
        {"sett recurse 1000;", [](const wsettings& s) { EXPECT_EQ(s.rays.recurseMax, 1000); }},
        {"sett maxRayColor (0.5, 0.25, 1);",
         [](const wsettings& s) {
             EXPECT_FLOAT_EQ(s.rays.maxRayColor.r, 0.5f);
             EXPECT_FLOAT_EQ(s.rays.maxRayColor.g, 0.25f);
             EXPECT_FLOAT_EQ(s.rays.maxRayColor.b, 1.0f);
             EXPECT_FLOAT_EQ(s.rays.maxRayColor.a, 1.0f);
         }},
        {"sett maxRayColor (0.1, 0.2, 0.3, 0.4);",
         [](const wsettings& s) { EXPECT_FLOAT_EQ(s.rays.maxRayColor.a, 0.4f); }},
        {"sett outsideSize 0.25;", [](const wsettings& s) { EXPECT_FLOAT_EQ(s.outsideSize, 0.25f); }},
        {"sett sssOct 5 7;",
         [](const wsettings& s) {
             EXPECT_EQ(s.sssSamplesPerLeaf, 5);
             EXPECT_EQ(s.sssMaxLevel, 7);
         }},
        // The first two values are the pair that defaults to 0.1 and 1, the last two the other.
        {"sett sssErr 1 2 3 4;",
         [](const wsettings& s) {
             EXPECT_FLOAT_EQ(s.sssErr1, 1.0f);
             EXPECT_FLOAT_EQ(s.sssErr2, 2.0f);
             EXPECT_FLOAT_EQ(s.sssErr3, 3.0f);
             EXPECT_FLOAT_EQ(s.sssErr4, 4.0f);
         }},
        {"sett aWeight 0.125;", [](const wsettings& s) { EXPECT_FLOAT_EQ(s.rays.weightThreshold, 0.125f); }},
        {"sett imageSamplerMultiPass 2;", [](const wsettings& s) { EXPECT_TRUE(s.imageSamplerMultiPass); }},
        {"sett imageSamplerMultiPass 1; sett imageSamplerMultiPass 0;",
         [](const wsettings& s) { EXPECT_FALSE(s.imageSamplerMultiPass); }},
        {"sett subframeRecomputeFlags 5;",
         [](const wsettings& s) { EXPECT_EQ(s.subframeRecomputeFlags, 5); }},
        // With a mask only the masked bits change.
        {"sett subframeRecomputeFlags 7; sett subframeRecomputeFlags 0 2;",
         [](const wsettings& s) { EXPECT_EQ(s.subframeRecomputeFlags, 5); }},
        {"sett vrPrerender 9;", [](const wsettings& s) { EXPECT_EQ(s.misc.vrPrerender, 9); }},
        {"sett instanceOctreeWeight 2.5;",
         [](const wsettings& s) { EXPECT_FLOAT_EQ(s.instanceOctreeWeight, 2.5f); }},
        {"sett undersamplePrerender 1;", [](const wsettings& s) { EXPECT_TRUE(s.undersamplePrerender); }},
        {"sett importanceGamma 0.5;",
         [](const wsettings& s) {
             EXPECT_FLOAT_EQ(s.noise.rcpGamma, 2.0f);
             EXPECT_FLOAT_EQ(s.noise.rcpSubSampleGamma, 2.0f);
         }},
        {"sett importanceGamma 0.5 0.25;",
         [](const wsettings& s) {
             EXPECT_FLOAT_EQ(s.noise.rcpGamma, 2.0f);
             EXPECT_FLOAT_EQ(s.noise.rcpSubSampleGamma, 4.0f);
         }},
        // The buffer orders and the split divisor are at least 1.
        {"sett pixelBufOrder 0;", [](const wsettings& s) { EXPECT_EQ(s.misc.pixelBufOrder, 1); }},
        {"sett pixelBufOrder 11;", [](const wsettings& s) { EXPECT_EQ(s.misc.pixelBufOrder, 11); }},
        {"sett miscBufOrder -3;", [](const wsettings& s) { EXPECT_EQ(s.misc.miscBufOrder, 1); }},
        {"sett miscBufOrder 12;", [](const wsettings& s) { EXPECT_EQ(s.misc.miscBufOrder, 12); }},
        {"sett threadMinSplit -5;", [](const wsettings& s) { EXPECT_EQ(s.misc.threadMinSplit, 1); }},
        {"sett threadMinSplit 6;", [](const wsettings& s) { EXPECT_EQ(s.misc.threadMinSplit, 6); }},
        {"sett semaphoreFileTryDelete 0;",
         [](const wsettings& s) { EXPECT_FALSE(s.semaphoreFileTryDelete); }},
        {"sett lightRaysShadowCheck 0;", [](const wsettings& s) { EXPECT_FALSE(s.lightRaysShadowCheck); }},
        {"sett instanceRecurse 3;", [](const wsettings& s) { EXPECT_EQ(s.instanceRecurse, 3); }},
        {"sett bitmapPixelCompression 2 3 0 1;",
         [](const wsettings& s) {
             EXPECT_EQ(s.bitmapCompression.hdr, 2);
             EXPECT_EQ(s.bitmapCompression.color, 3);
             EXPECT_EQ(s.bitmapCompression.alpha, 0);
             EXPECT_EQ(s.bitmapCompression.halfSizeSteps, 1);
         }},
        // Nothing to change, nothing changed.
        {"sett rayDiff;", [](const wsettings& s) { EXPECT_EQ(s.rays.recurseMax, 10); }},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.script);
        runClean(c.script);
        c.check(s());
    }
}

TEST_F(Settings, RenderModeChoosesTheEngine) {
    const StoreCase cases[] = {
        {"sett renderMode mlt 5000 3;",
         [](const wsettings& s) {
             EXPECT_EQ(s.renderMode, 2);
             EXPECT_EQ(s.mltPaths, 5000u);
             EXPECT_EQ(s.mltMutations, 3);
             EXPECT_EQ(s.imageSampler.minSamples, 0);
             EXPECT_EQ(s.imageSampler.maxSamples, 1000);
         }},
        // Without values the path-engine values stay.
        {"sett renderMode mlt 7 2; sett renderMode mlt;",
         [](const wsettings& s) {
             EXPECT_EQ(s.renderMode, 2);
             EXPECT_EQ(s.mltPaths, 7u);
             EXPECT_EQ(s.mltMutations, 2);
         }},
        // A negative budget after a comma, as the README writes it: without the comma the two
        // numbers read as one expression.
        {"sett renderMode mlt 1000, -16;",
         [](const wsettings& s) {
             EXPECT_EQ(s.mltPaths, 1000u);
             EXPECT_EQ(s.mltMutations, -16);
         }},
        {"sett renderMode mlt 7 2; sett renderMode raytrace;",
         [](const wsettings& s) {
             EXPECT_EQ(s.renderMode, 1);
             EXPECT_EQ(s.mltPaths, 1000u);
             EXPECT_EQ(s.mltMutations, 0);
             // The sampler minimum set to 0 by the path engine is not restored.
             EXPECT_EQ(s.imageSampler.minSamples, 0);
         }},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.script);
        runClean(c.script);
        c.check(s());
    }
}

// A negative initial path count becomes 0, as does a fraction of one path: the engine then traces
// nothing, which the statement says.
TEST_F(Settings, ANegativeInitialPathCountBecomesNone) {
    for (const char* script :
         {"sett renderMode mlt -5;", "sett renderMode mlt 0 3;", "sett renderMode mlt 0.5;"}) {
        SCOPED_TRACE(script);
        s().defaults();
        int result = -1;
        const std::string printed = run(script, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(s().mltPaths, 0u);
        EXPECT_EQ(s().renderMode, 2);
        EXPECT_NE(printed.find(": the path engine traces no path, and the frames it renders stay black\n"),
                  std::string::npos)
            << printed;
    }
}

TEST_F(Settings, SecondGroupStoresItsValues) {
    const StoreCase cases[] = {
        {"sett renderInfo 'frame ' + 3;",
         [](const wsettings& s) { EXPECT_STREQ(s.renderInfo.c_str(), "frame 3"); }},
        {"sett renderInfoSize 0.5 10;",
         [](const wsettings& s) {
             EXPECT_FLOAT_EQ(s.renderInfoHeight, 0.5f);
             EXPECT_EQ(s.renderInfoBorder, 10);
         }},
        {"sett dither simple;", [](const wsettings& s) { EXPECT_EQ(s.misc.ditherMode, 0); }},
        {"sett dither floydSteinberg;", [](const wsettings& s) { EXPECT_EQ(s.misc.ditherMode, 2); }},
        {"sett dither qRandom;", [](const wsettings& s) { EXPECT_EQ(s.misc.ditherMode, 3); }},
        {"sett buffersMask (2^0)|(2^2)|(2^4);", [](const wsettings& s) { EXPECT_EQ(s.buffersMask, 0x15); }},
        // From the default mask 1: bit 3 set, the others kept.
        {"sett buffersMask 8 8;", [](const wsettings& s) { EXPECT_EQ(s.buffersMask, 9); }},
        {"sett ditherAmplitude 0;",
         [](const wsettings& s) { EXPECT_FLOAT_EQ(s.misc.ditherAmplitude, 1e-7f); }},
        {"sett ditherAmplitude -4;",
         [](const wsettings& s) { EXPECT_FLOAT_EQ(s.misc.ditherAmplitude, 1e-7f); }},
        {"sett ditherAmplitude 0.5;",
         [](const wsettings& s) { EXPECT_FLOAT_EQ(s.misc.ditherAmplitude, 0.5f); }},
        {"sett pixelFilter box 1.5;",
         [](const wsettings& s) {
             EXPECT_EQ(s.pixelFilter, 1);
             EXPECT_FLOAT_EQ(s.pixelFilterSize, 1.5f);
         }},
        {"sett pixelFilter quadric 2;",
         [](const wsettings& s) {
             EXPECT_EQ(s.pixelFilter, 8);
             EXPECT_FLOAT_EQ(s.pixelFilterSize, 2.0f);
         }},
        // These three filters have a size of their own: none is read, the stored one stays.
        {"sett pixelFilter mitchell;",
         [](const wsettings& s) {
             EXPECT_EQ(s.pixelFilter, 4);
             EXPECT_FLOAT_EQ(s.pixelFilterSize, 0.5f);
         }},
        {"sett pixelFilter catmull;", [](const wsettings& s) { EXPECT_EQ(s.pixelFilter, 6); }},
        // Lanczos takes the size as a lobe count: 0 and below mean one lobe.
        {"sett pixelFilter lanczos 0;",
         [](const wsettings& s) {
             EXPECT_EQ(s.pixelFilter, 3);
             EXPECT_FLOAT_EQ(s.pixelFilterSize, 0.0f);
         }},
        {"sett mipMap 0.5 12;",
         [](const wsettings& s) {
             EXPECT_FLOAT_EQ(s.mipMapShift, 0.5f);
             EXPECT_EQ(s.mipMapMaxSamples, 12);
         }},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.script);
        runClean(c.script);
        c.check(s());
    }
}

TEST_F(Settings, ImageSamplerKindsAndQuality) {
    struct Case {
        const char* script;
        int kind, minSamples, maxSamples;
        float threshold;
    } cases[] = {
        // Defaults: 3, 1000, 0.01.
        {"sett imageSampler none;", 0, 3, 1000, 0.01f},
        {"sett imageSampler uniform 8;", 1, 8, 1000, 0.01f},
        {"sett imageSampler rotUniform 2;", 3, 2, 1000, 0.01f},
        {"sett imageSampler totalUniform 5;", 101, 5, 1000, 0.01f},
        {"sett imageSampler totalQmc 6;", 103, 6, 1000, 0.01f},
        {"sett imageSampler totalRandom 7;", 104, 7, 1000, 0.01f},
        {"sett imageSampler totalRotUniform 9;", 105, 9, 1000, 0.01f},
        {"sett imageSampler totalMbRandom 4 64;", 106, 4, 64, 0.01f},
        // Adaptive values: a maximum left out (or below the minimum) is the minimum; the
        // threshold is the deviation to the fourth power; values left out are 100, 100, 0.
        {"sett imageSampler adaptive 50;", 4, 50, 50, 0.0f},
        {"sett imageSampler qmcAdaptive 4 16 0.5;", 2, 4, 16, 0.0625f},
        {"sett imageSampler totalQmcAdaptive;", 102, 100, 100, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        runClean(c.script);
        EXPECT_EQ(s().imageSamplerKind, c.kind);
        EXPECT_EQ(s().imageSampler.minSamples, c.minSamples);
        EXPECT_EQ(s().imageSampler.maxSamples, c.maxSamples);
        EXPECT_FLOAT_EQ(s().imageSampler.varianceThreshold, c.threshold);
    }
    // A maximum given below the minimum is raised to it, and said.
    s().defaults();
    int result = -1;
    EXPECT_EQ(run("sett imageSampler qmcAdaptive 200 100 0.1;", &result),
              "**! maxSamples 100 is below minSamples 200: the maximum is raised to 200\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s().imageSampler.minSamples, 200);
    EXPECT_EQ(s().imageSampler.maxSamples, 200);
    EXPECT_FLOAT_EQ(s().imageSampler.varianceThreshold, 0.0001f);
}

TEST_F(Settings, DebugFlagsAndValue) {
    w->debugFlags = 0x13;
    runClean("sett debug 4 4;");
    EXPECT_EQ(w->debugFlags, 0x17);
    runClean("sett debug 0 1;");
    EXPECT_EQ(w->debugFlags, 0x16);
    // Without a mask every bit is replaced.
    runClean("sett debug 0x20;");
    EXPECT_EQ(w->debugFlags, 0x20);
    runClean("sett debugTestValue 2.5;");
    EXPECT_FLOAT_EQ(w->debugValue, 2.5f);
}

// Wrong arguments: the statement fails with the reader's message and nothing is stored. A value
// missing at the end of the statement is reported by the expression reader.
// The edge commands fill the scene's edge detector: a zero threshold switches its test off, the
// brightness limit is kept positive, slot indices are clamped, and the path engine puts the
// detector back to its defaults.
TEST_F(Settings, EdgeCommandsFillTheScenesDetector) {
    const float off = FLT_MAX;
    struct Case {
        const char* script;
        int slot;
        float absolute, relative, normal, depth, brightness;
        int enhancedAA, upsample;
    } cases[] = {
        {"sett edgeDetector 0.1;", 0, 0.1f, off, off, off, off, 1, 0},
        {"var b = -5; sett edgeDetector 0.1 0.2 0.3 0.4 2 b 1;", 0, 0.1f, 0.2f, 0.3f, 0.4f, 5.0f, 2, 1},
        {"sett edgeDetector 0 0.5 0 0.25;", 0, off, 0.5f, off, 0.25f, off, 1, 0},
        {"sett edgeDetectorGlobals 3 2;", 0, 0.1f, off, off, off, off, 3, 2},
        {"var b = -7; sett edgeDetectorSlot 2 0.1 0.2 0 0.4 b;", 2, 0.1f, 0.2f, off, 0.4f, 7.0f, 1, 0},
        {"sett edgeDetectorSlot 20 0.3 0 0 0 0;", 15, 0.3f, off, off, off, off, 1, 0},
        {"sett edgeDetectorSlot -3 0.3 0 0 0 0;", 0, 0.3f, off, off, off, off, 1, 0},
        {"sett edgeDetector 0.5 0.1 0.1 0.1 4 1 2; sett renderMode mlt;", 0, 0.1f, off, off, off, off, 1, 0},
    };
    EdgeDetector& detector = w->scene()->edgeDetector();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.script);
        detector.defaults();
        runClean(c.script);
        EdgeDetectorSettings const& t = detector.slots[c.slot];
        EXPECT_FLOAT_EQ(t.absolutePixel, c.absolute);
        EXPECT_FLOAT_EQ(t.relativePixel, c.relative);
        EXPECT_FLOAT_EQ(t.normal, c.normal);
        EXPECT_FLOAT_EQ(t.zBuffer, c.depth);
        EXPECT_FLOAT_EQ(t.maxPixelBrightness, c.brightness);
        EXPECT_EQ(t.geometry, 1);
        EXPECT_EQ(detector.enhancedAA, c.enhancedAA);
        EXPECT_EQ(detector.upsample, c.upsample);
    }
    detector.defaults();
}

// The undersampling level is a power of two of its five low bits; threshold and edge switch go
// to the scene's edge detector.
TEST_F(Settings, UnderSampleSetsTheStepAndTheDetectorsUndersampling) {
    struct Case {
        const char* script;
        int step;
        float threshold;
        int edge;
    } cases[] = {
        {"sett underSample 3 0.1 1;", 8, 0.1f, 1},
        {"sett underSample 33 0.25 0;", 2, 0.25f, 0},
        {"sett underSample 0 0 7;", 1, 0.0f, 1},
    };
    EdgeDetector& detector = w->scene()->edgeDetector();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.script);
        s().defaults();
        detector.defaults();
        detector.undersampleEdge = 1 - c.edge;
        runClean(c.script);
        EXPECT_EQ(s().underSample, c.step);
        EXPECT_FLOAT_EQ(detector.undersampleThreshold, c.threshold);
        EXPECT_EQ(detector.undersampleEdge, c.edge);
    }
    s().defaults();
    detector.defaults();
}

TEST_F(Settings, WrongArgumentsStoreNothing) {
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"sett;", "!!! Unknown enum string"},
        {"sett nosuch 1;", "!!! Unknown enum string"},
        {"sett recurse;", "!!! Unexpected end of expression"},
        {"sett recurse 'x';", "!!! Number required"},
        {"sett maxRayColor (1, 2);", "!!! Vector of length 1, 3 or 4 required"},
        {"sett sssErr 1 2 3;", "!!! Unexpected end of expression"},
        {"sett sssOct 4;", "!!! Unexpected end of expression"},
        {"sett bitmapPixelCompression 0 0 0;", "!!! Unexpected end of expression"},
        {"sett renderMode path;", "!!! Unknown enum string"},
        {"sett renderMode mlt 5 'x';", "!!! Number required"},
        {"sett importanceGamma 1 'x';", "!!! Number required"},
        {"sett dither nosuch;", "!!! Unknown enum string"},
        {"sett imageSampler nosuch;", "!!! Unknown enum string"},
        {"sett imageSampler totalMbRandom 4;", "!!! Unexpected end of expression"},
        {"sett imageSampler adaptive 8 16 'x';", "!!! Number required"},
        {"sett pixelFilter round 1;", "!!! Unknown enum string"},
        {"sett pixelFilter box;", "!!! Unexpected end of expression"},
        {"sett renderInfoSize 0.5;", "!!! Unexpected end of expression"},
        {"sett mipMap 1;", "!!! Unexpected end of expression"},
        {"sett outputFormat gif;", "!!! Unknown enum string"},
        {"sett outputTo 'a.jpg' nosuch;", "!!! Unknown enum string"},
        {"sett toneMapping nosuch;", "!!! Unknown enum string"},
        {"sett toneMapping z nosuch 0 1 0 1;", "!!! Unknown enum string"},
        // A reciprocal of 0 does not exist: refused instead of storing an infinity.
        {"sett importanceGamma 0;", "!!! Importance gamma must not be 0"},
        {"sett importanceGamma 0.5 0;", "!!! Importance gamma must not be 0"},
        // Counts beyond what a render can hold or finish: refused by name instead of a crash, a
        // hang or an overflow that samples nothing.
        {"sett renderMode mlt 1/0;", "!!! Initial path count inf must be a finite number"},
        {"sett recurse -1;", "!!! Ray recursion depth must be between 0 and 1000"},
        {"sett recurse 1001;", "!!! Ray recursion depth must be between 0 and 1000"},
        {"sett recurse 1e9;", "!!! Ray recursion depth must be between 0 and 1000"},
        {"sett recurse 0/0;", "!!! Ray recursion depth must be between 0 and 1000"},
        {"sett imageSampler uniform 46341;", "!!! Sample count must be between 1 and 64"},
        {"sett imageSampler uniform 100000;", "!!! Sample count must be between 1 and 64"},
        {"sett imageSampler rotUniform 0;", "!!! Sample count must be between 1 and 64"},
        {"sett imageSampler totalUniform 100000;", "!!! Sample count must be between 1 and 64"},
        {"sett imageSampler totalRotUniform 65;", "!!! Sample count must be between 1 and 64"},
        {"sett imageSampler totalQmc 2147483647;", "!!! Sample count must be between 1 and 4096"},
        {"sett imageSampler totalRandom 1e12;", "!!! Sample count must be between 1 and 4096"},
        {"sett imageSampler totalMbRandom 4 100000;", "!!! Sub-frame count must be between 1 and 4096"},
        {"sett imageSampler qmcAdaptive 4, 100000000, 0;",
         "!!! Sample count 100000000 is above the limit of 4096"},
        {"sett imageSampler totalQmcAdaptive 5000;", "!!! Sample count 5000 is above the limit of 4096"},
        {"sett edgeDetectorGlobals 1 1000000;", "!!! Edge upsampling must be between 0 and 16"},
        {"sett edgeDetectorGlobals 1, -1;", "!!! Edge upsampling must be between 0 and 16"},
        {"sett edgeDetector 0.1 0 0 0 1 0 1e8;", "!!! Edge upsampling must be between 0 and 16"},
        {"threads -5;", "!!! Thread count must not be negative"},
        {"sett underSample 31 0.1 1;", "!!! Undersampling level must wrap to 0 .. 30"},
        {"sett underSample 1e308 3 3;", "!!! Undersampling level must wrap to 0 .. 30"},
        {"sett underSample -1 3 3;", "!!! Undersampling level must wrap to 0 .. 30"},
        // A filter without width weighs every sample 0 and blackens the picture.
        {"sett pixelFilter box 0;", "!!! Pixel filter size must be a finite number above 0 and at most 511"},
        {"sett pixelFilter cone -1;",
         "!!! Pixel filter size must be a finite number above 0 and at most 511"},
        {"sett pixelFilter quadric -0.001;",
         "!!! Pixel filter size must be a finite number above 0 and at most 511"},
        // A size that is no number is refused by the number reader.
        {"sett pixelFilter cubic 0/0;", "!!! Value nan is not a finite number"},
        {"sett pixelFilter box 1/0;",
         "!!! Pixel filter size must be a finite number above 0 and at most 511"},
        {"sett pixelFilter lanczos 0/0;", "!!! Value nan is not a finite number"},
        {"sett pixelFilter lanczos 1/0;", "!!! Pixel filter size must be a finite number"},
        // One wider than its weight table loses the weight beyond it: 1e30 leaves nothing.
        {"sett pixelFilter box 1e30;",
         "!!! Pixel filter size must be a finite number above 0 and at most 511"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        s().defaults();
        std::string printed = runFailing(c.script);
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        EXPECT_EQ(s().rays.recurseMax, 10);
        EXPECT_FLOAT_EQ(s().rays.maxRayColor.a, 1.0f);
        EXPECT_FLOAT_EQ(s().sssErr1, 0.1f);
        EXPECT_EQ(s().sssSamplesPerLeaf, 8);
        EXPECT_EQ(s().bitmapCompression.hdr, 1);
        EXPECT_EQ(s().renderMode, 0);
        EXPECT_EQ(s().mltPaths, 1000u);
        EXPECT_FLOAT_EQ(s().noise.rcpGamma, 0.5f);
        EXPECT_EQ(s().misc.ditherMode, 0);
        EXPECT_EQ(s().imageSamplerKind, 0);
        EXPECT_EQ(s().imageSampler.minSamples, 3);
        EXPECT_EQ(s().pixelFilter, 1);
        EXPECT_FLOAT_EQ(s().pixelFilterSize, 0.5f);
        EXPECT_FLOAT_EQ(s().renderInfoHeight, 0.66f);
        EXPECT_FLOAT_EQ(s().mipMapShift, 0.0f);
        EXPECT_EQ(s().outputOptions.format.type, image_format_png);
        EXPECT_STREQ(s().outputName.c_str(), "");
        EXPECT_EQ(w->scene()->edgeDetector().upsample, 0);
    }
}

// The pixel order goes to the scene with its parameters; the scan orders are shared among threads
// by ranges, every other order hands out its pixels itself.
TEST_F(Settings, PixelOrderGoesToTheScene) {
    struct Case {
        const char* script;
        int kind;
        float f0, f1;
        int split;
    } const cases[] = {
        {"sett pixelOrder scanLine;", PixelServerMode::kindScanLine, 0.0f, 0.0f,
         PixelServerMeta::splitBetterAuto},
        {"sett pixelOrder scanRow;", PixelServerMode::kindScanRow, 0.0f, 0.0f,
         PixelServerMeta::splitBetterAuto},
        {"sett pixelOrder random;", PixelServerMode::kindRandom, 1.0f, 1.0f, PixelServerMeta::splitNone},
        {"sett pixelOrder random 0.25;", PixelServerMode::kindRandom, 0.25f, 0.0f,
         PixelServerMeta::splitNone},
        {"sett pixelOrder ripples;", PixelServerMode::kindRipples, 0.5f, 0.5f, PixelServerMeta::splitNone},
        {"sett pixelOrder ripples (0.1, 0.2);", PixelServerMode::kindRipples, 0.1f, 0.2f,
         PixelServerMeta::splitNone},
        {"sett pixelOrder worm;", PixelServerMode::kindWorm, 0.0f, 0.0f, PixelServerMeta::splitNone},
        {"sett pixelOrder progressive;", PixelServerMode::kindProgressive, 0.0f, 0.0f,
         PixelServerMeta::splitNone},
    };
    PixelServerMeta& meta = w->scene()->pixelOrder();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.script);
        // Left over from an earlier choice: the cell order and the splits per thread go back.
        meta.cellOrder.kind = PixelServerMode::kindFrost;
        meta.splitsPerThread = 7;
        meta.pixelOrder.param = 3;
        runClean(c.script);
        EXPECT_EQ(meta.pixelOrder.kind, c.kind);
        EXPECT_FLOAT_EQ(meta.pixelOrder.f[0], c.f0);
        EXPECT_FLOAT_EQ(meta.pixelOrder.f[1], c.f1);
        EXPECT_EQ(meta.pixelOrder.param, 0);
        EXPECT_EQ(meta.splitKind, c.split);
        EXPECT_EQ(meta.cellOrder.kind, 0);
        EXPECT_EQ(meta.splitsPerThread, 1);
    }
    // A wrong argument keeps the order that was set.
    runFailing("sett pixelOrder random 'x';");
    EXPECT_EQ(meta.pixelOrder.kind, PixelServerMode::kindProgressive);
    meta.defaults();
}

// The split of the frame among the render threads: its kind, and for the splits into cells the
// order in which cells are handed out with the cells' size, number or share per thread.
TEST_F(Settings, SplitScreenGoesToThePixelOrder) {
    struct Case {
        const char* script;
        int split, cellOrder, sizx, sizy, splitsPerThread;
    } const cases[] = {
        {"sett splitScreen parts worm 3 2;", PixelServerMeta::splitParts, PixelServerMode::kindWorm, 3, 2, 1},
        {"sett splitScreen size random 16 8;", PixelServerMeta::splitSize, PixelServerMode::kindRandom, 16, 8,
         1},
        {"sett splitScreen auto scanRow 4;", PixelServerMeta::splitAuto, PixelServerMode::kindScanRow, 0, 0,
         4},
        {"sett splitScreen none;", PixelServerMeta::splitNone, 0, 0, 0, 1},
        {"sett splitScreen betterAuto;", PixelServerMeta::splitBetterAuto, 0, 0, 0, 1},
    };
    PixelServerMeta& meta = w->scene()->pixelOrder();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.script);
        meta.defaults();
        meta.pixelOrder.kind = PixelServerMode::kindProgressive;
        meta.cellOrder.f[0] = 0.5f; // the cell order starts from its defaults
        runClean(std::string("sett pixelOrder progressive; ") + c.script);
        EXPECT_EQ(meta.splitKind, c.split);
        EXPECT_EQ(meta.cellOrder.kind, c.cellOrder);
        EXPECT_EQ(meta.sizx, c.sizx);
        EXPECT_EQ(meta.sizy, c.sizy);
        EXPECT_EQ(meta.splitsPerThread, c.splitsPerThread);
        EXPECT_EQ(meta.pixelOrder.kind, PixelServerMode::kindProgressive)
            << "the order inside the cells stays";
        if (c.cellOrder) {
            EXPECT_EQ(meta.cellOrder.f[0], 0.0f);
        }

        // The frame's pixel server built from it hands out every pixel once.
        PixelServer* server = meta.createComplex(37, 23, 4, nullptr);
        ASSERT_NE(server, nullptr);
        server->reset();
        std::vector<int> seen(37 * 23, 0);
        for (int taken = 0; server->f_has_elements() && taken <= 37 * 23; ++taken) {
            PixelServed p{-1, -1};
            server->getPixel(&p, taken % 4);
            if (p.x >= 0 && p.x < 37 && p.y >= 0 && p.y < 23) seen[p.y * 37 + p.x]++;
        }
        delete server;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 37 * 23);
    }
    // A wrong argument stores nothing.
    meta.defaults();
    runFailing("sett splitScreen parts worm 3;");
    EXPECT_EQ(meta.splitKind, PixelServerMeta::splitBetterAuto);
    meta.defaults();
}

// The scene's depth mapping: kind and the two depths with their values.
TEST_F(Settings, DepthToneMappingGoesToTheScene) {
    z_tone_mapper const& z = w->scene()->depthMapping();
    runClean("sett toneMapping z linear 0 100 0 1;");
    EXPECT_EQ(z.mode, z_tone_mapper::modeLinear);
    EXPECT_FLOAT_EQ(z.map(50.0f), 0.5f);
    EXPECT_FLOAT_EQ(z.map(200.0f), 1.0f);
    // Inverse depth: 1 maps to the first value, 10 to the second.
    runClean("sett toneMapping z inverse 1 10 0 1;");
    EXPECT_EQ(z.mode, z_tone_mapper::modeInverse);
    EXPECT_NEAR(z.map(1.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(z.map(10.0f), 1.0f, 1e-6f);
    // An unknown mapper changes nothing.
    runFailing("sett toneMapping z nosuch 0 5 0 1;");
    EXPECT_EQ(z.mode, z_tone_mapper::modeInverse);
}

// The preview window's limit belongs to the current view; (0, 0) switches its window off.
TEST_F(Settings, PreviewSizeLimitsTheCurrentView) {
    RenderView* defaultView = w->scene()->getDefaultView();
    runClean("sett previewSize (320, 200.9);");
    EXPECT_EQ(defaultView->preview.maxWidth(), 320);
    EXPECT_EQ(defaultView->preview.maxHeight(), 200);
    runClean("view select 'side'; sett previewSize (0, 0);");
    RenderView* side = w->scene()->findView("side", false);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->preview.maxWidth(), 0);
    EXPECT_EQ(side->preview.maxHeight(), 1);
    EXPECT_EQ(defaultView->preview.maxWidth(), 320) << "only the current view";
    runClean("sett previewSize (1e12, -5);");
    EXPECT_EQ(side->preview.maxWidth(), INT_MAX);
    EXPECT_EQ(side->preview.maxHeight(), 1);
}

// Sub-commands whose effect belongs to parts of the renderer this build lacks (tone-mapper
// nodes) read their arguments, so that a wrong one
// is reported as such, and then fail.
TEST_F(Settings, SubCommandsWithoutTheirSubsystemFail) {
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        // Argument errors come first.
        {"sett underSample 3 0.1;", "!!! Unexpected end of expression"},
        {"sett pixelOrder nosuch;", "!!! Unknown enum string"},
        {"sett pixelOrder flood;", "!!! Unknown symbol"},
        {"sett failBitmap nosuch;", "!!! Unknown symbol"},
        {"sett edgeDetectorSlot 3 0.1 0 0 0;", "!!! Unexpected end of expression"},
        {"sett splitScreen size worm 8;", "!!! Unexpected end of expression"},
        {"sett toneMapping ray nosuch;", "!!! Unknown symbol"},
        {"sett toneMapping z linear 0 1 0;", "!!! Unexpected end of expression"},
        {"sett previewSize 3;", "!!! Vector of length 2 required"},
        {"var x = 2; sett toneMapping edge x;", "!!! Tonemaper required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        s().defaults();
        std::string printed = runFailing(c.script);
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        EXPECT_EQ(s().underSample, 1);
    }
}

// The format arguments with the image module in the registry: png and jpg are written by it,
// bmp and hdr by the program itself, the others are replaced by png with a warning.
TEST_F(Settings, OutputFormatArguments) {
    withImageModule();
    struct Case {
        const char* script;
        image_format code;
        unsigned flags;
        int quality;
        const char* printed;
    } cases[] = {
        {"sett outputFormat png 3;", image_format_png, 0xB, 95, ""},
        {"sett outputFormat png 1;", image_format_png, 0x9, 95, ""},
        {"sett outputFormat png;", image_format_png, 0x8, 95, ""},
        // Bit 1 is no option of bmp.
        {"sett outputFormat bmp 3;", image_format_bmp, 0x9, 95, ""},
        {"sett outputFormat bmp 2;", image_format_bmp, 0x8, 95, ""},
        {"sett outputFormat hdr;", image_format_hdr, 0xC, 95, ""},
        {"sett outputFormat jpg;", image_format_jpg, 0x8, 95, ""},
        {"sett outputFormat jpg 0.5;", image_format_jpg, 0x8, 50, ""},
        {"sett outputFormat jpg 1;", image_format_jpg, 0x8, 100, ""},
        // Taken as given: the encoder clamps what lies above 100.
        {"sett outputFormat jpg 1.2;", image_format_jpg, 0x8, 120, ""},
        // The quality of an earlier choice never stays.
        {"sett outputFormat jpg 0.5; sett outputFormat png;", image_format_png, 0x8, 95, ""},
        // Each format is written as asked.
        {"sett outputFormat tga 1;", image_format_tga, 0x9, 95, ""},
        {"sett outputFormat tif 2;", image_format_tif, 0xA, 95, ""},
        {"sett outputFormat exr;", image_format_exr, 0x8, 95, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        s().defaults();
        int result = -1;
        EXPECT_EQ(run(c.script, &result), c.printed);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(s().outputOptions.format.type, c.code);
        EXPECT_EQ(s().outputOptions.format.flags, c.flags);
        EXPECT_EQ(s().outputOptions.quality, c.quality);
    }
}

TEST_F(Settings, FormatsWithoutTheImageModuleBecomeBmp) {
    int result = -1;
    EXPECT_EQ(run("sett outputFormat png 1;", &result),
              "**! Image format 'png' is not supported. Using 'bmp' instead.\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s().outputOptions.format.type, image_format_bmp);
    EXPECT_EQ(s().outputOptions.format.flags, 0x9u);
    runClean("sett outputFormat hdr;");
    EXPECT_EQ(s().outputOptions.format.type, image_format_hdr);
}

// A statement that fails after the format keyword leaves the earlier choice whole.
TEST_F(Settings, FailedFormatArgumentsKeepTheOptions) {
    withImageModule();
    runClean("sett outputFormat jpg 0.5;");
    for (const char* script :
         {"sett outputFormat png 'x';", "sett outputFormat jpg (1, 2);", "sett outputTo 'b.png' png 'x';",
          // An extension no format has would get another format's bytes under its name.
          "sett outputTo 'x.gif';", "sett outputTo 'x.Tiff';"}) {
        SCOPED_TRACE(script);
        std::string printed = runFailing(script);
        EXPECT_NE(printed.find("!!! "), std::string::npos) << printed;
        EXPECT_EQ(s().outputOptions.format.type, image_format_jpg);
        EXPECT_EQ(s().outputOptions.format.flags, 0x8u);
        EXPECT_EQ(s().outputOptions.quality, 50);
        EXPECT_STREQ(s().outputName.c_str(), "");
    }
}

TEST_F(Settings, OutputNameAndItsFormat) {
    withImageModule();
    struct Case {
        const char* script;
        const char* name;
        image_format code;
        unsigned flags;
        int quality;
        const char* printed;
    } cases[] = {
        {"sett outputTo 'out/frame.hdr';", "out/frame.hdr", image_format_hdr, 0xC, 95, ""},
        {"sett outputTo 'shot.jpg';", "shot.jpg", image_format_jpg, 0x8, 95, ""},
        {"sett outputTo 'shot.PNG';", "shot.PNG", image_format_png, 0x8, 95, ""},
        // No extension (a dot in a folder name is none): bmp.
        // A name without an extension chooses no format: the default one is written, and said.
        {"sett outputTo 'noext';", "noext", image_format_bmp, 0x8, 95,
         "**! The file name 'noext' has no extension: the picture is written in BMP format (give the name "
         "the extension of the format wanted, such as .png)\n"},
        {"sett outputTo 'dir.v2/name';", "dir.v2/name", image_format_bmp, 0x8, 95,
         "**! The file name 'dir.v2/name' has no extension: the picture is written in BMP format (give the "
         "name the extension of the format wanted, such as .png)\n"},
        {"sett outputTo 'x.TGA';", "x.TGA", image_format_tga, 0x8, 95, ""},
        // Format arguments win over the extension.
        {"sett outputTo 'a.png' jpg 0.8;", "a.png", image_format_jpg, 0x8, 80, ""},
        {"sett outputTo 'a.png' bmp 1;", "a.png", image_format_bmp, 0x9, 95, ""},
        // Without a name the output name is emptied and the format is that of the empty name.
        {"sett outputTo 'a.png' png 3; sett outputTo;", "", image_format_bmp, 0x8, 95, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        s().defaults();
        int result = -1;
        EXPECT_EQ(run(c.script, &result), c.printed);
        EXPECT_EQ(result, 0);
        EXPECT_STREQ(s().outputName.c_str(), c.name);
        EXPECT_EQ(s().outputOptions.format.type, c.code);
        EXPECT_EQ(s().outputOptions.format.flags, c.flags);
        EXPECT_EQ(s().outputOptions.quality, c.quality);
    }
}

// The log file needs a text base to open files: a fresh instance is made with one.
class SettingsLog : public Settings {
protected:
    void SetUp() override {
        Settings::SetUp();
        if (HasFatalFailure()) return;
        textBase = new PTBase(root);
        textBase->increaseUseCount();
        stopInstance();
        ASSERT_TRUE(startInstance(nullptr, textBase));
    }
    void TearDown() override {
        Settings::TearDown();
        textBase->decreaseUseCount();
    }
    PTBase* textBase = nullptr;
};

TEST_F(SettingsLog, LogFileAttachesAndDetaches) {
    std::string path = writeFile("log.txt", "earlier\n");
    // Time prefixes and appending are on unless a 0 is given.
    run("sett logFile '" + path + "'; echo 'first';");
    EXPECT_NE(w->debugFlags & winstance::debugLogFile, 0);
    run("sett logFile ''; echo 'after';");
    EXPECT_EQ(w->debugFlags & winstance::debugLogFile, 0);
    std::string log = readFile(path);
    EXPECT_EQ(log.rfind("earlier\n", 0), 0u) << log;
    EXPECT_NE(log.find("*** DBG Vorn log "), std::string::npos) << log;
    EXPECT_NE(log.find("first"), std::string::npos) << log;
    EXPECT_EQ(log.find("first\n"), log.find("first")) << log;
    EXPECT_EQ(log.find("\nfirst\n"), std::string::npos) << "a time prefix was expected: " << log;
    EXPECT_EQ(log.find("after"), std::string::npos) << log;

    // logTime 0 and logAppend 0: the file starts afresh and lines carry no prefix.
    run("sett logFile '" + path + "' 0 0; echo 'second'; sett logFile '';");
    log = readFile(path);
    EXPECT_EQ(log.find("earlier"), std::string::npos) << log;
    EXPECT_NE(log.find("\nsecond\n"), std::string::npos) << log;
}

TEST_F(SettingsLog, SecondLogFileIsIgnoredWhileOneIsAttached) {
    std::string first = tmp.path("one.txt");
    std::string second = tmp.path("two.txt");
    run("sett logFile '" + first + "' 0; sett logFile '" + second + "' 0; echo 'line'; sett logFile '';");
    EXPECT_NE(readFile(first).find("\nline\n"), std::string::npos);
    EXPECT_EQ(readFile(second), "");
}

} // namespace

namespace {

// The reference of `sett` carries the generated flag lists: names and hexadecimal values padded
// to their columns.
TEST_F(Settings, ReferenceListsFlagsInColumns) {
    std::string help = run("help sett;");
    for (const char* line : {
             "Various, global scene settings",
             "Sets mask of needed render buffers. Meaning of mask bits:\n",
             "RGB  | 0x0    - RGB\n",
             "ALPH | 0x1    - Alpha\n",
             "REFL | 0xA    - Reflection\n",
             "NORM | 0x16   - Normal\n",
             "sett buffersMask (2^0)|(2^2)|(2^4); // requests RGB(2^0) TXTR(2^2) and DIRE(2^4)",
             "Sets which resources should be recomputed for each AA subframe (AA multipass mode)\n",
             "ReleaseCaustics | 0x1       - Caustics photon map\n",
             "ReleaseGlobal  | 0x2       - Global photon map\n",
             "ReleaseSSS     | 0x10      - SSS samples\n",
             "Flags: +1  embed alpha channel\n",
             "       +2  16 bit channels\n",
         })
        EXPECT_NE(help.find(line), std::string::npos) << line;
    // Describing changes nothing.
    EXPECT_EQ(s().buffersMask, 1);
    EXPECT_EQ(s().outputOptions.format.type, image_format_png);
}

// The sampling diagnostics print on the instance's stream; numbers that name no test do nothing.
// (What the drawing tests draw is checked over headless frames beside their code.)
TEST_F(Settings, DebugExecuteRunsTheSamplingDiagnostics) {
    const struct {
        const char* script;
        const char* printed;
    } cases[] = {
        {"sett debugExecute 1433 '' 255;", "8\n"},
        {"sett debugExecute 1433 'x' 1e30;", "64\n"}, // beyond 64 bits: every bit set
        {"sett debugExecute 1433 'x' 0;", "0\n"},
        {"sett debugExecute 1433;", "0\n"},
        {"sett debugExecute 7 'a' 2 'b' 3;", ""},
        // Without a display: the bitmap split does nothing.
        {"sett debugExecute 143 'a' 2 'b' 3;", ""},
    };
    for (auto const& c : cases) {
        int result = -1;
        EXPECT_EQ(run(c.script, &result), c.printed) << c.script;
        EXPECT_EQ(result, 0) << c.script;
    }
    // The tests that draw fail the statement without a display, saying why.
    for (const char* test : {"1538", "1539"}) {
        int result = 0;
        std::string printed = run(std::string("sett debugExecute ") + test + ";", &result);
        EXPECT_EQ(result, 1) << test;
        EXPECT_NE(printed.find(std::string("!!! Debug test ") + test + " needs a display to draw in"),
                  std::string::npos)
            << printed;
    }
}

} // namespace

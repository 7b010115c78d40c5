/*
 * Runs the settings readers on short argument lists and checks both the record they fill and the
 * value they return. The table tests place the parser on each list with at(), call the reader on a
 * record filled with -1, and compare every field, so a field left unwritten shows up. Defaults
 * come from the built-in values or from a record with different numbers, which tells the two
 * sources apart. Further cases check that a statement that fails or does not execute leaves the
 * record alone.
 */
#include "commands/settings_readers.h"

#include <gtest/gtest.h>

#include <string>

#include "bitmap/bitmap_compression_settings.h"
#include "instance/test_support/script_run_fixture.h"
#include "render/wsettings.h"
#include "shapes/adaptive_variance.h"
#include "lights/presample_light_info.h"

namespace {

// Adds nothing to its base; the tests use the parser, at() and error() that the base provides.
class SettingsReaders : public ArgumentReaderTest {};

TEST_F(SettingsReaders, AdaptiveSamplingCountsAndThreshold) {
    // The threshold is the deviation's fourth power; a deviation left out squares the default
    // threshold (its default deviation is the threshold's square root).
    const AdaptiveVarianceInfo fromSettings{20, 40, 0.0016f};
    struct Case {
        const char* args;
        const AdaptiveVarianceInfo* defaults;
        int min, max;
        float threshold;
        bool deviationGiven;
    } const cases[] = {
        {";", nullptr, 100, 100, 0.0f, false},
        {"50;", nullptr, 50, 50, 0.0f, false},
        {"200, 100;", nullptr, 200, 200, 0.0f, false},
        {"10, 30, 0.1;", nullptr, 10, 30, 0.0001f, true},
        {";", &fromSettings, 20, 40, 0.0016f * 0.0016f, false},
        {"5;", &fromSettings, 5, 5, 0.0016f * 0.0016f, false},
        {"5, 8;", &fromSettings, 5, 8, 0.0016f * 0.0016f, false},
        {"5, 8, 0.5;", &fromSettings, 5, 8, 0.0625f, true},
        {"70.9, 60;", &fromSettings, 70, 70, 0.0016f * 0.0016f, false},
    };
    // In the row 200, 100 the maximum is raised to 200. In 70.9, 60 the minimum is first cut to 70
    // and then lifts the maximum to 70. In 5, 8, 0.5 the threshold is 0.5 to the fourth power,
    // 0.0625.
    for (const Case& c : cases) {
        at(c.args);
        AdaptiveVarianceInfo info{-1, -1, -1.0f};
        bool deviation = parseRacc(*parser, info, 1, c.defaults);
        EXPECT_EQ(error(), "") << c.args;
        EXPECT_EQ(deviation, c.deviationGiven) << c.args;
        EXPECT_EQ(info.minSamples, c.min) << c.args;
        EXPECT_EQ(info.maxSamples, c.max) << c.args;
        // The threshold is a product of floats, so it is compared with a tolerance of a few
        // rounding steps and not exactly.
        EXPECT_FLOAT_EQ(info.varianceThreshold, c.threshold) << c.args;
    }
    // Without read nothing is read: the defaults are stored.
    at("7, 8, 9;");
    // With read at 0 the result is false, the minimum comes from the defaults, and the parser must
    // still stand at the first argument.
    AdaptiveVarianceInfo info{-1, -1, -1.0f};
    EXPECT_FALSE(parseRacc(*parser, info, 0, &fromSettings));
    EXPECT_EQ(info.minSamples, 20);
    EXPECT_EQ(std::string(parser->pc()), "7, 8, 9;");
}

TEST_F(SettingsReaders, LineLightSettings) {
    wsettings& s = parser->sett();
    // These numbers differ from the built-in 1, 6 and 0.01, so a row with builtIn 0 fails if the
    // reader takes the wrong defaults.
    s.lights.line = LineLightSettings{2, 9, 0.5f};
    struct Case {
        const char* args;
        char builtIn;
        LineLightSettings want;
        bool all;
    } const cases[] = {
        {";", 1, {1, 6, 0.01f}, false},          {";", 0, {2, 9, 0.5f}, false},
        {"3;", 0, {3, 9, 0.5f}, false},          {"3, 4.7;", 1, {3, 4, 0.01f}, false},
        {"3, 4, 0.25;", 1, {3, 4, 0.25f}, true},
    };
    // The row 3, 4.7 cuts the maximum to 4 and returns false, because the tolerance was not given;
    // only a full list of three returns true.
    for (const Case& c : cases) {
        at(c.args);
        LineLightSettings got{-1, -1, -1.0f};
        EXPECT_EQ(parseLineLightSettings(*parser, got, 0, c.builtIn), c.all) << c.args;
        EXPECT_EQ(error(), "") << c.args;
        EXPECT_EQ(got.minRecursionLevel, c.want.minRecursionLevel) << c.args;
        EXPECT_EQ(got.maxRecursionLevel, c.want.maxRecursionLevel) << c.args;
        EXPECT_EQ(got.errorTolerance, c.want.errorTolerance) << c.args;
    }
}

TEST_F(SettingsReaders, RectangleLightSettingsTieTheToleranceAndBorderToTheMaximum) {
    wsettings& s = parser->sett();
    // The border level 7 differs from the built-in 3 and from both recursion levels, so its source
    // can be recognised.
    s.lights.rectangle = RectangleLightSettings{1, 2, 0.5f, 7};
    struct Case {
        const char* args;
        char builtIn;
        RectangleLightSettings want;
        bool border;
    } const cases[] = {
        {";", 1, {0, 4, 0.01f, 3}, false},
        {";", 0, {1, 2, 0.5f, 7}, false},
        {"2;", 1, {2, 4, 0.01f, 3}, false},
        {"1, 5, 0.02;", 1, {1, 5, 0.02f, 5}, false},
        {"1, 5, 0.02, 2;", 0, {1, 5, 0.02f, 2}, true},
    };
    // In the row 2 no maximum is read, so the border level keeps its default 3. In 1, 5, 0.02 it
    // follows the maximum to 5, and a fourth argument of 2 overrides that.
    for (const Case& c : cases) {
        at(c.args);
        RectangleLightSettings got{-1, -1, -1.0f, -1};
        EXPECT_EQ(parseRectangleLightSettings(*parser, got, 0, 1, c.builtIn), c.border) << c.args;
        EXPECT_EQ(error(), "") << c.args;
        EXPECT_EQ(got.minRecursionLevel, c.want.minRecursionLevel) << c.args;
        EXPECT_EQ(got.maxRecursionLevel, c.want.maxRecursionLevel) << c.args;
        EXPECT_EQ(got.errorTolerance, c.want.errorTolerance) << c.args;
        EXPECT_EQ(got.borderTestRecursionLevel, c.want.borderTestRecursionLevel) << c.args;
    }
    // A maximum without its tolerance is an error, and the record stays as it was.
    at("1, 5;");
    RectangleLightSettings got{-1, -1, -1.0f, -1};
    parseRectangleLightSettings(*parser, got, 0, 1, 1);
    EXPECT_NE(error(), "");
    // The reader assigns the record as a whole, so its first and last fields are enough to show
    // that nothing was stored.
    EXPECT_EQ(got.minRecursionLevel, -1);
    EXPECT_EQ(got.borderTestRecursionLevel, -1);
}

TEST_F(SettingsReaders, LightPresampling) {
    // The leading 4 has no argument of its own: it can reach the result only by being carried over
    // from this record.
    const PresampleLightInfo fromSettings{4, 0.5f, 0.25f, 9};
    struct Case {
        const char* args;
        const PresampleLightInfo* defaults;
        PresampleLightInfo want;
        bool grid;
    } const cases[] = {
        {";", nullptr, {0, 0.3f, 0.03f, 7}, false},
        {";", &fromSettings, {4, 0.5f, 0.25f, 9}, false},
        {"0.1, 0.2;", &fromSettings, {4, 0.1f, 0.2f, 9}, false},
        {"0.1, 0.2, 11.6;", nullptr, {0, 0.1f, 0.2f, 11}, true},
    };
    // The result is true only when the grid size is given; 11.6 is cut to 11, while 0.1, 0.2 keeps
    // the default 9.
    for (const Case& c : cases) {
        at(c.args);
        PresampleLightInfo got{-1, -1.0f, -1.0f, -1};
        EXPECT_EQ(parseLightPresample(*parser, got, 1, c.defaults), c.grid) << c.args;
        EXPECT_EQ(error(), "") << c.args;
        EXPECT_EQ(got.mode, c.want.mode) << c.args;
        EXPECT_EQ(got.powerMax, c.want.powerMax) << c.args;
        EXPECT_EQ(got.dynamicMax, c.want.dynamicMax) << c.args;
        EXPECT_EQ(got.minGridSize, c.want.minGridSize) << c.args;
    }
}

TEST_F(SettingsReaders, BitmapCompressionTakesFourIntegers) {
    at("1, 2.8, -3.5, 4;");
    BitmapCompressionSettings got{9, 9, 9, 9};
    parseBitmapPixelCompression(*parser, got);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(got.hdr, 1);
    EXPECT_EQ(got.color, 2);
    // Truncation goes toward zero, so -3.5 gives -3; rounding down would give -4.
    EXPECT_EQ(got.alpha, -3);
    EXPECT_EQ(got.halfSizeSteps, 4);
    // None is optional, and a statement that fails part-way stores nothing.
    at("5, 6;");
    // The record still holds 1, 2, -3, 4 from the first statement, so a stored 5 or 6 would be
    // noticed.
    parseBitmapPixelCompression(*parser, got);
    EXPECT_NE(error(), "");
    EXPECT_EQ(got.hdr, 1);
    EXPECT_EQ(got.color, 2);
    EXPECT_EQ(got.alpha, -3);
}

TEST_F(SettingsReaders, DescribingStoresNothing) {
    // With execution off the readers still go through the arguments, but their final store is
    // skipped.
    parser->execute = false;
    at("50, 60, 0.1;");
    AdaptiveVarianceInfo info{-1, -1, -1.0f};
    parseRacc(*parser, info, 1, nullptr);
    at("1, 2, 3, 4;");
    BitmapCompressionSettings bits{9, 9, 9, 9};
    parseBitmapPixelCompression(*parser, bits);
    parser->execute = true;
    // One field of each record is enough, as each reader copies its whole record in a single
    // assignment.
    EXPECT_EQ(info.minSamples, -1);
    EXPECT_EQ(bits.hdr, 9);
}

} // namespace

#include "script/number_range.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>

#include "commands/settings_readers.h"
#include "instance/test_support/script_run_fixture.h"
#include "shapes/adaptive_variance.h"

namespace {

TEST(ScriptNumbers, TruncateToIntSaturatesAndTakesNanAsZero) {
    struct Case {
        double in;
        int out;
    } const cases[] = {
        {0.0, 0},
        {2.9, 2},
        {-2.9, -2},
        {2147483646.9, 2147483646},
        {2147483647.0, INT_MAX},
        {2147483647.9, INT_MAX},
        {-2147483648.0, INT_MIN},
        {-2147483648.9, INT_MIN},
        {1e12, INT_MAX},
        {-1e12, INT_MIN},
        {DBL_MAX, INT_MAX},
        {HUGE_VAL, INT_MAX},
        {-HUGE_VAL, INT_MIN},
        {std::nan(""), 0},
        {-std::nan(""), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(truncateToInt(c.in), c.out) << c.in;
}

class ScriptNumberReaders : public ArgumentReaderTest {};

// The settings readers follow the same rule: a count too large for an int becomes the largest
// int (it once became 0 here while `sett` saturated), which the sample-count bound then refuses
// by its value.
TEST_F(ScriptNumberReaders, SettingsReadersSaturate) {
    at("1e12, 3e12;");
    AdaptiveVarianceInfo info{-1, -1, -1.0f};
    parseRacc(*parser, info, 1, nullptr);
    EXPECT_EQ(error(), "Sample count 2147483647 is above the limit of 16384");
    EXPECT_EQ(info.minSamples, -1) << "a refused statement stores nothing";
}

} // namespace

/*
 * Compares whole strings to check the three text layouts and the two ways of filling the fields.
 * The first test sets the fields directly, so formatting is checked apart from splitting. The
 * second runs the splitters, then fills the text buffer to its limit.
 */
#include "core/time_date_info.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TimeDateInfo make(int d, int h, int m, int s, int f) {
    TimeDateInfo t;
    t.days = d;
    t.hours = h;
    t.minutes = m;
    t.seconds = s;
    t.fraction = f;
    return t;
}

} // namespace

TEST(TimeDateInfo, Texts) {
    struct Case {
        int d, h, m, s, f;
        char const *shortText, *full, *underscored;
    } const cases[] = {
        {1, 2, 3, 4, 5, "1 days 02:03:04", "1 days 02:03:04.5", "1_days_02_03_04.5"},
        {0, 2, 3, 4, 5, "02:03:04", "02:03:04.5", "02_03_04.5"},
        {0, 9, 5, 7, 0, "09:05:07", "09:05:07.0", "09_05_07.0"},
        {12, 23, 59, 59, 9, "12 days 23:59:59", "12 days 23:59:59.9", "12_days_23_59_59.9"},
        // At most two digits per field: the leading ones survive.
        {0, 123, 0, 0, 0, "12:00:00", "12:00:00.0", "12_00_00.0"},
    };
    for (auto const& c : cases) {
        TimeDateInfo t = make(c.d, c.h, c.m, c.s, c.f);
        EXPECT_STREQ(t.formatShort().text, c.shortText);
        EXPECT_STREQ(t.format().text, c.full);
        EXPECT_STREQ(t.formatUnderscored().text, c.underscored);
    }
}

TEST(TimeDateInfo, SplitsCountsAndNeverOverflowsItsBuffer) {
    TimeDateInfo t;
    // The 987 ms left over give a fraction of 9: tenths are cut off, not rounded up into the next
    // second.
    t.fromMilliseconds(((2 * 24 + 5) * 3600 + 7 * 60 + 9) * 1000LL + 987);
    EXPECT_STREQ(t.format().text, "2 days 05:07:09.9");
    t.fromSeconds(3 * 3600 + 61);
    EXPECT_STREQ(t.format().text, "03:01:01.0");

    // The text before the fraction takes 25 of the 31 usable characters, so just the first six
    // digits of 2000000000 fit.
    TimeDateInfo big = make(2000000000, 99, 99, 99, 2000000000);
    big.formatUnderscored();
    EXPECT_EQ(std::strlen(big.text), sizeof big.text - 1);
    EXPECT_STREQ(big.text, "2000000000_days_99_99_99.200000");
    big.format();
    EXPECT_STREQ(big.text, "2000000000 days 99:99:99.200000");
}

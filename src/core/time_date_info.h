// The text of a duration: days, hours, minutes, seconds and tenths of a second, formatted into a
// buffer of the record's own.
#pragma once

#include <cstdint>

struct TimeDateInfo {
    char text[32];
    int days, hours, minutes, seconds, fraction; // fraction: tenths of a second

    TimeDateInfo() : text{}, days(0), hours(0), minutes(0), seconds(0), fraction(0) {}

    // Splits a millisecond count: days, hours, minutes, seconds and tenths.
    void fromMilliseconds(int64_t t);
    // Splits a second count; the fraction becomes 0.
    void fromSeconds(int64_t s);

    // "[D days ]HH:MM:SS" (each of the three as two digits with a leading "0").
    TimeDateInfo& formatShort();
    // formatShort, then "." and the fraction.
    TimeDateInfo& format();
    // For file names: "[D_days_]HH_MM_SS.F".
    TimeDateInfo& formatUnderscored();
};

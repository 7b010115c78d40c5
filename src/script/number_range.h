// The range a number read from a script or file must lie in to be used: finite, and between
// bounds that may each be included or left out. Values outside are refused with a message that
// names the value and says what it must be, so that a light, a sky, a shape or a count never goes
// on with a number that would blacken the picture or make it vanish without a word.
#pragma once

#include <climits>
#include <cmath>
#include <limits>

#include "core/t_string.h"

struct NumberRange {
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    bool lowIncluded = false;
    bool highIncluded = false;

    // Any finite number.
    static NumberRange finite() { return NumberRange{}; }
    // Above 0.
    static NumberRange positive() { return atLeast(0.0, false); }
    // 0 or above.
    static NumberRange nonNegative() { return atLeast(0.0, true); }
    static NumberRange atLeast(double low, bool included = true) {
        NumberRange r;
        r.low = low;
        r.lowIncluded = included;
        return r;
    }
    static NumberRange between(double low, double high, bool lowIncluded = true, bool highIncluded = true) {
        NumberRange r;
        r.low = low;
        r.high = high;
        r.lowIncluded = lowIncluded;
        r.highIncluded = highIncluded;
        return r;
    }

    bool contains(double v) const {
        if (!std::isfinite(v)) return false;
        if (lowIncluded ? v < low : !(v > low)) return false;
        if (highIncluded ? v > high : !(v < high)) return false;
        return true;
    }
    // What a value outside the range is told: "<name> must be between <low> and <high>" for a
    // closed range, "<name> must be a positive finite number" above 0, otherwise "<name> must be
    // a finite number" with its bounds ("of at least", "above", "and at most", "below").
    t_string refusal(const char* name) const;
    // The same with the value refused shown after the name ("multiplier 1e+300 must be ...").
    t_string refusal(const char* name, double value) const;
    // Any number a 32-bit float holds: stored as one, a larger value would turn infinite.
    static NumberRange finiteFloat() { return between(-3.4e38, 3.4e38); }
};

// The one rule by which every command turns a script number into an int: truncated toward zero;
// beyond the int range the nearest end (1e12 gives INT_MAX, -1e12 INT_MIN, and the infinities
// likewise), so that a too large count or size stays too large and meets its command's bound
// instead of turning into a small or zero value. A value that is not a number gives 0, the value a
// missing number means everywhere, and a conversion of a NaN is never undefined.
inline int truncateToInt(double d) {
    if (std::isnan(d)) return 0;
    if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(d);
}

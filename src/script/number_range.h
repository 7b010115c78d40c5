// The range a number read from a script or file must lie in to be used: finite, and between
// bounds that may each be included or left out. Values outside are refused with a message that
// names the value and says what it must be, so that a light, a sky, a shape or a count never goes
// on with a number that would blacken the picture or make it vanish without a word.
#pragma once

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
};

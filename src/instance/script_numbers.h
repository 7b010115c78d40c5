// Numbers read from scripts turned into the integers commands use.
#pragma once

#include <climits>
#include <cmath>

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

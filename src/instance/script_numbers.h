// Numbers read from scripts turned into the integers commands use.
#pragma once

#include <climits>
#include <cmath>

// Truncated toward zero; NaN gives 0 and values beyond the int range the nearest end.
inline int truncateToInt(double d) {
    if (std::isnan(d)) return 0;
    if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(d);
}

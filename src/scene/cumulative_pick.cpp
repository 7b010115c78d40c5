// The float-keyed sortable element that cumulative picking tables are sorted by.
#include "scene/cumulative_pick.h"

#include <cmath>

bool _fpointsortable::less_then(_comparable const& other, QuickSorter const*) const {
    float a = sort_float();
    float b = static_cast<_fpointsortable const&>(other).sort_float();
    return a < b || std::isnan(b);
}

bool _fpointsortable::equal_to(_comparable const& other, QuickSorter const*) const {
    float a = sort_float();
    float b = static_cast<_fpointsortable const&>(other).sort_float();
    return !(a < b) && !(a > b);
}

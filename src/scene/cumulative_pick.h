// Picking by cumulative tables: the value that ends every table, the search for the entry a
// uniform number picks, and the sortable element with a float key the tables are sorted by.
// Lights, light groups and the scene's area picker build such tables.
#pragma once

#include <cfloat>
#include <cstdint>

#include "core/quick_sorter.h"

// The float that ends every cumulative picking table (1 + 8 x 2^-23), so that every uniform number
// below 1 finds an entry.
constexpr float lightPickTableEnd = 1.0f + 8.0f * FLT_EPSILON;

// The first index whose cumulative value is not below u.
template <class Key> inline uint64_t lightPickIndex(Key key, uint64_t count, float u) {
    uint64_t lo = 0, hi = count;
    while (lo != hi) {
        uint64_t mid = (lo + hi) / 2;
        if (u > key(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// A sortable element with a float key.
class _fpointsortable : public _comparable {
public:
    bool less_then(_comparable const& other, QuickSorter const* sorter) const override;
    bool equal_to(_comparable const& other, QuickSorter const* sorter) const override;
    virtual float sort_float() const = 0;
};

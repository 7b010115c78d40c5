// The bit patterns of a colour's channels, for tests that hold a fast road to the plain one's
// answer to the bit (a NaN or a signed zero compares as what it is, not as a float).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/rgb.h"

inline std::vector<uint32_t> bitsOf(rgb const& c) {
    std::vector<uint32_t> b(3);
    std::memcpy(&b[0], &c.r, 4);
    std::memcpy(&b[1], &c.g, 4);
    std::memcpy(&b[2], &c.b, 4);
    return b;
}

// Copying a ray record into a walk record and back, as the octree's queries do for every ray.
#pragma once

#include "shapes/ray_core.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

// The record copied in 16-byte moves. The plain assignment becomes a string move, whose start-up
// cost outweighs the copy itself, and whose stores cannot be forwarded: the walk reads the fields
// it was just handed (origin, direction, start distance) and would wait until the whole copy had
// reached the cache. A field read alone lies within one of these moves and is forwarded.
inline void copyRay(RayCore& to, RayCore const& from) {
    static_assert(std::is_trivially_copyable<RayCore>::value, "a ray record is copied as bytes");
    char* d = reinterpret_cast<char*>(&to);
    char const* s = reinterpret_cast<char const*>(&from);
    constexpr size_t whole = sizeof(RayCore) / 16 * 16;
#pragma GCC unroll 32
    for (size_t i = 0; i < whole; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                         _mm_loadu_si128(reinterpret_cast<__m128i const*>(s + i)));
    std::memcpy(d + whole, s + whole, sizeof(RayCore) - whole);
}

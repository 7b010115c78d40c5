/*
 * Checks the half conversions in both directions against known bit patterns, then by a round trip
 * from half to float and back. The cases sit at the edges: subnormals, the largest finite half,
 * ties, infinity and NaN.
 */
#include "core/fphalf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

float asFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

TEST(HalfFloat, Conversions) {
    EXPECT_EQ(asFloat(fphalf::fshortToFint(0x3C00)), 1.0f);
    EXPECT_EQ(asFloat(fphalf::fshortToFint(0xC000)), -2.0f);
    EXPECT_EQ(asFloat(fphalf::fshortToFint(0x0001)), std::ldexp(1.0f, -24)); // smallest subnormal
    EXPECT_EQ(fphalf::fshortToFint(0x7C00), 0x7F800000u);
    EXPECT_EQ(fphalf::fshortToFint(0x8000), 0x80000000u);
    EXPECT_EQ(fphalf::floatToFshort(65504.0f), 0x7BFF);
    EXPECT_EQ(fphalf::floatToFshort(65505.0f), 0x7C00);
    EXPECT_EQ(fphalf::floatToFshort(-70000.0f), 0xFC00);
    EXPECT_EQ(fphalf::floatToFshort(1e-8f), 0);
    EXPECT_EQ(fphalf::floatToFshort(1.0f), 0x3C00);
    EXPECT_EQ(fphalf::floatToFshort(std::ldexp(1.0f, -24)), 0x0001);
    EXPECT_EQ(fphalf::floatToFshort(1.0f + std::ldexp(1.0f, -11)), 0x3C00); // tie to even
    // This lies halfway between 0x3C01 and 0x3C02 and goes up to the even one, where the tie above
    // went down.
    EXPECT_EQ(fphalf::floatToFshort(1.0f + 3 * std::ldexp(1.0f, -11)), 0x3C02);
    EXPECT_EQ(fphalf::floatToFshort(NAN) & 0x7C00, 0x7C00);
    EXPECT_NE(fphalf::floatToFshort(NAN) & 0x3FF, 0);
    // Steps through the non-negative finite halves, subnormals included; each is exact as a float,
    // so it must come back unchanged.
    for (uint32_t h = 0; h < 0x7C00; h += 7)
        EXPECT_EQ(fphalf::floatToFshort(asFloat(fphalf::fshortToFint(h))), h);
}

} // namespace

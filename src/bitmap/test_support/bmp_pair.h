// Test helper: a 2 x 1 picture in the 24-bit BMP layout, the left pixel then the right one, each
// given as red, green, blue bytes.
#pragma once

#include <cstdint>
#include <string>

inline std::string pixelPairBmp(uint8_t const (&left)[3], uint8_t const (&right)[3]) {
    std::string b = "BM";
    auto u32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto u16 = [&b](uint16_t v) {
        b += static_cast<char>(v & 0xff);
        b += static_cast<char>(v >> 8);
    };
    u32(62); // file size
    u32(0);
    u32(54); // pixel offset
    u32(40); // header size
    u32(2);
    u32(1);
    u16(1);
    u16(24);
    for (int i = 0; i < 6; ++i)
        u32(0);
    // Rows are stored blue first and padded to four bytes.
    for (uint8_t const* p : {left, right})
        for (int c = 2; c >= 0; --c)
            b += static_cast<char>(p[c]);
    b += std::string(2, '\0');
    return b;
}

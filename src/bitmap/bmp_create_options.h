// The kind of a new empty bitmap (Bitmap::create): one flag word.
#pragma once

#include <cstdint>

struct bmp_create_options {
    enum : uint32_t {
        alpha = 0x1,    // an alpha channel
        floating = 0x6, // floating-point channels: either of the two bits
        color = 0x8,    // colour channels
    };
    uint32_t flags = 0;
};

// The surface-flags byte a hit surface writes for its pixel (the extra buffers of a view keep one
// per pixel); kept with the surface interface, which fills it.
#pragma once

#include <cstdint>

// The identifier byte the hit surface writes for a pixel.
struct extra_buf_flags {
    uint8_t v;
    // Identifiers above 16 share the value 15.
    void validate() {
        if (v >= 17) v = 15;
    }
};

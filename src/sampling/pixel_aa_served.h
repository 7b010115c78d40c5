// The antialiaser's work item: a pixel to refine together with the colour its first pass gave it.
#pragma once

#include <cstdint>

#include "shapes/rgb_multi.h"

struct PixelAAServed {
    int32_t x, y;
    RgbMulti colour;
};
static_assert(sizeof(PixelAAServed) == 204, "an antialiasing work item is 204 bytes");

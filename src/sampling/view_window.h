// A rectangle of image pixels: x0 <= x < x1, y0 <= y < y1 (a view's render window).
#pragma once

#include <cstdint>

struct ScreenWindow {
    int32_t x0, x1, y0, y1;
};

// The pixel filter chosen by the render settings: the filter type (the 1-based place of its
// keyword in the pixel-filter table) and its size, whose meaning depends on the type.
#pragma once

#include <cstdint>

struct BitmapFilterSettings {
    enum : int32_t {
        typeBox = 1,
        typeCone = 2,
        typeLanczos = 3,
        typeMitchell = 4,
        typeSpline = 5,
        typeCatmull = 6,
        typeCubic = 7,
        typeQuadric = 8,
    };

    int32_t type = typeBox;
    float size = 0.5f;

    void defaults() {
        type = typeBox;
        size = 0.5f;
    }
};

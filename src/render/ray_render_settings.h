// The ray limits every thread's ray root copies from the render settings: the colour and alpha of
// a ray past the recursion limit, the weight below which rays may be dropped, and the limit.
#pragma once

#include "core/rgb.h"

struct RayRenderSettings {
    rgba maxRayColor; // colour of a ray past the recursion limit
    float weightThreshold;
    int recurseMax;

    void defaults() {
        maxRayColor = rgba(0.0f, 0.0f, 0.0f, 1.0f);
        weightThreshold = 0.001f;
        recurseMax = 10;
    }
};

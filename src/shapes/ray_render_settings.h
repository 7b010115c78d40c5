// The ray limits every thread's ray root copies from the render settings: the colour and alpha of
// a ray past the recursion limit, the weight below which rays may be dropped, and the limit.
#pragma once

#include "core/rgb.h"

struct RayRenderSettings {
    // The deepest ray recursion a render thread's stack holds: every level of a traced path
    // (a mirror's reflection, a glass's refraction) takes a few kilobytes of the thread's stack,
    // and render threads have 8 MB. The settings refuse deeper limits.
    enum : int { recurseLimit = 1000 };

    rgba maxRayColor; // colour of a ray past the recursion limit
    float weightThreshold;
    int recurseMax;

    void defaults() {
        maxRayColor = rgba(0.0f, 0.0f, 0.0f, 1.0f);
        weightThreshold = 0.001f;
        recurseMax = 10;
    }
};

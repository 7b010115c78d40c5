// The light sampling quality of the render settings: how area and line lights subdivide, and how
// the luminous meshes and the background are sampled and presampled.
#pragma once

#include <cstdint>

#include "lights/presample_light_info.h"
#include "shapes/adaptive_variance.h"

struct RectangleLightSettings {
    int32_t minRecursionLevel;
    int32_t maxRecursionLevel;
    float errorTolerance;
    int32_t borderTestRecursionLevel;
};

struct LineLightSettings {
    int32_t minRecursionLevel;
    int32_t maxRecursionLevel;
    float errorTolerance;
};

// Light sampling quality; handed to the LightWave scene's light update and to IES lights.
struct LightsSettings {
    virtual ~LightsSettings() = default;

    RectangleLightSettings rectangle;
    LineLightSettings line;
    AdaptiveVarianceInfo lemQuality;
    PresampleLightInfo lemPresample;
    AdaptiveVarianceInfo backgroundQuality;
    PresampleLightInfo backgroundPresample;

    void defaults();
};

// The diffuse reflection record of the mesh options, handed to the diffuse surface factory.
// Minimal form: the record; the factory that reads it comes with global illumination.
#pragma once

#include <cstdint>

#include "core/rgb.h"

struct ShadedModelInfo {
    rgb ambientOcclusionColor = rgb(0.3f, 0.3f, 0.3f);
    float ambientOcclusionDistance = 1.0f;
    int32_t model = 0; // diffuse model code
};

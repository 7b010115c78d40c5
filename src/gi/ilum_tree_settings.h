// The irradiance cache and final-gathering values of the render settings.
#pragma once

#include "core/rgb.h"

struct ilum_tree_settings {
    float gradientBackgroundHitDistance;
    float gradientMaxDistance; // FLT_MAX for none
    float gradientMinDistance;
    float cornerDistance;
    rgb showSamplesColor;
    float scaleFactor;
    int scaleMode; // 0 absolute, 1 relative to the global photon radius, 2 to the precached one
    int cornerSamples;
    float spatialDensity;
    float minWeight;
    float angularDensity;
    float brightnessDensity;
    float gradSidethreshold;
    float normalDistance;
    float blurOnline;  // at least 1
    float blurOffline; // at least 1
    float missingBlur;
    float blurGamma;
    float pixelMultiplier;
    float aaMultiplier;
    int aaMultiplies; // not negative
    float boxPixelScale;
    float maxAnisotropy;
    float gradientsNeighbour;
    int gradientsFlags;
    bool showSamples;
    bool showCornerSamples;
    bool flag;
    bool gradReload;

    void defaults();

    // The scale for the current mode.
    float scale(float globalRadius, float precachedRadius) const {
        if (scaleMode == 1) return scaleFactor * globalRadius;
        if (scaleMode == 2) return scaleFactor * precachedRadius;
        return scaleFactor;
    }
};

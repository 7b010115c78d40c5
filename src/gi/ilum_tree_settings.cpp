// The irradiance cache and final-gathering values of the render settings.
#include "gi/ilum_tree_settings.h"

#include <cfloat>

// Assigns every field, since the struct has no initialisers of its own: a field added there holds
// garbage until it is set here too.
void ilum_tree_settings::defaults() {
    gradientBackgroundHitDistance = FLT_MAX;
    gradientMaxDistance = 100.0f;
    gradientMinDistance = 0.0f;
    cornerDistance = 0.0f;
    showSamplesColor = rgb(1.0f, 0.0f, 0.0f);
    scaleFactor = 1.0f;
    // In mode 0 scale() ignores both photon radii and returns scaleFactor, here 1.
    scaleMode = 0;
    cornerSamples = 0;
    spatialDensity = 0.1f;
    minWeight = 0.5f;
    angularDensity = 0.2f;
    brightnessDensity = 0.0f;
    gradSidethreshold = 0.0f;
    normalDistance = 3.0f;
    blurOnline = 1.0f;
    // Exactly 1 keeps the frame set-up from making the unblurred clone.
    blurOffline = 1.0f;
    missingBlur = 0.9f;
    blurGamma = 0.0f;
    pixelMultiplier = 1.0f;
    aaMultiplier = 2.0f;
    aaMultiplies = 2;
    boxPixelScale = 3.4641016f; // 2 * sqrt(3)
    maxAnisotropy = 16.0f;
    gradientsNeighbour = 0.5f;
    gradientsFlags = 7;
    showSamples = false;
    showCornerSamples = false;
    flag = false;
    gradReload = true;
}

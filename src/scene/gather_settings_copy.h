// The final-gather values a surface copies from the render settings when it is made. A surface
// keeps its copy for its whole life, so a later change of a setting reaches only the surfaces
// made after it; each group keeps one record per such surface, and the statement that changes a
// setting says how many surfaces keep the value they copied.
#pragma once

#include "shapes/adaptive_variance.h"

struct GatherSettingsCopy {
    // Which of the values the surface took from the settings (the others it had from its own
    // arguments, or does not use).
    enum Uses : int {
        usesRays = 0x1,           // fg rays
        usesRaysPresampled = 0x2, // fg raysPresampled
        usesCache = 0x4,          // the irradiance cache's fg gradients4, gradSidethreshold, raysNMultiplier
        usesCornerSamples = 0x8,  // fg pmCorner, fg showCornerSamples
    };

    int uses = 0;
    AdaptiveVarianceInfo rays{};
    AdaptiveVarianceInfo raysPresampled{};
    float backgroundHitDistance = 0.0f;
    float sideThreshold = 0.0f;
    int raysNMultiplier = 0;
    int cornerSamples = 0;

    // The Uses bits whose values differ between the two (two NaN values count as equal).
    int differences(GatherSettingsCopy const& other) const {
        auto differs = [](float a, float b) { return a < b || a > b; };
        auto differsLoop = [&](AdaptiveVarianceInfo const& a, AdaptiveVarianceInfo const& b) {
            return a.minSamples != b.minSamples || a.maxSamples != b.maxSamples ||
                   differs(a.varianceThreshold, b.varianceThreshold);
        };
        int out = 0;
        if (differsLoop(rays, other.rays)) out |= usesRays;
        if (differsLoop(raysPresampled, other.raysPresampled)) out |= usesRaysPresampled;
        if (differs(backgroundHitDistance, other.backgroundHitDistance) ||
            differs(sideThreshold, other.sideThreshold) || raysNMultiplier != other.raysNMultiplier)
            out |= usesCache;
        if (cornerSamples != other.cornerSamples) out |= usesCornerSamples;
        return out;
    }
};

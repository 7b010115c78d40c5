// Presampling settings of a light (or of the diffuse gather). Minimal form: the record and its
// grid-size rule; the presampler that reads it comes with the sampling code.
#pragma once

#include <climits>
#include <cmath>

struct PresampleLightInfo {
    int mode;         // carried along, not read by the presampler
    float powerMax;   // 0 or less switches presampling off
    float dynamicMax; // 0 or less switches presampling off
    int minGridSize;

    void defaults() {
        mode = 0;
        powerMax = 0.3f;
        dynamicMax = 0.03f;
        minGridSize = 7;
    }

    // The grid size for a base value: minGridSize, or minGridSize * base^0.4 when that is larger.
    int getGridSizeOld(float base) const {
        double scaled = std::pow(static_cast<double>(base), 0.4) * minGridSize;
        if (!(scaled > minGridSize)) return minGridSize; // NaN and smaller values keep the minimum
        if (scaled >= static_cast<double>(INT_MAX)) return INT_MAX;
        return static_cast<int>(scaled);
    }
};

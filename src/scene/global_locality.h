// The sphere around the scene that light power estimates and photon emission measure against.
#pragma once

#include <cfloat>
#include <cmath>

#include "core/cube.h"
#include "core/vec.h"

struct GlobalLocalityInfo {
    vec centre;
    float radius;

    // No locality: the origin and an unlimited radius.
    void clear() {
        centre = vec(0.0f, 0.0f, 0.0f);
        radius = FLT_MAX;
    }
    // The sphere through the corners of the box.
    void init(Cube const& box) {
        float r2 = box.boundingQSphere(&centre);
        radius = r2 > 0.0f ? std::sqrt(r2) : 0.0f;
    }
};

// One photon of the simplified light model: a light that cannot be traced as a path element
// hands out ready-made photon rays, which photon building traces as they are.
#pragma once

#include "core/rgb.h"
#include "core/vec.h"

struct PhotonCripled {
    vec origin;
    vec direction; // unit
    rgb power;
};

// The render transform of an object set or instance: translation, per-axis scale and normalised
// axes; local points map to world as (p x scale, per component) x axes + position.
// Minimal form: the transform and its normal mapping; the object sets come with meshes.
#pragma once

#include "core/vec.h"
#include "shapes/fast_normalize.h"

// The three normals of a hit: geometric, shading and a third one.
struct bignorm {
    vec n[3];
};

struct OsetRenderInfo {
    vec position;
    vec scale;
    axis axes;

    // Each normal: divided per component by the scale, rotated by the axes, normalised.
    void toWorld_normal(bignorm* b) const {
        for (vec& n : b->n) {
            vec s(n.x / scale.x, n.y / scale.y, n.z / scale.z);
            n = fastNormalized(s * axes);
        }
    }
};

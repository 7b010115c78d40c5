// The render transform of an object set or instance: translation, per-axis scale and normalised
// axes; local points map to world as (p x scale, per component) x axes + position.
// Minimal form: the transform and its normal mapping; the object sets come with meshes.
#pragma once

#include "core/vec.h"
#include "shapes/fast_normalize.h"

// The three normals of a hit: geometric, smooth and shading.
struct bignorm {
    vec n[3];
};

struct OsetRenderInfo {
    vec position;
    vec scale;
    axis axes;

    // A point of the frame in the space around it: scaled, rotated, moved.
    vec toWorld_point(vec const& p) const {
        return vec(p.x * scale.x, p.y * scale.y, p.z * scale.z) * axes + position;
    }
    // A vector of the frame (an edge, an offset): scaled and rotated, its length kept as placed.
    vec toWorld_vector(vec const& v) const { return vec(v.x * scale.x, v.y * scale.y, v.z * scale.z) * axes; }
    // A vector of the space around the frame taken into it: turned into the axes, divided by the
    // scale (the inverse of toWorld_vector).
    vec toLocal_vector(vec const& v) const {
        return vec(dot(axes.r[0], v) / scale.x, dot(axes.r[1], v) / scale.y, dot(axes.r[2], v) / scale.z);
    }
    // A direction of the frame: scaled, rotated, normalised.
    vec toWorld_direction(vec const& d) const {
        return fastNormalized(vec(d.x * scale.x, d.y * scale.y, d.z * scale.z) * axes);
    }
    // A surface normal: divided per component by the scale, rotated, normalised.
    vec toWorld_normal(vec const& n) const {
        return fastNormalized(vec(n.x / scale.x, n.y / scale.y, n.z / scale.z) * axes);
    }
    // Each normal: divided per component by the scale, rotated by the axes, normalised.
    void toWorld_normal(bignorm* b) const {
        for (vec& n : b->n)
            n = toWorld_normal(n);
    }
    // The inverse of toWorld_normal: each normal taken into the axes, multiplied per component by
    // the scale, normalised (scales divide points and multiply normals).
    void toLocal_normal(bignorm* b) const {
        for (vec& n : b->n) {
            vec m(dot(axes.r[0], n) * scale.x, dot(axes.r[1], n) * scale.y, dot(axes.r[2], n) * scale.z);
            n = normalized(m);
        }
    }
};

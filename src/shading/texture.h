// A compiled texture as lights use it: its colour for a point or a ray, and its mean value.
// Stand-in: the two lookups and the mean; the texture kinds, bump, mapping and tone-mapping
// operations come with the shader graph.
#pragma once

#include "core/rgb.h"
#include "core/vec.h"

struct RayCore;

class Texture {
public:
    // Colour and alpha at a point; black with alpha 1 by default.
    virtual void getcol(rgba* out, vec const& point) const {
        (void)point;
        *out = rgba(0.0f, 0.0f, 0.0f, 1.0f);
    }
    // Colour and alpha for a ray (its hit point, direction and normals).
    virtual void getcol(rgba* out, RayCore const& ray) const = 0;
    // The texture's mean value.
    virtual float power() const = 0;

protected:
    ~Texture() = default;
};

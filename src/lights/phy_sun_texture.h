// The sun disc as a texture: the sky's sun colour in the directions inside the disc, black
// outside, times a factor. The sun's area light wears it, so that only the disc's own directions
// carry its light.
#pragma once

#include "shading/texture.h"

class PhySky;

class TexturePhySun : public Texture {
public:
    TexturePhySun(PhySky const* s, float factor) : sky(s), multiplier(factor) {}

    // v is a direction; it need not be of unit length.
    void getcol(rgba* out, vec const& v) const override;
    // The point form at the hit point.
    void getcol(rgba* out, RayCore const& r) const override;
    int usesMapping() const override { return USES_MAPPING_POSITION; }

    PhySky const* sky;
    float multiplier;
};

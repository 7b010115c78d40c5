// The plain texture kinds: white, black, the error stand-in, pure alpha and a constant colour, with
// the mapping and bitmap lookup records every texture kind works with.
#pragma once

#include "bitmap/bitmap_lookup_types.h"
#include "core/rgb.h"
#include "core/vec.h"
#include "shading/mapping.h"
#include "shapes/texture_interface.h"

// Opaque white.
class TextureWhite : public Texture {
public:
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    bool color(rgb* out) const override;
};

// Transparent black: alpha 0, unlike the base's opaque black.
class TextureBlack : public Texture {
public:
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    // Black maps to black: nothing to absorb.
    bool tone_map(ToneMapper* tm) override;
    // Black times anything is this texture.
    Texture* cloneMultiplier(MShaderCompileContext& ctx, rgb const& m) override;
    bool color(rgb* out) const override;
};

// What stands in for a product that could not be built: renders as transparent black but is not
// a constant (so it is never folded away), and claims every usesMapping bit a texture may read.
class TextureError : public TextureBlack {
public:
    int usesMapping() const override { return 125; }
    bool color(rgb* out) const override;
};

// Alpha only: transparent black at a ray hit; the point form is the base's opaque black.
class TexturePureAlpha : public Texture {
public:
    void getcol(rgba* out, RayCore const& r) const override;
};

// A constant colour with alpha.
class TextureColor : public Texture {
public:
    explicit TextureColor(rgba const& v) : value(v) {}

    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    int usesMapping() const override { return 0; }
    // Stores the tone mapper's inverse of the value.
    bool tone_map(ToneMapper* tm) override;
    // A new constant (alpha unchanged); null without an allocator.
    Texture* cloneMultiplier(MShaderCompileContext& ctx, rgb const& m) override;
    bool color(rgb* out) const override;

    rgba value;
};

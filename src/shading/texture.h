// The texture interface: which colour and alpha a material input has at a point or a ray hit,
// and how it bends the normal there.
//
// Textures are products of compiling shader nodes. They live in the allocator of the object group
// being compiled, are never freed one by one (no virtual destructor) and are immutable while
// rendering, so every render thread evaluates them at once without locks; no operation allocates
// or reports an error. tone_map is the one operation that changes a texture, and it runs only
// while compiling.
#pragma once

#include "bitmap/bitmap_lookup_types.h"
#include "core/rgb.h"
#include "core/vec.h"
#include "shapes/ray_core.h"
#include "shading/mapping.h"

class MShaderCompileContext;

// A perturbation to add to the smooth normal, and the bump value (height). The ray record keeps
// its shading normal and bump value in the same shape.
struct vec_bump {
    vec v;
    float value;
};

class Texture {
public:
    // Colour at a 3-D point when no ray is at hand. Base: opaque black.
    virtual void getcol(rgba* out, vec const& p) const;
    // Colour at a ray hit. Base: the point form at the hit point.
    virtual void getcol(rgba* out, RayCore const& r) const;
    // Normal perturbation and bump value at the hit. Base: none, and 1.
    virtual float getBump(vec_bump* out, RayCore const& r) const;
    // The usesMapping bits (see mapping.h). Base: 0.
    virtual int usesMapping() const { return 0; }
    // Absorbs the inverse of the tone mapper, so that mapping the output gives back the authored
    // colour; false when the kind cannot (the caller then filters it). Base: false.
    virtual bool tone_map(ToneMapper* tm);
    // A texture equal to this one with r, g, b multiplied by m, in the context's allocator; null
    // when the kind cannot (the caller then filters it). Base: null.
    virtual Texture* cloneMultiplier(MShaderCompileContext& ctx, rgb const& m);
    // True with the colour when the texture is a constant. Base: false.
    virtual bool color(rgb* out) const;
    // Mean brightness, by which lights and emitting meshes estimate their output: (r + g + b) / 3
    // of a constant, else 1.
    virtual float power() const;

    // Textures in the longest chain of inputs that this one evaluates (1 for a leaf): the
    // evaluation recurses that deep on a render thread's stack, so commands bound it.
    virtual int nesting() const { return 1; }

    // A constant colour whose r, g and b are exactly 0.
    bool allZeros() const;

protected:
    Texture() = default;
    Texture(Texture const&) = default;
    Texture& operator=(Texture const&) = default;
    ~Texture() = default;
};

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

// The texture interface: which colour and alpha a material input has at a point or a ray hit,
// and how it bends the normal there. The interface sits with the shapes because clipped shapes
// read their clip texture at a hit; the kinds and the shader nodes that make them are built
// above (shading/).
//
// Textures are products of compiling shader nodes. They live in the allocator of the object group
// being compiled, are never freed one by one (no virtual destructor) and are immutable while
// rendering, so every render thread evaluates them at once without locks; no operation allocates
// or reports an error. tone_map is the one operation that changes a texture, and it runs only
// while compiling.
#pragma once

#include "core/rgb.h"
#include "core/vec.h"

struct RayCore;
class ToneMapper;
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

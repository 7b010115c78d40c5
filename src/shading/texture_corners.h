// Textures that read the hit's triangle corners or its side: per-corner vertex colours and the
// two-sided switch.
#pragma once

#include "scene/vmap_kinds.h"
#include "shading/texture.h"

// Colours stored per triangle corner (entry 3T + k for corner k of triangle T, wrapping around
// the entry count), blended by the hit's barycentric weights. A map of dimension 4 holds alpha
// too; with dimension 3 the alpha is the sum of the weights (1). The point form is the base's.
class TextureColorVertexMap : public Texture {
public:
    // Null for a map the texture cannot read (missing, without entries or data, or of a
    // dimension other than 3 or 4), or without an allocator.
    static TextureColorVertexMap* create(MShaderCompileContext& ctx, VmapNDim const* map);

    using Texture::getcol;
    void getcol(rgba* out, RayCore const& r) const override;
    int usesMapping() const override { return USES_MAPPING_CORNERS; }

    VmapNDim const* map;

    explicit TextureColorVertexMap(VmapNDim const* m) : map(m) {}
};

// Front texture where the ray meets the front of the geometric normal, back texture where it
// meets the back or grazes; points without a ray take the front.
class TextureDoubleSided : public Texture {
public:
    TextureDoubleSided(Texture const* f, Texture const* b) : front(f), back(b) {}

    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    float getBump(vec_bump* out, RayCore const& r) const override;
    int usesMapping() const override { return front->usesMapping() | back->usesMapping(); }
    float power() const override { return (front->power() + back->power()) * 0.5f; }
    int nesting() const override {
        int f = front->nesting(), b = back->nesting();
        return (f > b ? f : b) + 1;
    }

    // The side's texture for the ray.
    Texture const* side(RayCore const& r) const { return dot(r.Ng, r.direction) >= 0.0f ? back : front; }

    Texture const* front;
    Texture const* back;
};

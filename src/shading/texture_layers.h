// Layered textures: texture layers stacked over a base colour, each with an opacity and a blending
// mode (normal, additive, subtractive, difference, multiplicative, divide, two alpha masks,
// black), as imported surfaces stack their texture blocks.
//
// A layer applies itself to a running colour and to a running normal perturbation; the "below"
// buffer holds what the layer beneath started from, which the alpha modes blend back to. The
// whole stack is one pass over caller-stack buffers, without allocation.
#pragma once

#include "shading/texture.h"

class t_hyb_opacity : public Texture {
public:
    t_hyb_opacity(Texture const* t, Texture const* n, float o) : texture(t), next(n), opacity(o) {}

    // Used by itself: the next texture with this layer over it (the next texture's alpha kept).
    using Texture::getcol;
    void getcol(rgba* out, RayCore const& r) const override;
    float getBump(vec_bump* out, RayCore const& r) const override;
    int usesMapping() const override {
        return (texture ? texture->usesMapping() : 0) | (next ? next->usesMapping() : 0);
    }

    // Applies the layer to the running colour; below is what the layer beneath started from.
    virtual void layer_modifycol(rgb* colour, rgb* below, RayCore const& r) const = 0;
    // Applies the layer to the running perturbation (four components) and its below buffer.
    virtual void layer_shift_fast(vec_bump* bump, vec_bump* below, RayCore const& r) const = 0;

    Texture const* texture;
    // In a stack the next layer up (always a layer); by itself the texture the layer lies over.
    Texture const* next;
    float opacity;

protected:
    // The layer texture at the hit, its output first holding the running colour with alpha 1, so
    // that a previous-layer gradient reads the colour below and a gradient counts as opaque.
    void layerColour(rgba* L, rgb const& c, RayCore const& r) const;
    // The layer texture's bump weighted by the opacity: x, with B holding the texture's bump
    // (started from the running perturbation).
    float layerBump(vec_bump* B, vec_bump const& p, RayCore const& r) const;

    // The modes that blend a value f(L, c) over the running colour by a = L.alpha * opacity,
    // keeping the colour they started from as the below.
    template <class F> void blendColour(rgb* c, rgb* below, RayCore const& r, F f) const {
        rgba L;
        layerColour(&L, *c, r);
        float a = L.a * opacity;
        rgb const old = *c;
        rgb const x = f(L, old);
        *below = old;
        *c = mix(x, old, a);
    }
    // Their bump: (1 - x) p + x f(B, p), keeping p as the below.
    template <class F> void blendBump(vec_bump* p, vec_bump* below, RayCore const& r, F f) const {
        vec_bump B;
        float x = layerBump(&B, *p, r);
        vec_bump const old = *p;
        vec_bump const y = f(B, old);
        *below = old;
        *p = mix(y, old, x);
    }

    // The mask modes: the running value blended back towards the below by mask(L) times the
    // opacity, L the layer texture's colour (over the running colour for the colour, over black
    // for the bump).
    template <class M> void maskColour(rgb* c, rgb const& below, RayCore const& r, M mask) const {
        rgba L;
        layerColour(&L, *c, r);
        *c = mix(below, *c, mask(L) * opacity);
    }
    template <class M> void maskBump(vec_bump* p, vec_bump const& below, RayCore const& r, M mask) const {
        rgba L;
        layerColour(&L, rgb(0.0f, 0.0f, 0.0f), r);
        *p = mix(below, *p, mask(L) * opacity);
    }

    // x a + c (1 - a), per component.
    static rgb mix(rgb const& x, rgb const& c, float a) {
        return rgb(x.r * a + c.r * (1.0f - a), x.g * a + c.g * (1.0f - a), x.b * a + c.b * (1.0f - a));
    }
    static vec_bump mix(vec_bump const& x, vec_bump const& c, float a) {
        return vec_bump{x.v * a + c.v * (1.0f - a), x.value * a + c.value * (1.0f - a)};
    }
};

#define VORN_LAYER_MODE(name)                                                                                \
    class name : public t_hyb_opacity {                                                                      \
    public:                                                                                                  \
        using t_hyb_opacity::t_hyb_opacity;                                                                  \
        void layer_modifycol(rgb* colour, rgb* below, RayCore const& r) const override;                      \
        void layer_shift_fast(vec_bump* bump, vec_bump* below, RayCore const& r) const override;             \
    }

// L a + c (1 - a).
VORN_LAYER_MODE(t_hyb_normal);
// (L + c) a + c (1 - a).
VORN_LAYER_MODE(t_hyb_additive);
// c (1 - a) - L a; the layer's colour becomes the below.
VORN_LAYER_MODE(t_hyb_substractive);
// |L - c| a + c (1 - a).
VORN_LAYER_MODE(t_hyb_difference);
// f a + c (1 - a), f = (k L + k - 1) / 3 with k = 2 / (c + 1).
VORN_LAYER_MODE(t_hyb_divide);
// Blends back towards the colour below by (1 - texture alpha) times the opacity.
VORN_LAYER_MODE(t_hyb_alpha2);
// Blends back towards the colour below by (1 - texture grey) times the opacity.
VORN_LAYER_MODE(t_hyb_alpha1);

// sqrt(L c) a + c (1 - a); only its layer texture counts for the bits.
class t_hyb_multiplicative : public t_hyb_opacity {
public:
    using t_hyb_opacity::t_hyb_opacity;
    void layer_modifycol(rgb* colour, rgb* below, RayCore const& r) const override;
    void layer_shift_fast(vec_bump* bump, vec_bump* below, RayCore const& r) const override;
    int usesMapping() const override { return texture ? texture->usesMapping() : 0; }
};

// Black, without evaluating its texture; the perturbation is left alone.
class t_hyb_black : public t_hyb_opacity {
public:
    using t_hyb_opacity::t_hyb_opacity;
    void layer_modifycol(rgb* colour, rgb* below, RayCore const& r) const override;
    void layer_shift_fast(vec_bump* bump, vec_bump* below, RayCore const& r) const override;
    int usesMapping() const override { return 0; }
};

#undef VORN_LAYER_MODE

// The stack: the base colour with every layer applied in list order; the alpha is the base's.
class t_hybrid : public Texture {
public:
    explicit t_hybrid(rgba const& b) : base(b) {}

    // Appends a layer on top; its next link becomes the stack's tail.
    void append(t_hyb_opacity* layer);

    using Texture::getcol;
    void getcol(rgba* out, RayCore const& r) const override;
    float getBump(vec_bump* out, RayCore const& r) const override;
    int usesMapping() const override;

    t_hyb_opacity const* first = nullptr;
    Texture const** tail = nullptr; // where the next appended layer is linked, while building
    rgba base;
};

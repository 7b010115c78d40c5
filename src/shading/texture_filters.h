// Textures over other textures: colour and constant filters, alpha to grey, negation, products,
// Fresnel weighting, a threshold over several inputs, instance-space evaluation, per-instance
// colour, spot-cone masking, a wire-frame overlay, input tone mapping and a rotated directional
// lookup.
//
// The combiners share their input holders: one input (everything passes to it), two inputs
// (colour from the first, bumps added, mean power) or a counted array (bumps added, mean power).
// Like every texture they live in the group's allocator, are read-only while rendering and
// allocate nothing.
#pragma once

#include <cstdint>

#include "shading/texture.h"

class ToneMapper;

// One input: colour, bump, bits and power are the input's.
struct TextureMixStaticBase1 {
    Texture const* input = nullptr;

    void mixGetcol(rgba* out, vec const& p) const { input->getcol(out, p); }
    void mixGetcol(rgba* out, RayCore const& r) const { input->getcol(out, r); }
    float mixBump(vec_bump* out, RayCore const& r) const { return input->getBump(out, r); }
    int mixUses() const { return input->usesMapping(); }
    float mixPower() const { return input->power(); }
    int mixNesting() const { return input ? input->nesting() : 0; }
};

// Two inputs: colour from the first, the two perturbations and bump values added (the first's
// float returned), the OR of the bits, the mean power.
struct TextureMixStaticBase2 {
    Texture const* first = nullptr;
    Texture const* second = nullptr;

    void mixGetcol(rgba* out, vec const& p) const { first->getcol(out, p); }
    void mixGetcol(rgba* out, RayCore const& r) const { first->getcol(out, r); }
    float mixBump(vec_bump* out, RayCore const& r) const;
    int mixUses() const { return first->usesMapping() | second->usesMapping(); }
    float mixPower() const { return (first->power() + second->power()) * 0.5f; }
    int mixNesting() const {
        int a = first->nesting(), b = second->nesting();
        return a > b ? a : b;
    }
};

// A counted array of at least one input: bumps added (the first's float returned), the OR of the
// bits, the sum of the powers over the count. The colour is the derived kind's.
struct TextureMixDynamicBase {
    Texture const* const* inputs = nullptr;
    int32_t count = 0;

    void mixGetcol(rgba* out, vec const& p) const { inputs[0]->getcol(out, p); }
    void mixGetcol(rgba* out, RayCore const& r) const { inputs[0]->getcol(out, r); }
    float mixBump(vec_bump* out, RayCore const& r) const;
    int mixUses() const;
    float mixPower() const;
    int mixNesting() const;
};

template <class H> class TextureMix : public Texture, public H {
public:
    void getcol(rgba* out, vec const& p) const override { H::mixGetcol(out, p); }
    void getcol(rgba* out, RayCore const& r) const override { H::mixGetcol(out, r); }
    float getBump(vec_bump* out, RayCore const& r) const override { return H::mixBump(out, r); }
    int usesMapping() const override { return H::mixUses(); }
    float power() const override { return H::mixPower(); }
    int nesting() const override { return H::mixNesting() + 1; }
};

// The colour of the first input, the perturbations of both added: a normal map and a bump texture
// applied together.
class TextureMix2 : public TextureMix<TextureMixStaticBase2> {
public:
    TextureMix2(Texture const* a, Texture const* b) {
        first = a;
        second = b;
    }
};

// Per-component combinations of the two inputs' colours c and d.
struct TextureCombineMultiply {
    static void combine(rgba& c, rgba const& d) {
        c.r *= d.r;
        c.g *= d.g;
        c.b *= d.b;
        c.a *= d.a;
    }
};
struct TextureCombineMultiplyInverted {
    static void combine(rgba& c, rgba const& d) {
        c.r *= 1.0f - d.r;
        c.g *= 1.0f - d.g;
        c.b *= 1.0f - d.b;
        c.a *= d.a;
    }
};
// c d + 1 - d: from white (d = 0) to c (d = 1); the alpha is c's.
struct TextureCombineMultiplyAndAddInverted {
    static void combine(rgba& c, rgba const& d) {
        c.r = c.r * d.r + 1.0f - d.r;
        c.g = c.g * d.g + 1.0f - d.g;
        c.b = c.b * d.b + 1.0f - d.b;
    }
};

template <class Op> class TextureLinearCombineTexture : public TextureMix<TextureMixStaticBase2> {
public:
    TextureLinearCombineTexture(Texture const* a, Texture const* b) {
        first = a;
        second = b;
    }
    void getcol(rgba* out, vec const& p) const override {
        rgba d;
        first->getcol(out, p);
        second->getcol(&d, p);
        Op::combine(*out, d);
    }
    void getcol(rgba* out, RayCore const& r) const override {
        rgba d;
        first->getcol(out, r);
        second->getcol(&d, r);
        Op::combine(*out, d);
    }
};

// The product of two textures; a multiplier folds into whichever input can take it.
class TextureTextureFilter : public TextureLinearCombineTexture<TextureCombineMultiply> {
public:
    using TextureLinearCombineTexture::TextureLinearCombineTexture;
    Texture* cloneMultiplier(MShaderCompileContext& ctx, rgb const& m) override;
};

// colour * amount + 1 - amount: the first input faded towards white where the second is low.
class TextureFilterMultiplyAndAddInverted
    : public TextureLinearCombineTexture<TextureCombineMultiplyAndAddInverted> {
public:
    using TextureLinearCombineTexture::TextureLinearCombineTexture;
};

// Alpha 0 maps to a, alpha 1 to b.
struct AlphaFilterData {
    AlphaFilterData(float a, float b) : scale(b - a), offset(a) {}
    float apply(float alpha) const { return scale * alpha + offset; }

    float scale;
    float offset;
};

// The first input's alpha (through the alpha record) blends from white to f times the second
// input's colour: a colour texture's alpha turned into a transparency filter.
class TextureFilterAlphaWithTransparency : public TextureMix<TextureMixStaticBase2> {
public:
    TextureFilterAlphaWithTransparency(Texture const* a, Texture const* b, AlphaFilterData const& d,
                                       float strength)
        : alpha(d), f(strength) {
        first = a;
        second = b;
    }
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;

    AlphaFilterData alpha;
    float f;

private:
    void finish(rgba* out, float b) const;
};

// The input's colour times a constant factor; alpha unchanged.
class TextureFilterColor : public TextureMix<TextureMixStaticBase1> {
public:
    TextureFilterColor(Texture const* in, rgb const& m) : factor(m) { input = in; }
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    // A new filter over the same input with the factor multiplied.
    Texture* cloneMultiplier(MShaderCompileContext& ctx, rgb const& m) override;
    float power() const override { return input->power() * (factor.r + factor.g + factor.b) / 3.0f; }

    rgb factor;
};

// Heading, pitch and bank keys (radians), evenly spread over the motion time.
struct TextureRotationKeys {
    int32_t count;
    vec keys[1]; // count entries
};

// A directional lookup that turns with its light: the ray's direction is taken into the frame
// (turned by the keys at the ray's time, when there are keys) for the input's lookup, then the
// colour is multiplied by the factor. The caller's direction and leaf are restored.
class TextureRevDirRotatorWithFilter : public TextureFilterColor {
public:
    TextureRevDirRotatorWithFilter(Texture const* in, rgb const& m, axis const& f,
                                   TextureRotationKeys const* k)
        : TextureFilterColor(in, m), frame(f), keys(k) {}
    using TextureFilterColor::getcol;
    void getcol(rgba* out, RayCore const& r) const override;

    axis frame;
    TextureRotationKeys const* keys;
};

// Alpha as grey: x = scale alpha + offset gives (x, x, x, 1).
class TextureFilterAlpha : public TextureMix<TextureMixStaticBase1> {
public:
    TextureFilterAlpha(Texture const* in, float a, float b) : alpha(a, b) { input = in; }
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;

    AlphaFilterData alpha;
};

// 1 - colour, alpha kept; the bump is turned over (1 - bump value).
class TextureNegativeFilter : public TextureMix<TextureMixStaticBase1> {
public:
    explicit TextureNegativeFilter(Texture const* in) { input = in; }
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    float getBump(vec_bump* out, RayCore const& r) const override;
};

// The input's colour taken back through a tone mapper, so that mapping the render gives the
// authored colour.
class TextureInputToneMapper : public TextureMix<TextureMixStaticBase1> {
public:
    TextureInputToneMapper(Texture const* in, ToneMapper const* tm) : toneMapper(tm) { input = in; }
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;

    ToneMapper const* toneMapper;
};

// The input weighted by the unpolarised Fresnel reflectance at the hit, scaled and offset. A point
// without a ray gives the offset alone.
class TextureFresnel : public TextureMix<TextureMixStaticBase1> {
public:
    TextureFresnel(Texture const* in, float s, float o, float index) : scale(s), offset(o), ior(index) {
        input = in;
    }
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;

    // Reflectance for the cosine c = D.N of a unit direction and normal: the index applies when
    // entering (c < 0), its inverse when leaving; 0 under total internal reflection.
    static float reflectance(float c, float index);

    float scale, offset, ior;
};

// A light's emission limited to a cone around the emitter's normal: outside the cone (|D.Ng| not
// above the cosine of the soft end) the result is transparent black. Without an input the cone is
// white inside.
class TextureNormalSpotCone : public TextureMix<TextureMixStaticBase1> {
public:
    // Angles in radians: the spot angle and the soft end, kept as cosines.
    TextureNormalSpotCone(Texture const* in, float spotAngle, float softEnd);
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    float getBump(vec_bump* out, RayCore const& r) const override;
    int usesMapping() const override { return input ? input->usesMapping() : 0; }
    float power() const override { return (input ? input->power() : 1.0f) * 0.5f * (1.0f - cosSoftEnd); }

    float cosSpot;    // kept for the creators; no lookup reads it
    float cosSoftEnd; // the cone's edge
};

// Evaluates the input in the local frame of the instance the ray carries, so that a texture
// defined in object space follows every instance. Points without a ray are not transformed.
class TextureShapeNodeFilter : public TextureMix<TextureMixStaticBase1> {
public:
    explicit TextureShapeNodeFilter(Texture const* in) { input = in; }
    using TextureMix::getcol;
    void getcol(rgba* out, RayCore const& r) const override;
    float getBump(vec_bump* out, RayCore const& r) const override;
};

// The input times the colour texture of the instance that was hit, when it carries one.
class TextureShapeNodeExtrasColorFilter : public TextureMix<TextureMixStaticBase1> {
public:
    explicit TextureShapeNodeExtrasColorFilter(Texture const* in) { input = in; }
    using TextureMix::getcol;
    void getcol(rgba* out, RayCore const& r) const override;
    int usesMapping() const override { return input->usesMapping() | USES_MAPPING_UV; }
};

// White as soon as one input's grey (r + g + b) / 3 is above the threshold, opaque black when none
// is; later inputs are not evaluated.
class TextureLogicOr : public TextureMix<TextureMixDynamicBase> {
public:
    TextureLogicOr(Texture const* const* in, int32_t n, float t) : threshold(t) {
        inputs = in;
        count = n;
    }
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;

    float threshold;
};

// A wire-frame overlay: the wire colour within width footprints of a triangle edge, fading over
// fade footprints to the fill colour.
class t_uv_wire : public Texture {
public:
    t_uv_wire(rgba const& w, rgba const& f, float width, float fadeWidth)
        : wire(w), fill(f), lineWidth(width), fade(fadeWidth) {}
    void getcol(rgba* out, vec const&) const override { *out = fill; }
    void getcol(rgba* out, RayCore const& r) const override;
    int usesMapping() const override { return fill.a != 1.0f || wire.a != 1.0f ? USES_MAPPING_ALPHA : 0; }

    rgba wire;
    rgba fill;
    float lineWidth;
    float fade;
};

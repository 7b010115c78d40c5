// Layered materials: a surface that answers a lookup by combining entry surfaces, each with a
// weight. Full-quality rays evaluate every entry with its weight and a correspondingly lowered
// importance; approximate rays (weight 0 or less) draw one number and evaluate only the entries
// whose weight interval holds it, scaled so that the expected colour is the weighted sum. Photons
// go on through one entry chosen by a draw. A path vertex lies on one entry, chosen by a draw
// with the chance weight / (sum of the weights) and answering with its weight, so that a path
// sees the weighted sum the ray tracer shows. The weights are fixed percents, Fresnel-weighted
// percents, or a transparency texture that blends one transparent entry with opaque ones.
//
// The entry arrays live in the allocator the hybrid lives in; the hybrids own none of their
// entry surfaces. Read-only while rendering.
#pragma once

#include <cstdint>

#include "lights/light_group.h"
#include "surfaces/surface_hybrid_data.h"

class Texture;

struct SurfaceHybridPercentEntry {
    Surface* surface;
    float percent;
};

struct SurfaceHybridFresnelPercentEntry {
    Surface* surface;
    float fresnelWeight; // a: the share that follows the Fresnel reflectance
    float baseWeight;    // b: the fixed share
};

class SurfaceHybridPercentBase : public SurfaceHybridBase {};

class SurfaceHybridFresnelPercentBase : public SurfaceHybridBase {
public:
    float ior = 1.0f;
};

class SurfaceTransparencyHybridBase : public SurfaceHybridBase {
public:
    Texture const* transparency = nullptr; // its red channel is the weight of the transparent entry
    uint16_t opaqueCount = 0;
    char backTransparent = 0;      // a hit from behind shows the transparent entry alone
    signed char backOpaqueOff = 0; // the opaque entries weigh 0 where backOpaqueOff x D.Ng > 0
};

// Entries with fixed weights.
class SurfaceHybrid : public SurfaceHybridData<SurfaceHybridPercentBase, SurfaceHybridPercentEntry> {
public:
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    void pathSurface(p_ver* v) const override;
    // Moves the caustics causes (entries that refract or reflect) to the front, keeping their
    // order, and finds the diffuse and map entries.
    void init();
};

// Entry i weighs a_i x F + b_i, F the Fresnel reflectance at the hit for the index ior.
class SurfaceFresnelHybrid
    : public SurfaceHybridData<SurfaceHybridFresnelPercentBase, SurfaceHybridFresnelPercentEntry> {
public:
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    void pathSurface(p_ver* v) const override;
    void init();
};

// Entry 0 is the transparent surface, weighing t (the transparency texture's red channel at the
// hit); entries 1 to the opaque count are the opaque surfaces, weighing 1 - t.
class SurfaceTransparencyHybrid
    : public SurfaceHybridData<SurfaceTransparencyHybridBase, SurfaceHybridEntry> {
public:
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    void pathSurface(p_ver* v) const override;
    // The texture, the back-transparent switch and the opaque count; back-opaque-off is cleared.
    // The last argument has no effect.
    void initRedHybrid(Texture const* t, char backIsTransparent, int opaque, int unused);
    // Moves the caustics causes among the opaque entries to their front and finds the diffuse and
    // map entries; the transparent entry stays first.
    void init();
};

// For the path engine: one entry chosen per path vertex with its probability; its response is
// scaled by the entry's BRDF factor. Looked up as a plain surface it is black.
class s_mlthybrid : public Surface {
public:
    class surface_desc : public _fpointsortable {
    public:
        float sort_float() const override { return probability; }

        Surface* surface = nullptr;
        float probability = 0.0f; // after init: the cumulative probability up to this entry
        float brdf = 1.0f;
    };

    // Takes the entries, drops those of probability 0 or less (NaN stays), and turns the
    // probabilities into a cumulative table ending just above 1.
    void init(surface_desc* list, int n);
    void pathSurface(p_ver* v) const override;
    int nesting() const override;
    Surface const* heldSurface(int i) const override {
        return i >= 0 && i < count ? entries[i].surface : nullptr;
    }

    surface_desc* entries = nullptr;
    int64_t count = 0;
    mutable int32_t knownNesting = 0; // nesting() once asked
};

// The unpolarised reflectance the Fresnel hybrid weighs its entries by, for the cosine c = D.Ns
// and the index n: 1 under total internal reflection.
float hybridFresnelReflectance(float c, float n);

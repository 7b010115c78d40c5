// Diffuse surfaces whose indirect light comes from the global-illumination structures instead of
// a traced bounce: the photon maps (global, precomputed, precomputed indirect, caustics) and the
// baked energy grid of a render object. Each kind decides per ray which structure it reads and
// how that is combined with the lights' direct light and the diffuse texture. All of them run the
// light-map pass for light-map rays (ray flag 0x80), bounce photons diffusely and store the ones
// that arrive on their front side.
//
// Approximators (GiAproxer) are the cheap estimates of the indirect light that the photon-map
// surfaces and the final-gather surfaces fall back to; each belongs to one surface and lives in
// the same allocator.
#pragma once

#include "gi/final_gatherer.h"
#include "surfaces/surface_diffuse.h"

class PhotonData;

// Ray flag bits the photon-map and final-gather surfaces read.
enum : uint32_t {
    RAYF_SMOOTH_APROX = 0x10, // the smooth approximation is requested
};

// The photon-map estimate of the indirect light at a hit.
class GiAproxer {
public:
    virtual void getAprox(rgb* out, Ray const& r) const = 0;
    virtual void getAproxSmooth(rgb* out, Ray const& r) const = 0;
    virtual int setFlags(int bits, char mode) {
        (void)bits;
        (void)mode;
        return 0;
    }
    virtual int usesMap(ShapeObject const* object) const = 0;

protected:
    ~GiAproxer() = default;
};

// The precomputed map: its nearest point, or its smooth interpolation.
class GiAproxerPrecomputed : public GiAproxer {
public:
    void getAprox(rgb* out, Ray const& r) const override;
    void getAproxSmooth(rgb* out, Ray const& r) const override;
    int usesMap(ShapeObject const*) const override { return 0x4; }
};

// The object's baked energy where it has a grid, else the precomputed map.
class GiAproxerBaked : public GiAproxer {
public:
    void getAprox(rgb* out, Ray const& r) const override;
    void getAproxSmooth(rgb* out, Ray const& r) const override;
    int usesMap(ShapeObject const*) const override { return 0x14; }
};

// Indirect light alone (baked energy or the precomputed map; smooth: the precomputed indirect
// map), to which the lights' direct light is added.
class GiAproxerBakedIndirect : public GiAproxer {
public:
    void getAprox(rgb* out, Ray const& r) const override;
    void getAproxSmooth(rgb* out, Ray const& r) const override;
    // The plain rule on its own word, which then always holds the caustics bit.
    int setFlags(int bits, char mode) override;
    int usesMap(ShapeObject const*) const override { return 0x68; }

    int flags = 0x8000;

private:
    void addDirect(rgb* out, Ray const& r) const;
};

// The common base: the light-map pass, the diffuse photon bounce and the front-side store.
class SurfacePm : public SurfaceDiffuseBase {
public:
    SurfacePm(Texture const* t, int f) : SurfaceDiffuseBase(t, f) {}

    // Continues a light-tracing photon (ray flag 0x80) that arrives on the front side: Russian
    // roulette with the texture's importance, then a cosine-weighted bounce.
    void putcol(Ray const& r, rgb const& power) const override;
    void storePhoton(Ray const& r, rgb const& power) const override;
    int usesMap(ShapeObject const*) const override { return flags; }
    int nrgHandle(NrgHandleInfo& info) override { return nrgHandleDefaultIo(info); }

    // The light at a light-map ray's hit, stored into the global maps: gathered indirect light,
    // caustics and the lights' direct light, times the texture colour.
    void getLightMap(Ray const& r, rgb& c) const;
};

class SurfacePmAprox : public SurfacePm {
public:
    SurfacePmAprox(Texture const* t, GiAproxer* a, int f) : SurfacePm(t, f), aproxer(a) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    // Recomputes the bits outside the settable mask from usesMap and forwards to the approximator.
    int setFlags(int bits, char mode) override;
    int usesMap(ShapeObject const* object) const override;

    GiAproxer* aproxer;
};

// The global photon map shown directly.
class SurfacePmDirect : public SurfacePm {
public:
    SurfacePmDirect(Texture const* t, int f) : SurfacePm(t, f) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
};

// The global photon map searched with a radius from the pixel footprint (rays without
// differentials are black).
class SurfacePmDirectUnfiltered : public SurfacePm {
public:
    SurfacePmDirectUnfiltered(Texture const* t, int f, float footprintScale)
        : SurfacePm(t, f), scale(footprintScale) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void getcolInternal(Ray const& r, rgb& c) const;

    float scale;
};

// The smooth precomputed indirect map plus the lights' direct light.
class SurfacePmIndirectPrecachedSmoothWithLights : public SurfacePm {
public:
    SurfacePmIndirectPrecachedSmoothWithLights(Texture const* t, int f) : SurfacePm(t, f) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    int setFlags(int bits, char mode) override;
    int usesMap(ShapeObject const*) const override { return (flags & SURFF_CAUSTICS) ? 0xA : 0x48; }
};

// Full-quality rays gather forward from the emitters and add the irradiance cache of the current
// final-gather settings (no texture factor, no further direct light: the forward gather already
// holds the emitters' light); approximate rays read the object's baked energy, or the nearest
// precomputed point where it has none, times the texture.
class SurfacePmLight : public SurfacePm {
public:
    SurfacePmLight(Texture const* t, AdaptiveVarianceInfo const& samples, int f)
        : SurfacePm(t, f), forward(samples) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;

    FgForward forward;
};

// Plain diffuse shading plus the caustics map's estimate.
class SurfaceDiffuseShadedCaustics : public SurfacePm {
public:
    SurfaceDiffuseShadedCaustics(Texture const* t, int f) : SurfacePm(t, f) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    // The caustics bit stays set whatever is asked.
    int setFlags(int bits, char mode) override {
        flags = applyFlags(flags, bits, mode) | static_cast<int>(SURFF_CAUSTICS);
        return flags;
    }
};

// The scene's photon data reached through the ray, null when the ray's root has no scene.
PhotonData const* photonsOf(RayCore const& r);
// Adds the caustics map's estimate at the hit (nothing without a caustics map).
void addCausticsEstimate(RayCore const& r, rgb& c);
// The texture's colour at the hit, alpha dropped.
rgb textureColour(Texture const* t, RayCore const& r);
// The gathering kinds weight by their texture with the diffuse-weight bit, except for
// indirect-only queries.
inline bool weightsByTexture(int surfaceFlags, RayCore const& r) {
    return (surfaceFlags & SURFF_DIFFUSE_WEIGHT) && !(r.flags & RAYF_INDIRECT_ONLY);
}
// With apply: the texture colour, the ray's weight lowered by its importance (the caller restores
// it); else white, the weight untouched.
rgb textureWeighting(RayCore& r, Texture const* t, bool apply);

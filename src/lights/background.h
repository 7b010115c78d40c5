// What a ray that leaves the scene meets: the background surfaces and the textures that draw
// skies. The scene holds one background surface per frame (compiled from its background node);
// asked for the colour of a ray that hit nothing, it answers what lies at infinity in the ray's
// direction. Skies take -y as up.
//
// Everything here lives in a compile context's allocator and owns nothing it points to; it is
// read by every render thread at once, and every per-call value lives on the caller's stack.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/vec.h"
#include "shading/texture.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"

class MShaderCompileContext;
class MShaderNode;
class PhySky;

// The black background: every channel cleared, the distance that of the ray. An emitter that
// paths can reach.
class BackgroundSurfaceBase : public Surface {
public:
    void getRay(Ray* r, rgb& c) const override;
    void getRay(Ray* r, RgbMulti& c) const override;
    void putRay(Ray* r, rgb const& power) const override;
    int pathFlags() const override { return PATHF_EMITTER | PATHF_REACHABLE; }
    // A background vertex keeps the unit direction toward the background as its position: the
    // connection points back into the scene. 1.
    float pathConnect(p_ver* v) const override;
    // The density with which the scene's background light picks the vertex's direction (0
    // without one).
    float pathPickChance(p_ver const* v) const override;
    using Surface::pathPickChance;
    // Whether b sees the background in the direction a's ray leaves it, as the background light
    // tests it: 1 when nothing on the way lets less than all of the light through, else 0.
    float pathIsVisible(p_ver* a, p_ver* b) const override;
};

// An emitting background: the emission texture's colour in the ray's direction; in the
// multi-channel form it fills the main colour and "othr", and its alpha becomes
// alphaScale x (the texture's alpha) + alphaOffset.
class SurfaceBackgroundEmission : public SurfaceLightTemplate<BackgroundSurfaceBase> {
public:
    SurfaceBackgroundEmission(Texture const* emission, float sampleWeight, float scale = 1.0f,
                              float offset = 0.0f)
        : alphaScale(scale), alphaOffset(offset) {
        lem.texture = emission;
        lem.sampleWeight = sampleWeight;
    }
    void getRay(Ray* r, rgb& c) const override;
    void getRay(Ray* r, RgbMulti& c) const override;
    int pathFlags() const override { return PATHF_EMITTER | PATHF_REACHABLE; }
    void pathBrdf(p_ver* v) const override;

    // The share of the emission that the ray carries: below 1 only for a ray that a surface drew
    // as a sample of directions that the scene's background light samples too.
    float sampledShare(Ray const& r) const;
    // The texture's colour for the ray, after the ray has become a background ray.
    void emission(Ray* r, rgba* out) const {
        setupBackgroundRay(r);
        lem.texture->getcol(out, *r);
    }

    float alphaScale, alphaOffset;
};

// The sky radiance of a physical sky in the ray's direction, without the sun disc.
class TexturePhySky : public Texture {
public:
    TexturePhySky(PhySky const* s, float a) : sky(s), alpha(a) {}
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    int usesMapping() const override { return USES_MAPPING_SKY; }

    // The direction in which to look for the sun disc, and the factor on its radiance. A ray with
    // differentials sees the disc at least twice as wide, wider still where its footprint
    // exceeds the disc, and dimmer by the same area factor; other rays see it as it is (1).
    float scaleDirectionForAnisoFiltering(vec* out, Ray const& ray) const;

    PhySky const* sky;
    float alpha;
};

// A physical sky as background: its radiance, plus the sun disc for every ray but final-gather
// rays and light probes (the sun light lights those).
class BackgroundPhysky : public SurfaceBackgroundEmission {
public:
    BackgroundPhysky(PhySky const* sky, float alpha, float sampleWeight)
        : SurfaceBackgroundEmission(&texture, sampleWeight), texture(sky, alpha) {}
    BackgroundPhysky(BackgroundPhysky const&) = delete;
    BackgroundPhysky& operator=(BackgroundPhysky const&) = delete;

    void getRay(Ray* r, rgb& c) const override;
    void getRay(Ray* r, RgbMulti& c) const override;

    // The sun disc seen along the ray; black when the sky adds no sun or the ray skips it.
    bool sun(Ray const& r, rgb* out) const;

    TexturePhySky texture;
};

// The physical-sky background seen through the sky's air: the aerial perspective to infinity
// attenuates it and adds the light scattered toward the viewer.
class BackgroundPhyskyWithEnvironment : public BackgroundPhysky {
public:
    using BackgroundPhysky::BackgroundPhysky;
    void getRay(Ray* r, rgb& c) const override;
    void getRay(Ray* r, RgbMulti& c) const override;

    void perspective(Ray const& r, rgb* attenuation, rgb* inscatter) const;
};

// A gradient sky: t = up . d blends horizon to zenith above (t > 0), lower horizon to nadir below.
class BackgroundSky : public Texture {
public:
    BackgroundSky(vec const& upDirection, rgba const& zenithColour, rgba const& horizonColour,
                  rgba const& nadirColour, rgba const& lowerHorizonColour)
        : up(upDirection), zenith(zenithColour), horizon(horizonColour), nadir(nadirColour),
          lowerHorizon(lowerHorizonColour) {}
    void getcol(rgba* out, vec const& p) const override { cola(p, out); }
    void getcol(rgba* out, RayCore const& r) const override { cola(r.direction, out); }
    int usesMapping() const override { return USES_MAPPING_SKY; }
    void cola(vec const& d, rgba* out) const;

    vec up;
    rgba zenith, horizon, nadir, lowerHorizon;
};

// The gradient sky with exponents: F = (1 - t)^skyExponent of the horizon above, (1 + t)^
// groundExponent of the lower horizon below.
class BackgroundSkyExt : public BackgroundSky {
public:
    BackgroundSkyExt(vec const& upDirection, rgba const& zenithColour, rgba const& horizonColour,
                     rgba const& nadirColour, rgba const& lowerHorizonColour, float skyExp, float groundExp)
        : BackgroundSky(upDirection, zenithColour, horizonColour, nadirColour, lowerHorizonColour),
          skyExponent(skyExp), groundExponent(groundExp) {}
    void getcol(rgba* out, vec const& p) const override { cola(p, out); }
    void getcol(rgba* out, RayCore const& r) const override { cola(r.direction, out); }
    void cola(vec const& d, rgba* out) const;

    float skyExponent, groundExponent;
};

// Ray directions as colours: d * 0.5 + 0.5, alpha 1.
class BackgroundDirectionsMap : public Texture {
public:
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
};

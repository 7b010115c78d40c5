// Plain diffuse materials: direct light from every light through a diffuse receiver, times the
// surface's reflectance texture. Indirect light is the business of the gathering kinds built on
// SurfaceDiffuseBase.
#pragma once

#include "surfaces/surface.h"

class Texture;

// Direct light, no texture.
class SurfaceDefault : public SurfaceFlagged {
public:
    explicit SurfaceDefault(int f = SURFF_DIFFUSE_WEIGHT) : SurfaceFlagged(f) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    // The kind shows the eye the lights' direct light and bounces nothing: it absorbs photons
    // and makes no paths, so a ray that gathers light for another surface gets black from it
    // too, from either side, and its light reaches no other surface on any road.
    void getRay(Ray* r, rgb& c) const override;
    using SurfaceFlagged::getRay;
    bool bouncesFrontOnly() const override { return true; }
    char const* pathlessKind() const override { return "default"; }
};

// A diffuse reflectance texture (never null) with the path-element operations of a Lambertian
// surface.
class SurfaceDiffuseBase : public SurfaceFlagged {
public:
    SurfaceDiffuseBase(Texture const* t, int f) : SurfaceFlagged(f), texture(t) {}

    // 1/pi times the texture at the vertex when both neighbours lie in front of it, else black.
    void pathBrdf(p_ver* v) const override;
    // Cosine-weighted density of the vertex's outgoing direction.
    float pathTraceChance(p_ver const* v) const override;
    // A cosine-weighted direction about the geometric normal.
    float pathTrace(p_ver* v) const override;
    using mlt_el::pathTrace;
    using mlt_el::pathTraceChance;
    Texture const* surfaceDiffuseTexture() const override { return texture; }
    bool isBlack() const override;
    // Light leaves a diffuse surface only on the side it falls on.
    bool bouncesFrontOnly() const override { return true; }

    Texture const* texture;
};

// Direct light times the texture colour.
class SurfaceDiffuseShaded : public SurfaceDiffuseBase {
public:
    explicit SurfaceDiffuseShaded(Texture const* t, int f = SURFF_DIFFUSE_WEIGHT)
        : SurfaceDiffuseBase(t, f) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
};

// Lowers the ray's weight by the importance of c (approximate below the root's threshold);
// returns the weight from before.
float scaleWeightByBrightness(RayCore& r, rgb const& c);

// Translucent materials. The cached kind gives the multiple scattering of light under the surface
// by the dipole diffusion model over the scene's sample cache; it wraps the surface that receives
// the light. The single-term kind follows refracted rays through the medium, reflecting them
// inside where they cannot leave (at each boundary they meet, by that boundary's normal), adds
// the single scattering of the lights along the way (and optionally the volume photons) and lets
// them out again.
//
// Both take the medium as mean free paths per channel: scattering s and absorption a give
// sigma_s' = 1 / s, sigma_a = 1 / a, sigma_t' = sigma_s' + sigma_a and the albedo sigma_s' / sigma_t'.
#pragma once

#include "surfaces/sss_data.h"
#include "surfaces/surface_filter.h"

class FgIrradianceGradients;
class Texture;

// The total diffuse reflectance of a semi-infinite medium of albedo alpha under a boundary
// of coefficient A: (alpha / 2) (1 + e^(-4/3 A sqrt(3 (1 - alpha)))) e^(-sqrt(3 (1 - alpha))).
float sssDiffuseReflectance(float alpha, float A);

class SurfaceSubSurfaceScatteringCached : public SurfaceFilterShading {
public:
    SurfaceSubSurfaceScatteringCached(sss_data const& cache, rgb const& s, rgb const& a, float eta,
                                      Texture const* t, Surface* inner, float epsilon,
                                      sss_dipole_set const& dipoles);

    // The dipole light of the cache times the albedo and the texture; without a tree, and for
    // approximate rays, the inner surface's colour times the diffuse reflectance. While the
    // cache computes its irradiances, the light arriving through the inner surface alone.
    void getcol(Ray const& r, rgb& c) const override;
    // The same colour, filed as a single colour.
    void getcol(Ray const& r, RgbMulti& c) const override { Surface::getcol(r, c); }
    // The photon goes on through the inner surface, scaled by the diffuse reflectance.
    void putcol(Ray const& r, rgb const& power) const override;
    float scatteringMfp() const override;
    void const* sssFace() const override { return this; }
    // The path engine takes paths through the inner surface alone: no light scatters under the
    // surface there.
    char const* pathInnerKind() const override { return "sss"; }

    sss_evldata evl;
    sss_data const& cache;
    Texture const* texture;
    rgb Rd;
    rgb albedo;
    float mfp; // the smallest 1 / sigma_t' of the three channels
};

class SurfaceScatteringSingleTerm : public SurfaceFlagged {
public:
    SurfaceScatteringSingleTerm(FgIrradianceGradients const* gatherer, rgb const& s, rgb const& a, float eta,
                                int lightSamples, int photonSamples, Texture* t, float photonRadius,
                                float epsilon, sss_dipole_set const& dipoles, int segmentLimit);

    void getcol(Ray const& r, rgb& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    Texture const* surfaceDiffuseTexture() const override { return texture; }
    int usesMap(ShapeObject const*) const override { return photonSamples != 0 ? 0x402 : USES_REFRACTION; }
    // The refracted walk through the medium has no path form: the path engine renders it black.
    char const* pathlessKind() const override { return gatherer ? "gisst" : "sst"; }

    // Single scattering of the lights along the internal ray between the path lengths l0 and l1
    // (from the entry point), added to sum.
    void probelighting(Ray const& inside, float l0, float l1, rgb& sum) const;
    // The light of every light of the scene that reaches the point x inside, added to sum.
    void addlighting(vec const& x, Ray const& inside, rgb& sum) const;
    // Volume photons along the photon ray between the path lengths l0 and l1.
    void storephotons(Ray const& photon, float l0, float l1, rgb const& power) const;

    FgIrradianceGradients const* gatherer;
    float invEta, eta;
    float meanFreePath; // the mean over the channels of 1 / sigma_t'
    float photonRadius;
    int32_t lightSamples;
    int32_t photonSamples;
    int32_t segmentLimit;
    rgb sigmaT, sigmaS, sigmaA, albedo;
    sss_evldata evl;
    Texture const* texture;

private:
    // The path through the medium; shading gives the colour, photon tracing carries power.
    template <bool Photon> void walk(Ray const& r, rgb const& start, rgb& out) const;
};

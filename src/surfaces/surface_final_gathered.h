// Diffuse surfaces whose indirect light comes from a final gatherer. On full-quality rays
// (positive weight) both kinds gather; on approximate rays SurfaceFinalGathered still gathers and
// SurfacePathFg continues the path with one cosine-weighted bounce under Russian roulette, so that
// a gather is never nested inside another. The gatherer lives in the same allocator.
#pragma once

#include "gi/final_gatherer.h"
#include "surfaces/surface_diffuse.h"
#include "surfaces/surface_filter.h"
#include "surfaces/surface_pm.h"

class SurfaceFinalGathered : public SurfaceDiffuseBase {
public:
    SurfaceFinalGathered(Texture const* t, FinalGatherer const* g, int f)
        : SurfaceDiffuseBase(t, f), gatherer(g) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    // Stores photons that arrive on the front side, with the flags word as the store mask.
    void storePhoton(Ray const& r, rgb const& power) const override;
    int usesMap(ShapeObject const* object) const override { return gatherer->usesMap(object); }

    FinalGatherer const* gatherer;
};

class SurfacePathFg : public SurfaceFinalGathered {
public:
    SurfacePathFg(Texture const* t, FinalGatherer const* g, int f) : SurfaceFinalGathered(t, g, f) {}
    using SurfaceFinalGathered::getcol;
    void getcol(Ray const& r, rgb& c) const override;
    // A path gathers its own light: the only photons it keeps are the caustic ones, which a path
    // cannot find (a lamp is no surface its rays meet), where it adds the caustics estimate (+1):
    // those it asks for and stores.
    void storePhoton(Ray const& r, rgb const& power) const override {
        if (flags & SURFF_CAUSTICS) r.storePhotonSSided(power, USES_CAUSTICS_MAP);
    }
    int usesMap(ShapeObject const* object) const override {
        return gatherer->usesMap(object) | ((flags & SURFF_CAUSTICS) ? USES_CAUSTICS_MAP : 0);
    }
};

// Photon-map final gathering: full-quality rays gather (falling back to the smooth approximation
// when the gatherer declines), approximate rays take the approximation, except near their origin
// (closer than the irradiance cache's corner distance), where they take a few hemisphere samples.
class SurfacePmFg : public SurfacePmAprox {
public:
    SurfacePmFg(Texture const* t, GiAproxer* a, FinalGatherer const* g, int cornerSampleCount, int f)
        : SurfacePmAprox(t, a, f), gatherer(g), cornerSamples(cornerSampleCount) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    int usesMap(ShapeObject const* object) const override;

    FinalGatherer const* gatherer;
    int cornerSamples; // -1 shows the corner hits in the marker colour
};

// Makes the photon-map surfaces reached through it use their smooth approximation.
class SurfacePmAproximateSmoothSwitch : public SurfaceFilterShading {
public:
    explicit SurfacePmAproximateSmoothSwitch(Surface* s) : SurfaceFilterShading(s) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
};

// The gatherer's "nothing gathered" marker in the first component.
constexpr float fgDeclined = -3.4028235e38f;

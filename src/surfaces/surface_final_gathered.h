// Diffuse surfaces whose indirect light comes from a final gatherer. On full-quality rays
// (positive weight) both kinds gather; on approximate rays SurfaceFinalGathered still gathers and
// SurfacePathFg continues the path with one cosine-weighted bounce under Russian roulette, so that
// a gather is never nested inside another. The gatherer lives in the same allocator.
#pragma once

#include "gi/final_gatherer.h"
#include "surfaces/surface_diffuse.h"

class SurfaceFinalGathered : public SurfaceDiffuseBase {
public:
    SurfaceFinalGathered(Texture const* t, FinalGatherer const* g, int f) : SurfaceDiffuseBase(t, f), gatherer(g) {}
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
    void storePhoton(Ray const&, rgb const&) const override {}
};

// Occlusion surfaces: how close the surrounding geometry is, as the harmonic mean distance from
// the hit to what a cosine-weighted set of probes meets. The plain kind shows the distance as a
// grey value; the normalised kind divides it by a maximum distance and tints it. Both are also
// final gatherers, so that a final-gathered diffuse surface over the normalised kind is ambient
// occlusion.
#pragma once

#include "gi/final_gatherer.h"
#include "shapes/adaptive_variance.h"
#include "surfaces/surface.h"

class SurfaceOcclusionMap : public SurfaceFlagged, public FinalGatherer {
public:
    SurfaceOcclusionMap(AdaptiveVarianceInfo const& a, int f = SURFF_DIFFUSE_WEIGHT)
        : SurfaceFlagged(f), accuracy(a) {}

    void getcol(Ray const& r, rgb& c) const override;
    int usesMap(ShapeObject const*) const override;
    // As a gatherer: the surface's own colour.
    void getFg(Ray const& r, rgb& out, int surfaceFlags) const override;
    void probeLightWithSurfaceFlagsCore(Ray const& r, rgb& direct, rgb& caustics,
                                        int surfaceFlags) const override;

    // The harmonic mean of the probe distances, each cut at maxDistance; probes below the
    // geometric surface count as samples that add nothing (so the mean grows).
    float getiavgdist(Ray const& r, float maxDistance) const;

    AdaptiveVarianceInfo accuracy;
};

class SurfaceOcclusionMapNormalized : public SurfaceOcclusionMap {
public:
    SurfaceOcclusionMapNormalized(AdaptiveVarianceInfo const& a, rgb const& c, float maxDist,
                                  int f = SURFF_DIFFUSE_WEIGHT)
        : SurfaceOcclusionMap(a, f), colour(c), maxDistance(maxDist) {}
    // colour x (harmonic mean distance / maximum distance).
    void getcol(Ray const& r, rgb& c) const override;

    rgb colour;
    float maxDistance;
};

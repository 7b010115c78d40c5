// The photon-map part of the render settings. The photon-map command fills it; the photon maps
// read it.
#pragma once

#include <cstdint>

#include "gi/photon_search_info.h"

// What the photon-map commands let one map cost: a search counts its photons and grows its
// radius step by step for every shaded point; a build traces every photon (and a refinement every
// sample of one) and keeps what it stores, tens of bytes a photon, in memory; the automatic sizing
// probes the map at this many points.
namespace photonLimits {
constexpr int searchPhotons = 1000000;
constexpr double searchSteps = 1000.0;
constexpr double photons = 1e8;
constexpr double photonSamples = 1e4;
constexpr double refinedSamples = 1e9;
constexpr int autoProbes = 1000000;
} // namespace photonLimits

struct PhotonMapCounts {
    double photons;        // photons to shoot
    float explicitSamples; // explicit sample count, 0 when none
    float multiplier;      // power multiplier

    void defaults() {
        photons = 1000000.0;
        explicitSamples = 0.0f;
        multiplier = 1.0f;
    }

    // |x| > 1 is an explicit sample count |x| - 1 (the photon count stays); otherwise the photon
    // count is scaled by |x| and there is no explicit count.
    void setSamplesCounts(double x);
};

struct PhotonSettings {
    PhotonSearchInfo causticsSearch;
    PhotonAutoInfo causticsAuto;
    PhotonMapCounts caustics;
    float causticsRrValue; // Russian roulette, 0..1
    float gScaleCaustics;  // caustics filter as a multiple of the global filter
    float causticsFromAutoGlobalScale;

    PhotonSearchInfo globalSearch;
    PhotonAutoInfo globalAuto;
    PhotonMapCounts global;

    float precachedMinFilterSize;
    int precachedSearchWord;
    float precachedValue;
    float precacheMinDistToFilterSizeRatio;
    float precachedCorner;
    float gScalePrecached; // precached filter as a multiple of the global filter
    float precachedFromAutoGlobalScale;
    float precachedBlur;
    float precacheLimitdr;
    float smoothPrecacheScale;
    int precacheEvery;

    float photonNormalDist;
    float photonThreshold;
    float receivedMinHitRatio;
    float kdBalanceBadSplitTolerance;
    int64_t kdBalanceMaxPhotons; // -1: no limit
    bool kdOptimize;
    uint8_t showPhotonPreview;
    bool lmAnim;
    uint8_t globalBuildMode; // 0 light tracing, 1 camera-traced light map, 2 light map with caustics
    // The script asked for a global map (pm globalBuild and its kin): a scene none of whose
    // surfaces gathers one is then told so.
    bool globalAsked;
    bool removeUnused;

    PhotonSettings() { defaults(); }
    void defaults();

    // The caustics set for mode bit value 2, else the global set.
    PhotonMapCounts& getPhotonMapSetFromMode(int mode) { return (mode & 2) ? caustics : global; }
    const PhotonMapCounts& getPhotonMapSetFromMode(int mode) const { return (mode & 2) ? caustics : global; }
};

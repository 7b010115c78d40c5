// The photon-map part of the render settings.
#include "gi/photon_settings.h"

#include <cmath>

// Turns one signed number into either a sample count or a photon scale, and gives the photon-map
// settings their starting values. Scaling multiplies the current photons, so calls compound: from
// 1000000, 0.25 gives 250000, then 62500. An x of -5 stores 4 samples and leaves photons alone.
void PhotonMapCounts::setSamplesCounts(double x) {
    double a = std::fabs(x);
    if (a > 1.0) {
        explicitSamples = static_cast<float>(a - 1.0);
    } else {
        photons *= a;
        explicitSamples = 0.0f;
    }
}

// The constructor only calls this, and the plain fields have no initialisers, so a new one needs a
// line here.
void PhotonSettings::defaults() {
    causticsSearch.defaults();
    causticsAuto.set(0.1f, 100, 0.9f, 10.0f, 0.1f, 1.0f);
    caustics.defaults();
    causticsRrValue = 0.5f;
    gScaleCaustics = 0.0f;
    causticsFromAutoGlobalScale = 1.0f;

    globalSearch.defaults();
    // Must precede gScalePrecached below, which is computed from these bounds.
    globalAuto.set(0.5f, 100, 0.5f, 1.0f, 0.5f, 1.0f);
    global.defaults();

    precachedMinFilterSize = 0.0f;
    precachedSearchWord = 0;
    precachedValue = 0.5f;
    precacheMinDistToFilterSizeRatio = 0.9f;
    precachedCorner = 0.25f;
    // The precached filter starts at the middle of the global automatic filter bounds.
    gScalePrecached = (globalAuto.minFilterBound + globalAuto.maxFilterBound) * 0.5f;
    precachedFromAutoGlobalScale = 1.0f;
    precachedBlur = 0.0f;
    precacheLimitdr = 0.0f;
    smoothPrecacheScale = 1.2f;
    precacheEvery = 1;

    photonNormalDist = 3.0f;
    photonThreshold = 0.01f;
    receivedMinHitRatio = 0.01f;
    kdBalanceBadSplitTolerance = 0.1f;
    kdBalanceMaxPhotons = 100000;
    kdOptimize = true;
    showPhotonPreview = 3;
    lmAnim = false;
    globalBuildMode = 0;
    globalAsked = false;
    removeUnused = false;
}

// The settings of photon-map searches: the radius (fixed, or grown step by step until enough
// photons are in range), the photon count asked for, and the automatic sizing of a map's filter.
#pragma once

class PGTextStream;
class PhotonMap;
class RenderView;
struct PhotonAutoInfo;
struct PhotonDensityHistogram;

struct PhotonSmallSearchInfo {
    enum { RaytracedFiltering = 1 }; // a ray-traced visibility test keeps light from leaking

    float radius;
    int flags;

    void defaults() {
        radius = 0.0f;
        flags = 0;
    }
    void defaultsExceptFlags() { radius = 0.0f; }
};

struct PhotonSearchInfo : PhotonSmallSearchInfo {
    // The radius member is the minimum radius.
    float maxRadius;    // 0 or less: a fixed radius
    float stepFactor;   // the radius grows by this factor per step
    float giveUpRadius; // reached with nothing found: the search gives up
    float jitter;       // start radius times 1 + u x jitter when above 0
    int count;          // photons wanted

    void defaultsInternal() {
        count = 100;
        maxRadius = 0.0f;
        stepFactor = 0.0f;
        giveUpRadius = 0.0f;
        jitter = -0.75f;
    }
    void defaults() {
        PhotonSmallSearchInfo::defaults();
        defaultsInternal();
    }
    // The step factor for n steps from the minimum to the maximum radius; n <= 1 (or a maximum
    // below the minimum) makes the search fixed-radius.
    void setMaxSteps(float n);
    void showValues(PGTextStream& out) const;
    // The radii from a histogram's distribution (nothing without sorted probes): between the
    // probes at the auto settings' bounds, in steps, or fixed at the median when the bounds lie
    // close; with withGiveUp also the give-up radius.
    void getAutosFromHistogram(int wanted, PhotonDensityHistogram const* histogram,
                               PhotonAutoInfo const& autos, char withGiveUp);
    // Histogram of the map, its statistics and the radii with give-up; false when the histogram
    // was interrupted.
    bool processAutoPhoton(PhotonMap const& map, PhotonAutoInfo const& autos, int wanted, RenderView& view);
};

struct PhotonAutoInfo {
    float minFilterBound;
    int samples; // probe points; 0 turns the automatic sizing off
    float maxFilterBound;
    float relativeStep;
    float giveUpSearchIfZeroFound;
    float reSize;

    void set(float minBound, int sampleCount, float maxBound, float step, float giveUp, float resize) {
        minFilterBound = minBound;
        samples = sampleCount;
        maxFilterBound = maxBound;
        relativeStep = step;
        giveUpSearchIfZeroFound = giveUp;
        reSize = resize;
    }
    void defaults() { set(0.5f, 0, 0.5f, 1.0f, 0.5f, 1.0f); }
};

struct PhotonSearchAutoInfo {
    PhotonSearchInfo search;
    PhotonAutoInfo autoInfo;

    void defaults() {
        search.defaults();
        autoInfo.defaults();
    }
    void causticsDefaults() {
        search.defaults();
        autoInfo.set(0.1f, 0, 0.9f, 10.0f, 0.1f, 1.0f);
    }
};

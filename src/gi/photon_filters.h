// The search parameters the photon maps are read with: the caustics, global and global-indirect
// searches, the precached ones and their smoother variants, and the stale marks that ask for the
// filters to be sized again after a map changes. The automatic sizing probes a built map for the
// radius at which the wanted number of photons is found (a density histogram) and derives the
// radii from its distribution.
#pragma once

#include <cstdint>
#include <vector>

#include "gi/photon_search_info.h"

class PhotonData;
class PhotonMap;
class PGTextStream;
class RenderView;
class cext_object;

// One probe of a density histogram.
struct PhotonDensitySample {
    float estimatedRadius; // the radius at which the wanted count would be found
    float searchedRadius;
    int found;

    static int compare(PhotonDensitySample const* a, PhotonDensitySample const* b) {
        return a->estimatedRadius < b->estimatedRadius ? -1
                                                       : (a->estimatedRadius > b->estimatedRadius ? 1 : 0);
    }
};

struct PhotonDensityHistogram {
    std::vector<PhotonDensitySample> samples;
    int count = 0;
    float mean = 0.0f, maximum = 0.0f, minimum = 0.0f, variance = 0.0f, median = 0.0f;
    std::vector<PhotonDensitySample const*> sorted; // by estimated radius, after countStats

    // Sorts the probes and computes the statistics of their estimated radii.
    void countStats();
    bool hasSamples() const { return !sorted.empty(); }
    // The estimated radius at the fraction f of the sorted probes (index trunc(n f), clamped).
    float pick(float f) const;
};

struct PhotonFilters {
    enum { staleGlobal = 1, staleCaustics = 2 };

    explicit PhotonFilters(PhotonData* o) : owner(o) {
        caustics.defaults();
        global.defaults();
        globalIndirect.defaults();
        precached.defaults();
        precachedIndirect.defaults();
        smoothPrecached.defaults();
        smoothPrecachedIndirect.defaults();
    }

    // Size the filters when they are stale; 0 when interrupted, 1 otherwise.
    int autoGlobalPhotons(RenderView& view);
    // said: the caller has announced the analysis ("*** Analysing caustics photon map") already.
    int autoCausticsPhotons(RenderView& view, bool said = false);
    // Whether autoCausticsPhotons analyses the caustics map (and so announces it).
    bool analysesCaustics() const;
    void displayInfo(PGTextStream& out, int flags) const;
    // The sixteen radii and steps of the GI cache file; loading marks the filters sized.
    void save(cext_object* stream) const;
    int load(cext_object* stream);

    PhotonData* owner;
    PhotonSearchInfo caustics;
    PhotonSearchInfo global;
    PhotonSearchInfo globalIndirect;
    PhotonSmallSearchInfo precached;
    PhotonSmallSearchInfo precachedIndirect;
    PhotonSmallSearchInfo smoothPrecached;
    PhotonSmallSearchInfo smoothPrecachedIndirect;
    uint8_t stale = staleGlobal | staleCaustics;
};

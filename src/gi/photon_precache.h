// Precomputed photon maps: the coarser levels of a precomputed map, the map that carries them,
// and the work records that precache and blur a map on all render threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/rgb.h"
#include "core/threads.h"
#include "gi/photon_map.h"
#include "gi/photon_search_info.h"

class RayRoot;
class RenderView;

// Level 0 is the precomputed map itself (not owned); each further level holds the one below
// precached at twice the radius.
class PhotonMipMap {
public:
    PhotonMipMap() = default;
    PhotonMipMap(PhotonMipMap const&) = delete;
    PhotonMipMap& operator=(PhotonMipMap const&) = delete;
    ~PhotonMipMap() { free(); }

    // Levels from base with radius r0 at level 1: max(1, trunc(log2(extent / r0))) of them.
    // 1 when built, 0 when the base has no extent or the build was interrupted.
    int build(RenderView& view, PhotonMap& base, float r0);
    // Deletes the levels above 0 and the array.
    void free();
    int count() const { return static_cast<int>(levels.size()); }
    PhotonMap* level(int i) const { return levels[static_cast<size_t>(i)]; }

private:
    std::vector<PhotonMap*> levels;
};

// A precomputed map followed by its coarser levels.
class PhotonMapWithMip : public PhotonMap {
public:
    explicit PhotonMapWithMip(Photon const* sentinel = nullptr) : PhotonMap(sentinel) {}
    // The levels go with the map.
    void free() {
        mip.free();
        PhotonMap::free();
    }
    PhotonMipMap mip;
};

class PhotonmapPrecacher {
public:
    PhotonmapPrecacher(RenderView& view, PhotonMap& source, PhotonMap& target,
                       PhotonSearchInfo const& search);
    // Every-th source photon, thinned to points at least minDistance apart, becomes a target point:
    // in storage order a candidate is kept unless a point kept before it within minDistance faces
    // its way. That walk runs on one render thread; with minDistance 0 every-th photon is taken,
    // on all of them. Leaves the target collecting (no tree). With irradiance, the other threads
    // meanwhile give the points chosen so far the source's irradiance there (the search given, each
    // point drawing from a stream of its own), and the choosing thread joins them once it is done;
    // without, the points' power is 0. The s=2 line (with a prefix) is said as the choice ends.
    // False when interrupted (Control-C, a terminate request), out of memory, or when the
    // thinning and its points would take more than budget bytes (overBudget then tells).
    bool buildTree(int every, float minDistance, bool irradiance = false, char const* prefix = nullptr);
    // The source's irradiance at the point p into its power (clamped by limit), from the root
    // of the calling thread.
    void irradianceAt(Photon* p, RayRoot& root) const;

    EasyThreadsGroup* group;
    int threads = 1;
    float minDistance = 0.0f;
    float limit = 0.0f; // above 0: the most a point's channel may hold
    PhotonSearchInfo search;
    PhotonMap& source;
    PhotonMap& target;
    RenderView& view;
    int every = 1;
    std::atomic<bool> goOn{true};
    bool sourcePrecomputed;
    uint64_t budget = UINT64_MAX; // the most bytes the thinning and its points may take
    bool overBudget = false;
    uint64_t taken = 0; // source photons looked at when the budget was reached
};

class PhotonMapBlurrer : public ez_runable {
public:
    PhotonMapBlurrer(RenderView& view, PhotonMap& map, PhotonSmallSearchInfo const& search);
    void run(int thread) override;

    EasyThreadsGroup* group;
    _c_mutex mutex;
    std::vector<rgb> results; // one per photon, in pack order
    photonpack* pack;
    int index = 0;
    uint64_t done = 0; // photons handed out
    std::atomic<bool> goOn{true};
    PhotonSmallSearchInfo search;
    PhotonMap& map;
    RenderView& view;
};

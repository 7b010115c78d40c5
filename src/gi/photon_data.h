// The scene's one holder of everything photon-related: the six photon maps, the search
// parameters they are read with, and the frame initialisation that decides which maps a frame
// needs and builds them in a fixed order. Surfaces store photon hits through storePhoton while a
// map is built; while rendering the maps are only read.
//
// Changed only on the scene-building thread (script commands, frame start and exit).
#pragma once

#include <cstdint>
#include <functional>

#include "core/rgb.h"
#include "core/vec.h"
#include "gi/photon_filters.h"
#include "gi/photon_map.h"
#include "gi/photon_picker.h"
#include "gi/photon_precache.h"

struct PhotonSettings;
class MiscBuffer;
class RaySmall;
class RenderView;
class SceneHolder;
class AnimSceneLW;
class illum_time_holder;
class PhotonMapBuilder;
class LightMapBuilder;
class PGTextStream;
class cext_object;

class PhotonData {
public:
    // Store-mask bits of the surfaces (the flags word given to storePhoton).
    enum : int {
        storeCaustics = 0x2,     // caustics map, for specular paths not yet diffusely reflected
        storeGlobalAny = 0x15,   // global map
        storeIndirectAny = 0x28, // global indirect map
        storeIndirectOfDirect = 0x40,
    };
    // Bits of the request word (which maps the surfaces read).
    enum : int {
        requestGlobal = 0x1,
        requestCaustics = 0x2,
        requestPrecomputed = 0x4,
        requestPrecomputedIndirect = 0x8,
        requestBaked = 0x10,
        requestBakedIndirect = 0x20,
        requestPresampled = 0x4000,
    };
    // Ray flag bits photon routing reads.
    enum : uint32_t { rayDiffuselyReflected = 0x80, rayIndirectOfDirect = 0x40, raySpecularPath = 0x40000 };

    PhotonData(PhotonSettings const& settings, illum_time_holder* window);
    ~PhotonData();
    PhotonData(PhotonData const&) = delete;
    PhotonData& operator=(PhotonData const&) = delete;

    // Builds the maps the frame needs; 1 on success, 0 on failure or interruption (after every
    // map was freed).
    int photonsInit(RenderView& view, AnimSceneLW* animScene, int flags);
    // Milliseconds the last photonsInit spent precaching (and blurring) the precomputed maps.
    uint32_t precacheMs = 0;
    // The maps the surfaces' flags ask for under the frame's flags; 0 when none.
    static int requestWord(int surfaceFlags, int flags);

    // Routes a hit at the ray's hit point to the maps the store mask and the ray's path ask for.
    void storePhoton(RaySmall const& ray, rgb const& power, vec const& normal, int mask);
    // Prints the build line of a map holding photons and builds its tree; 1 when a tree exists
    // afterwards (an empty map counts), 0 when interrupted.
    int kdizeMap(PhotonMap* map, unsigned long requested, char const* name, RenderView& view);
    // The build line alone: the map's photon count and, when given, the photons emitted.
    void announceTree(PhotonMap* map, unsigned long requested, char const* name, RenderView& view);
    // A tree build with the settings' balance rules on the given number of threads.
    PhotonKdBuildContext treeContext(RenderView& view, int threads);

    // Mode 1 fills the caustics map, mode 2 the global and global-indirect maps, with photons
    // traced from the scene's lights on all render threads. 1 on success (also when no light can
    // emit), 0 on failure or interruption.
    int buildPhotonMap(RenderView& view, int mode, char const* name);
    int buildPhotonMapCore(PhotonMapBuilder& builder, char const* name);

    // Frees maps by mask: 1 caustics, 2 global and global indirect, 4 both precomputed maps,
    // 0x10 volume; 8 with a holder also drops the objects' energy caches.
    void reset(SceneHolder const* holder, int mask);
    // After a frame: keep 0 frees every map; otherwise 1 frees caustics, 2 the global, global
    // indirect and precomputed ones, 8 the volume map.
    void photonExitFrame(int freeFlags, char keep);
    void photonExit();
    // The "PHOT" body of the GI cache file: the filters, then the maps global, caustics, volume,
    // precomputed, global indirect, precomputed indirect. Loading reads at most budget bytes and
    // changes nothing unless the whole body is good: 1, or 0 when it is malformed.
    int save(cext_object* stream, char withKd) const;
    int load(cext_object* stream, RenderView& view, uint64_t budget);
    // Why the last load refused its body (a value that is not a finite number); null when it did
    // not, or when the stream itself failed.
    char const* loadError = nullptr;
    // Each map's statistics (maps without photons print nothing), then the filters.
    void displayInfo(PGTextStream& out, int flags);
    // Reverse tracing from the camera fills the global maps with the light the light-map surfaces
    // compute at each hit. 1 on success, 0 on failure or interruption.
    int buildLightMap(RenderView& view, AnimSceneLW* scene);
    // One reverse-tracing stage; the builder's go-on value (0 when interrupted).
    int buildLightMapCore(LightMapBuilder& builder);
    void updateMapsFlags(PhotonSettings const& s);
    // Samples the precomputed maps onto the energy caches of the objects that ask for baked maps
    // (cell sizes r1 for the precomputed map, r2 for the precomputed indirect one), once until
    // the caches are removed.
    void updatePhotonEnergyCache(RenderView& view, float r1, float r2);
    // The baking itself on all threads: 1 when every cache was made, 0 on failure or interruption.
    int photonNrgInit(RenderView& view, float r1, float r2);
    // With final-gather presampling on and a precomputed map, makes the objects that ask for it
    // emitters of the map's irradiance (search radius r0 on the finest level), once until the
    // caches are removed.
    void updatePhotonPresampledLight(RenderView& view, float r0);
    // The emitters on all threads: 1 when one was made, 2 otherwise.
    int photonPresampleInit(RenderView& view, float r0);
    void clearPhotonGeomCaches(SceneHolder const& holder);
    // Builds the emitter picker over the holder's groups when it is empty; drops it.
    void updatePhotonPicker(SceneHolder const& holder) {
        if (picker.empty()) picker.create(holder);
    }
    void clearPhotonPicker() { picker.free(); }

    // The maps in the order they are listed.
    PhotonMap* map(int index);
    static char const* mapName(int index);
    enum { mapCount = 6 };

    Photon sentinel; // every map's tree while it is empty
    illum_time_holder* timeWindow;
    MiscBuffer* photonBuffer = nullptr; // the running build's queues
    PhotonSettings const* settings;
    uint32_t cacheFlags = 1; // bit 0: the objects' energy caches are clear
    PhotonFilters filters;
    PhotonMap volume;
    PhotonMap caustics;
    PhotonMap global;
    PhotonMap globalIndirect;
    PhotonMapWithMip precomputed;
    PhotonMap precomputedIndirect;
    PhotonPicker picker;
    // The tree builds' scratch memory, kept from one map's build to the next of the same stage
    // (the global and the global indirect map) and released once the stage's trees are built,
    // unless keepKdWorkspace is set.
    PhotonKdWorkspace kdWorkspace;
    // Set while the caustics map is built when the global maps are built next, and while the
    // global maps are built when a precomputed map is made from them next: the next trees are then
    // built in the scratch memory and packs of the last ones (where they fit), which the frame has
    // touched already, instead of fresh memory whose every page faults on first touch. The
    // precache releases it after its tree, the frame at its end.
    bool keepKdWorkspace = false;
    // Whether this frame's photon builds have said that a background light's photons miss the
    // scene's unbounded shapes (said once a frame).
    bool skyMissesUnboundedSaid = false;
    // Whether this frame's photon builds have said that the background gives light that no
    // background light sends as photons (said once a frame).
    bool backgroundUnlitSaid = false;
    // Whether this frame's photon builds have named the lights that give direct light only and
    // send no photons (said once a frame).
    bool directOnlySaid = false;
    // A global map was asked for with no surface to gather it: said once.
    bool noGatherSaid = false;
    // Set while the caustics map is built when its filter is sized (and its cells made) by the
    // frame afterwards, not by the build.
    bool causticsSizedLater = false;
    // The caustics filter's sizing and cells, handed to the global build when its emission runs on
    // several threads: its calling thread does them before it emits, while the other threads
    // already emit (the emission reads neither). False when interrupted.
    std::function<bool()> beforeGlobalEmission;
    // Set while the density probes run beside other work on the calling thread: they then search
    // on that thread alone, the thread group being in use.
    bool probesOnCallingThread = false;

    // Builds a map's tree on the render threads with the settings' balance rules; 1 when a tree
    // exists afterwards, 0 when interrupted.
    int buildTree(PhotonMap* m, RenderView& view);

private:
    bool debugging(RenderView& view) const;
};

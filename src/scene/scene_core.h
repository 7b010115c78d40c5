// What the folders of the render library below the render scene read of it: the running
// instance's settings, text stream, debug flags and thread count, the frame's random seed and ray
// count, the scene store, and the global-illumination products of the frame (photon maps,
// irradiance cache, scattering samples, the GI frame window, the final-gather grids). The render
// scene (`Scene`, render/scene.h) derives from it and fills it. Plain members and inline accessors,
// so that a ray reads them through its root as directly as from the scene itself.
#pragma once

#include <cstdint>

#include "core/cube.h"
#include "scene/global_locality.h"
#include "scene/group_octree.h"
#include "scene/ray_counters.h"
#include "scene/render_host.h"
#include "scene/scene_holder.h"

class BitmapHolder;
class IrradianceOctree;
class ObjectHolder;
class PGTextStream;
class PhotonData;
class illum_time_holder;
class sss_data;
class wsettings;
struct FgCellsHolder;

class SceneCore : public SceneStoreOwner {
public:
    SceneCore(const SceneCore&) = delete;
    SceneCore& operator=(const SceneCore&) = delete;

    // The owning instance, as the renderer sees it (winstance::of gives the whole instance to
    // the code above the renderer).
    RenderHost& instance() const { return w; }
    wsettings& sett() const { return *w.settings(); }
    // The instance's debug flags, read as one 32-bit word.
    int* debug() const { return &w.debugFlags; }
    PGTextStream& pout() const { return w.out(); }
    int threads() const { return w.threadsCount(); }
    // One ray cast by the render thread of that number (the frame's ray count).
    void countRay(int thread) const { rayCounters_.add(thread); }
    uint32_t randomSeed() const { return randomSeed_; }

    // The photon maps and their search parameters; built at frame start by photonsInit.
    PhotonData& photonData() const { return *photons_; }
    IrradianceOctree& irradianceTree() const { return *irradiance_; }
    // The subsurface scattering samples, built at frame set-up for the translucent objects.
    sss_data& scatteringCache() const { return *scattering_; }
    // The GI frame window of an animation: earlier frames' caches blended into this frame's.
    illum_time_holder& timeWindow() const { return *timeWindow_; }
    // The render threads' hemisphere grids of final gathering, sized at frame set-up.
    FgCellsHolder& fgCells() const { return *fgCells_; }
    // The named registry of bitmaps; it lives as long as the scene and outlives its store, whose
    // groups link into it.
    BitmapHolder& bitmaps() const { return *bitmaps_; }

    // The scene store and its default group.
    SceneHolder& sh() const { return *holder_; }
    ObjectHolder* defaultHolder() const { return holder_->uh(); }
    GroupOctree* octree() const { return holder_->octree(); }
    // The box of the scene's main octree, and the sphere around it.
    Cube boundingBox() const { return holder_->octree()->boundingBox; }
    void getGILocality(GlobalLocalityInfo& info) const { info.init(boundingBox()); }

    // How strongly the light-map pass and the baked-indirect light sample the lights: a share of
    // the ray's weight (at most 1); 0 asks them for their cheapest estimate.
    float lmImportance = 0.0f;

protected:
    explicit SceneCore(RenderHost& owner) : w(owner) {}
    ~SceneCore() = default;

    RenderHost& w;
    illum_time_holder* timeWindow_ = nullptr;
    SceneHolder* holder_ = nullptr;
    PhotonData* photons_ = nullptr;
    IrradianceOctree* irradiance_ = nullptr;
    sss_data* scattering_ = nullptr;
    FgCellsHolder* fgCells_ = nullptr;
    BitmapHolder* bitmaps_ = nullptr;
    uint32_t randomSeed_ = 0;
    mutable RayCounters rayCounters_;
};

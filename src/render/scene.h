// The render scene of one program instance: the door through which the rest of the renderer
// reaches the settings, the text stream, the debug flags, the thread count, the scene time and
// the random seed; the owner of the scene store, the named views with their previews, the ray
// extension store and the background a ray meets when it hits nothing.
//
// Everything here runs on the scene-building thread, except checkKeys and respond, which render
// and worker threads call while a task runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/cube.h"
#include "core/misc_dynamic_stack.h"
#include "core/multi_byte_allocator.h"
#include "lights/sst_cache.h"
#include "scene/global_locality.h"
#include "shapes/ray_ext_holder.h"
#include "scene/ray_counters.h"
#include "render/scene_root_octree.h"
#include "render/wsettings.h"
#include "sampling/edge_detector.h"
#include "sampling/pixel_server_mode.h"
#include "scene/named_object_holder.h"
#include "scene/render_host.h"
#include "scene/scene_core.h"
#include "scene/scene_holder.h"
#include "shapes/shape_object.h"
#include "scene/shared_holder_hub.h"
#include "shading/tone_mapper.h"
#include "shapes/surface_interface.h"

struct RgbMulti;
class MShaderNode;
class IrradianceOctree;
class sss_data;
struct FgCellsHolder;

class RenderView;
class RaytraceTask;
class RootOctree;
class Environment;
class Light;
class ToneMapper;
class ImageSampler;
class ImageOversampler;
class Antialiaser;
class AnimSceneLW;
class Previewer;
class PvMode;
struct light_cache;
struct maintance_helper;
class PhotonData;
class illum_time_holder;
class BitmapHolder;
class FiberPackHolder;
class VertexMapHolder;

// What the lower folders read of the scene lives in SceneCore (scene/scene_core.h).
class Scene : public SceneCore {
public:
    explicit Scene(RenderHost& owner);
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    virtual ~Scene();

    // ---- The frame pipeline (frame_pipeline.cpp)
    // Makes sure the view has an image sampler and runs its irradiance pre-pass; 0 without one.
    virtual int doPrerender(RenderView& view);
    // Samples the prepared frame, shows it and saves it: 1 done, 2 rendered but the save failed,
    // below -1 interrupted (one code per sampling strategy), -1 when it cannot render at all.
    virtual int doRender(RenderView& view, AnimSceneLW* anim);
    // "*** Output : ", the render clock, the frame preparation, the preview window and the
    // empty-scene warnings. 1, or 0 when the preparation failed.
    virtual int initRender(RenderView& view);
    // Releases the frame state and the view's buffers. 1.
    virtual int exitRender(RenderView& view);

    // Ask every view's preview whether its close button was pressed: the given view's window is
    // closed after the current task, every other one at once. The or of the answers.
    virtual int destroyClosedPreviews(RenderView* view);
    // True to go on: no window closed, no interrupt on the text stream, the previewer responds.
    virtual bool checkKeys();
    virtual int maxRayRecurse() const { return sett().rays.recurseMax; }
    virtual void setActiveView(RenderView* view) { activeView_ = view; }
    virtual RenderView* getActiveView() const { return activeView_; }
    virtual float time() const { return time_; }
    virtual int frame() const { return frame_; }
    virtual void setSceneTime(int frame, float time) {
        frame_ = frame;
        time_ = time;
    }
    // Frees the group's content and deletes it from the store; null for an unknown name.
    virtual ObjectHolder* removeHolder(const char* name, ObjectHolder* group);
    // The interactive previewer with the bits of what changed: paused when keep is set, else
    // stopped.
    virtual void stopPreviewer(int bits, char keep);
    virtual RenderView* getDefaultView() const { return defaultView_; }

    // initRender and the view's screen; on failure the frame is released again. 1 or 0.
    int initScreenRender(RenderView& view);
    // The preparation stages in order; every failure prints its "!!! " line. 1 or 0.
    int frameInit(RenderView& view, int flags);
    // Releases the frame state (keep: between the sub-frames of a multi-pass render, only what
    // the subframe recompute flags name) and advances the random seed.
    void frameExit(int keep);
    // The next seed, so that no two frames share random streams.
    void advanceSeed();
    // Frees the per-frame ray tracing state; every group and view runs its exit.
    void exitRaytrace();
    void flush();
    // The scene-wide products, the groups and views, the octrees (0x100), the light table and
    // the per-thread stores (0x200). False when the octrees cannot be built.
    bool initRaytraceEarly(int flags);
    bool initRaytraceZ();
    // The buffers of the point lights' shadow rays, over the tree as the frame's stages left it.
    void preparePointLights();
    void initExitRaytraceGroups(int flags);
    // The octree upkeep of the frame (scene_maintance.cpp): made by initRaytraceZ, null outside
    // a frame. sceneMaintance is one cycle of the calling worker thread (true when threads of the
    // run still work); octreesMaintance compacts the octrees that need it, shared out among the
    // threads of the cycle.
    maintance_helper* maintenance() const { return maintenance_; }
    bool sceneMaintance(int thread) const;
    void octreesMaintance() const;
    // The finite-element energy stage: 1 when no surface asks for radiosity cells.
    int energyInit(RenderView& view);
    // The per-pixel sample pattern and the edge antialiaser for the image sampler kind.
    ImageOversampler* create_imagesampler() const;
    Antialiaser* create_antialiaser(ImageSampler const* sampler) const;
    // The edge tests after a one-sample pass, and the compiled edge tone mapper they read (null
    // outside a frame).
    EdgeDetector& edgeDetector() { return edgeDetector_; }
    ToneMapper const* compiledEdgeToneMapper() const { return compiledEdgeToneMapper_; }

    // Where area lights register their per-thread scratch needs.
    sst_cache* areaLightCache() { return &areaLightCache_; }
    // Set when a surface asks the lights for their direct light (any stage of the render, any
    // thread); the thread roots keep a pointer to it for their light loops.
    std::atomic<bool>* lightsAskedFlag() const { return &lightsAsked_; }
    // Raised by the distance fields of the scene when a ray's march ran out of steps; said once
    // at the end of the frame, cleared when a render starts.
    std::atomic<bool>* unfinishedFieldMarches() { return &unfinishedFieldMarches_; }
    // Milliseconds the stages of the frame being rendered took: photon maps (building, without
    // precaching), precaching of the precomputed maps, the irradiance pre-pass.
    struct StageTimes {
        uint32_t photonsMs = 0, precacheMs = 0, irradianceMs = 0;
    };
    StageTimes const& stageTimes() const { return stageTimes_; }

    // Drops the grids so that the next frame builds them for the current final-gather settings.
    void updateFgCells();
    // The global-illumination state (irradiance cache, photon maps, energy, scattering samples)
    // written to a file after a render and read back before one. Saving: 1, 0 when the file
    // cannot be written (said). Loading: 1 when the whole file was read, 0 otherwise (said).
    int saveGis(char const* fileName, int flags);
    int loadGis(char const* fileName, RenderView& view);
    // Drops the photon data's emitter picker (it is built again at the next frame).
    void clearPhotonPicker();
    // The named registry of miscellaneous shared objects (sky models and the like), kept like the
    // bitmaps.
    MiscSharedObjectHolder& sharedObjects() const { return *sharedObjects_; }
    // The named fibre packs and vertex maps, kept like the shared objects.
    FiberPackHolder& fiberPacks() const { return *fiberPacks_; }
    VertexMapHolder& vertexMaps() const { return *vertexMaps_; }

    void removeHolders() { holder_->initHolder(); }
    // Deletes unused groups (1 empty groups, 2 groups of nodes without instances).
    void removeUnusedHolders(int flags) { holder_->flushGroups(flags); }

    // Views. A null or empty name is the default view; an unknown name gives null, or with create
    // a new view whose window cascades from the previous ones.
    RenderView* findView(const char* name, bool create);
    void delView(const char* name);
    // True unless an asynchronous previewer process reports an interruption.
    bool respond() const;
    // The interactive previewer; a view's preview mode is given through setPreviewer, while the
    // previewer is stopped (the view deletes its previous mode).
    Previewer& previewer() const { return *previewer_; }
    Previewer* setPreviewer(RenderView* view, PvMode* mode);
    // Every view, keyed views first, each list in insertion order.
    template <class F> void forEachView(F f) const {
        for (NamedObjectInfo* e = views_.names.firstNamed(); e; e = e->next)
            f(static_cast<RenderView*>(e->object));
        for (NamedObjectInfo* e = views_.names.firstUnnamed(); e; e = e->next)
            f(static_cast<RenderView*>(e->object));
    }
    // Every view's description, in the order of forEachView.
    void displayViews(PGTextStream& out) const;
    int viewWindowCount() const { return viewWindowCounter_; }

    // What every ray root copies: the traced octree, the compiled ray tone mapper and environment,
    // the background light and the background object.
    RootOctree const* rootOctree() const { return rootOctree_; }
    void setRootOctree(RootOctree const* tree) { rootOctree_ = tree; }
    ToneMapper const* compiledToneMapper() const { return compiledToneMapper_; }
    Environment const* compiledEnvironment() const { return compiledEnvironment_; }
    Light* backgroundLight() const { return backgroundLight_; }
    ShapeObject const& backgroundObject() const { return background_; }
    ray_ext_holder& rayExtensions() { return rayExt_; }
    z_tone_mapper const& depthMapping() const { return depthMapping_; }
    z_tone_mapper& depthMapping() { return depthMapping_; }
    float motionBlur() const { return motionBlur_; }
    void setMotionBlur(float span) { motionBlur_ = span; }
    // The scene octree whose per-thread walk records render threads use; null outside a frame.
    Octree* sceneOctree() const { return rootOctree_ ? rootTree_.tree() : nullptr; }
    // The frame's lights, every group's in group order; empty outside a frame.
    PixelServerMeta& pixelOrder() { return pixelOrder_; }
    PixelServerMeta const& pixelOrder() const { return pixelOrder_; }

    // Frees what depends on the thread count before the count changes.
    void freeThreadsDependent();
    // Rebuilds what depends on the thread count; 1 on success.
    int defaultsThreadDependent() {
        holder_->initHolder();
        dropCompiled();
        return 1;
    }
    void defaultsExceptView();
    void defaultsView();
    // Releases the scene-wide nodes (the links become null) after the thread-dependent state;
    // only destruction or defaultsExceptView may follow.
    void freeAll();

    // Scene-wide nodes. A null node is replaced by a neutral one; each setter drops the compiled
    // products, which the next recreateGlobalSceneObjects() builds again, all together.
    void setEnvironment(MShaderNode* node);
    void setBackground(MShaderNode* node, Light* light);
    // The post-processing node applied to every rendered image (null: none); nothing compiled
    // depends on it.
    void setPostProcessor(MShaderNode* node);
    void setRayToneMapper(MShaderNode* node);
    // The tone mapper the edge detector compares pixels through.
    void setEdgeToneMapper(MShaderNode* node);
    // Tells the previous background light it no longer is one, then the new one that it is.
    void setBackgroundLight(Light* light);
    void recreateGlobalSceneObjects();
    MShaderNode* rayToneMapperNode() const { return rayToneMapperNode_; }
    MShaderNode* edgeToneMapperNode() const { return edgeToneMapperNode_; }
    MShaderNode* backgroundNode() const { return backgroundNode_; }
    MShaderNode* environmentNode() const { return environmentNode_; }
    MShaderNode* postProcessorNode() const { return postProcessorNode_; }
    // The compiled ray tone mapper over the sample's active channels, then the depth mapping of
    // its distance. The products must exist (they do once a frame is initialised).
    void tonemap(RgbMulti& sample) const;
    // The surface flags of all geometry and the environment; 0x2 only with 0x400 or 0x800.
    int getGlobalSurfaceFlags() const;
    // The extra buffers a frame needs.
    int getXtraBufferFlags() const;

    // ---- Lights
    // Frame start: the scene store's flat light cache over every group's lights (kept when it
    // exists); 0 for a scene without lights. Debug flag 0x200 prints "DBG init light cache".
    int initLightCache();

    // Ray casts through the instance's compute engines: the rays of the two maps (directions and
    // origins, both given) or else the view's camera rays through the lens point. rayCastZ fills
    // the result with hit distances, rayCastHit with hit positions (FLT_MAX where nothing was
    // hit); the result keeps its class (a copy converts). 1 on success, 0 on failure.
    int rayCast(RaytraceTask& task, vec2d const& lensPoint, Bitmap* directionMap, Bitmap* positionMap,
                RenderView* view);
    int rayCastZ(Bitmap* result, vec2d const& lensPoint, Bitmap* directionMap, Bitmap* positionMap,
                 RenderView* view);
    int rayCastHit(Bitmap* result, vec2d const& lensPoint, Bitmap* directionMap, Bitmap* positionMap,
                   RenderView* view);
    // A colour whose mean is not above 0 deletes the named group (the deletion's result);
    // otherwise the named group (made when missing) is emptied and holds exactly one ambient
    // light of that colour: 1, or 0 when the group or the light cannot be had.
    int setAmbientLight(rgb const& colour, const char* name);

private:
    // What the scene store asks of its owner.
    OctreeBuildSettings const* storeOctreeSettings() const override { return &sett().octree; }
    int storeInstanceRecurse() const override { return sett().instanceRecurse; }
    float storeInstanceOctreeWeight() const override { return sett().instanceOctreeWeight; }
    void storeEnergyGone() override { clearPhotonPicker(); }

    void dropCompiled();
    // The stages whose structures come with later global illumination: each answers whether the
    // frame may go on, doing nothing when the scene asks nothing of it.
    int irradianceStage(RenderView& view);
    int scatteringStage(RenderView& view);
    // After the sampling: the warning of a black picture whose surfaces all left out the lights.
    void warnIfNoSurfaceTakesDirectLight(RenderView& view);
    static void link(MShaderNode*& place, MShaderNode* node);

    class ViewHolder : public NamedObjectHolder<RenderView> {
    public:
        void free_object(RenderView* view) override;
    };

    VertexMapHolder* vertexMaps_ = nullptr;
    FiberPackHolder* fiberPacks_ = nullptr;
    MiscSharedObjectHolder* sharedObjects_ = nullptr;
    ray_ext_holder rayExt_;
    ViewHolder views_;
    Previewer* previewer_ = nullptr;
    RenderView* defaultView_ = nullptr;
    RenderView* activeView_ = nullptr;
    float time_ = 0.0f;
    int32_t frame_ = 0;
    StageTimes stageTimes_;
    // A render began with the current seed and no frame exit has advanced it since.
    bool seedUsed_ = false;
    int32_t viewWindowCounter_ = 0;
    mutable std::atomic<bool> lightsAsked_{false}; // since the render began
    std::atomic<bool> unfinishedFieldMarches_{false};
    float motionBlur_ = 0.0f;
    z_tone_mapper depthMapping_;
    EdgeDetector edgeDetector_;
    ToneMapper const* compiledToneMapper_ = nullptr;
    ToneMapper const* compiledEdgeToneMapper_ = nullptr;
    Environment const* compiledEnvironment_ = nullptr;
    Light* backgroundLight_ = nullptr;
    ShapeObject background_{nullptr, 0.0f, nullptr, nullptr, nullptr};
    RootOctree const* rootOctree_ = nullptr;
    maintance_helper* maintenance_ = nullptr;
    SceneRootOctree rootTree_;
    MiscDynamicStack scratch_;
    // Scratch regions of the area lights; outlives the store, whose lights unlink from it.
    sst_cache areaLightCache_;
    PixelServerMeta pixelOrder_;
    MShaderNode* rayToneMapperNode_ = nullptr;
    MShaderNode* edgeToneMapperNode_ = nullptr;
    MShaderNode* backgroundNode_ = nullptr;
    MShaderNode* environmentNode_ = nullptr;
    MShaderNode* postProcessorNode_ = nullptr;
    // Where the compiled products live, and the uses of the shared objects they refer to; both
    // are emptied together.
    MultiByteAllocator globalObjects_{65536, 32, 8};
    ObjectHolderSharedLinks globalLinks_;
    // What a ray that hits nothing meets while no background node compiles a surface of its own.
    Surface neutralBackground_;
};

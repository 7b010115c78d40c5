// One frame from the render command to the saved image: preparation stages in their order, the
// choice of sampling strategy, progress and failure lines, result codes, and the tear-down.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "core/terminate_request.h"
#include "gi/direct_only_lights.h"
#include "gi/fg_cells.h"
#include "gi/final_gatherer.h"
#include "gi/illum_time_holder.h"
#include "gi/irradiance_octree.h"
#include "gi/mlt_engine.h"
#include "gi/photon_data.h"
#include "scene/render_host.h"
#include "platform/text_stream.h"
#include "render/animated_scene_calls.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "lights/light.h"
#include "sampling/scene_maintance.h"
#include "sampling/image_sampler.h"
#include "scene/group_octree.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "surfaces/sss_data.h"
#include "surfaces/surface.h"

namespace {

enum : int {
    stagePhotons = 0x31F,
    stageOctrees = 0x100,
    stageRaytrace = 0x200,
    stageExit = 0x400,
    stageScattering = 0x1300,
    stageEnergy = 0x2300,
    stageIrradiance = 0x4300,
    fullFrame = 0x731F,
};

enum : int { debugStages = 0x2, debugOutput = 0x4, debugCaches = 0x200 };

// f(ShapeObject&) for every render object of every group of the store.
template <class F> void forEachObject(SceneHolder& store, F f) {
    for (SceneHolder::GroupElement* e = store.firstGroup(); e; e = e->next) {
        if (!e->group) continue;
        MultiAllocatorBiDir<ShapeObject>& objects = e->group->objects;
        MultiAllocatorSmallBase::Pointer p;
        if (!objects.init_firstl(&p)) continue;
        for (ShapeObject* o = objects.current(&p); o; o = objects.next(&p))
            f(*o);
    }
}

// What the multipass strategies ask of the scene between the passes of one view's frame.
class FramePasses : public ImageSamplerScene {
public:
    FramePasses(Scene& s, RenderView& v, AnimSceneLW* a) : scene(s), view(v), anim(a) {}
    bool frameInit() override { return scene.frameInit(view, fullFrame) != 0; }
    void frameExit() override { scene.frameExit(1); }
    // Without an animated scene nothing moves: every time shows the same static scene. An
    // animated scene moves its items to the frame's time shifted by the pass's time.
    bool setTime(float time) override {
        if (!anim) return true;
        const AnimatedSceneCalls* calls = animatedSceneCalls();
        if (!calls) return false;
        calls->setFrameShift(*anim, time);
        return calls->update(*anim, scene, true) != 0;
    }

private:
    Scene& scene;
    RenderView& view;
    AnimSceneLW* anim;
};

} // namespace

// ---------------------------------------------------------------- the view's side

int RenderView::render(AnimSceneLW* anim) {
    if (!sc.initScreenRender(*this)) return -1;
    return sc.doRender(*this, anim);
}

int RenderView::frameInit(int flags) {
    return sc.frameInit(*this, flags);
}

// ---------------------------------------------------------------- preparation

int Scene::initScreenRender(RenderView& view) {
    // Before any stage: a size no buffer can hold would otherwise fail after the octrees and
    // photon maps were built, or not fail at all.
    if (!view.renderSizeFits()) return 0;
    uint64_t const screens = view.screensMade();
    if (initRender(view)) {
        // The frame's irradiance pre-pass makes the screen when there is none and writes nothing
        // into it: the render takes that screen as it is, cleared and of this frame's size, with
        // a sampler of its own, instead of making and clearing another.
        if (view.screensMade() != screens ? view.initSampler() : view.initScreen()) return 1;
        // Buffers that a request to end the program stopped while they were cleared: the
        // interruption's own line says what happened.
        if (!terminate_request::pending())
            view.pout() << "!!! Cannot allocate the render buffers (" << static_cast<int>(view.cd.renderWidth)
                        << "x" << static_cast<int>(view.cd.renderHeight) << ")" << pgtsEndLine;
    }
    exitRender(view);
    return 0;
}

int Scene::initRender(RenderView& view) {
    wsettings const& s = sett();
    if (s.outputName.c_str() && *s.outputName.c_str()) {
        t_string name;
        view.getOutputName(name, frame(), nullptr);
        view.pout() << "*** Output : " << (name.c_str() ? name.c_str() : "") << pgtsEndLine;
    }
    view.renderStart = w.clock();
    view.renderTime = 0;
    rayCounters_.reset(threads());
    lightsAsked_.store(false, std::memory_order_relaxed);
    unfinishedFieldMarches_.store(false, std::memory_order_relaxed);
    view.preview.clearStopped();
    // A frame left prepared by the previous render has not been through its exit, which gives
    // every frame fresh random streams: advance the seed here instead.
    if (seedUsed_) advanceSeed();
    // The scattering samples of the previous render were lit by its scene; a tree read from a GI
    // file is kept for the render it was read for.
    if (!scattering_->loadedFromFile()) scattering_->free();
    stageTimes_ = StageTimes();
    if (!frameInit(view, fullFrame)) return 0;
    // A camera kind this build cannot make would leave the sampler without rays.
    if (!view.camera()) {
        pout() << "!!! Cannot initialize the camera of the view" << pgtsEndLine;
        return 0;
    }
    view.openPreview();
    SceneStats stats;
    holder_->stats(&stats);
    if (stats.objects == 0) pout() << "**! No objects in scene." << pgtsEndLine;
    if (stats.lights == 0) pout() << "**! No direct lights in scene." << pgtsEndLine;
    // Rays stop descending at the depth the instanced group's limit sets when the group is made;
    // what lies deeper is not drawn, which the picture alone does not tell.
    InstanceBeyondNestingLimit deep = findInstanceBeyondNestingLimit(holder_->firstNode());
    if (deep.node)
        pout() << "**! Instances of group '" << deep.node->name.c_str() << "' inside group '"
               << deep.holder->name.c_str() << "' are not drawn"
               << (deep.lit ? " and their lights give no light" : "")
               << ": instances nest deeper than sett instanceRecurse " << deep.node->nestingLimit
               << " (as it was when '" << deep.node->name.c_str() << "' was made) lets rays go"
               << pgtsEndLine;
    return 1;
}

int Scene::frameInit(RenderView& view, int flags) {
    PGTextStream& out = pout();
    seedUsed_ = true;
    if (*debug() & debugStages) out << "DBG render_init" << pgtsEndLine;
    if (!initRaytraceEarly(flags)) {
        out << "!!! Cannot initialize raycache" << pgtsEndLine;
        return 0;
    }
    // The irradiance cache fits itself to the scene (its samples stay when the scene did not
    // move); the GI frame window moves to this frame and reads the earlier frames it blends.
    if (irradiance_->renderEarlyInit() != 0) {
        out << "!!! Irradiance gradients failed to initialize" << pgtsEndLine;
        return 0;
    }
    timeWindow_->initFrame(frame(), view);
    uint32_t const photonsStart = w.clock();
    int const photonsDone = (flags & stagePhotons) ? photons_->photonsInit(view, nullptr, flags) : 1;
    if (flags & stagePhotons) {
        uint32_t const spent = w.clock() - photonsStart;
        uint32_t const precache = std::min(spent, photons_->precacheMs);
        stageTimes_.precacheMs += precache;
        stageTimes_.photonsMs += spent - precache;
    }
    if (photonsDone < 1) {
        out << "!!! Cannot render photon maps" << pgtsEndLine;
        return 0;
    }
    if ((flags & stageEnergy) && energyInit(view) < 1) {
        out << "!!! Cannot compute finite element radiosity coefficients" << pgtsEndLine;
        return 0;
    }
    uint32_t const irradianceStart = w.clock();
    bool const irradianceDone = !(flags & stageIrradiance) || irradianceStage(view);
    stageTimes_.irradianceMs += w.clock() - irradianceStart;
    if (!irradianceDone) {
        out << "!!! Cannot prerender irradiance" << pgtsEndLine;
        return 0;
    }
    if ((flags & stageScattering) && !scatteringStage(view)) {
        out << "!!! Cannot precompute irradiance for SSS" << pgtsEndLine;
        return 0;
    }
    photons_->updatePhotonPicker(*holder_);
    preparePointLights();
    return 1;
}

void Scene::preparePointLights() {
    rootTree_.dropPointBuffers();
    Octree* tree = rootTree_.tree();
    if (rootOctree_ != &rootTree_ || !tree) return;
    // Shapes copied into the tree's memory may move with it; their lights walk.
    if (tree->settings && (tree->settings->flags & OctreeBuildSettings::flagShapeCopies)) return;
    light_cache const& lights = holder_->lightCache;
    void const* keys[SceneRootOctree::maxPointBuffers];
    vec points[SceneRootOctree::maxPointBuffers];
    int n = 0;
    for (uint64_t i = 0; i < lights.length && n < SceneRootOctree::maxPointBuffers; i++) {
        Light const* light = lights.entries[i] ? lights.entries[i]->light : nullptr;
        if (light && light->fixedShadowPoint(&points[n])) keys[n++] = light;
    }
    rootTree_.addPointBuffers(keys, points, n, threads());
}

void Scene::clearPhotonPicker() {
    photons_->clearPhotonPicker();
}

bool Scene::initRaytraceEarly(int flags) {
    recreateGlobalSceneObjects();
    initExitRaytraceGroups(flags & stageOctrees);
    bool result = (flags & stageOctrees) ? initRaytraceZ() : true;
    initExitRaytraceGroups(flags & ~stageOctrees);
    if (!(flags & stageRaytrace)) return result;

    // A scene without lights has an empty cache; that is no failure (the render warns).
    initLightCache();
    if (*debug() & debugCaches) pout() << "DBG shared buffers" << pgtsEndLine;
    int n = threads() > 0 ? threads() : 1;
    scratch_.init(static_cast<unsigned long>(n));
    // Without the regions area lights still render, only without sharing cells.
    if (!areaLightCache_.alloc(n)) pout() << "**! No memory for the area light cache" << pgtsEndLine;
    // The grids of final gathering, one pack per render thread (kept between the passes of a
    // multi-pass frame); the gather counts start from zero with every frame and pass.
    misc_settings const& m = sett().misc;
    if (!fgCells_->update(m.fgRays.minSamples, m.raysNMultiplier, n)) return false;
    fgCells_->clearGathers();
    if (!rayExt_.alloc(n, maxRayRecurse())) return false;
    return result;
}

bool Scene::initRaytraceZ() {
    rootOctree_ = nullptr;
    rootTree_.dropPointBuffers();
    if (!maintenance_) maintenance_ = new (std::nothrow) maintance_helper;
    if (!maintenance_ || !maintenance_->initOctrees(*holder_)) return false;
    // Rays walk the global octree; an empty one is never walked.
    Octree* tree = holder_->octree()->tree;
    if (tree && (tree->core.root || tree->core.staticList)) {
        rootTree_.link(tree);
        rootOctree_ = &rootTree_;
    }
    return true;
}

void Scene::initExitRaytraceGroups(int flags) {
    for (SceneHolder::GroupElement* e = holder_->firstGroup(); e; e = e->next)
        if (e->group) e->group->initExitRaytrace(flags);
    auto visit = [&](NamedObjectInfo* e) {
        for (; e; e = e->next)
            static_cast<RenderView*>(e->object)->initExitRaytrace(flags);
    };
    visit(views_.names.firstNamed());
    visit(views_.names.firstUnnamed());
}

int Scene::energyInit(RenderView& view) {
    (void)view;
    bool asked = false;
    forEachObject(*holder_, [&](ShapeObject& o) {
        if (o.shape && o.surface && o.surface->radiositySize() > 0.0f) asked = true;
    });
    return asked ? 0 : 1;
}

// Surfaces that gather through the irradiance gradients (flag 0x100) need the pre-pass.
int Scene::irradianceStage(RenderView& view) {
    return irradiance_->renderInit(view);
}

// Subsurface samples for the objects whose surface has a mean free path (none: nothing to do).
int Scene::scatteringStage(RenderView& view) {
    std::vector<ShapeObject*> objects;
    forEachObject(*holder_, [&](ShapeObject& o) {
        if (o.shape && o.surface && o.surface->scatteringMfp() > 0.0f) objects.push_back(&o);
    });
    if (objects.empty()) return 1;
    wsettings const& w = sett();
    sss_settings s;
    s.dipoles.realMin = w.sssErr3;
    s.dipoles.virtualMin = w.sssErr4;
    s.samplesPerLeaf = w.sssSamplesPerLeaf;
    s.maxLevel = w.sssMaxLevel;
    s.epsilon = w.sssErr1;
    s.spacingFactor = w.sssErr2;
    return scattering_->scattering_init(view, objects.data(), objects.size(), s);
}

namespace {

// What the pre-pass asks of the irradiance cache.
class PrerenderOctree : public PrerenderCache {
public:
    explicit PrerenderOctree(IrradianceOctree& c) : cache(c) {}
    void setNeighbourThreshold(float threshold) override { cache.neighbourThreshold = threshold; }
    void clearContrastStatistics() override {
        cache.statCount = 0;
        cache.statMax = 0.0f;
        cache.statSum = 0.0f;
    }
    long sampleCount() const override { return static_cast<long>(cache.sampleCount()); }
    void set_max_neighbour() override { cache.set_max_neighbour(); }
    void passDone() override { cache.placeDeferred(); }

private:
    IrradianceOctree& cache;
};

} // namespace

int Scene::doPrerender(RenderView& view) {
    // The frame is prepared before the view's screen is made for it, and the pre-pass walks the
    // screen's pixels: the first frame of a view makes it here, and the render keeps it.
    if (!view.screen() && !view.initScreen()) return 0;
    view.allocSampler(0);
    ImageSampler* is = view.sampler();
    if (!is) return 0;
    wsettings const& s = sett();
    PrerenderOctree cache(*irradiance_);
    // Each pass places its samples in pixel order at its end, so that the cache, and the picture
    // made from it, do not depend on the threads.
    irradiance_->beginDeferring(threads());
    int const result = is->prerender(s.prerenderValue, s.prerenderInt, s.prerenderFloat, cache);
    irradiance_->endDeferring();
    return result;
}

// ---------------------------------------------------------------- rendering

namespace {

// Every channel of every pixel of the rendered colour is exactly 0; false without a picture.
bool blackPicture(RenderView const& view) {
    BitmapFloatRGB const* c = view.screenRgb();
    if (!c) return false;
    for (int y = 0; y < c->height(); ++y)
        for (int x = 0; x < c->width(); ++x) {
            rgb const& p = c->at(x, y);
            if (p.r != 0.0f || p.g != 0.0f || p.b != 0.0f) return false;
        }
    return true;
}

} // namespace

// Gathering surfaces that give indirect light only, in a scene where nothing else gives light,
// make a black picture however strong the lights are: a frame with such surfaces, whose lights no
// surface asked for their direct light, and that came out black says so.
void Scene::warnIfNoSurfaceTakesDirectLight(RenderView& view) {
    if (lightsAsked_.load(std::memory_order_relaxed)) return;
    light_cache const& lights = holder_->lightCache;
    if (lights.length == 0 || !lights.entries || !lights.entries[0]) return;
    if (!(getGlobalSurfaceFlags() & FG_USES_FINAL_GATHER) || !blackPicture(view)) return;
    // Lights that send no photons leave these surfaces black whatever they are: they are the
    // cause to name.
    std::string directOnly = directOnlyLights(*holder_);
    if (!directOnly.empty()) {
        view.pout() << "**! The picture is black: its surfaces show the photons' light, and its lights give "
                       "direct light only and send no photons (fade around such a light sends them): "
                    << directOnly.c_str() << pgtsEndLine;
        return;
    }
    view.pout()
        << "**! The picture is black: no surface takes the lights' direct light (stat, qStat and gStat "
           "give indirect light only) and nothing emits light; statd, qStatD or a diffuse model with "
           "direct light add it (help surface)"
        << pgtsEndLine;
}

int Scene::doRender(RenderView& view, AnimSceneLW* anim) {
    wsettings const& s = sett();
    PGTextStream& out = view.pout();
    if (s.renderMode == 2) {
        // The path engine renders the whole frame itself; a stop by the user ends its mutations
        // and the picture gathered so far is saved like a finished one.
        // Over an exposure spread in time it renders the exposure in passes, as path tracing does.
        FramePasses frames(*this, view, anim);
        if (!mlt_engine::mlt(view, &frames)) return -1;
    } else {
        out << "*** Raytracing in progress (" << static_cast<int>(view.cd.renderWidth) << "x"
            << static_cast<int>(view.cd.renderHeight) << ")" << pgtsEndLine;

        ImageSampler& is = *view.sampler();
        FramePasses frames(*this, view, anim);
        int kind = s.imageSamplerKind;
        // Only the total* image samplers render the exposure in passes; the others sample one
        // time, and a moving scene would render sharp without a word.
        if (motionBlur_ > 0.0f && kind < 100)
            out << "**! The scene moves during the exposure (motion blur is on) but the image sampler cannot "
                   "blur: "
                   "moving items render sharp. A total* image sampler renders the motion (sett imageSampler "
                   "totalUniform 4, for one)"
                << pgtsEndLine;
        int step = s.underSample;
        bool passes = s.imageSamplerMultiPass || motionBlur_ > 0.0f;
        // A strategy that ends early was stopped by the user or could not run; the latter says so.
        auto stopped = [&](int code) {
            if (!view.preview.stoppedByUser()) out << "!!! Cannot run the image sampler" << pgtsEndLine;
            return code;
        };
        if (kind < 100) {
            if (step == 1) {
                if (!is.sample_simple()) return stopped(-2);
            } else {
                if (!is.sample_undersample(step)) return stopped(-3);
            }
        } else if (step == 1) {
            if (kind == 106) {
                if (!is.sample_random_multipass(&frames)) return stopped(-4);
            } else if (passes) {
                if (!is.sample_multipass_dof(&frames)) return stopped(-5);
            } else {
                if (!is.sample_dof()) return stopped(-6);
                is.submit_weights();
            }
        } else {
            if (kind == 106) {
                if (!is.sample_random_multipass(&frames)) return stopped(-7);
            } else if (passes) {
                if (!is.sample_undersample_multipass_dof(&frames, step)) return stopped(-8);
            } else {
                if (!is.sample_undersample_dof(step)) return stopped(-9);
                is.filter_undersampled();
                is.submit_weights();
            }
        }
        is.post_submit_weights();
        warnIfNoSurfaceTakesDirectLight(view);
    }
    // The system may refuse some of the threads: the passes then ran on those that started.
    if (EasyThreadsGroup* group = w.threadGroup())
        if (group->fellBack())
            out << "**! Only " << group->threadsRan() << " of " << threads()
                << " render threads could be started" << pgtsEndLine;

    view.renderTime = w.clock() - view.renderStart;
    view.renderStart = 0;
    w.lastFrame.rendered = true;
    w.lastFrame.renderTimeMs = view.renderTime;
    w.lastFrame.rays = rayCounters_.total();
    w.lastFrame.threads = threads();
    w.lastFrame.photonsMs = stageTimes_.photonsMs;
    w.lastFrame.precacheMs = stageTimes_.precacheMs;
    w.lastFrame.irradianceMs = stageTimes_.irradianceMs;
    w.allFrames.frames++;
    w.allFrames.renderTimeMs += view.renderTime;
    w.allFrames.rays += w.lastFrame.rays;
    w.allFrames.photonsMs += stageTimes_.photonsMs;
    w.allFrames.precacheMs += stageTimes_.precacheMs;
    w.allFrames.irradianceMs += stageTimes_.irradianceMs;
    view.displayRenderTime();
    // Whether the frame's indirect light came from a loaded or kept cache shows in how many
    // hemispheres it still had to gather.
    if (getGlobalSurfaceFlags() & FG_USES_FINAL_GATHER)
        out << "*** Final gathers : " << static_cast<unsigned long>(fgCells_->gathers()) << pgtsEndLine;
    if (*debug() & debugOutput) out << "DBG preview refresh" << pgtsEndLine;
    view.update();
    view.preview.freeBuffers();
    // Once per frame, however many rays it concerned: the render threads have ended.
    if (unfinishedFieldMarches_.exchange(false, std::memory_order_relaxed))
        out << "**! Rays marching through a distance field ran out of steps before they met its surface or "
               "left "
               "it: an expression that does not bound the distance to its surface is not seen there"
            << pgtsEndLine;
    out << "*** Frame rendering done." << pgtsEndLine;
    if (*debug() & debugOutput) out << "DBG save output" << pgtsEndLine;
    // The frame is done either way; only the picture may be missing.
    if (!s.outputName.c_str() || !*s.outputName.c_str()) {
        out << "**! No output file name set (sett outputTo): the rendered image is not saved" << pgtsEndLine;
        return 1;
    }
    if (view.saveScreen(s.outputName.c_str(), s.outputOptions, static_cast<char>(s.buffersMask & 1)))
        return 1;
    out << "**! Failed to save rendered image" << pgtsEndLine;
    w.failedSaves++;
    return 2;
}

// ---------------------------------------------------------------- tear-down

int Scene::exitRender(RenderView& view) {
    frameExit(0);
    view.freeBuffers();
    return 1;
}

void Scene::frameExit(int keep) {
    if (!keep) exitRaytrace();
    int recompute = sett().subframeRecomputeFlags;
    if (!keep || (recompute & subframeReleaseScattering)) {
        if (*debug() & debugOutput) pout() << "DBG scattering exit" << pgtsEndLine;
        scattering_->scattering_exit();
    }
    if (*debug() & debugOutput) pout() << "DBG photon exit" << pgtsEndLine;
    photons_->photonExitFrame(recompute, static_cast<char>(keep));
    // The final-gather cache goes between sub-frames only when its own flag asks for it: a
    // sub-frame that rebuilds the photon maps alone keeps the gathers made so far.
    if (!keep || (recompute & subframeReleaseFinalGather)) irradiance_->ilumtree_exit();
    advanceSeed();
    seedUsed_ = false;
}

// Every frame gives every thread fresh random streams. The step is the same for any thread
// count (room for the most threads there can be), so that the frames after the first draw the
// same per-pixel and per-batch streams on any number of threads.
void Scene::advanceSeed() {
    randomSeed_ += 2u * static_cast<uint32_t>(c_thread_base::maxThreads());
}

void Scene::updateFgCells() {
    fgCells_->free();
}

void Scene::exitRaytrace() {
    fgCells_->free();
    rayExt_.free();
    scratch_.free();
    areaLightCache_.free();
    rootOctree_ = nullptr;
    rootTree_.dropPointBuffers();
    delete maintenance_;
    maintenance_ = nullptr;
    initExitRaytraceGroups(stageExit);
}

void Scene::flush() {
    exitRaytrace();
    holder_->flush();
}

void Scene::freeThreadsDependent() {
    stopPreviewer(17, 0);
    frameExit(0);
    if (*debug() & debugOutput) pout() << "DBG objs.free_holder()" << pgtsEndLine;
    holder_->freeHolder();
    if (*debug() & debugOutput) pout() << "DBG Globals clear" << pgtsEndLine;
    dropCompiled();
    if (*debug() & debugOutput) pout() << "DBG Pointers clear" << pgtsEndLine;
}

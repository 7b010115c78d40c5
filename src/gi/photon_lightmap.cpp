// The light-map build: camera rays whose light-map surfaces store the light at each hit in the
// global maps, spread over an animation's frames by moving the camera as the build goes on.
#include <cfloat>
#include <cmath>

#include "core/direction_gen.h"
#include "core/prand.h"
#include "gi/photon_data.h"
#include "gi/photon_map_builder.h"
#include "gi/photon_settings.h"
#include "platform/text_stream.h"
#include "render/animated_scene_calls.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "sampling/scene_maintance.h"
#include "sampling/camera.h"
#include "shapes/ray.h"

// Builds the global light maps in up to two passes over the same points. buildLightMap prepares
// the maps and calls buildLightMapCore, which has each thread trace camera rays in run. The first
// pass adds points; kd trees are then built, because the second pass looks up existing points in
// them and adds its hits there. In animation mode the threads share one progress value, from which
// thread 0 picks the frame and moves the camera while the others wait. A goOn of 0 means failure
// or interruption, and any other value lets the build carry on.
bool radicalInverseStep(float& x, float inverse) {
    float next = radicalInverseNext(x, inverse, -1.0f);
    if (next < 0.0f) return false;
    x = next;
    return true;
}

LightMapBuilder::LightMapBuilder(PhotonData& o, RenderView& v) : MapBuilder(o, v) {}

// Cuts the progress into whole steps over the range plus one step, which gives the last frame a
// share of the rays too. For 0 to 50 by 10 at 0.5 the span is 60 and the frame 30; for 10 to 20 by
// 5 at 0.99 the span is 15, e is 14 and the frame 20.
int32_t LightMapBuilder::frameAt(int32_t first, int32_t last, int32_t step, float progress) {
    if (step < 1) step = 1;
    // Written as a negation so that a NaN progress also becomes 0.
    if (!(progress > 0.0f)) progress = 0.0f;
    if (progress > 1.0f) progress = 1.0f;
    const int64_t span = (last > first ? static_cast<int64_t>(last) - first : 0) + step;
    const int64_t e = static_cast<int64_t>(static_cast<double>(span) * progress);
    int64_t frame = first + e - e % step;
    // The end of the build reaches one step past the range.
    if (last >= first && frame > last) frame = last;
    return frame > INT32_MAX ? INT32_MAX : static_cast<int32_t>(frame);
}

// Fetches the camera again after the move, since the view may then hold another one. Without a
// camera goOn drops to 0, which ends the loop of every thread and makes the pass return failure.
bool LightMapBuilder::moveToFrame(int32_t frame) {
    currentFrame = frame;
    animatedSceneCalls()->moveTo(*animScene, frame, nullptr);
    animatedSceneCalls()->addActiveCamera(*animScene, view, false, false);
    camera = view.camera();
    if (camera) return true;
    view.scene().pout() << "!!! Cannot build a light map without a camera" << pgtsEndLine;
    goOn.store(0);
    return false;
}

// Called by thread 0 only. The raised flag sends the other threads to the first meeting, so none
// is tracing while the camera moves; they go on after the second.
void LightMapBuilder::changeFrame(int32_t frame) {
    frameChange.store(true, std::memory_order_release);
    meeting.meet();
    // A build that has ended may have let a thread go without waiting for it: nothing moves then.
    if (goOn.load() > 0) moveToFrame(frame);
    // Lowered before the second meeting: a released thread that still saw it raised would enter
    // another meeting.
    frameChange.store(false, std::memory_order_release);
    meeting.meet();
}

void LightMapBuilder::run(int thread) {
    Scene const& sc = view.scene();
    RayRoot root;
    // The second pass shifts the seed by the thread count so that it does not repeat the first
    // pass: with seed 7 and 4 threads, 7 becomes 11.
    root.init(thread, static_cast<int>(sc.randomSeed()) + ((mode & modeSecondStage) ? sc.threads() : 0));
    root.init(sc);
    root.init();
    SceneMaintanceKeeper keeper(thread, &sc, 0);
    ScreenWindow win = view.samplerView().window();
    float const width = static_cast<float>(win.x1 - win.x0), height = static_cast<float>(win.y1 - win.y0);
    float x = rand(&root), y = rand(&root);
    uint64_t local = 0, samples = 0;
    int countdown = 100;
    float fraction = 0.0f;
    while (goOn.load(std::memory_order_relaxed) > 0) {
        if (keeper.need()) keeper.doAll();
        // Rays are counted locally and published in batches of 257, so the threads seldom touch
        // the shared count.
        if (local == 257) {
            fraction = publish(local);
            local = 0;
            // The frames follow the progress of all threads, whichever counted last.
            if (animScene) {
                float seen = progress.load(std::memory_order_relaxed);
                // Raises the shared progress to a maximum. A failed exchange reloads seen, so the
                // loop ends once another thread has stored a value at least as high, and the
                // frames never run backwards within a pass.
                while (fraction > seen &&
                       !progress.compare_exchange_weak(seen, fraction, std::memory_order_relaxed)) {
                }
            }
            if (thread == 0 && goOn.load() < 0 && (*sc.debug() & 0x20))
                sc.pout() << "DBG Photon count reached " << static_cast<unsigned long>(emitted)
                          << pgtsEndLine;
        }
        if (++samples % 10000 == 0) {
            x = rand(&root);
            y = rand(&root);
        } else {
            // Bases 3 and 2 spread the positions evenly over the window. A sequence that cannot go
            // on restarts at a random value.
            if (!radicalInverseStep(x, 1.0f / 3.0f)) x = rand(&root);
            if (!radicalInverseStep(y, 0.5f)) y = rand(&root);
        }
        if (thread == 0 && --countdown < 0) {
            countdown = 100;
            if (!view.preview.donePercentAndKeys(fraction, 1)) {
                if (*sc.debug() & 0x20) sc.pout() << "DBG interrupted by user" << pgtsEndLine;
                goOn.store(0);
            }
        }
        if (animScene) {
            if (thread == 0) {
                const int32_t frame =
                    frameAt(firstFrame, lastFrame, frameStep, progress.load(std::memory_order_relaxed));
                if (frame != currentFrame) changeFrame(frame);
            } else if (frameChange.load(std::memory_order_acquire)) {
                // Thread 0 moves the camera between the two meetings.
                meeting.meet();
                meeting.meet();
            }
            // The build may have ended during the meetings, and a failed move leaves camera null,
            // so it must not be used below.
            if (goOn.load(std::memory_order_relaxed) <= 0) break;
        }
        vec2d p(static_cast<float>(win.x0) + x * width, static_cast<float>(win.y0) + y * height);
        vec2d const pixel = p;
        view.cd.shiftXy(p);
        Ray ray{};
        ray.root = &root;
        ray.leaf = nullptr;
        ray.lightInstance = nullptr;
        view.setRayFlags(ray);
        ray.flags = (ray.flags & ~0x8080u) | extraRayFlags;
        root.init();
        // A ray the camera rejects is not traced but still counts below, so rejected rays cannot
        // keep the build from ending.
        if (camera->pix2ray(cam_pix_ray{p.x, p.y, 0.0f, 0.0f}, &ray) > 0.0f) {
            ray.weight = 1.0f;
            rgb colour(0.0f, 0.0f, 0.0f);
            // The light-map surfaces store what they compute at the hit.
            ray.tracecol(colour);
            if (preview)
                buffer.putPreviewAccumulate(thread,
                                            PreviewPhotonPixel{rgba(colour.r, colour.g, colour.b, 1.0f),
                                                               pixel.x, pixel.y, 0.0f, 1.0f});
        }
        local++;
    }
    buffer.flush(thread);
    publish(local);
    // Otherwise thread 0 could wait in a meeting for a thread that has finished.
    if (animScene) meeting.leave();
}

int PhotonData::buildLightMapCore(LightMapBuilder& b) {
    Scene& sc = b.view.scene();
    PGTextStream& out = sc.pout();
    PhotonSettings const& s = *settings;
    uint64_t total = b.initIteration();
    int threads = sc.threads() > 0 ? sc.threads() : 1;
    if (!b.buffer.init(threads, sc.sett().misc.miscb_defbufbits(threads, static_cast<double>(total)), 1000))
        return b.goOn.load();
    if (b.target != 0) {
        bool second = (b.mode & MapBuilder::modeSecondStage) != 0;
        out << "*** " << (second ? "Refining" : "Reverse tracing") << " global photons ";
        if (!second && b.animScene) out << " (anim mode)";
        if (second) out << " (m=" << s.global.explicitSamples << ")";
        out << pgtsEndLine;
        for (int i = 0; i < b.mapCount; i++) {
            PhotonMap* m = b.maps[i];
            m->flags &= ~(PhotonMap::flagPreview | PhotonMap::flagPrecomputed | PhotonMap::flagAccumulate);
            // With flagAccumulate storePhoton adds a hit to a point found nearby instead of
            // storing a new one.
            m->flags |=
                second ? PhotonMap::flagPrecomputed | PhotonMap::flagAccumulate : PhotonMap::flagPrecomputed;
        }
        // The second pass sweeps the frames from the start again.
        b.progress.store(0.0f);
        // The first rays of every thread already look through the first frame's camera.
        if (b.animScene)
            b.moveToFrame(LightMapBuilder::frameAt(b.firstFrame, b.lastFrame, b.frameStep, 0.0f));
        const bool together = b.group && threads > 1;
        // The meeting must expect only threads that will run; a larger number would leave thread 0
        // waiting when it works alone.
        b.meeting.start(together ? threads : 1);
        if (together)
            b.group->start(b, threads);
        else
            b.run(0);
    }
    b.buffer.flushAll();
    for (int i = 0; i < b.mapCount; i++)
        b.maps[i]->releaseSpares();
    return b.goOn.load();
}

int PhotonData::buildLightMap(RenderView& view, AnimSceneLW* animScene) {
    Scene& sc = view.scene();
    PGTextStream& out = sc.pout();
    PhotonSettings const& s = *settings;
    LightMapBuilder b(*this, view);
    b.mode = MapBuilder::modeGlobal;
    b.maps[0] = &global;
    b.maps[1] = &globalIndirect;
    b.mapCount = 2;
    b.camera = view.camera();
    b.extraRayFlags = s.globalBuildMode == 2 ? 0x80080u : 0x80u;
    // The animated scene's frame and time, given back once the camera rays have swept its range.
    AnimatedScenePlace saved;
    if (animScene) animatedSceneCalls()->place(*animScene, saved);
    if (s.lmAnim && animScene) {
        b.animScene = animScene;
        b.firstFrame = saved.firstFrame;
        b.lastFrame = saved.lastFrame;
        b.frameStep = saved.frameStep;
    }
    if (!b.camera) {
        out << "!!! Cannot build a light map without a camera" << pgtsEndLine;
        return 0;
    }
    if (s.showPhotonPreview) {
        view.preview.initPhotonPreview(0);
        b.preview = true;
    }
    // storePhoton drops hits while this is null, so it is set before any ray is traced. It is
    // cleared before returning because the buffer belongs to the local builder.
    photonBuffer = &b.buffer;
    for (int i = 0; i < b.mapCount; i++)
        b.maps[i]->startCollecting();
    int ok = 1;
    if (!buildLightMapCore(b)) ok = 0;
    uint64_t firstEmitted = b.emitted;
    if (ok &&
        (!kdizeMap(&global, static_cast<unsigned long>(firstEmitted), "global", view) ||
         !kdizeMap(&globalIndirect, static_cast<unsigned long>(firstEmitted), "indirect global", view) ||
         !filters.autoGlobalPhotons(view)))
        ok = 0;
    kdWorkspace.release(); // the trees are built
    if (ok) {
        // Each point counts its own first value as one hit. The count shares its storage with the
        // tree's parent link, so it is set only after the trees are built.
        PPSetAccumulateCount one(1);
        global.forEachPhoton([&](Photon* p) { one.process(p); });
        globalIndirect.forEachPhoton([&](Photon* p) { one.process(p); });
        uint64_t stored = b.storedInMaps();
        if (stored && firstEmitted) {
            b.storedPerEmission =
                static_cast<float>(static_cast<double>(stored) / static_cast<double>(firstEmitted));
            b.mode |= MapBuilder::modeSecondStage;
            if (!buildLightMapCore(b)) {
                ok = 0;
            } else if (b.target) {
                // Each point becomes the mean of its first value and the hits it took.
                PPAccumulateNormalize mean;
                // A point of 2 that took hits of 4 and 6 holds 12 with a count of 3, and becomes
                // 4.
                global.forEachPhoton([&](Photon* p) { mean.process(p); });
                globalIndirect.forEachPhoton([&](Photon* p) { mean.process(p); });
            }
        }
    }
    if (b.preview) {
        if (b.goOn.load() != 0) view.preview.refreshLightmap();
        view.preview.freeBuffers();
    }
    // Applied after the averaging, since second-pass hits arrive unscaled and would otherwise mix
    // with scaled values.
    if (ok && s.global.multiplier != 1.0f) {
        global.applyMultiplier(s.global.multiplier);
        globalIndirect.applyMultiplier(s.global.multiplier);
    }
    b.buffer.flushAll();
    photonBuffer = nullptr;
    // Failed and interrupted passes come through here too, so the scene returns to its saved frame
    // and time after them as well.
    if (b.animScene && b.currentFrame != INT32_MAX) {
        animatedSceneCalls()->moveTo(*b.animScene, saved.frame, &saved.time);
        animatedSceneCalls()->addActiveCamera(*b.animScene, view, false, false);
    }
    return ok;
}

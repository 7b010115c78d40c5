// The per-thread root of rays: the thread's random generator (through ThreadInfo), the scene and
// its octree, the recursion counter and limit, the background and the per-sample state. Every ray
// a render thread makes points to the thread's root, so tracing never takes a lock.
#pragma once

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "core/rgb.h"
#include "core/thread_info.h"
#include "shapes/ray_core.h"
#include "shapes/ray_render_settings.h"
#include "shapes/root_octree.h"
#include "shapes/shadow_blockers.h"
#include "shapes/area_light_memo.h"
#include "shapes/adaptive_variance.h"
#include "shapes/shape_object.h"

class Scene;
class SceneCore;
class Light;
class mlt_el;
class Octree;
class ToneMapper;
class Environment;
struct cam_pix_ray;
struct RayLinkSampleWeightBase;
struct light_cache;
class PhotonMap;
struct PhotonSearchInfo;

struct RayRoot : ThreadInfo {
    RootOctree const* octree;
    // The scene octree whose per-thread walk records the thread's rays use (indexed by the
    // thread number).
    Octree* sceneOctree;
    SceneCore const* scene;
    RayLinkSampleWeightBase* sampleWeights; // linked during the current sample
    cam_pix_ray const* cameraSample;
    float time; // sample time, 0.5 once linked to a scene
    float sampleWeight;
    ToneMapper const* toneMapper;   // the scene's compiled ray tone mapper
    Environment const* environment; // the scene's compiled environment
    Light* backgroundLight;
    mlt_el const* backgroundLightElement; // the same light, as the path engine meets it
    ShapeObject background; // what a ray that hits nothing has hit: its surface is the background
    ShapeObject* noHit;     // &background
    RayRenderSettings rs;
    float outsideSize; // reintersection threshold
    int32_t instanceRecurse;
    int32_t buffersMask;
    VisualNoiseHandler vnh; // sample-weight and sample-number exponents
    int16_t recurse;        // recursion depth of the current sample
    int16_t invisible;      // passes through invisible surfaces of the current sample
    // While a final gather is traced: whether the gathering surface adds the caustics map's light
    // itself (then that map, not its gather rays, carries what reaches it through glass).
    bool gatherAddsCaustics;
    uint32_t sampleFlags;
    float waveLength;       // -1: the ray carries no single wavelength
    float photonImportance; // threshold from which photons are importance sampled
    // The scene's light cache, which the light loop of the thread's rays walk.
    light_cache const* lights;
    // The caustics photon map the flagged light probe searches, with its search settings; null
    // while the scene has none.
    PhotonMap const* causticsMap;
    PhotonSearchInfo const* causticsSearch;
    // The scene's mark that some surface asked the lights for their direct light; null until
    // linked.
    std::atomic<bool>* lightsAsked;
    // The pixel being sampled (row in the high half, column in the low) and a serial number for
    // what its sample leaves in shared caches, which keeps their order the same on any threads.
    uint32_t pixelKey = 0;
    uint32_t pixelSerial = 0;
    // The shape that last stopped each light's shadow rays on this thread, which the next shadow
    // ray of the light tests first (cleared whenever the root is linked to a scene).
    ShadowBlockers shadowBlockers;
    // What this thread's last evaluation of each area light worked out from the ray's weight
    // (cleared with the blockers).
    AreaLightMemos areaLightMemos;

    RayRoot() { clearLinks(); }
    // Generator seeded with thread + base.
    RayRoot(int thread, int base) {
        clearLinks();
        ThreadInfo::init(thread, base);
    }
    RayRoot(RayRoot const&) = delete;
    RayRoot& operator=(RayRoot const&) = delete;

    // The generator's seeding (thread + base) stays callable beside the root's own resets.
    using ThreadInfo::init;
    // Per-sample reset.
    void init() {
        sampleWeights = nullptr;
        cameraSample = nullptr;
        waveLength = -1.0f;
        sampleWeight = 1.0f;
        recurse = 0;
        invisible = 0;
        gatherAddsCaustics = false;
        sampleFlags = 0;
    }
    void init(cam_pix_ray const* sample) { cameraSample = sample; }
    // Links the root to the scene and copies what its rays read of it.
    void init(Scene const& scene);

    float ungammizedWeightOfSampleNumber(float n) const {
        float r = n > 1.0f ? 1.0f / n : 1.0f;
        return std::pow(r, vnh.rcpSubSampleGamma);
    }

private:
    void clearLinks() {
        vnh.defaults();
        octree = nullptr;
        sceneOctree = nullptr;
        scene = nullptr;
        photonImportance = 0.0f;
        lights = nullptr;
        causticsMap = nullptr;
        causticsSearch = nullptr;
        lightsAsked = nullptr;
        time = 0.5f;
        toneMapper = nullptr;
        environment = nullptr;
        backgroundLight = nullptr;
        backgroundLightElement = nullptr;
        background = ShapeObject{nullptr, 0.0f, nullptr, nullptr, nullptr};
        noHit = &background;
        rs.defaults();
        outsideSize = 0.0f;
        instanceRecurse = 0;
        buffersMask = 0;
        shadowBlockers.clear();
        areaLightMemos.clear();
        init();
    }
};

// A sample-weight record linked into its root for the current sample.
struct RayLinkSampleWeightBase {
    RayRoot* root;
    RayLinkSampleWeightBase* next;
    float weight;
    // Forward gathering: how many samples the other technique takes at this hit, and the density
    // of the gather sample whose hit is evaluated next.
    float forward;
    float density;
    // The path-sampling context that the scene's background light and the background weigh
    // against each other by (the balance heuristic over the directions both sample): the ray now
    // traced as one of this surface's samples, with the count-weighted density of its direction
    // (null between samples), and the receiver whose light probe takes the other share of the
    // same directions (null outside that probe). Both name their ray, so that the surfaces met
    // further along a sample weigh neither their own background hits nor their own lights
    // against samples they did not take. The weight above is the context's quality.
    RayCore const* sampleRay;
    float sampleDensity;
    RayCore const* pairedReceiver;
    // Whether the shape lights over emitting objects take part too, for the traced sample and
    // for the paired probe: the traced bounces and glossy samples do; hemisphere gathers, which
    // the irradiance cache keeps for the smooth indirect light, leave the emitters' direct light
    // to the lights whole.
    bool sampleEmitters;
    bool pairedEmitters;

    void init(RayCore const& ray) {
        root = ray.root;
        next = root->sampleWeights;
        root->sampleWeights = this;
        weight = std::pow(ray.weight, root->vnh.rcpGamma);
        forward = 0.0f;
        density = 0.0f;
        sampleRay = nullptr;
        sampleDensity = 0.0f;
        pairedReceiver = nullptr;
        sampleEmitters = false;
        pairedEmitters = false;
    }
};

// The record whose sample the traced ray is: the root's newest record, when it traces that very
// ray; null otherwise.
inline RayLinkSampleWeightBase const* sampledBy(RayCore const& traced) {
    RayLinkSampleWeightBase const* link = traced.root ? traced.root->sampleWeights : nullptr;
    return link && link->sampleRay == &traced ? link : nullptr;
}

// The record whose light probe the receiver's is: the root's newest record, while it pairs the
// lights with its samples at that very receiver; null otherwise.
inline RayLinkSampleWeightBase const* pairedWith(RayCore const& receiver) {
    RayLinkSampleWeightBase const* link = receiver.root ? receiver.root->sampleWeights : nullptr;
    return link && link->pairedReceiver == &receiver ? link : nullptr;
}

// How many of its samples a light weighs against a receiver of quality q:
// trunc(max(1, samples x min(q, 1)) + 0.5).
inline float pairedSampleCount(float samples, float q) {
    float m = samples * (q < 1.0f ? q : 1.0f);
    return static_cast<float>(static_cast<int>((m > 1.0f ? m : 1.0f) + 0.5f));
}

// Marks the ray as the record's sample, drawn with the given count-weighted density, while it is
// traced and its hit is shaded (with emitters: the emitting objects that shape lights pick share
// their light with it too); a null record marks nothing.
struct TracedSample {
    RayLinkSampleWeightBase* link;
    TracedSample(RayLinkSampleWeightBase* l, RayCore const& ray, float density, bool emitters = true)
        : link(l) {
        if (!link) return;
        link->sampleRay = &ray;
        link->sampleDensity = density;
        link->sampleEmitters = emitters;
    }
    ~TracedSample() {
        if (link) link->sampleRay = nullptr;
    }
    TracedSample(TracedSample const&) = delete;
    TracedSample& operator=(TracedSample const&) = delete;
};

// Pairs the lights asked at the receiver with the record's samples while it lives: the light that
// the traced samples also reach (the scene's background light, and with emitters the shape lights
// over emitting objects) takes only its balance-heuristic share of what it finds. A null record
// pairs nothing.
struct PairedLightProbe {
    RayLinkSampleWeightBase* link;
    PairedLightProbe(RayLinkSampleWeightBase* l, RayCore const& receiver, bool emitters = true) : link(l) {
        if (!link) return;
        link->pairedReceiver = &receiver;
        link->pairedEmitters = emitters;
    }
    ~PairedLightProbe() {
        if (link) link->pairedReceiver = nullptr;
    }
    PairedLightProbe(PairedLightProbe const&) = delete;
    PairedLightProbe& operator=(PairedLightProbe const&) = delete;
};

inline float RayCore::tracez(float maxDistance) {
    dist = maxDistance;
    obj = root->noHit;
    if (root->octree) root->octree->collide(*this, maxDistance);
    return dist;
}

inline bool RayCore::visible(float distance) {
    hitShape = nullptr;
    return !root->octree || root->octree->visible(*this, distance);
}

inline void RayCore::findLastLeaf() {
    leaf = root->octree ? root->octree->findLeaf(origin, root->time) : nullptr;
}

inline float RayCore::setPmAproximateCondional() {
    float w = weight;
    if (w > 0.0f && w < root->rs.weightThreshold) {
        weight = 0.0f;
        flags &= ~RAYF_DIFFERENTIALS;
    }
    return w;
}

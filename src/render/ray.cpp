// The tracing rays: plain-colour and photon rays, the full shading ray that fills a multi-channel
// sample, rays with their own root, and the per-thread ray roots.
#include "shapes/ray.h"
#include "shapes/ray_ext_holder.h"

#include "gi/photon_data.h"

#include <cfloat>
#include <new>

#include "lights/light.h"
#include "render/scene.h"
#include "shading/environment.h"
#include "shapes/rgb_multi.h"
#include "surfaces/surface.h"

// Traces rays through a per-thread RayRoot, which must be linked to a scene first because the
// limits, environment and background are read from it. A trace checks the recursion limit, holds
// one level while it runs, finds the hit with tracez and passes it to the surface. Colour rays
// apply the environment after the surface, photon rays before it. The store methods add to the
// scene's photon maps.
ThreadInfo::ThreadInfo(int thread, Scene const& scene) {
    init(thread, static_cast<int>(scene.randomSeed()));
}

wsettings const& RayCore::sett() const {
    return root->scene->sett();
}

void RayRoot::init(Scene const& s) {
    scene = &s;
    octree = s.rootOctree();
    sceneOctree = s.sceneOctree();
    time = 0.5f;
    toneMapper = s.compiledToneMapper();
    environment = s.compiledEnvironment();
    backgroundLight = s.backgroundLight();
    backgroundLightElement = backgroundLight;
    lights = &s.sh().lightCache;
    lightsAsked = s.lightsAskedFlag();
    // The flagged light probe adds the caustics estimate of the scene's caustics map.
    PhotonData& photons = s.photonData();
    causticsMap = &photons.caustics;
    causticsSearch = &photons.filters.caustics;
    background = s.backgroundObject();
    // noHit points into this root, so each root has a background object of its own at a different
    // address.
    noHit = &background;
    wsettings const& w = s.sett();
    rs = w.rays;
    outsideSize = w.outsideSize;
    instanceRecurse = w.instanceRecurse;
    buffersMask = w.buffersMask;
    vnh = w.noise;
    // The remembered blockers are shapes of the scene the root was linked to before.
    shadowBlockers.clear();
    areaLightMemos.clear();
}

// Shared by every trace: one level deeper while it runs, nothing at all past the limit.
namespace {
struct RecursionLevel {
    RayRoot& root;
    explicit RecursionLevel(RayRoot& r) : root(r) { ++root.recurse; }
    // Lowering the level in the destructor keeps the count balanced on every way out of a trace.
    ~RecursionLevel() { --root.recurse; }
};
inline bool belowLimit(RayRoot const& root) {
    // recurse counts the traces already running: with recurseMax 5, five may nest and the sixth is
    // refused.
    return root.recurse < root.rs.recurseMax;
}
} // namespace

void RaySmall::tracecol(rgb& colour) {
    RayRoot& r = *root;
    if (!belowLimit(r)) {
        dist = FLT_MAX;
        colour = r.rs.maxRayColor;
        return;
    }
    RecursionLevel level(r);
    tracez(FLT_MAX);
    // Valid only when this object is the base part of a Ray; a RaySmall standing alone must not be
    // traced here.
    Ray* self = static_cast<Ray*>(this);
    obj->surface->getRay(self, colour);
    if (r.environment) r.environment->modifycol(colour, *self);
}

void Ray::tracecol(RgbMulti& sample) {
    RayRoot& r = *root;
    if (!belowLimit(r)) {
        dist = FLT_MAX;
        // Cleared first so that channels not set below hold nothing from an earlier trace.
        sample.clear();
        sample.c[mbc_rgb] = r.rs.maxRayColor;
        sample.c[mbc_other] = r.rs.maxRayColor;
        sample.alpha = r.rs.maxRayColor.a;
        return;
    }
    RecursionLevel level(r);
    tracez(FLT_MAX);
    obj->surface->getRay(this, sample);
    if (r.environment) r.environment->modifycol(sample, *this);
}

void RaySmall::ctracecol(rgb const& power) {
    RayRoot& r = *root;
    if (!belowLimit(r)) return;
    RecursionLevel level(r);
    // If tracez leaves obj alone, putRay goes to the background's surface and not to one from an
    // earlier trace.
    obj = r.noHit;
    tracez(FLT_MAX);
    Ray* self = static_cast<Ray*>(this);
    rgb carried = power;
    if (r.environment) r.environment->cmodifycol(carried, *self);
    obj->surface->putRay(self, carried);
}

void RaySmall::storePhotonSSided(rgb const& power, int mask) const {
    // Keeps photons arriving against Ng; the negated test also drops a NaN.
    if (!(dot(direction, Ng) < 0.0f) || !root || !root->scene) return;
    root->scene->photonData().storePhoton(*this, power, N, mask);
}

void RaySmall::storeLightmapAll(rgb const& colour, int mask) const {
    // One matching bit is enough. This mask shares no bit with the 0x28 of storeLightmapIndirect,
    // so a mask such as 0x0c passes both.
    if (!(mask & 0x15) || !root || !root->scene) return;
    PhotonData& d = root->scene->photonData();
    d.global.storePhoton(*this, hitPoint, colour, d.filters.global.radius, &N, weight);
}

void RaySmall::storeLightmapIndirect(rgb const& colour, int mask) const {
    if (!(mask & 0x28) || !root || !root->scene) return;
    PhotonData& d = root->scene->photonData();
    d.globalIndirect.storePhoton(*this, hitPoint, colour, d.filters.global.radius, &N, weight);
}

RayWithRoot::RayWithRoot(Scene const& scene, int thread) {
    static_cast<ThreadInfo&>(ownRoot) = ThreadInfo(thread, scene);
    ownRoot.init(scene);
    ownRoot.init();
    // root points into this very object, so a memberwise copy would go on using the original's
    // root.
    root = &ownRoot;
    flags = RAYF_NEW_RAY | RAYF_OWN_ROOT;
    leaf = nullptr;
    weight = 1.0f;
    minDist = 0.0f;
    lightInstance = nullptr;
}

bool ray_ext_holder::alloc(int threads, int maxRecursion) {
    free();
    if (threads < 1 || maxRecursion < 0) return false;
    // Each thread gets 48 bytes per level plus one: 10 levels and 4 threads take 481 * 4 = 1924
    // bytes. The old block is already gone, so a failure leaves the holder empty.
    size_t stride = static_cast<size_t>(maxRecursion) * 48 + 1;
    data_ = new (std::nothrow) unsigned char[stride * static_cast<size_t>(threads)];
    if (!data_) return false;
    stride_ = stride;
    threads_ = threads;
    return true;
}

void ray_ext_holder::free() {
    delete[] data_;
    data_ = nullptr;
    stride_ = 0;
    threads_ = 0;
}

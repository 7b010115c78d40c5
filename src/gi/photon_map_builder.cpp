// Photon emission: render threads pick lights by power, send photons to the surfaces they reach
// and count their emissions into the shared total, until the maps hold what was asked.
#include "gi/photon_map_builder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <string>

#include "core/prand.h"
#include "gi/direct_only_lights.h"
#include "gi/photon_data.h"
#include "gi/photon_settings.h"
#include "lights/light_cache.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "sampling/scene_maintance.h"
#include "sampling/camera.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "scene/scene_holder.h"
#include "scene/shape_picker.h"
#include "shading/environment.h"
#include "shapes/ray.h"
#include "shapes/shape.h"
#include "surfaces/surface.h"
#include "core/math_constants.h"

namespace {

float meanOf(rgb const& c) {
    return (c.r + c.g + c.b) * 0.33333334f;
}

// The photon-map counts of a build mode: the global set for mode bit 2, the caustics set
// otherwise.
PhotonMapCounts const& countsOfMode(PhotonSettings const& s, int mode) {
    return (mode & MapBuilder::modeGlobal) ? s.global : s.caustics;
}

// The flags a photon leaves its light with. A global photon also carries the not-yet-bounced
// bit, which the first diffuse bounce clears: the global indirect map keeps only photons that
// bounced, so the models that add the lights' direct light to it count that light once. Every
// photon carries light from a light: a one-sided shape's back stops it, as it stops the eye's
// view of that light.
uint32_t emissionFlags(int mode) {
    return ((mode & MapBuilder::modeGlobal) ? 0x31880u | PhotonData::rayIndirectOfDirect : 0x31800u) |
           RAYF_FROM_LIGHT;
}

void rayFromRoot(RayCore& ray, RayRoot* root, uint32_t flags) {
    ray.root = root;
    ray.flags = flags;
    ray.leaf = nullptr;
    ray.weight = 1.0f;
    ray.minDist = 0.0f;
    ray.lightInstance = nullptr;
}

// Whether the build's lights hold the scene's background light and the scene holds shapes without
// a box (infinite planes and the like). The background light sends its photons only to points
// picked on the shapes that can be picked, and such shapes cannot: an infinite floor under a sky
// receives none of the sky's photons, only what other shapes bounce onto it.
bool tracesBackgroundLight(Scene& sc, LightPicker const& picker) {
    Light const* sky = sc.backgroundLight();
    if (!sky) return false;
    for (uint64_t i = 0; i < picker.count; i++)
        if (picker.table[i].info && picker.table[i].info->light == sky) return true;
    return false;
}

bool skyMissesUnboundedShapes(Scene& sc, LightPicker const& picker) {
    if (!tracesBackgroundLight(sc, picker)) return false;
    Octree const* tree = sc.sh().octree()->tree;
    return tree && tree->core.staticList && tree->core.staticList[0];
}

// Whether the background a ray that leaves the scene meets gives any light, asked in directions
// spread evenly over the sphere (a golden-angle spiral): a sky, a gradient or an image does in
// most of them, the black background in none.
bool backgroundGivesLight(Scene const& sc) {
    Surface const* bg = sc.backgroundObject().surface;
    if (!bg) return false;
    RayWithRoot ray(sc, 0);
    constexpr int directions = 256;
    for (int i = 0; i < directions; i++) {
        float const z = 1.0f - (2.0f * static_cast<float>(i) + 1.0f) / directions;
        float const r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        float const a = 2.39996323f * static_cast<float>(i);
        ray.flags = RAYF_NEW_RAY | RAYF_OWN_ROOT;
        ray.origin = vec(0.0f, 0.0f, 0.0f);
        ray.direction = vec(r * std::cos(a), r * std::sin(a), z);
        ray.dist = FLT_MAX;
        ray.obj = &ray.ownRoot.background;
        rgb c(0.0f, 0.0f, 0.0f);
        bg->getRay(&ray, c);
        if (meanOf(c) > 0.0f) return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared counters

MapBuilder::MapBuilder(PhotonData& o, RenderView& v)
    : group(v.scene().instance().threadGroup()), owner(o), view(v), buffer(&v.samplerView()) {
    mutex.init();
}

uint64_t MapBuilder::storedInMaps() const {
    uint64_t n = 0;
    for (int i = 0; i < mapCount; i++)
        n += maps[i]->photonCount + maps[i]->sampleCount;
    return n;
}

uint64_t MapBuilder::initIteration() {
    PhotonMapCounts const& counts = countsOfMode(*owner.settings, mode);
    countingStored = counts.photons < 0.0;
    double n = std::fabs(counts.photons);
    uint64_t total;
    if (!(mode & modeSecondStage) || !(storedPerEmission > 0.0f)) {
        base = 0;
        total = static_cast<uint64_t>(n);
    } else {
        total = static_cast<uint64_t>(counts.explicitSamples * n);
        base = counts.photons >= 0.0 ? static_cast<uint64_t>(n) : storedInMaps();
    }
    target = total;
    emitted = 0;
    nextBatch.store(0);
    goOn.store(1);
    view.preview.donePercent(-1.0f, 0);
    return total;
}

// ---------------------------------------------------------------------------------------------
// Emission

PhotonMapBuilder::PhotonMapBuilder(PhotonData& o, RenderView& v) : MapBuilder(o, v) {}

void PhotonMapBuilder::computeLightsPhysicallToCripledPowerRatio(SceneHolder& holder, float& traceable,
                                                                 float& simplified,
                                                                 GlobalLocalityInfo const& locality) {
    traceable = simplified = 0.0f;
    abstract_iterator groups = abstract_iterator::from(holder.firstGroup());
    // A shape node's lights emit only through the instances that place them; the instances'
    // light groups count their power.
    forEachWorldLight(groups, [&](LightInfo& e) {
        simplified += e.light->cripledPower();
        LightPowerInfo info{const_cast<GlobalLocalityInfo*>(&locality), nullptr, 0.0f};
        e.light->pathStartPowerInfo(info);
        if (info.power > 0.0f) traceable += info.power;
    });
}

void PhotonMapBuilder::initLights(SceneHolder& holder) {
    if (mode & modeGlobal) {
        maps[0] = &owner.global;
        maps[1] = &owner.globalIndirect;
        treeNames[0] = "global";
        treeNames[1] = "indirect global";
        mapCount = 2;
    } else {
        maps[0] = &owner.caustics;
        treeNames[0] = "caustics";
        mapCount = 1;
    }
    abstract_iterator groups = abstract_iterator::from(holder.firstGroup());
    // The lights report their power against the sphere around the scene. A shape node's own
    // lights stay out: they sit in the node's space, and their entries hold the probabilities
    // of the node's picker, through which the instances' light groups draw them.
    view.scene().getGILocality(locality);
    picker.worldInit(locality, groups);
    computeLightsPhysicallToCripledPowerRatio(holder, traceablePower, simplifiedPower, locality);
}

float MapBuilder::publish(uint64_t count) {
    mutex.lock();
    emitted += count;
    uint64_t v = emitted;
    if (countingStored) {
        buffer.lock();
        uint64_t stored = storedInMaps();
        buffer.unlock();
        v = stored + static_cast<uint64_t>(static_cast<double>(v) * owner.settings->receivedMinHitRatio);
    }
    float fraction = 1.0f;
    bool reached = true;
    if (target > base) {
        fraction = static_cast<float>(static_cast<double>(v > base ? v - base : 0) /
                                      static_cast<double>(target - base));
        reached = fraction >= 1.0f;
    }
    // A stop by the user stays a stop: only a running stage turns into a finished one.
    int8_t running = 1;
    if (reached) goOn.compare_exchange_strong(running, -1);
    mutex.unlock();
    return fraction;
}

bool PhotonMapBuilder::runBeforeEmitting() {
    if (!beforeEmitting) return !beforeFailed;
    std::function<bool()> work = std::move(beforeEmitting);
    beforeEmitting = nullptr;
    if (!work()) {
        beforeFailed = true;
        goOn.store(0);
    }
    return !beforeFailed;
}

void PhotonMapBuilder::run(int thread) {
    // The other threads emit meanwhile: the batches go to whoever asks.
    if (thread == 0) runBeforeEmitting();
    emit(thread);
    if (treesNow) buildTrees(thread);
}

void PhotonMapBuilder::buildTrees(int thread) {
    for (int i = 0; i < mapCount; i++) {
        // Thread 0 decides, and every thread reads the decision after the meeting. Only thread 0
        // stops a stage, so once it has emitted whether the stage goes on is settled; the first
        // meeting is also the one after which every photon is stored (every thread has emptied
        // its queue), the others follow the tree before.
        if (thread == 0) treesGoOn = treesGoOn && goOn.load() != 0;
        meeting.meet();
        // The queues are not needed again this stage, nor the map's spare packs: their memory is
        // not kept beside the trees' scratch memory. The last thread frees it (giving memory back
        // to the system waits for every processor the threads ran on) while the others build the
        // tree, which is the same on any number of threads; alone, thread 0 frees and then builds.
        int const freer = running - 1;
        int const builders = running > 1 ? running - 1 : 1;
        if (thread == 0) {
            jobThreads = 0;
            if (treesGoOn) {
                owner.announceTree(maps[i], static_cast<unsigned long>(emitted), treeNames[i], view);
                jobThreads = job.begin(*maps[i], owner.treeContext(view, builders));
            }
        }
        meeting.meet();
        if (!treesGoOn) return;
        if (thread == freer) {
            if (i == 0) buffer.release();
            maps[i]->releaseSpares();
        }
        if (thread < jobThreads) job.run(thread);
        meeting.meet();
        if (thread == 0 && !job.end()) {
            treesGoOn = false;
            treesFailed = true;
        }
    }
}

void PhotonMapBuilder::emit(int thread) {
    Scene const& sc = view.scene();
    RayRoot root;
    int seed = static_cast<int>(sc.randomSeed()) + ((mode & modeSecondStage) ? sc.threads() : 0);
    root.init(thread, seed);
    root.init(sc);
    root.init();
    TraceData td;
    td.root = &root;
    td.rayFlags = emissionFlags(mode);
    td.exposureSpread = sc.motionBlur() > 0.0f;
    SceneMaintanceKeeper keeper(thread, &sc, 0);
    // A stage with a known number of emissions is cut into batches, each drawing from a stream of
    // its own: which thread traces a batch, and how many threads there are, then changes nothing
    // in the photons made. A stage that counts stored photons stops when the threads have stored
    // enough, which depends on their timing.
    if (!countingStored && target > base) {
        uint32_t const streams = static_cast<uint32_t>(sc.randomSeed()) * 0x85EBCA6Bu +
                                 ((mode & modeSecondStage) ? 0x632BE5ABu : 0u) +
                                 ((mode & modeGlobal) ? 0x1B873593u : 0u);
        float fraction = 0.0f;
        while (goOn.load(std::memory_order_relaxed) > 0) {
            uint64_t const first = nextBatch.fetch_add(1, std::memory_order_relaxed) * photonBatch;
            if (first >= target) break;
            uint64_t const n = std::min<uint64_t>(photonBatch, target - first);
            if (keeper.need()) keeper.doAll();
            root.deferSeed(streams + 0x9E3779B9u * static_cast<uint32_t>(first / photonBatch + 1));
            // The photons of a batch are numbered after it, in the order they are stored.
            buffer.numberPhotonsFrom(thread, (first / photonBatch + 1) << 32);
            for (uint64_t k = 0; k < n; k++)
                emitOne(td, root);
            fraction = publish(n);
            if (thread == 0) {
                if (!view.preview.checkKeys()) goOn.store(0);
                view.preview.donePercent(fraction, 1);
            }
        }
        buffer.flush(thread);
        return;
    }
    uint64_t local = 0;
    int countdown = 100;
    float fraction = 0.0f;
    while (goOn.load(std::memory_order_relaxed) > 0) {
        if (keeper.need()) keeper.doAll();
        if (local == 257) {
            fraction = publish(local);
            local = 0;
        }
        if (thread == 0 && --countdown < 0) {
            countdown = 100;
            if (!view.preview.checkKeys()) goOn.store(0);
            view.preview.donePercent(fraction, 1);
        }
        emitOne(td, root);
        local++;
    }
    publish(local);
    buffer.flush(thread);
}

void PhotonMapBuilder::emitOne(TraceData& td, RayRoot& root) {
    uint64_t i = picker.pick(rand(&root));
    if (i >= picker.count) i = picker.count - 1;
    root.init();
    // Over an exposure spread in time each photon leaves its light, and travels, at a time of its
    // own, as the camera's rays are traced at theirs: a moving light's photons follow its way.
    if (td.exposureSpread) root.time = rand(&root);
    LightInfo const& light = *picker.table[i].info;
    LightPortalPicker const* portals = light.portalPicker;
    float total = portals && portals->count ? portals->table[portals->count - 1].key : 0.0f;
    // Portal weights need not sum to 1: beyond 1 the number spans their total, so that each
    // portal is chosen by its share of the weights, as its density assumes.
    float u2 = total > 0.0f ? rand(&root) * (total > 1.0f ? total : 1.0f) : 0.0f;
    if (u2 > 0.0f && u2 < total) {
        m3(&td, light, u2);
    } else {
        if (receivers) m1(&td, light);
        m2(&td, light);
    }
}

// The light vertex of a delivery: a point picked on the light; its pick density (0: none).
float PhotonMapBuilder::startAtLight(TraceData* td, LightInfo const& entry) {
    p_ver& L = td->light;
    p_ver& R = td->receiver;
    L.next = &R;
    L.prev = nullptr;
    R.prev = &L;
    R.next = nullptr;
    L.el = nullptr;
    L.atInfinity = false;
    rayFromRoot(L.ray, td->root, p_ver::freshRayFlags);
    L.ray.Ng = L.ray.N = L.ray.Ns = vec(0.0f, 0.0f, 0.0f);
    return entry.pathPick(&L);
}

// Both strategies reach each first hit, so each carries its share of the estimate (balance
// heuristic): c cl |cr| / (pi P (T |cr| + A d^2)), with A the area density with which m1 picks
// the receiving point. m1 only delivers to receivers that face the light, so a hit elsewhere
// has A = 0.
void PhotonMapBuilder::m1(TraceData* td, LightInfo const& entry) {
    p_ver& L = td->light;
    p_ver& R = td->receiver;
    float P = startAtLight(td, entry);
    if (!(P > 0.0f)) return;
    ShapeObject* obj = receivers->table[receivers->pick(rand(td->root))].object;
    rayFromRoot(R.ray, td->root, p_ver::freshRayFlags);
    R.ray.obj = nullptr;
    float area = obj->shape->pathPick(&R);
    float A = obj->pickProbability * area;
    if (!(A > 0.0f)) return;
    // A point picked through an instance lies on an object of the instanced node, which the pick
    // names. Tracing meets such a point with the full weight (its pick density through the hit
    // instance is 0), so this strategy delivers there only in directions the light cannot trace:
    // the light of a background, which only connects.
    ShapeObject* receiver = R.ray.obj && R.ray.obj != obj ? R.ray.obj : obj;
    Light const* light = entry.light;
    Connection k;
    if (!connect(td, light, k)) return;
    // Russian roulette by cl |cr| supplies that factor of the delivered power on average.
    if (!(rand(td->root) < k.cl * -k.cr)) return;
    float d = light->pathIsVisible(&L, &R);
    if (!(d > 0.0f)) return;
    L.ray.direction = k.dir;
    float T = light->pathTraceChance(&L);
    if (receiver != obj && T > 0.0f) return;
    float denominator = math::pi * P * (T * -k.cr + A * d * d);
    if (!(denominator > 0.0f)) return;
    float w = 1.0f / denominator;
    deliver(td, k.from, k.dir, d, receiver, rgb(k.c.r * w, k.c.g * w, k.c.b * w));
}

// Points the light vertex at the receiver vertex: false when the receiver faces away or the
// light sends nothing that way.
bool PhotonMapBuilder::connect(TraceData* td, Light const* light, Connection& k) {
    p_ver& L = td->light;
    if (!(light->pathConnect(&L) > 0.0f)) return false;
    k.dir = L.ray.direction;
    k.from = L.ray.origin;
    k.cr = dot(td->receiver.ray.Ng, k.dir);
    if (!(k.cr < 0.0f)) return false;
    light->pathBrdf(&L);
    k.c = L.brdf;
    // Taken after the response, which turns a point light's normals to the direction.
    k.cl = dot(L.ray.Ng, k.dir);
    return k.cl > 0.0f && meanOf(k.c) > 0.0f;
}

// A photon connected from the light point at from along dir to the receiver vertex's point on
// obj, d away.
void PhotonMapBuilder::deliver(TraceData* td, vec const& from, vec const& dir, float d, ShapeObject* obj,
                               rgb power) {
    RayCore const& at = td->receiver.ray;
    Ray ray;
    rayFromRoot(ray, td->root, td->rayFlags);
    ray.origin = from;
    ray.direction = dir;
    ray.dist = d;
    // A light at infinity (the background) names its direction by its position, and its
    // visibility is no distance: the photon comes from one unit back along its direction, so
    // that a surface which passes it on (a transparent portal pane) continues it from the point
    // it reached and not from near the world's origin.
    if (td->light.atInfinity) {
        ray.origin = at.origin - dir;
        ray.dist = 1.0f;
    }
    ray.hitPoint = at.origin;
    ray.Ng = at.Ng;
    ray.N = at.N;
    ray.Ns = at.Ns;
    ray.bump = 0.0f;
    ray.obj = obj;
    ray.hitShape = obj->shape;
    if (td->root->environment) td->root->environment->cmodifycol(power, ray);
    // A surface that passes the photon on (a transparent portal pane) continues it behind the hit
    // distance, which must lie just past the receiving point. The visibility's distance does not:
    // it runs from the light point moved off its surface (4 cm short of a sun 1000 away), and
    // measured from far away it keeps too few digits besides; the continuation met the pane a
    // second time and spent one of the photon's bounces there. After the environment has filtered
    // the photon along its way, it comes from one unit back along its direction and reaches the
    // surface offset beyond the receiving point.
    ray.origin = at.origin - dir;
    ray.dist = 1.0f + surfaceOffset(at.origin);
    obj->surface->putRay(&ray, power);
}

// Through a portal of the light: the portal by u2 among the light's portals (by weight), a
// shape of its geometry by area and a point on it.
void PhotonMapBuilder::m3(TraceData* td, LightInfo const& entry, float u2) {
    LightPortalPicker const& portals = *entry.portalPicker;
    uint64_t at = lightPickIndex([&](uint64_t i) { return portals.table[i].key; }, portals.count, u2);
    if (at >= portals.count) return;
    SkyportalDistribution const& portal = portals.table[at];
    ShapePicker const* shapes = portal.geometry ? portal.geometry->picker : nullptr;
    if (!shapes || shapes->empty()) return;
    p_ver& L = td->light;
    p_ver& R = td->receiver;
    float P = startAtLight(td, entry);
    if (!(P > 0.0f)) return;
    uint64_t s = shapes->pick(rand(td->root));
    ShapeObject* obj = shapes->table[s].object;
    // The shape's share is read from the table: the object's own pick probability may belong to
    // another picker over the same object.
    float share = shapes->table[s].cumulative - (s ? shapes->table[s - 1].cumulative : 0.0f);
    rayFromRoot(R.ray, td->root, p_ver::freshRayFlags);
    float density = obj->shape->pathPick(&R) * share * portal.weight / portals.table[portals.count - 1].key;
    Light const* light = entry.light;
    Connection k;
    if (!connect(td, light, k)) return;
    float d = light->pathIsVisible(&L, &R);
    if (!(d > 0.0f)) return;
    float denominator = math::pi * d * d * density * P;
    if (!(denominator > 0.0f)) return;
    float w = k.cl * -k.cr / denominator;
    // A pane that only lets the photon through (its surface is transparent) is where the photon
    // was aimed, not a surface it meets: the light's photons and shadow rays pass such a window
    // unseen, so the pass spends none of the photon's bounces (else the room behind the portal
    // holds one bounce fewer than the room lit through the bare opening). Glass is met, as the
    // light's own photons meet it.
    bool const clearPane = (obj->surface->usesMap(obj) & USES_TRANSPARENCY) != 0;
    if (clearPane) td->root->recurse--;
    deliver(td, k.from, k.dir, d, obj, rgb(k.c.r * w, k.c.g * w, k.c.b * w));
    if (clearPane) td->root->recurse++;
}

void PhotonMapBuilder::m2(TraceData* td, LightInfo const& entry) {
    p_ver& L = td->light;
    p_ver& R = td->receiver;
    float P = startAtLight(td, entry);
    if (!(P > 0.0f)) return;
    Light const* light = entry.light;
    float T = light->pathTrace(&L);
    if (!(T > 0.0f)) return;
    // Surface emitters start just off their surface; a point has no normal to move along.
    vec n = L.ray.Ng;

    Ray ray;
    rayFromRoot(ray, td->root, td->rayFlags);
    ray.origin = L.ray.origin + n * surfaceOffset(L.ray.origin);
    ray.direction = L.ray.direction;
    float d = ray.tracez(FLT_MAX);
    if (!(d < FLT_MAX) || !ray.obj || !ray.obj->surface || ray.obj == td->root->noHit) return;
    if (clearPanes && (ray.obj->surface->usesMap(ray.obj) & USES_TRANSPARENCY) &&
        pastClearPanes(td, light, ray))
        d = ray.dist;
    R.ray.origin = ray.hitPoint;
    R.ray.Ng = ray.Ng;
    R.ray.N = ray.N;
    R.ray.Ns = ray.Ns;
    R.el = ray.obj->surface;
    light->pathBrdf(&L);
    rgb c = L.brdf;
    if (!(meanOf(c) > 0.0f)) return;
    // The emitter's cosine from the normals its response leaves, as for a connection: a
    // point-type light turns them to the outgoing direction (its angular profile is in the
    // colour), a surface emitter keeps its own. Not every point-type light's pick gives a normal.
    float cl = std::fabs(dot(L.ray.Ng, L.ray.direction));
    if (!(cl > 0.0f)) return; // a photon without power
    float facing = dot(ray.Ng, ray.direction);
    float cr = std::fabs(facing);
    float A = 0.0f;
    // The density with which m1 would have picked this point is the hit shape's: through an
    // instance that is the instance, whose points m1 leaves to this strategy wherever the light
    // traces (their density is 0), not the shape inside, whose object holds its share of the
    // node's own picker. Asking the inner shape would weigh this photon against deliveries that
    // never come.
    if (receivers && facing < 0.0f && ray.obj->pickProbability > 0.0f && ray.hitShape) {
        R.ray.obj = ray.obj;
        R.ray.hitShape = ray.hitShape;
        A = ray.obj->pickProbability * ray.hitShape->pathPickChance(&R);
    }
    float denominator = math::pi * P * (T * cr + A * d * d);
    if (!(denominator > 0.0f)) return;
    float w = cl * cr / denominator;
    rgb power(c.r * w, c.g * w, c.b * w);
    if (td->root->environment) td->root->environment->cmodifycol(power, ray);
    ray.obj->surface->putRay(&ray, power);
}

// A pane that sends the photon straight on, unchanged, and whose blend lets the light through is
// no first hit of the light: its shadow rays pass it, and so the connections (m1) reach the points
// behind it with their full share, as through an open window. A traced photon met there and sent
// on by the pane landed behind it with the share of a hit the connections never reach (the pane
// takes no photons, and no connection picks it): the light behind a clear pane was counted twice,
// half of it in the rare traced photons, each as strong as all the connections' photons near it.
// The photon is weighed where it lands, against the connections that land there; the panes it
// passes spend none of its bounces, as they spend none of a connected photon's.
bool PhotonMapBuilder::pastClearPanes(TraceData* td, Light const* light, Ray& ray) {
    vec const start = ray.origin;
    Ray next = ray;
    for (int panes = 0; (next.obj->surface->usesMap(next.obj) & USES_TRANSPARENCY) != 0; panes++) {
        // Panes behind panes, up to a few.
        if (panes == 8) return false;
        next.origin = next.hitPoint + next.direction * surfaceOffset(next.hitPoint);
        if (!(next.tracez(FLT_MAX) < FLT_MAX) || !next.obj || !next.obj->surface ||
            next.obj == td->root->noHit)
            return false;
    }
    // Whether a connection from the light point reaches the surface behind: the panes' blends
    // must pass the light unchanged, and nothing else may stand between.
    p_ver& L = td->light;
    p_ver& R = td->receiver;
    RayCore const kept = L.ray;
    rayFromRoot(R.ray, td->root, p_ver::freshRayFlags);
    R.ray.origin = next.hitPoint;
    R.ray.Ng = next.Ng;
    R.ray.N = next.N;
    R.ray.Ns = next.Ns;
    float const seen = light->pathIsVisible(&L, &R);
    L.ray = kept;
    if (!(seen > 0.0f)) return false;
    // The photon's way from the light, straight through the panes.
    next.origin = start;
    next.dist = (next.hitPoint - start).length();
    ray = next;
    return true;
}

int PhotonMapBuilder::buildPhotonMapStage(char const* name) {
    Scene& sc = view.scene();
    PGTextStream& out = sc.pout();
    PhotonSettings const& s = *owner.settings;
    uint64_t total = initIteration();
    double traced = static_cast<double>(traceablePower);
    double all = traced + static_cast<double>(simplifiedPower);
    target = all > 0.0 ? static_cast<uint64_t>(static_cast<double>(total) * traced / all) : 0;
    simplifiedCount = total - target;
    int threads = sc.threads() > 0 ? sc.threads() : 1;
    if (!buffer.init(threads, sc.sett().misc.miscb_defbufbits(threads, static_cast<double>(total)), 1000))
        return goOn.load();
    for (int i = 0; i < mapCount; i++) {
        maps[i]->flags &= ~(PhotonMap::flagPreview | PhotonMap::flagPrecomputed | PhotonMap::flagAccumulate);
        if (preview) maps[i]->flags |= PhotonMap::flagPreview;
        if (mode & modeSecondStage) maps[i]->flags |= PhotonMap::flagAccumulate;
    }
    if (target != 0 && traceablePower > 0.0f) {
        // Said as the other stages of a frame are.
        out << "*** Tracing " << name << " photons";
        if (mode & modeSecondStage) out << " (m=" << countsOfMode(s, mode).explicitSamples << ")";
        out << pgtsEndLine;
        if (picker.count) {
            if (group && threads > 1) {
                // The trees follow on the same threads unless the simplified light model's
                // photons are still to come.
                treesNow =
                    treesInStart && !(mode & modeSecondStage) && !(simplifiedCount && simplifiedPower > 0.0f);
                running = threads;
                meeting.start(threads);
                treesGoOn = true;
                treesFailed = false;
                group->start(*this, threads);
                treesBuilt = treesNow;
                treesNow = false;
            } else {
                run(0);
            }
        }
    }
    if (simplifiedCount && simplifiedPower > 0.0f && goOn.load() != 0) {
        out << "*** Tracing " << name << " photons (simplified light model)" << pgtsEndLine;
        startCripled(threads);
    }
    buffer.release(); // the next stage makes queues of its own
    for (int i = 0; i < mapCount; i++)
        maps[i]->releaseSpares();
    return goOn.load();
}

// ---------------------------------------------------------------------------------------------
// The simplified light model

void PhotonMapBuilder::startCripled(int threads) {
    photonmap_cripled_builder cb(group, view, threads);
    cb.rayFlags = emissionFlags(mode);
    cb.buffer = &buffer;
    if (!cb.alloc(simplifiedCount)) return;
    uint64_t written = 0;
    abstract_iterator groups = abstract_iterator::from(view.scene().sh().firstGroup());
    forEachWorldLight(groups, [&](LightInfo& e) {
        float p = e.light->cripledPower();
        if (!(p > 0.0f) || written >= simplifiedCount) return;
        uint64_t n = static_cast<uint64_t>(static_cast<double>(simplifiedCount) * p / simplifiedPower);
        if (n > simplifiedCount - written) n = simplifiedCount - written;
        if (n == 0) return;
        unsigned long got = e.light->cripledGetPhotons(static_cast<unsigned long>(n), cb.records + written);
        written += got < n ? got : n;
    });
    cb.count = written;
    cb.randomize();
    if (group && threads > 1)
        group->start(cb, threads);
    else
        for (int t = 0; t < threads; t++)
            cb.run(t); // every share, one after the other
    mutex.lock();
    emitted += cb.count;
    mutex.unlock();
    if (!cb.goOn.load()) goOn.store(0);
}

photonmap_cripled_builder::photonmap_cripled_builder(EasyThreadsGroup* g, RenderView& v, int t)
    : group(g), view(v), threads(t > 0 ? t : 1) {}

photonmap_cripled_builder::~photonmap_cripled_builder() {
    delete[] records;
    delete[] shuffled;
}

bool photonmap_cripled_builder::alloc(uint64_t n) {
    records = new (std::nothrow) PhotonCripled[n];
    shuffled = new (std::nothrow) PhotonCripled*[n];
    return records && shuffled;
}

void photonmap_cripled_builder::randomize() {
    for (uint64_t i = 0; i < count; i++)
        shuffled[i] = &records[i];
    prand_ctx r;
    r.init(155, 80, 24, 35);
    for (uint64_t i = 0; i < count; i++) {
        uint64_t j = static_cast<uint64_t>(rand(&r) * static_cast<float>(count));
        if (j >= count) j = count - 1;
        PhotonCripled* t = shuffled[i];
        shuffled[i] = shuffled[j];
        shuffled[j] = t;
    }
}

void photonmap_cripled_builder::run(int thread) {
    Scene const& sc = view.scene();
    RayRoot root;
    root.init(thread, static_cast<int>(sc.randomSeed()));
    root.init(sc);
    uint64_t from = static_cast<uint64_t>(static_cast<double>(thread) * count / threads);
    uint64_t to = thread + 1 >= threads
                      ? count
                      : static_cast<uint64_t>(static_cast<double>(thread + 1) * count / threads);
    uint64_t share = to > from ? to - from : 1;
    uint64_t done = 0;
    uint32_t const streams = static_cast<uint32_t>(sc.randomSeed()) * 0x85EBCA6Bu + 0x27D4EB2Fu;
    for (uint64_t i = from; i < to; i++) {
        if (thread == 0) {
            if (done % 1000 == 999) {
                if (!view.preview.checkKeys()) goOn.store(false);
                view.preview.donePercent(static_cast<float>(static_cast<double>(done) / share), 1);
            }
        }
        if (!goOn.load(std::memory_order_relaxed)) break;
        PhotonCripled const& p = *shuffled[i];
        done++;
        if (!(meanOf(p.power) > 0.0f)) continue;
        // Every record draws from a stream of its own, whichever thread traces it.
        root.deferSeed(streams + 0x9E3779B9u * static_cast<uint32_t>(i + 1));
        root.init();
        // Numbered after the record, behind every photon of the traced lights.
        if (buffer) buffer->numberPhotonsFrom(thread, (uint64_t(1) << 63) | ((i + 1) << 16));
        RaySmall ray;
        rayFromRoot(ray, &root, rayFlags);
        ray.origin = p.origin;
        ray.direction = p.direction;
        ray.ctracecol(p.power);
    }
    if (buffer) buffer->flush(thread);
}

// ---------------------------------------------------------------------------------------------
// The whole build

int PhotonData::buildPhotonMap(RenderView& view, int mode, char const* name) {
    Scene& sc = view.scene();
    PGTextStream& out = sc.pout();
    bool dbg = debugging(view);
    PhotonMapBuilder builder(*this, view);
    builder.mode = mode;
    builder.initLights(sc.sh());
    if (!directOnlySaid && !sc.instance().builtInScene) {
        directOnlySaid = true;
        std::string lights = directOnlyLights(sc.sh());
        if (!lights.empty())
            out << "**! These lights give direct light only and send no photons, so their light does not "
                   "bounce (fade around such a light sends them): "
                << lights.c_str() << pgtsEndLine;
    }
    if (!skyMissesUnboundedSaid && skyMissesUnboundedShapes(sc, builder.picker)) {
        out << "**! The background light sends its photons only to shapes of finite size: the scene's "
               "unbounded shapes (a wall) get none; make a floor under a sky light a rectangle"
            << pgtsEndLine;
        skyMissesUnboundedSaid = true;
    }
    // A background that is no light's sends no photons: its light reaches a surface only where
    // a gather ray meets it, and bounces no further, which a room lit through a window shows as a
    // far darker interior than a path trace of it.
    if (!backgroundUnlitSaid && !sc.instance().builtInScene && !tracesBackgroundLight(sc, builder.picker) &&
        backgroundGivesLight(sc)) {
        out << "**! The scene's background is not black, but no background light sends its photons: its "
               "light reaches a surface only where a final-gather ray meets it and bounces no further "
               "(to light a room through its window, make the sky a light: 'shaderNode n = background, "
               "phySky, sky; lightAdd background n;', with the window as its portal)"
            << pgtsEndLine;
        backgroundUnlitSaid = true;
    }
    // Receivers are picked among the surfaces the map's photons are meant for.
    sc.sh().initGeometryPickers((mode & MapBuilder::modeGlobal) ? 0 : 1);
    ShapePicker const* receivers = sc.sh().shapePicker;
    builder.receivers = receivers && !receivers->empty() ? receivers : nullptr;
    builder.clearPanes = builder.receivers && receivers->metPassingSurface;
    if (dbg) out << "DBG " << name << " picker done" << pgtsEndLine;
    if (settings->showPhotonPreview) {
        view.preview.initPhotonPreview(1);
        // Showing a photon needs the camera's projection of points back onto the film, which a
        // reversible camera prepares on request.
        Camera* camera = const_cast<Camera*>(view.camera());
        builder.preview = camera && camera->initPosToPixel();
        if (!builder.preview)
            out << "**! Camera does not support reverse lookup. Photon preview disabled." << pgtsEndLine;
    }
    builder.emitted = 0;
    builder.goOn.store(1);
    photonBuffer = &builder.buffer;
    if (mode & MapBuilder::modeGlobal) {
        builder.beforeEmitting = std::move(beforeGlobalEmission);
        beforeGlobalEmission = nullptr;
    }
    int result = buildPhotonMapCore(builder, name);
    // A build that emitted nothing on threads still owes the work given it.
    if (!builder.runBeforeEmitting()) result = 0;
    if (dbg) out << "DBG Photon cleanup" << pgtsEndLine;
    builder.buffer.flushAll();
    if (settings->showPhotonPreview) {
        if (builder.preview && result) view.preview.refreshPhotons();
        view.preview.freeBuffers();
    }
    sc.sh().freeGeometryPickers();
    if (dbg) out << "DBG Photon cleanup done" << pgtsEndLine;
    photonBuffer = nullptr;
    return result;
}

int PhotonData::buildPhotonMapCore(PhotonMapBuilder& b, char const* name) {
    Scene& sc = b.view.scene();
    PGTextStream& out = sc.pout();
    if (!(b.traceablePower > 0.0f) && !(b.simplifiedPower > 0.0f)) {
        out << "**! No " << name << " tracable lights" << pgtsEndLine;
        return 1;
    }
    for (int i = 0; i < b.mapCount; i++)
        b.maps[i]->startCollecting();
    // The threads that emit build the trees as well, saving a start of the thread group.
    b.treesInStart = true;
    if (!b.buildPhotonMapStage(name)) return 0;
    uint64_t firstEmitted = b.emitted;
    if (b.treesBuilt) {
        if (b.treesFailed) return 0;
    } else {
        for (int i = 0; i < b.mapCount; i++)
            if (!kdizeMap(b.maps[i], static_cast<unsigned long>(firstEmitted), b.treeNames[i], b.view))
                return 0;
    }
    // The maps' trees are built: their scratch memory would otherwise stay beside the maps
    // through the precaching and the render (only the precomputed map's tree may take it).
    if (!keepKdWorkspace) kdWorkspace.release();
    // The caustics filter may be sized by the frame afterwards, when no second stage searches the
    // map for the photons its hits add to.
    bool const sizedLater = !(b.mode & MapBuilder::modeGlobal) && causticsSizedLater &&
                            !(countsOfMode(*settings, b.mode).explicitSamples > 0.0f);
    if (!((b.mode & MapBuilder::modeGlobal) ? filters.autoGlobalPhotons(b.view)
                                            : (sizedLater || filters.autoCausticsPhotons(b.view))))
        return 0;
    uint64_t stored = b.storedInMaps();
    if (stored == 0) {
        // Nothing reached a surface that keeps photons: said once, and the frame renders without.
        out << "**! No " << name << " photons stored" << pgtsEndLine;
        return 1;
    }
    if (firstEmitted == 0) return 0;
    b.storedPerEmission = static_cast<float>(static_cast<double>(stored) / static_cast<double>(firstEmitted));
    b.mode |= MapBuilder::modeSecondStage;
    if (!b.buildPhotonMapStage(name)) return 0;
    float scale = countsOfMode(*settings, b.mode).multiplier;
    scale /= static_cast<float>(firstEmitted + b.emitted);
    if (debugging(b.view)) out << "DBG Scaling photonmap s=" << scale << pgtsEndLine;
    if (scale != 1.0f)
        for (int i = 0; i < b.mapCount; i++)
            b.maps[i]->applyMultiplier(scale);
    return 1;
}

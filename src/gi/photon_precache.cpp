// Precomputed photon maps: their coarser levels, and the work records that precache and blur a
// map on all render threads.
#include <cstring>
#include "gi/photon_precache.h"

#include <algorithm>
#include <climits>
#include <cfloat>
#include <cmath>
#include <new>

#include "core/memory_headroom.h"
#include "gi/photon_data.h"
#include "gi/photon_search.h"
#include "gi/photon_settings.h"
#include "platform/text_stream.h"
#include "shapes/ray_root.h"
#include "render/render_view.h"
#include "render/scene.h"

namespace {

vec unpackedNormal(Photon const* p) {
    return vec(p->normal[0] * 0.007874016f, p->normal[1] * 0.007874016f, p->normal[2] * 0.007874016f);
}

// A shading record at a photon: its position and its normal, traced from the thread's root.
void queryAt(RayCore& ray, Photon const* p, RayRoot* root) {
    ray.root = root;
    ray.flags = 0;
    ray.leaf = nullptr;
    ray.weight = 1.0f;
    ray.minDist = 0.0f;
    ray.lightInstance = nullptr;
    ray.hitPoint = p->position;
    ray.origin = p->position;
    ray.Ng = ray.N = ray.Ns = unpackedNormal(p);
}

// Every photon's query draws from a stream of its own, made from its position, so that what it
// gets does not depend on the thread that took it or on the photons that thread took before.
void seedFor(RayRoot& root, Scene const& scene, Photon const* p) {
    uint32_t bits[3];
    std::memcpy(bits, &p->position, sizeof bits);
    uint32_t h = static_cast<uint32_t>(scene.randomSeed()) ^ 0x9E3779B9u;
    for (uint32_t b : bits) {
        h ^= b;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
    }
    root.deferSeed(h);
}

void startRoot(RayRoot& root, Scene const& scene, int thread) {
    root.init(thread, static_cast<int>(scene.randomSeed()));
    root.init(scene);
    root.init();
}

// Runs the work on the instance's threads, or every index here when there is no group.
void runAll(EasyThreadsGroup* group, ez_runable& work, int threads) {
    if (group && threads > 1)
        group->start(work, threads);
    else
        work.run(0);
}

int threadsOf(RenderView& view) {
    int n = view.scene().threads();
    return n > 0 ? n : 1;
}

} // namespace

void PhotonIteratorFarmable::f_drop_next_element(char* destination, int) {
    Photon* p = &pack->slots[index];
    *reinterpret_cast<Photon**>(destination) = p;
    if (++index >= pack->used && pack->next) {
        pack = pack->next;
        index = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Precaching

PhotonmapPrecacher::PhotonmapPrecacher(RenderView& v, PhotonMap& s, PhotonMap& t, PhotonSearchInfo const& info)
    : group(v.scene().instance().threadGroup()), targetPhotons(t), search(info), source(s), target(t), view(v),
      sourcePrecomputed((s.flags & PhotonMap::flagPrecomputed) != 0) {
    // The insertion tree's cells halve a cube around every source photon.
    PhotonProcessBoundingBox bounds;
    s.forEachPhoton([&](Photon* p) { bounds.process(p); });
    vec c = (bounds.box.lower + bounds.box.upper) * 0.5f;
    float half = 0.0f;
    for (int a = 0; a < 3; a++) half = std::max(half, (bounds.box.upper[a] - bounds.box.lower[a]) * 0.5f);
    half = half * 1.001f + 1e-6f;
    box = Cube(c - vec(half, half, half), c + vec(half, half, half));
}

bool PhotonmapPrecacher::buildTree(int step, float minimum) {
    every = step;
    minDistance = minimum;
    target.free();
    PhotonmapSearchCounting near;
    near.map = &target;
    near.visibility = nullptr;
    near.normalDist = target.normalDist;
    near.radius = minimum;
    uint64_t index = 0;
    // The thinning searches the tree for every photon taken: a large map takes long enough that
    // an interruption must be heard here as in the precaching itself.
    int countdown = 0;
    for (photonpack* pack = source.firstPack; pack; pack = pack->next)
        for (int i = 0; i < pack->used; i++, index++) {
            if (--countdown < 0) {
                countdown = 4095;
                if (!view.preview.checkKeys()) {
                    goOn.store(false);
                    return false;
                }
            }
            if (index % static_cast<uint64_t>(every)) continue;
            Photon const* p = &pack->slots[i];
            if (minimum != 0.0f && target.kdRoot && !target.isSentinel(target.kdRoot)) {
                near.q = p->position;
                near.normal = unpackedNormal(p);
                if (near.testRangeSafeList(target.kdRoot)) continue;
            }
            Photon* q = target.allocPackPhoton();
            if (!q) return false;
            *q = *p;
            q->power = rgb(0.0f, 0.0f, 0.0f);
            if (minimum != 0.0f && !target.dynamicKdAdd(q, minimum, box)) return false;
            // Points spread over a vast extent (an unbounded plane catches photons arbitrarily far
            // away) each need a deep chain of cells of their own: the tree can outgrow the machine
            // long before the points do.
            if (targetBytes() > budget) {
                overBudget = true;
                taken = index + 1;
                return false;
            }
        }
    targetPhotons.f_reset_elements();
    return true;
}

uint64_t PhotonmapPrecacher::targetBytes() const {
    return target.photonCount * sizeof(Photon) + target.getCount();
}

void PhotonmapPrecacher::run(int thread) {
    Scene const& sc = view.scene();
    RayRoot root;
    startRoot(root, sc, thread);
    uint64_t total = target.photonCount;
    int countdown = 0;
    while (Photon* p = farm.getphoton(thread)) {
        if (!goOn.load(std::memory_order_relaxed)) break;
        RayCore ray;
        queryAt(ray, p, &root);
        root.init();
        seedFor(root, sc, p);
        rgb v(0.0f, 0.0f, 0.0f);
        // The cone filter of a photon map, or the average of an already precomputed one; 0 where
        // the radius search gives up.
        source.globalSearch(&v, ray, search);
        p->power = v;
        if (thread == 0) {
            progress++;
            if (--countdown < 0) {
                countdown = 255;
                view.preview.donePercent(static_cast<float>(static_cast<double>(progress) / static_cast<double>(total)), 0);
                if (!view.preview.checkKeys()) goOn.store(false);
            }
        }
    }
}

int PhotonMap::precache(RenderView& view, int every, PhotonSearchInfo const& search, PhotonMap& target,
                        float minDistance, float, float limit, char const* prefix) {
    if (every == 0) return 1;
    PGTextStream& out = view.scene().pout();
    if (prefix) out << prefix << "Precomputing irradiances (s=1 r=" << minDistance << ")." << pgtsEndLine;
    PhotonmapPrecacher work(view, *this, target, search);
    int threads = threadsOf(view);
    // A step of either sign takes every |step|-th photon (INT_MIN has no positive int).
    int step = every == INT_MIN ? INT_MAX : (every < 0 ? -every : every);
    // A distance that is not a positive number thins nothing.
    if (!(minDistance > 0.0f) || !std::isfinite(minDistance)) minDistance = 0.0f;
    // The precaching may take half of what the process can still have: the maps it reads and
    // the render after it need the rest.
    work.budget = memoryHeadroom() / 2;
    if (!work.buildTree(step, minDistance)) {
        if (work.overBudget)
            out << "!!! The precached photon map needs more than " << static_cast<unsigned long>(work.budget >> 20)
                << " MB, half the memory left (reached at photon " << static_cast<unsigned long>(work.taken) << " of "
                << static_cast<unsigned long>(photonCount)
                << "): thin it with pm precachedBuild (a larger precacheEvery or precacheMinDistToFilterSizeRatio)"
                << pgtsEndLine;
        else if (work.goOn.load())
            out << "!!! Cannot allocate the precached photon map" << pgtsEndLine;
        target.free();
        return 0;
    }
    // The insertion tree was only for thinning; the points get a kd tree of their own below.
    target.startCollecting();
    if (!work.farm.init(&work.targetPhotons, threads,
                        view.scene().sett().misc.farm_defbufbits(threads, static_cast<double>(target.photonCount)))) {
        out << "!!! Cannot allocate the precaching buffers" << pgtsEndLine;
        return 0;
    }
    work.farm.reset();
    if (prefix) out << prefix << "Precomputing irradiances" << " (s=2)." << pgtsEndLine;
    runAll(work.group, work, threads);
    // An interrupted precache leaves no half-computed map: an empty one is searchable as it is
    // and is built again by the next render, and a tree over millions of points is not built
    // for nothing while the user waits for the program to stop.
    if (!work.goOn.load()) {
        target.free();
        return 0;
    }
    if (!target.empty()) {
        if (prefix) out << prefix << "Building precomputed KD (" << static_cast<unsigned long>(target.photonCount)
                        << " cells)" << pgtsEndLine;
        if (limit > 0.0f) {
            PhotonProcessLimitDr clamp(limit);
            target.forEachPhoton([&](Photon* p) { clamp.process(p); });
        }
    }
    target.flags |= flagPrecomputed;
    PhotonData* data = owner ? owner : target.owner;
    bool built;
    if (data) {
        built = data->buildTree(&target, view) != 0;
    } else {
        PhotonKdBuildContext context;
        built = target.kdize(context) != nullptr;
    }
    if (prefix && built && !target.empty()) out << prefix << "Done." << pgtsEndLine;
    return work.goOn.load() && built ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Blurring

PhotonMapBlurrer::PhotonMapBlurrer(RenderView& v, PhotonMap& m, PhotonSmallSearchInfo const& s)
    : group(v.scene().instance().threadGroup()), pack(m.firstPack), search(s), map(m), view(v) {
    mutex.init();
}

void PhotonMapBlurrer::run(int thread) {
    Scene const& sc = view.scene();
    RayRoot root;
    startRoot(root, sc, thread);
    uint64_t total = map.photonCount;
    for (;;) {
        mutex.lock();
        if (!goOn.load(std::memory_order_relaxed) || !pack || index >= pack->used) {
            mutex.unlock();
            return;
        }
        Photon const* p = &pack->slots[index];
        uint64_t slot = done++;
        bool boundary = false;
        if (++index >= pack->used) {
            pack = pack->next;
            index = 0;
            boundary = true;
        }
        mutex.unlock();
        RayCore ray;
        queryAt(ray, p, &root);
        root.init();
        seedFor(root, sc, p);
        map.precachedSmoothSearch(&results[slot], ray, search);
        if (thread == 0 && boundary) {
            view.preview.donePercent(static_cast<float>(static_cast<double>(slot) / static_cast<double>(total)), 0);
            if (!view.preview.checkKeys()) goOn.store(false);
        }
    }
}

int PhotonMap::blurPrecached(RenderView& view, float level, PhotonSmallSearchInfo const& search) {
    if (empty()) return 1;
    PhotonSmallSearchInfo scaled = search;
    scaled.radius = search.radius * level;
    PhotonMapBlurrer work(view, *this, scaled);
    work.results.assign(static_cast<size_t>(photonCount), rgb(0.0f, 0.0f, 0.0f));
    runAll(work.group, work, threadsOf(view));
    if (!work.goOn.load()) return 0;
    // Every point was read before any changed: the blur is the same on any number of threads.
    size_t i = 0;
    forEachPhoton([&](Photon* p) { p->power = work.results[i++]; });
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Coarser levels

void PhotonMipMap::free() {
    for (size_t i = 1; i < levels.size(); i++) delete levels[i];
    levels.clear();
}

int PhotonMipMap::build(RenderView& view, PhotonMap& base, float r0) {
    PhotonProcessBoundingBox bounds;
    base.forEachPhoton([&](Photon* p) { bounds.process(p); });
    float R = 0.0f;
    if (!base.empty())
        for (int a = 0; a < 3; a++) R = std::max(R, bounds.box.upper[a] - bounds.box.lower[a]);
    if (!(R > 0.0f) || !(r0 > 0.0f)) return 0;
    int n = std::max(1, static_cast<int>(std::log2(R / r0)));
    if (static_cast<int>(levels.size()) != n) {
        free();
        levels.assign(static_cast<size_t>(n), nullptr);
    }
    levels[0] = &base;
    PhotonSettings const* s = base.owner ? base.owner->settings : nullptr;
    float ratio = s && s->precacheMinDistToFilterSizeRatio > 0.0f ? s->precacheMinDistToFilterSizeRatio : 0.9f;
    float corner = s ? s->precachedCorner : 0.25f;
    char const* prefix = (*view.scene().debug() & 0x20000) ? "DBG " : nullptr;
    for (int i = 1; i < n; i++) {
        if (!levels[i]) {
            levels[i] = new (std::nothrow) PhotonMap(base.isSentinel(base.kdRoot) ? static_cast<Photon const*>(base.kdRoot)
                                                                               : nullptr);
            if (!levels[i]) return 0;
            levels[i]->owner = base.owner;
            levels[i]->normalDist = base.normalDist;
        }
        float r = r0 * std::ldexp(1.0f, i);
        PhotonSearchInfo fixed;
        fixed.defaults();
        fixed.radius = r / ratio;
        fixed.maxRadius = 0.0f;
        fixed.giveUpRadius = FLT_MAX;
        fixed.jitter = -0.75f;
        fixed.count = 0;
        if (!levels[i - 1]->precache(view, 1, fixed, *levels[i], r, corner, 0.0f, prefix)) return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Statistics

void PhotonMap::displayInfo(PGTextStream& out, int, char const* name) const {
    if (empty()) return;
    PhotonProcessorStats stats;
    forEachPhoton([&](Photon* p) { stats.process(p); });
    double n = static_cast<double>(photonCount);
    auto mean = [](rgb const& c) { return (c.r + c.g + c.b) / 3.0f; };
    float perPhoton = static_cast<float>(mean(stats.sum) / n);
    float maxMean = mean(stats.maximum), minMean = mean(stats.minimum);
    out << "      " << name << " photons" << pgtsEndLine;
    out << "       " << "Photons           : " << static_cast<unsigned long>(photonCount) << pgtsEndLine;
    out << "       " << "Samples           : " << static_cast<unsigned long>(photonCount + sampleCount) << pgtsEndLine;
    out << "       " << "Min Avg Max       : " << minMean << " " << perPhoton << " " << maxMean << pgtsEndLine;
    out << "       " << "Min/Max Avg/Max   : " << (maxMean != 0.0f ? minMean / maxMean : 0.0f) << " "
        << (maxMean != 0.0f ? std::min(1.0f, perPhoton / maxMean) : 0.0f) << pgtsEndLine;
    out << "       " << "Total             : " << mean(stats.sum) << pgtsEndLine;
    if (stats.bad) out << "  !    " << "Has NaN           : " << static_cast<unsigned long>(stats.bad) << pgtsEndLine;
}

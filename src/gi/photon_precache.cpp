// Precomputed photon maps: their coarser levels, and the work records that precache and blur a
// map on all render threads.
#include <cstring>
#include "gi/photon_precache.h"

#include <algorithm>
#include <climits>
#include <cfloat>
#include <cmath>
#include <chrono>
#include <new>
#include <thread>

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

// ---------------------------------------------------------------------------------------------
// Thinning

namespace {

// Where thread t of count starts its equal share of n items.
inline uint64_t shareBegin(uint64_t n, int t, int count) {
    __extension__ typedef unsigned __int128 Wide;
    return static_cast<uint64_t>(static_cast<Wide>(n) * static_cast<unsigned>(t) /
                                 static_cast<unsigned>(count));
}

// A pack of the target, from the heap, which mostly hands back pages touched before: fresh
// memory costs a page fault per page on its first touch, and in a virtual machine a fault costs
// microseconds. Not offered as huge pages: the thread that first touches a huge page clears all
// 2 MiB of it (compacting memory first when none is free) while the threads that touch the same
// page wait.
photonpack* newPack() {
    return static_cast<photonpack*>(std::malloc(sizeof(photonpack)));
}

// A kept point's place and normal, and the point kept before it in the same bucket.
struct KeptPoint {
    vec position;
    int8_t normal[3];
    uint32_t next;
};

// The points kept so far, by cubic cells twice as wide as the thinning distance and a little
// more, so that rounding never puts two points within the distance of each other two cells
// apart: the points within the distance of a place lie in its own cell and, along each axis, at
// most in the neighbour on the side of the cell's middle the place lies on; of those neighbours
// only the ones whose nearest face, edge or corner lies within the distance are asked. The cells
// are hashed into buckets, each a list of the points kept in it, newest first; cells that share a
// bucket cost a few more tests, never a wrong answer. The buckets are at least twice as many as
// the points, and the points few beside the candidates, so the index mostly stays in the caches.
class KeptIndex {
public:
    enum : uint32_t { none = UINT32_MAX };

    KeptIndex() = default;
    KeptIndex(KeptIndex const&) = delete;
    KeptIndex& operator=(KeptIndex const&) = delete;
    ~KeptIndex() { release(); }

    // False when out of memory.
    bool start(float minimum) {
        inverse = 1.0 / (2.002 * static_cast<double>(minimum));
        double const reach = static_cast<double>(minimum) * inverse;
        reach2 = reach * reach * 1.0001;
        return growPoints(4096) && growBuckets(13);
    }
    void release() {
        std::free(points);
        std::free(heads);
        points = nullptr;
        heads = nullptr;
        count = capacity = 0;
    }
    uint64_t bytes() const {
        return capacity * sizeof(KeptPoint) + (heads ? (uint64_t(1) << bucketBits) * sizeof(uint32_t) : 0);
    }
    KeptPoint const& at(uint32_t i) const { return points[i]; }

    // The first point found near p that covers(point) accepts, none when there is none. The
    // place's own cell comes first.
    template <class Covers> uint32_t find(vec const& p, Covers&& covers) const {
        uint64_t own[3], next[3];
        double gap2[3]; // to the neighbour's face, in cells
        for (int a = 0; a < 3; a++) {
            double f;
            int64_t const c = cellOf(p[a], f);
            int64_t n = c;
            gap2[a] = HUGE_VAL;
            if (f >= 0.0) {
                n = f < 0.5 ? c - 1 : c + 1;
                double const g = f < 0.5 ? f : 1.0 - f;
                gap2[a] = g * g;
            }
            own[a] = static_cast<uint64_t>(c) * factor[a];
            next[a] = static_cast<uint64_t>(n) * factor[a];
        }
        // The cells to ask: the own one, then the neighbours across a face, an edge, a corner.
        size_t at[8];
        int asked = 0;
        auto ask = [&](uint64_t h) {
            at[asked] = bucket(h);
            __builtin_prefetch(&heads[at[asked]]);
            asked++;
        };
        ask(own[0] ^ own[1] ^ own[2]);
        if (gap2[0] <= reach2) ask(next[0] ^ own[1] ^ own[2]);
        if (gap2[1] <= reach2) ask(own[0] ^ next[1] ^ own[2]);
        if (gap2[2] <= reach2) ask(own[0] ^ own[1] ^ next[2]);
        if (gap2[0] + gap2[1] <= reach2) ask(next[0] ^ next[1] ^ own[2]);
        if (gap2[0] + gap2[2] <= reach2) ask(next[0] ^ own[1] ^ next[2]);
        if (gap2[1] + gap2[2] <= reach2) ask(own[0] ^ next[1] ^ next[2]);
        if (gap2[0] + gap2[1] + gap2[2] <= reach2) ask(next[0] ^ next[1] ^ next[2]);
        // The lists' first points are fetched together too.
        uint32_t first[8];
        for (int i = 0; i < asked; i++) {
            first[i] = heads[at[i]];
            if (first[i] != none) __builtin_prefetch(&points[first[i]]);
        }
        for (int i = 0; i < asked; i++)
            for (uint32_t k = first[i]; k != none; k = points[k].next)
                if (covers(points[k])) return k;
        return none;
    }

    // Adds a point; false when out of memory.
    bool add(vec const& position, int8_t const normal[3]) {
        if (count == capacity && !growPoints(2 * capacity)) return false;
        if (2 * (count + 1) > (uint64_t(1) << bucketBits) && !growBuckets(bucketBits + 1)) return false;
        KeptPoint& k = points[count];
        k.position = position;
        std::memcpy(k.normal, normal, sizeof k.normal);
        link(static_cast<uint32_t>(count));
        count++;
        return true;
    }

private:
    static constexpr uint64_t factor[3] = {0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u};

    // The cell's number along an axis, and where in the cell the coordinate lies (0 to 1). Beyond
    // 2^40 cells from the origin neighbouring floats lie thousands of cells apart, so that only
    // equal coordinates can be within the distance: there the coordinate's bits number the cell
    // (as for one that is not a number, which is within the distance of nothing), and the place
    // in it is -1: no neighbour is asked.
    int64_t cellOf(float x, double& f) const {
        double const v = static_cast<double>(x) * inverse;
        if (std::fabs(v) < 0x1p40) {
            int64_t c = static_cast<int64_t>(v); // towards 0, then down
            c -= static_cast<double>(c) > v;
            f = v - static_cast<double>(c);
            return c;
        }
        f = -1.0;
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        return (int64_t(1) << 50) + static_cast<int64_t>(bits);
    }
    size_t bucket(uint64_t h) const {
        return static_cast<size_t>((h ^ h >> 29) * 0xBF58476D1CE4E5B9u >> shift);
    }
    void link(uint32_t i) {
        uint64_t h = 0;
        for (int a = 0; a < 3; a++) {
            double f;
            h ^= static_cast<uint64_t>(cellOf(points[i].position[a], f)) * factor[a];
        }
        uint32_t& head = heads[bucket(h)];
        points[i].next = head;
        head = i;
    }
    bool growPoints(uint64_t n) {
        void* p = std::realloc(points, static_cast<size_t>(n * sizeof(KeptPoint)));
        if (!p) return false;
        points = static_cast<KeptPoint*>(p);
        capacity = n;
        return true;
    }
    bool growBuckets(int bits) {
        uint64_t const n = uint64_t(1) << bits;
        uint32_t* fresh = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(n * sizeof(uint32_t))));
        if (!fresh) return false;
        std::free(heads);
        heads = fresh;
        bucketBits = bits;
        shift = 64 - bits;
        std::fill(heads, heads + n, static_cast<uint32_t>(none));
        for (uint64_t i = 0; i < count; i++)
            link(static_cast<uint32_t>(i));
        return true;
    }

    double inverse = 0; // cells per unit length
    double reach2 = 0;  // the squared distance in cells
    KeptPoint* points = nullptr;
    uint64_t count = 0, capacity = 0;
    uint32_t* heads = nullptr; // per bucket: its newest point
    int bucketBits = 0, shift = 64;
};

// The thinning keeps what the serial loop keeps: in storage order, a candidate is kept unless a
// point kept before it lies within the distance, measured with the candidate's normal, and faces
// its way. That loop runs here as it stands, on one thread, and finds the kept points near a
// candidate through an index of them by cells in constant time; a candidate mostly lies near the
// one before it, so the point that covered that one is asked first. Each kept point goes to the
// target as it is found, and the other threads meanwhile take the points found so far and search
// their irradiance: nothing waits for the whole choice. Without a distance every candidate is
// kept, copied by all threads at once. The result is the same on any number of threads.
class PhotonThinning : public ez_runable {
public:
    enum { pollEvery = 4096 };

    PhotonThinning(PhotonmapPrecacher& w, int step, float minimum, int threadCount, bool irradiance,
                   char const* prefix)
        : work(w), step(static_cast<uint64_t>(step)), minimum(minimum), r2(minimum * minimum),
          normalDist(w.target.normalDist), threads(threadCount), irradiance(irradiance), prefix(prefix) {
        meeting.start(threads);
    }

    bool fewerThreads(int available) override {
        threads = available;
        meeting.start(available);
        return true;
    }

    // The candidates and what thinning them needs; false when over budget or out of memory.
    bool prepare();
    // Runs the thinning (or the plain copy with no distance) into the target; false when it
    // stopped (interrupted, over budget or out of memory).
    bool execute(EasyThreadsGroup* group);

    // The choice of the points (thread 0) or their copy (all threads), and (when asked) the
    // irradiance at the points as they come: one start of the thread group for both.
    void run(int thread) override {
        if (minimum == 0.0f) {
            copy(thread);
            // Every point is stored once all have copied their share.
            if (irradiance && meet()) irradianceAtPoints(thread);
        } else {
            if (thread == 0) thin();
            if (irradiance && going()) irradianceAtPoints(thread);
        }
        meeting.leave();
    }

private:
    struct PackStart {
        photonpack* pack;
        uint64_t first; // source index of its first photon
    };

    // Stops every thread (thread 0 only).
    void halt() { halted.store(true, std::memory_order_relaxed); }
    bool going() const { return !halted.load(std::memory_order_relaxed); }
    // Thread 0 asks for an interruption once every so many candidates (at the first call too);
    // true while the work goes on.
    bool poll(int thread, int candidates = 1) {
        if (thread == 0 && (countdown -= candidates) < 0) {
            countdown = pollEvery - 1;
            if (!work.view.preview.checkKeys()) {
                work.goOn.store(false);
                halt();
            }
        }
        return going();
    }
    bool meet() {
        meeting.meet();
        return going();
    }
    // Calls f(k, photon) for the candidates k of [begin, end), in storage order.
    template <class F> void forCandidates(uint64_t begin, uint64_t end, F&& f) const;
    // The serial choice, publishing each kept point as it is stored (thread 0).
    void thin();
    // Stores p as the next kept point (source index s), opening a pack when the last is full;
    // false when over budget or out of memory.
    bool keep(Photon const& p, uint64_t s);
    // The target's packs for count points, linked and counted; false when out of memory.
    bool openTarget(uint64_t count);
    // One more pack at the target's end; false when out of memory.
    bool openPack(uint64_t room);
    // The source photon as point index of the target: its power 0, its number 0 (the tree build
    // then keeps the storage order).
    void store(uint64_t index, Photon const& p) const {
        Photon& q = outPacks[static_cast<size_t>(index >> 16)]->slots[index & 0xFFFF];
        q = p;
        q.link.count = 0;
        q.power = rgb(0.0f, 0.0f, 0.0f);
    }
    // Marks this thread's share of the last pack's free slots as photons, as a new pack's are.
    void markRest(int thread, int count) const;
    // The point k lies within the distance of the candidate p, measured with p's normal, and
    // faces p's way.
    bool covers(Photon const& p, vec const& n, KeptPoint const& k) const {
        vec d = p.position - k.position;
        float h = normalDist * dot(n, d);
        return d.length2() + h * h <= r2 &&
               n.x * k.normal[0] + n.y * k.normal[1] + n.z * k.normal[2] > photonNormalLimit;
    }
    void copy(int thread);
    // The points' irradiance: the threads take small runs of the points stored so far until
    // none is left.
    void irradianceAtPoints(int thread);

    PhotonmapPrecacher& work;
    uint64_t step;
    float minimum, r2, normalDist;
    int threads;
    bool irradiance;
    char const* prefix;
    ThreadMeeting meeting;
    std::atomic<bool> halted{false};
    bool failed = false;
    int countdown = 0; // thread 0's
    uint64_t kept = 0; // the points stored so far, as thread 0 counts them
    // Points are published, and taken for their irradiance, this many at a time.
    enum : uint64_t { publishRun = 16 };

    std::vector<PackStart> packs;
    uint64_t total = 0;      // source photons
    uint64_t candidates = 0; // every step-th of them
    // Room for a pack per 65536 candidates, filled in order; a pack is there before its points
    // are published.
    std::vector<photonpack*> outPacks;
    KeptIndex index; // thread 0's
    // The points stored so far (the final count once chosen is set): each one's place and
    // normal is written before it is counted here.
    alignas(64) std::atomic<uint64_t> published{0};
    std::atomic<bool> chosen{false};
    alignas(64) std::atomic<uint64_t> nextPoint{0}; // the irradiance's next run of points
};

template <class F> void PhotonThinning::forCandidates(uint64_t begin, uint64_t end, F&& f) const {
    if (begin >= end) return;
    uint64_t index = begin * step;
    // The pack holding the first: the last one starting at or before it.
    size_t p =
        static_cast<size_t>(std::upper_bound(packs.begin(), packs.end(), index,
                                             [](uint64_t i, PackStart const& s) { return i < s.first; }) -
                            packs.begin()) -
        1;
    for (uint64_t k = begin; k < end; k++, index += step) {
        while (index >= packs[p].first + static_cast<uint64_t>(packs[p].pack->used))
            p++;
        f(k, &packs[p].pack->slots[index - packs[p].first]);
    }
}

bool PhotonThinning::prepare() {
    for (photonpack* p = work.source.firstPack; p; p = p->next) {
        if (p->used <= 0) continue;
        packs.push_back(PackStart{p, total});
        total += static_cast<uint64_t>(p->used);
    }
    candidates = total ? (total - 1) / step + 1 : 0;
    outPacks.assign(static_cast<size_t>(candidates / photonpack::capacity + 1), nullptr);
    if (minimum == 0.0f) {
        if (candidates * sizeof(Photon) > work.budget) {
            work.overBudget = true;
            work.taken = std::min(total, work.budget / sizeof(Photon) * step + 1);
            return false;
        }
        published.store(candidates, std::memory_order_relaxed);
        chosen.store(true, std::memory_order_relaxed);
        return openTarget(candidates);
    }
    if (candidates == 0) return true;
    // Points are numbered in 32 bits.
    if (candidates >= UINT32_MAX) return false;
    return index.start(minimum);
}

bool PhotonThinning::openPack(uint64_t room) {
    PhotonMap& t = work.target;
    photonpack* p = newPack();
    if (!p) return false;
    p->next = nullptr;
    p->used = static_cast<int>(std::min<uint64_t>(room, photonpack::capacity));
    if (t.currentPack)
        t.currentPack->next = p;
    else
        t.firstPack = p;
    t.currentPack = p;
    outPacks[static_cast<size_t>(t.photonCount >> 16)] = p;
    t.photonCount += static_cast<uint64_t>(p->used);
    return true;
}

bool PhotonThinning::openTarget(uint64_t count) {
    for (uint64_t left = count; left > 0; left -= std::min<uint64_t>(left, photonpack::capacity))
        if (!openPack(left)) return false;
    return true;
}

void PhotonThinning::markRest(int thread, int count) const {
    photonpack* p = work.target.currentPack;
    if (!p) return;
    uint64_t rest = static_cast<uint64_t>(photonpack::capacity - p->used);
    for (uint64_t i = shareBegin(rest, thread, count); i < shareBegin(rest, thread + 1, count); i++)
        p->slots[static_cast<uint64_t>(p->used) + i].flags = Photon::photonFlag;
}

bool PhotonThinning::execute(EasyThreadsGroup* group) {
    if (candidates > 0)
        runAll(group, *this, threads);
    else if (irradiance && prefix)
        work.view.scene().pout() << prefix << "Precomputing irradiances (s=2)." << pgtsEndLine;
    if (!work.goOn.load()) return false;
    return !failed && !work.overBudget;
}

void PhotonThinning::copy(int thread) {
    uint64_t a = shareBegin(candidates, thread, threads), b = shareBegin(candidates, thread + 1, threads);
    for (uint64_t k0 = a; k0 < b; k0 += pollEvery) {
        if (!poll(thread, pollEvery)) return;
        forCandidates(k0, std::min<uint64_t>(b, k0 + pollEvery),
                      [&](uint64_t k, Photon const* p) { store(k, *p); });
    }
    markRest(thread, threads);
}

bool PhotonThinning::keep(Photon const& p, uint64_t s) {
    PhotonMap& t = work.target;
    uint64_t const n = kept;
    if (index.bytes() + (n + 1) * sizeof(Photon) > work.budget) {
        work.overBudget = true;
        work.taken = s + 1;
        return false;
    }
    if ((n & 0xFFFF) == 0) {
        // A pack's count grows with its points.
        if (!openPack(1)) {
            failed = true;
            return false;
        }
    } else {
        t.currentPack->used++;
        t.photonCount++;
    }
    store(n, p);
    if (!index.add(p.position, p.normal)) {
        failed = true;
        return false;
    }
    kept = n + 1;
    // Published a run at a time: the threads waiting for points take them a run at a time, and
    // every store sends the counter's line to each of them.
    if (kept % publishRun == 0) published.store(kept, std::memory_order_release);
    return true;
}

void PhotonThinning::thin() {
    uint32_t last = KeptIndex::none; // the point that covered the candidate before
    uint64_t s = 0;                  // the candidate's source index
    for (size_t i = 0; i < packs.size() && going(); i++) {
        Photon const* const slots = packs[i].pack->slots;
        uint64_t const first = packs[i].first, end = first + static_cast<uint64_t>(packs[i].pack->used);
        for (; s < end; s += step) {
            if (!poll(0)) break;
            Photon const& p = slots[s - first];
            vec const n(p.normal[0] * 0.007874016f, p.normal[1] * 0.007874016f, p.normal[2] * 0.007874016f);
            auto coversP = [&](KeptPoint const& k) { return covers(p, n, k); };
            if (last != KeptIndex::none && coversP(index.at(last))) continue;
            last = index.find(p.position, coversP);
            if (last != KeptIndex::none) continue;
            if (!keep(p, s)) {
                halt();
                break;
            }
            // The next candidate most likely lies near this one.
            last = static_cast<uint32_t>(kept - 1);
        }
    }
    index.release();
    if (going()) markRest(0, 1);
    published.store(kept, std::memory_order_release);
    chosen.store(true, std::memory_order_release);
}

void PhotonThinning::irradianceAtPoints(int thread) {
    // Runs short enough that the threads end together, long enough that taking one is nothing
    // beside the searches in it.
    enum : uint64_t { run = publishRun, reportEvery = 256 };
    if (thread == 0 && prefix)
        work.view.scene().pout() << prefix << "Precomputing irradiances (s=2)." << pgtsEndLine;
    RayRoot root;
    bool rooted = false;
    uint64_t sinceReport = 0;
    for (;;) {
        uint64_t const first = nextPoint.fetch_add(run, std::memory_order_relaxed);
        // The run's points once they are stored, or the end of the points once they are all
        // chosen. A thread waits only while the choice is still ahead of it.
        uint64_t ready;
        for (unsigned spins = 0;; spins++) {
            ready = published.load(std::memory_order_acquire);
            if (ready >= first + run) break;
            if (chosen.load(std::memory_order_acquire)) {
                ready = published.load(std::memory_order_acquire);
                break;
            }
            if (!going()) return;
            if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else if (spins < 1024) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
        if (first >= ready || !going()) return;
        uint64_t const last = std::min<uint64_t>(ready, first + run);
        if (!rooted) {
            startRoot(root, work.view.scene(), thread);
            rooted = true;
        }
        for (uint64_t k = first; k < last; k++)
            work.irradianceAt(&outPacks[static_cast<size_t>(k >> 16)]->slots[k & 0xFFFF], root);
        // Thread 0 comes here once every point is chosen.
        if (thread == 0 && (sinceReport += last - first) >= reportEvery) {
            sinceReport = 0;
            work.view.preview.donePercent(
                static_cast<float>(static_cast<double>(last) / static_cast<double>(ready)), 0);
            if (!work.view.preview.checkKeys()) {
                work.goOn.store(false);
                halt();
            }
        }
    }
}

} // namespace

PhotonmapPrecacher::PhotonmapPrecacher(RenderView& v, PhotonMap& s, PhotonMap& t,
                                       PhotonSearchInfo const& info)
    : group(v.scene().instance().threadGroup()), threads(threadsOf(v)), search(info), source(s), target(t),
      view(v), sourcePrecomputed((s.flags & PhotonMap::flagPrecomputed) != 0) {}

bool PhotonmapPrecacher::buildTree(int step, float minimum, bool irradiance, char const* prefix) {
    every = step;
    minDistance = minimum;
    target.free();
    target.kdRoot = nullptr; // collecting: the points get a tree of their own later
    bool done;
    {
        PhotonThinning thinning(*this, step, minimum, group ? threads : 1, irradiance, prefix);
        done = thinning.prepare() && thinning.execute(group);
    }
    if (!done) {
        target.free();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Precaching

void PhotonmapPrecacher::irradianceAt(Photon* p, RayRoot& root) const {
    Scene const& sc = view.scene();
    RayCore ray;
    queryAt(ray, p, &root);
    root.init();
    seedFor(root, sc, p);
    rgb v(0.0f, 0.0f, 0.0f);
    // The cone filter of a photon map, or the average of an already precomputed one; 0 where
    // the radius search gives up. The point is a copy of one of the source's photons: the
    // filter leaves that photon out (with it, every point read a few percent too bright).
    source.globalSearch(&v, ray, search, p);
    p->power = v;
    if (limit > 0.0f) PhotonProcessLimitDr(limit).process(p);
}

int PhotonMap::precache(RenderView& view, int every, PhotonSearchInfo const& search, PhotonMap& target,
                        float minDistance, float, float limit, char const* prefix) {
    if (every == 0) return 1;
    PGTextStream& out = view.scene().pout();
    if (prefix) out << prefix << "Precomputing irradiances (s=1 r=" << minDistance << ")." << pgtsEndLine;
    PhotonmapPrecacher work(view, *this, target, search);
    work.limit = limit;
    // A step of either sign takes every |step|-th photon (INT_MIN has no positive int).
    int step = every == INT_MIN ? INT_MAX : (every < 0 ? -every : every);
    // A distance that is not a positive number thins nothing.
    if (!(minDistance > 0.0f) || !std::isfinite(minDistance)) minDistance = 0.0f;
    // The precaching may take half of what the process can still have: the maps it reads and
    // the render after it need the rest.
    work.budget = memoryHeadroom() / 2;
    if (!work.buildTree(step, minDistance, true, prefix)) {
        if (work.overBudget)
            out << "!!! The precached photon map needs more than "
                << static_cast<unsigned long>(work.budget >> 20)
                << " MB, half the memory left (reached at photon " << static_cast<unsigned long>(work.taken)
                << " of " << static_cast<unsigned long>(photonCount)
                << "): thin it with pm precachedBuild (a larger precacheEvery or "
                   "precacheMinDistToFilterSizeRatio)"
                << pgtsEndLine;
        else if (work.goOn.load())
            out << "!!! Cannot allocate the precached photon map" << pgtsEndLine;
        target.free();
        return 0;
    }
    // An interrupted precache leaves no half-computed map: an empty one is searchable as it is
    // and is built again by the next render, and a tree over millions of points is not built
    // for nothing while the user waits for the program to stop.
    if (!work.goOn.load()) {
        target.free();
        return 0;
    }
    if (prefix && !target.empty())
        out << prefix << "Building precomputed KD (" << static_cast<unsigned long>(target.photonCount)
            << " cells)" << pgtsEndLine;
    target.flags |= flagPrecomputed;
    PhotonData* data = owner ? owner : target.owner;
    bool built;
    if (data) {
        built = data->buildTree(&target, view) != 0;
        data->kdWorkspace.release();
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
            view.preview.donePercent(
                static_cast<float>(static_cast<double>(slot) / static_cast<double>(total)), 0);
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
    for (size_t i = 1; i < levels.size(); i++)
        delete levels[i];
    levels.clear();
}

int PhotonMipMap::build(RenderView& view, PhotonMap& base, float r0) {
    PhotonProcessBoundingBox bounds;
    base.forEachPhoton([&](Photon* p) { bounds.process(p); });
    float R = 0.0f;
    if (!base.empty())
        for (int a = 0; a < 3; a++)
            R = std::max(R, bounds.box.upper[a] - bounds.box.lower[a]);
    if (!(R > 0.0f) || !(r0 > 0.0f)) return 0;
    int n = std::max(1, static_cast<int>(std::log2(R / r0)));
    if (static_cast<int>(levels.size()) != n) {
        free();
        levels.assign(static_cast<size_t>(n), nullptr);
    }
    levels[0] = &base;
    PhotonSettings const* s = base.owner ? base.owner->settings : nullptr;
    float ratio =
        s && s->precacheMinDistToFilterSizeRatio > 0.0f ? s->precacheMinDistToFilterSizeRatio : 0.9f;
    float corner = s ? s->precachedCorner : 0.25f;
    char const* prefix = (*view.scene().debug() & 0x20000) ? "DBG " : nullptr;
    for (int i = 1; i < n; i++) {
        if (!levels[i]) {
            levels[i] = new (std::nothrow)
                PhotonMap(base.isSentinel(base.kdRoot) ? static_cast<Photon const*>(base.kdRoot) : nullptr);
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
    out << "       "
        << "Photons           : " << static_cast<unsigned long>(photonCount) << pgtsEndLine;
    out << "       "
        << "Samples           : " << static_cast<unsigned long>(photonCount + sampleCount) << pgtsEndLine;
    out << "       "
        << "Min Avg Max       : " << minMean << " " << perPhoton << " " << maxMean << pgtsEndLine;
    out << "       "
        << "Min/Max Avg/Max   : " << (maxMean != 0.0f ? minMean / maxMean : 0.0f) << " "
        << (maxMean != 0.0f ? std::min(1.0f, perPhoton / maxMean) : 0.0f) << pgtsEndLine;
    out << "       "
        << "Total             : " << mean(stats.sum) << pgtsEndLine;
    if (stats.bad)
        out << "  !    "
            << "Has NaN           : " << static_cast<unsigned long>(stats.bad) << pgtsEndLine;
}

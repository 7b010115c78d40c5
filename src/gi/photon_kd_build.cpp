// The kd tree of a photon map. The build works on compact copies of the photons' places (16
// bytes each, in one array), splits every range by selection rather than by sorting, and gives
// each range the block of nodes its subtree needs, so that builders share nothing but the work.
//
// The tree depends only on the photons and their numbers: the photons are ranked by number (and
// by storage order among equal numbers), and a coordinate with the rank orders them totally on
// each axis, so every selection picks the same photons whatever the arrangement of the range it
// works on; a mean is summed exactly. Which thread builds what, and how many there are, changes
// nothing.
//
// On several threads, the largest ranges (the first levels) are split by all threads together,
// each partitioning a part of the range in place; then the threads take the remaining ranges
// from a shared pool and build them alone, handing the larger left parts of their ranges back
// to the pool while some thread waits for work. The photons are finally put in the order of the
// leaves, each thread taking a part: copied into new packs, or in a large map moved within its
// own packs.
#include "gi/photon_map.h"

#include <algorithm>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/permute_in_place.h"
#include "core/threads.h"
#include "platform/text_stream.h"

namespace {

// A photon's place as the build handles it: each coordinate as a key whose unsigned order is the
// order of the floats, and the photon's rank in the order of the photon numbers. The key of a
// coordinate and the rank make one 64-bit key per axis, distinct for every photon.
struct KdItem {
    uint32_t key[3];
    uint32_t rank;
    uint64_t on(int axis) const { return (uint64_t(key[axis]) << 32) | rank; }
};

// Negative floats with every bit flipped, the others with the sign bit set: the unsigned order of
// the keys is the order of the numbers (and any bit pattern has one).
inline uint32_t keyOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

inline float floatOf(uint32_t k) {
    uint32_t b = (k & 0x80000000u) ? (k & 0x7fffffffu) : ~k;
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// The box of n items' keys: the smallest and the largest key on each axis (UINT32_MAX and 0 when
// there are none). Every level of the tree scans all its items this way, so the scan keeps the box
// in registers: four lanes at a time, the keys turned signed for the comparisons.
void keyBounds(KdItem const* a, uint64_t n, uint32_t lo[3], uint32_t hi[3]) {
#if defined(__SSE2__)
    __m128i const bias = _mm_set1_epi32(INT32_MIN);
    __m128i low0 = _mm_set1_epi32(INT32_MAX), low1 = low0;
    __m128i high0 = _mm_set1_epi32(INT32_MIN), high1 = high0;
    auto take = [&bias](KdItem const* at, __m128i& low, __m128i& high) {
        __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(at)), bias);
        __m128i below = _mm_cmplt_epi32(v, low);
        low = _mm_or_si128(_mm_and_si128(below, v), _mm_andnot_si128(below, low));
        __m128i above = _mm_cmpgt_epi32(v, high);
        high = _mm_or_si128(_mm_and_si128(above, v), _mm_andnot_si128(above, high));
    };
    uint64_t i = 0;
    for (; i + 2 <= n; i += 2) {
        take(a + i, low0, high0);
        take(a + i + 1, low1, high1);
    }
    if (i < n) take(a + i, low0, high0);
    alignas(16) uint32_t l0[4], l1[4], h0[4], h1[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(l0), _mm_xor_si128(low0, bias));
    _mm_store_si128(reinterpret_cast<__m128i*>(l1), _mm_xor_si128(low1, bias));
    _mm_store_si128(reinterpret_cast<__m128i*>(h0), _mm_xor_si128(high0, bias));
    _mm_store_si128(reinterpret_cast<__m128i*>(h1), _mm_xor_si128(high1, bias));
    for (int d = 0; d < 3; d++) {
        lo[d] = l0[d] < l1[d] ? l0[d] : l1[d];
        hi[d] = h0[d] > h1[d] ? h0[d] : h1[d];
    }
#else
    uint32_t l[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX}, h[3] = {0, 0, 0};
    for (uint64_t i = 0; i < n; i++) {
        uint32_t x = a[i].key[0], y = a[i].key[1], z = a[i].key[2];
        l[0] = x < l[0] ? x : l[0];
        l[1] = y < l[1] ? y : l[1];
        l[2] = z < l[2] ? z : l[2];
        h[0] = x > h[0] ? x : h[0];
        h[1] = y > h[1] ? y : h[1];
        h[2] = z > h[2] ? z : h[2];
    }
    for (int d = 0; d < 3; d++) {
        lo[d] = l[d];
        hi[d] = h[d];
    }
#endif
}

struct AxisLess {
    int axis;
    bool operator()(KdItem const& a, KdItem const& b) const { return a.on(axis) < b.on(axis); }
};

// A sum of coordinates made exactly, whatever the order of the terms: the significands are added
// up per exponent in 64-bit integers (2^24 times up to 2^32 terms fits), and the exponents' sums
// are then added from the smallest exponent up. So a range's mean is the same however its photons
// are arranged and however the threads share them.
struct CoordinateSum {
    int64_t byExponent[256];

    void clear() { std::memset(byExponent, 0, sizeof byExponent); }
    void add(uint32_t key) {
        float f = floatOf(key);
        uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        int e = static_cast<int>((b >> 23) & 255u);
        int64_t m = b & 0x7fffffu;
        if (e) m |= 0x800000;
        byExponent[e] += (b & 0x80000000u) ? -m : m;
    }
    void add(CoordinateSum const& o) {
        for (int e = 0; e < 256; e++)
            byExponent[e] += o.byExponent[e];
    }
    double total() const {
        double s = 0.0;
        for (int e = 0; e < 256; e++)
            if (byExponent[e]) s += std::ldexp(static_cast<double>(byExponent[e]), (e ? e : 1) - 150);
        return s;
    }
};

// The axis of a range's box: z when its extent is the largest, else y when larger than x, else x.
int splitAxis(uint32_t const lo[3], uint32_t const hi[3]) {
    float sx = floatOf(hi[0]) - floatOf(lo[0]);
    float sy = floatOf(hi[1]) - floatOf(lo[1]);
    float sz = floatOf(hi[2]) - floatOf(lo[2]);
    return sz > (sx > sy ? sx : sy) ? 2 : (sy > sx ? 1 : 0);
}

// Whether a mean split with k of the n photons below the mean leaves both sides large enough.
bool meanSplitAccepted(uint64_t k, uint64_t n, float tolerance) {
    double g = std::floor(static_cast<double>(static_cast<float>(n) * tolerance));
    double below = static_cast<double>(k);
    return k >= 1 && below >= g && below < static_cast<double>(n) - g;
}

// A selection that all threads make together narrows the range down to this many photons, which
// one thread then selects from.
constexpr uint64_t selectAloneMax = 8192;
// Left parts of at least this many photons go back to the pool while a thread waits for work:
// small enough that the last ranges of a map of some ten thousand photons still spread over
// eight threads, large enough that handing one over is nothing beside splitting it.
constexpr uint64_t shareMin = 1024;
// Maps below this many photons are built on one thread.
constexpr uint64_t threadsMin = 16384;

// Stable order of the photons by their numbers: a least-significant-digit radix sort of the
// (number, storage place) pairs over the bytes in which the numbers differ. The sorted pairs end
// in a or in b: the one returned.
struct Numbered {
    uint64_t number;
    uint64_t place;
};

Numbered* radixByNumber(Numbered* a, Numbered* b, uint64_t n) {
    uint64_t counts[8][256];
    std::memset(counts, 0, sizeof counts);
    for (uint64_t i = 0; i < n; i++) {
        uint64_t v = a[i].number;
        for (int d = 0; d < 8; d++)
            counts[d][(v >> (8 * d)) & 255u]++;
    }
    Numbered* from = a;
    Numbered* to = b;
    for (int d = 0; d < 8; d++) {
        uint64_t* c = counts[d];
        bool constant = false;
        for (int v = 0; v < 256; v++)
            if (c[v] == n) constant = true;
        if (constant) continue;
        uint64_t at = 0;
        for (int v = 0; v < 256; v++) {
            uint64_t k = c[v];
            c[v] = at;
            at += k;
        }
        for (uint64_t i = 0; i < n; i++)
            to[c[(from[i].number >> (8 * d)) & 255u]++] = from[i];
        std::swap(from, to);
    }
    return from;
}

// The photons' storage places by rank (their numbers' order, storage order among equal numbers)
// into places;
// b is room for n more pairs. The photons of an emission are numbered (batch << 32) + their place
// in the batch, and a batch's photons are stored in order by the one thread that traced it: the
// storage holds ascending runs, interleaved by batch, and one stable counting pass over the
// batches puts every photon at its rank. That each batch's numbers ascend is checked on the way;
// the radix sort is left for numbers made otherwise.
void rankByNumber(Numbered* a, Numbered* b, uint64_t n, uint32_t* places) {
    uint64_t lowest = UINT64_MAX, highest = 0;
    bool sorted = true;
    for (uint64_t i = 0; i < n; i++) {
        uint64_t v = a[i].number >> 32;
        lowest = v < lowest ? v : lowest;
        highest = v > highest ? v : highest;
        if (i && a[i].number < a[i - 1].number) sorted = false;
    }
    Numbered const* order = a;
    if (!sorted && highest - lowest < n + 65536) {
        uint64_t const batches = highest - lowest + 1;
        std::vector<uint64_t> at(static_cast<size_t>(batches) + 1, 0);
        std::vector<uint64_t> last(static_cast<size_t>(batches), 0);
        for (uint64_t i = 0; i < n; i++)
            at[(a[i].number >> 32) - lowest + 1]++;
        for (uint64_t k = 1; k <= batches; k++)
            at[k] += at[k - 1];
        bool ascending = true;
        for (uint64_t i = 0; i < n; i++) {
            uint64_t const k = (a[i].number >> 32) - lowest;
            uint64_t const low = a[i].number & 0xFFFFFFFFu;
            ascending = ascending && low >= last[k];
            last[k] = low;
            places[at[k]++] = static_cast<uint32_t>(a[i].place);
        }
        if (ascending) return;
    }
    if (!sorted) order = radixByNumber(a, b, n);
    for (uint64_t i = 0; i < n; i++)
        places[i] = static_cast<uint32_t>(order[i].place);
}

// The packs of a reordering: as many as the photons need, from the workspace. False (and none
// kept) when they cannot all be had.
bool takePacks(PhotonKdWorkspace& space, uint64_t n, std::vector<photonpack*>& packs) {
    uint64_t const count = (n + photonpack::capacity - 1) / photonpack::capacity;
    packs.clear();
    for (uint64_t i = 0; i < count; i++) {
        photonpack* p = space.takePack();
        if (!p) {
            for (photonpack* q : packs) {
                q->next = nullptr;
                space.givePacks(q);
            }
            packs.clear();
            return false;
        }
        packs.push_back(p);
    }
    return true;
}

// Copies the photons of places [from, to) of the order (of n) into the same places of the packs
// and points their parents' child slots at the copies: the slots given by place, or without them
// the slots the photons name. The part that ends the order also marks the slots the last pack
// leaves free, as in any pack.
template <class Order>
void moveInto(photonpack* const* packs, Order const& order, uint64_t from, uint64_t to, uint64_t n,
              kdel** const* slots = nullptr) {
    constexpr uint64_t capacity = photonpack::capacity;
    for (uint64_t j = from; j < to; j++) {
        Photon* d = &packs[j / capacity]->slots[j % capacity];
        *d = *order(j);
        if (slots) d->link.parent = slots[j];
        if (d->link.parent) *d->link.parent = d;
    }
    if (to == n && n % capacity) packs[n / capacity]->markFrom(static_cast<int>(n % capacity));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Workspace

namespace {

// Memory for a build, freed with std::free. A fresh page costs a fault on its first touch, far
// more than writing it on this kind of machine: blocks of a megabyte or more are taken in whole
// huge pages (a fault each), smaller ones as they come.
// The bytes taken (at least those asked) go to *taken when given.
void* buildMemory(size_t bytes, size_t* taken = nullptr) {
    size_t const huge = size_t(1) << 21;
    if (taken) *taken = bytes;
    if (bytes >= huge / 2 && bytes <= SIZE_MAX - huge) {
        size_t const whole = (bytes + huge - 1) & ~(huge - 1);
        if (taken) *taken = whole;
        return PhotonMap::allocHuge(whole);
    }
    void* m = nullptr;
    return posix_memalign(&m, 64, bytes) == 0 ? m : nullptr;
}

} // namespace

void* PhotonKdWorkspace::reserve(size_t bytes) {
    if (bytes <= size && memory) return memory;
    std::free(memory);
    memory = nullptr;
    size = 0;
    // The first build of a stage is its largest (the global indirect map holds a part of the
    // global map's photons), and the workspace is released after the stage: no room is kept for
    // larger maps to come, which would only raise the peak. What the block holds beyond the bytes
    // asked (a block of whole huge pages) serves a later build all the same.
    size_t taken = 0;
    memory = buildMemory(bytes, &taken);
    if (!memory) return nullptr;
    size = taken;
    return memory;
}

photonpack* PhotonKdWorkspace::takePack() {
    if (photonpack* p = packs) {
        packs = p->next;
        p->next = nullptr;
        p->used = 0;
        return p;
    }
    return PhotonMap::allocPack();
}

void PhotonKdWorkspace::givePacks(photonpack* list) {
    while (photonpack* p = list) {
        list = p->next;
        p->next = packs;
        packs = p;
    }
}

void PhotonKdWorkspace::release() {
    std::free(memory);
    memory = nullptr;
    size = 0;
    while (photonpack* p = packs) {
        packs = p->next;
        std::free(p);
    }
}

// ---------------------------------------------------------------------------------------------
// The build

class PhotonMap::KdBuild : public ez_runable {
public:
    struct Range {
        uint64_t begin, count;
        kdel** out;
        int sorted; // the axis of the parent's median split, -1 for none
    };

    KdBuild(PhotonMap& m, PhotonKdBuildContext const& c, int t)
        : map(m), context(c), threads(t), parts(static_cast<size_t>(t)), batches(static_cast<size_t>(t)),
          arcs(static_cast<size_t>(t)) {
        limit = c.balanceMaxPhotons;
        tolerance = c.badSplitTolerance;
        meeting.start(t);
    }

    bool fewerThreads(int available) override {
        threads = available;
        meeting.start(available);
        return true;
    }

    void run(int thread) override;

    // A pack of the map and the storage place of its first photon.
    struct Stored {
        photonpack* pack;
        uint64_t first;
    };
    // The photons by rank (their numbers' order, storage order among equal numbers) into
    // places[first, last), the part of the ranks this thread handles. Each thread numbers its
    // part of the storage; when the numbers are already in order, the ranks are the storage
    // places. Otherwise the photons of each emission batch, stored in order, are counted by
    // batch and put at their ranks together; numbers that are not ascending within a batch are
    // sorted by thread 0.
    void rankTogether(int thread, uint64_t first, uint64_t last);

    // Splits the range and its right parts on this thread; the left parts too, unless a waiting
    // thread takes them from the pool.
    void build(Range r, bool main);
    // All threads split the range together; the children go to the next level. For the whole
    // set (the first range) the parts' boxes, and above the balance limit their coordinate sums,
    // were found while the items were made.
    void splitTogether(Range const& r, int thread, bool whole);
    // This thread's part of the n items from begin, as the threads share a range.
    uint64_t partFrom(uint64_t begin, uint64_t n, int thread) const {
        return begin + n * static_cast<uint64_t>(thread) / static_cast<uint64_t>(threads);
    }
    // All threads put the items [begin, begin + n) for which below holds before the others, in
    // place (no item's place matters to the tree, only which items a range holds); how many
    // there are. Each thread partitions its own part, then the items on the wrong side of the
    // boundary are swapped, the i-th of one side with the i-th of the other, each thread taking
    // a share of the pairs. Every thread returns once all are done.
    template <class Below> uint64_t partitionTogether(uint64_t begin, uint64_t n, int thread, Below below);
    // All threads move the k-th item of the range (on the axis) to its place, the smaller ones
    // before it and the larger ones after. Thread 0 finds it in place on return; the other
    // threads after the next meeting.
    void selectTogether(uint64_t begin, uint64_t n, uint64_t k, int axis, int thread);
    // Thread 0: the ranges of the last level go to the pool, the largest last (where the threads
    // take from).
    void fillPool();
    // The node of a range split after its first k items.
    kdnode* node(Range const& r, uint64_t k, int axis, float split) {
        kdnode* d = nodes + (r.begin + k - 1);
        d->flags = static_cast<uint8_t>(axis);
        d->split = split;
        *r.out = d;
        return d;
    }
    // A leaf's slot. When the photons are copied in leaf order at the end, the slot is only noted
    // by the leaf's place: the copy links it, and the photon where it lies now (at a place of no
    // relation to the leaf's) is not written to.
    void leaf(Range const& r) {
        if (leafSlots) {
            leafSlots[r.begin] = r.out;
            return;
        }
        Photon* p = photonAt(places[items[r.begin].rank]);
        p->link.parent = r.out;
        *r.out = p;
    }
    // Polled on the calling thread: true once the build is to stop.
    bool pollStop() {
        if (!stopped.load(std::memory_order_relaxed) && context.stop && context.stop(context.stopData))
            stopped.store(true);
        return stopped.load(std::memory_order_relaxed);
    }
    void share(Range const& r);
    // The photon at a storage place: in a map whose packs are all full but the last, found by
    // division, otherwise by a search of the packs' first places.
    Photon* photonAt(uint64_t place) const {
        if (packsFull) return slotAt(place);
        size_t lo = 0, hi = storedCount;
        while (hi - lo > 1) {
            size_t const mid = (lo + hi) / 2;
            if (stored[mid].first <= place)
                lo = mid;
            else
                hi = mid;
        }
        return &stored[lo].pack->slots[place - stored[lo].first];
    }
    Photon* slotAt(uint64_t place) const {
        return &stored[place / photonpack::capacity].pack->slots[place % photonpack::capacity];
    }
    // The photons' places as the moves along the leaf order see them, once each item's rank has
    // become the storage place of its leaf's photon: the items' first two key words serve as the
    // moves' marks.
    struct LeafOrder {
        KdBuild const* build;
        uint64_t from(uint64_t j) const { return build->items[j].rank; }
        uint32_t* mark(uint64_t j) const { return &build->items[j].key[0]; }
        uint32_t* arc(uint64_t j) const { return &build->items[j].key[1]; }
        Photon* at(uint64_t j) const { return build->slotAt(j); }
    };
    // Every photon moved to the place of its leaf: on one thread cycle by cycle, on several each
    // thread walking the cycles from its part of the places.
    void permuteInPlace(int thread, uint64_t first, uint64_t last);
    // The pool's loop of a thread: ranges until none is left and none is being built.
    void work(int thread);

    PhotonMap& map;
    PhotonKdBuildContext const& context;
    int threads;
    uint64_t limit = 0;
    float tolerance = 0.1f;

    uint64_t n = 0;
    uint32_t* places = nullptr; // the photons' storage places by rank
    KdItem* items = nullptr;
    KdItem* spare = nullptr;         // as many: a ranking's sorted pairs, then the leaves' slots
    kdnode* nodes = nullptr;         // n - 1 of them
    photonpack** newPacks = nullptr; // the leaf order's packs, or null to leave the photons where they are
    // The photons are put in leaf order within the map's own packs (every pack but the last full).
    bool inPlace = false;
    kdel*** leafSlots = nullptr; // when reordering: each leaf's slot by place (in the spare items' room)
    unsigned long oldPacks = 0;

    std::atomic<bool> stopped{false};
    ThreadMeeting meeting;

    // What each thread found in its part of a range split together: the box, the class counts
    // of a partition and the coordinate sums (on every axis for the whole set, else on the
    // split's axis).
    struct alignas(64) Part {
        uint32_t lo[3], hi[3];
        uint64_t count[3];
        CoordinateSum sum[3];
    };
    std::vector<Part> parts;
    // The storage order's batches of each thread's part (number >> 32, less the lowest): how
    // many photons, and the low halves of the numbers of the first and the last.
    struct Batches {
        std::vector<uint64_t> count, firstLow, lastLow;
        uint64_t lowest, highest;
        bool sorted;  // the part's numbers do not descend (from the photon before it)
        bool inOrder; // nor do those of any batch within the part
    };
    std::vector<Batches> batches;
    // The arcs of the permutation's cycles that each thread moved in place and another thread's
    // walk ends.
    std::vector<std::vector<PermuteArc<Photon>>> arcs;
    Stored const* stored = nullptr;
    bool packsFull = false; // every pack but the last holds photonpack::capacity photons
    size_t storedCount = 0;
    bool numbers = true;            // false: every photon counts as number 0
    std::vector<Range> level, next; // the ranges of the levels split together
    bool together = false;          // whether the threads split the next level together
    // Written by thread 0 only, between meetings.
    bool splitNextLevelTogether() const;

    std::mutex poolMutex;
    std::condition_variable poolChanged;
    std::vector<Range> pool;
    int active = 0;
    std::atomic<int> waiting{0};
    int stopCountdown = 0;
};

void PhotonMap::KdBuild::build(Range r, bool main) {
    for (;;) {
        if (stopped.load(std::memory_order_relaxed)) return;
        if (r.count < 2) {
            leaf(r);
            return;
        }
        if (main && r.count >= 2048 && --stopCountdown < 0) {
            stopCountdown = 16;
            if (pollStop()) return;
        }
        KdItem* a = items + r.begin;
        uint64_t const count = r.count;
        uint32_t lo[3], hi[3];
        keyBounds(a, count, lo, hi);
        int axis = splitAxis(lo, hi);
        uint64_t k = 0;
        float split = 0.0f;
        int childSorted = -1;
        if (limit > 0 && count > limit && axis != r.sorted) {
            CoordinateSum sum;
            sum.clear();
            for (uint64_t i = 0; i < count; i++)
                sum.add(a[i].key[axis]);
            float m = static_cast<float>(sum.total() / static_cast<double>(count));
            // Those below the mean to the front, the others swapped to the back.
            uint64_t i = 0, end = count;
            while (i < end) {
                if (floatOf(a[i].key[axis]) < m)
                    i++;
                else
                    std::swap(a[i], a[--end]);
            }
            if (meanSplitAccepted(end, count, tolerance)) {
                k = end;
                split = m;
            }
        }
        if (k == 0) {
            k = count >> 1;
            std::nth_element(a, a + k, a + count, AxisLess{axis});
            split = floatOf(a[k].key[axis]);
            childSorted = axis;
        }
        kdnode* d = node(r, k, axis, split);
        Range left{r.begin, k, &d->left, childSorted};
        if (k >= shareMin && waiting.load(std::memory_order_relaxed) > 0)
            share(left);
        else
            build(left, main);
        r = Range{r.begin + k, count - k, &d->right, childSorted};
    }
}

void PhotonMap::KdBuild::share(Range const& r) {
    std::lock_guard<std::mutex> lock(poolMutex);
    pool.push_back(r);
    poolChanged.notify_one();
}

void PhotonMap::KdBuild::work(int thread) {
    bool main = thread == 0;
    for (;;) {
        Range r;
        {
            std::unique_lock<std::mutex> lock(poolMutex);
            while (pool.empty() && active > 0) {
                waiting.fetch_add(1);
                if (main) {
                    // The calling thread hears an interruption while the others build.
                    poolChanged.wait_for(lock, std::chrono::milliseconds(20));
                    waiting.fetch_sub(1);
                    lock.unlock();
                    pollStop();
                    lock.lock();
                } else {
                    poolChanged.wait(lock);
                    waiting.fetch_sub(1);
                }
            }
            if (pool.empty()) {
                poolChanged.notify_all();
                return;
            }
            r = pool.back();
            pool.pop_back();
            active++;
        }
        build(r, main);
        std::lock_guard<std::mutex> lock(poolMutex);
        if (--active == 0 && pool.empty()) poolChanged.notify_all();
    }
}

template <class Below>
uint64_t PhotonMap::KdBuild::partitionTogether(uint64_t begin, uint64_t count, int thread, Below below) {
    uint64_t const from = partFrom(begin, count, thread);
    uint64_t const to = partFrom(begin, count, thread + 1);
    parts[static_cast<size_t>(thread)].count[0] =
        static_cast<uint64_t>(std::partition(items + from, items + to, below) - (items + from));
    meeting.meet();
    // Every thread works out the same lists: the runs of the parts' second class before the
    // boundary and of their first class after it, as many items in each list.
    uint64_t boundary = begin;
    for (int t = 0; t < threads; t++)
        boundary += parts[static_cast<size_t>(t)].count[0];
    struct Run {
        uint64_t at, count;
    };
    std::vector<Run> late, early; // late: second class before the boundary; early: first class after it
    uint64_t misplaced = 0;
    for (int t = 0; t < threads; t++) {
        uint64_t const f = partFrom(begin, count, t), e = partFrom(begin, count, t + 1);
        uint64_t const mid = f + parts[static_cast<size_t>(t)].count[0];
        uint64_t const lateEnd = std::min(e, boundary);
        if (lateEnd > mid) {
            late.push_back(Run{mid, lateEnd - mid});
            misplaced += lateEnd - mid;
        }
        uint64_t const earlyBegin = std::max(f, boundary);
        if (mid > earlyBegin) early.push_back(Run{earlyBegin, mid - earlyBegin});
    }
    uint64_t const first = misplaced * static_cast<uint64_t>(thread) / static_cast<uint64_t>(threads);
    uint64_t const last = misplaced * static_cast<uint64_t>(thread + 1) / static_cast<uint64_t>(threads);
    // The runs and places within them of this thread's first pair.
    size_t a = 0, b = 0;
    uint64_t offA = first, offB = first;
    while (a < late.size() && offA >= late[a].count)
        offA -= late[a++].count;
    while (b < early.size() && offB >= early[b].count)
        offB -= early[b++].count;
    for (uint64_t i = first; i < last; i++) {
        std::swap(items[late[a].at + offA], items[early[b].at + offB]);
        if (++offA == late[a].count) {
            a++;
            offA = 0;
        }
        if (++offB == early[b].count) {
            b++;
            offB = 0;
        }
    }
    meeting.meet();
    return boundary - begin;
}

void PhotonMap::KdBuild::selectTogether(uint64_t begin, uint64_t count, uint64_t k, int axis, int thread) {
    uint64_t lo = 0, hi = count;
    // Two items of a sample, a little below and a little above the wanted rank, cut the range in
    // three; the wanted item is most likely in the middle part, which becomes the range. The
    // sample is large enough for one cut to leave a part that one thread selects from.
    constexpr int sampleSize = 4095;
    constexpr int margin = 96; // three standard deviations of the sample's rank error
    uint64_t sample[sampleSize];
    while (hi - lo > selectAloneMax) {
        uint64_t const w = hi - lo;
        for (int i = 0; i < sampleSize; i++)
            sample[i] = items[begin + lo + w * static_cast<uint64_t>(i) / sampleSize].on(axis);
        int64_t const at = static_cast<int64_t>((k - lo) * sampleSize / w);
        int64_t const a = std::max<int64_t>(0, at - margin);
        int64_t const b = std::min<int64_t>(sampleSize - 1, at + margin);
        std::nth_element(sample, sample + a, sample + sampleSize);
        std::nth_element(sample + a, sample + b, sample + sampleSize);
        uint64_t const p1 = sample[a], p2 = sample[b];
        // Every thread has read its sample before any item moves.
        meeting.meet();
        uint64_t const below =
            partitionTogether(begin + lo, w, thread, [axis, p1](KdItem const& x) { return x.on(axis) < p1; });
        uint64_t from = lo, to = hi;
        if (k - lo < below) {
            to = lo + below;
        } else {
            uint64_t const middle =
                partitionTogether(begin + lo + below, w - below, thread,
                                  [axis, p2](KdItem const& x) { return x.on(axis) <= p2; });
            from = lo + below;
            if (k - lo < below + middle)
                to = from + middle;
            else
                from += middle;
        }
        if (to - from < w && to - from <= selectAloneMax) {
            // The last cut: thread 0 selects from the part where it lies.
            if (thread == 0)
                std::nth_element(items + begin + from, items + begin + k, items + begin + to, AxisLess{axis});
            return;
        }
        if (to - from == w) break; // nothing narrowed it (all threads see the same)
        lo = from;
        hi = to;
    }
    if (thread == 0)
        std::nth_element(items + begin + lo, items + begin + k, items + begin + hi, AxisLess{axis});
}

void PhotonMap::KdBuild::splitTogether(Range const& r, int thread, bool whole) {
    uint64_t const from = partFrom(r.begin, r.count, thread);
    uint64_t const to = partFrom(r.begin, r.count, thread + 1);
    Part& me = parts[static_cast<size_t>(thread)];
    if (!whole) {
        keyBounds(items + from, to - from, me.lo, me.hi);
        meeting.meet();
    }
    uint32_t lo[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX}, hi[3] = {0, 0, 0};
    for (int t = 0; t < threads; t++) {
        Part const& p = parts[static_cast<size_t>(t)];
        for (int d = 0; d < 3; d++) {
            lo[d] = p.lo[d] < lo[d] ? p.lo[d] : lo[d];
            hi[d] = p.hi[d] > hi[d] ? p.hi[d] : hi[d];
        }
    }
    int axis = splitAxis(lo, hi);
    uint64_t k = 0;
    float split = 0.0f;
    int childSorted = -1;
    if (limit > 0 && r.count > limit && axis != r.sorted) {
        if (!whole) {
            me.sum[axis].clear();
            for (uint64_t i = from; i < to; i++)
                me.sum[axis].add(items[i].key[axis]);
            meeting.meet();
        }
        CoordinateSum sum;
        sum.clear();
        for (int t = 0; t < threads; t++)
            sum.add(parts[static_cast<size_t>(t)].sum[axis]);
        float m = static_cast<float>(sum.total() / static_cast<double>(r.count));
        // A rejected split leaves the range holding the same items.
        uint64_t const below = partitionTogether(
            r.begin, r.count, thread, [axis, m](KdItem const& x) { return floatOf(x.key[axis]) < m; });
        if (meanSplitAccepted(below, r.count, tolerance)) {
            k = below;
            split = m;
        }
    }
    if (k == 0) {
        k = r.count >> 1;
        selectTogether(r.begin, r.count, k, axis, thread);
        if (thread == 0) split = floatOf(items[r.begin + k].key[axis]);
        childSorted = axis;
    }
    if (thread == 0) {
        kdnode* d = node(r, k, axis, split);
        next.push_back(Range{r.begin, k, &d->left, childSorted});
        next.push_back(Range{r.begin + k, r.count - k, &d->right, childSorted});
        pollStop();
    }
    meeting.meet();
}

bool PhotonMap::KdBuild::splitNextLevelTogether() const {
    if (threads <= 1 || level.size() >= static_cast<size_t>(threads) || stopped.load()) return false;
    for (Range const& r : level)
        if (r.count >= context.splitTogetherMin) return true;
    return false;
}

void PhotonMap::KdBuild::rankTogether(int thread, uint64_t first, uint64_t last) {
    Numbered* const numbered = reinterpret_cast<Numbered*>(items);
    Batches& me = batches[static_cast<size_t>(thread)];
    // This thread's part of the storage, numbered.
    size_t k = 0;
    while (k + 1 < storedCount && stored[k + 1].first <= first)
        k++;
    uint64_t previous = 0;
    if (first > 0) {
        size_t b = k;
        while (stored[b].first >= first)
            b--;
        previous = numbers ? stored[b].pack->slots[first - 1 - stored[b].first].link.count : 0;
    }
    me.lowest = UINT64_MAX;
    me.highest = 0;
    me.sorted = true;
    for (uint64_t j = first; j < last;) {
        photonpack* const pk = stored[k].pack;
        uint64_t const end = std::min(last, stored[k].first + static_cast<uint64_t>(pk->used));
        for (; j < end; j++) {
            Photon* const p = &pk->slots[j - stored[k].first];
            uint64_t const v = numbers ? p->link.count : 0;
            numbered[j] = Numbered{v, j};
            me.lowest = std::min(me.lowest, v >> 32);
            me.highest = std::max(me.highest, v >> 32);
            me.sorted = me.sorted && v >= previous;
            previous = v;
        }
        k++;
    }
    meeting.meet();
    uint64_t lowest = UINT64_MAX, highest = 0;
    bool sorted = true;
    for (int t = 0; t < threads; t++) {
        Batches const& o = batches[static_cast<size_t>(t)];
        lowest = std::min(lowest, o.lowest);
        highest = std::max(highest, o.highest);
        sorted = sorted && o.sorted;
    }
    if (sorted) {
        for (uint64_t j = first; j < last; j++)
            places[j] = static_cast<uint32_t>(j);
        return;
    }
    // Counting by batch pays while the batches are few beside the photons.
    uint64_t const range = highest - lowest + 1;
    bool ascending = highest - lowest < n + 65536 && range * static_cast<uint64_t>(threads) <= 4 * n;
    if (ascending) {
        me.count.assign(range, 0);
        me.firstLow.assign(range, 0);
        me.lastLow.assign(range, 0);
        me.inOrder = true;
        for (uint64_t j = first; j < last; j++) {
            uint64_t const b = (numbered[j].number >> 32) - lowest;
            uint64_t const low = numbered[j].number & 0xFFFFFFFFu;
            if (me.count[b]++ == 0)
                me.firstLow[b] = low;
            else
                me.inOrder = me.inOrder && low >= me.lastLow[b];
            me.lastLow[b] = low;
        }
        meeting.meet();
        // Every thread reads the same counts: all decide alike whether each batch ascends.
        std::vector<uint64_t> at(range);
        uint64_t running = 0;
        for (uint64_t b = 0; b < range; b++) {
            uint64_t before = 0, total = 0, lastLow = 0;
            for (int t = 0; t < threads; t++) {
                Batches const& o = batches[static_cast<size_t>(t)];
                uint64_t const c = o.count[b];
                if (!c) continue;
                if (t < thread) before += c;
                ascending = ascending && o.inOrder && (total == 0 || o.firstLow[b] >= lastLow);
                lastLow = o.lastLow[b];
                total += c;
            }
            at[b] = running + before;
            running += total;
        }
        if (ascending) {
            for (uint64_t j = first; j < last; j++)
                places[at[(numbered[j].number >> 32) - lowest]++] = static_cast<uint32_t>(numbered[j].place);
            meeting.meet();
            return;
        }
    }
    meeting.meet();
    if (thread == 0) rankByNumber(numbered, reinterpret_cast<Numbered*>(spare), n, places);
    meeting.meet();
}

void PhotonMap::KdBuild::fillPool() {
    std::lock_guard<std::mutex> lock(poolMutex);
    std::sort(level.begin(), level.end(), [](Range const& a, Range const& b) { return a.count < b.count; });
    pool = level;
}

void PhotonMap::KdBuild::run(int thread) {
    uint64_t const first = partFrom(0, n, thread);
    uint64_t const last = partFrom(0, n, thread + 1);
    rankTogether(thread, first, last);
    // When the threads split the first range together: the box of this thread's items, and
    // above the balance limit their sums, for the first split.
    Part& me = parts[static_cast<size_t>(thread)];
    bool const shared = threads > 1 && n >= context.splitTogetherMin;
    bool const sums = shared && limit > 0 && n > limit;
    if (sums)
        for (int d = 0; d < 3; d++)
            me.sum[d].clear();
    for (uint64_t j = first; j < last; j++) {
        vec const& p = photonAt(places[j])->position;
        KdItem const item{{keyOf(p.x), keyOf(p.y), keyOf(p.z)}, static_cast<uint32_t>(j)};
        items[j] = item;
        if (sums)
            for (int d = 0; d < 3; d++)
                me.sum[d].add(item.key[d]);
    }
    if (shared) keyBounds(items + first, last - first, me.lo, me.hi);
    // The first levels, all threads together, while there are fewer ranges than threads. Thread
    // 0 decides before a meeting and every thread reads its decision after it: a thread that
    // looked at the level itself could still be reading it while thread 0 goes on to sort it,
    // and threads deciding apart would wait at different meetings. Each thread splits from a
    // copy of the level, so that thread 0 can make the next one before the meeting that ends
    // this one; the last level goes to the pool the same way.
    if (thread == 0) {
        together = splitNextLevelTogether();
        if (!together) fillPool();
    }
    meeting.meet();
    bool whole = true;
    while (together) {
        std::vector<Range> const current = level;
        for (Range const& r : current) {
            if (r.count >= context.splitTogetherMin)
                splitTogether(r, thread, whole && r.count == n);
            else if (thread == 0)
                next.push_back(r);
            if (stopped.load()) break; // set by thread 0 before the meeting that ends a split
        }
        whole = false;
        if (thread == 0) {
            level.swap(next);
            next.clear();
            together = splitNextLevelTogether();
            if (!together) fillPool();
        }
        meeting.meet();
    }
    work(thread);
    if (thread == 0 && context.debug) *context.debug << "DBG kd build main thread done" << pgtsEndLine;
    if (thread == 0 && context.debug && (newPacks || inPlace) && !stopped.load())
        *context.debug << "DBG optimizing photonmap " << oldPacks << "/" << static_cast<unsigned long>(n)
                       << pgtsEndLine;
    meeting.meet();
    if (stopped.load()) return; // set before the last meeting, read alike by every thread
    if (newPacks)
        moveInto(
            newPacks, [this](uint64_t j) { return photonAt(places[items[j].rank]); }, first, last, n,
            leafSlots);
    if (!inPlace) return;
    // Reordering in the map's own packs instead of copying into new ones: a second set of packs
    // would double the photons' memory at the build's peak. The threads find where each leaf's
    // photon lies, move the photons along the permutation's cycles, and link the leaves' slots to
    // the photons' new places.
    for (uint64_t j = first; j < last; j++) {
        items[j].rank = places[items[j].rank];
        items[j].key[0] = 0;
    }
    meeting.meet();
    permuteInPlace(thread, first, last);
    meeting.meet();
    for (uint64_t j = first; j < last; j++) {
        Photon* const d = slotAt(j);
        d->link.parent = leafSlots[j];
        *leafSlots[j] = d;
    }
}

void PhotonMap::KdBuild::permuteInPlace(int thread, uint64_t first, uint64_t last) {
    LeafOrder const order{this};
    if (threads == 1) {
        permuteOnOneThread<Photon>(order, n);
        return;
    }
    std::vector<PermuteArc<Photon>>& mine = arcs[static_cast<size_t>(thread)];
    mine.clear();
    permuteArcs<Photon>(order, first, last, thread, mine);
    meeting.meet();
    permuteArcEnds<Photon>(order, arcs.data(), thread);
}

struct PhotonKdJob::State {
    PhotonMap* map = nullptr;
    PhotonKdBuildContext context; // the build refers to it
    PhotonKdWorkspace own;        // without a workspace in the context
    PhotonKdWorkspace* space = nullptr;
    std::vector<PhotonMap::KdBuild::Stored> stored;
    std::vector<photonpack*> packs;
    std::unique_ptr<PhotonMap::KdBuild> build;
    kdel* result = nullptr; // without a build: what end returns
};

PhotonKdJob::PhotonKdJob() = default;

PhotonKdJob::~PhotonKdJob() {
    if (state && state->build) end();
}

int PhotonKdJob::begin(PhotonMap& m, PhotonKdBuildContext const& context) {
    if (!state) state.reset(new State);
    State& s = *state;
    s.map = &m;
    s.context = context;
    s.space = context.workspace ? context.workspace : &s.own;
    s.build.reset();
    s.packs.clear();
    s.stored.clear();
    s.result = m.kdRoot;
    if (m.kdRoot) return 0;
    m.cellGrid.clear(); // a new tree may take the old one's place in memory
    if (m.photonCount == 0) {
        m.freeTree();
        m.kdRoot = m.sentinel;
        s.result = m.kdRoot;
        return 0;
    }
    uint64_t const n = m.photonCount;
    PhotonKdWorkspace& space = *s.space;
    // The items, as many spare ones (which hold the numbered pairs a ranking sorts and the
    // leaves' slots of a reordering), and the photons' storage places by rank.
    static_assert(sizeof(Numbered) == sizeof(KdItem), "the pairs are sorted in the items' place");
    char* memory = n <= UINT32_MAX
                       ? static_cast<char*>(space.reserve((2 * sizeof(KdItem) + sizeof(uint32_t)) * n))
                       : nullptr;
    // The nodes in a block of their own, not cleared first: the build writes every one of them.
    std::free(m.nodeBlock);
    m.nodeBlock = nullptr;
    if (n > 1) m.nodeBlock = static_cast<kdnode*>(buildMemory(sizeof(kdnode) * (n - 1)));
    kdnode* nodes = m.nodeBlock;
    if (!memory || (n > 1 && !nodes)) {
        m.freeTree();
        m.kdRoot = m.sentinel;
        s.result = nullptr;
        return 0;
    }
    KdItem* items = reinterpret_cast<KdItem*>(memory);
    KdItem* spare = items + n;
    uint32_t* places = reinterpret_cast<uint32_t*>(spare + n);

    // The packs with the storage place of their first photons: the build's threads number and
    // rank the photons, each a part of the storage, then make the items.
    uint64_t placed = 0;
    for (photonpack* pk = m.firstPack; pk; pk = pk->next) {
        s.stored.push_back(PhotonMap::KdBuild::Stored{pk, placed});
        placed += static_cast<uint64_t>(pk->used);
    }

    // The photons of a large map are put in leaf order in their own packs when every pack but
    // the last is full (as packs filled while collecting are); otherwise in packs of the leaf
    // order (when they cannot be had, the tree is as valid, only unordered).
    bool packsFull = true;
    for (size_t i = 0; packsFull && i + 1 < s.stored.size(); i++)
        packsFull = s.stored[i].pack->used == photonpack::capacity;
    bool const inPlace = context.optimize && n >= context.inPlaceMin && packsFull;
    if (!inPlace && context.optimize) {
        takePacks(space, n, s.packs);
    }
    unsigned long oldPacks = 0;
    for (photonpack* pk = m.firstPack; pk; pk = pk->next)
        oldPacks++;

    int threads = context.threads > 1 ? context.threads : 1;
    // A small map is not worth the threads: below some 16,000 photons their meetings (and a start
    // of the group of its own) cost more than one thread's whole build (about 2.5 ms for 12,500).
    if (n < threadsMin) threads = 1;
    s.build.reset(new PhotonMap::KdBuild(m, s.context, threads));
    PhotonMap::KdBuild& b = *s.build;
    b.n = n;
    b.places = places;
    b.packsFull = packsFull;
    b.items = items;
    b.spare = spare;
    b.nodes = nodes;
    b.newPacks = s.packs.empty() ? nullptr : s.packs.data();
    // The spare items serve a ranking that sorts, before any leaf is made. The leaves' slots
    // touch half their room, and a build that neither sorts nor reorders none of it.
    static_assert(sizeof(kdel**) <= sizeof(KdItem), "a leaf's slot fits in a spare item's room");
    b.inPlace = inPlace;
    b.leafSlots = s.packs.empty() && !inPlace ? nullptr : reinterpret_cast<kdel***>(spare);
    b.oldPacks = oldPacks;
    b.stored = s.stored.data();
    b.storedCount = s.stored.size();
    // An accumulating map keeps hit counts where the numbers are: its photons keep their storage
    // order.
    b.numbers = (m.flags & PhotonMap::flagAccumulate) == 0;
    b.level.push_back(PhotonMap::KdBuild::Range{0, n, &m.kdRoot, -1});
    return threads;
}

void PhotonKdJob::run(int thread) {
    state->build->run(thread);
}

bool PhotonKdJob::fewerThreads(int available) {
    return state->build->fewerThreads(available);
}

kdel* PhotonKdJob::end() {
    if (!state) return nullptr;
    State& s = *state;
    if (!s.build) return s.result;
    PhotonMap& m = *s.map;
    bool const stopped = s.build->stopped.load();
    s.build.reset();
    if (stopped) {
        for (photonpack* p : s.packs) {
            p->next = nullptr;
            s.space->givePacks(p);
        }
        m.freeTree();
        m.kdRoot = m.sentinel;
        s.result = nullptr;
    } else {
        if (!s.packs.empty()) m.adoptPacks(s.packs, *s.space);
        s.result = m.kdRoot;
    }
    s.packs.clear();
    return s.result;
}

kdel* PhotonMap::kdize(PhotonKdBuildContext const& context) {
    PhotonKdBuildContext c = context;
    if (!c.group) c.threads = 1;
    PhotonKdJob job;
    int const threads = job.begin(*this, c);
    if (threads > 1)
        c.group->start(job, threads);
    else if (threads == 1)
        job.run(0);
    return job.end();
}

bool PhotonMap::reorder(Photon* const* order, PhotonKdWorkspace* workspace) {
    PhotonKdWorkspace own;
    PhotonKdWorkspace& space = workspace ? *workspace : own;
    std::vector<photonpack*> packs;
    if (!takePacks(space, photonCount, packs)) return false;
    moveInto(
        packs.data(), [order](uint64_t j) { return order[j]; }, 0, photonCount, photonCount);
    adoptPacks(packs, space);
    return true;
}

void PhotonMap::adoptPacks(std::vector<photonpack*> const& packs, PhotonKdWorkspace& space) {
    uint64_t const count = packs.size();
    for (uint64_t i = 0; i < count; i++) {
        packs[i]->used = i + 1 < count ? photonpack::capacity
                                       : static_cast<int>(photonCount - (count - 1) * photonpack::capacity);
        packs[i]->next = i + 1 < count ? packs[i + 1] : nullptr;
    }
    space.givePacks(firstPack);
    firstPack = packs.empty() ? nullptr : packs.front();
    currentPack = packs.empty() ? nullptr : packs.back();
}

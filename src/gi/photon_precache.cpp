// Precomputed photon maps: their coarser levels, and the work records that precache and blur a
// map on all render threads.
#include <cstring>
#include "gi/photon_precache.h"

#include <algorithm>
#include <climits>
#include <cfloat>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>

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

__extension__ typedef unsigned __int128 CellKey;

// A candidate by the key of its cell (96 bits) and its number. Sorted by key, stably, the
// candidates of a cell are a run in storage order.
struct CellRecord {
    uint64_t low;
    uint32_t high;
    uint32_t candidate;
    CellKey key() const { return (static_cast<CellKey>(high) << 64) | low; }
    static CellRecord of(CellKey k, uint32_t c) {
        return CellRecord{static_cast<uint64_t>(k), static_cast<uint32_t>(k >> 64), c};
    }
};

// The same for keys of at most 32 bits.
struct NarrowRecord {
    uint32_t low;
    uint32_t candidate;
    CellKey key() const { return low; }
    static NarrowRecord of(CellKey k, uint32_t c) { return NarrowRecord{static_cast<uint32_t>(k), c}; }
};

// A kept point's place and normal, stored with its cell's kept points.
struct ThinPoint {
    vec position;
    int8_t normal[3];
};

static_assert(sizeof(ThinPoint) <= 2 * sizeof(NarrowRecord), "the points take the records' places");

// A slot of the cells' table: a cell's key and its number + 1 (0 while the slot is empty).
struct CellSlot {
    uint64_t low;
    uint32_t high;
    std::atomic<uint32_t> cell;
};

// Cubic cells over the candidates' box, numbered from its low corner on every axis, in blocks of
// 4 x 4 x 4 cells: large enough that most choices are made inside a block as the serial loop
// makes them, small enough that a round has blocks for every thread. A key packs the block's
// numbers x, y, z (z lowest), then the cell's numbers in the block, so that a block's cells
// follow each other in key order. Two points within the thinning distance of each other lie in
// the same or in neighbouring cells.
struct ThinGrid {
    enum { blockShift = 2, cellBits = 3 * blockShift };
    double origin[3] = {0, 0, 0};
    double inverse = 0; // cells per unit length
    uint64_t cells[3] = {1, 1, 1};
    int bits[3] = {0, 0, 0};
    int keyBits = 0;

    // lower/upper: the box of the candidates' finite coordinates (lower > upper when none).
    void setup(double const lower[3], double const upper[3], float minimum) {
        double extent = 0;
        for (int a = 0; a < 3; a++)
            if (upper[a] >= lower[a]) extent = std::max(extent, upper[a] - lower[a]);
        // A little wider than the distance, so that the rounding of the numbering can never put
        // two points within it two cells apart; at most 2^31 cells a side, which keeps that
        // rounding small even for photons thousands of kilometres out on an unbounded plane.
        double side = std::max(static_cast<double>(minimum) * 1.001, extent * 0x1p-31);
        inverse = 1.0 / side;
        keyBits = 0;
        for (int a = 0; a < 3; a++) {
            origin[a] = upper[a] >= lower[a] ? lower[a] : 0.0;
            double span = upper[a] >= lower[a] ? (upper[a] - lower[a]) * inverse : 0.0;
            cells[a] = static_cast<uint64_t>(span) + 1;
            int b = 0;
            while ((cells[a] - 1) >> (b + blockShift))
                b++;
            bits[a] = b; // of the block number
            keyBits += b;
        }
        keyBits += cellBits;
    }
    CellKey key(vec const& p) const {
        uint64_t c[3];
        for (int a = 0; a < 3; a++) {
            // A coordinate that is not a number goes to the first cell, one beyond the box to the
            // last: neither is ever within the distance of anything.
            double v = (static_cast<double>(p[a]) - origin[a]) * inverse;
            c[a] = v >= 0.0
                       ? (v < static_cast<double>(cells[a] - 1) ? static_cast<uint64_t>(v) : cells[a] - 1)
                       : 0;
        }
        return pack(c);
    }
    CellKey pack(uint64_t const c[3]) const {
        uint64_t const inner = (uint64_t(1) << blockShift) - 1;
        CellKey block = (static_cast<CellKey>(c[0] >> blockShift) << (bits[1] + bits[2])) |
                        (static_cast<CellKey>(c[1] >> blockShift) << bits[2]) | (c[2] >> blockShift);
        return block << cellBits | (c[0] & inner) << (2 * blockShift) | (c[1] & inner) << blockShift |
               (c[2] & inner);
    }
    void unpack(CellKey k, uint64_t c[3]) const {
        uint64_t const inner = (uint64_t(1) << blockShift) - 1;
        CellKey block = k >> cellBits;
        uint64_t b[3] = {static_cast<uint64_t>(block >> (bits[1] + bits[2])),
                         static_cast<uint64_t>(block >> bits[2]) & ((uint64_t(1) << bits[1]) - 1),
                         static_cast<uint64_t>(block) & ((uint64_t(1) << bits[2]) - 1)};
        for (int a = 0; a < 3; a++)
            c[a] = b[a] << blockShift | (static_cast<uint64_t>(k) >> (blockShift * (2 - a)) & inner);
    }
    // One of eight rounds: blocks of one colour are at least a block apart on some axis.
    uint8_t colour(CellKey k) const {
        uint64_t c[3];
        unpack(k, c);
        return static_cast<uint8_t>((c[0] >> blockShift & 1) | (c[1] >> blockShift & 1) << 1 |
                                    (c[2] >> blockShift & 1) << 2);
    }
};

uint64_t cellHash(CellKey k) {
    uint64_t h =
        static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(k >> 64) * 0xC2B2AE3D27D4EB4Fu;
    return h ^ (h >> 31);
}

// Where thread t of count starts its equal share of n items.
inline uint64_t shareBegin(uint64_t n, int t, int count) {
    return static_cast<uint64_t>(static_cast<CellKey>(n) * static_cast<unsigned>(t) /
                                 static_cast<unsigned>(count));
}

// The thinning's scratch memory and the target's packs. Fresh memory costs a page fault per page
// on its first touch, and in a virtual machine a fault costs microseconds. A small block comes
// from the heap, which mostly hands back pages touched before; a block above the C library's
// largest mapping threshold is always a fresh mapping, whose huge pages fault 512 times less
// often. Small blocks are not offered as huge pages: the thread that first touches a huge page
// clears all 2 MiB of it (compacting memory first when none is free) while the threads that
// touch the same page wait.
struct BlockFree {
    void operator()(char* p) const { std::free(p); }
};
using Block = std::unique_ptr<char, BlockFree>;

void* allocScratch(uint64_t bytes) {
    constexpr uint64_t alwaysMapped = uint64_t(32) << 20;
    if (bytes >= alwaysMapped) return PhotonMap::allocHuge(bytes);
    return std::malloc(static_cast<size_t>(bytes));
}

Block scratchBlock(uint64_t bytes) {
    return Block(static_cast<char*>(allocScratch(bytes)));
}

// The thinning on all threads, keeping exactly what the serial loop keeps: in storage order, a
// candidate is kept unless a point kept before it lies within the distance, measured with the
// candidate's normal, and faces its way. A candidate is decided once every earlier candidate
// that would cover it is decided; until then it waits for a later pass. The candidates are
// bucketed into cells and the cells into blocks, and the blocks go in rounds by the parity of
// their numbers: the blocks of a round are at least a block apart, and inside a block the
// candidates are taken in storage order, so that with photons stored in a random order most
// candidates are decided in the first pass. Photons stored in the order of the space they lie in
// make long chains of candidates waiting for each other across the blocks: what a pass cannot
// decide well is decided in storage order on one thread.
// The kept points go to the target in storage order. The result is the same on any number of
// threads, and the serial loop's.
class PhotonThinning : public ez_runable {
public:
    enum { digitBits = 11, digits = 1 << digitBits, pollEvery = 4096 };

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

    // The thinning, then (when asked) the irradiance at the points once all are stored: one
    // start of the thread group for both.
    void run(int thread) override {
        if (minimum != 0.0f)
            thin(thread);
        else
            copy(thread);
        if (irradiance && meet()) {
            // The points are stored: the thinning's memory is done with before the searches
            // take theirs.
            if (thread == 0) {
                block.reset();
                tableBlock.reset();
            }
            irradianceAtPoints(thread);
        }
        meeting.leave();
    }

private:
    struct PackStart {
        photonpack* pack;
        uint64_t first; // source index of its first photon
    };

    // The arrays of the thinning of n candidates, carved from one block (only counted without
    // one).
    uint64_t carve(char* block, uint64_t n);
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
    Photon const* candidate(uint64_t k) const {
        uint64_t index = k * step;
        auto s = std::upper_bound(packs.begin(), packs.end(), index,
                                  [](uint64_t i, PackStart const& p) { return i < p.first; }) -
                 1;
        return &s->pack->slots[index - s->first];
    }
    // Decides the block's undecided candidates in storage order; how many it left undecided.
    uint64_t thinBlock(uint32_t block, int thread, bool firstPass);
    // The candidates left undecided, in storage order, on the calling thread alone.
    void finishSerially();
    // The cells around the cell and itself that hold candidates, into near; how many.
    int nearOneCell(uint32_t cell, uint32_t* near) const;
    // The target's packs for count points, linked and counted; false when out of memory.
    bool openTarget(uint64_t count);
    // The source photon as point index of the target: its power 0, its number 0 (the tree build
    // then keeps the storage order).
    void store(uint64_t index, Photon const& p) const {
        Photon& q = outPacks[static_cast<size_t>(index >> 16)]->slots[index & 0xFFFF];
        q = p;
        q.link.count = 0;
        q.power = rgb(0.0f, 0.0f, 0.0f);
    }
    // Marks this thread's share of the last pack's free slots as photons, as a new pack's are.
    void markRest(int thread) const;
    enum : uint8_t { undecided = 0, kept = 1, dropped = 2 };
    uint8_t stateOf(uint64_t slot) const { return __atomic_load_n(&slotState[slot], __ATOMIC_RELAXED); }
    void setState(uint64_t slot, uint8_t state) const {
        __atomic_store_n(&slotState[slot], state, __ATOMIC_RELAXED);
    }
    // The point q lies within the distance of the candidate p, measured with p's normal, and
    // faces p's way.
    bool covers(ThinPoint const& p, ThinPoint const& q) const {
        vec const n(p.normal[0] * 0.007874016f, p.normal[1] * 0.007874016f, p.normal[2] * 0.007874016f);
        vec d = p.position - q.position;
        float h = normalDist * dot(n, d);
        return d.length2() + h * h <= r2 &&
               n.x * q.normal[0] + n.y * q.normal[1] + n.z * q.normal[2] > photonNormalLimit;
    }
    // Decides the candidate of the slot as the serial loop does, when every earlier candidate
    // that would cover it is decided: dropped when one of them is kept, kept when none is.
    // Otherwise it stays undecided (false) for a later pass. A state is written once and never
    // changes, so one read of another slot's final state is the state the serial loop saw.
    bool decide(uint32_t slot, uint32_t const* cells, int count) const {
        uint32_t const k = sortedCandidate[slot];
        ThinPoint const& p = points[slot];
        bool waiting = false;
        for (uint32_t const* c = cells; c != cells + count; c++)
            for (uint32_t t = cellStart[*c], last = cellStart[*c + 1]; t < last && sortedCandidate[t] < k;
                 t++) {
                uint8_t const state = stateOf(t);
                if (state == dropped || !covers(p, points[t])) continue;
                if (state == kept) {
                    setState(slot, dropped);
                    return true;
                }
                waiting = true;
            }
        if (waiting) return false;
        setState(slot, kept);
        return true;
    }
    // The number + 1 of the cell with the key, 0 when no candidate lies in it.
    uint32_t findCell(CellKey k) const {
        uint64_t const low = static_cast<uint64_t>(k);
        uint32_t const high = static_cast<uint32_t>(k >> 64);
        for (uint64_t s = cellHash(k) & tableMask;; s = (s + 1) & tableMask) {
            uint32_t c = table[s].cell.load(std::memory_order_relaxed);
            if (c == 0 || (table[s].low == low && table[s].high == high)) return c;
        }
    }
    // The cell whose run of the sorted candidates holds the slot.
    uint32_t cellOfSlot(uint32_t slot) const {
        return static_cast<uint32_t>(std::upper_bound(cellStart, cellStart + cellCount + 1, slot) -
                                     cellStart - 1);
    }
    // A cell's key, from the place of its first candidate (the records it was sorted by are gone).
    CellKey cellKey(uint32_t cell) const { return grid.key(points[cellStart[cell]].position); }
    // For each of the count cells of one block from first on (in key order): the cells around it
    // and itself that hold candidates, into near, and how many, into nearCount.
    void nearCells(uint32_t first, uint32_t count, uint32_t (*near)[27], int* nearCount) const;
    void thin(int thread);
    void copy(int thread);
    // The points' irradiance: the threads take small runs of points until none is left.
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

    std::vector<PackStart> packs;
    uint64_t total = 0;      // source photons
    uint64_t candidates = 0; // every step-th of them
    std::vector<photonpack*> outPacks;

    ThinGrid grid;
    Block block, tableBlock;
    uint64_t blockBytes = 0, tableBytes = 0;
    // The sort's two record arrays, then (from the start) every slot's point.
    char* recordRoom = nullptr;
    uint32_t* sortedCandidate = nullptr; // per sorted slot: its candidate
    uint32_t* cellStart = nullptr;       // per cell and one more: its run of the sorted candidates
    uint32_t* blockStart = nullptr;      // per block and one more: its run of the sorted candidates
    uint8_t* blockColour = nullptr;
    uint8_t* keptFlag = nullptr;  // per candidate, in the points' room once they are done with
    uint8_t* slotState = nullptr; // per sorted slot: undecided, kept or dropped
    uint32_t blockCount = 0, cellCount = 0;
    std::atomic<uint32_t> nextBlock[8];
    alignas(64) std::atomic<uint64_t> nextPoint{0}; // the irradiance's next run of points
    CellSlot* table = nullptr;
    uint64_t tableMask = 0;
    // After the sort, in the records' memory: every sorted slot's place and normal.
    ThinPoint* points = nullptr;
    // Per thread: a block's undecided slots, in the candidates' storage order, and the number
    // of each slot's cell within the block.
    std::vector<std::vector<uint32_t>> blockOrders;
    std::vector<std::vector<uint8_t>> blockCells;
    std::vector<double> boxes;             // per thread: lower x y z, upper x y z
    std::vector<uint32_t> histograms;      // per thread: count of each digit
    std::vector<uint64_t> sums, blockSums; // per thread
    std::vector<uint32_t> colourCounts;    // per thread: the blocks it numbered of each colour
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

uint64_t PhotonThinning::carve(char* at, uint64_t n) {
    uint64_t bytes = 0;
    auto take = [&](uint64_t size) {
        char* p = at ? at + bytes : nullptr;
        bytes += (size + 63) & ~uint64_t(63);
        return p;
    };
    // Room for two arrays of the wider records; the narrower ones leave half of it untouched.
    recordRoom = take(2 * n * sizeof(CellRecord));
    points = reinterpret_cast<ThinPoint*>(recordRoom);
    sortedCandidate = reinterpret_cast<uint32_t*>(take(n * sizeof(uint32_t)));
    keptFlag = reinterpret_cast<uint8_t*>(recordRoom);
    cellStart = reinterpret_cast<uint32_t*>(take((n + 1) * sizeof(uint32_t)));
    blockStart = reinterpret_cast<uint32_t*>(take((n + 1) * sizeof(uint32_t)));
    blockColour = reinterpret_cast<uint8_t*>(take(n));
    slotState = reinterpret_cast<uint8_t*>(take(n));
    return bytes;
}

bool PhotonThinning::prepare() {
    for (photonpack* p = work.source.firstPack; p; p = p->next) {
        if (p->used <= 0) continue;
        packs.push_back(PackStart{p, total});
        total += static_cast<uint64_t>(p->used);
    }
    candidates = total ? (total - 1) / step + 1 : 0;
    outPacks.reserve(static_cast<size_t>(candidates / photonpack::capacity + 1));
    if (minimum == 0.0f) {
        if (candidates * sizeof(Photon) > work.budget) {
            work.overBudget = true;
            work.taken = std::min(total, work.budget / sizeof(Photon) * step + 1);
            return false;
        }
        return openTarget(candidates);
    }
    if (candidates == 0) return true;
    // Candidates and cells are numbered in 32 bits.
    if (candidates >= UINT32_MAX) return false;
    blockBytes = carve(nullptr, candidates);
    if (blockBytes > work.budget) {
        work.overBudget = true;
        work.taken = std::min(total, work.budget / (blockBytes / candidates) * step + 1);
        return false;
    }
    block = scratchBlock(blockBytes);
    if (!block) return false;
    carve(block.get(), candidates);
    size_t t = static_cast<size_t>(threads);
    boxes.assign(6 * t, 0.0);
    histograms.assign(digits * t, 0);
    sums.assign(t, 0);
    blockSums.assign(t, 0);
    colourCounts.assign(8 * t, 0);
    blockOrders.resize(t);
    blockCells.resize(t);
    for (std::atomic<uint32_t>& b : nextBlock)
        b.store(0);
    return true;
}

bool PhotonThinning::openTarget(uint64_t count) {
    PhotonMap& t = work.target;
    for (uint64_t left = count; left > 0;) {
        photonpack* p = static_cast<photonpack*>(allocScratch(sizeof(photonpack)));
        if (!p) return false;
        p->next = nullptr;
        p->used = static_cast<int>(std::min<uint64_t>(left, photonpack::capacity));
        left -= static_cast<uint64_t>(p->used);
        if (t.currentPack)
            t.currentPack->next = p;
        else
            t.firstPack = p;
        t.currentPack = p;
        t.photonCount += static_cast<uint64_t>(p->used);
        outPacks.push_back(p);
    }
    return true;
}

void PhotonThinning::markRest(int thread) const {
    if (outPacks.empty()) return;
    photonpack* p = outPacks.back();
    uint64_t rest = static_cast<uint64_t>(photonpack::capacity - p->used);
    for (uint64_t i = shareBegin(rest, thread, threads); i < shareBegin(rest, thread + 1, threads); i++)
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
    markRest(thread);
}

void PhotonThinning::nearCells(uint32_t first, uint32_t count, uint32_t (*near)[27], int* nearCount) const {
    // The block's cells and the layer of cells around it, by place in a box of 6 x 6 x 6 cells:
    // a cell's number + 1, 0 where no candidate lies, unknown until asked. The block's own cells
    // are known from the block; a cell of the layer is looked up in the table when a cell of the
    // block first asks for it, and a cell of the layer has up to 9 askers.
    enum : int { side = (1 << ThinGrid::blockShift) + 2 };
    uint32_t constexpr unknown = UINT32_MAX;
    uint32_t around[side * side * side];
    std::fill(around, around + side * side * side, unknown);
    uint64_t corner[3]; // of the box, one cell below the block's (wrapped below 0: outside the grid)
    grid.unpack(cellKey(first), corner);
    for (int a = 0; a < 3; a++)
        corner[a] = (corner[a] >> ThinGrid::blockShift << ThinGrid::blockShift) - 1;
    auto place = [](uint64_t const l[3]) { return static_cast<int>((l[0] * side + l[1]) * side + l[2]); };
    for (int x = 1; x < side - 1; x++)
        for (int y = 1; y < side - 1; y++)
            for (int z = 1; z < side - 1; z++)
                around[(x * side + y) * side + z] = 0;
    int at[1 << ThinGrid::cellBits];
    for (uint32_t i = 0; i < count; i++) {
        uint64_t c[3];
        grid.unpack(cellKey(first + i), c);
        for (int a = 0; a < 3; a++)
            c[a] -= corner[a];
        at[i] = place(c);
        around[at[i]] = first + i + 1;
    }
    for (uint32_t i = 0; i < count; i++) {
        int found = 0;
        for (int d = 0; d < 27; d++) {
            int const o = ((d / 9 - 1) * side + (d / 3 % 3 - 1)) * side + (d % 3 - 1);
            uint32_t& cell = around[at[i] + o];
            if (cell == unknown) {
                // A layer cell: its grid numbers, unless it lies outside the grid.
                int const l = at[i] + o;
                uint64_t const local[3] = {static_cast<uint64_t>(l / (side * side)),
                                           static_cast<uint64_t>(l / side % side),
                                           static_cast<uint64_t>(l % side)};
                uint64_t n[3];
                bool inside = true;
                for (int a = 0; a < 3; a++) {
                    n[a] = corner[a] + local[a];
                    inside = inside && n[a] < grid.cells[a];
                }
                cell = inside ? findCell(grid.pack(n)) : 0;
            }
            if (cell) near[i][found++] = cell - 1;
        }
        nearCount[i] = found;
    }
}

void PhotonThinning::thin(int thread) {
    uint64_t const a = shareBegin(candidates, thread, threads),
                   b = shareBegin(candidates, thread + 1, threads);
    size_t const me = static_cast<size_t>(thread);
    uint32_t* histogram = &histograms[me * digits];
    // Every share's sum, and the sum of those before this thread's.
    auto gather = [&](std::vector<uint64_t> const& of, uint64_t& before, uint64_t& all) {
        before = all = 0;
        for (int t = 0; t < threads; t++) {
            if (t < thread) before += of[static_cast<size_t>(t)];
            all += of[static_cast<size_t>(t)];
        }
    };

    // The box of the candidates' finite coordinates.
    double* box = &boxes[me * 6];
    for (int i = 0; i < 3; i++) {
        box[i] = DBL_MAX;
        box[3 + i] = -DBL_MAX;
    }
    for (uint64_t k0 = a; k0 < b; k0 += pollEvery) {
        if (!poll(thread, pollEvery)) return;
        forCandidates(k0, std::min<uint64_t>(b, k0 + pollEvery), [&](uint64_t, Photon const* p) {
            for (int i = 0; i < 3; i++) {
                double v = p->position[i];
                if (!std::isfinite(v)) continue;
                box[i] = std::min(box[i], v);
                box[3 + i] = std::max(box[3 + i], v);
            }
        });
    }
    if (!meet()) return;

    // The grid over the whole box (the same on every thread), every candidate's cell key, and
    // the stable sort by key: one pass per digit of the key's bits in use.
    double lower[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, upper[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (int t = 0; t < threads; t++)
        for (int i = 0; i < 3; i++) {
            lower[i] = std::min(lower[i], boxes[static_cast<size_t>(t) * 6 + i]);
            upper[i] = std::max(upper[i], boxes[static_cast<size_t>(t) * 6 + 3 + i]);
        }
    ThinGrid g;
    g.setup(lower, upper, minimum);
    if (thread == 0) grid = g; // read by the others after the next meeting
    // Keys of at most 32 bits (a grid of some 4 billion cells, plenty for a room or a building)
    // are sorted in records of half the size: the sort's two arrays are the thinning's largest.
    uint64_t cells = 0, slots = 2;
    auto sortByCell = [&](auto* first, auto* second) -> bool {
        using Record = std::remove_pointer_t<decltype(first)>;
        Record* records[2] = {first, second};
        forCandidates(a, b, [&](uint64_t k, Photon const* p) {
            records[0][k] = Record::of(g.key(p->position), static_cast<uint32_t>(k));
        });
        int from = 0;
        for (int shift = 0; shift < g.keyBits; shift += digitBits) {
            Record const* in = records[from];
            Record* out = records[1 - from];
            std::fill(histogram, histogram + digits, 0u);
            for (uint64_t k = a; k < b; k++)
                histogram[static_cast<uint32_t>(in[k].key() >> shift) & (digits - 1)]++;
            if (!meet()) return false;
            // This share's place for each digit: after all smaller digits, and after the same
            // digit in the shares before it.
            uint32_t place[digits];
            uint32_t before = 0;
            for (int d = 0; d < digits; d++) {
                uint32_t mine = 0, all = 0;
                for (int t = 0; t < threads; t++) {
                    uint32_t h = histograms[static_cast<size_t>(t) * digits + static_cast<size_t>(d)];
                    if (t < thread) mine += h;
                    all += h;
                }
                place[d] = before + mine;
                before += all;
            }
            for (uint64_t k = a; k < b; k++)
                out[place[static_cast<uint32_t>(in[k].key() >> shift) & (digits - 1)]++] = in[k];
            if (!poll(thread) || !meet()) return false;
            from = 1 - from;
        }
        Record const* order = records[from];

        // Cells: the runs of one key, numbered in key order; blocks: the runs of one block
        // number. Each share counts the runs that start in it and numbers them after those of
        // the shares before it.
        auto cellStarts = [&](uint64_t k) { return k == 0 || order[k].key() != order[k - 1].key(); };
        auto blockStarts = [&](uint64_t k) {
            return k == 0 || order[k].key() >> ThinGrid::cellBits != order[k - 1].key() >> ThinGrid::cellBits;
        };
        uint64_t starts = 0, blockStarted = 0;
        for (uint64_t k = a; k < b; k++) {
            starts += cellStarts(k);
            blockStarted += blockStarts(k);
        }
        sums[me] = starts;
        blockSums[me] = blockStarted;
        if (!meet()) return false;
        uint64_t seen = 0; // runs started before the share
        gather(sums, seen, cells);
        uint64_t blockSeen = 0, blocks = 0;
        gather(blockSums, blockSeen, blocks);
        while (slots < 2 * cells)
            slots *= 2;
        if (thread == 0) {
            tableBytes = slots * sizeof(CellSlot);
            if (blockBytes + tableBytes > work.budget) {
                work.overBudget = true;
                work.taken = total;
                halt();
            } else if (!(tableBlock = scratchBlock(tableBytes))) {
                failed = true;
                halt();
            } else {
                table = reinterpret_cast<CellSlot*>(tableBlock.get());
            }
        }
        uint32_t* colours = &colourCounts[me * 8];
        for (uint64_t k = a; k < b; k++) {
            if (cellStarts(k)) {
                cellStart[seen] = static_cast<uint32_t>(k);
                seen++;
            }
            if (blockStarts(k)) {
                blockStart[blockSeen] = static_cast<uint32_t>(k);
                blockColour[blockSeen] = g.colour(order[k].key());
                colours[blockColour[blockSeen]]++;
                blockSeen++;
            }
            sortedCandidate[k] = order[k].candidate;
        }
        if (thread == 0) {
            cellStart[cells] = static_cast<uint32_t>(candidates);
            blockStart[blocks] = static_cast<uint32_t>(candidates);
            blockCount = static_cast<uint32_t>(blocks);
            cellCount = static_cast<uint32_t>(cells);
            tableMask = slots - 1;
        }
        return true;
    };
    bool const sortedWell = g.keyBits <= 32
                                ? sortByCell(reinterpret_cast<NarrowRecord*>(recordRoom),
                                             reinterpret_cast<NarrowRecord*>(recordRoom) + candidates)
                                : sortByCell(reinterpret_cast<CellRecord*>(recordRoom),
                                             reinterpret_cast<CellRecord*>(recordRoom) + candidates);
    if (!sortedWell) return;
    if (!meet()) return;
    for (uint64_t s = shareBegin(slots, thread, threads); s < shareBegin(slots, thread + 1, threads); s++)
        table[s].cell.store(0, std::memory_order_relaxed);
    // The records are done with: every slot's point goes where they were sorted.
    for (uint64_t k = a; k < b; k++) {
        Photon const* p = candidate(sortedCandidate[k]);
        ThinPoint& q = points[k];
        q.position = p->position;
        for (int j = 0; j < 3; j++)
            q.normal[j] = p->normal[j];
        slotState[k] = undecided;
    }
    if (!meet()) return;
    uint64_t const c0 = shareBegin(cells, thread, threads), c1 = shareBegin(cells, thread + 1, threads);
    for (uint64_t c = c0; c < c1; c++) {
        uint32_t mark = static_cast<uint32_t>(c) + 1;
        CellKey key = cellKey(static_cast<uint32_t>(c));
        for (uint64_t s = cellHash(key) & tableMask;; s = (s + 1) & tableMask) {
            uint32_t empty = 0;
            if (table[s].cell.compare_exchange_strong(empty, mark, std::memory_order_relaxed)) {
                table[s].low = static_cast<uint64_t>(key);
                table[s].high = static_cast<uint32_t>(key >> 64);
                break;
            }
        }
    }
    if (!meet()) return;

    // Passes of eight rounds; the threads take the blocks of a round in small chunks. The blocks
    // of a round are at least a block apart, and those of the rounds before it are done (but for
    // what they left undecided), so that nearly every candidate finds the candidates before it
    // decided in the first pass. A round without blocks (in a flat scene half of them) writes
    // nothing, so no thread waits for it. A pass that leaves more than half of what was open
    // undecided (a chain of candidates along the blocks' borders, each waiting for the one
    // before it) hands the rest to thread 0, which decides it in storage order.
    uint64_t openCount = candidates;
    for (bool firstPass = true;; firstPass = false) {
        uint64_t left = 0;
        for (int colour = 0; colour < 8; colour++) {
            uint32_t blocksOfColour = 0;
            for (int t = 0; t < threads; t++)
                blocksOfColour += colourCounts[static_cast<size_t>(t) * 8 + colour];
            if (blocksOfColour == 0) continue;
            for (;;) {
                uint32_t b0 = nextBlock[colour].fetch_add(4, std::memory_order_relaxed);
                if (b0 >= blockCount || !going()) break;
                for (uint32_t block = b0; block < std::min<uint32_t>(blockCount, b0 + 4); block++)
                    if (blockColour[block] == colour) left += thinBlock(block, thread, firstPass);
            }
            if (!poll(thread) || !meet()) return;
        }
        sums[me] = left;
        if (!meet()) return;
        uint64_t before = 0, undecidedCount = 0;
        gather(sums, before, undecidedCount);
        if (undecidedCount == 0) break;
        if (2 * undecidedCount > openCount) {
            if (thread == 0) finishSerially();
            if (!meet()) return;
            break;
        }
        openCount = undecidedCount;
        if (thread == 0)
            for (std::atomic<uint32_t>& n : nextBlock)
                n.store(0, std::memory_order_relaxed);
        if (!meet()) return;
    }
    for (uint64_t k = a; k < b; k++)
        keptFlag[sortedCandidate[k]] = slotState[k] == kept;
    if (!meet()) return;

    // The kept points, in storage order, into the target: each share counts its own and stores
    // them after those of the shares before it.
    uint64_t mine = 0;
    for (uint64_t k = a; k < b; k++)
        mine += keptFlag[k];
    sums[me] = mine;
    if (!meet()) return;
    uint64_t at = 0, keptCount = 0;
    gather(sums, at, keptCount);
    if (thread == 0) {
        if (blockBytes + tableBytes + keptCount * sizeof(Photon) > work.budget) {
            work.overBudget = true;
            work.taken = total;
            halt();
        } else if (!openTarget(keptCount)) {
            failed = true;
            halt();
        }
    }
    if (!meet()) return;
    forCandidates(a, b, [&](uint64_t k, Photon const* p) {
        if (keptFlag[k]) store(at++, *p);
    });
    markRest(thread);
}

void PhotonThinning::irradianceAtPoints(int thread) {
    // Runs short enough that the threads end together, long enough that taking one is nothing
    // beside the searches in it.
    enum : uint64_t { run = 16, reportEvery = 256 };
    uint64_t const n = work.target.photonCount;
    if (thread == 0 && prefix)
        work.view.scene().pout() << prefix << "Precomputing irradiances (s=2)." << pgtsEndLine;
    if (n == 0) return;
    RayRoot root;
    startRoot(root, work.view.scene(), thread);
    uint64_t sinceReport = 0;
    for (;;) {
        uint64_t const first = nextPoint.fetch_add(run, std::memory_order_relaxed);
        if (first >= n || !going()) return;
        uint64_t const last = std::min<uint64_t>(n, first + run);
        for (uint64_t k = first; k < last; k++)
            work.irradianceAt(&outPacks[static_cast<size_t>(k >> 16)]->slots[k & 0xFFFF], root);
        if (thread == 0 && (sinceReport += last - first) >= reportEvery) {
            sinceReport = 0;
            work.view.preview.donePercent(
                static_cast<float>(static_cast<double>(last) / static_cast<double>(n)), 0);
            if (!work.view.preview.checkKeys()) {
                work.goOn.store(false);
                halt();
            }
        }
    }
}

uint64_t PhotonThinning::thinBlock(uint32_t block, int thread, bool firstPass) {
    // The block's undecided slots in storage order (in the first pass all of them; later few).
    std::vector<uint32_t>& order = blockOrders[static_cast<size_t>(thread)];
    order.clear();
    for (uint32_t s = blockStart[block]; s < blockStart[block + 1]; s++)
        if (firstPass || stateOf(s) == undecided) order.push_back(s);
    if (order.empty()) return 0;
    std::sort(order.begin(), order.end(),
              [this](uint32_t x, uint32_t y) { return sortedCandidate[x] < sortedCandidate[y]; });
    uint32_t const* begin = order.data();
    uint32_t const* end = begin + order.size();
    // The block's cells follow each other in key order, at most 64 of them: each one's list of
    // the cells near it.
    uint32_t const first = blockStart[block], last = blockStart[block + 1];
    uint32_t const firstCell = cellOfSlot(first);
    uint32_t cellsHere = 0;
    std::vector<uint8_t>& local = blockCells[static_cast<size_t>(thread)];
    local.resize(last - first);
    for (uint32_t c = firstCell; cellStart[c] < last; c++, cellsHere++)
        std::fill(local.begin() + (cellStart[c] - first), local.begin() + (cellStart[c + 1] - first),
                  static_cast<uint8_t>(cellsHere));
    uint32_t near[1 << ThinGrid::cellBits][27];
    int nearCount[1 << ThinGrid::cellBits];
    nearCells(firstCell, cellsHere, near, nearCount);
    uint64_t left = 0;
    for (uint32_t const* s = begin; s != end; s++) {
        if (!poll(thread)) return left;
        if (stateOf(*s) != undecided) continue;
        uint32_t const at = local[*s - first];
        left += !decide(*s, near[at], nearCount[at]);
    }
    return left;
}

int PhotonThinning::nearOneCell(uint32_t cell, uint32_t* near) const {
    uint64_t c[3];
    grid.unpack(cellKey(cell), c);
    int found = 0;
    for (int d = 0; d < 27; d++) {
        uint64_t n[3];
        bool inside = true;
        for (int a = 0; a < 3; a++) {
            int const o = (a == 0 ? d / 9 : a == 1 ? d / 3 % 3 : d % 3) - 1;
            n[a] = c[a] + static_cast<uint64_t>(static_cast<int64_t>(o)); // wraps below 0: outside
            inside = inside && n[a] < grid.cells[a];
        }
        if (!inside) continue;
        if (uint32_t found1 = findCell(grid.pack(n))) near[found++] = found1 - 1;
    }
    return found;
}

void PhotonThinning::finishSerially() {
    // Every candidate before an undecided one is decided by the time it comes: its turn in
    // storage order is the serial loop's. The cells near a cell are looked up once in a while:
    // a small cache keeps those of the cells met last.
    // Up to half of all candidates: counted first, so that the list is not grown past them.
    uint64_t count = 0;
    for (uint64_t s = 0; s < candidates; s++)
        count += slotState[s] == undecided;
    std::vector<uint32_t> waiting;
    waiting.reserve(static_cast<size_t>(count));
    for (uint64_t s = 0; s < candidates; s++)
        if (slotState[s] == undecided) waiting.push_back(static_cast<uint32_t>(s));
    std::sort(waiting.begin(), waiting.end(),
              [this](uint32_t x, uint32_t y) { return sortedCandidate[x] < sortedCandidate[y]; });
    enum { cacheSize = 256 };
    struct Near {
        uint32_t cell = UINT32_MAX;
        int count = 0;
        uint32_t cells[27];
    };
    std::vector<Near> cache(cacheSize);
    for (uint32_t slot : waiting) {
        if (!poll(0)) return;
        uint32_t const cell = cellOfSlot(slot);
        Near& e = cache[cell % cacheSize];
        if (e.cell != cell) {
            e.cell = cell;
            e.count = nearOneCell(cell, e.cells);
        }
        decide(slot, e.cells, e.count);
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
    // the radius search gives up.
    source.globalSearch(&v, ray, search);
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

// The working records of an octree build: the per-shape record of a cell, the cell handed to a
// builder, the per-level record arrays, the builders and the coordination record of one build.
#pragma once

#include "core/threads.h"
#include "scene/octree.h"
#include "shapes/shape.h"

#include <atomic>
#include <cstdint>
#include <unordered_map>

class BuildProgress;

// One shape in one cell: the shape, the children it touches (bit c for candidate child c), its
// flags (flagStays: kept at this node; flagTriangle: a plain triangle, see
// Shape::octPlainTriangle; flagScored: weight, keep and split hold the shape's scores) and its
// weight. Keep and split are the cell widths below which the shape stays at its node and above
// which it pushes for a split; they depend on the shape only, so a record is scored once and its
// copies in the cells below take the scores with them.
struct CubeInfoPtrFlags {
    enum : uint8_t { flagStays = 0x1, flagTriangle = 0x2, flagScored = 0x4 };
    Shape* shape;
    uint16_t mask;
    uint8_t flags;
    float weight;
    float keep, split;
};

// One cell to be built; its records lie in the builder's array of its level.
struct AddCubeInfo {
    CubeTime cube;
    uint64_t count;
    OctElement* parent;
    uint8_t childIndex;
};

// A builder's record arrays, one per level (the root cell's level is the deepest index), made
// on first use and reused by every cell of that level.
class CubeInfoHolder {
public:
    CubeInfoHolder() = default;
    CubeInfoHolder(CubeInfoHolder const&) = delete;
    CubeInfoHolder& operator=(CubeInfoHolder const&) = delete;
    ~CubeInfoHolder() { freeAll(); }

    // Makes the (zeroed) table of levels 0..levels-1; false without memory.
    bool init(int levels);
    // The array of the level with room for n records (a smaller one is replaced, its contents not
    // kept); null without memory.
    CubeInfoPtrFlags* getWriteBuffer(int level, uint64_t n);
    CubeInfoPtrFlags* records(int level) const { return table[level].records; }
    uint64_t capacity(int level) const { return table[level].capacity; }
    void freeAll();
    // Takes the other holder's arrays in exchange for its own (both of as many levels).
    void adopt(CubeInfoHolder& other) {
        if (other.levels != levels) return;
        Level* t = table;
        table = other.table;
        other.table = t;
    }

    uint64_t recordBound = UINT64_MAX; // most records a cell of this builder can have
    int levels = 0;

private:
    struct Level {
        CubeInfoPtrFlags* records;
        uint64_t capacity;
    };
    Level* table = nullptr;
};

// Source shape to its copy in the octree's memory, shared by the builders of one build.
struct SerPairResolverWithMutex {
    SerPairResolverWithMutex() { mutex.init(); }
    std::unordered_map<Shape const*, Shape*> pairs;
    _c_mutex mutex;
};

// The coordination record of one build, on the stack of the building thread.
struct OctStaticBuilder {
    OctStaticBuilder(int threads, BuildProgress* p) : preview(p), threadCount(threads) {
        semaphore.setup(0, 1 << 20);
        builderMutex.init();
        statusMutex.init();
    }
    void addStatus(int units) {
        statusMutex.lock();
        if (status.load() >= 0) status.store(status.load() + units);
        statusMutex.unlock();
    }
    void fail() {
        statusMutex.lock();
        status.store(-1);
        statusMutex.unlock();
    }

    _c_semaphore semaphore;
    _c_mutex builderMutex; // the builder table and the running count
    _c_mutex statusMutex;
    BuildProgress* preview;
    std::atomic<int> status{0};  // progress units; -1 after an interruption or a failure
    std::atomic<int> running{0}; // builders not yet finished
    std::atomic<bool> mainRunning{false};
    int threadCount;
};

// Work over a cell's records that is done in chunks, possibly on several threads at once: chunk k
// covers records [begin, end).
struct OctChunkWork {
    virtual void run(uint64_t begin, uint64_t end, uint32_t k) const = 0;

protected:
    ~OctChunkWork() = default;
};

// What a pass over one chunk of a big cell's records found, added up over the chunks in order.
struct OctChunkSums {
    float T, K, force;               // scoring: total and kept weight, the push for a split
    uint64_t kept;                   // scoring: records kept at the node
    uint64_t oneSided[4];            // child masks: records on one side of each axis
    uint16_t U;                      // child masks: every child touched
    float lowUpper[3], highLower[3]; // child masks: what the split-plane tightening needs
    uint64_t perChild[16];           // after merging: records per child, and their weight
    float childWeight[16];
};

class Octree::Builder : public ez_runable {
public:
    Builder(Octree* owner, int slot, int startLevel, bool zero);
    ~Builder() override;

    // Builds the handed cell, then children that other builders left open (see OpenCell) while
    // there are any, and reports the builder done (which deletes it).
    void run(int threadIndex) override;
    // Builds the cell whose records lie in the array of the current level.
    void addCubes(AddCubeInfo const& cell);
    // As addCubes; in a ray cache the cell becomes an intermediate leaf instead.
    void addCubesOrItmd(AddCubeInfo const& cell);
    // Turns the cell with these records, at the given level, into a leaf; in memory taken for it
    // beforehand (leafBytes of it) when given.
    void addLeaf(AddCubeInfo const& cell, CubeInfoPtrFlags const* records, int cellLevel,
                 void* memory = nullptr);
    size_t leafBytes(uint64_t count) const;
    // Turns the cell into an intermediate leaf holding the records' shapes: in the leaf taken for
    // it beforehand when given, else in a new one (a plain leaf when the leaf heap has no room).
    void addItmd(AddCubeInfo const& cell, CubeInfoPtrFlags const* records, int cellLevel,
                 OctIntermediateLeaf* taken = nullptr);

    // Runs the work over records [0, n) in chunks (those of OctExpandShare::chunkFor): with the
    // threads waiting for the lazy leaf being expanded when the cell is big enough, else here.
    // The chunks are the same either way, so sums made per chunk and added in chunk order do not
    // depend on which threads took part.
    void runChunks(uint64_t n, OctChunkWork const& work);
    // The same for a callable f(begin, end, k).
    template <class F> void forChunks(uint64_t n, F const& f) {
        struct Work final : OctChunkWork {
            explicit Work(F const& g) : f(g) {}
            void run(uint64_t begin, uint64_t end, uint32_t k) const override { f(begin, end, k); }
            F const& f;
        } work(f);
        runChunks(n, work);
    }

    EasyThreadsGroup* group = nullptr;
    AddCubeInfo cell{};
    Octree* tree;
    vec_time const* focus = nullptr; // set only when a lazy leaf is expanded
    // With a focus: only the expanded cell is split, every child that deserves splitting is left
    // as an intermediate leaf (an expansion ahead of the rays, which has no path to follow).
    bool oneLevel = false;
    // The lazy leaf being expanded, whose waiting threads take part in the passes over its big
    // cells (see runChunks); null otherwise.
    OctIntermediateLeaf* sharing = nullptr;
    int level;
    int index;
    bool zero;
    CubeInfoHolder holder;
    // The block of the block heap this builder places its elements in alone while a whole tree is
    // built, and the bytes placed in it (see Octree::allocBytesOwn).
    MemBlock* ownBlock = nullptr;
    uint64_t ownPlaced = 0;
    // Expanding along rays: the builder's own block of the leaf heap, where it places its new
    // intermediate leaves, and those leaves until they join the live list.
    MemBlock* ownLeafBlock = nullptr;
    uint64_t ownLeafPlaced = 0;
    OctIntermediateLeaf* newFirst = nullptr;
    OctIntermediateLeaf* newLast = nullptr;
    // A worker handed a cell gathers its records itself: those of the `gatherCount` records at
    // `gatherFrom` (its parent builder's array) whose mask holds bit `gatherBit`, then counts
    // `gatherDone` down. `gathersOut` counts this builder's workers that are still gathering.
    CubeInfoPtrFlags const* gatherFrom = nullptr;
    uint64_t gatherCount = 0;
    int gatherBit = 0;
    std::atomic<int>* gatherDone = nullptr;
    std::atomic<int> gathersOut{0};
    // A cell being built whose children this builder would build by itself: an idle builder may
    // take any of them instead, the largest first, so that no thread waits for work while others
    // still have whole subtrees ahead of them. A child is the builder's or the taker's by
    // clearing its bit; the taker gathers its records like a worker handed the child. Written
    // under the builders' mutex (bits apart), read by takers under it.
    struct OpenCell {
        std::atomic<uint16_t> bits{0};
        int level = 0;
        CubeInfoPtrFlags const* records = nullptr;
        uint64_t count = 0;
        OctElement* element = nullptr;
        CubeTime child[16];
        uint64_t perChild[16];
    };
    OpenCell* openCells = nullptr; // one a level, made on first use
    // Takes the largest child left open by another builder as this builder's cell: false when
    // there is none (or the build stopped).
    bool takeOpenChild();
    // The per-chunk sums of a big cell's passes (see OctChunkWork), made on first use.
    OctChunkSums* chunkSums = nullptr;
    uint64_t chunkSumsCapacity = 0;
    // Room for the sums of n chunks; null without memory.
    OctChunkSums* chunkSumsFor(uint64_t n);
    // Element memory for this builder, and (expanding along rays, where alone a cell's children
    // are left as intermediate leaves) m new intermediate leaves for the given numbers of shapes:
    // from its own blocks while the tree is built with them or while it expands along a ray, else
    // through the tree's allocation mutex. False, with nothing kept, without memory.
    bool allocElements(size_t const* sizes, void** out, int n, uint64_t const* itmdCounts = nullptr,
                       OctIntermediateLeaf** itmds = nullptr, int m = 0);
};

struct OctIntermediateLeaf;

// The one entry in an intermediate leaf's list: colliding it expands the leaf.
class ShapeOctIntermediateList final : public Shape {
public:
    void collide(OctTravers* t) const override;
    void normal(OctTravers*) const override {}
    ShapeCollideFn getCollidePointer() const override;
    int id() const override { return 38; }
    int copySelfSize() const override { return 32; }
    // Collects the leaf's shapes.
    void octreeRebuild(OctRebuildInfo& info) override;

    OctIntermediateLeaf* leaf = nullptr;
};

// The part of a large expansion that the threads waiting for the leaf do with the expanding
// thread: the child masks of each big cell on the expansion's path, in chunks. One word holds the
// phase (one per shared cell), its number of chunks and the next chunk to take, so that a chunk is
// claimed by one compare-and-swap and only while its phase is open. The cell's records, children
// and size are read by a thread only after it claimed a chunk: the expanding thread changes them
// only once every chunk of the phase is done.
struct OctExpandShare {
    // Cells of fewer records than this are not worth waking anyone for.
    static constexpr uint64_t shareLeast = 8192;
    // Records per chunk of a cell of n records: long enough that claiming costs little, short
    // enough that the last chunk of a phase keeps nobody waiting long (at most 2^24 - 1 chunks).
    static uint64_t chunkFor(uint64_t n) {
        uint64_t even = (n + 0xFFFFFE) / 0xFFFFFF;
        return even > 2048 ? even : 2048;
    }

    std::atomic<uint64_t> state;  // phase << 48 | chunks << 24 | next chunk
    std::atomic<uint32_t> done;   // chunks finished in the open phase
    std::atomic<int32_t> waiting; // threads waiting for the leaf's expansion
    std::atomic<bool> expanding;  // a thread expands the leaf
    uint16_t phase;
    OctChunkWork const* work;
    uint64_t count;
    uint64_t chunk; // records per chunk

    static uint32_t chunksOf(uint64_t s) { return uint32_t(s >> 24) & 0xFFFFFF; }
    static uint32_t nextOf(uint64_t s) { return uint32_t(s) & 0xFFFFFF; }
    // Takes the next chunk of the open phase: false when none is left.
    bool claim(uint32_t& k, uint32_t& chunks) {
        uint64_t s = state.load(std::memory_order_acquire);
        while (nextOf(s) < chunksOf(s))
            if (state.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
                k = nextOf(s);
                chunks = chunksOf(s);
                return true;
            }
        return false;
    }
};

// A leaf whose shapes are not sorted into a subtree yet (element kind 17). Its list holds only the
// pseudo-shape; the first ray that reaches it builds the subtree along its path and installs it
// in the leaf's place. The replaced leaf stays readable (retired) until every thread has moved
// on to a later generation of expansions; a leaf some thread had to collide directly (no memory
// for the expansion) may be held in that thread's ray and is kept until the tree is torn down.
struct OctIntermediateLeaf {
    OctElement head;
    Shape* list[2];
    ShapeOctIntermediateList pseudo;
    OctIntermediateLeaf* prev;
    OctIntermediateLeaf* next;
    uint64_t count;
    Octree* tree;
    _c_mutex mutex;
    uint32_t generation; // when it was replaced; 0 while live
    std::atomic<bool> pinned;
    OctExpandShare share;

    Shape** shapes() { return reinterpret_cast<Shape**>(this + 1); }
    static size_t bytesFor(uint64_t n) { return sizeof(OctIntermediateLeaf) + 8 * n; }
    // Expansion and collision when a ray reaches the leaf.
    void leafCollide(OctTravers* r);
    // With the mutex held (released on return): the element that stands in the leaf's place in
    // the tree, the leaf's own expansion (along the focus, or one level) when it is still there,
    // the leaf retired then; null when memory ran out (the leaf stays). A walk hands in the
    // generation it started at, which its thread notes at its first expansion; a gather hands in
    // null.
    OctElement* installHeld(vec_time const& focus, int thread, int32_t const* walkGeneration, bool oneLevel);
    // A shadow shaft's gather that reaches the leaf: the leaf expanded one level on the thread's
    // builder (or the subtree another thread installed meanwhile), as a ray that reaches it
    // expands it; null when it cannot be expanded.
    OctElement* expandForShaft(int thread);
    // Tests every shape of the leaf against the ray, as a plain leaf's list would be tested.
    void collideShapes(OctTravers* r);
    // The same where the nearest hit among the shapes does not depend on the order they are
    // tested in, nor on the leaves beyond this one: true. False, with the ray as it was, where
    // two of them tie for it or the nearest does not lie inside the leaf's cell.
    bool collideShapesUntied(OctTravers* r);
    // With the leaf's mutex held and the leaf still in the tree: builds its subtree with the
    // thread's builder (along the focus, or its first level only) and installs it in the leaf's
    // place, links included; then releases the mutex and wakes the threads waiting for the leaf.
    // The subtree, or null when memory ran out (the leaf stays in the tree).
    OctElement* expandHeld(vec_time const& focus, int thread, bool oneLevel);
    // Runs a pass over the records of a big cell on the expansion's path in chunks, which the
    // threads waiting for the leaf (and those that come while it runs) take part in; false for a
    // cell below shareLeast records (the caller runs the chunks).
    bool shareWork(uint64_t n, OctChunkWork const& work);
    // Called by a thread that found the leaf taken: computes chunks of the expansion while one
    // runs, sleeping in between; returns when no expansion runs.
    void helpExpansion();
    // Computes a claimed chunk; true when it was the last of its phase to finish.
    bool runChunk(uint32_t k, uint32_t chunks);
    // The expansion is over: wakes the threads waiting for it.
    void endExpansion();
};
static_assert(sizeof(OctIntermediateLeaf) % 8 == 0, "shape pointers follow the leaf");

// Octree construction: a top-down subdivision driven by the shapes' weights and sizes. Each cell
// is scored, split on the axes that separate its shapes well, its split planes moved to the edge
// of shape clusters, and its children built in turn; cells of many shapes go to worker builders
// on the octree's thread group while the calling thread watches for interruption.

#include "core/cube_text.h"
#include "platform/text_stream.h"
#include "scene/build_progress.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "scene/octree_builder.h"
#include "scene/octree_leaf_triangles.h"
#include "shapes/box_tests.h"
#include "shapes/shape.h"
#include "shapes/shape_triangle.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sched.h>

namespace {

// Child-mask bits of the lower half of each axis (x, y, z, t).
uint16_t const sepMasks[4] = {0x5555, 0x3333, 0x0F0F, 0x00FF};

// Cells with more records than this check for interruption and may go to a worker.
uint64_t const workerThreshold = 1024;

float axisOf(CubeTime const& c, int a, bool upper) {
    if (a == 3) return upper ? c.t1 : c.t0;
    return upper ? c.upper[a] : c.lower[a];
}
void setAxis(CubeTime& c, int a, bool upper, float v) {
    if (a == 3)
        (upper ? c.t1 : c.t0) = v;
    else
        (upper ? c.upper[a] : c.lower[a]) = v;
}

// 2^-14 of the largest absolute coordinate of the box centre: extents below it are not split.
float precisionOf(Cube const& c) {
    float m = 0.0f;
    for (int a = 0; a < 3; a++)
        m = std::max(m, std::fabs((c.lower[a] + c.upper[a]) * 0.5f));
    return std::ldexp(m, -14);
}

// What the split-plane tightening needs of the records' boxes, gathered while the masks are made:
// per space axis, the highest upper bound of the boxes of records in a lower child and the lowest
// lower bound of those in an upper child (records without a box take no part).
struct SideBounds {
    float lowUpper[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    float highLower[3] = {FLT_MAX, FLT_MAX, FLT_MAX};

    // Takes in the box of a record with child mask m.
    void take(uint16_t m, Cube const& box) {
        for (int a = 0; a < 3; a++) {
            if (m & sepMasks[a]) lowUpper[a] = std::max(lowUpper[a], box.upper[a]);
            if (m & uint16_t(~sepMasks[a])) highLower[a] = std::min(highLower[a], box.lower[a]);
        }
    }
};

// Shapes lie all over memory: a loop over records asks for the shape a few records ahead, so that
// its misses overlap the work on the records before it.
inline void prefetchShapeAhead(CubeInfoPtrFlags const* recs, uint64_t i, uint64_t end) {
    if (i + 8 < end) {
        __builtin_prefetch(recs[i + 8].shape);
        __builtin_prefetch(reinterpret_cast<char const*>(recs[i + 8].shape) + 64);
    }
}

// The child mask of a plain triangle (as ChildMasks would ask it, without the virtual calls):
// the children its corner box meets and the exact test finds it touching; its box for `sides`.
// A triangle without a finite plane has no box and touches nothing. Children 0 and 7 hold the
// lower and the upper interval of every axis, so the children the box meets (as Cube::intersects
// finds them) come from two interval tests per axis.
template <class Frame>
inline uint16_t triangleMask(ShapeTriangle const& t, CubeTime const* child, Frame& frame, SideBounds* sides) {
    if (!t.planeFinite()) return 0;
    Cube box;
    t.cornerBox(&box);
    unsigned meets = 0xFF;
    for (int a = 0; a < 3; a++) {
        bool low = box.lower[a] <= child[0].upper[a] && child[0].lower[a] <= box.upper[a];
        bool high = box.lower[a] <= child[7].upper[a] && child[7].lower[a] <= box.upper[a];
        meets &= (low ? sepMasks[a] : 0u) | (high ? ~unsigned(sepMasks[a]) : 0u);
    }
    TriangleCells cells(t);
    uint16_t m = 0;
    for (unsigned b = meets; b; b &= b - 1) {
        int ci = __builtin_ctz(b);
        if (cells.touches(frame(ci))) m |= uint16_t(1u << ci);
    }
    m |= uint16_t(m << 8); // a triangle does not move: the time halves see the same
    if (sides) sides->take(m, box);
    return m;
}

// Child masks of a cell's records: bit c when the shape touches candidate child c. Records kept
// at the node get none. With `sides`, also gathers the bounds the tightening needs.
class ChildMasks {
public:
    ChildMasks(CubeTime const* children, CubeTime const& c, SideBounds* s)
        : child(children), cell(c), sides(s) {}

    uint16_t operator()(CubeInfoPtrFlags const& r) {
        if (r.flags & CubeInfoPtrFlags::flagStays) return 0;
        if (r.flags & CubeInfoPtrFlags::flagTriangle)
            return triangleMask(*static_cast<ShapeTriangle const*>(r.shape), child, *this, sides);
        // A shape lies within its box: children the box misses cannot touch it, and need not be
        // asked. Most shapes touch one or two of the eight.
        CubeTime box;
        InstanceShapeBBoxInfo boxInfo{0};
        int boxAnswer = r.shape->cubes(ShapeCubesInfo{&box, &boxInfo, cell.t0, cell.t1});
        bool boxed = boxAnswer == 1;
        // A shape is asked only where its box meets the child, and then told so; one without a
        // box of its own is asked everywhere.
        auto touchesAny = [&](int ci) {
            if (boxed) return box.Cube::intersects(child[ci]) && touches(r.shape, ci, true);
            return touches(r.shape, ci, false);
        };
        uint16_t m = 0;
        for (int ci = 0; ci < 8; ci++)
            if (touchesAny(ci)) m |= uint16_t(1u << ci);
        if (r.shape->animated()) {
            for (int ci = 8; ci < 16; ci++)
                if (touchesAny(ci)) m |= uint16_t(1u << ci);
        } else {
            m |= uint16_t(m << 8);
        }
        if (sides && boxAnswer > 0) sides->take(m, box);
        return m;
    }
    // The exact tests of planar shapes use the children made ready once; a child's space part
    // does not depend on its time half, so children c and c + 8 share one.
    CellTestFrame const& operator()(int f) {
        if (!ready[f]) {
            frames[f].init(child[f]);
            ready[f] = true;
        }
        return frames[f];
    }

private:
    bool touches(Shape const* s, int ci, bool boxMeets) {
        InstanceShapeBBoxInfo bb{0};
        bb.frame = &(*this)(ci & 7);
        bb.boxMeetsCell = boxMeets;
        return s->octCollide(bb, child[ci]);
    }

    CubeTime const* child;
    CubeTime const& cell;
    SideBounds* sides;
    CellTestFrame frames[8];
    bool ready[8] = {};
};

// Scores one record of a cell of width S: its weight, and whether it is too big for the cell and
// stays at the node; T, K (kept weight), k (kept records) and force (the push for a split of the
// small ones) take it in. A plain triangle is marked as such and answered without virtual calls.
inline void scoreRecord(CubeInfoPtrFlags& r, OctreeBuildSettings const& st, float S, float& T, float& K,
                        uint64_t& k, float& force) {
    if (r.flags & CubeInfoPtrFlags::flagScored) {
        r.flags &= uint8_t(~CubeInfoPtrFlags::flagStays);
    } else {
        OctSizeInfo si;
        if (ShapeTriangle const* t = r.shape->octPlainTriangle()) {
            r.flags = CubeInfoPtrFlags::flagTriangle | CubeInfoPtrFlags::flagScored;
            r.weight = 1.0f;
            t->ShapeTriangle::octSizeInfo(&si);
        } else {
            r.flags = CubeInfoPtrFlags::flagScored;
            r.weight = r.shape->octWeight();
            r.shape->octSizeInfo(&si);
        }
        r.keep = std::max(std::min(st.dontSplitRatios[0] * si.size[0], st.dontSplitRatios[1] * si.size[1]),
                          st.dontSplitRatios[2] * si.size[2]);
        r.split = std::max(std::min(st.forceSplitRatios[0] * si.size[0], st.forceSplitRatios[1] * si.size[1]),
                           st.forceSplitRatios[2] * si.size[2]);
    }
    T += r.weight;
    if (r.keep > S) {
        r.flags |= CubeInfoPtrFlags::flagStays;
        K += r.weight;
        k++;
    } else if (r.split > 0.0f && r.split < S) {
        force += (S / r.split) * r.weight;
    }
}

// Counts a record of child mask m in the records that lie on one side of each axis, and its
// children in those touched.
inline void countOneSided(uint16_t m, uint64_t oneSided[4], uint16_t& U) {
    U |= m;
    for (int a = 0; a < 4; a++)
        if (!(m & sepMasks[a]) || !(m & uint16_t(~sepMasks[a]))) oneSided[a]++;
}

// Folds the masks of records [begin, end) onto the children left after the axes of M were merged
// (the bits of merged-away children go), then counts them and their weight per child, in record
// order.
inline void mergeAndCount(CubeInfoPtrFlags* recs, uint64_t begin, uint64_t end, int M, uint64_t perChild[16],
                          float childWeight[16]) {
    for (uint64_t i = begin; i < end; i++) {
        uint16_t m = recs[i].mask;
        for (int a = 0; a < 4; a++)
            if (M & (1 << a)) m = uint16_t(((m >> (1 << a)) | m) & sepMasks[a]);
        recs[i].mask = m;
        for (unsigned b = m; b; b &= b - 1) {
            perChild[__builtin_ctz(b)]++;
            childWeight[__builtin_ctz(b)] += recs[i].weight;
        }
    }
}

char const* labelOf(StringId const& name) {
    return name.isEmpty() ? "<global>" : name.get();
}

// f(k) for k = 0 .. n - 1, taken in turn by the group's threads.
template <class F> void onThreads(EasyThreadsGroup& group, int threads, uint64_t n, F f) {
    struct Share : ez_runable {
        F* work;
        uint64_t n;
        std::atomic<uint64_t> next{0};
        void run(int) override {
            for (uint64_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < n;)
                (*work)(k);
        }
        bool fewerThreads(int) override { return true; } // the pieces go to whoever is there
    } share;
    share.work = &f;
    share.n = n;
    group.start(share, int(std::min<uint64_t>(uint64_t(threads), n)));
}

// The links of every cached leaf of a tree just built, the elements up to four levels below the
// root shared out among the threads, each linked as a subtree just built. Each leaf is written by
// the one thread whose element holds it, and finding a neighbour reads only cubes and the child
// slots of inner nodes, which nothing writes meanwhile.
void refreshNewTreeLinks(OctElement* root, EasyThreadsGroup* group, int threads) {
    auto refresh = [](OctElement* e) {
        OctElement* across[6];
        Octree::linkSubtree(e, across);
    };
    if (!group || threads < 2 || !root->isNode()) {
        refresh(root);
        return;
    }
    // The subtrees a few levels down are shared out, many more of them than threads, so that the
    // threads finish together however the leaves are spread.
    int const most = 16 * 16 * 16;
    OctElement* items[most];
    int count = 0;
    items[count++] = root;
    for (int depth = 0; depth < 4; depth++) {
        // One level further down where every element there still fits.
        int room = 0;
        for (int i = 0; i < count; i++)
            room += items[i]->isNode() ? OctElement::slotsOf(items[i]->kind) : 1;
        if (room > most) break;
        OctElement* level[most];
        int n = 0;
        for (int i = 0; i < count; i++) {
            OctElement* e = items[i];
            if (!e->isNode()) {
                level[n++] = e;
                continue;
            }
            // A slot the split leaves unused may repeat a child: each child once, from its own
            // slot (two threads must not refresh one subtree).
            for (int k = 0, m = OctElement::slotsOf(e->kind); k < m; k++) {
                OctElement* c = e->child(k);
                if (c && c->parent == e && c->childIndex == k) level[n++] = c;
            }
        }
        std::copy(level, level + n, items);
        count = n;
    }
    onThreads(*group, threads, uint64_t(count), [&](uint64_t k) { refresh(items[k]); });
}

} // namespace

// ------------------------------------------------------------------------------ record arrays

bool CubeInfoHolder::init(int n) {
    freeAll();
    table = new (std::nothrow) Level[n]();
    if (!table) return false;
    levels = n;
    return true;
}

CubeInfoPtrFlags* CubeInfoHolder::getWriteBuffer(int level, uint64_t n) {
    if (!table || level < 0 || level >= levels) return nullptr;
    Level& l = table[level];
    if (l.capacity < n || !l.records) {
        std::free(l.records);
        l.capacity = 0;
        uint64_t const want = n ? n : 1;
        if (want > SIZE_MAX / sizeof(CubeInfoPtrFlags)) return l.records = nullptr;
        size_t bytes = size_t(want) * sizeof(CubeInfoPtrFlags);
        // A large array lies in huge pages where the system gives them: its first touch, which
        // the cell's first pass makes, then faults once per 2 MB instead of once per page.
        size_t const huge = size_t(2) << 20;
        if (bytes >= 2 * huge) {
            bytes = (bytes + huge - 1) & ~(huge - 1);
            l.records = static_cast<CubeInfoPtrFlags*>(std::aligned_alloc(huge, bytes));
            if (l.records) madvise(l.records, bytes, MADV_HUGEPAGE);
        } else {
            l.records = static_cast<CubeInfoPtrFlags*>(std::malloc(bytes));
        }
        if (!l.records) return nullptr;
        l.capacity = want;
    }
    return l.records;
}

void CubeInfoHolder::freeAll() {
    if (table)
        for (int i = 0; i < levels; i++)
            std::free(table[i].records);
    delete[] table;
    table = nullptr;
    levels = 0;
}

// ------------------------------------------------------------------------------ builders

void Octree::Builder::runChunks(uint64_t n, OctChunkWork const& work) {
    if (sharing && sharing->shareWork(n, work)) return;
    uint64_t const chunk = OctExpandShare::chunkFor(n);
    OctStaticBuilder* sb = tree->staticBuilder;
    if (!sharing && zero && sb && group && tree->threadCount > 1 && n >= tree->parallelChunksLeast &&
        sb->running.load() == 1 && !(tree->flags & OctreeBuildSettings::flagNoWorkers)) {
        // Builder 0 alone on a big cell: the other threads are idle, and take chunks with it.
        onThreads(*group, tree->threadCount, (n + chunk - 1) / chunk, [&](uint64_t k) {
            uint64_t b = k * chunk;
            work.run(b, std::min(n, b + chunk), uint32_t(k));
        });
        return;
    }
    uint32_t k = 0;
    for (uint64_t b = 0; b < n; b += chunk)
        work.run(b, std::min(n, b + chunk), k++);
}

OctChunkSums* Octree::Builder::chunkSumsFor(uint64_t n) {
    if (n > chunkSumsCapacity) {
        void* more = std::realloc(chunkSums, n * sizeof(OctChunkSums));
        if (!more) return nullptr;
        chunkSums = static_cast<OctChunkSums*>(more);
        chunkSumsCapacity = n;
    }
    return chunkSums;
}

Octree::Builder::Builder(Octree* owner, int slot, int startLevel, bool isZero)
    : group(owner->threadGroup), tree(owner), level(startLevel), index(slot), zero(isZero) {}

Octree::Builder::~Builder() {
    std::free(chunkSums);
    delete[] openCells;
}

Octree::Builder* Octree::getBuilderZero() {
    if (threadCount < 1) return nullptr;
    if (!builders) {
        builders = new (std::nothrow) Builder*[threadCount]();
        if (!builders) return nullptr;
    }
    if (!builders[0]) {
        int r = effectiveRecurseMax();
        Builder* b = new (std::nothrow) Builder(this, 0, r, true);
        if (!b || !b->holder.init(r + 1)) {
            delete b;
            return nullptr;
        }
        builders[0] = b;
    }
    return builders[0];
}

Octree::Builder* Octree::allocBuilder(int level) {
    OctStaticBuilder* sb = staticBuilder;
    if (!sb || sb->running.load() >= threadCount) return nullptr;
    Builder* made = nullptr;
    sb->builderMutex.lock();
    for (int i = 0; i < threadCount; i++) {
        if (builders[i]) continue;
        made = new (std::nothrow) Builder(this, i, level, false);
        if (made && !made->holder.init(effectiveRecurseMax() + 1)) {
            delete made;
            made = nullptr;
        }
        if (made) {
            builders[i] = made;
            sb->running.fetch_add(1);
        }
        break;
    }
    sb->builderMutex.unlock();
    return made;
}

void Octree::builder_done(int index) {
    OctStaticBuilder* sb = staticBuilder;
    // The builder belongs to the calling thread until it is deleted below.
    if (builders[index]) leaveOwnBlock(*builders[index]);
    sb->builderMutex.lock();
    delete builders[index];
    builders[index] = nullptr;
    bool last = sb->running.fetch_sub(1) == 1;
    sb->builderMutex.unlock();
    if (last) sb->semaphore.free(1);
}

void Octree::Builder::run(int threadIndex) {
    (void)threadIndex;
    do {
        if (gatherFrom) {
            // The cell's records, from the array of the builder that handed it over: that builder
            // leaves the array alone until it is told they are taken.
            CubeInfoPtrFlags* to = holder.records(level);
            uint64_t cnt = 0;
            for (uint64_t i = 0; i < gatherCount; i++)
                if ((gatherFrom[i].mask >> gatherBit) & 1) to[cnt++] = gatherFrom[i];
            gatherFrom = nullptr;
            gatherDone->fetch_sub(1, std::memory_order_release);
        }
        addCubesOrItmd(cell);
    } while (takeOpenChild());
    tree->builder_done(index);
}

bool Octree::Builder::takeOpenChild() {
    OctStaticBuilder* sb = tree->staticBuilder;
    if (!sb || focus) return false;
    for (;;) {
        if (sb->status.load() < 0) return false;
        sb->builderMutex.lock();
        Builder* owner = nullptr;
        OpenCell* best = nullptr;
        int bestChild = -1;
        for (int i = 0; i < tree->threadCount; i++) {
            Builder* b = tree->builders[i];
            if (!b || b == this || !b->openCells) continue;
            for (int l = 0; l < b->holder.levels; l++) {
                OpenCell& o = b->openCells[l];
                for (unsigned m = o.bits.load(std::memory_order_acquire); m; m &= m - 1) {
                    int ci = __builtin_ctz(m);
                    if (!best || o.perChild[ci] > best->perChild[bestChild]) {
                        owner = b;
                        best = &o;
                        bestChild = ci;
                    }
                }
            }
        }
        if (!best) {
            sb->builderMutex.unlock();
            return false;
        }
        // Counted as gathering before the claim: the owner, once it finds the child claimed,
        // keeps the records until they are taken.
        owner->gathersOut.fetch_add(1, std::memory_order_relaxed);
        uint16_t const bit = uint16_t(1u << bestChild);
        bool const won = (best->bits.fetch_and(uint16_t(~bit), std::memory_order_acq_rel) & bit) != 0;
        if (won) {
            level = best->level - 1;
            cell.cube = best->child[bestChild];
            cell.count = best->perChild[bestChild];
            cell.parent = best->element;
            cell.childIndex = uint8_t(bestChild);
            gatherFrom = best->records;
            gatherCount = best->count;
            gatherBit = bestChild;
            gatherDone = &owner->gathersOut;
        } else {
            owner->gathersOut.fetch_sub(1, std::memory_order_release);
        }
        sb->builderMutex.unlock();
        if (!won) continue;
        holder.recordBound = cell.count;
        if (holder.getWriteBuffer(level, cell.count)) return true;
        // Without room for the records the child cannot be built: the build fails.
        gatherFrom = nullptr;
        gatherDone->fetch_sub(1, std::memory_order_release);
        sb->fail();
        return false;
    }
}

// ------------------------------------------------------------------------------ lists and leaves

void Octree::copyCubeInfoPtrToOctEl(CubeInfoPtrFlags const* records, uint64_t n, OctElement* e,
                                    bool parentHasList, bool keptOnly) {
    Shape** list = reinterpret_cast<Shape**>(reinterpret_cast<char*>(e) + e->listOffset);
    uint64_t written = 0;
    for (uint64_t i = 0; i < n; i++)
        if (!keptOnly || (records[i].flags & CubeInfoPtrFlags::flagStays)) list[written++] = records[i].shape;
    if (written == 0 && !parentHasList) {
        e->listOffset = 0;
        return;
    }
    list[written] = nullptr;
    if (pairFinder && (flags & OctreeBuildSettings::flagShapeCopies)) copyShapes(list, written);
    if (written > 1) {
        // Shapes of one kind follow each other; most lists hold one kind only.
        int first = list[0]->id();
        uint64_t i = 1;
        while (i < written && list[i]->id() == first)
            i++;
        if (i < written)
            std::sort(list, list + written, [](Shape const* a, Shape const* b) { return a->id() < b->id(); });
    }
}

void Octree::copyShapes(Shape** list, uint64_t n) {
    // Shapes copied before take their copy; the room of the others is counted, taken from the
    // octree's memory in one piece outside the lock, and they are copied into it one after
    // another.
    auto room = [](int size) { return (size_t(size) + 7) & ~size_t(7); };
    size_t total = 0;
    pairFinder->mutex.lock();
    for (uint64_t i = 0; i < n; i++) {
        int size = list[i]->copySelfSize();
        if (size <= 0) continue;
        if (pairFinder->pairs.find(list[i]) == pairFinder->pairs.end()) total += room(size);
    }
    pairFinder->mutex.unlock();
    char* at = total ? static_cast<char*>(allocBytes(total)) : nullptr;
    char* end = at ? at + total : nullptr;
    pairFinder->mutex.lock();
    for (uint64_t i = 0; i < n; i++) {
        int size = list[i]->copySelfSize();
        if (size <= 0) continue;
        auto found = pairFinder->pairs.find(list[i]);
        if (found != pairFinder->pairs.end()) {
            list[i] = found->second;
            continue;
        }
        // Without memory the shape itself stays listed; the room may also have been counted
        // for a shape that another builder copied meanwhile.
        if (!at || at + room(size) > end) continue;
        Shape* copy = reinterpret_cast<Shape*>(at);
        list[i]->copySelf(at);
        at += room(size);
        pairFinder->pairs.emplace(list[i], copy);
        list[i] = copy;
    }
    pairFinder->mutex.unlock();
}

size_t Octree::Builder::leafBytes(uint64_t count) const {
    // Cached leaves carry their six face links between the header and the list.
    bool cached = (tree->flags & OctreeBuildSettings::flagCachedLeaves) != 0;
    // With shape copies a leaf also keeps room for copies of its triangles in the ray test's layout.
    bool copies = (tree->flags & OctreeBuildSettings::flagShapeCopies) != 0;
    return sizeof(OctElement) + (cached ? 6 * sizeof(OctElement*) : 0) + 8 * (count + 1) +
           (copies ? oct_leaf_tri::bytesFor(count) : 0);
}

void Octree::Builder::addLeaf(AddCubeInfo const& c, CubeInfoPtrFlags const* records, int cellLevel,
                              void* memory) {
    bool cached = (tree->flags & OctreeBuildSettings::flagCachedLeaves) != 0;
    size_t header = sizeof(OctElement) + (cached ? 6 * sizeof(OctElement*) : 0);
    if (!memory) {
        size_t bytes = leafBytes(c.count);
        if (!allocElements(&bytes, &memory, 1)) memory = nullptr;
    }
    OctElement* e = static_cast<OctElement*>(memory);
    if (!e) {
        if (tree->staticBuilder) tree->staticBuilder->fail();
        return;
    }
    std::memset(static_cast<void*>(e), 0, header);
    e->cube = c.cube;
    e->parent = c.parent;
    e->kind = cached ? OctElement::kindCached : OctElement::kindLeaf;
    e->childIndex = c.childIndex;
    e->listOffset = uint8_t(header);
    e->level = uint16_t(c.parent->level + 1);
    tree->copyCubeInfoPtrToOctEl(records, c.count, e, true, false);
    if (tree->flags & OctreeBuildSettings::flagShapeCopies) {
        Shape** list = reinterpret_cast<Shape**>(reinterpret_cast<char*>(e) + header);
        e->packed = oct_leaf_tri::pack(list, c.count, list + c.count + 1);
    }
    c.parent->children()[c.childIndex] = e;
    if (!focus && tree->staticBuilder) {
        int b = cellLevel - tree->effectiveRecurseMax() + 4; // a leaf at depth d counts 8^(4-d)
        if (b >= 0) tree->staticBuilder->addStatus(1 << (3 * b));
    }
}

bool Octree::Builder::allocElements(size_t const* sizes, void** out, int n, uint64_t const* itmdCounts,
                                    OctIntermediateLeaf** itmds, int m) {
    // A builder that expands along rays is its thread's own for the tree's life, and nothing of
    // the tree is released while rays walk it but replaced intermediate leaves (which a block's
    // user does not mind): it keeps its blocks (of the block heap, where the tree takes its
    // elements from it) from one expansion to the next.
    bool own = focus ? (tree->flags & OctreeBuildSettings::flagIncremental) != 0 : tree->ownBlocks;
    if (!(own ? tree->allocBytesOwn(*this, sizes, out, n) : tree->allocBytesEach(sizes, out, n)))
        return false;
    for (int i = 0; i < m; i++) {
        itmds[i] = tree->allocItmdOwn(*this, itmdCounts[i]);
        if (itmds[i]) continue;
        for (int k = 0; k < i; k++) {
            tree->dropNewItmd(*this, itmds[k]);
            itmds[k] = nullptr;
        }
        for (int k = 0; k < n; k++) {
            tree->releaseBytes(out[k]);
            out[k] = nullptr;
        }
        return false;
    }
    return true;
}

void Octree::Builder::addItmd(AddCubeInfo const& c, CubeInfoPtrFlags const* records, int cellLevel,
                              OctIntermediateLeaf* taken) {
    OctIntermediateLeaf* l = taken ? taken : tree->alloc_itmdlist(c.count);
    if (!l) {
        addLeaf(c, records, cellLevel);
        return;
    }
    if (records) {
        Shape** s = l->shapes();
        for (uint64_t i = 0; i < c.count; i++)
            s[i] = records[i].shape;
    }
    l->head.cube = c.cube;
    l->head.parent = c.parent;
    l->head.childIndex = c.childIndex;
    l->head.level = uint16_t(c.parent->level + 1);
    c.parent->children()[c.childIndex] = &l->head;
}

void Octree::Builder::addCubesOrItmd(AddCubeInfo const& c) {
    if (tree->flags & OctreeBuildSettings::flagRayCache)
        addItmd(c, holder.records(level), level);
    else
        addCubes(c);
}

// ------------------------------------------------------------------------------ one cell

void Octree::Builder::addCubes(AddCubeInfo const& c) {
    int const L = level;
    uint64_t const n = c.count;
    CubeInfoPtrFlags* recs = holder.records(L);
    if (L == 0 || n == 0) {
        addLeaf(c, recs, L);
        return;
    }
    OctreeBuildSettings const& st = *tree->settings;
    OctStaticBuilder* sb = tree->staticBuilder;
    if (sb && n > workerThreshold) {
        if (zero) {
            if (sb->preview && !sb->preview->checkKeys()) sb->fail();
        } else if (!sb->mainRunning.load()) {
            sb->semaphore.free(1); // wake the waiting thread so that it checks the keys
        }
    }

    float S = 0.0f;
    for (int a = 0; a < 3; a++)
        S = std::max(S, c.cube.upper[a] - c.cube.lower[a]);

    // A big cell: its passes over the records run in chunks, which the threads waiting for the
    // leaf take part in when it is expanded along rays, and the octree's idle threads when the
    // whole tree is built (see runChunks). What a pass sums is summed per chunk and the chunks'
    // sums in chunk order, so that the tree does not depend on who computed what.
    uint64_t chunks = 0;
    OctChunkSums* sums = nullptr;
    if (n >= (sharing ? OctExpandShare::shareLeast : tree->parallelChunksLeast)) {
        uint64_t const chunk = OctExpandShare::chunkFor(n);
        chunks = (n + chunk - 1) / chunk;
        sums = chunkSumsFor(chunks);
    }

    // Candidate children: halves of the cell at its centre on all four axes.
    float split[4];
    for (int a = 0; a < 4; a++)
        split[a] = (axisOf(c.cube, a, false) + axisOf(c.cube, a, true)) * 0.5f;
    CubeTime child[16];
    auto makeChildren = [&]() {
        for (int ci = 0; ci < 16; ci++)
            for (int a = 0; a < 4; a++) {
                bool up = (ci >> a) & 1;
                setAxis(child[ci], a, false, up ? split[a] : axisOf(c.cube, a, false));
                setAxis(child[ci], a, true, up ? axisOf(c.cube, a, true) : split[a]);
            }
    };
    makeChildren();

    // Scoring and child masks in one pass over the records, so that each shape is read once:
    // shapes too big for the cell stay here, small ones push for a split; the others get their
    // masks (the exact cell tests are most of a build's work) and are counted for the separation
    // and the tightening below. A big cell's pass runs in chunks (see above); each record's mask
    // depends on that record only.
    auto pass = [&](uint64_t begin, uint64_t end, OctChunkSums& s, bool score) {
        s.T = s.K = s.force = 0.0f;
        s.kept = 0;
        s.U = 0;
        for (uint64_t& o : s.oneSided)
            o = 0;
        SideBounds b;
        ChildMasks masks(child, c.cube, &b);
        for (uint64_t i = begin; i < end; i++) {
            prefetchShapeAhead(recs, i, end);
            CubeInfoPtrFlags& r = recs[i];
            if (score) scoreRecord(r, st, S, s.T, s.K, s.kept, s.force);
            r.mask = masks(r);
            countOneSided(r.mask, s.oneSided, s.U);
        }
        for (int a = 0; a < 3; a++) {
            s.lowUpper[a] = b.lowUpper[a];
            s.highLower[a] = b.highLower[a];
        }
    };
    float T = 0.0f, K = 0.0f, force = 0.0f;
    uint64_t k = 0;
    SideBounds sides;
    uint64_t oneSided[4] = {0, 0, 0, 0};
    uint16_t U = 0;
    OctChunkSums single;
    auto passes = [&](bool score) {
        if (sums)
            forChunks(n, [&](uint64_t begin, uint64_t end, uint32_t j) { pass(begin, end, sums[j], score); });
        else
            pass(0, n, single, score);
        sides = SideBounds();
        for (uint64_t& o : oneSided)
            o = 0;
        U = 0;
        OctChunkSums const* parts = sums ? sums : &single;
        for (uint64_t j = 0, m = sums ? chunks : 1; j < m; j++) {
            if (score) {
                T += parts[j].T;
                K += parts[j].K;
                force += parts[j].force;
                k += parts[j].kept;
            }
            for (int a = 0; a < 3; a++) {
                sides.lowUpper[a] = std::max(sides.lowUpper[a], parts[j].lowUpper[a]);
                sides.highLower[a] = std::min(sides.highLower[a], parts[j].highLower[a]);
            }
            for (int a = 0; a < 4; a++)
                oneSided[a] += parts[j].oneSided[a];
            U |= parts[j].U;
        }
    };
    passes(true);
    if (k == n || T - K < st.min_leaf_weight) {
        addLeaf(c, recs, L);
        return;
    }
    if (K <= 0.125f * st.min_leaf_weight && k > 0) {
        k = 0; // too little to keep: the big shapes go down with the others, with masks
        for (uint64_t i = 0; i < n; i++)
            recs[i].flags &= uint8_t(~CubeInfoPtrFlags::flagStays);
        passes(false);
    }

    // Separation: how many records lie on one side of each axis.
    int N = 0;
    float P = precisionOf(c.cube);
    for (int a = 0; a < 4; a++) {
        if (float(oneSided[a]) / float(n) < st.separation_threshold) N |= 1 << a;
        if (a < 3) {
            float ext = c.cube.upper[a] - c.cube.lower[a];
            if (S / ext > 100.0f || ext < P) N |= 1 << a;
        }
    }
    if (N == 15) {
        if (T < 8.0f * st.min_leaf_weight) {
            addLeaf(c, recs, L);
            return;
        }
        N = 8; // no axis separates, but the cell is heavy: split space anyway, never time
    }

    // Split-plane tightening: when all shapes lie on one side of an axis, move the plane to the
    // edge of the cluster so that the empty side is as large as it can be.
    if (U != 0xFFFF) {
        int E = 0, lowSide = 0;
        for (int a = 0; a < 3; a++) {
            uint16_t lower = sepMasks[a];
            if (!(U & uint16_t(~lower))) {
                E |= 1 << a;
                lowSide |= 1 << a;
            } else if (!(U & lower)) {
                E |= 1 << a;
            }
        }
        if (E) {
            for (int a = 0; a < 3; a++) {
                if (!(E & (1 << a))) continue;
                bool allLower = lowSide & (1 << a);
                float centre = split[a];
                float s = centre;
                if (allLower) {
                    float p = sides.lowUpper[a];
                    if (p < centre) s = p;
                } else {
                    float p = sides.highLower[a];
                    if (p > centre) s = p;
                }
                float far = allLower ? c.cube.lower[a] : c.cube.upper[a];
                if (s == far) {
                    float sign = allLower ? 1.0f : -1.0f;
                    int e;
                    float m = std::frexp(s, &e);
                    s = std::ldexp(m + sign * 0x1p-23f, e);
                    if (std::fabs(s) < 0x1p-125f) s = sign * 0x1p-125f;
                }
                if (!(s > c.cube.lower[a] && s < c.cube.upper[a])) s = centre;
                split[a] = s;
            }
            makeChildren();
        }
    }

    // Merging: axes not split join their child pairs.
    int M = N;
    for (int a = 0; a < 3; a++)
        if (split[a] == c.cube.lower[a] || c.cube.lower[a] == c.cube.upper[a]) M |= 1 << a;
    bool merged[16] = {};
    for (int a = 0; a < 4; a++) {
        if (!(M & (1 << a))) continue;
        int bit = 1 << a;
        for (int ci = 0; ci < 16; ci++) {
            if ((ci & bit) || merged[ci]) continue;
            CubeTime& lo = child[ci];
            CubeTime const& hi = child[ci + bit];
            for (int b = 0; b < 4; b++) {
                setAxis(lo, b, false, std::min(axisOf(lo, b, false), axisOf(hi, b, false)));
                setAxis(lo, b, true, std::max(axisOf(lo, b, true), axisOf(hi, b, true)));
            }
            merged[ci + bit] = true;
        }
    }

    // After merging, masks hold bits of children that were not merged only. Their records'
    // weights are summed in record order, as the gathering below sums them (per chunk in a big
    // cell of an expansion along rays, where the gathering takes these sums).
    uint64_t perChild[16] = {};
    float childWeight[16] = {};
    if (sums) {
        forChunks(n, [&](uint64_t begin, uint64_t end, uint32_t j) {
            OctChunkSums& s = sums[j];
            for (int ci = 0; ci < 16; ci++) {
                s.perChild[ci] = 0;
                s.childWeight[ci] = 0.0f;
            }
            mergeAndCount(recs, begin, end, M, s.perChild, s.childWeight);
        });
        for (uint64_t j = 0; j < chunks; j++)
            for (int ci = 0; ci < 16; ci++) {
                perChild[ci] += sums[j].perChild[ci];
                childWeight[ci] += sums[j].childWeight[ci];
            }
    } else {
        mergeAndCount(recs, 0, n, M, perChild, childWeight);
    }
    uint64_t C = 0;
    for (int ci = 0; ci < 16; ci++)
        if (!merged[ci]) C = std::max(C, perChild[ci]);

    // The children's arrays. Without one the cell cannot be divided: it becomes a leaf, so that
    // no selectable child slot is ever left empty.
    CubeInfoPtrFlags* down = holder.getWriteBuffer(L - 1, n);
    if (down && L - 1 >= 2) {
        if (!holder.records(L - 2)) {
            uint64_t want = std::min<uint64_t>(C + C / 5, holder.recordBound);
            if (!holder.getWriteBuffer(L - 2, std::max<uint64_t>(want, C))) down = nullptr;
        } else if (holder.capacity(L - 2) < C) {
            if (!holder.getWriteBuffer(L - 2, C)) down = nullptr;
        }
    }
    if (!down) {
        for (uint64_t i = 0; i < n; i++)
            recs[i].flags &= uint8_t(~CubeInfoPtrFlags::flagStays);
        addLeaf(c, recs, L);
        return;
    }

    // The node.
    int splitMask = ~M & 15;
    int slots = OctElement::slotsOf(splitMask);
    size_t header = sizeof(OctElement) + 8 * size_t(slots);
    bool parentHasList = c.parent->listOffset != 0;
    size_t listRoom = k > 0 ? k + 1 : parentHasList ? 1 : 0;
    // The node and the children that will be leaves take their memory under one hold of the
    // allocation mutex: builders on all threads allocate an element for every cell, and one hold
    // per node instead of one per element keeps them from queueing at the mutex.
    auto divides = [&](uint64_t cnt, float W) {
        return cnt > 0 && (W >= st.min_leaf_weight || force >= st.min_leaf_weight);
    };
    // Expanding along a ray: only the child that holds the ray's entry point is built on; the
    // others that deserve splitting are left for the rays that reach them (all of them when the
    // expansion is one level only), as intermediate leaves taken with the node.
    int focusChild = -1;
    if (focus && !oneLevel)
        focusChild = ((focus->x >= split[0] ? 1 : 0) | (focus->y >= split[1] ? 2 : 0) |
                      (focus->z >= split[2] ? 4 : 0) | (focus->t >= split[3] ? 8 : 0)) &
                     splitMask;
    size_t sizes[17];
    void* memory[17] = {};
    int leafSlot[16];
    uint64_t itmdCounts[16];
    OctIntermediateLeaf* itmds[16] = {};
    int itmdSlot[16];
    int pieces = 0, itmdPieces = 0;
    sizes[pieces++] = header + 8 * listRoom;
    for (int ci = 0; ci < slots; ci++) {
        leafSlot[ci] = itmdSlot[ci] = -1;
        if (merged[ci]) continue;
        if (!divides(perChild[ci], childWeight[ci])) {
            leafSlot[ci] = pieces;
            sizes[pieces++] = leafBytes(perChild[ci]);
        } else if (focus && ci != focusChild) {
            itmdSlot[ci] = itmdPieces;
            itmdCounts[itmdPieces++] = perChild[ci];
        }
    }
    if (!allocElements(sizes, memory, pieces, itmdCounts, itmds, itmdPieces)) {
        if (sb) sb->fail();
        return;
    }
    OctElement* e = static_cast<OctElement*>(memory[0]);
    // Leaves taken beforehand and not made (the build was stopped) go back.
    auto giveBackLeaves = [&]() {
        for (int ci = 0; ci < slots; ci++)
            if (leafSlot[ci] >= 0) tree->releaseBytes(memory[leafSlot[ci]]);
        for (int ci = 0; ci < slots; ci++)
            if (itmdSlot[ci] >= 0) tree->dropNewItmd(*this, itmds[itmdSlot[ci]]);
    };
    std::memset(static_cast<void*>(e), 0, header);
    e->cube = c.cube;
    e->parent = c.parent;
    e->kind = uint8_t(splitMask);
    e->childIndex = c.childIndex;
    e->level = uint16_t(c.parent->level + 1);
    e->listOffset = uint8_t(header);
    if (listRoom)
        tree->copyCubeInfoPtrToOctEl(recs, k > 0 ? n : 0, e, parentHasList, true);
    else
        e->listOffset = 0;

    // Gathers the records of child ci into the level L - 1 array: its cell, and in W their weight.
    auto gather = [&](int ci, float& W) {
        CubeInfoPtrFlags const* from = holder.records(L); // read afresh: recursion may have run
        uint64_t cnt = 0;
        W = 0.0f;
        for (uint64_t i = 0; perChild[ci] && i < n; i++)
            if ((from[i].mask >> ci) & 1) {
                down[cnt] = from[i];
                W += from[i].weight;
                cnt++;
            }
        if (sums) W = childWeight[ci];
        AddCubeInfo cc;
        cc.cube = child[ci];
        cc.count = cnt;
        cc.parent = e;
        cc.childIndex = uint8_t(ci);
        return cc;
    };

    // In a big cell of an expansion along rays, the records of the children left as intermediate
    // leaves go straight to those leaves, in one pass in chunks: each chunk writes its records of
    // a child from where the chunks before it end, so that every leaf lists them in record order.
    bool gatheredAhead = false;
    if (sums && itmdPieces) {
        Shape** to[16] = {};
        uint16_t wanted = 0;
        for (int ci = 0; ci < 16; ci++) {
            if (ci < slots && itmdSlot[ci] >= 0) {
                to[ci] = itmds[itmdSlot[ci]]->shapes();
                wanted = uint16_t(wanted | (1u << ci));
            }
            // Each chunk's count becomes where its records start.
            uint64_t start = 0;
            for (uint64_t j = 0; j < chunks; j++) {
                uint64_t count = sums[j].perChild[ci];
                sums[j].perChild[ci] = start;
                start += count;
            }
        }
        forChunks(n, [&](uint64_t begin, uint64_t end, uint32_t j) {
            uint64_t at[16];
            for (int ci = 0; ci < 16; ci++)
                at[ci] = sums[j].perChild[ci];
            for (uint64_t i = begin; i < end; i++)
                for (unsigned m = recs[i].mask & wanted; m; m &= m - 1) {
                    int ci = __builtin_ctz(m);
                    to[ci][at[ci]++] = recs[i].shape;
                }
        });
        gatheredAhead = true;
    }
    bool workersAllowed = !focus && group && !(tree->flags & OctreeBuildSettings::flagNoWorkers);
    // Starts worker w on child ci, whose records it gathers itself from this builder's array of
    // level L (left alone until it has them, see waitGathers); without room for its records w is
    // given back and the answer is false.
    auto startWorker = [&](Builder* w, int ci) {
        w->holder.recordBound = perChild[ci];
        if (!w->holder.getWriteBuffer(L - 1, perChild[ci])) {
            tree->builder_done(w->index);
            return false;
        }
        w->cell.cube = child[ci];
        w->cell.count = perChild[ci];
        w->cell.parent = e;
        w->cell.childIndex = uint8_t(ci);
        w->gatherFrom = holder.records(L);
        w->gatherCount = n;
        w->gatherBit = ci;
        w->gatherDone = &gathersOut;
        gathersOut.fetch_add(1, std::memory_order_relaxed);
        if (!group->spawnNew(*w, nullptr, w->index, 1)) w->run(w->index);
        return true;
    };
    // The records of level L are this builder's again once every worker took its own.
    auto waitGathers = [&]() {
        for (int spins = 0; gathersOut.load(std::memory_order_acquire) != 0; spins++) {
            if (spins < 1024)
                __builtin_ia32_pause();
            else
                sched_yield();
        }
    };

    // Workers for the children big enough for one are taken before any child is gathered, so
    // that the idle threads get the largest cells of the tree rather than the first small ones
    // the other builders meet; the children without a worker follow in order.
    Builder* reserved[16] = {};
    if (workersAllowed)
        for (int ci = 0; ci < slots; ci++) {
            if (merged[ci] || perChild[ci] <= workerThreshold) continue;
            reserved[ci] = tree->allocBuilder(L - 1);
            if (!reserved[ci]) break;
        }
    bool handed[16] = {};
    for (int ci = 0; ci < slots; ci++) {
        if (!reserved[ci]) continue;
        Builder* w = reserved[ci];
        reserved[ci] = nullptr;
        if (sb && sb->status.load() < 0) {
            tree->builder_done(w->index);
            continue;
        }
        // The weights were summed in record order, as a gathering sums them.
        if (!divides(perChild[ci], childWeight[ci]))
            tree->builder_done(w->index);
        else
            handed[ci] = startWorker(w, ci);
    }
    // A child built on rather than made a leaf here, big enough to be worth another builder.
    auto worthWorker = [&](int ci) {
        return workersAllowed && leafSlot[ci] < 0 && itmdSlot[ci] < 0 && perChild[ci] > workerThreshold &&
               divides(perChild[ci], childWeight[ci]);
    };
    // The children left to this builder that would be worth a worker are left open to idle
    // builders (see OpenCell).
    uint16_t opened = 0;
    OpenCell* open = nullptr;
    if (workersAllowed && sb) {
        for (int ci = 0; ci < slots; ci++)
            if (!merged[ci] && !handed[ci] && worthWorker(ci)) opened = uint16_t(opened | (1u << ci));
        if (opened) {
            sb->builderMutex.lock();
            if (!openCells) openCells = new (std::nothrow) OpenCell[size_t(holder.levels)];
            if (openCells) {
                open = &openCells[L];
                open->level = L;
                open->records = holder.records(L);
                open->count = n;
                open->element = e;
                for (int ci = 0; ci < slots; ci++) {
                    open->child[ci] = child[ci];
                    open->perChild[ci] = perChild[ci];
                }
                open->bits.store(opened, std::memory_order_release);
            } else {
                opened = 0;
            }
            sb->builderMutex.unlock();
        }
    }
    for (int ci = 0; ci < slots; ci++) {
        if (merged[ci] || handed[ci]) continue; // merged: also the slots the split mask never selects
        if (sb && sb->status.load() < 0) {
            if (open) open->bits.store(0, std::memory_order_release);
            giveBackLeaves();
            waitGathers();
            return;
        }
        uint16_t const bit = uint16_t(1u << ci);
        if ((opened & bit) && !(open->bits.fetch_and(uint16_t(~bit), std::memory_order_acq_rel) & bit))
            continue; // an idle builder took it
        if (worthWorker(ci)) {
            Builder* w = tree->allocBuilder(L - 1);
            if (w && startWorker(w, ci)) continue;
        }
        if (gatheredAhead && itmdSlot[ci] >= 0) {
            AddCubeInfo cc;
            cc.cube = child[ci];
            cc.count = perChild[ci];
            cc.parent = e;
            cc.childIndex = uint8_t(ci);
            addItmd(cc, nullptr, L - 1, itmds[itmdSlot[ci]]);
            itmdSlot[ci] = -1;
            continue;
        }
        float W;
        AddCubeInfo cc = gather(ci, W);
        if (leafSlot[ci] >= 0) {
            addLeaf(cc, down, L - 1, memory[leafSlot[ci]]);
            leafSlot[ci] = -1;
        } else if (divides(cc.count, W)) {
            if (itmdSlot[ci] >= 0) {
                addItmd(cc, down, L - 1, itmds[itmdSlot[ci]]);
                itmdSlot[ci] = -1;
                continue;
            }
            level = L - 1;
            addCubes(cc);
            level = L;
        } else {
            addLeaf(cc, down, L - 1);
        }
    }

    waitGathers();
    c.parent->children()[c.childIndex] = e;
    if (sb && tree->effectiveRecurseMax() - L == 4) {
        sb->addStatus(1);
        if (zero && sb->preview) sb->preview->donePercent(float(sb->status.load()) / 4096.0f, 0);
    }
}

// ------------------------------------------------------------------------------ the whole build

// The shapes of a whole build looked at on all threads: the groups' object frames are listed in
// the iterator's order and cut into chunks, which the threads work on; every sum is taken in chunk
// order and every list written at its chunk's place, so the counts, the box and the records are
// exactly those of one thread walking the objects.
struct OctShapeScan {
    enum : uint64_t { chunkLength = 16384 };

    struct Chunk {
        char const* first;               // the first object
        uint32_t length;                 // objects
        int32_t unit;                    // bytes from one object to the next
        uint64_t tree, statics, refused; // as the box pass counts them
        uint64_t placed, listed;         // records and static entries the work field takes
        Cube box;
        bool any;

        // f(shape) for each object of the chunk that holds one, in order.
        template <class F> void forShapes(F f) const {
            for (uint32_t i = 0; i < length; i++)
                if (Shape* s = reinterpret_cast<ShapeObject const*>(first + size_t(i) * size_t(unit))->shape)
                    f(s);
        }
    };

    Chunk* chunks = nullptr;
    uint64_t chunkCount = 0;
    uint64_t objects = 0;

    OctShapeScan() = default;
    OctShapeScan(OctShapeScan const&) = delete;
    OctShapeScan& operator=(OctShapeScan const&) = delete;
    ~OctShapeScan() { delete[] chunks; }

    // The chunks of the iterator's objects; false when memory runs out. The iterator takes a
    // group's objects frame by frame from its first frame, when that one holds any.
    bool gather(abstract_iterator const& it) {
        // f(first object, objects, unit) for each piece of a frame, in the iterator's order.
        auto pieces = [&it](auto f) {
            it.forEachGroup([&](ObjectHolder& g) {
                MAFrameBase const* fr = g.objects.firstFrame();
                if (!fr || fr->used == 0) return;
                for (; fr; fr = fr->next)
                    for (unsigned long at = 0; at < fr->used; at += chunkLength)
                        f(fr->base + at * size_t(fr->unitSize),
                          uint32_t(std::min<unsigned long>(chunkLength, fr->used - at)), fr->unitSize);
            });
        };
        uint64_t n = 0;
        pieces([&n](char const*, uint32_t, int) { n++; });
        chunks = new (std::nothrow) Chunk[n ? n : 1];
        if (!chunks) return false;
        pieces([this](char const* first, uint32_t length, int unit) {
            Chunk& c = chunks[chunkCount++];
            c.first = first;
            c.length = length;
            c.unit = unit;
            objects += length;
        });
        return true;
    }

    // f(chunk) for every chunk, on the group's threads.
    template <class F> void forChunks(EasyThreadsGroup& group, int threads, F f) {
        onThreads(group, threads, chunkCount, [&](uint64_t k) { f(chunks[k]); });
    }
};

namespace {

// What the box pass makes of a run of objects: the shapes placed in the tree, on the static list
// and refused, and the box of the placed ones that have one.
struct OctShapeTally {
    uint64_t tree = 0, statics = 0, refused = 0;
    Cube box;
    bool any = false;

    void take(Shape const* s, OctreeShapeFilter const& filter, InstanceShapeBBoxInfo& bb) {
        if (!filter.accepts(uint32_t(s->shapeFilterFlags()))) {
            refused++;
            return;
        }
        CubeTime b;
        int r = s->cubes(ShapeCubesInfo{&b, &bb, 0.0f, 1.0f});
        if (r > 0) {
            tree++;
            if (r != 2) add(b, true);
        } else if (r == -1) {
            statics++;
        }
    }
    // Joins a box (a run's, in the order of the runs).
    void add(Cube const& b, bool has) {
        if (!has) return;
        if (!any)
            box.lower = b.lower, box.upper = b.upper;
        else
            box.expand(b);
        any = true;
    }
    // The counts, and the tree's cube: the box widened by two steps and to the least extent a
    // float can split, or the empty cube.
    void finish(CubeTime& cube, OctShapesCount& cnt) const {
        cnt.tree = tree;
        cnt.statics = statics;
        cnt.refused = refused;
        cube.lower = any ? box.lower : vec(1.0f, 1.0f, 1.0f);
        cube.upper = any ? box.upper : vec(-1.0f, -1.0f, -1.0f);
        cube.t0 = 0.0f;
        cube.t1 = 1.0f;
        if (any && cube.upper.x >= cube.lower.x && cube.upper.y >= cube.lower.y &&
            cube.upper.z >= cube.lower.z) {
            cube.addMinBorder(2.0f);
            float P = precisionOf(cube);
            for (int a = 0; a < 3; a++) {
                if (cube.upper[a] - cube.lower[a] < P) {
                    float mid = (cube.lower[a] + cube.upper[a]) * 0.5f;
                    cube.lower[a] = mid - P;
                    cube.upper[a] = mid + P;
                }
            }
        } else {
            Octree::setEmptyCube(cube);
        }
    }
};

// Where the work field puts the shapes: a record each for the tree, an entry each for the static
// list, both written from the given places on and bounded by what was counted.
struct OctFieldWriter {
    CubeInfoPtrFlags* recs;
    Shape** staticList;
    uint64_t placed, statics;
    uint64_t placedBound, staticsBound;

    void put(Shape* s, OctreeShapeFilter const& filter) {
        if (!filter.accepts(uint32_t(s->shapeFilterFlags()))) return;
        int mode = s->cubesMode();
        if (mode == -1) {
            if (statics < staticsBound) staticList[statics] = s;
            statics++;
        } else if (mode > 0) {
            if (placed < placedBound) recs[placed] = CubeInfoPtrFlags{s, 0, 0, 0.0f, 0.0f, 0.0f};
            placed++;
        }
    }
};

} // namespace

void Octree::countCubeAndShapes(abstract_iterator const& it, InstanceShapeBBoxInfo& bb,
                                OctreeShapeFilter const& filter, CubeTime& cube, OctShapesCount& cnt) const {
    OctShapeTally tally;
    abstract_iterator::Cursor cur;
    while (ShapeObject* o = it.next(cur))
        tally.take(o->shape, filter, bb);
    tally.finish(cube, cnt);
}

void Octree::updateCubeAndCountShapes(abstract_iterator const& it, InstanceShapeBBoxInfo& bb,
                                      OctreeShapeFilter const& filter) {
    if (counts.tree != uint64_t(-1)) return;
    countCubeAndShapes(it, bb, filter, core.cube, counts);
}

bool Octree::startWorkField(OctShapesCount const& cnt, CubeInfoPtrFlags*& recs) {
    recs = nullptr;
    core.staticList = static_cast<Shape**>(allocBytes(8 * (cnt.statics + 1)));
    if (!core.staticList) return false;
    core.staticList[0] = nullptr;
    deleteBuilders();
    Builder* b = getBuilderZero();
    if (!b) return false;
    b->holder.recordBound = cnt.tree;
    recs = b->holder.getWriteBuffer(effectiveRecurseMax(), cnt.tree);
    return recs || cnt.tree == 0;
}

int Octree::initWorkField(abstract_iterator const& it, OctreeShapeFilter const& filter,
                          OctShapesCount const& cnt) {
    CubeInfoPtrFlags* recs;
    if (!startWorkField(cnt, recs)) return 0;
    OctFieldWriter w{recs, core.staticList, 0, 0, cnt.tree, cnt.statics};
    abstract_iterator::Cursor cur;
    while (ShapeObject* o = it.next(cur))
        w.put(o->shape, filter);
    core.staticList[std::min(w.statics, cnt.statics)] = nullptr;
    return 1;
}

void Octree::scanCubeAndShapes(OctShapeScan& scan, OctreeShapeFilter const& filter, CubeTime& cube,
                               OctShapesCount& cnt) {
    scan.forChunks(*threadGroup, threadCount, [&](OctShapeScan::Chunk& c) {
        OctShapeTally t;
        InstanceShapeBBoxInfo bb{0};
        c.forShapes([&](Shape* s) { t.take(s, filter, bb); });
        c.tree = t.tree;
        c.statics = t.statics;
        c.refused = t.refused;
        c.box = t.box;
        c.any = t.any;
    });
    OctShapeTally all;
    for (uint64_t k = 0; k < scan.chunkCount; k++) {
        OctShapeScan::Chunk const& c = scan.chunks[k];
        all.tree += c.tree;
        all.statics += c.statics;
        all.refused += c.refused;
        all.add(c.box, c.any);
    }
    all.finish(cube, cnt);
}

int Octree::scanWorkField(OctShapeScan& scan, OctreeShapeFilter const& filter, OctShapesCount const& cnt) {
    CubeInfoPtrFlags* recs;
    if (!startWorkField(cnt, recs)) return 0;
    // How many records and static entries each chunk gives, then each chunk writes from the sum of
    // the ones before it (the records are the first touch of the level's array, made on all threads).
    scan.forChunks(*threadGroup, threadCount, [&](OctShapeScan::Chunk& c) {
        OctFieldWriter w{nullptr, nullptr, 0, 0, 0, 0};
        c.forShapes([&](Shape* s) { w.put(s, filter); });
        c.placed = w.placed;
        c.listed = w.statics;
    });
    uint64_t placed = 0, statics = 0;
    for (uint64_t k = 0; k < scan.chunkCount; k++) {
        OctShapeScan::Chunk& c = scan.chunks[k];
        uint64_t p = c.placed, l = c.listed;
        c.placed = placed;
        c.listed = statics;
        placed += p;
        statics += l;
    }
    scan.forChunks(*threadGroup, threadCount, [&](OctShapeScan::Chunk& c) {
        OctFieldWriter w{recs, core.staticList, c.placed, c.listed, cnt.tree, cnt.statics};
        c.forShapes([&](Shape* s) { w.put(s, filter); });
    });
    core.staticList[std::min(statics, cnt.statics)] = nullptr;
    return 1;
}

bool Octree::create(CubeTime const& cube, BuildProgress* preview, PGTextStream* debug) {
    if (debug) *debug << "DBG create()" << pgtsEndLine;
    OctElement* sentinel = static_cast<OctElement*>(allocBytes(sizeof(OctElement) + 16));
    if (!sentinel) return false;
    std::memset(static_cast<void*>(sentinel), 0, sizeof(OctElement) + 16);
    sentinel->cube.lower = vec(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    sentinel->cube.t0 = -FLT_MAX;
    sentinel->cube.upper = vec(FLT_MAX, FLT_MAX, FLT_MAX);
    sentinel->cube.t1 = FLT_MAX;

    Builder* b0 = getBuilderZero();
    bool ok = b0 != nullptr;
    // The shapes of the records, written out on all threads when there are many (the first touch
    // of a large array).
    auto shapesOf = [this](CubeInfoPtrFlags const* recs, uint64_t n, Shape** out) {
        uint64_t const chunk = 65536;
        auto copy = [&](uint64_t k) {
            for (uint64_t i = k * chunk, end = std::min(n, i + chunk); i < end; i++)
                out[i] = recs[i].shape;
        };
        if (threadGroup && threadCount > 1 && n >= scanSharedLeast &&
            !(flags & OctreeBuildSettings::flagNoWorkers))
            onThreads(*threadGroup, threadCount, (n + chunk - 1) / chunk, copy);
        else
            for (uint64_t k = 0; k * chunk < n; k++)
                copy(k);
    };
    if (ok) {
        uint64_t n = b0->holder.recordBound;
        treeShapes = static_cast<Shape**>(allocBytes(8 * (n + 1)));
        if (treeShapes) {
            shapesOf(b0->holder.records(effectiveRecurseMax()), n, treeShapes);
            treeShapes[n] = nullptr;
        }
    }
    if (ok && (flags & OctreeBuildSettings::flagRayCache)) {
        // One intermediate leaf over every shape: the rays build the tree.
        AddCubeInfo rootCell;
        rootCell.cube = cube;
        rootCell.count = b0->holder.recordBound;
        rootCell.parent = sentinel;
        rootCell.childIndex = 0;
        b0->level = effectiveRecurseMax();
        CubeInfoPtrFlags const* recs = b0->holder.records(b0->level);
        OctIntermediateLeaf* root = alloc_itmdlist(rootCell.count);
        if (root) shapesOf(recs, rootCell.count, root->shapes());
        b0->addItmd(rootCell, root ? nullptr : recs, b0->level, root);
        // The root's records stay with thread 0's builder, which expands the root first: its
        // array of that level is not made and touched anew.
        CubeInfoHolder kept;
        if (kept.init(b0->holder.levels)) kept.adopt(b0->holder);
        deleteBuilders();
        freePairFinder();
        ok = sentinel->children()[0] != nullptr && allocDynamicBuilders();
        if (ok) builders[0]->holder.adopt(kept);
        core.root = sentinel->children()[0];
        sentinel->children()[0] = nullptr;
        return ok;
    }
    OctStaticBuilder sb(threadCount, preview);
    staticBuilder = &sb;
    // Nothing of the tree is released while it is built (but by the builder that took it): the
    // builders take their elements from blocks of their own instead of queueing at the mutex.
    ownBlocks = (flags & OctreeBuildSettings::flagIncremental) != 0;
    if (ok) {
        sb.running.fetch_add(1);
        sb.mainRunning.store(true);
        if (threadGroup) threadGroup->initMainThread();
        b0->cell.cube = cube;
        b0->cell.count = b0->holder.recordBound;
        b0->cell.parent = sentinel;
        b0->cell.childIndex = 0;
        b0->run(0);
        if (debug) *debug << "DBG oct build main thread done" << pgtsEndLine;
        sb.mainRunning.store(false);
        for (;;) {
            sb.semaphore.alloc(1);
            if (preview && !preview->checkKeys()) sb.fail();
            sb.builderMutex.lock();
            int running = sb.running.load();
            sb.builderMutex.unlock();
            if (running == 0) break;
        }
        if (threadGroup) threadGroup->exitMainThread();
    }
    staticBuilder = nullptr;
    ownBlocks = false;
    deleteBuilders();
    if (pairFinder && treeShapes)
        for (Shape** s = treeShapes; *s; s++) {
            auto copy = pairFinder->pairs.find(*s);
            if (copy != pairFinder->pairs.end()) *s = copy->second;
        }
    freePairFinder();
    ok = ok && sb.status.load() > 0;
    core.root = sentinel->children()[0];
    sentinel->children()[0] = nullptr;
    return ok;
}

int Octree::octInit(EasyThreadsGroup& group, int threads, abstract_iterator const& it,
                    OctreeShapeFilter const& filter, BuildProgress* preview, PGTextStream* debug) {
    allocMutex.lock();
    retireAll();
    allocMutex.unlock();
    if ((pendingWork & pendingRebuild) && !threadInfo) pendingWork &= uint8_t(~pendingRebuild);
    if (pendingWork & pendingRebuild) {
        Cube none(vec(FLT_MAX, FLT_MAX, FLT_MAX), vec(-FLT_MAX, -FLT_MAX, -FLT_MAX));
        pendingWork &= uint8_t(~pendingRebuild);
        if (!octRebuild(none, &it, &filter, 0)) return 0;
    }
    if (pendingWork & pendingCompact) compactBlocks();
    if (pendingWork & pendingCacheRefresh) refreshAllLinks();
    if (threadInfo) return 2;
    flags = uint8_t(settings->flags);
    if (flags & OctreeBuildSettings::flagIncremental) flags &= uint8_t(~OctreeBuildSettings::flagShapeCopies);
    threadCount = threads < 1 ? 1 : threads;
    threadGroup = &group;
    threadInfo = new (std::nothrow) oct_thread_info[threadCount];
    if (!threadInfo) {
        threadCount = 0;
        threadGroup = nullptr;
        return 0;
    }
    for (int i = 0; i < threadCount; i++)
        threadInfo[i] = oct_thread_info{0, 0, 1};
    if (flags & OctreeBuildSettings::flagShapeCopies) {
        pairFinder = new (std::nothrow) SerPairResolverWithMutex;
        if (!pairFinder) {
            octExit(debug);
            return 0;
        }
    }
    purgedGeneration = 0;
    generation = 1;
    generationStep = 0;
    generationLength = 64;
    if (debug) *debug << "DBG octree init '" << labelOf(name) << "'" << pgtsEndLine;
    bool const shared = threadCount > 1 && !(flags & OctreeBuildSettings::flagNoWorkers);
    OctShapeScan scan;
    bool const scanned = shared && scan.gather(it) && scan.objects >= scanSharedLeast;
    if (counts.tree == uint64_t(-1)) {
        InstanceShapeBBoxInfo bb{0};
        if (scanned)
            scanCubeAndShapes(scan, filter, core.cube, counts);
        else
            countCubeAndShapes(it, bb, filter, core.cube, counts);
    }
    // A large tree fills hundreds of megabytes: its heaps take blocks of 2 MB, which the system
    // gives as huge pages, each made present with one fault instead of 512. Small trees (a scene
    // may hold thousands) keep small blocks.
    unsigned long const blockBytes = counts.tree >= bigBlocksLeast ? largeTreeBlockBytes : 65536;
    blockHeap.changeBlockSize(blockBytes);
    leafHeap.changeBlockSize(blockBytes);
    if (!(scanned ? scanWorkField(scan, filter, counts) : initWorkField(it, filter, counts))) {
        octExit(debug);
        return 0;
    }
    if (debug) {
        float g = 0.0f;
        for (int a = 0; a < 3; a++)
            g = std::max(g, core.cube.upper[a] - core.cube.lower[a]);
        *debug << "DBG global=" << g << pgtsEndLine;
    }
    if (preview) preview->donePercent(-1.0f, 0);
    if (!create(core.cube, preview, debug)) {
        octExit(debug);
        return 0;
    }
    if (debug && !(flags & OctreeBuildSettings::flagRayCache)) *debug << "DBG cleaning up" << pgtsEndLine;
    if (debug) {
        *debug << "DBG bBox=";
        if (core.cube.volume() > 0.0f)
            *debug << core.cube;
        else
            *debug << "><";
        *debug << pgtsEndLine << "DBG initializing octree 2" << pgtsEndLine;
    }
    if ((flags & OctreeBuildSettings::flagCachedLeaves) && core.root)
        refreshNewTreeLinks(core.root, threadGroup,
                            (flags & OctreeBuildSettings::flagNoWorkers) ? 1 : threadCount);
    // The first rays would wait for the big expansions at the top, each made by one thread: they
    // are made now, on all threads.
    if ((flags & OctreeBuildSettings::flagRayCache) && !(flags & OctreeBuildSettings::flagNoWorkers))
        expandAhead(expandAheadLeast);
    if (debug) displayOctreeInfo(*debug, 1, nullptr);
    return 1;
}

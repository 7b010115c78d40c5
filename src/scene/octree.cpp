// The octree object: construction, element memory, the object iterator and tear-down.

#include "scene/octree.h"

#include "platform/text_stream.h"
#include "scene/object_holder.h"
#include "scene/octree_builder.h"

#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

ObjectHolder* abstract_iterator::firstGroup(Cursor& c) const {
    c.started = true;
    c.element = element_;
    while (c.element && !c.element->group)
        c.element = c.element->next;
    c.group = element_ ? (c.element ? c.element->group : nullptr) : first_;
    return c.group;
}

ObjectHolder* abstract_iterator::following(Cursor& c) const {
    if (element_) {
        do
            c.element = c.element ? c.element->next : nullptr;
        while (c.element && !c.element->group);
        c.group = c.element ? c.element->group : nullptr;
    } else {
        c.group = chain_ && c.group ? c.group->octNext : nullptr;
    }
    return c.group;
}

ShapeObject* abstract_iterator::next(Cursor& c) const {
    for (;;) {
        ShapeObject* o;
        if (!c.started) {
            if (!firstGroup(c)) return nullptr;
            o = c.group->objects.init_firstl(&c.at) ? c.group->objects.current(&c.at) : nullptr;
        } else {
            if (!c.group) return nullptr;
            o = c.group->objects.next(&c.at);
        }
        while (!o) {
            if (!following(c)) return nullptr;
            o = c.group->objects.init_firstl(&c.at) ? c.group->objects.current(&c.at) : nullptr;
        }
        if (o->shape) return o; // a null shape was taken out of its group
    }
}

void Octree::setEmptyCube(CubeTime& c) {
    c.lower = vec(1.0f, 1.0f, 1.0f);
    c.t0 = 1.0f;
    c.upper = vec(-1.0f, -1.0f, -1.0f);
    c.t1 = -1.0f;
}

Octree::Octree(OctreeBuildSettings const& s) : arena(65536, 4096, 8) {
    allocMutex.init();
    blockHeap.changeBlockSize(65536);
    setEmptyCube(core.cube);
    init(s);
}

void Octree::init(OctreeBuildSettings const& s) {
    settings = &s;
    threadCount = 0;
    counts.tree = uint64_t(-1);
    counts.statics = 0;
    counts.refused = 0;
    core.root = nullptr;
    core.staticList = nullptr;
    builders = nullptr;
    threadGroup = nullptr;
    threadInfo = nullptr;
    treeShapes = nullptr;
    leafHeap.tree = this;
}

Octree::~Octree() {
    octExit(nullptr);
    freeTree();
    delete installLocks;
    allocMutex.destroy();
    arena.free();
}

int Octree::effectiveRecurseMax() const {
    int r = settings ? settings->recurse_max : 40;
    return r < 0 ? 0 : r > 255 ? 255 : r;
}

namespace {
// One piece of element memory; the caller holds the allocation mutex.
void* allocLocked(bool fromBlockHeap, MemBlockMgr& blockHeap, MultiAllocator<char>& arena, size_t size) {
    if (size == 0) return nullptr;
    return fromBlockHeap
               ? static_cast<void*>(blockHeap.allocAligned(static_cast<unsigned long>(size), 8, nullptr))
               : arena.allocAligned(static_cast<unsigned long>(size), 8);
}

// The whole pages of a block the heap just started, made present in one call after the
// allocation mutex is given back: otherwise the allocations that reach each page fault it in
// while they hold the mutex that the builders on every thread wait for. The advice writes
// nothing (other threads may already be placing elements in the block); a kernel without it
// leaves the pages to the faults.
struct NewBlock {
    char* begin = nullptr;
    char* end = nullptr;

    void note(MemBlockMgr const& heap, MemBlock* before) {
        MemBlock* now = heap.currentBlock();
        if (now && now != before) cover(now);
    }
    void cover(MemBlock* b) {
        begin = b->data();
        end = b->data() + b->capacity;
    }
    void populate() const {
        if (begin) prefaultPages(begin, size_t(end - begin));
    }
};
} // namespace

void prefaultPages(void* p, size_t bytes) {
    static uintptr_t const page = uintptr_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
    uintptr_t first = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    uintptr_t last = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

void* Octree::allocBytes(size_t size) {
    if (size == 0) return nullptr;
    bool fromBlockHeap = flags & OctreeBuildSettings::flagIncremental;
    NewBlock added;
    lockShortHeld(allocMutex);
    MemBlock* before = blockHeap.currentBlock();
    void* p = allocLocked(fromBlockHeap, blockHeap, arena, size);
    if (fromBlockHeap) added.note(blockHeap, before);
    allocMutex.unlock();
    added.populate();
    // A table of a whole scene (a block of its own): made present at once rather than a fault
    // per page as it is filled.
    if (p && size >= bigPiece) prefaultPages(p, size);
    return p;
}

bool Octree::allocBytesEach(size_t const* sizes, void** out, int n) {
    bool fromBlockHeap = flags & OctreeBuildSettings::flagIncremental;
    bool ok = true;
    NewBlock added;
    lockShortHeld(allocMutex);
    MemBlock* before = blockHeap.currentBlock();
    for (int i = 0; i < n; i++) {
        out[i] = allocLocked(fromBlockHeap, blockHeap, arena, sizes[i]);
        if (!out[i] && sizes[i]) ok = false;
    }
    if (!ok && fromBlockHeap)
        for (int i = 0; i < n; i++)
            blockHeap.release(static_cast<char*>(out[i]));
    if (ok && fromBlockHeap) added.note(blockHeap, before);
    allocMutex.unlock();
    added.populate();
    if (!ok)
        for (int i = 0; i < n; i++)
            out[i] = nullptr;
    return ok;
}

void* Octree::placeOwn(MemBlockMgr& heap, MemBlock*& own, uint64_t& placed, size_t size, bool reuseLeft) {
    void* p = own ? heap.placePrivate(own, static_cast<unsigned long>(size), 8, nullptr, &placed) : nullptr;
    // The block is full: one that a builder left, or else a new one, until the piece fits. A new
    // block's memory is found outside the mutex: the allocator may have to ask the system for
    // it, and every builder needs the mutex for its next block.
    for (bool fresh = false; !p && !fresh;) {
        NewBlock added;
        lockShortHeld(allocMutex);
        if (own) heap.givePrivate(own, placed);
        own = nullptr;
        if (reuseLeft && !ownBlocksLeft.empty()) {
            own = ownBlocksLeft.back().first;
            placed = ownBlocksLeft.back().second;
            ownBlocksLeft.pop_back();
            allocMutex.unlock();
        } else {
            allocMutex.unlock();
            fresh = true;
            placed = 0;
            if (MemBlock* made = heap.makePrivate()) {
                lockShortHeld(allocMutex);
                own = heap.takePrivate(made);
                allocMutex.unlock();
                added.cover(own);
            }
        }
        if (!own) break;
        added.populate();
        p = heap.placePrivate(own, static_cast<unsigned long>(size), 8, nullptr, &placed);
    }
    return p;
}

bool Octree::allocBytesOwn(Builder& b, size_t const* sizes, void** out, int n) {
    // A piece too large to share a block takes the common way, and so does all of the request.
    for (int i = 0; i < n; i++)
        if (sizes[i] > blockHeap.getBlockSize() / 4) return allocBytesEach(sizes, out, n);
    for (int i = 0; i < n; i++) {
        out[i] = sizes[i] ? placeOwn(blockHeap, b.ownBlock, b.ownPlaced, sizes[i], true) : nullptr;
        if (!out[i] && sizes[i]) {
            lockShortHeld(allocMutex);
            for (int k = 0; k < i; k++)
                blockHeap.release(static_cast<char*>(out[k]));
            allocMutex.unlock();
            for (int k = 0; k < n; k++)
                out[k] = nullptr;
            return false;
        }
    }
    return true;
}

void Octree::leaveOwnBlock(Builder& b) {
    if (!b.ownBlock) return;
    lockShortHeld(allocMutex);
    try {
        ownBlocksLeft.emplace_back(b.ownBlock, b.ownPlaced);
    } catch (std::bad_alloc const&) {
        blockHeap.givePrivate(b.ownBlock, b.ownPlaced); // no room to note it: it goes back now
    }
    allocMutex.unlock();
    b.ownBlock = nullptr;
    b.ownPlaced = 0;
}

void Octree::returnOwnBlocks() {
    allocMutex.lock();
    if (builders)
        for (int i = 0; i < threadCount; i++)
            if (Builder* b = builders[i]) {
                if (b->ownBlock) blockHeap.givePrivate(b->ownBlock, b->ownPlaced);
                if (b->ownLeafBlock) leafHeap.givePrivate(b->ownLeafBlock, b->ownLeafPlaced);
                b->ownBlock = b->ownLeafBlock = nullptr;
                b->ownPlaced = b->ownLeafPlaced = 0;
            }
    for (auto const& left : ownBlocksLeft)
        blockHeap.givePrivate(left.first, left.second);
    ownBlocksLeft.clear();
    allocMutex.unlock();
}

uint64_t Octree::ownPlacedBytes() const {
    uint64_t n = 0;
    if (builders)
        for (int i = 0; i < threadCount; i++)
            if (Builder const* b = builders[i]) n += b->ownPlaced + b->ownLeafPlaced;
    for (auto const& left : ownBlocksLeft)
        n += left.second;
    return n;
}

void Octree::releaseBytes(void* p) {
    if (!p || !(flags & OctreeBuildSettings::flagIncremental)) return;
    allocMutex.lock();
    blockHeap.release(static_cast<char*>(p));
    allocMutex.unlock();
}

bool Octree::OctreeMemManager::need_cleanup() const {
    QuickStats q;
    stats(q);
    if (q.usedBytes == 0) return false;
    return float(q.deadBytes) / float(q.usedBytes) > 0.1f;
}

namespace {
void freeAllBlocks(MemBlockMgr& heap) {
    while (MemBlock* b = heap.firstBlock())
        heap.free_block(b);
}
} // namespace

uint64_t Octree::memoryInUse() const {
    MemBlockMgr::QuickStats b, l;
    blockHeap.stats(b);
    leafHeap.stats(l);
    return uint64_t(arena.memUsage()) + b.usedBytes + l.usedBytes + ownPlacedBytes();
}

void Octree::deleteBuilders() {
    returnOwnBlocks();
    if (!builders) return;
    for (int i = 0; i < threadCount; i++)
        delete builders[i];
    delete[] builders;
    builders = nullptr;
}

void Octree::freePairFinder() {
    delete pairFinder;
    pairFinder = nullptr;
}

void Octree::freeTree() {
    arena.free();
    returnOwnBlocks(); // the blocks the builders hold go with the others
    freeAllBlocks(blockHeap);
    core.root = nullptr;
    core.staticList = nullptr;
    treeShapes = nullptr;
    freePairFinder();
    std::memset(static_cast<void*>(&core.cube), 0, sizeof(core.cube));
    retireAll();
    dropLiveLeaves();
    freeAllBlocks(leafHeap);
}

void Octree::defrag() {
    compactLeaves();
    refreshAllLinks();
}

void Octree::compactLeaves() {
    if (builders)
        for (int i = 0; i < threadCount; i++)
            if (Builder* b = builders[i]) {
                int levels = b->holder.levels;
                uint64_t bound = b->holder.recordBound;
                b->holder.init(levels); // the level arrays are made again on demand
                b->holder.recordBound = bound;
            }
    returnOwnBlocks();
    allocMutex.lock();
    retireAll();
    Relocator moves(this);
    leafHeap.defrag(&moves);
    allocMutex.unlock();
}

int Octree::octExit(PGTextStream* debug) {
    if (!threadInfo) return 1;
    char const* label = name.isEmpty() ? "<global>" : name.get();
    if (debug) *debug << "DBG octree exit '" << label << "'" << pgtsEndLine;
    delete[] threadInfo;
    threadInfo = nullptr;
    freeTree();
    deleteBuilders();
    counts.tree = uint64_t(-1);
    counts.statics = 0;
    counts.refused = 0;
    threadCount = 0;
    threadGroup = nullptr;
    flags = 0;
    pendingWork = 0;
    if (debug) *debug << "DBG octree exited '" << label << "'" << pgtsEndLine;
    return 1;
}

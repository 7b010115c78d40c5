// The ray cache: the tree is left as intermediate leaves and each one is built by the first ray
// that reaches it, along that ray's path. Publishing and freeing work as follows:
// - One thread expands a leaf, under the leaf's mutex, with its own builder; the others wait on
//   the mutex and then follow the subtree it installed.
// - The subtree is complete (its links included) before one release store hangs it in the
//   parent's slot; walkers read slots and links with acquire loads, so they see all of it.
// - The replaced leaf is retired, not freed, and stamped with the generation of expansions. Each
//   walk reads the generation as it starts, before it reads anything of the tree; a thread notes
//   that reading in its record at its first expansion of the walk, and a retired leaf is freed
//   once every thread has noted a later generation than its stamp. A walk that read a later
//   generation started after the leaf was unhooked and cannot reach it; a walk that read an
//   earlier one keeps the leaf alive for as long as it runs (it may still stand in the leaf, or
//   be about to step back into it to find the next one, after expanding another leaf). No ray
//   keeps a pointer into the tree from one walk to the next but its leaf, which is never a
//   replaced one: a ray that tested the shapes of a leaf another thread was expanding lets go of
//   that leaf when its walk ends (Octree::endWalk).

#include "shapes/ray_root.h"
#include "scene/octree.h"
#include "scene/octree_builder.h"
#include "shapes/shape.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sched.h>

namespace {

void itmdCollide(Shape const* s, OctTravers* r) {
    static_cast<ShapeOctIntermediateList const*>(s)->leaf->leafCollide(r);
}

void unlinkLeaf(OctIntermediateLeaf*& first, OctIntermediateLeaf*& last, OctIntermediateLeaf* l) {
    (l->prev ? l->prev->next : first) = l->next;
    (l->next ? l->next->prev : last) = l->prev;
    l->prev = l->next = nullptr;
}

void appendLeaf(OctIntermediateLeaf*& first, OctIntermediateLeaf*& last, OctIntermediateLeaf* l) {
    l->prev = last;
    l->next = nullptr;
    (last ? last->next : first) = l;
    last = l;
}

// Collides the lists of the element and its ancestors, stopping at an element without a list or
// at `stop` (the walk goes on from there itself).
void collideUp(OctElement const* e, OctElement const* stop, OctTravers* r) {
    for (; e && e != stop && e->listOffset; e = e->parent)
        oct_list::collideStatic(e->list(), r);
}

} // namespace

void ShapeOctIntermediateList::collide(OctTravers* t) const {
    leaf->leafCollide(t);
}
ShapeCollideFn ShapeOctIntermediateList::getCollidePointer() const {
    return &itmdCollide;
}
void ShapeOctIntermediateList::octreeRebuild(OctRebuildInfo& info) {
    Shape** s = leaf->shapes();
    for (uint64_t i = 0; i < leaf->count; i++)
        info.core.collectShape(s[i]);
}

namespace {
// Makes the leaf's header in fresh memory: no shapes yet, on no list.
OctIntermediateLeaf* initItmd(void* mem, uint64_t count, Octree* tree) {
    std::memset(mem, 0, sizeof(OctIntermediateLeaf));
    OctIntermediateLeaf* l = static_cast<OctIntermediateLeaf*>(mem);
    new (&l->pseudo) ShapeOctIntermediateList;
    new (&l->mutex) _c_mutex;
    new (&l->pinned) std::atomic<bool>(false);
    new (&l->share.state) std::atomic<uint64_t>(0);
    new (&l->share.done) std::atomic<uint32_t>(0);
    new (&l->share.waiting) std::atomic<int32_t>(0);
    new (&l->share.expanding) std::atomic<bool>(false);
    l->mutex.init();
    l->pseudo.leaf = l;
    l->pseudo.collideEntry = &itmdCollide;
    l->head.kind = OctElement::kindIntermediate;
    l->head.listOffset = uint8_t(reinterpret_cast<char*>(l->list) - reinterpret_cast<char*>(l));
    l->list[0] = &l->pseudo;
    l->list[1] = nullptr;
    l->count = count;
    l->tree = tree;
    return l;
}
} // namespace

OctIntermediateLeaf* Octree::alloc_itmdlist(uint64_t count) {
    lockShortHeld(allocMutex);
    void* mem =
        leafHeap.allocAligned(static_cast<unsigned long>(OctIntermediateLeaf::bytesFor(count)), 8, nullptr);
    OctIntermediateLeaf* l = mem ? initItmd(mem, count, this) : nullptr;
    if (l) appendLeaf(liveFirst, liveLast, l);
    allocMutex.unlock();
    if (l && OctIntermediateLeaf::bytesFor(count) >= bigPiece) prefaultPages(l->shapes(), 8 * count);
    return l;
}

OctIntermediateLeaf* Octree::allocItmdOwn(Builder& b, uint64_t count) {
    size_t bytes = OctIntermediateLeaf::bytesFor(count);
    void* mem;
    if (bytes > leafHeap.getBlockSize() / 4) {
        lockShortHeld(allocMutex);
        mem = leafHeap.allocAligned(static_cast<unsigned long>(bytes), 8, nullptr);
        allocMutex.unlock();
        if (mem && bytes >= bigPiece) prefaultPages(mem, bytes);
    } else {
        mem = placeOwn(leafHeap, b.ownLeafBlock, b.ownLeafPlaced, bytes, false);
    }
    if (!mem) return nullptr;
    OctIntermediateLeaf* l = initItmd(mem, count, this);
    appendLeaf(b.newFirst, b.newLast, l);
    return l;
}

void Octree::listNewItmds(Builder& b) {
    if (!b.newFirst) return;
    lockShortHeld(allocMutex);
    b.newFirst->prev = liveLast;
    (liveLast ? liveLast->next : liveFirst) = b.newFirst;
    liveLast = b.newLast;
    allocMutex.unlock();
    b.newFirst = b.newLast = nullptr;
}

void Octree::dropNewItmd(Builder& b, OctIntermediateLeaf* l) {
    unlinkLeaf(b.newFirst, b.newLast, l);
    lockShortHeld(allocMutex);
    freeItmd(l);
    allocMutex.unlock();
}

void Octree::freeItmd(OctIntermediateLeaf* l) {
    l->mutex.destroy();
    leafHeap.release(reinterpret_cast<char*>(l));
}

void OctInstallLocks::cells(CubeTime const& box, CubeTime const& c, int lo[3], int hi[3]) {
    // A sliver of a region: a face that lies on (or within rounding of) a region's border takes
    // the region across it too, where the elements across the face lie.
    float const sliver = 1.0f / 1024.0f;
    for (int a = 0; a < 3; a++) {
        float ext = box.upper[a] - box.lower[a];
        if (!(ext > 0.0f)) {
            lo[a] = 0;
            hi[a] = side - 1;
            continue;
        }
        float scale = float(side) / ext;
        float l = (c.lower[a] - box.lower[a]) * scale - sliver;
        float h = (c.upper[a] - box.lower[a]) * scale + sliver;
        if (!(l == l) || !(h == h)) { // a NaN takes every region
            lo[a] = 0;
            hi[a] = side - 1;
            continue;
        }
        lo[a] = l <= 0.0f ? 0 : l >= float(side - 1) ? side - 1 : int(l);
        hi[a] = h <= 0.0f ? 0 : h >= float(side - 1) ? side - 1 : int(h);
    }
}

template <class F> void OctInstallLocks::forEachCell(CubeTime const& box, CubeTime const& c, F f) {
    int lo[3], hi[3];
    cells(box, c, lo, hi);
    for (int z = lo[2]; z <= hi[2]; z++)
        for (int y = lo[1]; y <= hi[1]; y++)
            for (int x = lo[0]; x <= hi[0]; x++)
                f(held[(z * side + y) * side + x]);
}

void OctInstallLocks::lock(CubeTime const& box, CubeTime const& c) {
    forEachCell(box, c, [this](std::atomic<uint8_t>& h) {
        // Held for a few microseconds: spin briefly, then let the holder run.
        for (int spins = 0;; spins++) {
            if (!h.load(std::memory_order_relaxed) && !h.exchange(1, std::memory_order_acquire)) break;
            if (spins == 0) waits.fetch_add(1, std::memory_order_relaxed);
            if (spins < 256)
                __builtin_ia32_pause();
            else
                sched_yield();
        }
    });
}

void OctInstallLocks::unlock(CubeTime const& box, CubeTime const& c) {
    forEachCell(box, c, [](std::atomic<uint8_t>& h) { h.store(0, std::memory_order_release); });
}

bool Octree::allocDynamicBuilders() {
    if (!installLocks) {
        installLocks = new (std::nothrow) OctInstallLocks;
        if (!installLocks) return false;
    }
    if (!builders) {
        builders = new (std::nothrow) Builder*[threadCount]();
        if (!builders) return false;
    }
    int r = effectiveRecurseMax();
    for (int i = 0; i < threadCount; i++) {
        if (builders[i]) continue;
        Builder* b = new (std::nothrow) Builder(this, i, r, false);
        if (!b || !b->holder.init(r + 1)) {
            delete b;
            return false;
        }
        b->holder.recordBound = 0;
        builders[i] = b;
    }
    return true;
}

OctElement* OctIntermediateLeaf::expandHeld(vec_time const& focus, int thread, bool oneLevel) {
    Octree* t = tree;
    OctElement* const parent = head.parent;
    bool atRoot = parent->parent == nullptr;
    share.expanding.store(true);
    Octree::Builder* b =
        (t->builders && unsigned(thread) < unsigned(t->threadCount)) ? t->builders[thread] : nullptr;
    // The builder's levels: the root cell is built at the deepest one.
    int L = t->effectiveRecurseMax() - (head.level - 1);
    CubeInfoPtrFlags* recs = nullptr;
    if (b && t->installLocks && L >= 0 && L < b->holder.levels) recs = b->holder.getWriteBuffer(L, count);
    OctElement* sub = &head;
    if (recs) {
        // The records of a big leaf are made in chunks with the threads that wait for it: they
        // are the first touch of the level's array as well.
        Shape** s = shapes();
        b->sharing = this;
        b->forChunks(count, [&](uint64_t begin, uint64_t end, uint32_t) {
            for (uint64_t i = begin; i < end; i++)
                recs[i] = CubeInfoPtrFlags{s[i], 0, 0, 0.0f, 0.0f, 0.0f};
        });
        // Built under a stand-in parent: a copy of the real one's header whose only child is
        // this leaf, so that nothing is hung in the live tree before it is complete.
        struct {
            OctElement h;
            OctElement* slots[2];
        } temp;
        std::memcpy(static_cast<void*>(&temp.h), parent, sizeof(OctElement));
        temp.h.kind = 0;
        temp.slots[0] = &head;
        temp.slots[1] = nullptr;
        AddCubeInfo cell;
        cell.cube = head.cube;
        cell.count = count;
        cell.parent = &temp.h;
        cell.childIndex = 0;
        b->focus = &focus;
        b->oneLevel = oneLevel;
        b->level = L;
        b->addCubes(cell);
        t->listNewItmds(*b);
        b->focus = nullptr;
        b->oneLevel = false;
        b->sharing = nullptr;
        sub = temp.slots[0];
    }
    if (sub == &head) {
        mutex.unlock();
        endExpansion();
        return nullptr;
    }
    sub->parent = parent;
    sub->childIndex = head.childIndex;
    t->installLocks->lock(t->core.cube, head.cube);
    bool links = (t->flags & OctreeBuildSettings::flagCachedLeaves) != 0;
    OctElement* across[6];
    if (links) t->linkSubtree(sub, across);
    if (atRoot)
        __atomic_store_n(&t->core.root, sub, __ATOMIC_RELEASE);
    else
        parent->setChild(head.childIndex, sub);
    if (links) t->relinkAcross(sub, &head, across);
    t->installLocks->unlock(t->core.cube, head.cube);
    mutex.unlock();
    endExpansion();
    return sub;
}

void Octree::letGoOfPassedLeaf(OctTravers& r) {
    // A leaf whose expansion failed stays in the tree until it is torn down: it may be kept.
    if (!reinterpret_cast<OctIntermediateLeaf const*>(r.leaf)->pinned.load(std::memory_order_relaxed))
        r.leaf = nullptr;
}

void OctIntermediateLeaf::collideShapes(OctTravers* r) {
    Shape** s = shapes();
    for (uint64_t i = 0; i < count; i++)
        s[i]->collideEntry(s[i], r);
}

bool OctIntermediateLeaf::collideShapesUntied(OctTravers* r) {
    float const before = r->dist;
    Shape* const held = r->hitShape;
    collideShapes(r);
    Shape* const first = r->hitShape;
    if (first == held) return true; // nothing nearer here
    // A hit on the leaf's far face or beyond it: in the expanded tree the walk may meet that
    // shape only in a later leaf (a shape that touches a cell only along its face need not be
    // listed there), next to shapes this leaf does not list that give the same distance, and
    // that leaf's order decides between them. Only the subtree can tell: the ray waits for it.
    OctNextLeafInfo exit;
    octCellExit(head.cube, r->origin, r->direction, exit);
    if (r->dist >= exit.dist) {
        r->dist = before;
        r->hitShape = held;
        return false;
    }
    // The other way round: the same nearest shape unless another one gives the same distance
    // (a shape that hits nearer writes the ray last in either order, so its hit data stand).
    r->dist = before;
    r->hitShape = held;
    Shape** s = shapes();
    for (uint64_t i = count; i-- > 0;)
        s[i]->collideEntry(s[i], r);
    if (r->hitShape == first) return true;
    r->dist = before;
    r->hitShape = held;
    return false;
}

void OctIntermediateLeaf::leafCollide(OctTravers* r) {
    OctElement* const parent = head.parent;
    vec_time focus;
    focus.x = r->walkPoint.x;
    focus.y = r->walkPoint.y;
    focus.z = r->walkPoint.z;
    focus.t = r->root ? r->root->time : 0.0f;

    if (!mutex.trylock()) {
        if (count < OctExpandShare::shareLeast && share.expanding.load(std::memory_order_acquire)) {
            // Another thread expands this small leaf, which takes longer than testing its shapes
            // here (rays that go the same way meet at the same leaves): the ray tests them and
            // walks on from this leaf, as from a leaf that could not be expanded. The leaf stays
            // readable while this walk runs, since the walk started before the leaf was retired;
            // the ray lets go of it when the walk ends. Where two of the shapes tie for the
            // nearest hit, or the nearest lies beyond the leaf, only the subtree's order decides:
            // the ray then waits for it.
            if (collideShapesUntied(r)) return;
        }
        // Another thread expands the leaf (or looks at it briefly): help it, then follow it.
        helpExpansion();
        lockShortHeld(mutex);
    }
    int thread = r->root ? r->root->threadNumber : 0;
    OctElement* installed = installHeld(focus, thread, &r->walkGeneration, false);
    if (!installed) {
        // No memory for the subtree: the shapes are tested here and the leaf stays. The ray
        // may keep it as its current leaf, so it is never freed while the tree renders.
        pinned.store(true);
        collideShapes(r);
        return;
    }
    // Walk on in the installed subtree: the leaf that holds the entry point becomes the ray's
    // current leaf, and its lists up to this leaf's parent are tested (the walk tests the rest).
    OctElement* e = oct_walk::descend(installed, focus.x, focus.y, focus.z, focus.t);
    r->leaf = e;
    collideUp(e, parent, r);
}

OctElement* OctIntermediateLeaf::installHeld(vec_time const& focus, int thread, int32_t const* walkGeneration,
                                             bool oneLevel) {
    Octree* t = tree;
    OctElement* const parent = head.parent;
    // The sentinel's slot is empty once a build is done: a root leaf is installed as the root.
    bool atRoot = parent->parent == nullptr;
    OctElement* installed = atRoot ? t->rootElement() : parent->child(head.childIndex);
    if (installed == &head) {
        OctElement* sub = expandHeld(focus, thread, oneLevel);
        if (!sub) return nullptr;
        lockShortHeld(t->allocMutex);
        if (++t->generationStep > int32_t(t->generationLength)) {
            t->generationStep = 0;
            // Read without the mutex by the walks as they start.
            __atomic_store_n(&t->generation, t->generation + 1, __ATOMIC_RELEASE);
            t->generationLength++;
        }
        generation = uint32_t(t->generation);
        if (walkGeneration && t->threadInfo && unsigned(thread) < unsigned(t->threadCount)) {
            oct_thread_info& ti = t->threadInfo[thread];
            if (ti.traversals != ti.traversalsAtSeen) {
                // The generation as this walk started, not as it is now: the walk may still hold
                // a leaf that was retired since.
                ti.generationSeen = *walkGeneration;
                ti.traversalsAtSeen = ti.traversals;
            }
        }
        if (t->generation != t->purgedGeneration && t->threadInfo) {
            int32_t oldest = INT32_MAX;
            for (int i = 0; i < t->threadCount; i++)
                if (t->threadInfo[i].generationSeen < oldest) oldest = t->threadInfo[i].generationSeen;
            // Leaves join the retired list in the order of their stamps: the scan ends at the
            // first that some thread may still walk, instead of going over every retired leaf
            // under the mutex that all expansions allocate through.
            for (OctIntermediateLeaf* l = t->retiredFirst; l && int64_t(l->generation) < int64_t(oldest);) {
                OctIntermediateLeaf* next = l->next;
                if (!l->pinned.load()) {
                    unlinkLeaf(t->retiredFirst, t->retiredLast, l);
                    t->freeItmd(l);
                }
                l = next;
            }
            t->purgedGeneration = t->generation;
        }
        unlinkLeaf(t->liveFirst, t->liveLast, this);
        appendLeaf(t->retiredFirst, t->retiredLast, this);
        t->allocMutex.unlock();
        installed = sub;
    } else {
        mutex.unlock();
    }
    return installed;
}

OctElement* OctIntermediateLeaf::expandForShaft(int thread) {
    if (!mutex.trylock()) {
        // Another thread expands the leaf (or looks at it briefly): help it, then follow it.
        helpExpansion();
        lockShortHeld(mutex);
    }
    // One level: the gather goes on into the children its shaft meets, and expands those of
    // them that are lazy in turn, so that only the cells under the shaft are built. No focus
    // point is followed with one level; the leaf's own centre stands for it.
    vec_time focus;
    vec const centre = (head.cube.lower + head.cube.upper) * 0.5f;
    focus.x = centre.x;
    focus.y = centre.y;
    focus.z = centre.z;
    focus.t = 0.5f;
    // A gather is no walk: it keeps no leaf beyond its own run and notes no generation. The
    // generation its thread noted last is no later than the gather's start, which holds every
    // leaf the gather may still read.
    return installHeld(focus, thread, nullptr, true);
}

// ------------------------------------------------------------------------------ shared expansion

bool OctIntermediateLeaf::shareWork(uint64_t n, OctChunkWork const& work) {
    if (n < OctExpandShare::shareLeast) return false;
    // Opened even when nobody waits yet: the threads that find the leaf taken while it runs
    // join in, and a chunk nobody else takes costs one compare-and-swap.
    uint64_t const chunk = OctExpandShare::chunkFor(n);
    uint64_t const chunks = (n + chunk - 1) / chunk;
    share.work = &work;
    share.count = n;
    share.chunk = chunk;
    share.done.store(0, std::memory_order_relaxed);
    share.phase++;
    share.state.store(uint64_t(share.phase) << 48 | chunks << 24, std::memory_order_release);
    // Woken: the threads waiting for the leaf, and the idle threads of an expansion ahead, which
    // look for a running expansion to help with whenever the board changes.
    OctHelpBoard& b = tree->helpBoard;
    b.wakeAll();
    uint32_t k, c;
    while (share.claim(k, c))
        runChunk(k, c);
    if (share.done.load(std::memory_order_acquire) < chunks) {
        pthread_mutex_lock(&b.mutex);
        while (share.done.load(std::memory_order_acquire) < chunks)
            pthread_cond_wait(&b.cond, &b.mutex);
        pthread_mutex_unlock(&b.mutex);
    }
    return true;
}

bool OctIntermediateLeaf::runChunk(uint32_t k, uint32_t chunks) {
    uint64_t const begin = uint64_t(k) * share.chunk;
    uint64_t const end = std::min(begin + share.chunk, share.count);
    share.work->run(begin, end, k);
    return share.done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks;
}

void OctIntermediateLeaf::helpExpansion() {
    if (count < OctExpandShare::shareLeast) {
        // No part of a small expansion is shared, and it ends soon: wait for it here rather
        // than asleep on the board, whose every wake-up goes to all sleepers.
        for (int spins = 0; share.expanding.load(std::memory_order_acquire); spins++) {
            if (spins < 4096)
                __builtin_ia32_pause();
            else
                sched_yield();
        }
        return;
    }
    OctHelpBoard& b = tree->helpBoard;
    // Counted before looking at the flag, and the expanding thread clears the flag before it
    // looks at the count: one of the two sees the other, so nobody sleeps through the end.
    share.waiting.fetch_add(1);
    pthread_mutex_lock(&b.mutex);
    while (share.expanding.load()) {
        uint32_t k, chunks;
        if (share.claim(k, chunks)) {
            pthread_mutex_unlock(&b.mutex);
            bool last = runChunk(k, chunks);
            if (last) b.wakeAll(); // the expanding thread may wait for this chunk
            pthread_mutex_lock(&b.mutex);
        } else {
            pthread_cond_wait(&b.cond, &b.mutex);
        }
    }
    pthread_mutex_unlock(&b.mutex);
    share.waiting.fetch_sub(1);
}

void OctIntermediateLeaf::endExpansion() {
    share.expanding.store(false);
    if (share.waiting.load() > 0) tree->helpBoard.wakeAll();
}

// ------------------------------------------------------------------------------ lists

void Octree::retireAll() {
    // Called with no ray walking: every intermediate leaf is off the tree or about to go with it.
    for (OctIntermediateLeaf* l = retiredFirst; l;) {
        OctIntermediateLeaf* next = l->next;
        freeItmd(l);
        l = next;
    }
    retiredFirst = retiredLast = nullptr;
}

void Octree::dropLiveLeaves() {
    for (OctIntermediateLeaf* l = liveFirst; l;) {
        OctIntermediateLeaf* next = l->next;
        freeItmd(l);
        l = next;
    }
    liveFirst = liveLast = nullptr;
}

void Octree::releaseItmd(OctIntermediateLeaf* l) {
    unlinkLeaf(liveFirst, liveLast, l);
    freeItmd(l);
}

// ------------------------------------------------------------------------------ expansion ahead

namespace {

// The leaves to expand ahead of the rays and the threads that expand them. The queue, its read
// position and the count of expansions running are kept under the help board's mutex, and every
// change of them is broadcast on its condition, so that a thread with nothing to take can sleep
// there (between the pieces of a running expansion it helps compute) without missing the end.
struct ExpandAhead final : ez_runable {
    Octree* tree = nullptr;
    uint64_t least = 0;
    OctIntermediateLeaf** queue = nullptr;
    size_t queued = 0;
    size_t capacity = 0;
    size_t taken = 0;
    int running = 0;      // expansions under way
    int threads = 0;      // threads still in run()
    bool stopped = false; // memory ran out: the rest is left to the rays

    ~ExpandAhead() override { std::free(queue); }

    // Under the board's mutex.
    bool push(OctIntermediateLeaf* l) {
        if (queued == capacity) {
            size_t more = capacity ? 2 * capacity : 64;
            void* q = std::realloc(queue, more * sizeof *queue);
            if (!q) return false;
            queue = static_cast<OctIntermediateLeaf**>(q);
            capacity = more;
        }
        queue[queued++] = l;
        return true;
    }

    // Expands a leaf taken from the queue (counted as running) and queues its big children; the
    // board's mutex is not held.
    void expandOne(OctIntermediateLeaf* l, int thread) {
        OctHelpBoard& b = tree->helpBoard;
        l->mutex.lock();
        // One level has no path to follow: the focus is not read.
        vec_time const none{};
        OctElement* sub = l->expandHeld(none, thread, true);
        pthread_mutex_lock(&b.mutex);
        if (!sub)
            stopped = true;
        else if (sub->isNode())
            for (int ci = 0, n = OctElement::slotsOf(sub->kind); ci < n; ci++) {
                OctElement* c = sub->children()[ci];
                // A slot the split leaves unused may repeat a neighbour: the element is
                // taken from the slot that it names as its own.
                if (!c || c->kind != OctElement::kindIntermediate || c->parent != sub || c->childIndex != ci)
                    continue;
                OctIntermediateLeaf* cl = reinterpret_cast<OctIntermediateLeaf*>(c);
                if (cl->count > least && !push(cl)) stopped = true;
            }
        if (sub) {
            // Retired, not freed: a helping thread may still look at its sharing record.
            lockShortHeld(tree->allocMutex);
            unlinkLeaf(tree->liveFirst, tree->liveLast, l);
            appendLeaf(tree->retiredFirst, tree->retiredLast, l);
            tree->allocMutex.unlock();
        }
        running--;
        pthread_cond_broadcast(&b.cond);
        pthread_mutex_unlock(&b.mutex);
    }

    void run(int thread) override {
        OctHelpBoard& b = tree->helpBoard;
        pthread_mutex_lock(&b.mutex);
        for (;;) {
            if (!stopped && taken < queued) {
                OctIntermediateLeaf* l = queue[taken++];
                running++;
                pthread_mutex_unlock(&b.mutex);
                expandOne(l, thread);
                pthread_mutex_lock(&b.mutex);
                continue;
            }
            if (running == 0) break;
            // Nothing to take: help an expansion that runs, or sleep until the queue changes.
            OctIntermediateLeaf* busy = nullptr;
            for (size_t i = taken; i-- > 0 && !busy;)
                if (queue[i]->share.expanding.load()) busy = queue[i];
            if (busy) {
                pthread_mutex_unlock(&b.mutex);
                busy->helpExpansion();
                pthread_mutex_lock(&b.mutex);
            } else {
                pthread_cond_wait(&b.cond, &b.mutex);
            }
        }
        threads--;
        pthread_cond_broadcast(&b.cond);
        pthread_mutex_unlock(&b.mutex);
    }
};

} // namespace

void Octree::expandAhead(uint64_t least) {
    OctElement* root = rootElement();
    if (!root || root->kind != OctElement::kindIntermediate || !threadGroup || threadCount < 2) return;
    OctIntermediateLeaf* top = reinterpret_cast<OctIntermediateLeaf*>(root);
    if (top->count <= least) return;
    ExpandAhead job;
    job.tree = this;
    job.least = least;
    if (!job.push(top)) return;
    // The root is thread 0's to expand: its builder holds the root's records already. The other
    // threads find it taken and help with it.
    job.taken = 1;
    job.running = 1;
    job.threads = 1;
    threadGroup->initMainThread();
    for (int i = 1; i < threadCount; i++) {
        pthread_mutex_lock(&helpBoard.mutex);
        job.threads++;
        pthread_mutex_unlock(&helpBoard.mutex);
        if (!threadGroup->spawnNew(job, nullptr, i, 1)) {
            pthread_mutex_lock(&helpBoard.mutex);
            job.threads--;
            pthread_mutex_unlock(&helpBoard.mutex);
            break;
        }
    }
    job.expandOne(top, 0);
    job.run(0);
    pthread_mutex_lock(&helpBoard.mutex);
    while (job.threads > 0)
        pthread_cond_wait(&helpBoard.cond, &helpBoard.mutex);
    pthread_mutex_unlock(&helpBoard.mutex);
    threadGroup->exitMainThread();
    // No ray has walked the tree yet: the replaced leaves can go at once.
    allocMutex.lock();
    retireAll();
    allocMutex.unlock();
}

// Octree memory upkeep that the worker threads of a long task perform together: compaction of
// the ray-cache octrees' leaf heaps while no ray walks them.
#include "sampling/scene_maintance.h"

#include <new>

#include "scene/render_host.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "scene/octree.h"

namespace {

enum : int { debugMaintance = 0x10 };

// Build flag of an octree whose leaf heap can be compacted.
enum : uint8_t { managesMemory = 0x2 };

// Rays may be allocating leaves while thread 0 asks: the question reads the heap under the
// octree's allocation mutex.
bool octreeNeedsCleanup(Octree& tree) {
    tree.allocMutex.lock();
    bool r = tree.leafHeap.need_cleanup();
    tree.allocMutex.unlock();
    return r;
}

} // namespace

maintance_helper::maintance_helper() : needsCleanup(&octreeNeedsCleanup) {
    listMutex.init();
    printMutex.init();
}

maintance_helper::~maintance_helper() {
    freeOctrees();
}

void maintance_helper::freeOctrees() {
    delete[] octrees;
    octrees = nullptr;
    count = 0;
}

bool maintance_helper::setOctrees(Octree* const* trees, int n) {
    freeOctrees();
    pollCounter = 0;
    if (!trees || n <= 0) return true;
    octrees = new (std::nothrow) Octree*[static_cast<size_t>(n)];
    if (!octrees) return false;
    for (int i = 0; i < n; i++)
        octrees[i] = trees[i];
    count = n;
    return true;
}

bool maintance_helper::initOctrees(SceneHolder& holder) {
    freeOctrees();
    pollCounter = 0;
    int n = holder.initAndGetOctrees(nullptr);
    if (n <= 0) return true;
    GroupOctree** groups = new (std::nothrow) GroupOctree*[static_cast<size_t>(n)];
    if (!groups) return false;
    int made = holder.initAndGetOctrees(groups);
    if (made <= 0) {
        delete[] groups;
        return false;
    }
    // Only the octrees whose memory is managed can be compacted; the others are left out.
    Octree** kept = reinterpret_cast<Octree**>(groups);
    int k = 0;
    for (int i = 0; i < made; i++) {
        Octree* tree = groups[i] ? groups[i]->tree : nullptr;
        if (tree && (tree->flags & managesMemory)) kept[k++] = tree;
    }
    bool ok = setOctrees(kept, k);
    delete[] groups;
    return ok;
}

void maintance_helper::initThreadsToRun(int n) {
    listMutex.lock();
    int idle = 0;
    if (threadsToRun.compare_exchange_strong(idle, n)) {
        cycleSize = n;
        arrived.store(0);
        arrivals.setup(0, n);
        acknowledgements.setup(0, n);
        releases.setup(0, n);
    }
    listMutex.unlock();
}

void maintance_helper::scan() {
    for (int i = 0; i < count; i++)
        if (needsCleanup(*octrees[i])) {
            pending.store(pendingMarker, std::memory_order_relaxed);
            return;
        }
    pollCounter = 0;
}

void maintance_helper::compact(Octree& tree) {
    if (defragment) {
        defragment(tree);
        return;
    }
    tree.compactLeaves();
    // Enough pieces that the threads of the cycle end their shares at about the same time.
    std::vector<Octree::LinkPiece> mine;
    bool shared = false;
    try {
        tree.planLinks(mine, static_cast<size_t>(cycleSize > 1 ? 16 * cycleSize : 1));
        listMutex.lock();
        try {
            pieces.insert(pieces.end(), mine.begin(), mine.end());
            shared = true;
        } catch (std::bad_alloc const&) {
        }
        listMutex.unlock();
    } catch (std::bad_alloc const&) {
    }
    // Without memory for the pieces this thread refreshes the whole tree itself.
    if (!shared) tree.refreshAllLinks();
}

void maintance_helper::linkPieces() {
    // Filled before the links barrier and left alone until the closing one.
    size_t const n = pieces.size();
    for (size_t i; (i = nextPiece.fetch_add(1, std::memory_order_relaxed)) < n;)
        Octree::linkPiece(pieces[i]);
}

bool maintance_helper::barrier(Barrier which) {
    int n = cycleSize;
    bool const closing = which == Barrier::closing;
    if (arrived.fetch_add(1) + 1 == n) {
        arrived.store(0);
        arrivals.free(n - 1);
        acknowledgements.alloc(n - 1);
        // Every thread of the run waits here, so nothing below can change under us.
        if (closing) {
            pollCounter = 0;
            pending.store(0);
            moreCycles = threadsToRun.load() > 0;
            pieces.clear();
            nextPiece.store(0);
        } else if (which == Barrier::opening) {
            nextOctree = 0;
        }
        releases.free(n - 1);
    } else {
        arrivals.alloc(1);
        acknowledgements.free(1);
        releases.alloc(1);
    }
    return closing && moreCycles;
}

// ---------------------------------------------------------------- the scene's side

bool Scene::sceneMaintance(int thread) const {
    maintance_helper& h = *maintenance_;
    bool talk = thread == 0 && (*debug() & debugMaintance);
    auto say = [&](char const* text) {
        h.printMutex.lock();
        pout() << text << pgtsEndLine;
        h.printMutex.unlock();
    };
    if (talk) say("DBG scene maintance init ");
    h.barrier(maintance_helper::Barrier::opening);
    if (talk) say("DBG scene maintance start ");
    octreesMaintance();
    bool more = h.barrier(maintance_helper::Barrier::closing);
    if (talk) say("DBG scene maintance exit ");
    return more;
}

void Scene::octreesMaintance() const {
    maintance_helper& h = *maintenance_;
    for (;;) {
        h.listMutex.lock();
        while (h.nextOctree < h.count && !h.needsCleanup(*h.octrees[h.nextOctree]))
            h.nextOctree++;
        int taken = h.nextOctree < h.count ? h.nextOctree++ : -1;
        h.listMutex.unlock();
        if (taken < 0) break;
        h.compact(*h.octrees[taken]);
    }
    // The links of the compacted octrees, refreshed by every thread of the cycle together.
    h.barrier(maintance_helper::Barrier::links);
    h.linkPieces();
}

// ---------------------------------------------------------------- keeper

void SceneMaintanceKeeper::init(int threadIndex, Scene const* sc, int threadCount) {
    thread = threadIndex;
    scene = nullptr;
    helper = nullptr;
    if (!sc) return;
    if (threadCount == 0) {
        EasyThreadsGroup* group = sc->instance().threadGroup();
        threadCount = group ? group->getThreadsCount() : 0;
        // A start that could not create all its threads runs the missing indices one after
        // another: they could never meet in a cycle, so that start goes without upkeep.
        if (group && group->threadsRan() < threadCount) threadCount = 0;
    }
    maintance_helper* h = sc->maintenance();
    // Without a run of threads in progress a cycle could never be complete.
    if (!h || h->count == 0 || threadCount < 1) return;
    scene = sc;
    helper = h;
    h->initThreadsToRun(threadCount);
}

void SceneMaintanceKeeper::doAll() {
    if (scene) scene->sceneMaintance(thread);
}

SceneMaintanceKeeper::~SceneMaintanceKeeper() {
    if (!helper) return;
    if (thread == 0 && (*scene->debug() & debugMaintance)) {
        helper->printMutex.lock();
        scene->pout() << "DBG scene maintance ending " << thread << pgtsEndLine;
        helper->printMutex.unlock();
    }
    helper->threadsToRun.fetch_sub(1);
    // The answer is taken while every thread of the run waits in the cycle, so all threads agree
    // on it; reading the count after the cycle could see a thread that finished meanwhile and
    // leave it waiting alone.
    while (scene->sceneMaintance(thread)) {
    }
}

// Octree memory upkeep that the worker threads of a long task perform together. Ray-cache
// octrees grow leaves while rays walk them and retire the ones they replace; their leaf heap then
// holds dead bytes that only compaction returns, and compaction may run only while no ray walks
// the tree. So every worker keeps a SceneMaintanceKeeper and polls it between work items: once
// thread 0 has seen an octree whose memory manager needs a clean-up, every thread answers the
// poll with doAll(), all of them meet in a barrier, the octrees are compacted in parallel (each
// by one thread), their leaf links refreshed by all of them together, and all leave together.
//
// The poll is two loads for every thread but 0 (the keeper's record and the pending marker);
// thread 0 counts its polls and scans the octrees once every pollPeriod polls. Declared with the
// sampling, whose workers poll it; its code is with the render scene (render/scene_maintance.cpp),
// because only the render scene knows its octrees, and the render sits above the sampling.
#pragma once

#include <atomic>

#include <vector>

#include "core/threads.h"
#include "sampling/sampler_view.h"
#include "scene/octree.h"

class Scene;
class SceneHolder;

struct maintance_helper {
    enum : int { defaultPollPeriod = 20000, pendingMarker = -1 };

    maintance_helper();
    ~maintance_helper();
    maintance_helper(maintance_helper const&) = delete;
    maintance_helper& operator=(maintance_helper const&) = delete;

    // Brings the store's octrees up for the frame and keeps those that manage their memory
    // (build flag 0x2). False when the octrees cannot be had.
    bool initOctrees(SceneHolder& holder);
    // Takes an array of octrees as the maintained ones (null or 0 drops them).
    bool setOctrees(Octree* const* trees, int n);
    void freeOctrees();
    // The first keeper of a run records its size and sets up the barrier; later ones only join.
    void initThreadsToRun(int n);
    // Thread 0's scan once its poll count has reached pollPeriod: the first octree that needs a
    // clean-up sets the pending marker; none restarts the count.
    void scan();
    // One barrier of a cycle; the closing one clears the poll and notes whether threads of the
    // run still work (the answer of the return).
    enum class Barrier { opening, links, closing };
    bool barrier(Barrier which);
    // The octree's own compaction, by the thread that took it; the links it leaves to refresh are
    // added to the cycle's pieces.
    void compact(Octree& tree);
    // After the links barrier: this thread's share of the pieces, taken one by one.
    void linkPieces();

    // How the octrees are asked and compacted: the octree's own memory manager, unless a test
    // sets its own (defragment: a compaction with its links, done by the thread that takes the
    // octree; null: the octree's own compaction, whose links every thread of the cycle
    // refreshes).
    bool (*needsCleanup)(Octree& tree);
    void (*defragment)(Octree& tree) = nullptr;
    // The link pieces of the octrees compacted in a cycle: filled under the list mutex before the
    // links barrier, taken through nextPiece after it, emptied by the closing barrier.
    std::vector<Octree::LinkPiece> pieces;
    std::atomic<size_t> nextPiece{0};

    Octree** octrees = nullptr;
    int count = 0;
    int pollPeriod = defaultPollPeriod;
    int pollCounter = 0; // thread 0 only; reset inside a cycle, when thread 0 waits in it
    std::atomic<int> pending{0};
    _c_mutex listMutex;  // the next-octree index and the start of a run
    _c_mutex printMutex; // debug lines of the workers
    std::atomic<int> threadsToRun{0};
    int cycleSize = 0;
    _c_semaphore arrivals, acknowledgements, releases;
    std::atomic<int> arrived{0};
    int nextOctree = 0;
    bool moreCycles = false; // set by the closing barrier's last arrival
};

// One worker thread's part in the upkeep. Disabled (a poll answers false, the destructor returns
// at once) when the scene maintains no octree or no run of threads is in progress.
class SceneMaintanceKeeper final : public WorkerUpkeep {
public:
    SceneMaintanceKeeper() = default;
    SceneMaintanceKeeper(int thread, Scene const* scene, int threadCount) {
        init(thread, scene, threadCount);
    }
    SceneMaintanceKeeper(SceneMaintanceKeeper const&) = delete;
    SceneMaintanceKeeper& operator=(SceneMaintanceKeeper const&) = delete;
    // Leaves the run: joins cycles until every thread of the run has finished its work.
    ~SceneMaintanceKeeper() override;

    // A thread count of 0 means the size of the thread group's start in progress.
    void init(int thread, Scene const* scene, int threadCount);
    bool need() override {
        maintance_helper* h = helper;
        if (!h) return false;
        if (h->pending.load(std::memory_order_relaxed) == maintance_helper::pendingMarker) return true;
        if (thread) return false;
        // Thread 0 itself answers false this time; all threads see the marker at their next poll.
        if (h->pollCounter++ >= h->pollPeriod) h->scan();
        return false;
    }
    void doAll() override;
    bool enabled() const { return helper != nullptr; }

private:
    Scene const* scene = nullptr;
    maintance_helper* helper = nullptr;
    int thread = 0;
};

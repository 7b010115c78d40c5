// Job splitting on thread groups: a three-dimensional grid of cells handed out one at a time
// (ez_jobsplit) or in buckets of neighbouring cells (ez_jobsplitbuckets), and the state of a
// group that alternates parallel phases with a serial step (ez_onethread).
#pragma once

#include "core/threads.h"

#include <atomic>

class ez_jobsplit : public ez_runable {
public:
    // What a per-cell job learns about the thread it runs on.
    struct thread_data {
        int threadIndex;
        void* user; // the user's per-thread data, null unless the user supplies one
    };

    // Without a group the job runs on the calling thread alone, without locking.
    explicit ez_jobsplit(EasyThreadsGroup* group = nullptr);
    ~ez_jobsplit() override = default;

    void run() override {}
    // Runs the hand-out loop with the thread data {threadIndex, null}.
    void run(int threadIndex) override;
    // The job for one cell (x, y, z); the default does nothing.
    virtual void run(const unsigned long* cell, const thread_data& data);

    // Sets the sizes (0 counts as 1), rewinds to cell (0, 0, 0) and runs every cell, on the group
    // with that many threads or on the calling thread. Returns when every cell is done.
    void start(const unsigned long* sizes, int threads);
    // The hand-out loop with the caller's thread data; users with per-thread data call it from
    // their own run(int).
    void run_split(const thread_data& data);

    static void jobSet(unsigned long* index, unsigned long x, unsigned long y, unsigned long z) {
        index[0] = x;
        index[1] = y;
        index[2] = z;
    }
    // Advances the index with x fastest; an axis that reaches its size returns to the start's
    // value (0 without a start). False when z wrapped, i.e. the whole range has been stepped over.
    static bool jobStep(unsigned long* index, const unsigned long* sizes,
                        const unsigned long* start = nullptr);

    EasyThreadsGroup* group() const { return group_; }
    // True once every cell has been handed out.
    bool exhausted() const { return sizes_[0] == 0; }

protected:
    EasyThreadsGroup* group_;
    _c_mutex mutex_;
    unsigned long sizes_[3] = {0, 0, 0}; // the x size becomes 0 once every cell is handed out
    unsigned long current_[3] = {0, 0, 0};
};

class ez_jobsplitbuckets : public ez_runable {
public:
    explicit ez_jobsplitbuckets(EasyThreadsGroup* group = nullptr);
    ~ez_jobsplitbuckets() override = default;

    // Runs the bucket hand-out loop with the thread data {threadIndex, null}.
    void run(int threadIndex) override;
    // The user's job for one cell; the default does nothing.
    virtual void run(const unsigned long* cell, const ez_jobsplit::thread_data& data);

    // Cuts the grid into buckets and runs every cell, bucket by bucket, on the group with that
    // many threads (or on the calling thread without a group). bucketCount 0 with bucketVolume 0
    // asks for threads x 32 buckets; fewer than 32 buckets are never asked for. weights (may be
    // null) stretch the bucket side per axis. Returns when every cell is done.
    void start(int threads, const unsigned long* sizes, unsigned long bucketVolume = 0,
               const float* weights = nullptr, unsigned long bucketCount = 0);

    // Per axis, (size + bucket size - 1) / bucket size.
    static void numberOfBuckets(unsigned long* out, const unsigned long* bucketSizes,
                                const unsigned long* sizes);
    // The bucket side per axis for a wanted volume, limited so that there are about
    // bucketCount buckets when the count is not 0.
    static void countBucketSize(unsigned long* out, const unsigned long* sizes, unsigned long bucketVolume,
                                const float* weights, unsigned long bucketCount);

    const unsigned long* bucketSize() const { return bucketSize_; }
    // The number of buckets per axis of the last start.
    const unsigned long* bucketGrid() const { return bucketGrid_; }

private:
    // The ez_jobsplit over the grid of buckets; each bucket it hands out becomes the owner's cells.
    class looper : public ez_jobsplit {
    public:
        looper(EasyThreadsGroup* group, ez_jobsplitbuckets* owner) : ez_jobsplit(group), owner_(owner) {}
        using ez_jobsplit::run;
        void run(const unsigned long* bucket, const thread_data& data) override;

    private:
        ez_jobsplitbuckets* owner_;
    };

    looper looper_;
    unsigned long bucketSize_[3] = {1, 1, 1};
    unsigned long totalSize_[3] = {1, 1, 1};
    unsigned long bucketGrid_[3] = {1, 1, 1};
};

// The state of n threads that alternate parallel phases with a serial step done by one of them,
// which then frees n - 1 units of a semaphore to release the others. The protocol is its user's.
class ez_onethread {
public:
    explicit ez_onethread(int threads);
    ez_onethread(ez_onethread const&) = delete;
    ez_onethread& operator=(ez_onethread const&) = delete;

    _c_semaphore semaphores[3];
    std::atomic<int> shared{0};
    int threads;
};

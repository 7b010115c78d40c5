/*
 * Checks that the job loops run each cell of a grid exactly once, singly or in buckets, with a
 * thread group and without one. Two recording jobs override the per-cell run and store a hit count
 * and a thread index for each cell; the tests start them and read the records once start has
 * returned. The static helpers for stepping and for bucket sizes are checked directly on small
 * worked cases.
 */
#include "core/job_split.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Lives until the process ends: detached threads may still be leaving the group after a start.
EasyThreadsGroup* testGroup() {
    static ez_group_implementation group;
    return &group;
}

// Counts how often each cell is run and which thread ran it.
class CellCounter : public ez_jobsplit {
public:
    // Sizes of 0 are raised to 1 just as start does, so the vectors have a slot for the cell that
    // still runs. The sizes are declared before the vectors, whose lengths are computed from them.
    CellCounter(EasyThreadsGroup* group, unsigned long x, unsigned long y, unsigned long z)
        : ez_jobsplit(group), sx(x ? x : 1), sy(y ? y : 1), sz(z ? z : 1), hits(sx * sy * sz),
          thread(sx * sy * sz) {}
    using ez_jobsplit::run;
    void run(const unsigned long* cell, const thread_data& data) override {
        ASSERT_LT(cell[0], sx);
        ASSERT_LT(cell[1], sy);
        ASSERT_LT(cell[2], sz);
        unsigned long i = cell[0] + sx * (cell[1] + sy * cell[2]);
        // Counted atomically, so that a cell handed to two threads at once would show as 2 and not
        // be lost in a race.
        hits[i].fetch_add(1);
        thread[i].store(data.threadIndex);
        // The order is recorded only without a group, since push_back from several threads would
        // corrupt the vector.
        if (group() == nullptr) order.push_back(i);
    }
    unsigned long sx, sy, sz;
    std::vector<std::atomic<int>> hits;
    std::vector<std::atomic<int>> thread;
    std::vector<unsigned long> order;
};

TEST(JobSplit, EveryCellExactlyOnceOnEveryThreadCount) {
    struct Case {
        unsigned long x, y, z;
        int threads;
    } cases[] = {{7, 5, 3, 1}, {7, 5, 3, 4}, {64, 48, 1, 8}, {1, 1, 100, 3}, {0, 0, 0, 4}, {0, 9, 0, 2}};
    // The cases include more threads than cells and sizes of 0, where {0, 9, 0} must run as 1 x 9
    // x 1.
    for (auto const& c : cases) {
        CellCounter job(testGroup(), c.x, c.y, c.z);
        unsigned long sizes[3] = {c.x, c.y, c.z};
        job.start(sizes, c.threads);
        EXPECT_TRUE(job.exhausted());
        for (size_t i = 0; i < job.hits.size(); i++) {
            ASSERT_EQ(job.hits[i].load(), 1) << c.x << "x" << c.y << "x" << c.z << " cell " << i;
            int t = job.thread[i].load();
            ASSERT_GE(t, 0);
            ASSERT_LT(t, c.threads);
        }
    }
}

TEST(JobSplit, WithoutGroupRunsInOrderOnTheCaller) {
    CellCounter job(nullptr, 3, 2, 2);
    unsigned long sizes[3] = {3, 2, 2};
    // The 8 threads have no effect without a group: the cells run on the caller, one after
    // another.
    job.start(sizes, 8);
    ASSERT_EQ(job.order.size(), 12u);
    for (unsigned long i = 0; i < 12; i++)
        EXPECT_EQ(job.order[i], i); // x fastest, then y, then z
    // A second start runs everything again.
    job.order.clear();
    // The first start left the job exhausted, so this one passes only if start restores the sizes
    // and rewinds.
    job.start(sizes, 1);
    EXPECT_EQ(job.order.size(), 12u);
}

TEST(JobSplit, JobStepWrapsWithAndWithoutStart) {
    unsigned long sizes[3] = {3, 2, 2};
    unsigned long index[3];
    ez_jobsplit::jobSet(index, 2, 1, 1);
    // Every axis is at its last value, so the carry passes through z. The step reports false and
    // leaves the index back at the origin.
    EXPECT_FALSE(ez_jobsplit::jobStep(index, sizes));
    EXPECT_EQ(index[0], 0u);
    EXPECT_EQ(index[1], 0u);
    EXPECT_EQ(index[2], 0u);

    ez_jobsplit::jobSet(index, 2, 0, 1);
    EXPECT_TRUE(ez_jobsplit::jobStep(index, sizes));
    EXPECT_EQ(index[0], 0u);
    EXPECT_EQ(index[1], 1u);
    EXPECT_EQ(index[2], 1u);

    unsigned long start[3] = {1, 1, 0};
    ez_jobsplit::jobSet(index, 2, 1, 0);
    // x goes from 2 to 3 and returns to 1, y goes from 1 to 2 and returns to 1, and z takes the
    // carry: (1, 1, 1). Without the start, x and y would return to 0.
    EXPECT_TRUE(ez_jobsplit::jobStep(index, sizes, start));
    EXPECT_EQ(index[0], 1u);
    EXPECT_EQ(index[1], 1u);
    EXPECT_EQ(index[2], 1u);
}

TEST(JobSplitBuckets, CountBucketSize) {
    struct Case {
        unsigned long sizes[3];
        unsigned long volume;
        unsigned long count;
        unsigned long expect[3];
    } cases[] = {
        {{640, 400, 1}, 0, 256, {31, 31, 1}},
        {{100, 1, 1}, 0, 32, {4, 1, 1}},
        {{100, 1, 1}, 3, 32, {3, 1, 1}},             // a wanted volume within the limit is kept
        {{100, 1, 1}, 50, 32, {4, 1, 1}},            // above the limit it is cut down
        {{1000, 1000, 1000}, 1000, 0, {10, 10, 10}}, // the root of a cube is exact
        {{1, 1, 1}, 0, 32, {1, 1, 1}},
        {{0, 0, 0}, 7, 0, {1, 1, 1}},
        {{50, 1, 50}, 16384, 4, {25, 1, 25}}, // limit 2500 / 4 + 1 = 626
    };
    // In the first case the limit is 256000 / 256 + 1 = 1001 and its square root is cut to 31. In
    // the second, 100 / 32 + 1 = 4 cells lie along the only long axis. A count of 0 sets no limit,
    // so the volume 1000 is used whole.
    for (auto const& c : cases) {
        unsigned long out[3];
        ez_jobsplitbuckets::countBucketSize(out, c.sizes, c.volume, nullptr, c.count);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(out[i], c.expect[i]) << c.sizes[0] << " axis " << i;
    }
    unsigned long grid[3], bs[3] = {31, 31, 1}, sizes[3] = {640, 400, 1};
    // Both divisions are rounded up: 640 / 31 is 20.6 and gives 21, 400 / 31 is 12.9 and gives 13.
    ez_jobsplitbuckets::numberOfBuckets(grid, bs, sizes);
    EXPECT_EQ(grid[0], 21u);
    EXPECT_EQ(grid[1], 13u);
    EXPECT_EQ(grid[2], 1u);
}

// Records, per cell, how often it ran and the thread; cells of one bucket must share a thread.
class BucketCounter : public ez_jobsplitbuckets {
public:
    // Sizes are taken as given here, without raising 0 to 1, so a test must pass at least 1 for
    // each.
    BucketCounter(EasyThreadsGroup* group, unsigned long x, unsigned long y)
        : ez_jobsplitbuckets(group), sx(x), sy(y), hits(x * y), thread(x * y) {}
    using ez_jobsplitbuckets::run;
    void run(const unsigned long* cell, const ez_jobsplit::thread_data& data) override {
        ASSERT_LT(cell[0], sx);
        ASSERT_LT(cell[1], sy);
        ASSERT_EQ(cell[2], 0u);
        hits[cell[0] + sx * cell[1]].fetch_add(1);
        thread[cell[0] + sx * cell[1]].store(data.threadIndex);
    }
    unsigned long sx, sy;
    std::vector<std::atomic<int>> hits;
    std::vector<std::atomic<int>> thread;
};

TEST(JobSplitBuckets, ImageGridOnEightThreads) {
    BucketCounter job(testGroup(), 640, 400);
    unsigned long sizes[3] = {640, 400, 1};
    // Eight threads ask for 8 * 32 = 256 buckets. The grid comes out at 21 * 13 = 273, because the
    // side is rounded down and the bucket counts up.
    job.start(8, sizes);
    EXPECT_EQ(job.bucketSize()[0], 31u);
    EXPECT_EQ(job.bucketSize()[1], 31u);
    EXPECT_EQ(job.bucketSize()[2], 1u);
    EXPECT_EQ(job.bucketGrid()[0], 21u);
    EXPECT_EQ(job.bucketGrid()[1], 13u);
    EXPECT_EQ(job.bucketGrid()[2], 1u);
    for (unsigned long y = 0; y < 400; y++)
        for (unsigned long x = 0; x < 640; x++) {
            unsigned long i = x + 640 * y;
            ASSERT_EQ(job.hits[i].load(), 1) << x << "," << y;
            // Index of the first cell in the same bucket: for x = 40 and y = 5 it is 31 + 640 * 0
            // = 31. A bucket is run whole by one thread, so both cells must carry the same thread
            // index.
            unsigned long first = (x / 31) * 31 + 640 * ((y / 31) * 31);
            ASSERT_EQ(job.thread[i].load(), job.thread[first].load()) << "bucket split across threads";
        }
}

TEST(JobSplitBuckets, SingleCellAndNoGroup) {
    BucketCounter one(testGroup(), 1, 1);
    unsigned long sizes[3] = {1, 1, 1};
    // The 128 buckets asked for meet a single cell: the limit is 1 / 128 + 1 = 1, and one bucket
    // remains.
    one.start(4, sizes);
    EXPECT_EQ(one.bucketGrid()[0] * one.bucketGrid()[1] * one.bucketGrid()[2], 1u);
    EXPECT_EQ(one.hits[0].load(), 1);

    // Here 3 * 32 = 96 buckets are asked for and the limit is 407 / 96 + 1 = 5, so the side is 2.
    // Both 37 and 11 are odd, which leaves a cut bucket at the end of each axis.
    BucketCounter inline_(nullptr, 37, 11);
    unsigned long s2[3] = {37, 11, 1};
    inline_.start(3, s2);
    for (auto& h : inline_.hits)
        EXPECT_EQ(h.load(), 1);
    // Without a group the loop is entered by run(0), so index 0 is recorded whatever thread count
    // was passed.
    for (auto& t : inline_.thread)
        EXPECT_EQ(t.load(), 0);
}

TEST(JobSplitBuckets, RunWithThreadIndexDrivesTheBucketLoop) {
    // A user may start the bucket object itself; its run(int) hands out the buckets of the last
    // start, which are exhausted by then.
    BucketCounter job(nullptr, 5, 5);
    unsigned long sizes[3] = {5, 5, 1};
    job.start(1, sizes);
    // The looper's x size is already 0, so the loop returns at once; a cell run again would raise
    // its count to 2.
    job.run(3);
    for (auto& h : job.hits)
        EXPECT_EQ(h.load(), 1);
}

} // namespace

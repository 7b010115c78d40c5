// The multithreading table of the host port: jobs over thread groups, mutexes, thread hooks and
// the client-side job splitter. Run under ThreadSanitizer too.
#include "instance/host_mt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "instance/host_instance.h"
#include "instance/winstance.h"

namespace {

// Checks the threading table through its function pointers, as a host would call it. This fixture
// starts the module registry and fills a table of its own before each test, then shuts the
// registry down, so groups have to be freed before a test body ends. The jobs count or record
// their cells, which shows both that no cell is lost or repeated and in what order an inline run
// goes. The hook test does without the fixture, because creating an instance through the port
// starts the registry itself.
struct HostThreads : ::testing::Test {
    Vorn::MTFunctionsVtable mt{};
    void SetUp() override {
        ASSERT_EQ(winstance::mods.init(nullptr), 1);
        mt.init();
    }
    void TearDown() override { winstance::mods.exit(); }
};

// Counts how often each cell ran and which thread indices were seen.
struct CellCounter {
    // Three different sizes make swapped axes show up as cells outside the range or as wrong
    // counts.
    static constexpr size_t nx = 7, ny = 5, nz = 3;
    std::atomic<int> runs[nx * ny * nz] = {};
    std::atomic<int> maxThread{0};
    std::atomic<int> outside{0};
    static void job(size_t const* cell, int threadIndex, void* user) {
        auto* self = static_cast<CellCounter*>(user);
        if (cell[0] >= nx || cell[1] >= ny || cell[2] >= nz) {
            self->outside++;
            return;
        }
        // x varies fastest: the last cell (6, 4, 2) lands in 6 + 7 * (4 + 5 * 2) = 104, the last
        // of the 105 slots.
        self->runs[cell[0] + nx * (cell[1] + ny * cell[2])]++;
        int seen = self->maxThread.load();
        // A failed exchange reloads seen, so the loop ends once this index is stored or another
        // thread has recorded one at least as high.
        while (threadIndex > seen && !self->maxThread.compare_exchange_weak(seen, threadIndex)) {
        }
    }
};

TEST_F(HostThreads, EveryCellRunsOnceOnTheGroupsThreads) {
    EXPECT_GE(mt.getNumberOfCores(), 1);
    Vorn::MTGroup* group = mt.allocGroup();
    ASSERT_NE(group, nullptr);
    // The same group serves both rounds, so it must be reusable after a job and with another
    // thread count.
    for (int threads : {1, 4}) {
        CellCounter counter;
        const size_t sizes[3] = {CellCounter::nx, CellCounter::ny, CellCounter::nz};
        mt.multiThreadedExecute(group, sizes, threads, &CellCounter::job, &counter);
        for (auto& r : counter.runs)
            EXPECT_EQ(r.load(), 1);
        EXPECT_EQ(counter.outside.load(), 0);
        EXPECT_LT(counter.maxThread.load(), threads);
    }
    mt.freeGroup(group);
    mt.freeGroup(nullptr);
}

TEST_F(HostThreads, MutexesLockTryAndUnlock) {
    EXPECT_EQ(mt.create(Vorn::SyncObjectType(1), 0, 0), nullptr);
    void* m = mt.create(Vorn::syncMutex, 0, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mt.lock(m, 1, 0), 1);
    int triedElsewhere = -1;
    // The try comes from a second thread because this one holds the mutex. Joining before the
    // check makes reading the plain int free of a race.
    std::thread other([&] { triedElsewhere = mt.lock(m, 0, 0); });
    other.join();
    EXPECT_EQ(triedElsewhere, 0) << "a held mutex is not taken by a try";
    EXPECT_EQ(mt.lock(m, -1, 0), 1);
    std::thread again([&] {
        triedElsewhere = mt.lock(m, 0, 0);
        if (triedElsewhere) mt.lock(m, -1, 0);
    });
    again.join();
    EXPECT_EQ(triedElsewhere, 1);

    // Threads that count under the mutex lose no increment.
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; t++)
        workers.emplace_back([&] {
            for (int i = 0; i < 1000; i++) {
                mt.lock(m, 1, 0);
                // The counter is deliberately a plain long: only the mutex keeps the four threads'
                // 1000 increments each from colliding.
                counter++;
                mt.lock(m, -1, 0);
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(counter, 4000);
    mt.destroy(m);
    mt.destroy(nullptr);
}

// Records the cells in the order they ran.
struct OrderJob : Vorn::MTJobSplit {
    using MTJobSplit::MTJobSplit;
    std::vector<std::vector<size_t>> cells;
    std::vector<int> threads;
    void run(size_t const* cell, int threadIndex) override {
        // The vectors are not synchronised, so this job suits only inline runs.
        cells.push_back({cell[0], cell[1], cell[2]});
        threads.push_back(threadIndex);
    }
};

TEST_F(HostThreads, JobSplitRunsInlineInOrderWithoutTableOrThreads) {
    // The zero y size counts as 1, which leaves 3 * 1 * 2 = 6 cells with y at 0.
    const size_t sizes[3] = {3, 0, 2};
    std::vector<std::vector<size_t>> want{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}};
    {
        // The job does own a group here, but one thread is below the limit of two, so start still
        // runs inline.
        OrderJob job(&mt);
        EXPECT_NE(job.group(), nullptr);
        job.start(sizes, 1);
        EXPECT_EQ(job.cells, want);
    }
    {
        // Without a table the job runs on the calling thread even when asked for several.
        OrderJob job(nullptr);
        EXPECT_EQ(job.group(), nullptr);
        job.start(sizes, 8);
        EXPECT_EQ(job.cells, want);
        EXPECT_EQ(job.threads, std::vector<int>(6, 0));
    }
}

// A job spread over the table's group: each cell once.
struct CountingJob : Vorn::MTJobSplit {
    using MTJobSplit::MTJobSplit;
    std::atomic<int> runs[64] = {};
    // Cells may run at the same time, hence the atomic counters; cell (7, 7, 0) uses slot 7 + 8 *
    // 7 = 63.
    void run(size_t const* cell, int) override { runs[cell[0] + 8 * cell[1]]++; }
};

TEST_F(HostThreads, JobSplitUsesTheGroupWithSeveralThreads) {
    CountingJob job(&mt);
    const size_t sizes[3] = {8, 8, 1};
    job.start(sizes, 4);
    for (auto& r : job.runs)
        EXPECT_EQ(r.load(), 1);
}

struct ThreadHooks {
    std::atomic<int> started{0}, ended{0};
    static void start(void* user) { static_cast<ThreadHooks*>(user)->started++; }
    static void end(void* user) { static_cast<ThreadHooks*>(user)->ended++; }
};

struct Idle : ez_runable {
    std::atomic<int> ran{0};
    void run(int) override { ran++; }
};

TEST(HostThreadHooks, WorkerThreadsOfAnInstanceCallTheHostsHooks) {
    Vorn::Instance host{};
    VornLibraryInstance* li = wLibPort.createInstance(&host);
    ASSERT_NE(li, nullptr);
    ASSERT_NE(li->instance, nullptr);
    EasyThreadsGroup* group = li->instance->threadGroup();
    ASSERT_NE(group, nullptr);
    ThreadHooks hooks;
    wLibPort.mt.setThreadCallbacks(li, &ThreadHooks::start, &ThreadHooks::end, &hooks);
    Idle idle;
    ASSERT_TRUE(group->start(idle, 4));
    EXPECT_EQ(idle.ran.load(), 4);
    // The calling thread is index 0; the three created threads called both hooks (the end hook
    // as they leave, which may be just after the start returned).
    EXPECT_EQ(hooks.started.load(), 3);
    // The wait is bounded, so a missing end hook fails the test instead of hanging it.
    for (int i = 0; i < 100000000 && hooks.ended.load() < 3; i++)
        std::this_thread::yield();
    EXPECT_EQ(hooks.ended.load(), 3);

    wLibPort.mt.setThreadCallbacks(li, nullptr, nullptr, nullptr);
    EXPECT_EQ(group->overloads(), nullptr);
    // A second start without hooks must leave the count at 3.
    ASSERT_TRUE(group->start(idle, 4));
    EXPECT_EQ(hooks.started.load(), 3);
    // The instance goes first, since release shuts down the registry and the platform it was built
    // on.
    wLibPort.releaseInstance(li);
    wLibPort.release();
}

} // namespace

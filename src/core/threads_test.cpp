/*
 * Exercises the semaphore, the mutex, thread groups and the threads module on real system threads,
 * with failures to create a thread produced on demand. Recorder and MeetingWorkers are the work
 * handed to a group: the first counts which index ran where, the second needs its threads to run
 * at the same time. CountingHooks watches the host callbacks, and FailingCreation swaps the
 * process-wide creation call for the length of a scope. Created threads are detached and cannot be
 * joined, so whatever they do after their last signal is polled for with a time limit instead of
 * being checked at once.
 */
#include "core/threads.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits up to two seconds for a condition.
template <class F> bool eventually(F f) {
    // Each sleep lasts at least 1 ms, so on a busy machine the 2000 rounds can take longer than
    // two seconds.
    for (int i = 0; i < 2000; i++) {
        if (f()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One more look, for a condition that came true during the last sleep.
    return f();
}

// Linux lists one entry per thread of the process in this folder. The names starting with a dot
// are the folder itself and its parent, not threads. The answer is 0 when the folder cannot be
// opened.
int liveThreads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n;
}

// Counts how often each index ran and on which thread.
struct Recorder : ez_runable {
    static const int kMax = 64;
    std::atomic<int> hits[kMax] = {};
    std::atomic<int> total{0};
    std::atomic<int> onCaller{0};
    // Taken at construction, so a Recorder must be made on the thread that will call start;
    // otherwise onCaller counts the wrong thread.
    pthread_t caller = pthread_self();
    EasyThreadsGroup* group = nullptr;
    // -1 is no possible thread count, so it shows that no run has looked at a group yet.
    std::atomic<int> seenCount{-1};
    std::atomic<int> starterSeenElsewhere{0};

    void run(int index) override {
        // An index outside the table is not stored, but it still raises total, so expectEachOnce
        // notices it through the sum.
        if (index >= 0 && index < kMax) hits[index]++;
        total++;
        if (pthread_equal(pthread_self(), caller)) onCaller++;
        if (group) {
            seenCount = group->getThreadsCount();
            // Only the thread that called start may be told that it is the starter; each created
            // thread that gets a yes is counted here, and the tests expect none.
            if (!pthread_equal(pthread_self(), caller) && group->am_i_starter()) starterSeenElsewhere++;
        }
    }
    void expectEachOnce(int n) {
        for (int i = 0; i < kMax; i++)
            EXPECT_EQ(hits[i].load(), i < n ? 1 : 0) << "index " << i;
        EXPECT_EQ(total.load(), n);
    }
};

// The counters are atomic because the created threads call early, init and exit at the same time.
// mainProcess can be a plain vector, since the group calls that hook on the starting thread alone.
struct CountingHooks : c_thread_base_overloads {
    std::atomic<int> early{0}, init{0}, exit{0}, release{0}, startGroup{0}, startGroupN{0};
    std::vector<int> mainProcess;
    void threadEarlyInit(EasyThreadsGroup*) override { early++; }
    void threadInit(int, EasyThreadsGroup*) override { init++; }
    int threadExit(int, EasyThreadsGroup*) override {
        exit++;
        return 0;
    }
    bool threadStartGroup(EasyThreadsGroup* g, int n) override {
        startGroup++;
        startGroupN = n;
        // Hands over to the default after counting, so the threads are really created.
        return c_thread_base_overloads::threadStartGroup(g, n);
    }
    void threadReleaseGroup(EasyThreadsGroup*) override { release++; }
    void threadMainProcess(EasyThreadsGroup*, int flag) override { mainProcess.push_back(flag); }
};

// Thread creation that succeeds a given number of times and then fails.
std::atomic<int> creationsLeft{0};
int failingCreate(pthread_t* t, pthread_attr_t const* a, void* (*f)(void*), void* arg) {
    // fetch_sub gives the value before the subtraction: with 1 allowed, the first call sees 1 and
    // creates, the second sees 0 and fails. As with pthread_create, the error is the return value
    // itself.
    if (creationsLeft.fetch_sub(1) <= 0) return EAGAIN;
    return pthread_create(t, a, f, arg);
}

// The creation call is a static shared by all groups, so an object of this type should enclose
// just the start under test; its destructor puts the system call back even when the scope is left
// early.
struct FailingCreation {
    explicit FailingCreation(int allowed) {
        creationsLeft = allowed;
        c_thread_base::createThread = failingCreate;
    }
    ~FailingCreation() { c_thread_base::createThread = pthread_create; }
};

} // namespace

TEST(Threads, SemaphoreTakesWhatIsThereAndWaitsForTheRest) {
    _c_semaphore s;
    s.setup(1, 10);
    std::atomic<bool> done{false};
    std::thread t([&] {
        // With a count of 1, alloc(3) takes that unit, lowers its need to 2 and sleeps with the
        // count at 0.
        s.alloc(3);
        done = true;
    });
    EXPECT_TRUE(eventually([&] { return s.value() == 0; })); // the one unit was taken
    std::this_thread::sleep_for(20ms);
    // The count of 0 alone would not show that the thread is still waiting for its other two
    // units.
    EXPECT_FALSE(done.load());
    s.free(2);
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    t.join();
    EXPECT_EQ(s.value(), 0);

    // free(1) wakes one of two waiters, free(2) both.
    std::atomic<int> woken{0};
    std::thread a([&] {
        s.alloc(1);
        woken++;
    });
    std::thread b([&] {
        s.alloc(1);
        woken++;
    });
    // Gives both threads time to reach their wait. Should one be late, the single unit still lets
    // only one of them through.
    std::this_thread::sleep_for(20ms);
    s.free(1);
    EXPECT_TRUE(eventually([&] { return woken.load() == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(woken.load(), 1);
    s.free(1);
    EXPECT_TRUE(eventually([&] { return woken.load() == 2; }));
    a.join();
    b.join();

    std::atomic<int> both{0};
    std::thread c([&] {
        s.alloc(1);
        both++;
    });
    std::thread d([&] {
        s.alloc(1);
        both++;
    });
    std::this_thread::sleep_for(20ms);
    s.free(2);
    EXPECT_TRUE(eventually([&] { return both.load() == 2; }));
    c.join();
    d.join();

    s.alloc(0);
    s.alloc(-3);
    s.destroy();
    EXPECT_FALSE(s.isCreated());
    s.destroy();
}

TEST(Threads, MutexTryLock) {
    _c_mutex m;
    m.init();
    m.lock();
    bool got = true;
    // The attempt comes from a second thread while this one holds the lock; join makes the plain
    // bool readable here afterwards.
    std::thread([&] { got = m.trylock(); }).join();
    EXPECT_FALSE(got);
    m.unlock();
    std::thread([&] {
        got = m.trylock();
        // A mutex has to be unlocked by the thread that locked it, so this cannot be left to the
        // outer thread.
        if (got) m.unlock();
    }).join();
    EXPECT_TRUE(got);
}

TEST(Threads, SingleThreadStartRunsInline) {
    ez_group_implementation g;
    CountingHooks hooks;
    g.setOverloads(&hooks);
    Recorder r;
    r.group = &g;
    int before = liveThreads();
    EXPECT_TRUE(g.start(r, 1));
    r.expectEachOnce(1);
    EXPECT_EQ(r.onCaller.load(), 1);
    EXPECT_EQ(r.seenCount.load(), 1);
    EXPECT_EQ(g.getThreadsCount(), 0);
    EXPECT_EQ(liveThreads(), before);
    // A start on one thread returns before it reaches any hook, so the sum of these counters stays
    // 0.
    EXPECT_EQ(hooks.startGroup.load() + hooks.early.load() + hooks.release.load(), 0);
    EXPECT_TRUE(hooks.mainProcess.empty());
    EXPECT_TRUE(g.am_i_starter());
}

TEST(Threads, StartRunsEachIndexOnceWithIndexZeroOnTheCaller) {
    ez_group_implementation g;
    Recorder r;
    r.group = &g;
    EXPECT_TRUE(g.start(r, 4));
    r.expectEachOnce(4);
    EXPECT_EQ(r.onCaller.load(), 1);
    EXPECT_EQ(r.hits[0].load(), 1);
    // The created threads are held at the gate until the count is settled, so every index reads 4.
    EXPECT_EQ(r.seenCount.load(), 4);
    EXPECT_EQ(r.starterSeenElsewhere.load(), 0);
    EXPECT_EQ(g.getThreadsCount(), 0);
    // The starter is remembered after the start has ended; only the thread count goes back to 0.
    EXPECT_TRUE(g.am_i_starter());
    bool other = true;
    std::thread([&] { other = g.am_i_starter(); }).join();
    EXPECT_FALSE(other);
}

TEST(Threads, ManyStartsBackToBackLoseNothingAndLeakNoThread) {
    ez_group_implementation g;
    int before = liveThreads();
    for (int round = 0; round < 150; round++) {
        // Runs through 2 to 9 threads: round 7 gives 9 and round 8 gives 2 again, so every start
        // creates at least one thread.
        int n = 2 + round % 8;
        // Lives for one round only, so start must not return while a created thread is still
        // inside run.
        Recorder r;
        ASSERT_TRUE(g.start(r, n));
        for (int i = 0; i < n; i++)
            ASSERT_EQ(r.hits[i].load(), 1) << "round " << round << " index " << i;
        ASSERT_EQ(r.total.load(), n);
        ASSERT_EQ(r.onCaller.load(), 1);
    }
    // Detached threads end right after their last signal.
    EXPECT_TRUE(eventually([&] { return liveThreads() <= before; })) << liveThreads() << " vs " << before;
}

TEST(Threads, HooksSeeEveryCreatedThread) {
    CountingHooks hooks;
    ez_group_implementation g(&hooks);
    Recorder r;
    EXPECT_TRUE(g.start(r, 5));
    r.expectEachOnce(5);
    EXPECT_EQ(hooks.startGroup.load(), 1);
    // Five threads are the caller and four created ones, and the hooks count only the latter.
    EXPECT_EQ(hooks.startGroupN.load(), 4);
    EXPECT_EQ(hooks.early.load(), 4);
    EXPECT_EQ(hooks.init.load(), 4);
    // A created thread signals that its work is done before it calls threadExit, so start can
    // return earlier than this count is complete. The early and init hooks come before that signal
    // and need no wait.
    EXPECT_TRUE(eventually([&] { return hooks.exit.load() == 4; }));
    EXPECT_EQ(hooks.release.load(), 1);
    ASSERT_EQ(hooks.mainProcess.size(), 2u);
    EXPECT_EQ(hooks.mainProcess[0], 1);
    EXPECT_EQ(hooks.mainProcess[1], 0);
    g.setOverloads(nullptr);
}

TEST(Threads, FailedCreationStillRunsEveryIndexOnceAndSaysSo) {
    int before = liveThreads();
    for (int allowed : {0, 1, 3}) {
        ez_group_implementation g;
        Recorder r;
        bool ok;
        {
            // Six threads need five creations. With 3 allowed, the created threads take indices 1
            // to 3 and the caller runs 0, 4 and 5. The scope ends before the second start, which
            // therefore gets all its threads.
            FailingCreation fail(allowed);
            ok = g.start(r, 6);
        }
        // The work is done: a caller must not run it again. That it ran on fewer threads shows.
        EXPECT_TRUE(ok) << allowed;
        EXPECT_TRUE(g.fellBack()) << allowed;
        r.expectEachOnce(6);
        // The caller runs index 0 and every index no created thread took.
        EXPECT_EQ(r.onCaller.load(), 6 - allowed) << allowed;
        EXPECT_EQ(g.getThreadsCount(), 0);
        // The group works normally afterwards.
        Recorder again;
        EXPECT_TRUE(g.start(again, 6));
        EXPECT_FALSE(g.fellBack());
        again.expectEachOnce(6);
    }
    EXPECT_TRUE(eventually([&] { return liveThreads() <= before; }));
}

// Workers that meet at a barrier after every round, as the render passes do: all of a start's
// threads must run at once. It works with the threads a start could create.
struct MeetingWorkers : ez_runable {
    explicit MeetingWorkers(int n) : threads(n) {}
    // Not atomic: fewerThreads changes it on the starting thread before the gate opens, and
    // passing the gate's semaphore makes the new value visible to the created threads.
    int threads;
    std::atomic<int> arrived{0};
    std::atomic<int> round{0};
    std::atomic<int> work{0};
    std::atomic<int> told{0};
    std::atomic<int> countSeen{0};
    EasyThreadsGroup* group = nullptr;
    static constexpr int rounds = 20;

    bool fewerThreads(int available) override {
        told = available;
        threads = available;
        return true;
    }
    void run(int) override {
        if (group) countSeen = group->getThreadsCount();
        for (int r = 0; r < rounds; r++) {
            work++;
            // A spinning barrier on the round number: a missing thread would keep it forever.
            if (arrived.fetch_add(1) + 1 == threads) {
                // Must come before the round goes up. The new round releases the waiting threads,
                // which may arrive for the next one at once, and a later reset would wipe out
                // their arrivals.
                arrived = 0;
                round++;
            } else {
                // Turns a missing thread into wrong round and work counts, where the test would
                // otherwise hang.
                auto const giveUp = std::chrono::steady_clock::now() + 10s;
                while (round.load() == r)
                    if (std::chrono::steady_clock::now() > giveUp) return;
            }
        }
    }
};

TEST(Threads, RunableThatMeetsWorksWithTheThreadsThatStarted) {
    int before = liveThreads();
    for (int allowed : {0, 2, 4}) {
        ez_group_implementation g;
        MeetingWorkers m(6);
        m.group = &g;
        {
            FailingCreation fail(allowed);
            EXPECT_TRUE(g.start(m, 6));
        }
        EXPECT_TRUE(g.fellBack()) << allowed;
        // Told before any index ran, and only the threads there were ran, all rounds together.
        EXPECT_EQ(m.told.load(), allowed + 1) << allowed;
        EXPECT_EQ(g.threadsRan(), allowed + 1) << allowed;
        EXPECT_EQ(m.countSeen.load(), allowed + 1) << allowed;
        EXPECT_EQ(m.round.load(), MeetingWorkers::rounds) << allowed;
        // With 2 creations allowed, three threads do 20 rounds each, which makes 60.
        EXPECT_EQ(m.work.load(), (allowed + 1) * MeetingWorkers::rounds) << allowed;
    }
    // All threads created: nobody is asked.
    ez_group_implementation g;
    MeetingWorkers m(6);
    EXPECT_TRUE(g.start(m, 6));
    EXPECT_FALSE(g.fellBack());
    EXPECT_EQ(m.told.load(), 0);
    EXPECT_EQ(g.threadsRan(), 6);
    EXPECT_EQ(m.round.load(), MeetingWorkers::rounds);
    EXPECT_TRUE(eventually([&] { return liveThreads() <= before; }));
}

TEST(Threads, HostCreationFailingPartWay) {
    // Hook tables live as long as the threads that call them.
    static struct StopsAfterOne : c_thread_base_overloads {
        bool threadStartGroup(EasyThreadsGroup* g, int) override {
            // startThread counts its thread in the group itself, so start knows that one thread
            // exists although the hook reports failure. That thread takes index 1 and the caller
            // runs 0, 2 and 3.
            c_thread_base::startThread(g);
            return false;
        }
    } hooks;
    static ez_group_implementation g(&hooks);
    Recorder r;
    EXPECT_TRUE(g.start(r, 4));
    EXPECT_TRUE(g.fellBack());
    r.expectEachOnce(4);
    EXPECT_EQ(r.onCaller.load(), 3);
}

TEST(Threads, SpawnNewStartsThreadsFromAGivenIndex) {
    ez_group_implementation g;
    Recorder r;
    _c_semaphore done;
    done.setup(0, 3);
    EXPECT_TRUE(g.spawnNew(r, &done, 5, 3));
    // spawnNew waits only until its threads have started; the three units of done tell that their
    // runs are over.
    done.alloc(3);
    EXPECT_EQ(r.hits[5].load() + r.hits[6].load() + r.hits[7].load(), 3);
    EXPECT_EQ(r.hits[5].load(), 1);
    EXPECT_EQ(r.hits[7].load(), 1);
    EXPECT_EQ(r.onCaller.load(), 0);
    // A request for no threads succeeds without touching the group.
    EXPECT_TRUE(g.spawnNew(r, &done, 0, 0));

    // A run of a start may spawn further threads on the same group.
    struct Nested : ez_runable {
        EasyThreadsGroup* g;
        Recorder inner;
        _c_semaphore done;
        std::atomic<int> outer[4] = {};
        void run(int i) override {
            outer[i]++;
            if (i == 0) {
                done.setup(0, 2);
                // Works because start releases the group's mutex before any index runs, and
                // because its own threads have already read their index and semaphores, so the
                // counter may be set to 10.
                g->spawnNew(inner, &done, 10, 2);
                // Keeps the outer run from ending before the inner ones, so inner can be checked
                // as soon as start returns.
                done.alloc(2);
            }
        }
    } nested;
    nested.g = &g;
    EXPECT_TRUE(g.start(nested, 4));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(nested.outer[i].load(), 1);
    EXPECT_EQ(nested.inner.hits[10].load(), 1);
    EXPECT_EQ(nested.inner.hits[11].load(), 1);
    EXPECT_EQ(nested.inner.total.load(), 2);

    // A spawn that cannot create its threads reports it.
    Recorder none;
    {
        FailingCreation fail(0);
        // Unlike start, spawnNew does not run the missing indices on the caller, so nothing runs
        // at all.
        EXPECT_FALSE(g.spawnNew(none, nullptr, 0, 2));
    }
    EXPECT_EQ(none.total.load(), 0);
}

TEST(Threads, ModuleAndProcessorCount) {
    // sysconf answers -1 when it cannot tell, and the count must still be a usable number of
    // threads.
    EXPECT_EQ(cpuCountFromQuery(-1), 1);
    EXPECT_EQ(cpuCountFromQuery(0), 1);
    EXPECT_EQ(cpuCountFromQuery(8), 8);
    EXPECT_EQ(c_thread_base::numberOfCPUs(), int(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(c_thread_base::maxThreads(), 512);

    EasyThreadsModule* m = new EasyThreadsModule;
    EXPECT_EQ(m->initialize(nullptr), 1);
    EXPECT_STREQ(m->name(), "threads");
    char buffer[1024];
    std::string expected =
        "API='Posix' semaphoreC mutex atomics lcpus=" + std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(std::string(m->description(buffer)), expected);
    EXPECT_EQ(m->setPlatformOption("stdio", "1", nullptr), 0);
    EasyThreadsGroup* g = m->createGroup();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->estgi(), 0);
    EXPECT_EQ(g->getThreadsCount(), 0);
    // A group that has not been started has no starter, whichever thread asks.
    EXPECT_FALSE(g->am_i_starter());
    Recorder r;
    EXPECT_TRUE(g->start(r, 3));
    r.expectEachOnce(3);
    m->freeObject(g);
    m->freeObject(nullptr);
    // The module deletes itself here, so it has to come from new and must not be used afterwards.
    m->destroy();
}

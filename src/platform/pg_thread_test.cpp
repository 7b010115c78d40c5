#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <thread>

#include "platform/mult_base.h"
#include "platform/pg_thread.h"

namespace {

// Work that records where and in which order it ran, then runs its thread's
// event loop until it is broken.
struct LoopWork : pgRunnable {
    std::atomic<int> step{0};
    pthread_t caller = pthread_self();
    std::atomic<bool> initOnOtherThread{false};
    std::atomic<int> loops{0};
    int runsLoop;
    explicit LoopWork(int runs = 1) : runsLoop(runs) {}
    void init() override {
        initOnOtherThread = !pthread_equal(pthread_self(), caller);
        step = 1;
    }
    void run() override {
        for (int i = 0; i < runsLoop; i++) {
            thread()->getEventLoop()->runLoop();
            loops++;
        }
        step = 2;
    }
};

TEST(PGThreadTest, GenericBaseStartsNothing) {
    MultBase root;
    LoopWork work;
    EXPECT_FALSE(root.getPGBase()->spawnThread(work));
    EXPECT_EQ(work.thread(), nullptr);
    EXPECT_EQ(work.step, 0);
}

TEST(PGThreadTest, SpawnRunsInitBeforeReturningAndStopsOnBreak) {
    MultLinux root;
    LoopWork work;
    ASSERT_TRUE(root.getPGBase()->spawnThread(work));
    ASSERT_NE(work.thread(), nullptr);
    EXPECT_EQ(work.thread()->useCount(), 1);
    EXPECT_EQ(work.step, 1); // init has run, on the new thread
    EXPECT_TRUE(work.initOnOtherThread);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(work.step, 1); // blocked in its event loop
    work.thread()->getEventLoop()->breakLoop();
    work.waitStop();
    EXPECT_EQ(work.step, 2);
    EXPECT_EQ(work.loops, 1);
}

TEST(PGThreadTest, WorkCanBeStartedAgainOnAFreshThread) {
    MultLinux root;
    LoopWork work;
    ASSERT_TRUE(root.getPGBase()->spawnThread(work));
    PGThread* first = work.thread();
    first->increaseUseCount(); // keep it to compare
    first->getEventLoop()->breakLoop();
    work.waitStop();
    ASSERT_TRUE(root.getPGBase()->spawnThread(work));
    EXPECT_NE(work.thread(), first);
    EXPECT_EQ(first->useCount(), 1); // the runnable gave its use back
    first->decreaseUseCount();
    work.thread()->getEventLoop()->breakLoop();
    work.waitStop();
}

TEST(PGThreadTest, BreakBeforeRunReturnsAtOnceAndTheLoopRunsAgain) {
    MultLinux root;
    PGThreadWithFakeEventLoop t(root.getPGBase());
    t.setStackUseCount();
    PGEventLoop* loop = t.getEventLoop();
    loop->breakLoop();
    loop->runLoop(); // returns at once
    // The next run blocks until the next break.
    std::atomic<bool> returned{false};
    std::thread runner([&] {
        loop->runLoop();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(returned);
    loop->breakLoop();
    runner.join();
    EXPECT_TRUE(returned);
}

TEST(PGThreadTest, WaitStopConsumesTheUnit) {
    MultLinux root;
    LoopWork work(0); // stops right away
    ASSERT_TRUE(root.getPGBase()->spawnThread(work));
    work.waitStop();
    EXPECT_EQ(work.step, 2);
    // A second wait blocks until someone frees the semaphore again.
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        work.waitStop();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(returned);
    work.thread()->stoppedSemaphore().free(1);
    waiter.join();
    EXPECT_TRUE(returned);
}

TEST(PGThreadTest, DefaultThreadIsReleasedWithTheBase) {
    MultLinux root;
    PGBase* base = root.getPGBase();
    PGThread* t = base->createThread();
    base->setDefaultThread(t);
    EXPECT_EQ(t->useCount(), 1);
    EXPECT_EQ(base->defaultThread(), t);
    root.exit(); // deletes the base, which drops the thread (ASan checks the rest)
}

} // namespace

#include <gtest/gtest.h>

#include "platform/mult_base.h"
#include "platform/pg_thread.h"
#include "platform/pgui/pg_headless_frame.h"
#include "platform/pgui/pg_key_time.h"
#include "platform/pgui/pg_timer.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A root whose clock only moves when told: wait() blocks until the test releases a tick, then
// advances the clock by the period. Timer tests therefore never sleep.
struct FakeClockRoot : MultBase {
    std::atomic<uint32_t> now{0};
    _c_semaphore ticks;
    std::atomic<int> waiting{0};
    FakeClockRoot() { ticks.setup(0, 1 << 20); }
    ~FakeClockRoot() override { exit(); }
    uint32_t clock() override { return now; }
    int wait(int ms) override {
        ++waiting;
        ticks.alloc(1);
        --waiting;
        now += uint32_t(ms);
        return 1;
    }
    PGBase* createPGBase() override { return new PGLinuxBase(*this); }
};

// Spins (yielding) until the condition holds; fails the test rather than hanging.
template <class F> bool eventually(F condition) {
    for (long i = 0; i < 20000000; ++i) {
        if (condition()) return true;
        std::this_thread::yield();
    }
    return condition();
}

TEST(KeyTiming, CounterAndSnapshots) {
    FakeClockRoot root;
    PGKeyTimeCounter counter(256, root);
    PGKeyTimeInfo info(8); // keys 0..7
    root.now = 100;
    counter.keyState(5, 1);
    root.now = 200;
    counter.keyState(5, 1); // already pressed: nothing
    root.now = 350;
    counter.keyState(5, 0);
    root.now = 400;
    info.update(counter);
    const auto& r = info.record(5);
    EXPECT_EQ((std::vector<int>{r.up, r.down, r.baseUp, r.baseDown}), (std::vector<int>{150, 250, 150, 250}));
    root.now = 500;
    info.update(counter);
    EXPECT_EQ((std::vector<int>{r.up, r.down, r.baseUp, r.baseDown}), (std::vector<int>{250, 250, 150, 250}));
    EXPECT_EQ(info.heldSinceBaseline(5), 0);
    counter.keyState(300, 1); // outside the counter: ignored

    // Refreshed in the millisecond of the counter's creation: up 0, the baseline is taken again.
    root.now = 1000;
    PGKeyTimeCounter fresh(4, root);
    PGKeyTimeInfo early(4);
    early.update(fresh);
    EXPECT_EQ(early.record(2).baseUp, 0);
    root.now = 1040;
    fresh.keyState(2, 1);
    root.now = 1100;
    early.update(fresh);
    EXPECT_EQ((std::vector<int>{early.record(2).baseUp, early.record(2).baseDown}),
              (std::vector<int>{40, 60}));

    int list[] = {3, 8, 0};
    PGKeyTimeInfo two(list);
    EXPECT_EQ(two.count(), 2);
    EXPECT_EQ(two.keys()[1], 8);
    int none[] = {0, 4};
    PGKeyTimeInfo empty(none);
    EXPECT_EQ(empty.count(), 0);

    PGMouseTimeInfo mouse;
    PGKeyTimeCounter buttons(3, root);
    root.now = 1150;
    buttons.keyState(0, 1);
    root.now = 1170;
    mouse.update(pgPoint{7, 9}, buttons);
    EXPECT_EQ(mouse.position.x, 7);
    EXPECT_EQ(mouse.buttons.record(0).down, 20);
}

struct Calls : PGResponder {
    FakeClockRoot* root;
    int callCost = 0;
    std::vector<uint32_t> at;
    std::atomic<int> count{0};
    // What the call does to its own timer.
    enum { nothing, stopSelf, restartSelf, closeFrame } action = nothing;
    std::mutex lock; // timers of one frame call it from their own threads
    void timer(PGTimer* t) override {
        {
            std::lock_guard<std::mutex> hold(lock);
            at.push_back(root->now);
        }
        root->now += uint32_t(callCost);
        if (action == stopSelf) t->stopTimer();
        if (action == restartSelf && count == 0) t->setTimer(40, 0);
        if (action == closeFrame) frame()->close();
        ++count;
    }
};

struct Timers : ::testing::Test {
    FakeClockRoot root;
    PGThread* thread = nullptr;
    PGFrame* frame = nullptr;
    Calls* calls = new Calls;

    void SetUp() override {
        thread = root.getPGBase()->createThread();
        pgTake(thread);
        frame = thread->createFrame();
        pgTake(frame);
        calls->root = &root;
        frame->setResponder(calls);
    }
    void TearDown() override {
        // Whatever still waits gets its tick, so no thread outlives the test.
        root.ticks.free(1000);
        pgDrop(frame);
        pgDrop(thread);
    }
    void tick() { root.ticks.free(1); }
    // True once a stop has cleared the runnable's flag (read under its mutex).
    static bool flagCleared(pgThreadTimerRunnable* r) {
        return eventually([&] {
            r->mutex.lock();
            const bool cleared = r->running == 0;
            r->mutex.unlock();
            return cleared;
        });
    }
    bool threadWaiting() {
        return eventually([&] { return root.waiting == 1; });
    }
};

TEST_F(Timers, SlotsGrowByDoubling) {
    struct Case {
        unsigned long slot, size;
    } expected[] = {{0, 1}, {1, 2}, {2, 4}, {3, 4}, {4, 8}};
    for (Case const& c : expected) {
        PGTimer* t = frame->createTimer();
        EXPECT_EQ(t->slot(), c.slot);
        EXPECT_EQ(frame->timers().size(), c.size);
        EXPECT_EQ(t->useCount(), 1); // the table holds the only use
    }
}

TEST_F(Timers, RepeatingCadenceIsPeriodPlusCallTime) {
    PGTimer* t = frame->createTimer();
    calls->callCost = 10;
    ASSERT_TRUE(t->setTimer(40, 1));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(threadWaiting());
        tick();
        ASSERT_TRUE(eventually([&] { return calls->count == i; }));
    }
    EXPECT_EQ(calls->at, (std::vector<uint32_t>{40, 90, 140}));

    // A stop while the thread waits returns once that wait ends, and no call follows.
    ASSERT_TRUE(threadWaiting());
    pgThreadTimerRunnable* r = static_cast<PGThreadTimer*>(t)->runnable();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        t->stopTimer();
        stopped = true;
    });
    ASSERT_TRUE(flagCleared(r));
    EXPECT_FALSE(stopped); // still in the wait
    tick();
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(calls->count, 3);
}

TEST_F(Timers, OneShotCallsOnceAndRestartStopsFirst) {
    PGTimer* t = frame->createTimer();
    ASSERT_TRUE(t->setTimer(40, 0));
    ASSERT_TRUE(threadWaiting());
    tick();
    ASSERT_TRUE(eventually([&] { return calls->count == 1; }));
    t->stopTimer(); // the one-shot thread has ended: nothing to wait for
    EXPECT_EQ(root.waiting, 0);

    ASSERT_TRUE(t->setTimer(40, 1));
    ASSERT_TRUE(threadWaiting());
    // A second start stops the running thread first (its wait ends, no call), then starts anew.
    pgThreadTimerRunnable* r = static_cast<PGThreadTimer*>(t)->runnable();
    std::thread restarter([&] { t->setTimer(20, 0); });
    ASSERT_TRUE(flagCleared(r));
    tick();
    restarter.join();
    EXPECT_EQ(calls->count, 1);
    ASSERT_TRUE(threadWaiting());
    tick();
    ASSERT_TRUE(eventually([&] { return calls->count == 2; }));
}

TEST_F(Timers, StoppingFromItsOwnCallDoesNotDeadlock) {
    for (auto action : {Calls::stopSelf, Calls::closeFrame}) {
        calls->count = 0;
        calls->action = action;
        PGTimer* t = frame->createTimer();
        ASSERT_TRUE(t->setTimer(40, 1));
        ASSERT_TRUE(threadWaiting());
        tick();
        ASSERT_TRUE(eventually([&] { return calls->count == 1; }));
        // The thread ends by itself after its call: no further wait, no further call.
        ASSERT_TRUE(eventually([&] { return static_cast<PGThreadTimer*>(t)->running() == false; }));
        t->stopTimer(); // reaps the ended thread
        EXPECT_EQ(root.waiting, 0);
        EXPECT_EQ(calls->count, 1);
    }
    // Restarting from its own call: the old thread ends, the new one runs.
    calls->count = 0;
    calls->action = Calls::restartSelf;
    PGTimer* t = frame->createTimer();
    ASSERT_TRUE(t->setTimer(40, 1));
    ASSERT_TRUE(threadWaiting());
    tick();
    ASSERT_TRUE(eventually([&] { return calls->count == 1; }));
    ASSERT_TRUE(threadWaiting());
    tick();
    ASSERT_TRUE(eventually([&] { return calls->count == 2; }));
}

TEST_F(Timers, ClosingTheFrameStopsItsTimers) {
    frame->bufferFlags = pgBufferEnabled;
    frame->open();
    PGTimer* a = frame->createTimer();
    PGTimer* b = frame->createTimer();
    ASSERT_TRUE(a->setTimer(20, 1));
    ASSERT_TRUE(b->setTimer(20, 1));
    ASSERT_TRUE(eventually([&] { return root.waiting == 2; }));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        frame->close();
        closed = true;
    });
    // Each stop returns once its thread's wait ends; ticks keep coming until the close is done.
    while (!closed) {
        tick();
        std::this_thread::yield();
    }
    closer.join();
    EXPECT_FALSE(static_cast<PGThreadTimer*>(a)->running());
    EXPECT_FALSE(static_cast<PGThreadTimer*>(b)->running());
    EXPECT_EQ(frame->frameBuffer(), nullptr);
}

} // namespace

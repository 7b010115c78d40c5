// The previewer's thread machinery driven by a preview mode of the test's own: stages that
// advance in lock step, pause, resume and stop with several threads, the in-caller run under a
// level and time condition, the asynchronous process, and the scene's side. A watchdog turns a
// hang into a failure.
#include "render/previewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "instance/modules.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/lightwave_registration.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/test_support/render_instance.h"
#include "render/test_support/threads_module.h"

namespace {

// Aborts the test program when the test has not finished in time: a previewer that hangs fails.
class Watchdog {
public:
    explicit Watchdog(int seconds = 30)
        : guard([this, seconds] {
              std::unique_lock<std::mutex> lock(m);
              if (!cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return done; })) {
                  std::fprintf(stderr, "previewer test timed out: a wait never returned\n");
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_all();
        guard.join();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread guard;
};

// Polls until the condition holds; false after a few seconds.
bool eventually(std::function<bool()> const& condition) {
    for (int i = 0; i < 5000; i++) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

std::atomic<long> sequence{0};

// A mode with a number of stages of a number of work items each. Every item taken is recorded
// with its stage, its thread and a global sequence number. A stage of "endless" items ends only
// when a request interrupts it.
class TestMode : public PvMode {
public:
    struct Item {
        int level, thread;
        long seq;
    };

    TestMode(int stages, long items, int threads, std::atomic<int>* deaths = nullptr)
        : PvMode(0), stages(stages), items(items), threads(threads), deaths(deaths) {}
    ~TestMode() override {
        if (deaths) (*deaths)++;
    }

    const char* name() override { return "test"; }
    int status() override { return level; }
    int myThreads() override { return threads; }
    bool initStart() override {
        starts++;
        startBits = pendingBits;
        if (!PvMode::initStart()) return false;
        pendingBits = 0;
        if (failStart) return false;
        if (restartLevels) {
            level = 0;
            taken = 0;
        }
        return true;
    }
    bool run(RayRoot& root) override {
        (void)root;
        if (interrupted()) return false;
        long k = taken.fetch_add(1);
        if (k >= items) return false;
        std::lock_guard<std::mutex> lock(m);
        log.push_back({level, currentThread(), sequence.fetch_add(1)});
        return true;
    }
    bool initNextStage() override {
        // Ahead of the others: it waits for them at its own stage.
        if (level > previewer->currentLevel()) return true;
        if (level + 1 >= stages) return false;
        level++;
        taken = 0;
        return true;
    }

    long count(int atLevel) {
        std::lock_guard<std::mutex> lock(m);
        long n = 0;
        for (Item const& i : log)
            n += i.level == atLevel;
        return n;
    }
    long total() {
        std::lock_guard<std::mutex> lock(m);
        return static_cast<long>(log.size());
    }

    static int currentThread() { return threadIndex; }
    static thread_local int threadIndex;

    int stages;
    long items;
    int threads;
    std::atomic<int>* deaths;
    std::atomic<long> taken{0};
    std::mutex m;
    std::vector<Item> log;
    int starts = 0;
    uint32_t startBits = 0;
    bool failStart = false;
    bool restartLevels = false;
};
thread_local int TestMode::threadIndex = -1;

// The mode's items learn their thread from the ray root the previewer hands them.
class ThreadTrackingMode : public TestMode {
public:
    using TestMode::TestMode;
    bool run(RayRoot& root) override {
        threadIndex = root.threadNumber;
        return TestMode::run(root);
    }
};

class PreviewerTest : public ::testing::Test {
protected:
    PreviewerTest() : instance(nullptr, 4) {}
    // The instances get their animated scene from the LightWave library, registered before them.
    static void SetUpTestSuite() { registerLightWave(); }

    Scene& scene() { return instance.scene(); }
    Previewer& pv() { return scene().previewer(); }
    ThreadTrackingMode* attach(const char* view, int stages, long items, int threads) {
        auto* mode = new ThreadTrackingMode(stages, items, threads, &deaths);
        mode->pendingBits = 0; // no preview window to open here
        scene().setPreviewer(scene().findView(view, true), mode);
        return mode;
    }

    Watchdog watchdog;
    ThreadsModule threadsModule;
    RenderInstance instance;
    std::atomic<int> deaths{0};
};

TEST_F(PreviewerTest, WithoutModesNothingStarts) {
    EXPECT_TRUE(pv().start(nullptr));
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    EXPECT_EQ(pv().threads(), 0);
    pv().stop(); // nothing to stop
    EXPECT_EQ(pv().runState(), Previewer::stopped);
}

// An item of the animated scene that counts the updates that place it.
class CountedItem : public AnimObject {
public:
    explicit CountedItem(int* n) : placed(n) {}
    bool updateNeedsAdd(AnimAddData const&) override { return true; }
    int addToScene(AnimAddData const&) override {
        ++*placed;
        return 1;
    }
    int* placed;
};

// In animation mode a start first moves the animated scene to its time, once there is a mode to
// show it; without the mode flag, or without a mode, the scene is left alone.
TEST_F(PreviewerTest, AnimationModeUpdatesTheAnimatedSceneAtStart) {
    int placed = 0;
    ASSERT_NE(instance.w->ascene(), nullptr);
    instance.w->ascene()->add(new CountedItem(&placed));
    pv().flags.fetch_or(Previewer::flagAnimation);
    EXPECT_TRUE(pv().start(nullptr));
    EXPECT_EQ(placed, 0) << "no mode";
    attach("a", 1, 5, 1);
    pv().viewsChanged();
    EXPECT_TRUE(pv().start(nullptr));
    EXPECT_EQ(placed, 1);
    pv().stop();
    pv().flags.fetch_and(~Previewer::flagAnimation);
    EXPECT_TRUE(pv().start(nullptr));
    EXPECT_EQ(placed, 1) << "not in animation mode";
    pv().stop();
}

// Two views, several threads: each stage's items are all done before any item of a later stage,
// a mode already at a later stage waits for the other to get there, each mode runs only on its
// own threads, and when every stage is done the threads wait until the stop ends them.
TEST_F(PreviewerTest, StagesAdvanceInLockStep) {
    ThreadTrackingMode* a = attach("a", 3, 40, 4);
    ThreadTrackingMode* b = attach("b", 3, 25, 2);
    b->level = 1;
    EXPECT_EQ(pv().modeCount(), -1);
    ASSERT_TRUE(pv().start(nullptr));
    EXPECT_EQ(pv().runState(), Previewer::running);
    EXPECT_EQ(pv().threads(), 4);
    EXPECT_EQ(pv().modeCount(), 2);
    ASSERT_TRUE(eventually([&] { return a->total() == 120 && b->total() == 50; }));
    pv().stop();
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    EXPECT_EQ(pv().threads(), 0);

    for (int level = 0; level < 3; level++)
        EXPECT_EQ(a->count(level), 40) << level;
    EXPECT_EQ(b->count(1), 25);
    EXPECT_EQ(b->count(2), 25);
    long lastOf[3] = {-1, -1, -1}, firstOf[3] = {LONG_MAX, LONG_MAX, LONG_MAX};
    for (TestMode* m : {static_cast<TestMode*>(a), static_cast<TestMode*>(b)})
        for (auto const& i : m->log) {
            lastOf[i.level] = std::max(lastOf[i.level], i.seq);
            firstOf[i.level] = std::min(firstOf[i.level], i.seq);
        }
    EXPECT_LT(lastOf[0], firstOf[1]);
    EXPECT_LT(lastOf[1], firstOf[2]);
    for (auto const& i : b->log)
        EXPECT_LT(i.thread, 2);
    // Nothing more ran after the stop.
    EXPECT_EQ(a->total() + b->total(), 170);
}

// A pause waits until every thread has stopped working; the bits collected meanwhile reach the
// modes at the next start, which resumes the same threads.
TEST_F(PreviewerTest, PauseResumeAndStop) {
    ThreadTrackingMode* endless = attach("a", 1, LONG_MAX, 4);
    ThreadTrackingMode* other = attach("b", 1, LONG_MAX, 3);
    ASSERT_TRUE(pv().start(nullptr));
    EXPECT_EQ(endless->starts, 1);
    ASSERT_TRUE(eventually([&] { return endless->total() > 100 && other->total() > 100; }));

    pv().sceneNotify(16, Previewer::notifyPause, nullptr);
    EXPECT_EQ(pv().runState(), Previewer::paused);
    long frozen = endless->total() + other->total();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(endless->total() + other->total(), frozen);
    // Already paused: only the bits are kept.
    pv().sceneNotify(8, Previewer::notifyPause, nullptr);
    EXPECT_EQ(pv().runState(), Previewer::paused);

    ASSERT_TRUE(pv().start(nullptr));
    EXPECT_EQ(pv().runState(), Previewer::running);
    EXPECT_EQ(endless->starts, 2);
    EXPECT_EQ(endless->startBits, 16u | 8u);
    EXPECT_EQ(other->startBits, 16u | 8u);
    EXPECT_EQ(pv().threads(), 4);
    ASSERT_TRUE(eventually([&] { return endless->total() + other->total() > frozen + 100; }));

    // Asked to pause without waiting, the threads pause at the end of their round; the stop then
    // finds them paused and ends them.
    pv().pauseSignalSendButDontWait();
    EXPECT_EQ(pv().runState(), Previewer::running);
    pv().stop();
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    long ended = endless->total() + other->total();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(endless->total() + other->total(), ended);

    // Stopped, a pause request only collects its bits.
    pv().sceneNotify(2, Previewer::notifyPause, nullptr);
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    EXPECT_EQ(pv().pendingBits(), 2u);
}

// Stopping and holding keeps the automatic restart away until a start without a condition.
TEST_F(PreviewerTest, HeldPreviewDoesNotRestartByItself) {
    ThreadTrackingMode* mode = attach("a", 2, 10, 2);
    pv().sceneNotify(0, Previewer::notifyStopAndHold, nullptr);
    EXPECT_TRUE(pv().flags.load() & Previewer::flagHeld);
    EXPECT_TRUE(pv().autoRestartNow());
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    EXPECT_EQ(mode->starts, 0);

    ASSERT_TRUE(pv().start(nullptr));
    EXPECT_FALSE(pv().flags.load() & Previewer::flagHeld);
    ASSERT_TRUE(eventually([&] { return mode->total() == 20; }));
    pv().sceneNotify(0, Previewer::notifyStop, nullptr);
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    ASSERT_TRUE(pv().autoRestartNow());
    EXPECT_EQ(pv().runState(), Previewer::running);
    EXPECT_EQ(mode->starts, 2);
    pv().stop();
}

// The in-caller run returns once the watched mode has reached the level, or when every stage is
// done; a level above 5 counts as 5, and before the deadline the condition does not hold.
TEST_F(PreviewerTest, InCallerRunUntilTheCondition) {
    ThreadTrackingMode* mode = attach("a", 4, 30, 4);
    mode->restartLevels = true;
    Previewer::InterruptLevelTimeCondition atTwo(mode, 2, 0, scene());
    ASSERT_TRUE(pv().iterative(&atTwo, 1));
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    EXPECT_EQ(pv().threads(), 0);
    EXPECT_EQ(mode->level, 2);
    EXPECT_EQ(mode->count(0), 30);
    EXPECT_EQ(mode->count(1), 30);
    EXPECT_EQ(mode->count(2), 0);
    EXPECT_TRUE(pv().flags.load() & Previewer::flagHeld);

    Previewer::InterruptLevelTimeCondition beyond(mode, 9, 0, scene());
    EXPECT_EQ(beyond.level, 5);
    ASSERT_TRUE(pv().iterative(&beyond, 1));
    EXPECT_EQ(mode->level, 3); // every stage done
    EXPECT_EQ(mode->count(3), 30);

    // Until the clock passes the deadline the level does not count.
    instance.root.now = 1000;
    Previewer::InterruptLevelTimeCondition later(mode, 1, 500, scene());
    EXPECT_FALSE(later.interrupted());
    ASSERT_TRUE(pv().iterative(&later, 1));
    EXPECT_EQ(mode->level, 3);
    instance.root.now = 1500;
    EXPECT_TRUE(later.interrupted());
}

// A pause that waits for a condition the modes can no longer bring about (every stage is done,
// the deadline far off) still returns: the threads pause once nothing is left to do. Without a
// mode to watch, only the deadline counts.
TEST_F(PreviewerTest, PauseWithAConditionReturnsOnceAllIsDone) {
    ThreadTrackingMode* mode = attach("a", 2, 10, 3);
    ASSERT_TRUE(pv().start(nullptr));
    Previewer::InterruptLevelTimeCondition never(mode, 5, 1000000, scene());
    pv().sceneNotify(0, Previewer::notifyPause, &never);
    EXPECT_EQ(pv().runState(), Previewer::paused);
    EXPECT_EQ(mode->total(), 20);
    pv().stop();

    Previewer::InterruptLevelTimeCondition noMode(nullptr, 5, 0, scene());
    EXPECT_TRUE(noMode.interrupted());
    instance.root.now = 1000;
    Previewer::InterruptLevelTimeCondition noModeLater(nullptr, 5, 500, scene());
    EXPECT_FALSE(noModeLater.interrupted());
}

// A mode that cannot start fails the start and leaves the previewer stopped; so does a
// preview window that cannot open; so does a thread group that makes no thread.
TEST_F(PreviewerTest, StartFailures) {
    ThreadTrackingMode* mode = attach("a", 1, 5, 2);
    mode->failStart = true;
    EXPECT_FALSE(pv().start(nullptr));
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    mode->failStart = false;

    auto* fresh = new ThreadTrackingMode(1, 5, 2);
    scene().setPreviewer(scene().findView("b", true), fresh); // wants its window: none here
    EXPECT_FALSE(pv().start(nullptr));
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    fresh->pendingBits = 0;

    c_thread_base::CreateFunction real = c_thread_base::createThread;
    c_thread_base::createThread = [](pthread_t*, pthread_attr_t const*, void* (*)(void*), void*) {
        return 11;
    };
    EXPECT_FALSE(pv().start(nullptr));
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    c_thread_base::createThread = real;

    ASSERT_TRUE(pv().start(nullptr));
    ASSERT_TRUE(eventually([&] { return mode->total() == 5 && fresh->total() == 5; }));
    pv().stop();
}

// The scene's side: a view's mode is bound to it and the previewer, a replaced mode is deleted,
// a view deleted while its mode runs is first taken away from the preview threads.
TEST_F(PreviewerTest, SceneGivesModesToViews) {
    RenderView* a = scene().findView("a", true);
    ThreadTrackingMode* first = attach("a", 1, LONG_MAX, 2);
    EXPECT_EQ(first->view, a);
    EXPECT_EQ(first->previewer, &pv());
    EXPECT_EQ(a->previewMode(), first);
    EXPECT_EQ(a->previewerNotify(4), first);
    EXPECT_EQ(first->pendingBits, 4u);
    first->pendingBits = 0;
    ThreadTrackingMode* second = attach("a", 1, LONG_MAX, 2);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(a->previewMode(), second);
    ThreadTrackingMode* kept = attach("b", 1, LONG_MAX, 2);

    ASSERT_TRUE(pv().start(nullptr));
    ASSERT_TRUE(eventually([&] { return second->total() > 10 && kept->total() > 10; }));
    scene().delView("a");
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(pv().runState(), Previewer::paused);
    EXPECT_EQ(pv().modeCount(), -1);
    ASSERT_TRUE(pv().start(nullptr));
    EXPECT_EQ(pv().modeCount(), 1);
    long before = kept->total();
    ASSERT_TRUE(eventually([&] { return kept->total() > before + 10; }));
    // Stopping through the scene; then pausing through it does nothing.
    scene().stopPreviewer(0, 0);
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    scene().stopPreviewer(1, 1);
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    EXPECT_TRUE(scene().respond());
}

// Views made anew: the preview threads stop before the views and their modes go.
TEST_F(PreviewerTest, ResettingTheViewsStopsThePreview) {
    attach("a", 1, LONG_MAX, 3);
    attach("b", 1, LONG_MAX, 2);
    ASSERT_TRUE(pv().start(nullptr));
    scene().defaultsView();
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    EXPECT_EQ(deaths, 2);
    EXPECT_TRUE(pv().start(nullptr)); // no view has a mode now
    EXPECT_EQ(pv().threads(), 0);
}

// A previewer deleted with its scene stops its threads first.
TEST(PreviewerLifetime, SceneEndsRunningPreviewThreads) {
    Watchdog watchdog;
    ThreadsModule threadsModule;
    std::atomic<int> deaths{0};
    {
        RenderInstance instance(nullptr, 3);
        ASSERT_NE(instance.w->threadGroup(), nullptr);
        auto* mode = new ThreadTrackingMode(1, LONG_MAX, 3, &deaths);
        mode->pendingBits = 0;
        Scene& scene = instance.scene();
        scene.setPreviewer(scene.findView("a", true), mode);
        ASSERT_TRUE(scene.previewer().start(nullptr));
        ASSERT_TRUE(eventually([&] { return mode->total() > 10; }));
    }
    EXPECT_EQ(deaths, 1);
}

// A process runs on one thread of its own; a pause lets it go on, a stop ends it, and while a
// request is pending the scene tells long tasks to stop.
class TestProcess : public Previewer::Process {
public:
    TestProcess(std::atomic<int>& ends, std::atomic<bool>& ran) : ends(ends), ran(ran) {}
    ~TestProcess() override { ends++; }
    void init() override { inits++; }
    void run() override {
        while (!quit.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ran = true;
    }
    bool sceneNotify(uint32_t flags, int mode) override {
        (void)flags;
        notifies.push_back(mode);
        if (mode == 0) return true;
        quit = true;
        return false;
    }
    void exit() override { exits++; }

    std::atomic<int>& ends;
    std::atomic<bool>& ran;
    std::atomic<bool> quit{false};
    std::vector<int> notifies;
    int inits = 0;
    int exits = 0;
};

TEST_F(PreviewerTest, ProcessRunsOnItsOwnThread) {
    std::atomic<int> ends{0};
    std::atomic<bool> ran{false};
    auto* process = new TestProcess(ends, ran);
    ASSERT_TRUE(pv().startProcess(process));
    EXPECT_EQ(process->inits, 1);
    EXPECT_EQ(pv().runState(), Previewer::running);
    EXPECT_EQ(pv().process(), process);
    EXPECT_EQ(process->previewer.load(), &pv());
    EXPECT_TRUE(scene().respond());
    pv().setInterrupt(Previewer::requestPause, nullptr);
    EXPECT_FALSE(scene().respond());
    EXPECT_FALSE(scene().checkKeys());
    EXPECT_FALSE(pv().setInterrupt(Previewer::requestPause, nullptr));
    pv().setInterrupt(Previewer::requestNone, nullptr);

    pv().sceneNotify(1, Previewer::notifyPause, nullptr);
    EXPECT_EQ(process->notifies, std::vector<int>{0});
    EXPECT_FALSE(ran);
    process->release(); // the previewer keeps its own use

    // The process's thread has ended, and released the process, when the stop returns.
    pv().sceneNotify(0, Previewer::notifyStop, nullptr);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    EXPECT_EQ(pv().process(), nullptr);
}

} // namespace

// The octree upkeep that worker threads perform together: which octrees a frame keeps up, keepers
// that have nothing to keep, cycles of 1, 3 and 8 threads in which each octree is compacted once
// by one thread while threads that finished keep taking part, and a real frame whose octree is
// compacted between pixels.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/bitmap_multi_channel.h"
#include "core/threads.h"
#include "instance/modules.h"
#include "instance/test_support/script_run_fixture.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "sampling/scene_maintance.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "shapes/shape_plane_sphere.h"
#include "shading/blend.h"
#include "surfaces/surface_diffuse.h"
#include "lights/point_lights.h"

namespace {

// Runs body(thread) on n threads and waits for all of them, at most a minute: a run that does not
// end is a deadlock, which fails the test (the process ends, as the stuck threads still use the
// test's objects).
template <class F> void runThreads(int n, F body) {
    std::mutex m;
    std::condition_variable cv;
    int finished = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < n; t++)
        threads.emplace_back([&, t] {
            body(t);
            std::lock_guard<std::mutex> lock(m);
            finished++;
            cv.notify_all();
        });
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished == n; })) {
        std::fprintf(stderr, "upkeep run of %d threads did not end: deadlock\n", n);
        std::fflush(stderr);
        std::_Exit(1);
    }
    lock.unlock();
    for (std::thread& t : threads)
        t.join();
}

// Octrees that always ask for a clean-up; each compaction is counted, and two threads in one
// octree at once are caught.
struct FakeOctrees {
    static constexpr int count = 5;
    FakeOctrees() {
        for (int i = 0; i < count; i++) {
            trees[i] = new Octree(settings);
            list[i] = trees[i];
        }
    }
    ~FakeOctrees() {
        for (Octree* t : trees)
            delete t;
    }
    int indexOf(Octree const& tree) const {
        for (int i = 0; i < count; i++)
            if (trees[i] == &tree) return i;
        return -1;
    }

    OctreeBuildSettings settings;
    Octree* trees[count];
    Octree* list[count];
    std::atomic<int> defrags[count] = {};
    std::atomic<bool> busy[count] = {};
    std::atomic<int> overlaps{0};
    std::atomic<int> unknown{0};
};
FakeOctrees* fakes = nullptr;

bool fakeNeedsCleanup(Octree&) {
    return true;
}
void fakeDefrag(Octree& tree) {
    int i = fakes->indexOf(tree);
    if (i < 0) {
        fakes->unknown++;
        return;
    }
    if (fakes->busy[i].exchange(true)) fakes->overlaps++;
    std::this_thread::yield(); // room for a second thread to come in, were the list shared wrongly
    fakes->defrags[i]++;
    fakes->busy[i].store(false);
}

// The real octree's own question answered "yes" every time; the compactions are real.
std::atomic<int> realDefrags{0};
bool alwaysNeedsCleanup(Octree&) {
    return true;
}
void countedDefrag(Octree& tree) {
    realDefrags++;
    tree.defrag();
}
// Without a compaction of the test's own: the question is counted instead (asked once in a cycle,
// and by thread 0's poll).
bool countedNeedsCleanup(Octree&) {
    realDefrags++;
    return true;
}

size_t countOf(std::string const& text, std::string const& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        n++;
    return n;
}

// An instance with the threads module, so that its scene has a thread group.
class Maintenance : public ::testing::Test, public ScriptRun {
protected:
    void SetUp() override {
        threadsModule = new EasyThreadsModule;
        winstance::mods.slots[ModulesList::slotThreads] = threadsModule;
        threadsModule->initialize(&winstance::mods);
        ASSERT_TRUE(startInstance());
        ASSERT_NE(w->threadGroup(), nullptr);
    }
    Scene& scene() { return *w->scene(); }
    RenderView& view() { return *scene().getActiveView(); }
    ObjectHolder* group() { return scene().defaultHolder(); }
    void TearDown() override {
        if (w) {
            scene().exitRaytrace();
            group()->free();
        }
        stopInstance();
        winstance::mods.slots[ModulesList::slotThreads] = nullptr;
        threadsModule->destroy();
    }
    void addSphere() {
        group()->openForAdding(0);
        ASSERT_NE(group()->addObject(&ball, &plain, &opaque, 0), nullptr);
    }

    ShapeSphere ball{vec(0.0f, 0.0f, 5.0f), 1.0f};
    std::vector<ShapeSphere> pebbles; // placed in the group until the scene is torn down
    ShapeInfinitePlane floor{vec(0.0f, -1.0f, 0.0f), -1.0f};
    b_total opaque;
    SurfaceDefault plain;
    LightFarPoint light{};
    EasyThreadsModule* threadsModule = nullptr;
};

// Only octrees built with the ray cache (build flag 0x2) manage memory that can be compacted.
// Without one, every keeper is disabled: its poll stays false however often thread 0 asks, and
// its destructor returns at once although the run it names has other threads (which never come).
TEST_F(Maintenance, OnlyOctreesThatManageMemoryAreKeptUp) {
    struct Case {
        uint32_t flags;
        int kept;
    } cases[] = {
        {OctreeBuildSettings::flagCachedLeaves | OctreeBuildSettings::flagIncremental, 0},
        {0, 0},
        {OctreeBuildSettings::flagCachedLeaves | OctreeBuildSettings::flagRayCache |
             OctreeBuildSettings::flagIncremental,
         1},
        {OctreeBuildSettings::flagRayCache, 1},
    };
    addSphere();
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        scene().sett().octree.flags = c.flags;
        scene().flush(); // the next frame builds the octree anew, with these flags
        ASSERT_TRUE(scene().initRaytraceZ());
        ASSERT_NE(scene().maintenance(), nullptr);
        EXPECT_EQ(scene().maintenance()->count, c.kept);
        if (c.kept == 0) {
            runThreads(1, [&](int) {
                SceneMaintanceKeeper keeper(0, &scene(), 3);
                EXPECT_FALSE(keeper.enabled());
                for (int i = 0; i < 3 * maintance_helper::defaultPollPeriod; i++)
                    ASSERT_FALSE(keeper.need());
            });
        }
        scene().exitRaytrace();
        EXPECT_EQ(scene().maintenance(), nullptr);
    }
    // Outside a frame there is no record at all: the keeper is disabled as well.
    runThreads(1, [&](int) {
        SceneMaintanceKeeper keeper(0, &scene(), 2);
        EXPECT_FALSE(keeper.enabled());
        EXPECT_FALSE(keeper.need());
    });
}

// n threads work through items of different counts, polling between items. Thread 0 finds the
// octrees in need every pollPeriod + 2 polls; then every thread joins the cycle. After each cycle
// every octree has been compacted once per cycle so far, never by two threads at once. Thread 0
// has by far the most items, so most cycles come after the others finished: those take part from
// their keepers' destructors (else the run would never end).
TEST_F(Maintenance, AllThreadsMeetAndEachOctreeIsCompactedOncePerCycle) {
    const int period = 2, items = 10;
    for (int n : {1, 3, 8}) {
        SCOPED_TRACE(testing::Message() << n << " threads");
        FakeOctrees trees;
        fakes = &trees;
        ASSERT_TRUE(scene().initRaytraceZ());
        maintance_helper& h = *scene().maintenance();
        ASSERT_TRUE(h.setOctrees(trees.list, FakeOctrees::count));
        h.needsCleanup = &fakeNeedsCleanup;
        h.defragment = &fakeDefrag;
        h.pollPeriod = period;
        w->debugFlags |= 0x10;
        output();

        // Thread 0's polls: every period + 2 of them end in a cycle.
        const int itemsOfZero = 4 * (period + 2) * n * items;
        std::vector<int> cycles(n, 0);
        runThreads(n, [&](int t) {
            SceneMaintanceKeeper keeper(t, &scene(), n);
            EXPECT_TRUE(keeper.enabled());
            int mine = t == 0 ? itemsOfZero : t * items;
            for (int i = 0; i < mine; i++) {
                if (!keeper.need()) continue;
                keeper.doAll();
                cycles[t]++;
                // No cycle can start without this thread, and the last one has ended for all.
                for (int k = 0; k < FakeOctrees::count; k++)
                    EXPECT_EQ(trees.defrags[k].load(), cycles[t]) << "octree " << k;
            }
        });
        w->debugFlags &= ~0x10;
        std::string printed = output();

        int all = static_cast<int>(countOf(printed, "DBG scene maintance start \n"));
        EXPECT_EQ(cycles[0], itemsOfZero / (period + 2));
        // Each keeper's destructor takes part in one cycle at least.
        EXPECT_GE(all, cycles[0] + 1) << printed;
        for (int t = 1; t < n; t++)
            EXPECT_LT(cycles[t], cycles[0]) << "thread " << t;
        for (int k = 0; k < FakeOctrees::count; k++)
            EXPECT_EQ(trees.defrags[k].load(), all) << "octree " << k;
        EXPECT_EQ(trees.overlaps.load(), 0);
        EXPECT_EQ(trees.unknown.load(), 0);
        EXPECT_EQ(countOf(printed, "DBG scene maintance init \n"), static_cast<size_t>(all));
        EXPECT_EQ(countOf(printed, "DBG scene maintance exit \n"), static_cast<size_t>(all));
        // Only thread 0 speaks.
        EXPECT_EQ(countOf(printed, "DBG scene maintance ending "), 1u) << printed;
        EXPECT_NE(printed.find("DBG scene maintance ending 0\n"), std::string::npos) << printed;
        EXPECT_EQ(h.threadsToRun.load(), 0);
        scene().exitRaytrace();
        fakes = nullptr;
    }
}

// A frame whose ray-cache octree grows while it renders, compacted at every chance between
// pixels, shows exactly the picture of the same frame without upkeep. On one thread the cycles
// come every second pixel of both passes (the sampling and the antialiaser's); on three and on
// eight, thread 0 calls them while the other threads render. The compaction is the whole of it
// on the thread that takes the octree, or the octree's own with the links refreshed by every
// thread of the cycle, piece by piece.
TEST_F(Maintenance, CompactingBetweenPixelsLeavesThePictureAsItWas) {
    const int W = 40, H = 30;
    for (int i = 0; i < 24; i++)
        for (int j = 0; j < 24; j++)
            pebbles.emplace_back(vec(-6.0f + 0.5f * i, -0.85f, 2.0f + 0.5f * j), 0.15f);
    struct Case {
        int threads, leastDefrags;
    } cases[] = {{1, W * H / 2}, {3, 1}, {8, 1}};
    for (Case const& k : cases) {
        SCOPED_TRACE(testing::Message() << k.threads << " threads");
        // A new thread count starts the scene afresh: the scene is built after it.
        run("threads " + std::to_string(k.threads) + ";");
        group()->openForAdding(0);
        ASSERT_NE(group()->addObject(&floor, &plain, &opaque, 0), nullptr);
        ASSERT_NE(group()->addObject(&ball, &plain, &opaque, 0), nullptr);
        // A layer of small balls on the floor, so that the tree grows many leaves and links.
        for (ShapeSphere& b : pebbles)
            ASSERT_NE(group()->addObject(&b, &plain, &opaque, 0), nullptr);
        light.init(vec(-6.0f, -4.0f, 5.0f), rgb(0.8f, 0.8f, 0.8f));
        ASSERT_NE(group()->addLight(&light), nullptr);
        view().setRenderSize(W, H);
        view().cd.focalDistance = 30.0f;
        ASSERT_NE(scene().sett().octree.flags & OctreeBuildSettings::flagRayCache, 0u);
        std::vector<rgb> pictures[3];
        for (int upkeep = 0; upkeep < 3; upkeep++) {
            SCOPED_TRACE(upkeep == 0   ? "without upkeep"
                         : upkeep == 1 ? "compacted whole"
                                       : "links by pieces");
            scene().sh().octree()->octExit(nullptr); // built anew, it grows during the frame
            ASSERT_EQ(scene().initScreenRender(view()), 1) << output();
            maintance_helper* h = scene().maintenance();
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(h->count, 1);
            realDefrags = 0;
            if (upkeep) {
                h->pollPeriod = 0;
                h->needsCleanup = upkeep == 1 ? &alwaysNeedsCleanup : &countedNeedsCleanup;
                h->defragment = upkeep == 1 ? &countedDefrag : nullptr;
            }
            ASSERT_EQ(scene().doRender(view(), nullptr), 1) << output();
            BitmapMultiChannel* screen = view().screen();
            ASSERT_NE(screen, nullptr);
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    rgb c;
                    screen->getcol(x, y, &c);
                    pictures[upkeep].push_back(c);
                }
            // The pass ends with one cycle at least, from the keepers' destructors.
            if (upkeep)
                EXPECT_GE(realDefrags.load(), k.leastDefrags);
            else
                EXPECT_EQ(realDefrags.load(), 0);
            scene().exitRender(view());
        }
        int lit = 0;
        for (int u = 1; u < 3; u++) {
            ASSERT_EQ(pictures[0].size(), pictures[u].size());
            for (size_t i = 0; i < pictures[0].size(); i++) {
                EXPECT_EQ(pictures[0][i].r, pictures[u][i].r)
                    << "pixel " << i % W << "," << i / W << " upkeep " << u;
                EXPECT_EQ(pictures[0][i].g, pictures[u][i].g);
                EXPECT_EQ(pictures[0][i].b, pictures[u][i].b);
            }
        }
        for (size_t i = 0; i < pictures[0].size(); i++)
            if (pictures[0][i].r > 0.1f) lit++;
        // The picture shows something: the lit floor and sphere.
        EXPECT_GT(lit, W * H / 4);
    }
}

} // namespace

// Light maps in the animation mode: the camera rays follow the animated scene's camera over the
// frames of its range, every thread stopping while thread 0 moves the camera; the scene and the
// view's camera are given back at the frame they had.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <string>
#include <thread>
#include <vector>

#include "gi/photon_data.h"
#include "gi/photon_map_builder.h"
#include "gi/test_support/photon_scene.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/lightwave_registration.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "shapes/ray.h"

namespace {

TEST(ThreadMeeting, ThreadsMeetEachRoundAndNoneWaitsForOneThatLeft) {
    // Thread 0 writes a plain value between two meetings, the others read it after the second;
    // threads leave after different numbers of rounds.
    constexpr int threads = 5, rounds = 200;
    ThreadMeeting meeting;
    meeting.start(threads);
    int value = -1;
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            const int mine = t == 0 ? rounds : rounds - 37 * t;
            for (int r = 0; r < mine; ++r) {
                meeting.meet();
                if (t == 0) value = r;
                meeting.meet();
                if (value != r) wrong++;
            }
            meeting.leave();
        });
    for (std::thread& t : pool)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(value, rounds - 1);
}

// Thread creation that succeeds a given number of times and then fails.
std::atomic<int> creationsLeft{0};
int failingCreate(pthread_t* t, pthread_attr_t const* a, void* (*f)(void*), void* arg) {
    if (creationsLeft.fetch_sub(1) <= 0) return EAGAIN;
    return pthread_create(t, a, f, arg);
}

TEST(LightMapAnimation, FrameOfTheProgress) {
    struct Case {
        int32_t first, last, step;
        float progress;
        int32_t frame;
    } const cases[] = {
        {0, 50, 1, 0.0f, 0},   {0, 50, 1, 0.5f, 25}, {0, 50, 10, 0.5f, 30}, {10, 20, 5, 0.99f, 20},
        {10, 20, 5, 0.3f, 10}, {0, 50, 1, 1.0f, 50}, {5, 5, 1, 0.7f, 5},    {0, 50, 0, 0.5f, 25},
        {0, 50, 1, -1.0f, 0},  {3, 1, 2, 0.6f, 3},
    };
    for (Case const& c : cases)
        EXPECT_EQ(LightMapBuilder::frameAt(c.first, c.last, c.step, c.progress), c.frame)
            << c.first << " " << c.last << " " << c.step << " " << c.progress;
}

// A wall at z = 5 and a LightWave camera looking at it along +z, moving from x = -4 at frame 0 to
// x = 4 at frame 50 (a second at 50 frames a second); a 32 x 32 frame with a focal length of 32
// pixels sees 2.5 either side of the camera at the wall; the scene is at frame 10 (x = -2.4).
// Without the animation mode the points lie in the view of that frame; with it they spread over
// the frames' views. On one thread the camera reaches the end of the range (the progress grows by
// one count of 257 rays at a time); on several, thread 0 moves it as often as it gets to run, also
// when the group could start only some of the threads.
TEST(LightMapAnimation, TheRaysFollowTheCameraOverTheFrames) {
    struct Case {
        bool animated;
        int threads;
        int creations; // threads the group may create, -1 for any number
        float lo, hi;  // bounds of the points' x: below lo and above hi
        int firstFrame = 0;
        int sceneFrame = 10;
        float floor = -FLT_MAX; // no point left of it
    } const cases[] = {
        {false, 4, -1, -4.8f, 0.0f},
        {true, 1, -1, -6.0f, 6.0f},
        {true, 4, -1, -6.0f, -3.0f},
        {true, 4, 1, -6.0f, -3.0f}, // two threads run: thread 0 waits for the one there is
        // The range starts at frame 20 (x = -0.8, the wall seen from -3.3) while the scene sits at
        // frame 0 (x = -4): no thread's first rays look through the scene's own camera.
        {true, 4, -1, -3.0f, 1.0f, 20, 0, -3.35f},
    };
    // The instances get their LightWave scene from the library that registers it.
    registerLightWave();
    for (Case const& c : cases) {
        PhotonScene ps(c.threads);
        if (c.creations >= 0) {
            creationsLeft = c.creations;
            c_thread_base::createThread = failingCreate;
        }
        LightMapSurface wall;
        ps.geometry.plane(vec(0, 0, 5), vec(0, 0, -1), &wall);
        ps.settings().global.photons = 20000;
        ps.settings().globalBuildMode = 1;
        ps.settings().globalAuto.samples = 0;
        ps.settings().lmAnim = c.animated;
        AnimSceneLW& lw = *ps.run.w->ascene();
        LwscWriter s(5);
        s.line("FirstFrame " + std::to_string(c.firstFrame)).line("LastFrame 50");
        s.camera(0x30000000).line("NumChannels 6");
        s.line("Channel 0").envelope({{-4, 0, 3, 0, 0, 0, 0, 0, 0}, {4, 1, 3, 0, 0, 0, 0, 0, 0}});
        for (int i = 1; i < 6; ++i)
            s.line("Channel " + std::to_string(i)).envelope({{0, 0, 0, 0, 0, 0, 0, 0, 0}});
        s.line("FrameSize 32 32").line("ZoomFactor 2");
        ASSERT_EQ(lw.parseLwsc(s.text.c_str(), "pan.lws", 0), 1);
        lw.setFrame(c.sceneFrame, 0.0f);
        lw.addActiveCamera(ps.view(), true);
        ASSERT_NE(ps.view().camera(), nullptr);
        const float sceneX = -4.0f + 8.0f * static_cast<float>(c.sceneFrame) / 50.0f;
        ASSERT_NEAR(ps.view().cd.pos.x, sceneX, 1e-5f);

        const int built = ps.data().buildLightMap(ps.view(), &lw);
        c_thread_base::createThread = pthread_create;
        ASSERT_EQ(built, 1);
        float lo = FLT_MAX, hi = -FLT_MAX;
        ps.data().global.forEachPhoton([&](Photon* p) {
            lo = std::min(lo, p->position.x);
            hi = std::max(hi, p->position.x);
        });
        EXPECT_LT(lo, c.lo) << c.animated << " " << c.threads;
        EXPECT_GT(hi, c.hi) << c.animated << " " << c.threads;
        EXPECT_GT(lo, c.floor) << "a point seen through the scene's own camera";
        if (!c.animated) {
            EXPECT_GT(lo, -5.0f) << "the view of frame 10 only";
            EXPECT_LT(hi, 0.2f) << "the view of frame 10 only";
        }
        const bool animMode =
            ps.run.out.take().find("Reverse tracing global photons  (anim mode)") != std::string::npos;
        EXPECT_EQ(animMode, c.animated);
        // The scene and the view's camera are where they were.
        EXPECT_EQ(lw.frame, c.sceneFrame);
        EXPECT_NEAR(ps.view().cd.pos.x, sceneX, 1e-5f);
        ASSERT_NE(ps.view().camera(), nullptr);
        lw.defaults();
    }
}

} // namespace

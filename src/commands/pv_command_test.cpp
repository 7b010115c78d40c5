// The previewer command through the interpreter, over an instance whose views get windows that
// draw into memory and whose scene has a thread group for the preview threads.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bitmap/bitmap_multi_channel.h"
#include "instance/test_support/script_run_fixture.h"
#include "render/pv_raytrace.h"
#include "render/render_view.h"
#include "render/test_support/memory_pixels.h"
#include "render/test_support/threads_module.h"
#include "sampling/sampler_simple.h"

namespace {

class PreviewerCommands : public ::testing::Test, public ScriptRun {
protected:
    void SetUp() override { ASSERT_TRUE(startInstance(nullptr, nullptr, &pixels)); }
    void TearDown() override { stopInstance(); }

    Previewer& pv() { return w->scene()->previewer(); }
    RenderView& view() { return *w->scene()->getDefaultView(); }
    PvRaytrace* raytrace() { return static_cast<PvRaytrace*>(view().previewMode()); }
    // Runs a script that must succeed.
    void ok(const char* script) {
        int result = -1;
        std::string printed = run(script, &result);
        EXPECT_EQ(result, 0) << script << "\n" << printed;
    }

    ThreadsModule threads;
    MemoryPixels pixels;
};

// The modes and settings the sub-commands edit; modes this build lacks fail the statement.
TEST_F(PreviewerCommands, ModesAndSettings) {
    ok("pv raytrace;");
    ASSERT_NE(view().previewMode(), nullptr);
    EXPECT_STREQ(view().previewMode()->name(), "raytrace");
    EXPECT_EQ(raytrace()->startStep, 16);
    ok("pv raytrace 0,2;");
    EXPECT_EQ(raytrace()->startStep, 4);
    int result = 0;
    run("pv raytrace 1;", &result);
    EXPECT_EQ(result, 1) << "both numbers or none";
    EXPECT_EQ(raytrace()->startStep, 4);

    ok("pv setWeight 0.5; pv setDelay 0.25; pv setAutoRestart 0; pv setAnimMode 1;");
    EXPECT_EQ(view().previewMode()->weight, 0.5f);
    EXPECT_EQ(pv().refreshDelay, 250);
    EXPECT_EQ(pv().flags.load() & (Previewer::flagAutoRestart | Previewer::flagAnimation),
              static_cast<uint32_t>(Previewer::flagAnimation));
    ok("pv setAutoRestart 1; pv setAnimMode 0;");
    EXPECT_EQ(pv().flags.load() & (Previewer::flagAutoRestart | Previewer::flagAnimation),
              static_cast<uint32_t>(Previewer::flagAutoRestart));

    ok("pv none; pv setWeight 2;");
    EXPECT_EQ(view().previewMode(), nullptr);

    ok("pv rasterize;");
    ASSERT_NE(view().previewMode(), nullptr);
    EXPECT_STREQ(view().previewMode()->name(), "rasterize");
    EXPECT_EQ(view().previewMode()->flags, 0u);
    ok("pv rasterize 2;");
    EXPECT_EQ(view().previewMode()->flags, 2u);
    // The rasterised preview runs its stages in the interpreter's thread: status 3 once shown.
    ok("view size (30, 20); pv iterativeWaitLevel 3;");
    EXPECT_EQ(view().previewMode()->status(), 3);
    EXPECT_NE(view().screenRgb(), nullptr);
    ok("pv raycast;");
    EXPECT_STREQ(view().previewMode()->name(), "raycast");
    EXPECT_EQ(view().previewMode()->flags, 1u) << "hit positions unless told otherwise";
    ok("pv raycast 0; pv iterativeWaitLevel 3;");
    EXPECT_EQ(view().previewMode()->flags, 0u);
    EXPECT_EQ(view().previewMode()->status(), 3);
    ok("pv none;");
}

// The fly command reads its optional numbers and flies the current view; a view without a
// window has nothing to steer and says so.
TEST_F(PreviewerCommands, FlyNeedsAWindow) {
    stopInstance();
    ASSERT_TRUE(startInstance(nullptr, nullptr, nullptr));
    int result = -1;
    std::string printed = run("pv flayer 0, 1, 0.5; pv flayer;", &result);
    EXPECT_EQ(result, 0) << printed;
    EXPECT_EQ(printed,
              "**! View has no frame. Cannot start flayer.\n**! View has no frame. Cannot start flayer.\n");
    EXPECT_EQ(run("pv flayer 0, x;", &result).find("Flayer"), std::string::npos);
    EXPECT_EQ(result, 1) << "a bad number ends the statement before any flight";
    stopInstance();
    ASSERT_TRUE(startInstance(nullptr, nullptr, &pixels));
}

// Start, stop, automatic restart and pauses; scene and view commands pause a running preview
// and hand the view its news.
TEST_F(PreviewerCommands, StartStopRestartAndPause) {
    ok("pv setAutoRestart 0; pv on;");
    EXPECT_EQ(pv().runState(), Previewer::running);
    EXPECT_TRUE(pv().flags.load() & Previewer::flagAutoRestart);
    EXPECT_STREQ(view().previewMode()->name(), "raytrace");

    ok("pv stop;");
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    ok("pv restart;");
    EXPECT_EQ(pv().runState(), Previewer::stopped) << "held by the stop";
    ok("pv start;");
    EXPECT_EQ(pv().runState(), Previewer::running);
    ok("pv pause;");
    EXPECT_EQ(pv().runState(), Previewer::paused);
    ok("pv restart;");
    EXPECT_EQ(pv().runState(), Previewer::running);

    // A view command pauses every previewer and gives the view bit 4.
    ok("view size (20, 10);");
    EXPECT_EQ(pv().runState(), Previewer::paused);
    EXPECT_EQ(view().previewMode()->pendingBits & 4u, 4u);
    ok("pv pauseSignal; pv stop;");
    EXPECT_EQ(pv().runState(), Previewer::stopped);
}

// The console starts the preview again before it waits for a line and after every line, and
// its prompt marks the view that takes part in the running preview.
TEST_F(PreviewerCommands, ConsoleRestartsThePreview) {
    stopInstance();
    std::string typed = "pv pause;\n"
                        "echo 'paused';\n";
    FILE* in = fmemopen(&typed[0], typed.size(), "r");
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(startInstance(in, nullptr, &pixels));
    ok("view size (24, 16); pv on; pv pause;");
    ASSERT_EQ(pv().runState(), Previewer::paused);
    EXPECT_EQ(parser->interactive(), 1);
    EXPECT_EQ(pv().runState(), Previewer::running) << "restarted after the line that paused it";
    EXPECT_EQ(output(), "W::+>W::+>paused\nW::+>");
    ok("pv stop;");
    stopInstance();
    std::fclose(in);
    ASSERT_TRUE(startInstance(nullptr, nullptr, &pixels));
}

// Waiting for a level: in the interpreter's thread, and on the preview threads with a pause
// once the level is reached. A new size reaches the preview at its next start.
TEST_F(PreviewerCommands, WaitLevelsRefineTheView) {
    ok("view size (40, 30); pv raytrace; pv iterativeWaitLevel 9;");
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    EXPECT_EQ(raytrace()->status(), 5);
    ASSERT_NE(view().screen(), nullptr);
    EXPECT_EQ(view().screen()->width(), 40);

    ok("view size (24, 16); pv start; pv waitLevel 5;");
    EXPECT_EQ(pv().runState(), Previewer::paused);
    EXPECT_EQ(raytrace()->status(), 5);
    EXPECT_EQ(raytrace()->sampler->currentStep(), 1);
    EXPECT_EQ(view().screen()->width(), 24);
    EXPECT_EQ(view().screen()->height(), 16);
    ok("pv stop;");
}

// A render on the previewer's thread leaves the interpreter free; the next render command waits
// for it (interrupting it) before it starts its own.
TEST_F(PreviewerCommands, RenderOnThePreviewerThread) {
    ok("view size (32, 24); pv render;");
    for (int i = 0; i < 5000 && pv().runState() != Previewer::stopped; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(pv().runState(), Previewer::stopped);
    ASSERT_NE(view().screen(), nullptr);
    EXPECT_EQ(view().screen()->width(), 32);
    ok("pv render; render;");
    EXPECT_EQ(pv().runState(), Previewer::stopped);
    EXPECT_EQ(pv().process(), nullptr);
}

// Without a window the ray-traced preview cannot start.
TEST_F(ScriptRunTest, PreviewerWithoutAWindowDoesNotStart) {
    int result = -1;
    std::string printed = run("pv on;", &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(printed.find("**! Failed to create previewer thread\n"), std::string::npos) << printed;
    EXPECT_EQ(w->scene()->previewer().runState(), Previewer::stopped);
}

} // namespace

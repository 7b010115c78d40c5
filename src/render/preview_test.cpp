/*
 * Checks a view's preview without opening a window: how it scales and offsets image coordinates,
 * and what it writes and returns for progress, pauses and key checks. A fixture builds a render
 * instance for each test and takes the preview from its default view. The tests set the instance's
 * clock by hand, call the preview, then take the collected output; taking empties it, so each
 * expectation sees just the text written since the last take. Stop requests come from a clock
 * hook, another thread or a close-later call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/pgui/pg_types.h"
#include "render/preview.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/test_support/render_instance.h"

namespace {

// What a progress line shows: a shorter line redrawn in place is padded with blanks.
std::string shown(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Member order matters: the view reference comes from the scene of run, and the preview reference
// from that view.
struct PreviewOfDefaultView : ::testing::Test {
    RenderInstance run;
    RenderView& view = *run.scene().getDefaultView();
    Preview& preview = view.preview;
};

TEST_F(PreviewOfDefaultView, WindowScaleFollowsTheLargestSide) {
    // The rows fit a width limit of 1280 with the ratio rounded up: 1281 already needs scale 2,
    // and 3841 needs 4. Sizes are then divided with truncation, so 1281 / 2 gives 640.
    struct Case {
        ScreenWindow window;
        int scale, width, height;
    } cases[] = {
        {{0, 1920, 0, 1080}, 2, 960, 540},  {{0, 1281, 0, 10}, 2, 640, 5},   {{0, 640, 0, 480}, 1, 640, 480},
        {{100, 740, 50, 530}, 1, 640, 480}, {{0, 3841, 0, 100}, 4, 960, 25},
    };
    for (Case const& c : cases) {
        preview.setWindow(c.window);
        EXPECT_EQ(preview.scale(), c.scale) << c.window.x1;
        EXPECT_EQ(preview.width(), c.width) << c.window.x1;
        EXPECT_EQ(preview.height(), c.height) << c.window.x1;
        EXPECT_EQ(preview.offsetX(), c.window.x0);
    }
    preview.setMax(0, 0);
    EXPECT_EQ(preview.maxWidth(), 0);
    EXPECT_EQ(preview.maxHeight(), 1);
    preview.setWindow(ScreenWindow{0, 3000, 0, 3000});
    EXPECT_EQ(preview.scale(), 1);
    // 960 is left over from the last table row, 3841 / 4.
    EXPECT_EQ(preview.width(), 960) << "a switched-off window is not resized";
    preview.open(0);
    EXPECT_FALSE(preview.opened());
    // A largest size at the end of the int range (sett previewSize of a huge height) leaves the
    // other side to decide the scale; the rounding up must not overflow.
    preview.setMax(255, 2147483647);
    preview.setWindow(ScreenWindow{0, 640, 0, 480});
    // 640 / 255 is about 2.5, rounded up to 3; then 640 / 3 = 213 and 480 / 3 = 160.
    EXPECT_EQ(preview.scale(), 3);
    EXPECT_EQ(preview.width(), 213);
    EXPECT_EQ(preview.height(), 160);
}

TEST_F(PreviewOfDefaultView, ImagePixelsToWindowPixels) {
    preview.setWindow(ScreenWindow{10, 2570, 20, 1460}); // 2560 x 1440: scale 2
    ASSERT_EQ(preview.scale(), 2);
    // Both edges are scaled and then subtracted, so the height is 3 although 5 / 2 would give 2.
    pgRect r{14, 21, 7, 5};
    preview.imageToFrameCoords(r);
    EXPECT_EQ(r.x, 2);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 3);  // (21 - 10) / 2 - 2
    EXPECT_EQ(r.height, 3); // (26 - 20) / 2 - 0
    // Only pixels whose offset from the window's corner is a multiple of the scale land on the
    // grid: 14 - 10 = 4 does, 15 - 10 = 5 does not.
    pgPoint shown{14, 22}, hidden{15, 22};
    EXPECT_TRUE(preview.imageToFrameCoordsGrid(shown));
    EXPECT_EQ(shown.x, 2);
    EXPECT_EQ(shown.y, 1);
    EXPECT_FALSE(preview.imageToFrameCoordsGrid(hidden));
}

TEST_F(PreviewOfDefaultView, ProgressLinesAtMostEveryHalfSecond) {
    const uint32_t t = run.root.now;
    run.out.take();
    EXPECT_TRUE(preview.donePercent(-1.0f, 0));
    EXPECT_EQ(run.out.take(), "") << "the reset prints nothing";
    EXPECT_FALSE(preview.donePercent(0.0f, 0));
    EXPECT_EQ(run.out.take(), "*** Done 0%");
    // Only 200 ms after the 0% line, so this call stays silent; at 700 ms a line is due again. The
    // return value does not tell whether a line was printed: it is false here and for 0%.
    run.root.now = t + 200;
    EXPECT_FALSE(preview.donePercent(0.1f, 0));
    EXPECT_EQ(run.out.take(), "");
    run.root.now = t + 700;
    EXPECT_TRUE(preview.donePercent(0.2f, 0));
    EXPECT_EQ(run.out.take(), "*** Done 20%");
    // A smaller fraction starts a new task: nothing printed.
    run.root.now = t + 800;
    EXPECT_TRUE(preview.donePercent(0.1f, 0));
    EXPECT_EQ(run.out.take(), "");
    // The fraction is capped at 100%. The line appears although the clock has not moved, because
    // the new task does not wait out the old interval.
    EXPECT_FALSE(preview.donePercent(1.5f, 0));
    EXPECT_EQ(run.out.take(), "*** Done 100%");
}

TEST_F(PreviewOfDefaultView, ProgressTimesAfterThreeSeconds) {
    const uint32_t t = run.root.now;
    preview.donePercent(-1.0f, 0);
    run.root.now = t + 1000;
    preview.donePercent(0.25f, 3);
    EXPECT_EQ(run.out.take(), "*** Done 25%") << "no times before 3 s";
    run.root.now = t + 4000;
    preview.donePercent(0.5f, 3);
    // Elapsed 4 s; 4 s gave 0.25 at the previous call: 4 / 0.25 - 4 = 12 s remain.
    EXPECT_EQ(run.out.take(), "*** Done 50% elapsed: 00:00:04 remaining: 00:00:12");
    run.root.now = t + 4600;
    preview.donePercent(1.0f, 1);
    // The estimate uses the previous call's fraction, 0.5, not the current 1.0; the 4.6 s left are
    // cut to whole seconds.
    EXPECT_EQ(shown(run.out.take()), "*** Done 100% remaining: 00:00:04"); // 4.6 / 0.5 - 4.6
    run.root.now = t + 5200;
    preview.donePercent(1.0f, 1);
    EXPECT_EQ(shown(run.out.take()), "*** Done 100%") << "nothing remains once the previous call said done";

    ProgressPercent p(run.w);
    progress first{-1.0f, 0, 0, 0, nullptr}, passes{0.5f, 2, 3, 0, "photons"};
    p.donePercent(*run.stream, first);
    p.donePercent(*run.stream, passes);
    EXPECT_EQ(run.out.take(), "*** Done 50% Pass 2/3 photons ");
}

TEST_F(PreviewOfDefaultView, PauseCountsDownOrWaitsForTheKeyCheck) {
    run.out.take();
    const uint32_t t = run.root.now;
    EXPECT_TRUE(preview.pause(-100, "ignored"));
    EXPECT_EQ(run.out.take(), "") << "a negative time waits silently";
    EXPECT_GE(run.root.now - t, 100u);

    EXPECT_TRUE(preview.pause(50, nullptr));
    std::string text = run.out.take();
    EXPECT_EQ(text.rfind("--- Waiting 0.05 seconds ...", 0), 0u) << text;
    EXPECT_NE(text.find("*** Continuing after pause ...\n"), std::string::npos) << text;

    // Time 0 waits until a key check says stop: here Control-C after five waits.
    run.root.user = run.stream;
    run.root.onWait = [](ManualClockRoot& r) {
        if (r.waits == 5) static_cast<PGTextStream*>(r.user)->interrupt(PGTextStream::si_user);
    };
    // Zeroed so that the hook's fifth wait is counted from this pause, not from the earlier ones.
    run.root.waits = 0;
    EXPECT_FALSE(preview.pause(0, "until closed"));
    EXPECT_EQ(run.root.waits.load(), 5);
    text = run.out.take();
    EXPECT_EQ(text.rfind("--- Close preview window or press Ctrl+C to continue.", 0), 0u) << text;
    EXPECT_NE(text.find("*** Continuing after pause ..."), std::string::npos);
}

TEST_F(PreviewOfDefaultView, KeyCheckStopsALongTask) {
    // A task of many work items checks the keys after each; Control-C arrives from another
    // thread while it runs.
    std::atomic<long> done{0};
    // Interrupting only once done has reached 1000 is what guarantees the lower bound on i below.
    std::thread user([&] {
        while (done.load() < 1000)
            std::this_thread::yield();
        run.stream->interrupt(PGTextStream::si_user);
    });
    // Still fits a 32-bit long, whose largest value is 2147483647.
    const long items = 2000000000L;
    long i = 0;
    bool stopped = false;
    for (; i < items; ++i) {
        done.store(i);
        if (!preview.donePercentAndKeys(float(i) / float(items), 0)) {
            stopped = true;
            break;
        }
    }
    user.join();
    EXPECT_TRUE(stopped);
    EXPECT_GE(i, 1000);
    EXPECT_LT(i, items);
    EXPECT_TRUE(preview.checkKeys()) << "one interrupt stops one check";

    // A close-later request stops exactly one check too.
    preview.setCloseLater(1);
    EXPECT_FALSE(preview.checkKeys());
    EXPECT_TRUE(preview.checkKeys());
}

} // namespace

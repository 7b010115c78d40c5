#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>

#include "bitmap/bitmap_types.h"
#include "platform/pg_thread.h"
#include "platform/pgui/pg_headless_frame.h"
#include "platform/pgui/pg_image.h"
#include "platform/px_base.h"
#include "platform/text_stream.h"
#include "render/preview.h"
#include "render/render_view.h"
#include "render/sampling_diagnostics_display.h"
#include "render/scene.h"
#include "render/test_support/render_instance.h"

namespace {

// A root whose windowing base makes headless toolkit frames, so pixel frames run without X.
struct HeadlessRoot : MultLinux {
    PGBase* createPGBase() override { return new PGLinuxBase(*this); }
    ~HeadlessRoot() override { exit(); }
};

// A preview whose user always answers "go on" at once, so pauses end immediately.
struct ImpatientPreview : Preview {
    using Preview::Preview;
    bool checkKeys() override { return false; }
};

struct Grey {
    double mean = 0, spread = 0;
};

// Mean and standard deviation of a column of a frame's grey pixels.
Grey column(PGImage const& image, int x, int rows) {
    double s = 0, s2 = 0;
    for (int y = 0; y < rows; y++) {
        double g = image.getPixel(pgPoint{x, y}) & 0xff;
        s += g;
        s2 += g * g;
    }
    Grey r;
    r.mean = s / rows;
    r.spread = std::sqrt(std::max(0.0, s2 / rows - r.mean * r.mean));
    return r;
}

// The bitmap split shown in a preview: the cells are drawn over the picture and the 5000 red
// points drawn from the distribution fall where the picture is bright.
TEST(SamplingDiagnosticsDisplay, BitmapSplitDrawsPointsWhereThePictureIsBright) {
    RenderInstance run;
    PXBase pixels{&run.root};
    PXFrame frame{&pixels};
    frame.setStackUseCount();
    RenderView& view = *run.scene().getDefaultView();
    ImpatientPreview preview{view, &frame, "test"};
    BitmapFloatRGB b;
    b.alloc(96, 48);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 96; x++)
            b.putcol(x, y, x < 32 ? rgb(0.9f, 0.9f, 0.9f) : rgb(0.0f, 0.0f, 0.0f));
    bitmapSplitDemonstration(b, preview, 6);
    ASSERT_TRUE(preview.opened());
    PGImage* window = preview.frameRaster()->getImage();
    int redLeft = 0, redRight = 0;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 96; x++)
            if ((window->getPixel(pgPoint{x, y}) & 0xffffff) == 0xff0000) (x < 32 ? redLeft : redRight)++;
    EXPECT_GT(redLeft, 300);
    EXPECT_LT(redRight, redLeft / 20) << "the black two thirds hold no importance";
    // The trace names the cuts and the leaves.
    std::string out = run.out.take();
    EXPECT_NE(out.find(" v="), std::string::npos);
    EXPECT_NE(out.find("contr="), std::string::npos);
}

// A text stream that keeps what was written, readable from another thread.
struct KeptText : PGTextStreamBuffer {
    void onFlush(const char* line, int reason) override {
        if (reason != flushEndLine) return;
        std::lock_guard<std::mutex> hold(lock);
        text += line;
        text += '\n';
    }
    std::string get() {
        std::lock_guard<std::mutex> hold(lock);
        return text;
    }
    std::mutex lock;
    std::string text;
};

// A pixel-frame base that remembers the frames it made (the test holds a use of each).
struct RecordingBase : PXBase {
    using PXBase::PXBase;
    PXFrame* createFrame() override {
        PXFrame* f = PXBase::createFrame();
        pgTake(f);
        std::lock_guard<std::mutex> hold(lock);
        made.push_back(f);
        return f;
    }
    ~RecordingBase() override {
        for (PXFrame* f : made)
            pgDrop(f);
    }
    std::mutex lock;
    std::vector<PXFrame*> made;
};

template <class F> bool eventually(F condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

void pressClose(PXFrame* frame) {
    static_cast<PGHeadlessFrame*>(static_cast<PXPgFrame*>(frame)->toolkitFrame())->closeEvent();
}

// Importance scaling: every column estimates the same lobe (mean 2/pi, shown as grey
// (2/pi)^(1/2.2) = 0.81), but with falling importance the sampler takes fewer samples, so the
// right columns are noisier (and, shown through the concave gamma, darker on average). One line of figures
// every 40 columns, then the total; the frame stays until the user closes it.
TEST(SamplingDiagnosticsDisplay, ImportanceScalingTradesSamplesForNoise) {
    HeadlessRoot root;
    RecordingBase base{&root};
    KeptText out;
    out.setStackUseCount();
    bool opened = false;
    std::thread task([&] { opened = importanceScaleSamplesTest(out, base, root); });
    bool finished = eventually([&] { return out.get().find("totalSamples=") != std::string::npos; });
    std::vector<PXFrame*> frames;
    {
        std::lock_guard<std::mutex> hold(base.lock);
        frames = base.made;
    }
    Grey left, right;
    if (finished && frames.size() == 1 && frames[0]->getFrameRaster()) {
        PGImage* image = frames[0]->getFrameRaster()->getImage();
        left = column(*image, 0, 400);
        right = column(*image, 760, 400);
    }
    for (PXFrame* f : frames)
        pressClose(f);
    task.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(opened);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NEAR(left.mean, 0.81 * 255, 8.0);
    EXPECT_GT(right.spread, 1.5 * left.spread) << left.spread << " " << right.spread;

    std::string text = out.get();
    std::vector<int> counts;
    for (size_t at = text.find(" s="); at != std::string::npos; at = text.find(" s=", at + 1))
        counts.push_back(std::atoi(text.c_str() + at + 3));
    ASSERT_EQ(counts.size(), 20u);
    EXPECT_EQ(counts.front(), 100) << "full importance keeps the full count";
    EXPECT_LT(counts.back(), counts.front());
    for (size_t i = 1; i < counts.size(); i++)
        EXPECT_LE(counts[i], counts[i - 1]);
}

// The sequence plots: 2000 points of a low-discrepancy set fill the square evenly (each of 16
// blocks holds close to its 125 points, far closer than chance would).
TEST(SamplingDiagnosticsDisplay, SequencePlotsFillTheSquareEvenly) {
    HeadlessRoot root;
    for (bool hammersley : {true, false}) {
        PXFrame* frame = showSequence(*root.getPXBase(), hammersley, 1, false);
        ASSERT_NE(frame, nullptr);
        PGImage* image = frame->getFrameRaster()->getImage();
        int blocks[16] = {};
        int lit = 0;
        for (int y = 0; y < 400; y++)
            for (int x = 0; x < 400; x++)
                if ((image->getPixel(pgPoint{x, y}) & 0xffffff) == 0xffffff) { // one stratum: white
                    lit++;
                    blocks[(y / 100) * 4 + x / 100]++;
                }
        EXPECT_GT(lit, 1900) << hammersley; // a few points may share a pixel
        for (int b : blocks)
            EXPECT_NEAR(b, lit / 16, 12) << hammersley;
        frame->close();
        pgDrop(frame);
    }
}

// The wait for the user ends when a frame's close button is pressed.
TEST(SamplingDiagnosticsDisplay, TheWaitEndsWhenAFrameIsClosed) {
    HeadlessRoot root;
    PXFrame* frame = root.getPXBase()->createFrame();
    pgTake(frame);
    frame->setSize(pgSize{8, 8});
    ASSERT_TRUE(frame->open());
    auto* window = static_cast<PGHeadlessFrame*>(static_cast<PXPgFrame*>(frame)->toolkitFrame());
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        window->closeEvent();
    });
    auto start = std::chrono::steady_clock::now();
    waitForFrames(root, &frame, 1, 100000000);
    user.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    frame->close();
    pgDrop(frame);
}

} // namespace

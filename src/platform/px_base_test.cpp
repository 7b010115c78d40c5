/*
 * Runs pixel frames against headless toolkit windows and checks opening, drawing, input and
 * resizing. The fixture holds one use of a closed 8 x 6 frame, and each test opens it, which
 * starts the window's thread. Input is fed in on the toolkit side and read back on the pixel side.
 */
#include <gtest/gtest.h>

#include "platform/mult_base.h"
#include "platform/pg_thread.h"
#include "platform/pgui/pg_headless_frame.h"
#include "platform/pgui/pg_image.h"
#include "platform/px_base.h"

#include <thread>

namespace {

// A root whose windowing base makes headless toolkit frames, so pixel frames run without X.
struct HeadlessRoot : MultLinux {
    PGBase* createPGBase() override { return new PGLinuxBase(*this); }
    // Shuts down here, while the override above still applies; from the base destructor a virtual
    // call would no longer reach it.
    ~HeadlessRoot() override { exit(); }
};

struct PixelFrames : ::testing::Test {
    HeadlessRoot root;
    PXFrame* frame = nullptr;
    void SetUp() override {
        frame = root.getPXBase()->createFrame();
        // createFrame() returns a use count of 0; this use is given back in TearDown(), before the
        // root member goes.
        pgTake(frame);
        frame->setSize(pgSize{8, 6});
    }
    void TearDown() override { pgDrop(frame); }
    PGHeadlessFrame* window() {
        return static_cast<PGHeadlessFrame*>(static_cast<PXPgFrame*>(frame)->toolkitFrame());
    }
};

TEST_F(PixelFrames, OpenShowsTheToolkitBufferAndCloseIsOnce) {
    PXEvent e;
    frame->getKeyEvent(e);
    EXPECT_EQ(e.type, 0);
    ASSERT_TRUE(frame->open());
    EXPECT_FALSE(frame->open());
    ASSERT_NE(window(), nullptr);
    // Drawing into the pixel frame draws into the toolkit frame's buffer.
    EXPECT_EQ(frame->frameBuffer(), window()->frameBuffer());
    frame->getFrameRaster()->plot(pgPoint{2, 3}, 0xff00ff00u);
    EXPECT_EQ(window()->frameBuffer()->getImage()->getPixel(pgPoint{2, 3}), 0xff00ff00u);
    EXPECT_EQ(frame->getKeyCounters()->keyGet(), 0);

    // The 20 ms push asks the window to repaint exactly what was drawn.
    PGHeadlessFrame* w = window();
    // Opening may already have asked for a repaint, so the count is compared with its value here,
    // not with zero.
    const int before = w->requests().count;
    for (int i = 0; i < 2000000 && w->requests().count == before; ++i)
        std::this_thread::yield();
    ASSERT_GT(w->requests().count, before);
    pgRect r = w->requests().last;
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.width, r.height}), (std::vector<int>{2, 3, 1, 1}));

    frame->close();
    EXPECT_EQ(static_cast<PXPgFrame*>(frame)->toolkitFrame(), nullptr);
    frame->close(); // only clears the counters
}

TEST_F(PixelFrames, InputIsQueuedAndCounted) {
    ASSERT_TRUE(frame->open());
    PGFrame* w = window();
    w->keyEvent(65, 1);
    w->keyEvent(65, 0);
    PXInputCounters* c = frame->getKeyCounters();
    EXPECT_EQ(c->keys.entry(65)->state, 0);
    EXPECT_EQ(c->keyGet(), 65);
    // The release of key 65 was not queued as typed, so one press gives one result.
    EXPECT_EQ(c->keyGet(), 0);
    EXPECT_EQ(c->lastPressedKey, 0);

    pgMouseState m;
    m.position = pgPoint{3, 4};
    m.buttons[2] = 1;
    w->mouseEvent(m);
    pgPoint p;
    frame->getMousePosition(p);
    EXPECT_EQ(p.x, 3);
    PXEvent e;
    frame->getKeyEvent(e);
    EXPECT_EQ((std::vector<int>{e.type, e.code, e.pressed}), (std::vector<int>{2, 2, 1}));

    // 130 unread events: only the last 2 are seen.
    for (int i = 0; i < 130; ++i)
        w->keyEvent(pgKey(i), 1);
    // After 128 appends the ring's write index is back at the read index, so 130 - 128 = 2 events
    // remain, codes 128 and 129.
    int seen = 0, last = -1;
    for (frame->getKeyEvent(e); e.type; frame->getKeyEvent(e)) {
        ++seen;
        last = e.code;
    }
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(last, 129);

    // The close button is reported once; the window stays.
    w->closeEvent();
    EXPECT_TRUE(frame->closePressed());
    EXPECT_FALSE(frame->closePressed());
    EXPECT_TRUE(w->stateFlags & pgStateOpen);

    frame->resize(pgSize{20, 10});
    frame->getMousePosition(p);
    // A resize puts the mouse at the centre: 20 / 2 and 10 / 2.
    EXPECT_EQ((std::vector<int>{p.x, p.y}), (std::vector<int>{10, 5}));
    EXPECT_EQ(frame->frameBuffer()->getImage()->width(), 20);
}

} // namespace

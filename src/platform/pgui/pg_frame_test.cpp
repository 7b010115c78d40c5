/*
 * Drives a headless frame directly from the test and checks what reaches its responder, its buffer
 * and its back end. The fixture makes a root, a thread and a frame, then installs a journal that
 * writes the calls it gets into a log. No event loop is run: frame methods call the responder
 * synchronously, so a test can compare the log right after a call. Other cases check the decorator
 * stack built for given buffer flags, mouse deltas, and copying from the frame buffer to another
 * raster.
 */
#include <gtest/gtest.h>

#include "platform/mult_base.h"
#include "platform/pg_thread.h"
#include "platform/pgui/pg_headless_frame.h"
#include "platform/pgui/pg_image.h"
#include "platform/pgui/pg_raster_decorators.h"
#include "platform/pgui/pgui_test_support.h"

#include <string>
#include <vector>

namespace {

// Records every call it receives.
struct Journal : PGResponder {
    // Belongs to the fixture, so entries can still be read after the journal itself is gone.
    std::vector<std::string>* log;
    std::vector<pgMouseChange> mice;
    std::vector<pgMouseChange> raws;
    explicit Journal(std::vector<std::string>* l) : log(l) {}
    void init(PGFrame* f) override { log->push_back(f ? "init" : "init(null)"); }
    void paint(PGFramePaintRaster const& pr) override {
        log->push_back("paint " + std::to_string(pr.area.width) + "x" + std::to_string(pr.area.height));
        // Fills a single pixel, which lets a test tell painted pixels from untouched ones.
        pr.raster->rectangleFill(rc(0, 0, 1, 1), 0xffff0000u);
    }
    void resize() override {
        log->push_back("resize");
        // The base call triggers the full repaint, which is why a "paint" entry follows "resize"
        // in the log.
        PGResponder::resize();
    }
    void key(pgKey k, char down) override {
        log->push_back("key " + std::to_string(k) + (down ? " down" : " up"));
    }
    void mouse(pgMouseChange& c) override { mice.push_back(c); }
    void mouseRaw(pgMouseChange& c) override { raws.push_back(c); }
    void open() override { log->push_back("open"); }
    // Does not call the base method, so a close event is only logged and breaks no event loop.
    void close() override { log->push_back("close"); }
};

// A root whose threads make headless frames.
struct HeadlessRoot : MultLinux {
    PGBase* createPGBase() override { return new PGLinuxBase(*this); }
    // Deletes the windowing base while this object is still whole, before the MultLinux part is
    // destroyed.
    ~HeadlessRoot() override { exit(); }
};

struct Frames : ::testing::Test {
    HeadlessRoot root;
    PGThread* thread = nullptr;
    PGHeadlessFrame* frame = nullptr;
    std::vector<std::string> log;
    Journal* journal = nullptr;

    void SetUp() override {
        thread = root.getPGBase()->createThread();
        pgTake(thread);
        frame = static_cast<PGHeadlessFrame*>(thread->createFrame());
        // The fixture's own use keeps the frame alive until TearDown. The journal gets none, so
        // the frame's use is the only one it has.
        pgTake(frame);
        journal = new Journal(&log);
        frame->setResponder(journal);
        // Installing the journal has just logged "init"; clearing it lets each test start from an
        // empty log.
        log.clear();
    }
    void TearDown() override {
        // The frame goes first because it refers to its thread through a plain pointer.
        pgDrop(frame);
        pgDrop(thread);
    }
};

TEST_F(Frames, NewFrameDefaults) {
    EXPECT_EQ(frame->size().width, 0);
    EXPECT_EQ(frame->size().height, 0);
    EXPECT_EQ(frame->position().x, 40);
    EXPECT_EQ(frame->position().y, 40);
    EXPECT_EQ(frame->styleFlags, 0u);
    EXPECT_EQ(frame->bufferFlags, 0u);
    EXPECT_TRUE(frame->hasFocus());
    EXPECT_EQ(frame->getFrameRaster(), nullptr);
}

TEST_F(Frames, SizeEventsAndResponderSwap) {
    EXPECT_TRUE(frame->setSize(sz(10, 5)));
    EXPECT_FALSE(frame->setSize(sz(10, 5)));
    EXPECT_TRUE(log.empty()); // closed: only stored

    frame->resizeEvent(sz(20, 20)); // not resizable
    EXPECT_EQ(frame->size().width, 10);
    frame->styleFlags = pgStyleNoClose;
    frame->closeEvent();
    EXPECT_TRUE(log.empty());
    frame->styleFlags = pgStyleResizable;
    frame->resizeEvent(sz(20, 20));
    EXPECT_EQ(frame->size().width, 20);
    frame->closeEvent();
    frame->keyEvent(65, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"close", "key 65 down"}));

    // Replacing: the old responder hears init(null) first; null installs a fresh default.
    log.clear();
    // The frame held the only use. Without this extra one, the swap would destroy the journal
    // before its frame() is read below.
    pgTake(journal);
    frame->setResponder(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"init(null)"}));
    EXPECT_EQ(journal->frame(), nullptr);
    EXPECT_NE(frame->responder(), journal);
    EXPECT_EQ(frame->responder()->frame(), frame);
    pgDrop(journal);
}

TEST_F(Frames, OpenBuildsTheBufferOnceAndPaintsTheWholeFrame) {
    frame->bufferFlags = pgBufferEnabled;
    frame->setSize(sz(4, 3));
    frame->open();
    EXPECT_EQ(log, (std::vector<std::string>{"open", "paint 4x3"}));
    PGFrameBuffer* fb = frame->frameBuffer();
    ASSERT_NE(fb, nullptr);
    // Adds a second "open" and "paint" to the log but must not replace the buffer.
    frame->open();
    EXPECT_EQ(frame->frameBuffer(), fb);
    PGImage* image = fb->getImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getPixel(pt(0, 0)), 0xffff0000u);
    // The journal painted only (0, 0), so its neighbour still has the opaque black of a fresh
    // image.
    EXPECT_EQ(image->getPixel(pt(1, 0)), 0xff000000u);

    // An open frame's resize reallocates the image and repaints it.
    log.clear();
    EXPECT_TRUE(frame->setSize(sz(6, 2)));
    EXPECT_EQ(log, (std::vector<std::string>{"resize", "paint 6x2"}));
    // The pointer fetched before the resize is still good, because the image is resized in place
    // and not replaced.
    EXPECT_EQ(image->width(), 6);
    // One request for each of the two open() calls and one for the resize.
    EXPECT_EQ(frame->requests().count, 3);
    EXPECT_TRUE(frame->requests().lastWasAll);

    frame->close();
    EXPECT_EQ(frame->frameBuffer(), nullptr);
    EXPECT_FALSE(frame->stateFlags & pgStateOpen);
}

TEST_F(Frames, RepaintWithoutBufferOnlyForwards) {
    pgRect r = rc(1, 2, 3, 4);
    frame->repaint(&r);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(frame->requests().count, 1);
    EXPECT_EQ(frame->requests().last.height, 4);
}

TEST_F(Frames, BufferStacksFollowTheFlags) {
    RecordingRaster* rec = new RecordingRaster;
    // Keeps the raster alive while one stack after another is built over it and dropped.
    pgTake(rec);
    struct Case {
        flagsHolder flags;
        bool mutex, bounds, clip, origin;
    } cases[] = {
        {0, false, false, false, false},
        {pgBufferSynchronized | pgBufferClip | pgBufferModifiedRect, true, true, true, false},
        {pgBufferClip | pgBufferModifiedRect, false, true, true, false},
        {pgBufferMove, false, false, false, true},
        {pgBufferSynchronized | pgBufferMove, true, false, false, true},
    };
    // The second case takes the path with one combined layer; the third sets only two of those
    // flags and so goes through separate layers. With no flags the bare raster answers null to all
    // four queries.
    for (Case const& c : cases) {
        PGFrameBuffer* fb = frame->createFrameBuffer(c.flags, sz(8, 8), rec);
        pgTake(fb);
        EXPECT_EQ(fb->accessMutex() != nullptr, c.mutex) << c.flags;
        EXPECT_EQ(fb->modifiedBounds() != nullptr, c.bounds) << c.flags;
        EXPECT_EQ(fb->clippingRectangle() != nullptr, c.clip) << c.flags;
        EXPECT_EQ(fb->origin() != nullptr, c.origin) << c.flags;
        if (c.clip) {
            EXPECT_EQ(fb->clippingRectangle()->width, 8);
        }
        pgDrop(fb);
    }
    // Clip over ModifiedRect: a line across the edge is recorded clipped.
    PGFrameBuffer* fb = frame->createFrameBuffer(pgBufferClip | pgBufferModifiedRect, sz(8, 8), rec);
    pgTake(fb);
    // The line runs from x = -5 to x = 20 in a buffer 8 wide, so only columns 0 to 7 may be
    // recorded.
    fb->raster()->line(pt(-5, 3), pt(20, 3), 1);
    EXPECT_EQ(fb->modifiedBounds()->minX, 0);
    EXPECT_EQ(fb->modifiedBounds()->maxX, 7);
    // A shifted stack still sizes its image.
    PGFrameBuffer* moved = frame->createFrameBuffer(pgBufferMove, sz(3, 2), new PGImageRGBA);
    pgTake(moved);
    ASSERT_NE(moved->getImage(), nullptr);
    EXPECT_EQ(moved->getImage()->width(), 3);
    pgDrop(moved);
    pgDrop(fb);
    pgDrop(rec);
}

TEST_F(Frames, MouseDeltasAndButtonChanges) {
    pgMouseState s;
    s.position = pt(3, 4);
    // The first event is measured from (0, 0), so its deltas equal the position, 3 and 4.
    frame->mouseEvent(s);
    s.buttons[0] = 1;
    // Same position with the left button down: deltas 0, button change 1.
    frame->mouseEvent(s);
    s.buttons[0] = 0;
    s.position = pt(1, 1);
    // From (3, 4) to (1, 1) gives -2 and -3, and the released button gives 0 - 1 = -1.
    frame->mouseEvent(s);
    ASSERT_EQ(journal->mice.size(), 3u);
    auto summary = [](pgMouseChange const& c) {
        return std::vector<int>{c.dx, c.dy, c.buttons[0], c.buttons[1], c.buttons[2]};
    };
    EXPECT_EQ(summary(journal->mice[0]), (std::vector<int>{3, 4, 0, 0, 0}));
    EXPECT_EQ(summary(journal->mice[1]), (std::vector<int>{0, 0, 1, 0, 0}));
    EXPECT_EQ(summary(journal->mice[2]), (std::vector<int>{-2, -3, -1, 0, 0}));
    // Mouse capture was off for all three events, so none was repeated as raw motion.
    EXPECT_TRUE(journal->raws.empty());
    frame->setMouseCapture(1);
    // Nothing has changed since the last event, yet it is still delivered, and with capture on
    // also as raw motion.
    frame->mouseEvent(s);
    EXPECT_EQ(journal->raws.size(), 1u);
}

TEST_F(Frames, CopyFrameBufferReadsInsideTheImage) {
    frame->bufferFlags = pgBufferEnabled;
    frame->setSize(sz(3, 3));
    frame->open();
    RecordingRaster target;
    target.setStackUseCount();
    // The area reaches well past the 3x3 image and overlaps it only at (2, 2), so one point must
    // arrive.
    PGFramePaintRaster pr(frame, &target, rc(2, 2, 5, 5));
    pr.setStackUseCount();
    frame->updateBuffer(pr);
    EXPECT_EQ(target.points(), (std::vector<std::pair<int, int>>{{2, 2}}));
}

} // namespace

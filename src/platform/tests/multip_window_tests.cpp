// The diagnostic tests that open windows.
#include "platform/tests/multip_tester.h"

#include "platform/mult_base.h"
#include "platform/pg_thread.h"
#include "platform/pg_string.h"
#include "platform/pgui/pg_gadget.h"
#include "platform/pgui/pg_timer.h"
#include "platform/pt_base.h"
#include "platform/px_base.h"
#include "platform/tests/mult_old.h"
#include "platform/text_stream.h"

#include <pthread.h>

#include <atomic>
#include <cmath>

// ---------------------------------------------------------------------------
// Responders and gadgets of the tests

class PGCopyPixelsTestResponder : public PGResponder {
public:
    // Red follows x, green follows y, and blue is full where bit 4 of x and y differs, which lays
    // a 16-pixel chequer over the gradients. For x=20, y=3 the xor is 23, bit 4 is set, and the
    // entry is 0xff1403ff.
    explicit PGCopyPixelsTestResponder(PGTextStream* out) : out_(out) {
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                table_[y * 256 + x] =
                    0xff000000u | pgColor(x) << 16 | pgColor(y) << 8 | (((x ^ y) & 16) ? 255u : 0u);
    }
    void paint(PGFramePaintRaster const& pr) override {
        pgRect r;
        r.width = r.height = 256;
        pr.raster->copyPixels(table_, 256, r);
    }
    void key(pgKey k, char down) override {
        if (!out_) return;
        *out_ << (down ? " keyPressed" : "keyReleased") << " " << int(k);
        if (k >= 16 && k <= 127) *out_ << " " << int(k);
        *out_ << pgtsEndLine;
    }
    void mouse(pgMouseChange& c) override { report(c, "mouseButton ", "mouseMove "); }
    void mouseRaw(pgMouseChange& c) override { report(c, "rawMouseButton ", "rawMouseMove "); }

private:
    // A zero in buttons[b] prints nothing, so one event can give up to three button lines. The
    // move line needs a nonzero delta but prints the position held in the state, not the delta.
    void report(pgMouseChange const& c, char const* button, char const* move) {
        if (!out_) return;
        for (int b = 0; b < 3; ++b)
            if (c.buttons[b]) *out_ << button << b << "=" << int(c.buttons[b]) << pgtsEndLine;
        if (c.dx || c.dy) *out_ << move << c.state.position.x << " " << c.state.position.y << pgtsEndLine;
    }

    PGTextStream* out_;
    pgColor table_[256 * 256];
};

class PGLineTestResponder : public PGResponder {
public:
    void paint(PGFramePaintRaster const& pr) override {
        pr.raster->rectangleFill(pr.area, 0xffc8c8c8u);
        const pgPoint centre{50, 50};
        const int radii[] = {40, 35, 30, 25, 20};
        const pgColor colours[] = {0xff000000u, 0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xff000000u};
        // Largest first: each smaller disc covers the middle of the one before and leaves a ring 5
        // pixels wide. The point (50,22) is 28 from the centre, inside radius 30 and outside 25,
        // so it stays green.
        for (int i = 0; i < 5; ++i)
            pr.raster->circleFill(centre, radii[i], colours[i]);
        const pgPoint from[] = {{10, 30}, {30, 10}, {10, 70}, {30, 90},
                                {90, 30}, {70, 10}, {90, 70}, {70, 90}};
        for (pgPoint const& p : from)
            pr.raster->lineOpen(p, centre, 0xff000000u);
    }
};

class PGBufferedTest : public PGResponder {
public:
    void init(PGFrame* f) override {
        // fill() draws straight into the frame's raster rather than in a paint call, so a buffer
        // is requested here while the frame is still closed. An open or null frame is left alone.
        if (f && !(f->stateFlags & pgStateOpen)) f->bufferFlags |= pgBufferEnabled;
    }
    void open() override {
        // Fully transparent, unlike the other three corners, so that a frame with pgStyleAlpha has
        // something to blend with what lies behind it.
        corners_[0] = 0x00000000u;
        corners_[1] = 0xffff0000u;
        corners_[2] = 0xffff00ffu;
        corners_[3] = 0xffffff00u;
        fill();
    }
    void resize() override { fill(); }

private:
    void fill() {
        PGFrame* f = frame();
        PGRaster* r = f ? f->getFrameRaster() : nullptr;
        if (!r) return;
        pgRect all;
        all.width = f->size().width;
        all.height = f->size().height;
        r->gradientFill(all, corners_);
    }
    pgColor corners_[4] = {};
};

class PGTimerTest : public PGResponder {
public:
    explicit PGTimerTest(MultBase* root) : root_(root) {}
    void open() override {
        start_ = float(root_->clock() * 0.001);
        frame()->createTimer()->setTimer(40, 1);
    }
    void timer(PGTimer*) override {
        const float t = float(root_->clock() * 0.001) - start_;
        pgString title("Timer ");
        title += double(t);
        frame()->title(title.get());
        repaintFrame(nullptr);
        // exchange returns the old value, so the first tick past 20 seconds closes the window and
        // a later tick does not close it again.
        if (t > 20 && !closed_.exchange(true)) close();
    }
    void paint(PGFramePaintRaster const& pr) override {
        const double m = double(root_->clock());
        // The result stays within 0 to 254, so a shifted channel cannot spill into its neighbour.
        // k is in radians per millisecond: 1/500 repeats about every 3.14 seconds. At clock 0 each
        // channel is 127 and the corners are 0xff7f7f7f.
        auto channel = [&](double k) { return pgColor(int(127 + 127 * std::sin(m * k))); };
        auto colour = [&](double r, double g, double b) {
            return 0xff000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
        };
        const pgColor corners[4] = {
            colour(1 / 500.0, 1 / 300.0, 1 / 340.0), colour(1 / 500.0, 1 / 340.0, 1 / 540.0),
            colour(1 / 640.0, 1 / 520.0, 1 / 620.0), colour(1 / 510.0, 1 / 490.0, 1 / 750.0)};
        pr.raster->gradientFill(pr.area, corners);
    }

private:
    MultBase* root_;
    float start_ = 0;
    std::atomic<bool> closed_{false};
};

class PGTestXGadget : public PGGadget {
public:
    void paint(pgGadgetPaintInfo& info) override {
        // The base paints first so that the cross lands on top; with shown at 0, its picture alone
        // remains.
        PGGadget::paint(info);
        if (!shown) return;
        const int w = info.size().width, h = info.size().height;
        info.getRaster()->line(pgPoint{0, 0}, pgPoint{w - 1, h - 1}, 0xff000000u);
        info.getRaster()->line(pgPoint{w - 1, 0}, pgPoint{0, h - 1}, 0xff000000u);
    }
    void mouse(pgMouseChange& c) override {
        if (c.buttons[0] > 0) {
            shown = !shown;
            repaint(nullptr);
        }
    }
    unsigned char shown = 1;
};

// ---------------------------------------------------------------------------
// Tester parts

PGThread* MultipTester::defaultThread() {
    // A null from the base or from thread creation is passed on, and frames() and gadgets() then
    // return 0. A created thread is stored in the base, so a later window test reuses it.
    PGBase* base = root_ ? root_->getPGBase() : nullptr;
    if (!base) return nullptr;
    if (!base->defaultThread()) {
        PGThread* t = base->createThread();
        if (!t) return nullptr;
        base->setDefaultThread(t);
    }
    return base->defaultThread();
}

namespace {
// runLoop() blocks its caller, so a second thread polls the stream. The pointers are set before
// that thread starts and stay unchanged; the two atomics carry the signals, finished towards the
// watcher and interrupted back from it.
struct InterruptWatch {
    PGTextStream* out;
    PGThread* thread;
    MultBase* root;
    std::atomic<bool> finished{false};
    std::atomic<bool> interrupted{false};
    static void* run(void* self) {
        InterruptWatch& w = *static_cast<InterruptWatch*>(self);
        while (!w.finished) {
            if (w.out->interrupted()) {
                w.interrupted = true;
                w.thread->getEventLoop()->breakLoop();
                return nullptr;
            }
            w.root->wait(50);
        }
        return nullptr;
    }
};
} // namespace

void MultipTester::runLoopInterruptible(PGThread* thread) {
    PGEventLoop* loop = thread->getEventLoop();
    if (!loop) return;
    InterruptWatch watch;
    watch.out = &out_;
    watch.thread = thread;
    watch.root = root_;
    pthread_t watcher;
    // If no watcher can be started, the loop still runs and a window can end it. The join below is
    // then skipped, because the thread handle was not set.
    const bool watching = pthread_create(&watcher, nullptr, &InterruptWatch::run, &watch) == 0;
    loop->runLoop();
    // The watcher uses the struct on this stack frame, so it must be told to stop and joined
    // before the function returns. It sleeps 50 ms between polls, which bounds the usual delay
    // here.
    watch.finished = true;
    if (watching) pthread_join(watcher, nullptr);
    if (watch.interrupted) out_ << "    Interrupted." << pgtsEndLine;
}

int MultipTester::animPlotClip() {
    PXBase* px = root_ ? root_->getPXBase() : nullptr;
    if (!px) {
        out_ << "!!! PX Base not implemented" << pgtsEndLine;
        return 0;
    }
    if (!MultViewMode(MultViewMode320x200)) return 0;
    pgColor* table = new pgColor[320 * 200];
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            table[y * 320 + x] = 0xff800000u | ((x & 4) ? 0xff00u : 0u) | ((y & 4) ? 0xffu : 0u);
    int x = 123, y = 54, vx = 1, vy = 1;
    uint32_t s = 0;
    PXFrame* frame = multOldStarter.frame;
    char const* end = "    Done (timeout)";
    for (int f = 1; f <= 1001; ++f) {
        PXInputCounters* counters = frame->getKeyCounters();
        // Control-C ends it like a key: a thousand screen refreshes is too long to sit out.
        if (frame->closePressed() || (counters && counters->lastPressedKey) || out_.interrupted()) {
            end = "    Done (close/key)";
            break;
        }
        PGRaster* r = multOldStarter.raster;
        for (uint32_t j = 1; j <= 1000; ++j) {
            // A cheap repeatable noise sequence: s carries over from frame to frame, and j keeps
            // it from sticking at 0. From s=0, j=1 gives 1 and j=2 gives 128, plotted at (0,1) and
            // (0,128). The remainders keep each point inside 320x200.
            s = (((s << 7) ^ (s << 1)) | (s >> 31)) ^ j;
            const pgColor g = s % 255;
            if (r)
                r->plot(pgPoint{int32_t((s / 200) % 320), int32_t(s % 200)},
                        0xff000000u | g << 16 | g << 8 | g);
        }
        // The block is meant to cross the edges, so this exercises clipping: at x=-50 it covers
        // columns -50 to -11, wholly outside, and at y=190 just 10 of its 40 rows are on screen.
        if (r) r->copyPixels(table, 320, pgRect{x, y, 40, 40});
        MultText(y - 30, x - 9, int(0xffff2800u), "PGUI test", nullptr);
        // Equality is enough for the turn because the block starts between the limits and moves
        // one pixel per frame. Changing the speed or start needs range tests instead.
        if (x == -50 || x == 270) vx = -vx;
        if (y == 190 || y == -50) vy = -vy;
        x += vx;
        y += vy;
        root_->waitVBL();
    }
    delete[] table;
    out_ << end << pgtsEndLine;
    MultViewMode(MultViewModeClose);
    return 1;
}

int MultipTester::openClosePX() {
    PXBase* px = root_ ? root_->getPXBase() : nullptr;
    if (!px) {
        out_ << "!!! PX Base not implemented" << pgtsEndLine;
        return 0;
    }
    for (int c = 0; c < 200; ++c) {
        PXFrame* frame = px->createFrame();
        if (!frame) {
            out_ << "!!! Failed to open frame" << pgtsEndLine;
            return 0;
        }
        pgTake(frame);
        // Cubes scatter the sizes while keeping them repeatable, with widths of 100 to 599 and
        // heights of 100 to 399. For c=9 the cube is 729, giving 329 by 229.
        const int64_t cube = int64_t(c) * c * c;
        pgSize size;
        size.width = int32_t(cube % 500 + 100);
        size.height = int32_t(cube % 300 + 100);
        frame->setSize(size);
        frame->open();
        PGRaster* r = frame->getFrameRaster();
        if (!r) {
            out_ << "!!! Failed to create frame raster" << pgtsEndLine;
            pgDrop(frame);
            return 0;
        }
        for (int64_t i = 0; i < 200; ++i) {
            const pgColor v = pgColor(i) * 0x01010101u;
            r->plot(pgPoint{int32_t((i * i * (i + 7)) % size.width), int32_t((i * (i + 11)) % size.height)},
                    v);
        }
        // Releases the reference taken above before the next round, so the loop does not hold on
        // to its frames; the raster failure path does the same.
        pgDrop(frame);
    }
    return 1;
}

int MultipTester::frames() {
    PGThread* thread = defaultThread();
    if (!thread) return 0;
    PGHandle<PGFrame> handles[10];
    for (auto& h : handles)
        h.setStackUseCount();
    // The order matters: responder, size and style are in place before open(), and PGBufferedTest
    // can ask for its buffer only on a closed frame. The handle keeps the frame referenced until
    // the end of the test.
    auto make = [&](int i, PGResponder* responder, pgSize size, pgPoint at, uint32_t style,
                    char const* title) {
        PGFrame* f = thread->createFrame();
        if (!f) return (PGFrame*)nullptr;
        handles[i].set(f);
        f->setResponder(responder);
        f->setSize(size);
        f->setPosition(at);
        f->styleFlags = style;
        f->open();
        if (title) f->title(title);
        return f;
    };
    PTBase* text = root_->getPTBase();
    if (text && text->currentMainStream()) {
        if (PGFrame* f = make(0, new PGCopyPixelsTestResponder(&out_), pgSize{256, 256}, pgPoint{10, 30}, 0,
                              "CopyPixels/Mouse/Keys"))
            f->setMouseCapture(1);
    }
    make(1, new PGLineTestResponder, pgSize{100, 100}, pgPoint{300, 30}, 0, "Primitives");
    make(2, new PGBufferedTest, pgSize{400, 200}, pgPoint{600, 30}, pgStyleAlpha | pgStyleResizable,
         "Buffered/Scalable/Alpha");
    make(3, new PGBufferedTest, pgSize{400, 200}, pgPoint{600, 330}, pgStyleResizable, "Buffered/Scalable");
    // No title is passed because the timer responder writes its own on each tick.
    make(4, new PGTimerTest(root_), pgSize{200, 200}, pgPoint{300, 400}, 0, nullptr);
    runLoopInterruptible(thread);
    for (auto& h : handles)
        h.set(nullptr);
    return 1;
}

int MultipTester::gadgets() {
    PGThread* thread = defaultThread();
    if (!thread) return 0;
    PGHandle<PGFrame> frame(thread->createFrame());
    frame.setStackUseCount();
    if (!frame.get()) return 0;
    PGHandle<PGGridLayout> layout(new PGGridLayout);
    layout.setStackUseCount();
    layout->setGrid(pgSize{3, 3});
    layout->setGadget(pgPoint{0, 1}, new PGTestXGadget);
    layout->setGadget(pgPoint{0, 0}, new PGTestXGadget);
    frame->setGadget(layout.get());
    frame->setSize(pgSize{400, 400});
    frame->setPosition(pgPoint{10, 30});
    frame->styleFlags = pgStyleResizable;
    frame->open();
    frame->title("Gadgets");
    runLoopInterruptible(thread);
    // An interrupt can end the loop with the window still open, so it is closed explicitly before
    // the layout and frame references are released.
    frame->close();
    layout.set(nullptr);
    frame.set(nullptr);
    return 1;
}

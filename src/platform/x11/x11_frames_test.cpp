/*
 * Runs toolkit frames against a private Xvfb server and checks them from outside, through a second
 * Xlib connection that reads the window's pixels and sends it synthetic events. Frame events
 * arrive on the X event thread, so the responder keeps what it saw in atomics, and the test thread
 * polls these, or the server's pixels, until they match. The server object is declared before the
 * root: DISPLAY must name it before the connection opens, and it must outlive the frames. One test
 * runs a window inside a program whose main thread carries the X loop, and the last one points
 * DISPLAY at no server and reads the failure message from a captured stream.
 */
#include <gtest/gtest.h>

#include "platform/linux_main.h"
#include "platform/mult_base.h"
#include "platform/pt_base.h"
#include "platform/text_stream.h"
#include "platform/px_base.h"
#include "platform/x11/x11_frames.h"
#include "platform/x11/xvfb_test_support.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Polls up to 1000 times with 5 ms between tries, so a condition that stays false costs at least 5
// seconds, while a true one returns at once.
template <class F> bool eventually(F condition) {
    // Generous: window managers are absent, but the server still runs on a loaded machine.
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the last sleep, so a change during that sleep still counts.
    return condition();
}

struct Events : PGResponder {
    // Written on the event thread and read by the test thread, hence atomics. The positions and
    // the key start at -1, which none of the tests expects as a result.
    std::atomic<int> lastKey{-1}, keyDowns{0}, keyUps{0}, closes{0}, clicks{0};
    std::atomic<int> mouseX{-1}, mouseY{-1};
    void paint(PGFramePaintRaster const& pr) override {
        // Left half red, right half blue, a white dot at (3, 2).
        const pgRect& a = pr.area;
        // The fills take the area to start at x = 0. For a 16 wide frame left covers columns 0 to
        // 7 and right 8 to 15; with an odd width the right half gets the extra column.
        pgRect left = a, right = a;
        left.width = a.width / 2;
        right.x = a.width / 2;
        right.width = a.width - a.width / 2;
        pr.raster->rectangleFill(left, 0xffff0000u);
        pr.raster->rectangleFill(right, 0xff0000ffu);
        // Plotted after the fills, since (3, 2) lies in the left half and the red would cover it.
        pr.raster->plot(pgPoint{3, 2}, 0xffffffffu);
    }
    void key(pgKey k, char down) override {
        // The key is stored before its counter goes up, so a test that has seen the counter change
        // also reads the key that belongs to it.
        lastKey = int(k);
        ++(down ? keyDowns : keyUps);
    }
    void mouse(pgMouseChange& c) override {
        // The position goes in before the click is counted, for the same reason as in key().
        mouseX = c.state.position.x;
        mouseY = c.state.position.y;
        if (c.buttons[0] > 0) ++clicks;
    }
    void close() override { ++closes; }
};

// The pixel the server shows at (x, y) of the window, as 0xRRGGBB.
unsigned long serverPixel(Display* d, Window w, int x, int y) {
    // Fails while the window is not yet viewable. The error handler that XvfbServer installs keeps
    // that from ending the process, and callers simply poll again.
    XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    // All bits set can't equal a real result, because those are masked to 24 bits.
    if (!img) return ~0ul;
    // Drops the top byte, so a pixel drawn as 0xffff0000 compares as 0xff0000.
    unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
    XDestroyImage(img);
    return p;
}

// A toolkit frame of the root's windowing base with its size and responder; closed and released
// with the helper.
struct ToolkitFrame {
    // The helper holds its own references to thread and frame. Declare it after the root, so that
    // it is destroyed while the root's windowing base still exists.
    ToolkitFrame(MultBase& root, pgSize size, PGResponder* responder) {
        thread = root.getPGBase()->createThread();
        pgTake(thread);
        frame = thread->createFrame();
        pgTake(frame);
        if (responder) frame->setResponder(responder);
        frame->setSize(size);
    }
    ~ToolkitFrame() {
        // A test may have closed the frame already, so this relies on a second close() being
        // harmless.
        frame->close();
        pgDrop(frame);
        pgDrop(thread);
    }
    ToolkitFrame(ToolkitFrame const&) = delete;
    ToolkitFrame& operator=(ToolkitFrame const&) = delete;
    // The cast holds only for roots whose windowing base makes X11 frames.
    Window window() const { return static_cast<PGX11Frame*>(frame)->window(); }

    PGThread* thread;
    PGFrame* frame;
};

// A key press or release sent to the window as the server would deliver it.
void sendKey(Display* d, Window w, unsigned keycode, bool press, Time time) {
    XEvent key{};
    key.xkey.type = press ? KeyPress : KeyRelease;
    key.xkey.display = d;
    key.xkey.window = w;
    key.xkey.root = DefaultRootWindow(d);
    key.xkey.keycode = keycode;
    key.xkey.time = time;
    key.xkey.same_screen = True;
    // With propagation off, the event reaches only clients that selected this mask on the window
    // itself, so the frame must have asked for key presses and releases.
    XSendEvent(d, w, False, press ? KeyPressMask : KeyReleaseMask, &key);
    // Xlib buffers requests; without the flush the event could stay in this process while the test
    // polls the responder.
    XFlush(d);
}

TEST(X11Frames, KeysymsMapToToolkitKeys) {
    struct Case {
        // Both letter cases give the capital's code (XK_a is 65). Keypad digits are 176 plus the
        // digit, also under their cursor names: KP_Begin is the 5 key, 176 + 5 = 181. The last
        // three cases have no toolkit code and give 0.
        unsigned long keysym;
        pgKey key;
    } cases[] = {{XK_a, 65},          {XK_Z, 90},
                 {XK_5, 53},          {XK_space, 32},
                 {XK_Return, 1},      {XK_Escape, 2},
                 {XK_Left, 3},        {XK_Right, 4},
                 {XK_Up, 5},          {XK_Down, 6},
                 {XK_BackSpace, 7},   {XK_comma, 44},
                 {XK_grave, 96},      {XK_KP_Multiply, 170},
                 {XK_KP_Add, 171},    {XK_KP_Subtract, 173},
                 {XK_KP_Divide, 175}, {XK_KP_0, 176},
                 {XK_KP_9, 185},      {XK_KP_Insert, 176},
                 {XK_KP_Begin, 181},  {XK_KP_Prior, 185},
                 {XK_KP_Decimal, 0},  {XK_F1, 0},
                 {XK_Shift_L, 0}};
    for (Case const& c : cases)
        EXPECT_EQ(pgKeyFromX11Keysym(c.keysym), c.key) << c.keysym;
}

TEST(X11Frames, WindowShowsPixelsAndReportsInput) {
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started: window tests need it";
    MultLinux root;
    Events* events = new Events;
    ToolkitFrame window(root, pgSize{16, 8}, events);
    PGFrame* frame = window.frame;
    frame->title("test window");
    ASSERT_TRUE(frame->open());
    Window w = window.window();
    // Checked without polling: the window id must be set by the time open() returns.
    ASSERT_NE(w, 0u);

    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    // The window is shown some time after open(), so the first pixel is polled. The next two are
    // read once, which relies on the first image arriving whole.
    EXPECT_TRUE(eventually([&] { return serverPixel(d, w, 0, 0) == 0xff0000; }));
    EXPECT_EQ(serverPixel(d, w, 15, 7), 0x0000ffu);
    EXPECT_EQ(serverPixel(d, w, 3, 2), 0xffffffu);

    // Drawing from this thread shows after a repaint request.
    frame->getFrameRaster()->rectangleFill(pgRect{0, 4, 16, 4}, 0xff00ff00u);
    // The lower four rows. Pixel (12, 6) was blue before, so green there can only come from the
    // new drawing.
    pgRect part{0, 4, 16, 4};
    frame->repaintMsg(&part);
    EXPECT_TRUE(eventually([&] { return serverPixel(d, w, 12, 6) == 0x00ff00; }));

    // Synthetic input arrives as the frame's events.
    sendKey(d, w, XKeysymToKeycode(d, XK_q), true, 0);
    sendKey(d, w, XKeysymToKeycode(d, XK_q), false, 5);
    XEvent button{};
    button.xbutton.type = ButtonPress;
    button.xbutton.window = w;
    button.xbutton.button = Button1;
    button.xbutton.x = 5;
    button.xbutton.y = 6;
    XSendEvent(d, w, False, ButtonPressMask, &button);
    XFlush(d);
    // Waits for the key release and the click, the last events sent, so the press count below can
    // be checked exactly.
    EXPECT_TRUE(eventually([&] { return events->keyUps == 1 && events->clicks == 1; }));
    EXPECT_EQ(events->lastKey, 'Q');
    EXPECT_EQ(events->keyDowns, 1);
    EXPECT_EQ(events->mouseX, 5);
    EXPECT_EQ(events->mouseY, 6);

    // The close button asks the responder; the window stays until the frame closes.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = w;
    // Atoms belong to the server, not to a connection, so the names interned here give the same
    // values the frame's connection uses.
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    // With an empty event mask the server sends the event to the client that created the window,
    // which is how window managers deliver close requests.
    XSendEvent(d, w, False, NoEventMask, &close);
    XFlush(d);
    EXPECT_TRUE(eventually([&] { return events->closes == 1; }));
    XWindowAttributes attributes;
    // A non-zero status means the server still knows the window, so the close request alone did
    // not destroy it.
    EXPECT_NE(XGetWindowAttributes(d, w, &attributes), 0);

    frame->close();
    // No polling here either: close() must have the window gone from the frame before it returns.
    EXPECT_EQ(window.window(), 0u);
    XSync(d, False);
    XCloseDisplay(d);
}

TEST(X11Frames, KeypadKeysArriveByTheirPlace) {
    // The keypad digit keys report their cursor meaning on the first level (KP_Insert for 0,
    // KP_Begin for 5 ...): the frame must still see the keypad digit codes.
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started: window tests need it";
    MultLinux root;
    Events* events = new Events;
    ToolkitFrame window(root, pgSize{8, 8}, events);
    ASSERT_TRUE(window.frame->open());
    Window w = window.window();
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    struct Case {
        KeySym keysym;
        int key;
    } cases[] = {{XK_KP_0, 176},        {XK_KP_1, 177},      {XK_KP_5, 181},        {XK_KP_7, 183},
                 {XK_KP_8, 184},        {XK_KP_9, 185},      {XK_KP_Multiply, 170}, {XK_KP_Add, 171},
                 {XK_KP_Subtract, 173}, {XK_KP_Divide, 175}, {XK_KP_Begin, 181},    {XK_KP_Insert, 176}};
    int sent = 0;
    for (Case const& c : cases) {
        // Finds the key that carries the keysym on any level, so KP_0 and KP_Insert normally lead
        // to the same key, and both cases expect 176.
        const KeyCode code = XKeysymToKeycode(d, c.keysym);
        ASSERT_NE(code, 0) << "the server's keymap has no key for keysym " << c.keysym;
        // Times rise strictly: the first key goes down at 10 and up at 11, the next down at 12. X
        // auto-repeat sends a release and a press with equal times, so these pairs can't look like
        // a repeat.
        sendKey(d, w, code, true, Time(10 + 2 * sent));
        ++sent;
        // Waiting for each press before sending the release keeps lastKey from being overwritten
        // before it is checked.
        EXPECT_TRUE(eventually([&] { return events->keyDowns == sent; })) << c.keysym;
        EXPECT_EQ(events->lastKey, c.key) << "keysym " << c.keysym << " key code " << int(code);
        sendKey(d, w, code, false, Time(9 + 2 * sent));
        EXPECT_TRUE(eventually([&] { return events->keyUps == sent; })) << c.keysym;
        EXPECT_EQ(events->lastKey, c.key);
    }
    XCloseDisplay(d);
}

// What the program's worker saw of its window.
struct MainThreadRun {
    // Plain flags, because gtest's ASSERT macros need a function returning void and the program
    // returns int. The test checks them after the program has ended.
    bool opened = false, loopOnMain = false, jobsOnMain = false, mainCallsServed = false, pixelShown = false;
};
// Global because the program function receives only its arguments and has no other way to reach
// the test.
MainThreadRun mainThreadRun;

// Stores the thread check rather than plain true, so the flag shows both that the call ran and
// that it ran on the main thread.
void markServed(void* flag) {
    *static_cast<bool*>(flag) = PGMainLoop::instance().isMainThread();
}

// The program's worker: a window opened from it is made, drawn and read on the main thread,
// whose loop still serves the calls posted to it meanwhile.
int programWithAWindow(int, const char**) {
    MainThreadRun& r = mainThreadRun;
    {
        MultLinux root;
        ToolkitFrame window(root, pgSize{6, 4}, nullptr);
        PGFrame* frame = window.frame;
        r.opened = frame->open();
        // Only looks up the connection that open() made; it is null if none was opened.
        PGX11Connection* c = static_cast<PGX11Base*>(root.getPGBase())->openConnection();
        if (r.opened && c) {
            r.loopOnMain = c->onMainThread();
            // Waits for the job, so the captured reference is written before the worker goes on.
            c->post([&] { r.jobsOnMain = PGMainLoop::instance().isMainThread(); }, true);
            PGMainLoop::instance().perform(markServed, &r.mainCallsServed, true);
            frame->getFrameRaster()->rectangleFill(pgRect{0, 0, 6, 4}, 0xff00ffffu);
            frame->repaintMsg(nullptr);
            // A null name makes Xlib use DISPLAY, which the test's server has set; the server
            // object itself is out of reach here.
            Display* d = XOpenDisplay(nullptr);
            if (d) {
                Window w = window.window();
                // The bottom right pixel of the 6 x 4 frame, so a null rectangle must have sent
                // the image to its far corner.
                r.pixelShown = eventually([&] { return serverPixel(d, w, 5, 3) == 0x00ffff; });
                XCloseDisplay(d);
            }
        }
    } // the frame closes, the connection ends with the root, and its loop hands the main thread back
    return 7;
}

TEST(X11Frames, ProgramWindowsLiveOnTheMainThread) {
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started: window tests need it";
    // Clears the results of an earlier run in the same process, as with repeated tests.
    mainThreadRun = MainThreadRun();
    char name[] = "windows";
    char* argv[] = {name, nullptr};
    // The 7 is the program's own return value, which the starter must hand back.
    EXPECT_EQ(mainFilteredArgumentStarter(programWithAWindow, 1, argv, 1), 7);
    EXPECT_TRUE(mainThreadRun.opened);
    EXPECT_TRUE(mainThreadRun.loopOnMain) << "the X loop runs on the main thread";
    EXPECT_TRUE(mainThreadRun.jobsOnMain);
    EXPECT_TRUE(mainThreadRun.mainCallsServed) << "calls posted to the main loop still run";
    EXPECT_TRUE(mainThreadRun.pixelShown);
}

TEST(X11Frames, PixelFrameDrawingReachesTheWindow) {
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started: window tests need it";
    MultLinux root;
    PXFrame* frame = root.getPXBase()->createFrame();
    pgTake(frame);
    frame->setSize(pgSize{10, 10});
    ASSERT_TRUE(frame->open());
    PGFrame* window = static_cast<PXPgFrame*>(frame)->toolkitFrame();
    ASSERT_NE(window, nullptr);
    Window w = static_cast<PGX11Frame*>(window)->window();
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    // No repaint request: the frame's 20 ms push sends what was drawn.
    frame->getFrameRaster()->rectangleFill(pgRect{2, 2, 3, 3}, 0xffffff00u);
    // The square covers columns and rows 2 to 4, so (3, 3) is its middle, while (6, 6) below lies
    // outside and must stay black.
    EXPECT_TRUE(eventually([&] { return serverPixel(d, w, 3, 3) == 0xffff00; }));
    EXPECT_EQ(serverPixel(d, w, 6, 6), 0u);
    XCloseDisplay(d);
    frame->close();
    pgDrop(frame);
}

// Captures what reaches the main stream.
struct Capture : PGTextStreamBuffer {
    std::vector<std::string> lines;
    void onFlush(const char* line, int reason) override {
        // Flushes for other reasons are skipped, so text pushed out before its line ends is not
        // counted as a line.
        if (reason == flushEndLine) lines.push_back(line);
    }
};

struct CaptureBase : PTBase {
    explicit CaptureBase(MultBase& r) : PTBase(r) {}
    PGTextStream* createStream() override { return new Capture; }
};

struct CaptureRoot : MultLinux {
    PTBase* createPTBase() override { return new CaptureBase(*this); }
    // Called here because once this destructor is done, virtual calls no longer reach the
    // overrides of this class.
    ~CaptureRoot() override { exit(); }
};

TEST(X11Frames, NoDisplayFailsWithAMessage) {
    const char* old = std::getenv("DISPLAY");
    // Copied, since changing the environment may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    setenv("DISPLAY", ":999", 1); // no server there
    CaptureRoot root;
    PGThread* thread = root.getPGBase()->createThread();
    pgTake(thread);
    PGFrame* frame = thread->createFrame();
    pgTake(frame);
    frame->setSize(pgSize{4, 4});
    EXPECT_FALSE(frame->open());
    // The cast is valid because CaptureBase makes every stream a Capture.
    Capture* main = static_cast<Capture*>(root.getPTBase()->getMainStream());
    ASSERT_EQ(main->lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(main->lines[0].rfind("!!! Cannot open a window", 0), 0u) << main->lines[0];
    // Drawing and the rest of the frame go on without a window.
    frame->repaint(nullptr);
    frame->close();
    pgDrop(frame);
    pgDrop(thread);
    // Restores a variable that was unset by unsetting it, as an empty DISPLAY is not the same as
    // none.
    if (old)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

} // namespace

#include <gtest/gtest.h>

#include "core/threads.h"
#include "platform/mult_base.h"
#include "platform/tests/mult_old.h"
#include "platform/tests/multip_tester.h"
#include "platform/text_stream.h"
#include "platform/x11/xvfb_test_support.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Capture : PGTextStreamBuffer {
    std::mutex lock; // responders print from the event thread
    std::vector<std::string> lines;
    Capture() { setStackUseCount(); }
    void onFlush(const char* line, int reason) override {
        if (reason != flushEndLine) return;
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(line);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }
};

template <class F> bool eventually(F condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// The first top-level window whose title (null for none) and window pass `matches`, or 0.
template <class F> Window findTopLevel(Display* d, F matches) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        bool const titled = XFetchName(d, children[i], &name) && name;
        if (matches(titled ? name : nullptr, children[i])) found = children[i];
        if (titled) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

// The top-level window with the given title, or 0.
Window findWindow(Display* d, char const* title) {
    return findTopLevel(d,
                        [title](char const* name, Window) { return name && std::strcmp(name, title) == 0; });
}

// A shown top-level window of the given size that has no title, or 0: the diagnostic's main
// frame, looked for from outside rather than through the pointers its own thread keeps.
Window findUntitledWindow(Display* d, int width, int height) {
    return findTopLevel(d, [d, width, height](char const* name, Window w) {
        XWindowAttributes a;
        return !name && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.width == width &&
               a.height == height;
    });
}

unsigned long pixelAt(Display* d, Window w, int x, int y) {
    XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return ~0ul;
    unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
    XDestroyImage(img);
    return p;
}

void sendClose(Display* d, Window w) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = w;
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, w, False, NoEventMask, &close);
    XFlush(d);
}

void sendClick(Display* d, Window w, int x, int y) {
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.window = w;
    e.xbutton.button = Button1;
    e.xbutton.x = x;
    e.xbutton.y = y;
    XSendEvent(d, w, False, ButtonPressMask, &e);
    XFlush(d);
}

// The process root the tests use (the diagnostics run on it), over a private X server.
struct WindowDiagnostics : ::testing::Test {
    XvfbServer server;
    Display* d = nullptr;
    Capture out;
    void SetUp() override {
        ASSERT_TRUE(server.running()) << "Xvfb could not be started: window tests need it";
        MultInit();
        d = XOpenDisplay(server.display().c_str());
        ASSERT_NE(d, nullptr) << server.display() << " alive=" << (kill(server.pid(), 0) == 0);
    }
    void TearDown() override {
        if (d) XCloseDisplay(d);
        MultExit();
    }
    int run(int id) {
        MultipTester tester(out, *MultNativeBase()->getThreadGroup());
        return tester.test(id);
    }
};

TEST_F(WindowDiagnostics, OpenCloseStress) {
    EXPECT_EQ(run(55), 1);
    for (std::string const& l : out.snapshot())
        EXPECT_NE(l.rfind("!!!", 0), 0u) << l;
    EXPECT_EQ(findWindow(d, ""), 0u);
}

TEST_F(WindowDiagnostics, AnimationEndsOnAKey) {
    std::atomic<int> result{-1};
    multOldStarter.frame = nullptr; // the wrapper's pointers of an earlier root are stale
    std::thread test([&] { result = run(50); });
    Window w = 0;
    ASSERT_TRUE(eventually([&] { return (w = findUntitledWindow(d, 320, 200)) != 0; }));
    // The animation reaches the window: some pixel of the block's checker pattern shows.
    EXPECT_TRUE(eventually([&] {
        XImage* img = XGetImage(d, w, 0, 0, 320, 200, AllPlanes, ZPixmap);
        if (!img) return false;
        bool seen = false;
        for (int y = 0; y < 200 && !seen; ++y)
            for (int x = 0; x < 320 && !seen; ++x)
                seen = (XGetPixel(img, x, y) & 0xff0000) == 0x800000;
        XDestroyImage(img);
        return seen;
    }));
    XEvent key{};
    key.xkey.type = KeyPress;
    key.xkey.window = w;
    key.xkey.keycode = XKeysymToKeycode(d, XK_space);
    key.xkey.same_screen = True;
    XSendEvent(d, w, False, KeyPressMask, &key);
    XFlush(d);
    test.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.snapshot().back(), "    Done (close/key)");
}

TEST_F(WindowDiagnostics, FramesShowPrimitivesAndEndOnClose) {
    std::atomic<int> result{-1};
    std::thread test([&] { result = run(60); });
    Window w = 0;
    ASSERT_TRUE(eventually([&] { return (w = findWindow(d, "Primitives")) != 0; }));
    // Centre black, the ring of radius 30 green, the corner grey.
    EXPECT_TRUE(eventually([&] { return pixelAt(d, w, 5, 5) == 0xc8c8c8; }));
    EXPECT_EQ(pixelAt(d, w, 50, 50), 0u);
    EXPECT_EQ(pixelAt(d, w, 50, 22), 0x00ff00u);
    sendClose(d, w);
    test.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(findWindow(d, "Primitives"), 0u);
}

TEST_F(WindowDiagnostics, GadgetsToggleOnClick) {
    std::atomic<int> result{-1};
    std::thread test([&] { result = run(165); });
    Window w = 0;
    ASSERT_TRUE(eventually([&] { return (w = findWindow(d, "Gadgets")) != 0; }));
    // Cell (0,0) holds a cross; cell (1,1) is an empty grey cell.
    EXPECT_TRUE(eventually([&] { return pixelAt(d, w, 10, 10) == 0u; }));
    EXPECT_EQ(pixelAt(d, w, 200, 200), 0xc8c8c8u);
    EXPECT_EQ(pixelAt(d, w, 10, 12), 0xc8c8c8u);
    sendClick(d, w, 10, 10);
    EXPECT_TRUE(eventually([&] { return pixelAt(d, w, 10, 10) == 0xc8c8c8; }));
    // Control-C ends the wait as well as a closed window would.
    out.interrupt(PGTextStream::si_user);
    test.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.snapshot().back(), "    Interrupted.");
}

} // namespace

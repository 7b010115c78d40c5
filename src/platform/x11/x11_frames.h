// Graphics frames as X11 windows (Xlib). One connection per windowing base, served by one
// event thread that makes every X call: other threads post work to it, with or without
// waiting. In the program the event thread is the main thread (its event loop runs the
// connection's loop, which also serves the calls posted to the main loop); elsewhere, tests
// included, the connection starts a thread of its own. A frame's window shows the frame buffer's image (its
// pgColor pixels are the 32-bit TrueColor layout X uses, so the image is sent without conversion) and reports
// keys, mouse, resizing and the close button as the frame's events.
//
// Without a display (DISPLAY unset, no server) opening a frame fails with a "!!! " line on
// the main text stream; nothing else depends on a display.
#pragma once

#include "core/threads.h"
#include "platform/pg_thread.h"
#include "platform/pgui/pg_frame.h"

#include <atomic>
#include <functional>
#include <string>

class PGX11Connection;

// The toolkit key code of an X keysym (0 for keys the toolkit has no code for).
pgKey pgKeyFromX11Keysym(unsigned long keysym);
// The toolkit key code of a key event (an XKeyEvent): keypad keys by their place, whatever
// Num Lock says.
pgKey pgKeyFromX11Event(void* keyEvent);

class PGX11Base : public PGLinuxBase {
public:
    explicit PGX11Base(MultBase& root) : PGLinuxBase(root) {}
    ~PGX11Base() override;

    PGThread* createThread() override;
    // Whether a display answers (opens the connection).
    bool showsWindows() override { return connection() != nullptr; }
    // The connection, opened on first request; null when no display can be opened.
    PGX11Connection* connection();
    // The connection if one is open (never opens one).
    PGX11Connection* openConnection() const { return connection_; }

private:
    PGX11Connection* connection_ = nullptr;
};

class PGX11Thread : public PGThreadWithFakeEventLoop {
public:
    explicit PGX11Thread(PGX11Base* base) : PGThreadWithFakeEventLoop(base) {}
    PGFrame* createFrame() override;
};

class PGX11Frame : public PGFrame {
public:
    explicit PGX11Frame(PGX11Thread* thread);
    ~PGX11Frame() override;

    bool open() override;
    void close() override;
    void resize(pgSize const& size) override;
    void move(pgPoint const& position) override;
    void title(char const* text) override;
    // Posted to the event thread; returns at once.
    void repaintMsg(pgRect const* rect) override;
    bool hasFocus() override;

    // The X window id (0 while closed).
    unsigned long window() const { return window_; }

    // On the event thread.
    void handleEvent(void* xevent);

private:
    PGX11Connection* connection();
    void putImage(int x, int y, int w, int h); // event thread
    void destroyWindow();                      // event thread

    // Written on the event thread, read by the owner to skip work for a closed window.
    std::atomic<unsigned long> window_{0};
    std::string title_;
};

// The connection and its event thread.
class PGX11Connection {
public:
    // Null when the display cannot be opened.
    static PGX11Connection* open();
    ~PGX11Connection();

    // Runs the work on the event thread; with wait, returns when it is done (runs it at
    // once when called on the event thread).
    void post(std::function<void()> work, bool wait);
    bool onEventThread() const;
    // Whether the connection's loop runs on the program's main thread.
    bool onMainThread() const { return onMain_; }

    void* display() const { return display_; }
    unsigned long deleteAtom() const { return deleteAtom_; }
    void attach(unsigned long window, PGX11Frame* frame);
    void detach(unsigned long window);

private:
    PGX11Connection() = default;
    static void* loop(void* self);
    static void loopOnMain(void* self);
    static void wake(void* self);
    void runLoop();
    void dispatch(void* xevent);

    void* display_ = nullptr;
    unsigned long deleteAtom_ = 0;
    int wake_[2] = {-1, -1};
    pthread_t thread_{};
    bool threadStarted_ = false;
    bool onMain_ = false;
    _c_semaphore loopEnded_; // posted by a loop on the main thread when it ends
    _c_mutex lock_;
    struct Job;
    Job* first_ = nullptr;
    Job* last_ = nullptr;
    bool quit_ = false;
    struct Entry {
        unsigned long window;
        PGX11Frame* frame;
    };
    Entry* frames_ = nullptr;
    int frameCount_ = 0, frameRoom_ = 0;
};

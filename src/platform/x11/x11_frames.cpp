// Graphics frames as X11 windows: key translation, the connection and its event thread, and the
// windows themselves.
#include "platform/x11/x11_frames.h"

#include "platform/linux_main.h"
#include "platform/mult_base.h"
#include "platform/pgui/pg_image.h"
#include "platform/pt_base.h"
#include "platform/text_stream.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

// ---------------------------------------------------------------------------
// Keys

pgKey pgKeyFromX11Keysym(unsigned long keysym) {
    // Letters of either case give the capital's code, so XK_c and XK_C both return 67. The ranges
    // are tested before the switches, which handle only single keysyms.
    if (keysym >= XK_a && keysym <= XK_z) return pgKey(keysym - XK_a + 'A');
    if (keysym >= XK_A && keysym <= XK_Z) return pgKey(keysym);
    if (keysym >= XK_0 && keysym <= XK_9) return pgKey(keysym);
    // Keypad digits have codes apart from the top row: XK_5 returns 53, while XK_KP_5 returns 176
    // + 5 = 181, the same code that XK_KP_Begin gets below.
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return pgKey(176 + (keysym - XK_KP_0));
    // The keypad's digit keys by their other names (Num Lock off): the key, not its meaning,
    // gives the code.
    switch (keysym) {
    case XK_KP_Insert:
        return 176;
    case XK_KP_End:
        return 177;
    case XK_KP_Down:
        return 178;
    case XK_KP_Next:
        return 179;
    case XK_KP_Left:
        return 180;
    case XK_KP_Begin:
        return 181;
    case XK_KP_Right:
        return 182;
    case XK_KP_Home:
        return 183;
    case XK_KP_Up:
        return 184;
    case XK_KP_Prior:
        return 185;
    default:
        break;
    }
    switch (keysym) {
    case XK_equal:
    case XK_minus:
    case XK_bracketright:
    case XK_bracketleft:
    case XK_apostrophe:
    case XK_semicolon:
    case XK_backslash:
    case XK_comma:
    case XK_slash:
    case XK_period:
    case XK_grave:
        return pgKey(keysym); // Latin-1 keysyms are their ASCII codes
    case XK_space:
        return 32;
    case XK_Return:
        return 1;
    case XK_Escape:
        return 2;
    case XK_Left:
        return 3;
    case XK_Right:
        return 4;
    case XK_Up:
        return 5;
    case XK_Down:
        return 6;
    case XK_BackSpace:
        return 7;
    case XK_KP_Multiply:
        return 170;
    case XK_KP_Add:
        return 171;
    case XK_KP_Subtract:
        return 173;
    case XK_KP_Divide:
        return 175;
    default:
        // A key without a code gives 0, and handleEvent passes that on to keyEvent like any other
        // result.
        return 0;
    }
}

// Turns a key event into a code that does not depend on Shift or Num Lock, because XLookupKeysym
// takes the level from its argument and not from the event's modifier state. The keypad's 4 has
// KP_Left on level 0 and KP_4 on level 1 and so returns 180. KP_Add has no digit on level 1 and is
// translated from its first level to 171.
pgKey pgKeyFromX11Event(void* keyEvent) {
    XKeyEvent* e = static_cast<XKeyEvent*>(keyEvent);
    // The first level names what the key does without modifiers; a keypad digit key's first
    // level is its cursor meaning (KP_Insert, KP_End ...), its second level the digit.
    const KeySym plain = XLookupKeysym(e, 0);
    if (IsKeypadKey(plain)) {
        const KeySym digit = XLookupKeysym(e, 1);
        if (digit >= XK_KP_0 && digit <= XK_KP_9) return pgKeyFromX11Keysym(digit);
    }
    return pgKeyFromX11Keysym(plain);
}

// ---------------------------------------------------------------------------
// Connection and event thread

struct PGX11Connection::Job {
    std::function<void()> work;
    // Set only when the poster waits. It points to a semaphore on the poster's stack, which lives
    // until the loop has released it.
    _c_semaphore* done = nullptr;
    Job* next = nullptr;
};

namespace {
// The connection whose loop runs on this thread, null on other threads. Holding the pointer and
// not a flag lets one connection's event thread still queue work for another connection.
thread_local PGX11Connection* eventThreadOf = nullptr;
}

namespace {
// Xlib's default reaction to a protocol error is to end the process; a failed window request
// (a window the server already dropped, say) must not end a render.
int ignoreProtocolError(Display*, XErrorEvent*) {
    return 0;
}
} // namespace

// Returns null when there is no display, its pixel layout differs, or the pipe or thread cannot be
// made. On success the event loop is already arranged, so the caller may post at once.
PGX11Connection* PGX11Connection::open() {
    // The error handler belongs to the whole process. The static's initializer installs it once,
    // before the first display is opened, even when several threads arrive together.
    static const bool handlerSet = (XSetErrorHandler(&ignoreProtocolError), true);
    (void)handlerSet;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    // The frame buffer's pixels go to the server as they are: 32-bit TrueColor, red in bits
    // 16-23, green 8-15, blue 0-7.
    Visual* v = DefaultVisual(d, DefaultScreen(d));
    if (DefaultDepth(d, DefaultScreen(d)) < 24 || v->red_mask != 0xff0000 || v->green_mask != 0xff00 ||
        v->blue_mask != 0xff) {
        XCloseDisplay(d);
        return nullptr;
    }
    PGX11Connection* c = new PGX11Connection;
    c->display_ = d;
    c->lock_.init();
    c->deleteAtom_ = XInternAtom(d, "WM_DELETE_WINDOW", False);
    if (pipe(c->wake_) != 0) {
        // Neither onMain_ nor threadStarted_ is set yet, so the destructor posts no quit job,
        // which no loop would take, and just releases what was opened.
        delete c;
        return nullptr;
    }
    // The reading end must not block, or the draining loop in runLoop would hang once the pipe is
    // empty. The writing end must not block, or a poster could stall on a full pipe.
    fcntl(c->wake_[0], F_SETFL, O_NONBLOCK);
    fcntl(c->wake_[1], F_SETFL, O_NONBLOCK);
    // Every X call belongs on the main thread when the program keeps one for the windows.
    PGMainLoop& main = PGMainLoop::instance();
    if (main.runsElsewhere()) {
        c->loopEnded_.setup(0, 1);
        // Set before the loop can start reading it; a refused call never ran.
        c->onMain_ = true;
        // If the main loop refuses the call, onMain_ goes back to false and the connection falls
        // through to a thread of its own.
        if (!main.perform(&PGX11Connection::loopOnMain, c, false)) c->onMain_ = false;
    }
    if (!c->onMain_) {
        if (pthread_create(&c->thread_, nullptr, &PGX11Connection::loop, c) != 0) {
            delete c;
            return nullptr;
        }
        c->threadStarted_ = true;
    }
    return c;
}

// Stops the loop before releasing what it uses. The waited quit job sets quit_ on the event
// thread, then the join or loopEnded_ confirms that the loop has returned. Only then may the pipe,
// display and table go, because the loop polls and reads them until its end.
PGX11Connection::~PGX11Connection() {
    if (threadStarted_ || onMain_) post([this] { quit_ = true; }, true);
    if (threadStarted_) pthread_join(thread_, nullptr);
    // The loop's last steps after the quit: it no longer touches this connection afterwards.
    if (onMain_) loopEnded_.alloc(1);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
    delete[] frames_;
}

bool PGX11Connection::onEventThread() const {
    return eventThreadOf == this;
}

// Queues work for the event thread, in the order posted. With wait, it returns after the work has
// run, so the work may capture the caller's locals by reference. Without wait, it must capture by
// value, since the caller may have returned by then.
void PGX11Connection::post(std::function<void()> work, bool wait) {
    // Waiting in the queue here would block the very thread that has to empty it, so the work runs
    // at once, ahead of jobs already queued.
    if (wait && onEventThread()) {
        work();
        return;
    }
    Job* job = new Job;
    job->work = std::move(work);
    _c_semaphore done;
    if (wait) {
        done.setup(0, 1);
        job->done = &done;
    }
    lock_.lock();
    if (last_)
        last_->next = job;
    else
        first_ = job;
    last_ = job;
    lock_.unlock();
    // The job is in the list before the byte is written, so a loop woken by that byte finds the
    // job.
    wake(this);
    if (wait) done.alloc(1);
}

void* PGX11Connection::loop(void* self) {
    static_cast<PGX11Connection*>(self)->runLoop();
    return nullptr;
}

// The main thread's form of loop: it holds the main thread until the connection quits.
void PGX11Connection::loopOnMain(void* self) {
    PGX11Connection* c = static_cast<PGX11Connection*>(self);
    PGMainLoop& main = PGMainLoop::instance();
    // Calls posted to the main thread while the loop keeps it run between the loop's jobs.
    main.setWaker(&PGX11Connection::wake, c);
    c->runLoop();
    main.setWaker(nullptr, nullptr);
    // This must stay the last use of c: the destructor waits for it and then frees the connection.
    c->loopEnded_.free(1);
}

void PGX11Connection::wake(void* self) {
    const char byte = 1;
    ssize_t ignored = write(static_cast<PGX11Connection*>(self)->wake_[1], &byte, 1); // a full pipe wakes too
    (void)ignored;
}

// Each round runs the posted jobs, then dispatches the X events, then sleeps until the X socket or
// the wake pipe has something to read. Jobs and event handlers thus share one thread and never
// overlap, which is why the window table and the frames' X calls have no lock of their own.
void PGX11Connection::runLoop() {
    eventThreadOf = this;
    Display* d = static_cast<Display*>(display_);
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    PGMainLoop* main = onMain_ ? &PGMainLoop::instance() : nullptr;
    for (;;) {
        if (main) main->runPending();
        lock_.lock();
        // The whole list is taken in one step and run without the lock, so a job may itself post.
        // What it posts without waiting runs in the next round.
        Job* jobs = first_;
        first_ = last_ = nullptr;
        lock_.unlock();
        while (jobs) {
            // Read before the job is deleted below.
            Job* next = jobs->next;
            jobs->work();
            if (jobs->done) jobs->done->free(1);
            delete jobs;
            jobs = next;
        }
        // Checked before the events, so no frame gets an event once quit_ is set.
        if (quit_) break;
        // XPending also counts events Xlib has already read from the socket. Poll cannot see
        // those, so the queue must be emptied before sleeping.
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            dispatch(&e);
        }
        lock_.lock();
        // Handlers may have posted jobs while events were dispatched. A job posted after this
        // check is not missed either: its byte in the pipe makes poll return.
        const bool more = first_ != nullptr;
        lock_.unlock();
        if (more) continue;
        // Which descriptor woke the loop does not matter, because the next round looks at jobs and
        // events alike.
        poll(fds, 2, -1);
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
    }
    eventThreadOf = nullptr;
}

// Called from jobs on the event thread, where dispatch also reads the table. Room grows 8, 16, 32
// and so on.
void PGX11Connection::attach(unsigned long window, PGX11Frame* frame) {
    if (frameCount_ == frameRoom_) {
        const int room = frameRoom_ ? frameRoom_ * 2 : 8;
        Entry* bigger = new Entry[room];
        std::copy(frames_, frames_ + frameCount_, bigger);
        delete[] frames_;
        frames_ = bigger;
        frameRoom_ = room;
    }
    frames_[frameCount_++] = Entry{window, frame};
}

void PGX11Connection::detach(unsigned long window) {
    for (int i = 0; i < frameCount_; ++i)
        if (frames_[i].window == window) {
            // The last entry fills the gap, so the order of the entries is not kept. An unknown
            // window leaves the table as it was.
            frames_[i] = frames_[--frameCount_];
            return;
        }
}

void PGX11Connection::dispatch(void* xevent) {
    XEvent& e = *static_cast<XEvent*>(xevent);
    Display* d = static_cast<Display*>(display_);
    // A held key repeats as release/press pairs with one time stamp: both are dropped, so a
    // held key gives one press and one release.
    if (e.type == KeyRelease && XEventsQueued(d, QueuedAfterReading)) {
        // XPeekEvent blocks on an empty queue, so the count is tested first. It leaves the event
        // in place; the press is removed only when it matches, and otherwise the release goes on
        // to its frame.
        XEvent next;
        XPeekEvent(d, &next);
        if (next.type == KeyPress && next.xkey.time == e.xkey.time && next.xkey.keycode == e.xkey.keycode &&
            next.xkey.window == e.xkey.window) {
            XNextEvent(d, &next);
            return;
        }
    }
    for (int i = 0; i < frameCount_; ++i)
        if (frames_[i].window == e.xany.window) {
            // Return right after the handler: it may close its frame, and detach then reorders the
            // table being walked. An event whose window has no entry any more is dropped.
            frames_[i].frame->handleEvent(&e);
            return;
        }
}

// ---------------------------------------------------------------------------
// Base and thread

PGX11Base::~PGX11Base() {
    delete connection_;
}

PGThread* PGX11Base::createThread() {
    return new PGX11Thread(this);
}

// Opens the connection on first use. A failed open leaves connection_ null, so the next call tries
// again.
PGX11Connection* PGX11Base::connection() {
    // Frames of several threads open at once: one connection for all of them.
    static _c_mutex* guard = [] {
        _c_mutex* m = new _c_mutex;
        m->init();
        return m;
    }();
    guard->lock();
    if (!connection_) connection_ = PGX11Connection::open();
    PGX11Connection* c = connection_;
    guard->unlock();
    return c;
}

PGFrame* PGX11Thread::createFrame() {
    return new PGX11Frame(this);
}

// ---------------------------------------------------------------------------
// Frame

PGX11Frame::PGX11Frame(PGX11Thread* thread) : PGFrame(thread) {}

PGX11Frame::~PGX11Frame() {
    close();
    // A repaint posted by a timer just before the close may still be queued: it must run
    // before this frame goes.
    PGThread* t = thread();
    if (PGX11Connection* c = t ? static_cast<PGX11Base*>(t->base())->openConnection() : nullptr)
        c->post([] {}, true);
}

PGX11Connection* PGX11Frame::connection() {
    PGThread* t = thread();
    return t ? static_cast<PGX11Base*>(t->base())->connection() : nullptr;
}

// Creates the window in one waited job, so the result is known on return. Opening an open frame
// just returns true.
bool PGX11Frame::open() {
    if (stateFlags & pgStateOpen) return true;
    PGX11Connection* c = connection();
    if (!c) {
        PGThread* t = thread();
        PTBase* text = t ? t->base()->root().getPTBase() : nullptr;
        if (PGTextStream* s = text ? text->getMainStream() : nullptr)
            *s << "!!! Cannot open a window: no X display (DISPLAY unset or no server answering)"
               << pgtsEndLine;
        return false;
    }
    bufferFlags |= pgBufferEnabled;
    bool opened = false;
    c->post(
        [&] {
            Display* d = static_cast<Display*>(c->display());
            const int screen = DefaultScreen(d);
            // X refuses a window with a zero side, so a frame of size 0 by 0 gets a window of 1 by
            // 1.
            const unsigned w = unsigned(std::max(1, size_.width)), h = unsigned(std::max(1, size_.height));
            Window win = XCreateSimpleWindow(d, RootWindow(d, screen), position_.x, position_.y, w, h, 0,
                                             BlackPixel(d, screen), BlackPixel(d, screen));
            XSelectInput(d, win,
                         KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                             PointerMotionMask | ExposureMask | StructureNotifyMask);
            Atom del = c->deleteAtom();
            // With this protocol set, the window manager's close button sends a ClientMessage,
            // which handleEvent passes to closeEvent.
            XSetWMProtocols(d, win, &del, 1);
            XSizeHints* hints = XAllocSizeHints();
            hints->flags = PPosition | PSize;
            hints->x = position_.x;
            hints->y = position_.y;
            hints->width = int(w);
            hints->height = int(h);
            if (!(styleFlags & pgStyleResizable)) {
                // Equal minimum and maximum sizes tell the window manager that the user may not
                // resize the window.
                hints->flags |= PMinSize | PMaxSize;
                hints->min_width = hints->max_width = int(w);
                hints->min_height = hints->max_height = int(h);
            }
            XSetWMNormalHints(d, win, hints);
            XFree(hints);
            if (!title_.empty()) XStoreName(d, win, title_.c_str());
            // The window is recorded and attached before the base opens, so that destroyWindow can
            // undo both if that fails. Mapping comes last, so a failed open shows nothing.
            window_ = win;
            c->attach(win, this);
            opened = PGFrame::open();
            if (!opened) {
                destroyWindow();
                return;
            }
            XMapRaised(d, win);
            XFlush(d);
        },
        true);
    return opened;
}

// Runs only inside jobs. Detaching comes first, so events still queued for the window find no
// frame, and window_ set to 0 turns jobs queued later into no-ops.
void PGX11Frame::destroyWindow() {
    if (!window_) return;
    PGX11Connection* c = connection();
    Display* d = static_cast<Display*>(c->display());
    c->detach(window_);
    XDestroyWindow(d, window_);
    XFlush(d);
    window_ = 0;
}

void PGX11Frame::close() {
    if (window_) {
        // Waits, so the window is gone before the base closes.
        if (PGX11Connection* c = connection()) c->post([this] { destroyWindow(); }, true);
    }
    PGFrame::close();
}

void PGX11Frame::resize(pgSize const& size) {
    PGX11Connection* c = window_ ? connection() : nullptr;
    if (!c) {
        setSize(size);
        return;
    }
    // On the event thread, so that no repaint reads the image while it is reallocated.
    c->post(
        [&] {
            // The window is tested again inside the job, because a close queued earlier may have
            // destroyed it since the first test.
            if (!setSize(size) || !window_) return;
            Display* d = static_cast<Display*>(c->display());
            XResizeWindow(d, window_, unsigned(std::max(1, size.width)), unsigned(std::max(1, size.height)));
            XFlush(d);
        },
        true);
}

void PGX11Frame::move(pgPoint const& position) {
    if (!setPosition(position) || !window_) return;
    if (PGX11Connection* c = connection())
        c->post(
            [this, c, position] {
                // The position is captured by value because nobody waits for this job, and the
                // window may be gone by the time it runs.
                if (!window_) return;
                XMoveWindow(static_cast<Display*>(c->display()), window_, position.x, position.y);
                XFlush(static_cast<Display*>(c->display()));
            },
            false);
}

void PGX11Frame::title(char const* text) {
    std::string t = text ? text : "";
    PGX11Connection* c = connection();
    if (!c || !window_) {
        // Without a window the title is only kept; open gives it to the window it creates. Null
        // counts as an empty title.
        title_ = t;
        return;
    }
    c->post(
        [this, c, t] {
            title_ = t;
            if (!window_) return;
            XStoreName(static_cast<Display*>(c->display()), window_, t.c_str());
            XFlush(static_cast<Display*>(c->display()));
        },
        false);
}

// A null rectangle means the whole frame. Its size is read when the job runs and not when it is
// posted, so a resize in between is taken into account.
void PGX11Frame::repaintMsg(pgRect const* rect) {
    PGX11Connection* c = window_ ? connection() : nullptr;
    if (!c) return;
    const bool whole = rect == nullptr;
    const pgRect r = rect ? *rect : pgRect();
    // Jobs run in order: a close waits for the repaints posted before it.
    c->post(
        [this, whole, r] {
            if (whole)
                putImage(0, 0, size_.width, size_.height);
            else
                putImage(r.x, r.y, r.width, r.height);
        },
        false);
}

// Copies part of the frame's image to the same place in the window. It runs on the event thread,
// for Expose events and for posted repaints.
void PGX11Frame::putImage(int x, int y, int w, int h) {
    if (!window_ || !frameBuffer_) return;
    PGImage* image = frameBuffer_->getImage();
    // The frame raster is an RGBA image (createFrameRaster).
    PGImageRGBA* rgba = static_cast<PGImageRGBA*>(image);
    if (!image || !rgba->pixels()) return;
    pgRect cut;
    cut.x = x;
    cut.y = y;
    cut.width = w;
    cut.height = h;
    pgPoint from;
    from.x = x;
    from.y = y;
    if (!pgImageSourceCut(cut, from, image->size())) return;
    if (cut.x < 0 || cut.y < 0) return;
    PGX11Connection* c = connection();
    Display* d = static_cast<Display*>(c->display());
    const int screen = DefaultScreen(d);
    _c_mutex* lock = frameBuffer_->accessMutex();
    // Held until XPutImage has copied the pixels into its request; after that the image may change
    // again.
    if (lock) lock->lock();
    // The XImage only borrows the pixels. A row is width * 4 bytes without padding, so 640 pixels
    // take 2560 bytes.
    XImage* xi = XCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, 0,
                              reinterpret_cast<char*>(rgba->pixels()), unsigned(image->width()),
                              unsigned(image->height()), 32, image->width() * 4);
    if (xi) {
        xi->byte_order = LSBFirst; // the pixels are host-order 32-bit values
        XPutImage(d, window_, DefaultGC(d, screen), xi, from.x, from.y, cut.x, cut.y, unsigned(cut.width),
                  unsigned(cut.height));
        // XDestroyImage would otherwise free the pixel memory along with the XImage.
        xi->data = nullptr; // the pixels stay the image's
        XDestroyImage(xi);
    }
    if (lock) lock->unlock();
    XFlush(d);
}

// Asks the server and waits for the answer, so the caller blocks until the event thread gets to
// the job.
bool PGX11Frame::hasFocus() {
    PGX11Connection* c = window_ ? connection() : nullptr;
    if (!c) return false;
    bool focus = false;
    c->post(
        [&] {
            Window w;
            int revert;
            XGetInputFocus(static_cast<Display*>(c->display()), &w, &revert);
            // With no focus set, X reports window 0, which would equal a destroyed frame's window_
            // without the first test.
            focus = window_ && w == window_;
        },
        true);
    return focus;
}

void PGX11Frame::handleEvent(void* xevent) {
    XEvent& e = *static_cast<XEvent*>(xevent);
    // Starting from the last state keeps the buttons through a motion, and the other buttons
    // through a press.
    pgMouseState m = lastMouse();
    switch (e.type) {
    case Expose:
        putImage(e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height);
        break;
    case KeyPress:
    case KeyRelease:
        keyEvent(pgKeyFromX11Event(&e.xkey), e.type == KeyPress ? 1 : 0);
        break;
    case MotionNotify:
        m.position.x = e.xmotion.x;
        m.position.y = e.xmotion.y;
        mouseEvent(m);
        break;
    case ButtonPress:
    case ButtonRelease: {
        // X buttons 1, 2, 3 are left, middle, right; wheel buttons are not mouse buttons here.
        const unsigned b = e.xbutton.button;
        // X buttons count from 1, so button 3 is stored at index 2, while wheel button 4 is
        // ignored.
        if (b < 1 || b > 3) break;
        m.position.x = e.xbutton.x;
        m.position.y = e.xbutton.y;
        m.buttons[b - 1] = e.type == ButtonPress ? 1 : 0;
        mouseEvent(m);
        break;
    }
    case ConfigureNotify:
        // ConfigureNotify also arrives when the window only moves; an unchanged size is not
        // reported as a resize.
        if (e.xconfigure.width != size_.width || e.xconfigure.height != size_.height) {
            pgSize s;
            s.width = e.xconfigure.width;
            s.height = e.xconfigure.height;
            resizeEvent(s);
        }
        break;
    case ClientMessage:
        // The window is not destroyed here, only the request is passed on; close does the
        // destroying.
        if (static_cast<unsigned long>(e.xclient.data.l[0]) == connection()->deleteAtom()) closeEvent();
        break;
    default:
        break;
    }
}

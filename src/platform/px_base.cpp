// Pixel frames: the event ring, the frame without a window, the input counters and the pixel
// frame over a toolkit frame.
#include "platform/px_base.h"

#include "platform/mult_base.h"
#include "platform/pgui/pg_raster_decorators.h"
#include "platform/pgui/pg_timer.h"

// ---------------------------------------------------------------------------
// Event ring

void PXEventBuffer::append(PXEvent const& e) {
    // Steps before storing, so write_ names the newest event and index 127 wraps to 0. Nothing
    // compares it with read_, so the writer never waits; the 128th unread append brings the two
    // together again, which take() reads as empty.
    write_ = (write_ + 1) % capacity;
    events_[write_] = e;
}

bool PXEventBuffer::take(PXEvent& e) {
    // Equal indexes mean empty, which is why a ring of 128 slots holds at most 127 waiting events.
    // The caller's event is left untouched in that case.
    if (read_ == write_) return false;
    read_ = (read_ + 1) % capacity;
    e = events_[read_];
    return true;
}

// ---------------------------------------------------------------------------
// Frame without a window

PXFrame::PXFrame(PXBase* base) : base_(base) {}

// The counters belong to this frame alone and are deleted directly, not dropped by use count, so a
// pointer from getKeyCounters() must not be kept longer than the frame.
PXFrame::~PXFrame() {
    delete counters_;
    counters_ = nullptr;
    PGFrameBase::close();
}

MultBase* PXFrame::root() const {
    return base_ ? base_->root() : MultNativeBase();
}

// Counters survive a close and are reused on the next open, while the frame buffer is made anew
// each time. Without a root no counters can be made, and the open fails.
bool PXFrame::prepareOpen() {
    if (!counters_) counters_ = createKeyCounters();
    setFrameBuffer(createFrameBuffer());
    return counters_ && frameBuffer_;
}

bool PXFrame::open() {
    if (stateFlags & pgStateOpen) return false;
    if (!prepareOpen()) return false;
    stateFlags |= pgStateOpen;
    return true;
}

// Counters are emptied but not deleted, so their pointer stays valid between close() and a later
// open().
void PXFrame::close() {
    PGFrameBase::close();
    stateFlags &= ~uint32_t(pgStateOpen);
    if (counters_) counters_->clear();
}

// The counters' constructor dereferences the root, hence the check before making them.
PXInputCounters* PXFrame::createKeyCounters() {
    return root() ? new PXInputCounters(this) : nullptr;
}

// Null until the first open. Counters and getKeyEvent() drain the same queue, so an event the
// owner takes directly never reaches the counters.
PXInputCounters* PXFrame::getKeyCounters() {
    if (counters_) counters_->processEvents();
    return counters_;
}

void PXFrame::getMousePosition(pgPoint& p) {
    p = pgPoint();
}
void PXFrame::getMouseCapturedPosition(pgPoint& p) {
    p = pgPoint();
}
void PXFrame::setMouseCapture(char) {}
bool PXFrame::hasFocus() {
    return true;
}
bool PXFrame::closePressed() {
    return false;
}
void PXFrame::getKeyEvent(PXEvent& e) {
    e = PXEvent();
}

void PXFrame::waitClosePressed() {
    MultBase* r = root();
    // The close button is polled before the first wait. Without a root there is nothing to wait
    // with, so the loop ends after one poll.
    while (!closePressed() && r)
        r->wait(100);
}

// ---------------------------------------------------------------------------
// Input counters

PXInputCounters::PXInputCounters(PXFrame* frame)
    : keys(256, *frame->root()), buttons(3, *frame->root()), rawButtons(3, *frame->root()), frame_(frame) {}

void PXInputCounters::processEvents() {
    PXEvent e;
    // Drains the queue until an event of type none comes back. In a PXPgFrame each call takes the
    // mutex separately, so the window's thread can add events meanwhile.
    for (frame_->getKeyEvent(e); e.type != PXEvent::none; frame_->getKeyEvent(e)) {
        switch (e.type) {
        case PXEvent::key:
            if (e.pressed) {
                // Only presses are queued for keyGet(); releases change just the key state.
                typed.append(e);
                lastPressedKey = e.code;
            } else {
                lastPressedKey = 0;
            }
            keys.keyState(e.code, char(e.pressed));
            break;
        case PXEvent::mouseButton:
            buttons.keyState(e.code, char(e.pressed));
            break;
        case PXEvent::rawMouseButton:
            rawButtons.keyState(e.code, char(e.pressed));
            break;
        default:
            break;
        }
    }
}

// Pairs the position at this moment with the button state as of the last processEvents(), so call
// getKeyCounters() first to have fresh buttons.
void PXInputCounters::mouseTime(pgMouseTimeInfo& info) {
    pgPoint p;
    frame_->getMousePosition(p);
    info.update(p, buttons);
}

void PXInputCounters::mouseRawTime(pgMouseTimeInfo& info) {
    pgPoint p;
    frame_->getMouseCapturedPosition(p);
    info.update(p, rawButtons);
}

void PXInputCounters::keyTime(pgKeyTimeInfo& info) {
    info.update(keys);
}

// Returns the oldest press already moved over by processEvents(); it does not look into the
// frame's own queue. Since 0 means none, a key with code 0 cannot be told from an empty queue.
int PXInputCounters::keyGet() {
    PXEvent e;
    return typed.take(e) ? e.code : 0;
}

void PXInputCounters::keyClearBuffer() {
    typed.clear();
}

void PXInputCounters::clear() {
    keys.clear();
    buttons.clear();
    rawButtons.clear();
    typed.clear();
    lastPressedKey = 0;
}

// ---------------------------------------------------------------------------
// Pixel frame over a toolkit frame

PXPgFrame::PXPgFrame(PXBase* base) : PXFrame(base) {}

// The thread holds a plain pointer to this frame, so it has to be stopped before the frame's parts
// go.
PXPgFrame::~PXPgFrame() {
    releaseThread();
}

PGFrame* PXPgFrame::toolkitFrame() const {
    return thread_ ? thread_->frame : nullptr;
}

// 0 means there is no toolkit frame; an open one that reports 0 gives 200 instead.
int PXPgFrame::internalGetMouseRawDPI() const {
    PGFrame* f = toolkitFrame();
    if (!f) return 0;
    const int dpi = f->internalGetMouseRawDPI();
    return dpi ? dpi : 200;
}

bool PXPgFrame::open() {
    if (stateFlags & pgStateOpen) return false;
    if (!prepareOpen()) return false;
    stateFlags |= pgStateOpen;
    PXFrameThread* t = new PXFrameThread(this);
    pgTake(t);
    // A former thread must be stopped and dropped before thread_ is overwritten, or its window
    // could no longer be reached.
    releaseThread();
    thread_ = t;
    MultBase* r = root();
    PGBase* pg = r ? r->getPGBase() : nullptr;
    PGFrame* f = nullptr;
    // The toolkit frame is read as soon as spawnThread() returns, so this relies on init() having
    // finished by then. The started mark tells releaseThread() that there is a loop to stop.
    if (pg && pg->spawnThread(*t)) {
        t->started = true;
        f = t->frame;
    }
    // A non-null frame is not enough: init() leaves its pointer set even when the toolkit frame
    // failed to open.
    if (f && (f->stateFlags & pgStateOpen) && f->frameBuffer()) {
        // Replaces the buffer from prepareOpen(), so that the owner draws straight into the raster
        // the window shows.
        setFrameBuffer(f->frameBuffer());
        return true;
    }
    releaseThread();
    PGFrameBase::close();
    stateFlags &= ~uint32_t(pgStateOpen);
    if (counters_) counters_->clear();
    return false;
}

void PXPgFrame::releaseThread() {
    PXFrameThread* t = thread_;
    if (!t) return;
    thread_ = nullptr;
    // The thread's loop returns once broken; its toolkit frame (and window) goes with it.
    if (t->started && t->thread()) {
        if (t->thread()->getEventLoop()) t->thread()->getEventLoop()->breakLoop();
        t->waitStop();
    }
    // Dropped only after waitStop(), because run() and the responder still use this object until
    // the loop has ended.
    pgDrop(t);
}

void PXPgFrame::close() {
    releaseThread();
    PXFrame::close();
}

// On a closed frame only the size is stored, and init() hands it to the toolkit frame at the next
// open. When setSize() returns false, nothing else happens.
void PXPgFrame::resize(pgSize const& size) {
    if (!setSize(size)) return;
    PGFrame* f = toolkitFrame();
    if (!f) return;
    f->resize(size);
    thread_->mouse.x = size.width / 2;
    thread_->mouse.y = size.height / 2;
    PGFrameBuffer* fb = f->frameBuffer();
    if (!fb) return;
    if (fb->accessMutex()) fb->accessMutex()->lock();
    // The clipping rectangle is widened to the new size under the buffer's lock; otherwise drawing
    // would stay cut to the old area.
    if (fb->clippingRectangle()) {
        pgRect all;
        all.width = size.width;
        all.height = size.height;
        *fb->clippingRectangle() = all;
    }
    if (fb->accessMutex()) fb->accessMutex()->unlock();
    // The buffer is set again after the toolkit frame's resize, so the owner does not go on using
    // one from before it.
    setFrameBuffer(fb);
}

void PXPgFrame::title(char const* text) {
    if (PGFrame* f = toolkitFrame()) f->title(text);
}

bool PXPgFrame::hasFocus() {
    PGFrame* f = toolkitFrame();
    return f ? f->hasFocus() : false;
}

void PXPgFrame::setMouseCapture(char on) {
    if (PGFrame* f = toolkitFrame()) f->setMouseCapture(on);
}

void PXPgFrame::getKeyEvent(PXEvent& e) {
    e = PXEvent();
    if (!thread_) return;
    thread_->mutex.lock();
    if (!thread_->events.take(e)) e = PXEvent();
    thread_->mutex.unlock();
}

// While closed, the point is left as the caller passed it, unlike in PXFrame, which resets it.
void PXPgFrame::getMousePosition(pgPoint& p) {
    if (!thread_) return;
    thread_->mutex.lock();
    p = thread_->mouse;
    thread_->mutex.unlock();
}

void PXPgFrame::getMouseCapturedPosition(pgPoint& p) {
    if (!thread_) return;
    thread_->mutex.lock();
    p = thread_->rawMouse;
    thread_->mutex.unlock();
}

// Reading and clearing share one lock, so a press arriving between them cannot be lost. Several
// presses before a poll count as one.
bool PXPgFrame::closePressed() {
    if (!thread_) return false;
    thread_->mutex.lock();
    const bool pressed = thread_->closeFlag != 0;
    thread_->closeFlag = 0;
    thread_->mutex.unlock();
    return pressed;
}

// ---------------------------------------------------------------------------
// Frame thread

PXFrameThread::PXFrameThread(PXPgFrame* owner) : owner(owner) {
    mutex.init();
}

PXFrameThread::~PXFrameThread() {
    PGFrame* f = frame;
    frame = nullptr;
    if (f) f->close();
    pgDrop(f);
}

void PXFrameThread::init() {
    closeFlag = 0;
    PGFrame* f = thread() ? thread()->createFrame() : nullptr;
    if (!f) return;
    pgTake(f);
    // Stored before open(), so the destructor closes and drops the frame even if opening fails.
    frame = f;
    f->setSize(owner->size());
    f->setPosition(owner->position());
    f->styleFlags = owner->styleFlags;
    // Of the owner's buffer flags only clipping is passed on. The modified rectangle is always
    // asked for, because timer() finds the region to push through it.
    f->bufferFlags =
        pgBufferEnabled | pgBufferSynchronized | pgBufferModifiedRect | (owner->bufferFlags & pgBufferClip);
    f->setResponder(new PXFrameResponder(this));
    if (!f->open()) return;
    if (PGFrameBuffer* fb = f->frameBuffer()) {
        if (fb->accessMutex()) fb->accessMutex()->lock();
        if (fb->clippingRectangle()) {
            pgRect all;
            if (fb->origin()) {
                all.x = fb->origin()->x;
                all.y = fb->origin()->y;
            }
            all.width = f->size().width;
            all.height = f->size().height;
            *fb->clippingRectangle() = all;
        }
        if (fb->accessMutex()) fb->accessMutex()->unlock();
    }
    f->createTimer()->setTimer(20, 1);
}

void PXFrameThread::run() {
    if (thread() && thread()->getEventLoop()) thread()->getEventLoop()->runLoop();
}

void PXFrameThread::PXFrameResponder::close() {
    thread_->mutex.lock();
    thread_->closeFlag = 1;
    thread_->mutex.unlock();
}

void PXFrameThread::PXFrameResponder::key(pgKey key, char down) {
    PXEvent e;
    e.type = PXEvent::key;
    e.code = int32_t(key);
    e.pressed = down ? 1 : 0;
    thread_->mutex.lock();
    thread_->events.append(e);
    thread_->mutex.unlock();
}

namespace {
// The caller must hold the thread's mutex. A positive change is a press, a negative one a release
// and zero no change: {0, 0, -1} queues one event with code 2 and pressed 0.
void queueButtons(PXFrameThread& t, pgMouseChange const& change, int32_t type) {
    for (int b = 0; b < 3; ++b)
        if (change.buttons[b]) {
            PXEvent e;
            e.type = type;
            e.code = b;
            e.pressed = change.buttons[b] > 0 ? 1 : 0;
            t.events.append(e);
        }
}
} // namespace

void PXFrameThread::PXFrameResponder::mouse(pgMouseChange& change) {
    thread_->mutex.lock();
    // Only the latest position is kept, while button changes are queued one by one, so a button
    // event does not tell where it happened.
    thread_->mouse = change.state.position;
    queueButtons(*thread_, change, PXEvent::mouseButton);
    thread_->mutex.unlock();
}

void PXFrameThread::PXFrameResponder::mouseRaw(pgMouseChange& change) {
    thread_->mutex.lock();
    thread_->rawMouse = change.state.position;
    queueButtons(*thread_, change, PXEvent::rawMouseButton);
    thread_->mutex.unlock();
}

void PXFrameThread::PXFrameResponder::timer(PGTimer*) {
    PGFrame* f = frame();
    PGFrameBuffer* fb = f ? f->frameBuffer() : nullptr;
    // The box is read only under the buffer's lock: the owner grows it from its own thread.
    if (!fb || !fb->modifiedBounds()) return;
    pgRect r;
    if (pgTakeModifiedRect(*fb->raster(), r)) repaintFrame(&r);
}

// ---------------------------------------------------------------------------
// Factory

PXBase::PXBase(MultBase* root) : root_(root) {}

PXBase::~PXBase() {
    freeMainFrame();
}

MultBase* PXBase::root() const {
    return root_ ? root_ : MultNativeBase();
}

PXFrame* PXBase::getMainFrame() {
    if (!mainFrame_) pgReplace(mainFrame_, createFrame());
    return mainFrame_;
}

PXFrame* PXBase::createFrame() {
    return new PXPgFrame(this);
}

// Drops just the base's own use: a frame held elsewhere lives on, and the next getMainFrame()
// makes a new one.
void PXBase::freeMainFrame() {
    PXFrame* old = mainFrame_;
    mainFrame_ = nullptr;
    pgDrop(old);
}

PGKeyTimeInfo* PXBase::createPGKeyTimeInfo(int n) {
    return new PGKeyTimeInfo(n);
}

PGKeyTimeInfo* PXBase::createPGKeyTimeInfo(int* keys) {
    return new PGKeyTimeInfo(keys);
}

PGMouseTimeInfo* PXBase::createPGMouseTimeInfo() {
    return new PGMouseTimeInfo;
}

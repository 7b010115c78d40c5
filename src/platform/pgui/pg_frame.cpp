// Frames of the windowing toolkit: responders, frame buffers and the generic open, close,
// resize and move.
#include "platform/pgui/pg_frame.h"

#include "platform/pg_thread.h"
#include "platform/pgui/pg_image.h"
#include "platform/pgui/pg_raster_decorators.h"
#include "platform/pgui/pg_timer.h"

// ---------------------------------------------------------------------------
// Responder

void PGResponder::init(PGFrame*) {}

void PGResponder::repaintFrame(pgRect const* rect) {
    if (frame_) frame_->repaint(rect);
}

void PGResponder::paint(PGFramePaintRaster const&) {}

void PGResponder::resize() {
    repaintFrame(nullptr);
}

void PGResponder::timer(PGTimer*) {}
void PGResponder::key(pgKey, char) {}
void PGResponder::mouse(pgMouseChange&) {}
void PGResponder::mouseRaw(pgMouseChange&) {}
void PGResponder::open() {}

// Ends the loop that serves the frame but leaves the frame itself open. Without a frame, a thread
// or an event loop it does nothing.
void PGResponder::close() {
    PGThread* thread = frame_ ? frame_->thread() : nullptr;
    if (thread && thread->getEventLoop()) thread->getEventLoop()->breakLoop();
}

PGBase* PGResponder::base() const {
    return frame_ && frame_->thread() ? frame_->thread()->base() : nullptr;
}

// ---------------------------------------------------------------------------
// Frame buffer

PGFrameBuffer::PGFrameBuffer(PGFrameBase const* frame, PGRaster* stack)
    : mutex_(stack->accessMutex()), bounds_(stack->modifiedRectangle()), clip_(stack->clippingRectangle()),
      origin_(stack->moveOrigin()), frame_(frame), stack_(stack) {
    // The pointers recorded above were handed out by the stack, so the buffer holds a use of it
    // for as long as it may follow them.
    pgTake(stack_);
}

PGFrameBuffer::~PGFrameBuffer() {
    pgDrop(stack_);
}

void PGFrameBuffer::applySize(pgSize const& size) {
    size_ = size;
    stack_->setSize(size);
    // The clip goes back to the whole buffer, so a narrower clip set earlier does not survive a
    // size change.
    if (clip_) {
        pgRect all;
        all.width = size.width;
        all.height = size.height;
        *clip_ = all;
    }
    // A shifting outer layer does not pass setSize on: the image is sized here directly.
    if (PGImage* image = stack_->getImage()) image->setSize(size);
}

// ---------------------------------------------------------------------------
// Frame base

PGFrameBase::PGFrameBase() {
    position_.x = 40;
    position_.y = 40;
}

PGFrameBase::~PGFrameBase() {
    setFrameBuffer(nullptr);
}

int PGFrameBase::internalGetMouseRawDPI() const {
    return 0;
}

PGFrameBuffer* PGFrameBase::createFrameBuffer() const {
    return createFrameBuffer(bufferFlags, size_, createFrameRaster());
}

PGFrameBuffer* PGFrameBase::createFrameBuffer(PGRaster* raster) const {
    return createFrameBuffer(bufferFlags, size_, raster);
}

namespace {
template <class Layer> PGRaster* wrap(PGRaster* inner) {
    Layer* layer = new Layer;
    layer->setRaster(inner);
    return layer;
}
} // namespace

PGFrameBuffer* PGFrameBase::createFrameBuffer(flagsHolder flags, pgSize const& size, PGRaster* raster) const {
    const flagsHolder combined = pgBufferSynchronized | pgBufferClip | pgBufferModifiedRect;
    PGRaster* stack = raster;
    // With all three flags set, one nested layer does the work of three separate ones. The nesting
    // order is the same as in the branch below.
    if ((flags & combined) == combined) {
        stack = wrap<PGRasterClip<PGRasterSynchronized<PGRasterModifiedRect<PGRasterFilter>>>>(raster);
    } else {
        // Each wrap goes outside the one before. Flags synchronized, clip and move (2 + 4 + 16 =
        // 22) give move over synchronized over clip over the raster. The modified rectangle stays
        // inside the clip, so it records what is left after clipping.
        if (flags & pgBufferModifiedRect) stack = wrap<PGRasterModifiedRect<PGRasterFilter>>(stack);
        if (flags & pgBufferClip) stack = wrap<PGRasterClip<PGRasterFilter>>(stack);
        if (flags & pgBufferSynchronized) stack = wrap<PGRasterSynchronized<PGRasterFilter>>(stack);
    }
    if (flags & pgBufferMove) stack = wrap<PGRasterMove<PGRasterFilter>>(stack);
    PGFrameBuffer* fb = new PGFrameBuffer(this, stack);
    // Runs after the constructor has fetched the clip pointer, so the new clip rectangle is set to
    // the full size here.
    fb->applySize(size);
    return fb;
}

PGRaster* PGFrameBase::createFrameRaster() const {
    return new PGImageRGBA;
}

bool PGFrameBase::ok() {
    return true;
}

bool PGFrameBase::setSize(pgSize const& size) {
    if (size.width == size_.width && size.height == size_.height) return false;
    size_ = size;
    return true;
}

bool PGFrameBase::setPosition(pgPoint const& position) {
    if (position.x == position_.x && position.y == position_.y) return false;
    position_ = position;
    return true;
}

PGRaster* PGFrameBase::getFrameRaster() {
    return frameBuffer_ ? frameBuffer_->raster() : nullptr;
}

void PGFrameBase::close() {
    setFrameBuffer(nullptr);
}

// An open frame is closed and opened again, unlike in setSize, which keeps it open. The new size
// must be stored between the two calls, because open() may build a frame buffer from size_.
// PGFrame::close also stops the timers, and PGFrame::open itself starts none.
void PGFrameBase::resize(pgSize const& size) {
    if (size.width == size_.width && size.height == size_.height) return;
    if (!(stateFlags & pgStateOpen)) {
        setSize(size);
        return;
    }
    close();
    setSize(size);
    open();
}

void PGFrameBase::move(pgPoint const& position) {
    if (position.x == position_.x && position.y == position_.y) return;
    if (!(stateFlags & pgStateOpen)) {
        setPosition(position);
        return;
    }
    close();
    setPosition(position);
    open();
}

void PGFrameBase::title(char const*) {}

// ---------------------------------------------------------------------------
// Frame

PGFrame::PGFrame(PGThread* thread) : thread_(thread) {
    // Installs a default responder, so responder_ is not null until the destructor and the event
    // methods can call it unchecked.
    setResponder(nullptr);
}

PGFrame::~PGFrame() {
    PGResponder* r = responder_;
    // Cleared before the drop, so code that runs while the responder is destroyed finds no
    // responder here. It gets no init(nullptr) on this path.
    responder_ = nullptr;
    pgDrop(r);
    timers_.freeAll();
    setFrameBuffer(nullptr);
}

void PGFrame::setResponder(PGResponder* responder) {
    if (responder_) {
        responder_->init(nullptr);
        responder_->setFrame(nullptr);
    }
    if (!responder) responder = new PGResponder;
    // The new responder is taken before the old one is dropped. Installing the current responder
    // again therefore moves its count from 1 to 2 and back to 1, instead of destroying it halfway.
    pgTake(responder);
    PGResponder* old = responder_;
    responder_ = responder;
    pgDrop(old);
    // init runs before setFrame, so a responder must use the argument there: its own frame() is
    // still null.
    responder->init(this);
    responder->setFrame(this);
}

bool PGFrame::open() {
    // An existing buffer is kept, so a second open() repaints into the same one.
    if ((bufferFlags & pgBufferEnabled) && !getFrameRaster()) setFrameBuffer(createFrameBuffer());
    // Set before the responder is told, so a setSize made from its open() already counts as a
    // resize of an open frame.
    stateFlags |= pgStateOpen;
    responder_->open();
    if (bufferFlags & pgBufferEnabled) repaint(nullptr);
    return true;
}

void PGFrame::close() {
    // Timers first: no timer call may run against a frame without its buffer.
    for (unsigned long i = 0; i < timers_.size(); ++i)
        if (PGTimer* t = timers_[i].get()) t->stopTimer();
    setFrameBuffer(nullptr);
    stateFlags &= ~uint32_t(pgStateOpen);
}

// The responder paints the whole frame whatever rect says; rect only limits what the back end is
// asked to show. Without a buffer, paint is not called here and the request is just passed on.
void PGFrame::repaint(pgRect const* rect) {
    if ((bufferFlags & pgBufferEnabled) && frameBuffer_) {
        pgRect all;
        all.width = size_.width;
        all.height = size_.height;
        PGFramePaintRaster pr(this, getFrameRaster(), all);
        pr.setStackUseCount();
        responder_->paint(pr);
    }
    repaintMsg(rect);
}

bool PGFrame::setSize(pgSize const& size) {
    if (!PGFrameBase::setSize(size)) return false;
    // The buffer gets its new size before the responder hears of it, because the default resize()
    // repaints into that buffer at once.
    if (frameBuffer_) frameBuffer_->applySize(size);
    if (stateFlags & pgStateOpen) {
        redrawWindowBorder();
        responder_->resize();
    }
    return true;
}

void PGFrame::updateBuffer(PGFramePaintRaster const& pr) {
    if (frameBuffer_) {
        pgPoint at;
        at.x = pr.area.x;
        at.y = pr.area.y;
        // The same corner is used as source and target, since frame and image share one coordinate
        // system.
        copyFrameBuffer(*frameBuffer_, pr, at, pr.area);
    }
}

void PGFrame::repaintMsg(pgRect const*) {}
void PGFrame::redrawWindowBorder() const {}

void PGFrame::copyFrameBuffer(PGFrameBuffer const& fb, PGFramePaintRaster const& pr, pgPoint const& p,
                              pgRect const& r) const {
    PGImage* image = fb.getImage();
    if (!image || !pr.raster) return;
    // Only an RGBA image has pixel memory to copy from.
    PGImageRGBA* rgba = static_cast<PGImageRGBA*>(image);
    if (!image->ok() || !rgba->pixels()) return;
    // The copied area must come from inside the image.
    pgRect cut = r;
    pgPoint from = p;
    // Trims the rectangle and the source point together. For a 3x3 image, an area at (2, 2) of 5x5
    // read from (2, 2) shrinks to one pixel, at offset 2 * 3 + 2 = 8, the last of the nine.
    if (!pgImageSourceCut(cut, from, image->size())) return;
    pr.raster->copyPixels(rgba->pixels() + int64_t(from.y) * image->width() + from.x, image->width(), cut);
}

PGTimer* PGFrame::createTimer() {
    return attachTimer(new PGThreadTimer(this));
}

PGTimer* PGFrame::attachTimer(PGTimer* timer) {
    const unsigned long slot = timers_.take();
    // The timer and the table must agree on the slot number. Being in the table is also what lets
    // close() find the timer and stop it.
    timer->setSlot(slot);
    timers_[slot] = timer;
    return timer;
}

void PGFrame::setMouseCapture(char on) {
    if (on)
        stateFlags |= pgStateMouseCapture;
    else
        stateFlags &= ~uint32_t(pgStateMouseCapture);
}

bool PGFrame::hasFocus() {
    return (stateFlags & pgStateFocus) != 0;
}

// Only asks the responder; the frame is not closed here. The default responder breaks the event
// loop.
void PGFrame::closeEvent() {
    if (!(styleFlags & pgStyleNoClose)) responder_->close();
}

void PGFrame::resizeEvent(pgSize const& size) {
    // The flag limits resizes reported by the back end, not direct calls of setSize.
    if (styleFlags & pgStyleResizable) setSize(size);
}

void PGFrame::keyEvent(pgKey key, char down) {
    responder_->key(key, down);
}

void PGFrame::mouseEvent(pgMouseState const& state) {
    pgMouseChange change;
    change.state = state;
    // Subtracting as unsigned wraps for far-apart positions, where signed subtraction would
    // overflow. Going from x = 3 to x = 1 still gives -2.
    change.dx = int32_t(uint32_t(state.position.x) - uint32_t(mouse_.position.x));
    change.dy = int32_t(uint32_t(state.position.y) - uint32_t(mouse_.position.y));
    for (int b = 0; b < 3; ++b)
        change.buttons[b] = static_cast<signed char>(state.buttons[b] - mouse_.buttons[b]);
    // Stored before the calls below, so lastMouse() already returns the new state inside a
    // handler, and a nested event is measured from it.
    mouse_ = state;
    responder_->mouse(change);
    // A DPI of 0 means no raw motion arrives, so during capture the ordinary change stands in for
    // it. It is the same object, so edits made by mouse() are seen here.
    if (internalGetMouseRawDPI() == 0 && (stateFlags & pgStateMouseCapture)) responder_->mouseRaw(change);
}

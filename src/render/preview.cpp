// The preview of a view: the window that shows the image being rendered, and the progress and
// stop requests of long tasks, with or without a window.
#include "render/preview.h"

#include "scene/render_host.h"
#include "bitmap/bitmap_pixels.h"
#include "bitmap/bitmap_accumulation.h"
#include "platform/pgui/pg_raster_decorators.h"
#include "platform/px_base.h"
#include "platform/text_stream.h"
#include "sampling/image_filters_rgbawz.h"
#include "render/render_view.h"
#include "render/scene.h"

// Takes a use of the frame that the destructor gives back. The frame may be null: the methods then
// run without a window, while progress and stop requests still work.
Preview::Preview(RenderView& v, PXFrame* frame, const char* t) : view(v), title(t ? t : ""), frame_(frame) {
    pgTake(frame_);
    printer.bind(&view.scene().instance());
}

// The order matters: close() still needs the frame, so the frame's use is given back after it.
// Each member is cleared before its object is let go.
Preview::~Preview() {
    close();
    pgDrop(frame_);
    frame_ = nullptr;
    PGMouseTimeInfo* info = mouseInfo_;
    mouseInfo_ = nullptr;
    pgDrop(info);
    dropWindowBuffers();
}

void Preview::dropWindowBuffers() {
    PGImageRGBAWithClipping* image = image_;
    image_ = nullptr;
    pgDrop(image);
    delete cumulative_;
    cumulative_ = nullptr;
    delete filters_;
    filters_ = nullptr;
}

void Preview::freeBuffers() {
    dropWindowBuffers();
}

bool Preview::opened() const {
    return frame_ && (frame_->stateFlags & pgStateOpen);
}

bool Preview::hasAlpha() const {
    return frame_ && (frame_->styleFlags & pgStyleAlpha);
}

// A width of zero or less is stored as 0, and setWindow, open and previewBitmap then skip their
// window work. A height of zero or less becomes 1 instead, so the width alone switches the window
// off.
void Preview::setMax(int width, int height) {
    maxWidth_ = width > 0 ? width : 0;
    maxHeight_ = height > 0 ? height : 1;
}

// Picks the smallest whole reduction that fits the render window into the largest size. With
// 1920x1080 and a largest size of 1280x720, sx = 3199 / 1280 = 2 and sy = 1799 / 720 = 2, so the
// scale is 2 and the preview is 960x540.
void Preview::setWindow(ScreenWindow const& window) {
    scale_ = 1;
    if (maxWidth_ <= 0 || maxHeight_ <= 0) return;
    offsetX_ = window.x0;
    offsetY_ = window.y0;
    int w = window.x1 - window.x0;
    int h = window.y1 - window.y0;
    // In 64 bits: a largest size near the int range would overflow the rounding up.
    long long sx = (static_cast<long long>(w) + maxWidth_ - 1) / maxWidth_;
    long long sy = (static_cast<long long>(h) + maxHeight_ - 1) / maxHeight_;
    long long scale = sx > sy ? sx : sy;
    // An empty window gives 0 here, which the divisions below could not take.
    scale_ = scale > 0 ? static_cast<int>(scale) : 1;
    setSize(w / scale_, h / scale_);
}

void Preview::setSize(int width, int height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    // The image and the cumulative buffer have the old size. They go now and are made again at the
    // new size on demand.
    dropWindowBuffers();
    if (frame_) frame_->resize(pgSize{width, height});
}

void Preview::open(char alpha) {
    if (frame_ && maxWidth_ > 0 && maxHeight_ > 0) {
        bool wantAlpha = alpha != 0;
        // The alpha style is set on a closed frame, so a change of alpha closes the window and
        // lets the code below open it again. Closing the frame directly keeps the size that the
        // caller has just set.
        if (opened() && hasAlpha() != wantAlpha) frame_->close();
        // An Escape left over from an earlier task must not count against the one that is
        // starting; the keys still waiting in an open window are cleared for the same reason.
        flags &= ~flagEscape;
        if (opened()) {
            if (PXInputCounters* keys = frame_->getKeyCounters()) keys->keyClearBuffer();
        } else {
            if (wantAlpha)
                frame_->styleFlags |= pgStyleAlpha;
            else
                frame_->styleFlags &= ~pgStyleAlpha;
            frame_->bufferFlags |= pgBufferClip;
            frame_->open();
        }
        // Opening can fail, so the state is asked again before the title is set.
        if (opened()) setTitle(nullptr);
    }
    view.recreateViewShaders();
}

void Preview::close() {
    if (opened()) frame_->close();
    dropWindowBuffers();
    // With the size at zero, the next setSize does not take the old size for unchanged and return
    // early.
    width_ = height_ = 0;
}

// Null text shows the plain title again, which is how pause() removes its waiting note.
void Preview::setTitle(const char* text) {
    if (!opened()) return;
    t_string s("Vorn3");
    if (title.c_str()[0]) {
        s += " - ";
        s += title.c_str();
    }
    if (text) {
        s += " ";
        s += text;
    }
    frame_->title(s.c_str());
}

// One cause is answered per call, in this order. If both flags are set, the first call returns 2
// and leaves Escape for the next one.
int Preview::closePressed() {
    if (frame_ && frame_->closePressed()) return 1;
    if (flags & flagCloseLater) {
        flags &= ~flagCloseLater;
        return 2;
    }
    if (flags & flagEscape) {
        flags &= ~flagEscape;
        return 4;
    }
    return 0;
}

PGRaster* Preview::frameRaster() const {
    return frame_ ? frame_->getFrameRaster() : nullptr;
}

ToneMapper const* Preview::getToneMapper() const {
    return view.getTmQuick();
}

uint32_t Preview::mapColor(rgba const& colour) const {
    CharRGBA c;
    getToneMapper()->map(colour, &c);
    // A window without alpha gets opaque pixels whatever the colour's alpha is.
    uint32_t a = hasAlpha() ? c.a : 255u;
    return (a << 24) | (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | uint32_t(c.b);
}

// Both edges are converted and the width is taken from the results, so neighbouring rectangles
// meet without gaps. At scale 4 and offset 0, x 6 with width 4 becomes 6 / 4 = 1 to 10 / 4 = 2, a
// width of 1.
void Preview::imageToFrameCoords(pgRect& r) const {
    int x0 = (r.x - offsetX_) / scale_;
    int y0 = (r.y - offsetY_) / scale_;
    int x1 = (r.x + r.width - offsetX_) / scale_;
    int y1 = (r.y + r.height - offsetY_) / scale_;
    r = pgRect{x0, y0, x1 - x0, y1 - y0};
}

// The point is converted in either case; the result says whether it was the first pixel of its
// block. At scale 3 and offset 10, x 16 gives 2 and is on the grid, while 17 also gives 2 but is
// not.
bool Preview::imageToFrameCoordsGrid(pgPoint& p) const {
    int x = p.x - offsetX_;
    int y = p.y - offsetY_;
    p.x = x / scale_;
    p.y = y / scale_;
    return x % scale_ == 0 && y % scale_ == 0;
}

int Preview::getMouseCoords(pgPoint& point) {
    if (!opened()) return 0;
    pgPoint at;
    frame_->getMousePosition(at);
    // The inverse of the window reduction gives the first image pixel of the block: window x 100
    // at scale 2 and offset 50 is image x 250.
    point.x = at.x * scale_ + offsetX_;
    point.y = at.y * scale_ + offsetY_;
    PXInputCounters* counters = frame_->getKeyCounters();
    if (!counters) return 8;
    const bool first = !mouseInfo_;
    if (first) {
        PXBase* base = frame_->owner();
        pgReplace(mouseInfo_, base ? base->createPGMouseTimeInfo() : new PGMouseTimeInfo);
        if (!mouseInfo_) return 8;
    }
    counters->mouseTime(*mouseInfo_);
    PGKeyTimeCounter::Entry const* e = counters->buttons.entry(0);
    const bool held = e && e->state == 1;
    const int32_t down = mouseInfo_->buttons.record(0).down;
    const int32_t up = mouseInfo_->buttons.record(0).up;
    // A press since the last look: the button went down, or it went down and up again in
    // between (its held time grew while it is up at both looks), or it was let go and pressed
    // again (its released time grew while it is down at both looks). The first look only learns
    // where the button stands.
    bool pressed = false;
    if (!first) {
        if (held && !mouseHeldSeen_) pressed = true;
        if (!held && !mouseHeldSeen_ && down != mouseDownSeen_) pressed = true;
        if (held && mouseHeldSeen_ && up != mouseUpSeen_) pressed = true;
    }
    mouseDownSeen_ = down;
    mouseUpSeen_ = up;
    mouseHeldSeen_ = held;
    return pressed ? 9 : 8;
}

PGTextStream& Preview::pout() const {
    return view.scene().pout();
}

bool Preview::checkKeys() {
    if (opened() && !inputHeld_.load()) {
        if (PXInputCounters* keys = frame_->getKeyCounters())
            if (keys->keyGet() == keyEscape) flags |= flagEscape;
    }
    Scene& s = view.scene();
    // The tests run in this order and stop at the first that says no, so respond() is not called
    // once the preview was closed or the output interrupted.
    bool go = !s.destroyClosedPreviews(&view) && !pout().interrupted() && s.respond();
    if (!go) stopSeen_.store(true, std::memory_order_relaxed);
    return go;
}

bool Preview::pause(int time, const char* text) {
    const bool silent = time < 0;
    // Negated in 64 bits, because the lowest int has no positive counterpart in 32.
    const uint32_t t = static_cast<uint32_t>(silent ? -static_cast<int64_t>(time) : time);
    RenderHost& w = view.scene().instance();
    PGTextStream& s = pout();
    if (!silent) setTitle(text ? text : "(waiting)");
    if (t == 0) s << "--- Close preview window or press Ctrl+C to continue." << pgtsFlush;
    const uint32_t start = w.clock();
    bool result = false;
    for (;;) {
        if (t > 0) {
            // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 it
            // is 32. A time of 0 skips this block, so such a pause ends through the key check
            // alone and returns false.
            int64_t remaining = static_cast<int64_t>(t) - static_cast<int64_t>(w.clock() - start);
            if (remaining < 0) {
                result = true;
                break;
            }
            if (!silent)
                s << "--- Waiting " << static_cast<double>(remaining) * 0.001 << " seconds ..." << pgtsFlush;
        }
        w.sleep(23);
        if (!checkKeys()) break;
    }
    if (!silent) {
        setTitle(nullptr);
        s << "*** Continuing after pause ..." << pgtsEndLine;
    }
    view.scene().destroyClosedPreviews(nullptr);
    return result;
}

bool Preview::donePercent(float fraction, uint32_t f) {
    return printer.donePercent(pout(), progress{fraction, 0, 0, f, nullptr});
}

bool Preview::donePercent(progress const& report) {
    return printer.donePercent(pout(), report);
}

bool Preview::donePercentAndKeys(float fraction, uint32_t f) {
    // Keys come first, so a stopped task prints no further progress.
    if (!checkKeys()) return false;
    donePercent(fraction, f);
    return true;
}

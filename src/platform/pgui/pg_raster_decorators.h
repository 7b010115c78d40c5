// Raster decorators: rasters that wrap another raster and add one concern while presenting the
// same interface: clipping to a rectangle, a mutex around every drawing operation, tracking of
// the rectangle drawing has touched, a shift of the origin, or plain forwarding.
//
// Layers are composed by value: PGRasterClip<PGRasterSynchronized<PGRasterFilter> > is one
// object with one use count; each layer holds the next as a member and calls it directly, and
// only the innermost filter calls the wrapped raster through its virtual table. An operation a
// layer does not change keeps the PGRaster base form, which runs on the layer itself and
// reaches the changed primitives through virtual calls, so every layer still sees every pixel
// it must test, lock, record or shift.
#pragma once

#include "core/threads.h"
#include "platform/pgui/pg_image.h"

#include <algorithm>

// The innermost layer: forwards every operation to the wrapped raster (none: nothing happens).
template <class Wrapped, class Interface> class _PGRasterFilter : public Interface {
public:
    _PGRasterFilter() = default;
    // raster_ stands for one counted use, and a member-wise copy would drop that use twice.
    _PGRasterFilter(_PGRasterFilter const&) = delete;
    _PGRasterFilter& operator=(_PGRasterFilter const&) = delete;
    // Replacing the raster by null gives back the use taken in setRaster, so destroying a stack
    // releases what it wraps.
    ~_PGRasterFilter() override { setRaster(nullptr); }

    // Takes a use of the new raster, then drops the previous one.
    void setRaster(Wrapped* raster) { pgReplace(raster_, raster); }
    // The pointer comes without a use of its own; a caller that keeps it beyond the next setRaster
    // must take one.
    Wrapped* raster() const { return raster_; }
    // Ends the chain of filter() calls: an outer layer asks its member, which asks its own, until
    // this one answers with itself. That is how setRaster on the outermost layer arrives here.
    _PGRasterFilter& filter() { return *this; }

    void setSize(pgSize const& s) override {
        if (raster_) raster_->setSize(s);
    }
    // Null stands for having no raster as well as for a wrapped raster that returns null, so
    // callers have to test the result. The four accessors below follow the same rule.
    PGImage* getImage() override { return raster_ ? raster_->getImage() : nullptr; }
    _c_mutex* accessMutex() const override { return raster_ ? raster_->accessMutex() : nullptr; }
    pgModifiedBounds* modifiedRectangle() const override {
        return raster_ ? raster_->modifiedRectangle() : nullptr;
    }
    pgRect* clippingRectangle() const override { return raster_ ? raster_->clippingRectangle() : nullptr; }
    pgPoint* moveOrigin() const override { return raster_ ? raster_->moveOrigin() : nullptr; }

    void plot(pgPoint const& p, pgColor c) const override {
        if (raster_) raster_->plot(p, c);
    }
    void plots(pgPixel* p, unsigned long n) const override {
        if (raster_) raster_->plots(p, n);
    }
    void line(pgPoint const& a, pgPoint const& b, pgColor c) const override {
        if (raster_) raster_->line(a, b, c);
    }
    void lineOpen(pgPoint const& a, pgPoint const& b, pgColor c) const override {
        if (raster_) raster_->lineOpen(a, b, c);
    }
    // Whole operations are passed on instead of being split into pixels, so the wrapped raster's
    // own override is the one that runs.
    void horizontalLine(pgPoint const& p, int xEnd, pgColor c) const override {
        if (raster_) raster_->horizontalLine(p, xEnd, c);
    }
    void horizontalGradientLine(pgPoint const& p, int xEnd, pgColor c1, pgColor c2) const override {
        if (raster_) raster_->horizontalGradientLine(p, xEnd, c1, c2);
    }
    void rectangle(pgRect const& r, pgColor c) const override {
        if (raster_) raster_->rectangle(r, c);
    }
    void rectangleFill(pgRect const& r, pgColor c) const override {
        if (raster_) raster_->rectangleFill(r, c);
    }
    void gradientFill(pgRect const& r, pgColor const* corners) const override {
        if (raster_) raster_->gradientFill(r, corners);
    }
    void circle(pgPoint const& p, int radius, pgColor c) const override {
        if (raster_) raster_->circle(p, radius, c);
    }
    void circleFill(pgPoint const& p, int radius, pgColor c) const override {
        if (raster_) raster_->circleFill(p, radius, c);
    }
    using PGRaster::drawText;
    void drawText(char const* t, pgPoint const& p, pgRect const& box, pgColor c,
                  PGFont const& f) const override {
        if (raster_) raster_->drawText(t, p, box, c, f);
    }
    void copyImage(pgRect const& r, PGImage const& s, pgPoint const& p) const override {
        if (raster_) raster_->copyImage(r, s, p);
    }
    void copyImage(pgRect const& r, PGImageRGBA const& s, pgPoint const& p) const override {
        if (raster_) raster_->copyImage(r, s, p);
    }
    void filterPixels(pgRect const& r, PGImageRGBA const& s, pgPoint const& p, pgColor t) const override {
        if (raster_) raster_->filterPixels(r, s, p, t);
    }
    void copyPixels(pgColor const* s, int stride, pgRect const& r) const override {
        if (raster_) raster_->copyPixels(s, stride, r);
    }

private:
    Wrapped* raster_ = nullptr;
};

// Binds both parameters to PGRaster; the template leaves them open so that the wrapped type and
// the interface presented can differ.
class PGRasterFilter : public _PGRasterFilter<PGRaster, PGRaster> {};

// Trims r to c; false when nothing is left.
inline bool pgTrimRect(pgRect& r, pgRect const& c) {
    // The edges are computed in 64 bits because x + width of a rectangle near the int limits does
    // not fit in 32. Example: r (-1, -1, 4, 4) against c (0, 0, 4, 4) loses one column and one row
    // and becomes (0, 0, 3, 3).
    int64_t x = r.x, y = r.y, w = r.width, h = r.height;
    if (x < c.x) {
        w -= int64_t(c.x) - x;
        x = c.x;
    }
    if (y < c.y) {
        h -= int64_t(c.y) - y;
        y = c.y;
    }
    // Cutting the left side kept x + w at the original right edge, so the excess can be measured
    // here. With r.x 0, width 10 and c covering 2 to 5, x is 2 and w is 8 by now; 10 exceeds 6 by
    // 4, which leaves w = 4.
    if (x + w > int64_t(c.x) + c.width) w -= x + w - (int64_t(c.x) + c.width);
    if (y + h > int64_t(c.y) + c.height) h -= y + h - (int64_t(c.y) + c.height);
    // This also rejects an r that came in with no width or height, and an empty c. r is written
    // only below, so a false result leaves it as it was.
    if (w < 1 || h < 1) return false;
    // Narrowing loses nothing: x is either r.x or c.x, and w is at most the width r came with; the
    // same holds for y and h.
    r.x = int32_t(x);
    r.y = int32_t(y);
    r.width = int32_t(w);
    r.height = int32_t(h);
    return true;
}

// The four corner colours of the part `part` of a corner gradient over `whole`.
void pgGradientCornersOfPart(pgRect const& whole, pgColor const* corners, pgRect const& part, pgColor* out);

// Clipping: only what lies inside the clipping rectangle reaches the member. A new layer's
// rectangle is (0, 0, 0, 0): it draws nothing until the rectangle is set.
template <class Base, class Interface> class _PGRasterClip : public Interface {
public:
    // The member is embedded here and not created by new, so its use count is set up the way it is
    // for an object on the stack. It lives exactly as long as this layer.
    _PGRasterClip() : clip_(new pgRect) { member_.setStackUseCount(); }
    _PGRasterClip(_PGRasterClip const&) = delete;
    _PGRasterClip& operator=(_PGRasterClip const&) = delete;
    ~_PGRasterClip() override { delete clip_; }

    Base& member() { return member_; }
    Base const& member() const { return member_; }
    // As a member of a template this is compiled only when called, so Base may be a type without
    // filter(), such as an image, as long as neither this nor setRaster is used.
    auto& filter() { return member_.filter(); }
    void setRaster(PGRaster* raster) { filter().setRaster(raster); }
    // The rectangle is overwritten in place, so a pointer obtained earlier from
    // clippingRectangle() stays valid and shows the new values.
    void setClip(pgRect const& r) { *clip_ = r; }

    // The clip keeps its old rectangle when the size changes; PGImageClip overrides this to make
    // them follow each other.
    void setSize(pgSize const& s) override { member_.setSize(s); }
    PGImage* getImage() override { return member_.getImage(); }
    _c_mutex* accessMutex() const override { return member_.accessMutex(); }
    pgModifiedBounds* modifiedRectangle() const override { return member_.modifiedRectangle(); }
    // Answers with this layer's rectangle and hides one that a clip further in may have. Writing
    // through the pointer changes the clipping from the next operation on.
    pgRect* clippingRectangle() const override { return clip_; }
    // An origin inside is not passed on: no stack puts a clip outside a shift.
    pgPoint* moveOrigin() const override { return nullptr; }

    void plot(pgPoint const& p, pgColor c) const override {
        if (inside(p.x, p.y)) member_.plot(p, c);
    }
    // Kept records are moved to the front of the caller's array in their old order. kept never
    // passes i, so a record is not overwritten before it has been read. With columns 2 to 5 and x
    // values 0, 3, 9, 4, the array starts with 3, 4 afterwards and the member gets n = 2.
    void plots(pgPixel* p, unsigned long n) const override {
        unsigned long kept = 0;
        for (unsigned long i = 0; i < n; ++i)
            if (inside(p[i].x, p[i].y)) p[kept++] = p[i];
        // The call is made even when nothing was kept, so the member can see a batch of 0.
        member_.plots(p, kept);
    }
    void line(pgPoint const& a, pgPoint const& b, pgColor c) const override {
        // clipLine moves the end points, hence the copies. In a 10 by 10 clip at the origin, (-10,
        // -10) to (20, 20) arrives at the member as (0, 0) to (9, 9), both ends drawn.
        pgPoint from = a, to = b;
        if (PGRaster::clipLine(from, to, *clip_)) member_.line(from, to, c);
    }
    void lineOpen(pgPoint const& a, pgPoint const& b, pgColor c) const override {
        // An open line of no length has no pixel (stepping its end would invent one).
        if (a.x == b.x && a.y == b.y) return;
        pgPoint from = a, to = b;
        // The end has to be stepped back before clipping. In a clip 10 wide, a line from column 0
        // to 20 steps to 19 and is then cut to 9; stepping after the cut would lose column 9,
        // which is visible. As the open end is gone by now, the member gets a closed line: (2, 2)
        // to (6, 2) is drawn as columns 2 to 5.
        this->openLine(a, to);
        if (PGRaster::clipLine(from, to, *clip_)) member_.line(from, to, c);
    }
    void rectangleFill(pgRect const& r, pgColor c) const override {
        pgRect t = r;
        if (pgTrimRect(t, *clip_)) member_.rectangleFill(t, c);
    }
    void gradientFill(pgRect const& r, pgColor const* corners) const override {
        pgRect t = r;
        // Success means that t has at least one pixel, and so has r; the division by r's width and
        // height in pgGradientCornersOfPart depends on that.
        if (!pgTrimRect(t, *clip_)) return;
        pgColor recoloured[4];
        // The colours are taken relative to the untrimmed r, so the visible part shows its own
        // section of the gradient and not a squeezed copy of all of it. This runs for an untrimmed
        // rectangle too, which moves the right and bottom corners slightly: at width 2, a channel
        // of 255 against 0 becomes 126.
        pgGradientCornersOfPart(r, corners, t, recoloured);
        member_.gradientFill(t, recoloured);
    }
    using PGRaster::drawText;
    void drawText(char const* text, pgPoint const& p, pgRect const& box, pgColor c,
                  PGFont const& f) const override {
        // Only the box shrinks. p stays, because moving it to the trimmed corner would shift the
        // text.
        pgRect t = box;
        if (pgTrimRect(t, *clip_)) member_.drawText(text, p, t, c, f);
    }
    void copyPixels(pgColor const* s, int stride, pgRect const& r) const override {
        pgRect t = r;
        if (!pgTrimRect(t, *clip_)) return;
        // The source moves on by the rows and columns cut from the top and left, counted in pixels
        // and not bytes. For r (-1, -1, 4, 4) in a clip at the origin with stride 4, that is 1 * 4
        // + 1 = 5 pixels. The stride stays the same since the source rows are as long as before.
        member_.copyPixels(s + (int64_t(t.y) - r.y) * stride + (int64_t(t.x) - r.x), stride, t);
    }

protected:
    // The right and bottom edges are exclusive: x 2 with width 4 accepts columns 2 to 5. The sums
    // are made in 64 bits so that a clip reaching past the int range does not wrap and reject
    // everything.
    bool inside(int64_t x, int64_t y) const {
        return x >= clip_->x && y >= clip_->y && x < int64_t(clip_->x) + clip_->width &&
               y < int64_t(clip_->y) + clip_->height;
    }

    Base member_;
    // Owned, and set for the whole life of the layer. Being a pointer, it lets the const accessor
    // hand out a rectangle that can be changed.
    pgRect* clip_;
};

// A mutex around every drawing operation. The mutex is not recursive: the wrapped raster must
// not draw back into the same stack.
template <class Base, class Interface> class _PGRasterSynchronized : public Interface {
public:
    // The mutex is initialised before the constructor ends, so the first drawing call can lock it.
    _PGRasterSynchronized() : mutex_(new _c_mutex) {
        member_.setStackUseCount();
        mutex_->init();
    }
    _PGRasterSynchronized(_PGRasterSynchronized const&) = delete;
    _PGRasterSynchronized& operator=(_PGRasterSynchronized const&) = delete;
    ~_PGRasterSynchronized() override { delete mutex_; }

    Base& member() { return member_; }
    auto& filter() { return member_.filter(); }
    void setRaster(PGRaster* raster) { filter().setRaster(raster); }

    void setSize(pgSize const& s) override { member_.setSize(s); }
    PGImage* getImage() override { return member_.getImage(); }
    // Hands out the mutex that drawing takes, so a reader such as pgTakeModifiedRect can exclude
    // drawing. Whoever holds it must not draw through this layer, since the drawing call would
    // wait for its own thread.
    _c_mutex* accessMutex() const override { return mutex_; }
    pgModifiedBounds* modifiedRectangle() const override { return member_.modifiedRectangle(); }
    pgRect* clippingRectangle() const override { return member_.clippingRectangle(); }
    pgPoint* moveOrigin() const override { return member_.moveOrigin(); }

    void plot(pgPoint const& p, pgColor c) const override {
        locked([&] { member_.plot(p, c); });
    }
    void plots(pgPixel* p, unsigned long n) const override {
        locked([&] { member_.plots(p, n); });
    }
    void line(pgPoint const& a, pgPoint const& b, pgColor c) const override {
        locked([&] { member_.line(a, b, c); });
    }
    void lineOpen(pgPoint const& a, pgPoint const& b, pgColor c) const override {
        locked([&] { member_.lineOpen(a, b, c); });
    }
    // Overridden so that one lock spans the whole outline and no other thread draws between its
    // sides. If the member uses the base form, that form runs on the member, below the lock, and
    // does not come back here to lock again. The circles, text and image copies work the same way.
    void rectangle(pgRect const& r, pgColor c) const override {
        locked([&] { member_.rectangle(r, c); });
    }
    void rectangleFill(pgRect const& r, pgColor c) const override {
        locked([&] { member_.rectangleFill(r, c); });
    }
    void gradientFill(pgRect const& r, pgColor const* k) const override {
        locked([&] { member_.gradientFill(r, k); });
    }
    void circle(pgPoint const& p, int radius, pgColor c) const override {
        locked([&] { member_.circle(p, radius, c); });
    }
    void circleFill(pgPoint const& p, int radius, pgColor c) const override {
        locked([&] { member_.circleFill(p, radius, c); });
    }
    using PGRaster::drawText;
    void drawText(char const* t, pgPoint const& p, pgRect const& box, pgColor c,
                  PGFont const& f) const override {
        locked([&] { member_.drawText(t, p, box, c, f); });
    }
    void copyImage(pgRect const& r, PGImage const& s, pgPoint const& p) const override {
        locked([&] { member_.copyImage(r, s, p); });
    }
    void copyImage(pgRect const& r, PGImageRGBA const& s, pgPoint const& p) const override {
        locked([&] { member_.copyImage(r, s, p); });
    }
    void filterPixels(pgRect const& r, PGImageRGBA const& s, pgPoint const& p, pgColor t) const override {
        locked([&] { member_.filterPixels(r, s, p, t); });
    }
    void copyPixels(pgColor const* s, int stride, pgRect const& r) const override {
        locked([&] { member_.copyPixels(s, stride, r); });
    }

private:
    // f may call member_ only. An operation of this layer called from inside f would try to lock
    // the mutex that is already held.
    template <class F> void locked(F f) const {
        mutex_->lock();
        f();
        mutex_->unlock();
    }

    Base member_;
    _c_mutex* mutex_;
};

// Records the rectangle drawing has touched (never clipped to the surface).
template <class Base, class Interface> class _PGRasterModifiedRect : public Interface {
public:
    // Copying is disabled below because a copied bounds_ would still point into the source
    // object's own_.
    _PGRasterModifiedRect() : bounds_(&own_) { member_.setStackUseCount(); }
    _PGRasterModifiedRect(_PGRasterModifiedRect const&) = delete;
    _PGRasterModifiedRect& operator=(_PGRasterModifiedRect const&) = delete;

    Base& member() { return member_; }
    auto& filter() { return member_.filter(); }
    void setRaster(PGRaster* raster) { filter().setRaster(raster); }

    void setSize(pgSize const& s) override { member_.setSize(s); }
    PGImage* getImage() override { return member_.getImage(); }
    _c_mutex* accessMutex() const override { return member_.accessMutex(); }
    // The live bounds, not a copy: later drawing changes what the pointer shows. When the stack
    // has an access mutex, hold it while reading them.
    pgModifiedBounds* modifiedRectangle() const override { return bounds_; }
    pgRect* clippingRectangle() const override { return member_.clippingRectangle(); }
    pgPoint* moveOrigin() const override { return member_.moveOrigin(); }

    void plot(pgPoint const& p, pgColor c) const override {
        // Recording does not depend on the outcome: the bounds grow even when the filter at the
        // end holds no raster or a layer further in discards the pixel.
        bounds_->grow(p.x, p.y);
        member_.plot(p, c);
    }
    void plots(pgPixel* p, unsigned long n) const override {
        // The positions must be recorded before the batch is forwarded, because a clip or a shift
        // further in rewrites the array. A batch of 0 leaves the bounds alone.
        for (unsigned long i = 0; i < n; ++i)
            bounds_->grow(p[i].x, p[i].y);
        member_.plots(p, n);
    }
    void line(pgPoint const& a, pgPoint const& b, pgColor c) const override {
        // The two end points are enough, since the pixels of a straight line stay inside the box
        // they span.
        growPoints(a, b);
        member_.line(a, b, c);
    }
    void lineOpen(pgPoint const& a, pgPoint const& b, pgColor c) const override {
        // b is counted although an open line leaves it out, so the bounds can be larger than the
        // drawing: (2, 2) to (6, 2) records columns 2 to 6 while 2 to 5 are drawn.
        growPoints(a, b);
        member_.lineOpen(a, b, c);
    }
    void rectangleFill(pgRect const& r, pgColor c) const override {
        // A rectangle without width still counts through its corners: (10, 10, 0, 5) gives the
        // corners (10, 10) and (9, 14), so columns 9 to 10 are recorded.
        bounds_->growRect(r);
        member_.rectangleFill(r, c);
    }
    void gradientFill(pgRect const& r, pgColor const* k) const override {
        bounds_->growRect(r);
        member_.gradientFill(r, k);
    }
    void circle(pgPoint const& p, int radius, pgColor c) const override {
        growCircle(p, radius);
        member_.circle(p, radius, c);
    }
    void circleFill(pgPoint const& p, int radius, pgColor c) const override {
        growCircle(p, radius);
        member_.circleFill(p, radius, c);
    }
    using PGRaster::drawText;
    void drawText(char const* t, pgPoint const& p, pgRect const& box, pgColor c,
                  PGFont const& f) const override {
        // The box is recorded whole, whatever the text covers of it, which spares measuring the
        // glyphs here.
        bounds_->growRect(box);
        member_.drawText(t, p, box, c, f);
    }
    void copyImage(pgRect const& r, PGImage const& s, pgPoint const& p) const override {
        bounds_->growRect(r);
        member_.copyImage(r, s, p);
    }
    void copyImage(pgRect const& r, PGImageRGBA const& s, pgPoint const& p) const override {
        bounds_->growRect(r);
        member_.copyImage(r, s, p);
    }
    void filterPixels(pgRect const& r, PGImageRGBA const& s, pgPoint const& p, pgColor t) const override {
        bounds_->growRect(r);
        member_.filterPixels(r, s, p, t);
    }
    void copyPixels(pgColor const* s, int stride, pgRect const& r) const override {
        bounds_->growRect(r);
        member_.copyPixels(s, stride, r);
    }

private:
    void growPoints(pgPoint const& a, pgPoint const& b) const {
        bounds_->grow(a.x, a.y);
        bounds_->grow(b.x, b.y);
    }
    // Records the square around the circle: centre (0, 0) with radius 3 gives -3 to 3 both ways.
    // The 64-bit sums keep a centre near the int limits from wrapping before grow sees it.
    void growCircle(pgPoint const& p, int radius) const {
        bounds_->grow(int64_t(p.x) - radius, int64_t(p.y) - radius);
        bounds_->grow(int64_t(p.x) + radius, int64_t(p.y) + radius);
    }

    Base member_;
    pgModifiedBounds own_;
    // Points to own_ for the whole life of the layer. The drawing methods are const and could not
    // change own_ directly; through this pointer they can.
    pgModifiedBounds* bounds_;
};

// Shifts every position by the origin before forwarding.
template <class Base, class Interface> class _PGRasterMove : public Interface {
public:
    _PGRasterMove() : origin_(new pgPoint) { member_.setStackUseCount(); }
    _PGRasterMove(_PGRasterMove const&) = delete;
    _PGRasterMove& operator=(_PGRasterMove const&) = delete;
    ~_PGRasterMove() override { delete origin_; }

    Base& member() { return member_; }
    auto& filter() { return member_.filter(); }
    void setRaster(PGRaster* raster) { filter().setRaster(raster); }

    PGImage* getImage() override { return member_.getImage(); }
    _c_mutex* accessMutex() const override { return member_.accessMutex(); }
    pgModifiedBounds* modifiedRectangle() const override { return member_.modifiedRectangle(); }
    pgRect* clippingRectangle() const override { return member_.clippingRectangle(); }
    // The origin is set by writing through this pointer, and the next operation uses the new
    // value.
    pgPoint* moveOrigin() const override { return origin_; }

    void plot(pgPoint const& p, pgColor c) const override { member_.plot(shifted(p), c); }
    // The records are shifted in the caller's array and stay shifted.
    void plots(pgPixel* p, unsigned long n) const override {
        // Drawing the same array a second time shifts it twice, so callers have to refill it. With
        // origin (10, 20) a record at (3, 4) becomes (13, 24).
        for (unsigned long i = 0; i < n; ++i) {
            p[i].x = wrap(int64_t(p[i].x) + origin_->x);
            p[i].y = wrap(int64_t(p[i].y) + origin_->y);
        }
        member_.plots(p, n);
    }
    void line(pgPoint const& a, pgPoint const& b, pgColor c) const override {
        member_.line(shifted(a), shifted(b), c);
    }
    void lineOpen(pgPoint const& a, pgPoint const& b, pgColor c) const override {
        member_.lineOpen(shifted(a), shifted(b), c);
    }
    void rectangleFill(pgRect const& r, pgColor c) const override { member_.rectangleFill(shifted(r), c); }
    // The corner colours pass unchanged because the rectangle moves as a whole and keeps its size.
    void gradientFill(pgRect const& r, pgColor const* k) const override {
        member_.gradientFill(shifted(r), k);
    }
    // The finished circle goes straight to the member, so the shift is applied once. Building it
    // from this layer's own plots after shifting p would add the origin again.
    void circle(pgPoint const& p, int radius, pgColor c) const override {
        member_.circle(shifted(p), radius, c);
    }
    void circleFill(pgPoint const& p, int radius, pgColor c) const override {
        member_.circleFill(shifted(p), radius, c);
    }
    // Only the target moves; s and stride describe the source, which has nothing to do with the
    // origin. Text and image copies have no override here: their base forms work in unshifted
    // positions, and the primitives they reach add the origin.
    void copyPixels(pgColor const* s, int stride, pgRect const& r) const override {
        member_.copyPixels(s, stride, shifted(r));
    }

private:
    // Keeps the low 32 bits, so a position past the range wraps round instead of overflowing a
    // signed int: 2147483647 + 1 becomes -2147483648.
    static int32_t wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
    pgPoint shifted(pgPoint p) const {
        p.x = wrap(int64_t(p.x) + origin_->x);
        p.y = wrap(int64_t(p.y) + origin_->y);
        return p;
    }
    // Width and height are left alone, so an empty rectangle stays empty.
    pgRect shifted(pgRect r) const {
        r.x = wrap(int64_t(r.x) + origin_->x);
        r.y = wrap(int64_t(r.y) + origin_->y);
        return r;
    }

    Base member_;
    pgPoint* origin_;
};

// These four fix the interface to PGRaster. The underscored templates keep it open so that a layer
// can also present a richer one, as PGImageClip does with PGImage.
template <class Base> class PGRasterClip : public _PGRasterClip<Base, PGRaster> {};
template <class Base> class PGRasterSynchronized : public _PGRasterSynchronized<Base, PGRaster> {};
template <class Base> class PGRasterModifiedRect : public _PGRasterModifiedRect<Base, PGRaster> {};
template <class Base> class PGRasterMove : public _PGRasterMove<Base, PGRaster> {};

// The shifting layer of gadget painting.
class PGRasterMoveFilter : public PGRasterMove<PGRasterFilter> {};

// An RGBA image whose drawing is clipped. The member image holds the size and the pixels;
// setColor, getPixel and copy reach it unclipped.
template <class Image> class PGImageClip : public _PGRasterClip<Image, PGImage> {
    using Clip = _PGRasterClip<Image, PGImage>;

public:
    // The clipping rectangle becomes the whole new size.
    void setSize(pgSize const& s) override {
        pgRect all;
        all.width = s.width;
        all.height = s.height;
        // A clip set earlier is lost here, so a narrower rectangle has to be set after the size.
        this->setClip(all);
        this->member_.setSize(s);
        // size_ belongs to this object's own PGImage part and is separate from the member's. It is
        // read back from the member so that both report the same size.
        this->size_ = this->member_.size();
    }
    // Returns the member and not this object, so drawing through the result is not clipped.
    PGImage* getImage() override { return &this->member_; }
    void setColor(pgColor c) override { this->member_.setColor(c); }
    pgColor getPixel(pgPoint const& p) const override { return this->member_.getPixel(p); }
    void copy(PGImage const& source) override { this->member_.copy(source); }
    bool ok() const override { return true; }

    Image& image() { return this->member_; }
};

// Gives the clipped RGBA image a plain class name. A new one has an empty clip, so drawing has no
// effect until setSize or setClip is called.
class PGImageRGBAWithClipping : public PGImageClip<PGImageRGBA> {};

// Takes the rectangle a stack's drawing has touched since the last call and empties the
// bounds, under the stack's access mutex when it has one. False when nothing was drawn.
bool pgTakeModifiedRect(PGRaster const& raster, pgRect& out);

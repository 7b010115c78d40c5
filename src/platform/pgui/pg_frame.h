// Frames: windows of the windowing toolkit. PGFrameBase holds what every frame has (size,
// position, flags, an optional frame buffer) and the generic open, close, resize and move
// logic; PGFrame adds the responder that receives the frame's events, the timer table, the
// frame's thread and the mouse state, and turns a back end's raw events into responder calls.
// A frame with a frame buffer draws into an off-screen image wrapped in raster decorators;
// the back end shows that image.
#pragma once

#include "platform/pg_object.h"
#include "platform/pgui/pg_events.h"
#include "platform/pgui/pg_raster.h"
#include "platform/pgui/rotational_allocator.h"

class PGBase;
class PGFrame;
class PGFrameBuffer;
class PGGadget;
class PGImage;
class PGThread;
class PGTimer;
class _c_mutex;

typedef uint32_t flagsHolder;

// Style flags.
enum : uint32_t {
    pgStyleNoClose = 1,   // the close button does nothing
    pgStyleNoTitle = 2,   // no title bar
    pgStyleAlpha = 4,     // the window image has an alpha channel and a transparent background
    pgStyleResizable = 8, // user resizes are applied
};

// Buffer flags: whether the frame keeps a frame buffer, and which decorators wrap its raster.
enum : uint32_t {
    pgBufferEnabled = 1,
    pgBufferSynchronized = 2,
    pgBufferClip = 4,
    pgBufferModifiedRect = 8,
    pgBufferMove = 16,
};

// State flags.
enum : uint32_t {
    pgStateOpen = 1,
    pgStateMouseCapture = 2,
    pgStateFocus = 4,
};

// What a responder's paint receives; built on the caller's stack for one call.
class PGFramePaintRaster : public PGObject {
public:
    PGFramePaintRaster(PGFrame* frame, PGRaster* raster, pgRect const& area)
        : frame(frame), raster(raster), area(area) {}

    PGFrame* frame;
    PGRaster* raster; // the frame raster
    pgRect area;
};

class PGResponder : public PGObject {
public:
    // Called with the frame when installed, with null when removed.
    virtual void init(PGFrame* frame);
    // The frame's repaint.
    virtual void repaintFrame(pgRect const* rect);
    virtual void paint(PGFramePaintRaster const& pr);
    // A full repaint.
    virtual void resize();
    virtual void timer(PGTimer* timer);
    // down: 1 press, 0 release.
    virtual void key(pgKey key, char down);
    virtual void mouse(pgMouseChange& change);
    virtual void mouseRaw(pgMouseChange& change);
    virtual void open();
    // Breaks the event loop of the frame's thread.
    virtual void close();

    // The windowing base that made the frame's thread (null without one).
    PGBase* base() const;
    PGFrame* frame() const { return frame_; }
    void setFrame(PGFrame* frame) { frame_ = frame; }

private:
    PGFrame* frame_ = nullptr;
};

class PGFrameBuffer : public PGObject {
public:
    // Takes a use of the stack and records its four query answers.
    PGFrameBuffer(PGFrame const* frame, PGRaster* stack);
    ~PGFrameBuffer() override;
    PGFrameBuffer(PGFrameBuffer const&) = delete;
    PGFrameBuffer& operator=(PGFrameBuffer const&) = delete;

    // The image holding the pixels (null when the stack has none).
    PGImage* getImage() const { return stack_->getImage(); }
    pgSize const& getSize() const { return size_; }
    PGRaster* raster() const { return stack_; }
    _c_mutex* accessMutex() const { return mutex_; }
    pgModifiedBounds* modifiedBounds() const { return bounds_; }
    pgRect* clippingRectangle() const { return clip_; }
    pgPoint* origin() const { return origin_; }

    // Sizes the buffer, its stack, its clipping rectangle and its image.
    void applySize(pgSize const& size);

private:
    _c_mutex* mutex_;
    pgModifiedBounds* bounds_;
    pgRect* clip_;
    pgPoint* origin_;
    pgSize size_;
    PGFrame const* frame_;
    PGRaster* stack_;
};

class PGFrameBase : public PGObject {
public:
    PGFrameBase();
    ~PGFrameBase() override;
    PGFrameBase(PGFrameBase const&) = delete;
    PGFrameBase& operator=(PGFrameBase const&) = delete;

    // 0: the platform delivers no raw mouse motion.
    virtual int internalGetMouseRawDPI() const;
    virtual PGFrameBuffer* createFrameBuffer() const;
    virtual PGFrameBuffer* createFrameBuffer(PGRaster* raster) const;
    // Builds the decorator stack the flags ask for over the raster; use count 0.
    virtual PGFrameBuffer* createFrameBuffer(flagsHolder flags, pgSize const& size, PGRaster* raster) const;
    // A new, empty PGImageRGBA.
    virtual PGRaster* createFrameRaster() const;
    virtual bool ok();
    // True when the value changed.
    virtual bool setSize(pgSize const& size);
    virtual bool setPosition(pgPoint const& position);
    // The frame buffer's raster stack, or null.
    virtual PGRaster* getFrameRaster();
    virtual bool open() = 0;
    // Drops the frame buffer.
    virtual void close();
    virtual void resize(pgSize const& size);
    virtual void move(pgPoint const& position);
    virtual void title(char const* text);

    PGFrameBuffer* frameBuffer() const { return frameBuffer_; }
    pgSize const& size() const { return size_; }
    pgPoint const& position() const { return position_; }
    uint32_t styleFlags = 0;
    flagsHolder bufferFlags = 0;
    uint32_t stateFlags = pgStateFocus;

protected:
    void setFrameBuffer(PGFrameBuffer* fb) { pgReplace(frameBuffer_, fb); }

    PGFrameBuffer* frameBuffer_ = nullptr;
    pgSize size_;
    pgPoint position_;
};

class PGFrame : public PGFrameBase {
public:
    explicit PGFrame(PGThread* thread);
    ~PGFrame() override;

    bool setSize(pgSize const& size) override;
    bool open() override;
    void close() override;

    virtual void updateBuffer(PGFramePaintRaster const& pr);
    // Schedules a redraw of that part of the window (null: all); nothing without a window.
    virtual void repaintMsg(pgRect const* rect);
    virtual void redrawWindowBorder() const;
    virtual void copyFrameBuffer(PGFrameBuffer const& fb, PGFramePaintRaster const& pr, pgPoint const& p,
                                 pgRect const& r) const;
    virtual PGTimer* createTimer();
    virtual void setMouseCapture(char on);
    virtual bool hasFocus();

    // Installs a responder (null: a new default one).
    void setResponder(PGResponder* responder);
    // Shows a tree of gadgets through a gadget responder (null: a default responder).
    void setGadget(PGGadget* gadget);
    PGResponder* responder() const { return responder_; }
    PGThread* thread() const { return thread_; }
    // Paints the whole frame into its buffer, then asks the back end to show rect.
    void repaint(pgRect const* rect);
    // Takes a slot of the timer table for the timer.
    PGTimer* attachTimer(PGTimer* timer);
    RotationalAllocator<pgHandle<PGTimer>, (char)0>& timers() { return timers_; }

    // Events from the back end.
    void closeEvent();
    void resizeEvent(pgSize const& size);
    void keyEvent(pgKey key, char down);
    void mouseEvent(pgMouseState const& state);

    pgMouseState const& lastMouse() const { return mouse_; }

private:
    RotationalAllocator<pgHandle<PGTimer>, (char)0> timers_;
    PGResponder* responder_ = nullptr;
    PGThread* thread_;
    pgMouseState mouse_;
    pgMouseState mouseRaw_;
};

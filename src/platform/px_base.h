// Pixel frames: the simple windows the renderer's preview uses. The owner draws into the
// frame's raster from its own thread and polls for input (keys, mouse buttons and positions,
// the close button) instead of receiving callbacks. PXPgFrame runs a toolkit frame on a thread
// of its own; input from the window is queued in a ring under a mutex, and a 20 ms timer pushes
// the region drawn since the last push to the window.
#pragma once

#include "core/threads.h"
#include "platform/pg_object.h"
#include "platform/pg_thread.h"
#include "platform/pgui/pg_frame.h"
#include "platform/pgui/pg_key_time.h"

class MultBase;
class PXBase;
class PXInputCounters;
class PXFrameThread;

struct PXEvent {
    enum { none = 0, key = 1, mouseButton = 2, rawMouseButton = 3 };
    int32_t type = none;
    int32_t code = 0;          // toolkit key code, or button 0 left, 1 middle, 2 right
    unsigned char pressed = 0; // 1 pressed, 0 released
};

// A ring of 128 events. The writer never waits: with more than 127 events waiting the oldest
// are overwritten.
class PXEventBuffer : public PGObject {
public:
    static constexpr int32_t capacity = 128;
    void append(PXEvent const& e);
    // False when empty.
    bool take(PXEvent& e);
    void clear() { write_ = read_ = 0; }

private:
    PXEvent events_[capacity];
    int32_t write_ = 0, read_ = 0;
};

class PXFrame : public PGFrameBase {
public:
    explicit PXFrame(PXBase* base);
    ~PXFrame() override;

    bool open() override;
    void close() override;

    virtual PXInputCounters* createKeyCounters();
    // Lets the counters take the waiting events, then returns them.
    virtual PXInputCounters* getKeyCounters();
    virtual void getMousePosition(pgPoint& p);
    virtual void getMouseCapturedPosition(pgPoint& p);
    virtual void setMouseCapture(char on);
    virtual bool hasFocus();
    // True once per press of the close button.
    virtual bool closePressed();
    // type 0 when no event waits.
    virtual void getKeyEvent(PXEvent& e);
    // Polls closePressed() every 100 ms.
    virtual void waitClosePressed();

    PXBase* owner() const { return base_; }
    MultBase* root() const;
    PXInputCounters* counters() const { return counters_; }

protected:
    // Creates the counters and the frame buffer; false when either is missing.
    bool prepareOpen();

    PXBase* base_;
    PXInputCounters* counters_ = nullptr;
};

// Turns a frame's queued events into key and button state with timing.
class PXInputCounters : public PGObject {
public:
    explicit PXInputCounters(PXFrame* frame);

    virtual void mouseTime(pgMouseTimeInfo& info);
    virtual void mouseRawTime(pgMouseTimeInfo& info);
    virtual void keyTime(pgKeyTimeInfo& info);
    // The next typed key, 0 when none.
    virtual int keyGet();
    virtual void keyClearBuffer();
    virtual void clear();

    // Takes every waiting event of the frame.
    void processEvents();

    PGKeyTimeCounter keys, buttons, rawButtons;
    PXEventBuffer typed;
    int32_t lastPressedKey = 0;

private:
    PXFrame* frame_;
};

// A pixel frame shown through a toolkit frame on a thread of its own.
class PXPgFrame : public PXFrame {
public:
    explicit PXPgFrame(PXBase* base);
    ~PXPgFrame() override;

    int internalGetMouseRawDPI() const override;
    bool open() override;
    void close() override;
    void resize(pgSize const& size) override;
    void title(char const* text) override;
    void getMousePosition(pgPoint& p) override;
    void getMouseCapturedPosition(pgPoint& p) override;
    void setMouseCapture(char on) override;
    bool hasFocus() override;
    bool closePressed() override;
    void getKeyEvent(PXEvent& e) override;

    // The toolkit frame showing this one (null while closed).
    PGFrame* toolkitFrame() const;

private:
    void releaseThread();
    PXFrameThread* thread_ = nullptr;
};

class PXFrameThread : public PGObject, public pgRunnable {
public:
    explicit PXFrameThread(PXPgFrame* owner);
    ~PXFrameThread() override;

    void init() override;
    void run() override;

    class PXFrameResponder : public PGResponder {
    public:
        explicit PXFrameResponder(PXFrameThread* thread) : thread_(thread) {}
        void open() override {}
        void close() override;
        void mouse(pgMouseChange& change) override;
        void mouseRaw(pgMouseChange& change) override;
        void key(pgKey key, char down) override;
        // Pushes the region drawn since the last push to the window.
        void timer(PGTimer* timer) override;

    private:
        PXFrameThread* thread_;
    };

    PXPgFrame* owner;
    PGFrame* frame = nullptr; // counted
    _c_mutex mutex;
    PXEventBuffer events;
    pgPoint mouse, rawMouse;
    unsigned char closeFlag = 0;
    bool started = false; // the thread runs (and must be stopped)
};

class PXBase : public PGObject {
public:
    explicit PXBase(MultBase* root = nullptr);
    ~PXBase() override;

    // Made with createFrame() on first request; the base holds one use.
    virtual PXFrame* getMainFrame();
    // A new, closed frame (use count 0).
    virtual PXFrame* createFrame();
    virtual void freeMainFrame();
    virtual PGKeyTimeInfo* createPGKeyTimeInfo(int n);
    virtual PGKeyTimeInfo* createPGKeyTimeInfo(int* keys);
    virtual PGMouseTimeInfo* createPGMouseTimeInfo();

    // The owning root (the process's root when none was given).
    MultBase* root() const;

private:
    MultBase* root_;
    PXFrame* mainFrame_ = nullptr;
};

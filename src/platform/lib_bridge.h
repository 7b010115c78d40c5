// The platform objects of library mode. When a host application runs the renderer as a library,
// the instance's text streams, pixel frames and rasters are these proxies: every operation
// becomes an event for the host (see lib_bridge_events.h), sent on the calling thread. Each proxy
// holds the instance that sends its events and the host's handle of the object it stands for.
#pragma once

#include "platform/lib_bridge_events.h"
#include "platform/pt_base.h"
#include "platform/px_base.h"

class PTBaseDLL : public PTBase {
public:
    PTBaseDLL(MultBase& root, LibraryEventTarget& instance) : PTBase(root), instance_(instance) {}
    ~PTBaseDLL() override;

    // Asks the host for a stream (event 2). A host that answers with no handle gets the null
    // stream: text written to it is discarded.
    PGTextStream* createStream() override;

    LibraryEventTarget& instance() const { return instance_; }

private:
    LibraryEventTarget& instance_;
};

class PGDllTextStream : public PGTextStreamBuffer {
public:
    // Room of the line buffer offered to the host by getLine.
    static constexpr int lineBufferRoom = 1024;

    PGDllTextStream(PTBaseDLL* owner, LibraryEventTarget& instance, void* handle)
        : PGTextStreamBuffer(owner), instance_(instance), handle_(handle) {}
    // Tells the host that the stream ends (event 3).
    ~PGDllTextStream() override;

    bool supportsUnicode() const override;
    bool interrupted() override;
    bool getLine(pgString& line, const char* prompt) override;
    void onFlush(const char* line, int reason) override;
    void onNewLine(const char* line) override;

    void* handle() const { return handle_; }

private:
    // The answer of a state query (event 7).
    uint64_t state() const;

    LibraryEventTarget& instance_;
    void* handle_;
};

class PXBaseDLL : public PXBase {
public:
    PXBaseDLL(MultBase& root, LibraryEventTarget& instance) : PXBase(&root), instance_(instance) {}
    ~PXBaseDLL() override;

    // Asks the host for a frame (event 8); the proxy keeps the answer even when it is null (such a
    // frame cannot open).
    PXFrame* createFrame() override;

private:
    LibraryEventTarget& instance_;
};

class PXFrameDLL : public PXFrame {
public:
    PXFrameDLL(PXBaseDLL* base, LibraryEventTarget& instance, void* handle)
        : PXFrame(base), instance_(instance), handle_(handle) {}
    // Tells the host that the frame ends (event 9).
    ~PXFrameDLL() override;

    // A frame buffer over a raster that sends what is drawn to the host.
    PGFrameBuffer* createFrameBuffer() const override;
    using PGFrameBase::createFrameBuffer;
    // Opens the frame here, then asks the host to open it (event 10). The host's answer becomes
    // the handle; a null answer closes the frame again and the result is false.
    bool open() override;
    void close() override;
    void title(char const* text) override;
    void getMousePosition(pgPoint& p) override;
    void getMouseCapturedPosition(pgPoint& p) override;
    void setMouseCapture(char on) override;
    bool hasFocus() override;
    bool closePressed() override;
    void getKeyEvent(PXEvent& e) override;

    void* handle() const { return handle_; }

    // The style bits of an open event from a frame's style flags, and back.
    static int32_t styleBits(uint32_t styleFlags);
    static uint32_t styleFlagsOf(int32_t styleBits);

private:
    void send(Vorn::EventData& e) const;
    // The answer of a frame query with argument 0 (event 13).
    uint64_t query() const;
    // A mouse position asked of the host (events 14 and 15).
    void mousePoint(int32_t type, pgPoint& p) const;

    LibraryEventTarget& instance_;
    void* handle_;
};

class PGRasterDLL : public PGRaster {
public:
    PGRasterDLL(LibraryEventTarget& instance, void* handle) : instance_(instance), handle_(handle) {}

    // A single plot goes out as a list of one pixel.
    void plots(pgPixel* pixels, unsigned long count) const override;
    void copyPixels(pgColor const* source, int stride, pgRect const& r) const override;

private:
    LibraryEventTarget& instance_;
    void* handle_;
};

// A key event as it travels in an event record, and back.
void keyEventToRecord(PXEvent const& e, Vorn::EventKey& record);
void keyEventFromRecord(Vorn::EventKey const& record, PXEvent& e);

// The platform proxies of library mode: text streams, pixel frames and rasters whose operations
// go to the host application as events.
#include "platform/lib_bridge.h"

#include <cstring>

#include "platform/pg_string.h"

// plots hands the raster's own pixel array to the host without converting it, so both types must
// have the same size and keep the colour at byte 8.
static_assert(sizeof(Vorn::EventPixel) == sizeof(pgPixel) && offsetof(pgPixel, colour) == 8,
              "event pixels are the raster's pixels");

namespace {

// Zeroes the other fields. A query the host leaves unanswered therefore reads as 0, and a frame
// query goes out with argument 0.
Vorn::EventData event(int32_t type, void* object) {
    Vorn::EventData e{};
    e.type = type;
    e.object = object;
    return e;
}

} // namespace

// The record has a single byte for the kind, so only the low 8 bits of the type travel.
void keyEventToRecord(PXEvent const& e, Vorn::EventKey& record) {
    record.code = e.code;
    record.extra = 0;
    record.kind = static_cast<uint8_t>(e.type & 0xff);
    record.pressed = e.pressed;
}

void keyEventFromRecord(Vorn::EventKey const& record, PXEvent& e) {
    e.type = record.kind;
    e.code = record.code;
    e.pressed = record.pressed;
}

// ---------------------------------------------------------------------------

PTBaseDLL::~PTBaseDLL() = default;

// The object field goes out null and comes back as the host's handle, so a host that ignores the
// event gets the null stream as well.
PGTextStream* PTBaseDLL::createStream() {
    Vorn::EventData e = event(Vorn::eventStreamWanted, nullptr);
    instance_.sendEvent(e);
    if (!e.object) return createNullStream();
    return new PGDllTextStream(this, instance_, e.object);
}

// The instance is held by reference and called here, so it has to outlive the stream.
PGDllTextStream::~PGDllTextStream() {
    Vorn::EventData e = event(Vorn::eventStreamEnds, handle_);
    instance_.sendEvent(e);
}

// Asks the host anew on each call; nothing is cached. Without an answer the stream counts as not
// interrupted and without Unicode.
uint64_t PGDllTextStream::state() const {
    Vorn::EventData e = event(Vorn::eventStreamState, handle_);
    instance_.sendEvent(e);
    return e.data;
}

bool PGDllTextStream::supportsUnicode() const {
    return (state() & 2) != 0;
}

bool PGDllTextStream::interrupted() {
    return (state() & 1) != 0;
}

// Offers the host a local buffer, which it may fill or replace by changing the record. A null
// buffer in the record means no line. An untouched record gives an empty line and true, because
// the local buffer starts with a terminator.
bool PGDllTextStream::getLine(pgString& line, const char* prompt) {
    char own[lineBufferRoom];
    own[0] = 0;
    Vorn::EventTextBuffer record{own, lineBufferRoom, 0};
    Vorn::EventData e = event(Vorn::eventLineWanted, handle_);
    e.setData(&record);
    e.setText(prompt);
    instance_.sendEvent(e);
    if (!record.buffer) return false;
    // The host may hand back a buffer without a terminator inside its capacity: never read
    // past it.
    size_t n = record.capacity ? strnlen(record.buffer, record.capacity) : 0;
    // For a host buffer holding "render" with capacity 6, n is 6 and the terminator goes to index
    // 6. If there is no room to copy into, the copy is skipped, but the host still gets its buffer
    // back below.
    char* text = line.alloc(n);
    if (text) {
        std::memcpy(text, record.buffer, n);
        text[n] = 0;
    }
    // Only after the copy may the host free its buffer. The same record goes back, so the host
    // finds its own pointer in it.
    if (record.hostAllocated) {
        Vorn::EventData freeing = event(Vorn::eventBufferFree, nullptr);
        freeing.setData(&record);
        instance_.sendEvent(freeing);
    }
    return true;
}

// The event carries just the pointer, and the reason of the flush is not passed on.
void PGDllTextStream::onFlush(const char* line, int) {
    Vorn::EventData e = event(Vorn::eventTextFlush, handle_);
    e.setText(line);
    instance_.sendEvent(e);
}

// Carries no text: the line's text has its own flush event.
void PGDllTextStream::onNewLine(const char*) {
    Vorn::EventData e = event(Vorn::eventLineEnds, handle_);
    instance_.sendEvent(e);
}

// ---------------------------------------------------------------------------

PXBaseDLL::~PXBaseDLL() {
    // Done here, while the object is still a complete PXBaseDLL, and not left to the destruction
    // of the base part.
    freeMainFrame();
}

PXFrame* PXBaseDLL::createFrame() {
    Vorn::EventData e = event(Vorn::eventFrameWanted, nullptr);
    instance_.sendEvent(e);
    return new PXFrameDLL(this, instance_, e.object);
}

// ---------------------------------------------------------------------------

int32_t PXFrameDLL::styleBits(uint32_t styleFlags) {
    // Flags outside these four do not reach the host. No close button with resizable gives 4 | 2 =
    // 6.
    int32_t bits = 0;
    if (styleFlags & pgStyleAlpha) bits |= 1;
    if (styleFlags & pgStyleResizable) bits |= 2;
    if (styleFlags & pgStyleNoClose) bits |= 4;
    if (styleFlags & pgStyleNoTitle) bits |= 8;
    return bits;
}

uint32_t PXFrameDLL::styleFlagsOf(int32_t styleBits) {
    uint32_t flags = 0;
    if (styleBits & 1) flags |= pgStyleAlpha;
    if (styleBits & 2) flags |= pgStyleResizable;
    if (styleBits & 4) flags |= pgStyleNoClose;
    if (styleBits & 8) flags |= pgStyleNoTitle;
    return flags;
}

PXFrameDLL::~PXFrameDLL() {
    Vorn::EventData e = event(Vorn::eventFrameEnds, handle_);
    instance_.sendEvent(e);
}

void PXFrameDLL::send(Vorn::EventData& e) const {
    instance_.sendEvent(e);
}

PGFrameBuffer* PXFrameDLL::createFrameBuffer() const {
    // The raster gets a copy of the handle as it is at this moment.
    return PGFrameBase::createFrameBuffer(new PGRasterDLL(instance_, handle_));
}

bool PXFrameDLL::open() {
    // Without a handle no event is sent. This also stops a second try after the host has refused.
    if (!handle_) return false;
    if (!PXFrame::open()) return false;
    Vorn::EventFrameRect rect{position_.x, position_.y, size_.width, size_.height, styleBits(styleFlags)};
    Vorn::EventData e = event(Vorn::eventFrameOpen, handle_);
    e.setData(&rect);
    send(e);
    // The event went out with the current handle, so a host that leaves the field alone accepts
    // the frame.
    handle_ = e.object;
    if (!handle_) {
        // The base version, not close() of this class, which would send the host a close event for
        // a frame it has just refused.
        PXFrame::close();
        return false;
    }
    return true;
}

// Closing uses the open event with width and height 0. The answer is not read, so the handle stays
// and the frame can be opened again.
void PXFrameDLL::close() {
    Vorn::EventFrameRect rect{position_.x, position_.y, 0, 0, styleBits(styleFlags)};
    Vorn::EventData e = event(Vorn::eventFrameOpen, handle_);
    e.setData(&rect);
    send(e);
    PXFrame::close();
}

void PXFrameDLL::title(char const* text) {
    Vorn::EventData e = event(Vorn::eventFrameTitle, handle_);
    e.setText(text);
    send(e);
}

void PXFrameDLL::setMouseCapture(char on) {
    Vorn::EventData e = event(Vorn::eventMouseCapture, handle_);
    e.data = on ? 4 : 0;
    send(e);
}

uint64_t PXFrameDLL::query() const {
    Vorn::EventData e = event(Vorn::eventFrameQuery, handle_);
    send(e);
    return e.data;
}

bool PXFrameDLL::closePressed() {
    return (query() & 1) != 0;
}

bool PXFrameDLL::hasFocus() {
    return (query() & 2) != 0;
}

// The point goes out with the caller's values, so a host that does not answer leaves p as it was.
void PXFrameDLL::mousePoint(int32_t type, pgPoint& p) const {
    Vorn::EventPoint point{p.x, p.y};
    Vorn::EventData e = event(type, handle_);
    e.setData(&point);
    send(e);
    p.x = point.x;
    p.y = point.y;
}

void PXFrameDLL::getMousePosition(pgPoint& p) {
    mousePoint(Vorn::eventMousePosition, p);
}

void PXFrameDLL::getMouseCapturedPosition(pgPoint& p) {
    mousePoint(Vorn::eventMouseCaptured, p);
}

void PXFrameDLL::getKeyEvent(PXEvent& ev) {
    // A host that does not answer reports no event.
    Vorn::EventKey record{0, 0, 0, 0};
    Vorn::EventData e = event(Vorn::eventKey, handle_);
    e.setData(&record);
    send(e);
    keyEventFromRecord(record, ev);
}

// ---------------------------------------------------------------------------

void PGRasterDLL::plots(pgPixel* pixels, unsigned long count) const {
    Vorn::EventPixels record{reinterpret_cast<Vorn::EventPixel*>(pixels), count};
    Vorn::EventData e = event(Vorn::eventPlots, handle_);
    e.setData(&record);
    instance_.sendEvent(e);
}

void PGRasterDLL::copyPixels(pgColor const* source, int stride, pgRect const& r) const {
    // The rectangle becomes two corners, the second excluded: x 10 with width 30 ends at 40, y 20
    // with height 40 ends at 60.
    Vorn::EventCopyPixels record{source, stride, r.x, r.y, r.x + r.width, r.y + r.height};
    Vorn::EventData e = event(Vorn::eventCopyPixels, handle_);
    e.setData(&record);
    instance_.sendEvent(e);
}

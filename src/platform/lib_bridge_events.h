// The event record that passes between a hosting application and the renderer run as a library,
// in both directions, and the records its data field points to. A host is compiled against these
// layouts: they are fixed, and nothing here may grow or move.
//
// Only fixed-size C types are used, so that a host needs no other header of ours to read them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vorn {

enum EventType : int32_t {
    eventPlots = 0,          // a raster plots pixels: data -> EventPixels
    eventCopyPixels = 1,     // a raster copies a block: data -> EventCopyPixels
    eventStreamWanted = 2,   // a text stream is wanted: the answer is in object
    eventStreamEnds = 3,     // a text stream ends
    eventTextFlush = 4,      // text is flushed: argument -> the text
    eventLineEnds = 5,       // a line ends
    eventLineWanted = 6,     // a line of input: data -> EventTextBuffer, argument -> the prompt
    eventStreamState = 7,    // the answer in data: bit 0 interrupted, bit 1 Unicode
    eventFrameWanted = 8,    // a pixel frame is wanted: the answer is in object
    eventFrameEnds = 9,      // a frame ends
    eventFrameOpen = 10,     // a frame opens (width above 0) or closes: data -> EventFrameRect
    eventFrameTitle = 11,    // argument -> the title
    eventMouseCapture = 12,  // data bit 2: capture on
    eventFrameQuery = 13,    // argument 0: answer bit 0 close pressed, 1 focus; 1: mouse dpi
    eventMousePosition = 14, // data -> EventPoint
    eventMouseCaptured = 15, // data -> EventPoint
    eventKey = 16,           // data -> EventKey
    eventBufferWanted = 17,  // (to the host) a bigger text buffer: data -> EventTextBuffer
    eventBufferFree = 18     // (to the host) a host-allocated text buffer may be freed
};

// 48 bytes. Sender and user data are filled in by the library before the host sees the event.
struct EventData {
    int32_t type;
    void* sender;      // the host's instance record
    void* user;        // the host's user data of that record
    void* object;      // the stream or frame handle the event is about, or the answered handle
    uint64_t data;     // a pointer to one of the records below, or an answer
    uint64_t argument; // a text pointer or a small integer

    template <class T> T* dataAs() const { return reinterpret_cast<T*>(static_cast<uintptr_t>(data)); }
    char const* text() const { return reinterpret_cast<char const*>(static_cast<uintptr_t>(argument)); }
    void setData(void const* p) { data = reinterpret_cast<uintptr_t>(p); }
    void setText(char const* p) { argument = reinterpret_cast<uintptr_t>(p); }
};
static_assert(sizeof(EventData) == 48, "the event record is 48 bytes");
static_assert(offsetof(EventData, data) == 32, "event data field at byte 32");

// One pixel: colour with alpha in bits 24..31, red 16..23, green 8..15, blue 0..7.
struct EventPixel {
    int32_t x, y;
    uint32_t colour;
};
struct EventPixels {
    EventPixel* pixels;
    uint64_t count;
};
// A block of colours (stride counts pixels per row) for the corners (x0, y0) to (x1, y1),
// the second corner excluded.
struct EventCopyPixels {
    uint32_t const* colours;
    int32_t stride;
    int32_t x0, y0, x1, y1;
};
// A text buffer for a line of input; hostAllocated is set when the host made the buffer.
struct EventTextBuffer {
    char* buffer;
    uint64_t capacity;
    int32_t hostAllocated;
};
// Style bits: 1 alpha channel, 2 resizable, 4 no close button, 8 no title bar.
struct EventFrameRect {
    int32_t x, y, width, height;
    int32_t style;
};
struct EventPoint {
    int32_t x, y;
};
// code: the key or button code; kind: 0 none, 1 key, 2 mouse button, 3 raw mouse button;
// pressed: 1 pressed, 0 released. extra travels unchanged (0 from this platform).
struct EventKey {
    int32_t code;
    int32_t extra;
    uint8_t kind;
    uint8_t pressed;
};

} // namespace Vorn

// What the library-mode proxies of the platform call to reach their host. The render instance
// of a host implements it; the platform layer knows nothing else of the host.
class LibraryEventTarget {
public:
    virtual void sendEvent(Vorn::EventData& event) = 0;

protected:
    ~LibraryEventTarget() = default;
};

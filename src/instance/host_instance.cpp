// A render instance of a host application, whose output reaches the host as events.
#include "instance/host_instance.h"

#include "instance/modules.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/lib_bridge.h"
#include "platform/mult_base.h"
#include "platform/pg_string.h"
#include "platform/pt_base.h"
#include "platform/px_base.h"
#include "platform/text_stream.h"

// The two output bases need both the platform root and the base module, while the render instance
// needs only the root. So instance can exist without bases created here, and callers must check
// instance before using it. The port's count rises even when no instance was made, because the
// destructor lowers it under the same condition.
VornLibraryInstance::VornLibraryInstance(VornLibraryPort* port, Vorn::Instance* host)
    : VornLibraryInstanceBase(port, host) {
    MultBase* root = winstance::globalMultBase();
    auto* base = static_cast<VornBaseModule*>(winstance::mods.get(ModulesList::slotBase));
    if (root && base) {
        pgReplace(textBase, base->createPTBaseDLL(*root, *this));
        pgReplace(pixelBase, base->createPXBaseDLL(*root, *this));
    }
    // Without a platform root there is nothing to build on: the caller sees no render instance.
    if (root) {
        instance = new winstance(*root, textBase, nullptr, pixelBase, nullptr, nullptr);
        // Set only after winstance's constructor has returned, so code running inside that
        // constructor can't reach this library through the new instance.
        instance->library = this;
    }
    if (port) port->instanceCount++;
}

// Teardown runs from user to used: the parser first, then the instance, and last the pixel and
// text bases whose pointers the instance was given. Dropping a base earlier would leave the
// instance holding a pointer to something possibly gone.
VornLibraryInstance::~VornLibraryInstance() {
    if (port) port->instanceCount--;
    delete parser;
    parser = nullptr;
    delete instance;
    instance = nullptr;
    PXBaseDLL* pixels = pixelBase;
    // The member is cleared before the drop, so code that looks at it during the release finds
    // null rather than a dying object.
    pixelBase = nullptr;
    pgDrop(pixels);
    PTBaseDLL* text = textBase;
    textBase = nullptr;
    pgDrop(text);
}

// The callback runs synchronously on the caller's own record, so whatever the host writes into e
// is there on return; readLine relies on this for its bigger buffer. Without a host or callback,
// the event comes back with no answer.
void VornLibraryInstance::sendEvent(Vorn::EventData& e) {
    e.sender = host;
    e.user = host ? host->userData : nullptr;
    if (host && host->eventCallback) host->eventCallback(&e);
}

namespace {

// Event 6 on a real stream: a line of input into the caller's buffer, asking the host for a
// bigger one when it does not fit.
void readLine(VornLibraryInstance& library, PGTextStream& stream, Vorn::EventData& e) {
    auto* record = e.dataAs<Vorn::EventTextBuffer>();
    if (!record) return;
    PTBase* base = stream.owner() ? stream.owner() : winstance::globalPtBase();
    PGString* line = base ? base->createPGString() : nullptr;
    if (!line) {
        // A null buffer is the answer for no line, used both here and when getLine fails.
        record->buffer = nullptr;
        return;
    }
    // No path returns between this take and the drop at the end, so the two stay paired.
    pgTake(line);
    if (!stream.getLine(*line, e.text())) {
        record->buffer = nullptr;
    } else {
        // One more than the length, for the terminator: a line of 80 needs 81, so a capacity of 80
        // asks the host and 81 does not. Widening before the addition keeps it from overflowing.
        uint64_t needed = uint64_t(line->length()) + 1;
        if (needed > record->capacity) {
            Vorn::EventTextBuffer bigger{nullptr, needed, 0};
            Vorn::EventData ask{};
            ask.type = Vorn::eventBufferWanted;
            ask.setData(&bigger);
            library.sendEvent(ask);
            if (bigger.buffer) *record = bigger;
        }
        // Checked again because the host may have supplied no buffer; the old capacity then still
        // holds and nothing is copied.
        if (record->buffer && needed <= record->capacity) line->copyTo(record->buffer, needed);
    }
    pgDrop(line);
}

} // namespace

// Answers go back through e itself: a created object in e.object, flags in e.data, larger results
// in the caller's record. The first switch takes the events that create an object or do their own
// null checks; the second may use the object freely.
void VornLibraryInstance::processMessage(Vorn::EventData& e) {
    auto* stream = static_cast<PGTextStream*>(e.object);
    auto* frame = static_cast<PXFrame*>(e.object);
    switch (e.type) {
    case Vorn::eventPlots: {
        auto* record = e.dataAs<Vorn::EventPixels>();
        if (!frame || !record) return;
        if (PGRaster* raster = frame->getFrameRaster())
            raster->plots(reinterpret_cast<pgPixel*>(record->pixels), record->count);
        return;
    }
    case Vorn::eventCopyPixels: {
        auto* record = e.dataAs<Vorn::EventCopyPixels>();
        if (!frame || !record) return;
        if (PGRaster* raster = frame->getFrameRaster()) {
            pgRect r;
            r.x = record->x0;
            r.y = record->y0;
            // The right and bottom edges are exclusive: x0 = 10 and x1 = 50 give a width of 40.
            r.width = record->x1 - record->x0;
            r.height = record->y1 - record->y0;
            raster->copyPixels(record->colours, record->stride, r);
        }
        return;
    }
    case Vorn::eventStreamWanted:
        // The first request borrows the global stream without taking a reference; later ones,
        // while it is in use, each get a new stream with one taken.
        if (!mainStream) {
            mainStream = winstance::globalStream();
            e.object = mainStream;
        } else {
            PTBase* base = winstance::globalPtBase();
            PGTextStream* made = base ? base->createStream() : nullptr;
            pgTake(made);
            e.object = made;
        }
        return;
    case Vorn::eventStreamEnds:
        if (!stream) return;
        // The borrowed stream is only forgotten, as no reference was taken, and the next request
        // can have it again. Other streams give back theirs.
        if (stream == mainStream)
            mainStream = nullptr;
        else
            pgDrop(stream);
        return;
    case Vorn::eventFrameWanted: {
        MultBase* root = winstance::globalMultBase();
        PXBase* base = root ? root->getPXBase() : nullptr;
        PXFrame* made = base ? base->createFrame() : nullptr;
        // This reference is the one eventFrameEnds drops.
        pgTake(made);
        e.object = made;
        return;
    }
    case Vorn::eventFrameEnds:
        pgDrop(frame);
        return;
    case Vorn::eventFrameOpen: {
        auto* record = e.dataAs<Vorn::EventFrameRect>();
        if (!frame || !record) return;
        // A width of zero is the request to close, whatever the height.
        if (record->width == 0) {
            frame->close();
            return;
        }
        pgPoint at;
        at.x = record->x;
        at.y = record->y;
        frame->move(at);
        pgSize size;
        size.width = record->width;
        size.height = record->height;
        frame->resize(size);
        // The style is applied only while the frame is not open; an open frame is just moved and
        // resized.
        if (!(frame->stateFlags & pgStateOpen)) frame->styleFlags = PXFrameDLL::styleFlagsOf(record->style);
        // A null object tells the sender that opening failed. The frame's reference is not dropped
        // here.
        if (!frame->open()) e.object = nullptr;
        return;
    }
    case Vorn::eventMouseCapture:
        if (frame) frame->setMouseCapture((e.data & 4) != 0);
        return;
    case Vorn::eventFrameQuery:
        if (e.argument == 0) {
            if (!frame) return;
            // Bit 0 is the close request and bit 1 the focus, so 3 means both.
            e.data = (frame->closePressed() ? 1u : 0u) | (frame->hasFocus() ? 2u : 0u);
        } else if (e.argument == 1 && frame) {
            int dpi = frame->internalGetMouseRawDPI();
            // A reported resolution of 0 is answered as 200; 800 stays 800.
            e.data = uint64_t(dpi ? dpi : 200);
        }
        return;
    default:
        break;
    }
    // The remaining events are about an object that must be given.
    if (!e.object) return;
    switch (e.type) {
    case Vorn::eventTextFlush:
        *stream << e.text() << pgtsFlush;
        break;
    case Vorn::eventLineEnds:
        *stream << pgtsBreakLine;
        break;
    case Vorn::eventLineWanted:
        readLine(*this, *stream, e);
        break;
    case Vorn::eventStreamState:
        // Bit 0 is interruption and bit 1 Unicode support, so an uninterrupted Unicode stream
        // gives 2.
        e.data = (stream->interrupted() ? 1u : 0u) | (stream->supportsUnicode() ? 2u : 0u);
        break;
    case Vorn::eventFrameTitle:
        frame->title(e.text());
        break;
    case Vorn::eventMousePosition:
    case Vorn::eventMouseCaptured:
        if (auto* record = e.dataAs<Vorn::EventPoint>()) {
            pgPoint p;
            if (e.type == Vorn::eventMousePosition)
                frame->getMousePosition(p);
            else
                frame->getMouseCapturedPosition(p);
            record->x = p.x;
            record->y = p.y;
        }
        break;
    case Vorn::eventKey:
        if (auto* record = e.dataAs<Vorn::EventKey>()) {
            PXEvent ev;
            frame->getKeyEvent(ev);
            keyEventToRecord(ev, *record);
        }
        break;
    default:
        // Events the library sends to the host, and types it does not know.
        break;
    }
}

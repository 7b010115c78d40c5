// The library-mode proxies against a recording host: which events each operation sends, with
// which records, and what the proxies make of the host's answers.
#include "platform/lib_bridge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/mult_base.h"
#include "platform/pg_string.h"

namespace {

// A host that records every event and answers through a function of the test.
struct RecordingHost : LibraryEventTarget {
    // Holds copies, because the data of an event points to a local record of the proxy that is
    // gone once the call returns.
    struct Seen {
        int32_t type;
        void* object;
        std::string text;
        std::vector<int32_t> record; // the ints of a frame or copy record
    };
    std::vector<Seen> seen;
    std::function<void(Vorn::EventData&)> answer;

    // Notes the event before answering it, so seen holds the handle the proxy sent, not the one
    // the host gives back.
    void sendEvent(Vorn::EventData& e) override {
        Seen s{e.type, e.object, "", {}};
        if (e.type == Vorn::eventTextFlush && e.text()) s.text = e.text();
        if (e.type == Vorn::eventFrameOpen) {
            auto* r = e.dataAs<Vorn::EventFrameRect>();
            s.record = {r->x, r->y, r->width, r->height, r->style};
        }
        if (e.type == Vorn::eventCopyPixels) {
            auto* r = e.dataAs<Vorn::EventCopyPixels>();
            s.record = {r->stride, r->x0, r->y0, r->x1, r->y1};
        }
        seen.push_back(s);
        // Calling an empty std::function throws, so a test without an answer function has a host
        // that leaves every event as it came.
        if (answer) answer(e);
    }
    std::vector<int32_t> types() const {
        std::vector<int32_t> t;
        for (const Seen& s : seen)
            t.push_back(s.type);
        return t;
    }
};

// Only their addresses matter, as two distinct handles that are not null; their values are not
// used.
int hostStream, hostFrame; // handles the host hands out

// GoogleTest builds a new fixture for each test, so no events carry over. The proxies refer to
// root and host, so each test drops them before its body ends.
struct Proxies : ::testing::Test {
    MultLinux root;
    RecordingHost host;
};

// Follows a stream from request to end, first refused by the host and then granted.
TEST_F(Proxies, StreamsSendTheirTextAndANullAnswerGivesTheNullStream) {
    PTBaseDLL* base = new PTBaseDLL(root, host);
    pgTake(base);
    // No handle: a stream that takes text and sends nothing.
    PGTextStream* discarding = base->createStream();
    pgTake(discarding);
    EXPECT_EQ(host.types(), (std::vector<int32_t>{Vorn::eventStreamWanted}));
    *discarding << "lost" << pgtsEndLine;
    pgDrop(discarding);
    // Still only the request: neither the text, the line end nor the drop of the null stream
    // reached the host.
    EXPECT_EQ(host.seen.size(), 1u);

    host.seen.clear();
    // Replaces the missing answer function; only streams made from here on get a handle.
    host.answer = [](Vorn::EventData& e) {
        if (e.type == Vorn::eventStreamWanted) e.object = &hostStream;
        if (e.type == Vorn::eventStreamState) e.data = 2; // Unicode, not interrupted
    };
    PGTextStream* s = base->createStream();
    pgTake(s);
    *s << "*** half" << pgtsFlush;
    *s << "*** whole" << pgtsEndLine;
    EXPECT_FALSE(s->interrupted());
    EXPECT_TRUE(s->supportsUnicode());
    pgDrop(s);
    pgDrop(base);
    // A flush sends text alone, while an end of line sends text and then the line end. The two
    // state queries come from interrupted and supportsUnicode, which ask separately, and the last
    // event comes from dropping the stream.
    std::vector<int32_t> want{Vorn::eventStreamWanted, Vorn::eventTextFlush,   Vorn::eventTextFlush,
                              Vorn::eventLineEnds,     Vorn::eventStreamState, Vorn::eventStreamState,
                              Vorn::eventStreamEnds};
    EXPECT_EQ(host.types(), want);
    EXPECT_EQ(host.seen[1].text, "*** half");
    EXPECT_EQ(host.seen[2].text, "*** whole");
    // Starts at 1 because the request at index 0 went out before there was a handle.
    for (size_t i = 1; i < host.seen.size(); i++)
        EXPECT_EQ(host.seen[i].object, &hostStream) << i;
}

// Checks the exchange of buffers in getLine: the room offered, a host buffer put in its place, the
// request to free it, and a refusal.
TEST_F(Proxies, LinesComeFromTheHostsBuffer) {
    PTBaseDLL* base = new PTBaseDLL(root, host);
    pgTake(base);
    char* hostBuffer = nullptr;
    // Points to the record inside getLine, which no longer exists after the call, so it may only
    // be compared with null and not read.
    Vorn::EventTextBuffer const* freed = nullptr;
    std::string prompt;
    host.answer = [&](Vorn::EventData& e) {
        if (e.type == Vorn::eventStreamWanted) e.object = &hostStream;
        if (e.type == Vorn::eventLineWanted) {
            prompt = e.text();
            auto* r = e.dataAs<Vorn::EventTextBuffer>();
            EXPECT_EQ(r->capacity, uint64_t(PGDllTextStream::lineBufferRoom));
            // The host replaces the buffer with one of its own, unterminated inside its room.
            hostBuffer = static_cast<char*>(std::malloc(6));
            // Copies the 6 letters without a terminator, so only the capacity tells the proxy
            // where the text ends.
            std::memcpy(hostBuffer, "render", 6);
            r->buffer = hostBuffer;
            r->capacity = 6;
            r->hostAllocated = 1;
        }
        if (e.type == Vorn::eventBufferFree) freed = e.dataAs<Vorn::EventTextBuffer>();
    };
    PGTextStream* s = base->createStream();
    pgTake(s);
    pgString line;
    ASSERT_TRUE(s->getLine(line, "> "));
    EXPECT_STREQ(line.c_str(), "render");
    EXPECT_EQ(prompt, "> ");
    ASSERT_NE(freed, nullptr);
    EXPECT_EQ(host.types().back(), Vorn::eventBufferFree);
    // The free event is only a message: the proxy does not release the memory itself, and this
    // host waits until the checks are done.
    std::free(hostBuffer);

    // A host that answers with no buffer has no line.
    host.answer = [](Vorn::EventData& e) {
        // The stream already has its handle, so this answer function needs no case for the
        // request. hostAllocated stays 0 and no free event follows.
        if (e.type == Vorn::eventLineWanted) e.dataAs<Vorn::EventTextBuffer>()->buffer = nullptr;
    };
    EXPECT_FALSE(s->getLine(line, "> "));
    pgDrop(s);
    pgDrop(base);
}

// Runs each frame operation once, in a fixed order, so that the list of events at the end can be
// compared as a whole.
TEST_F(Proxies, FramesOpenThroughTheHostAndDrawIntoIt) {
    PXBaseDLL* base = new PXBaseDLL(root, host);
    pgTake(base);
    // The open event gets no answer here: its object still holds the frame's handle, which the
    // proxy takes as consent.
    host.answer = [](Vorn::EventData& e) {
        if (e.type == Vorn::eventFrameWanted) e.object = &hostFrame;
        // 3 sets bit 0 and bit 1, so both closePressed and hasFocus are true.
        if (e.type == Vorn::eventFrameQuery) e.data = 3;
        if (e.type == Vorn::eventMousePosition) *e.dataAs<Vorn::EventPoint>() = Vorn::EventPoint{7, 9};
        // The fields in order: code 65, extra 0, kind 1 for a key, pressed 1.
        if (e.type == Vorn::eventKey) *e.dataAs<Vorn::EventKey>() = Vorn::EventKey{65, 0, 1, 1};
    };
    PXFrame* f = base->createFrame();
    pgTake(f);
    f->setPosition(pgPoint{3, 4});
    f->setSize(pgSize{16, 8});
    f->styleFlags = pgStyleNoClose | pgStyleResizable;
    ASSERT_TRUE(f->open());
    ASSERT_NE(f->getFrameRaster(), nullptr);
    f->title("preview");
    f->getFrameRaster()->plot(pgPoint{1, 2}, 0xff102030u);
    // Four colours are far fewer than the rectangle below covers. That is enough only because this
    // host records the stride and the corners and does not read the colours.
    pgColor block[4] = {1, 2, 3, 4};
    pgRect r;
    r.x = 10;
    r.y = 20;
    r.width = 30;
    r.height = 40;
    f->getFrameRaster()->copyPixels(block, 2, r);
    EXPECT_TRUE(f->closePressed());
    EXPECT_TRUE(f->hasFocus());
    pgPoint p;
    f->getMousePosition(p);
    EXPECT_EQ(p.x, 7);
    EXPECT_EQ(p.y, 9);
    PXEvent key;
    f->getKeyEvent(key);
    EXPECT_EQ(key.type, PXEvent::key);
    EXPECT_EQ(key.code, 65);
    EXPECT_EQ(key.pressed, 1);
    f->setMouseCapture(1);
    f->close();
    EXPECT_FALSE(f->stateFlags & pgStateOpen);
    pgDrop(f);
    pgDrop(base);

    // The two frame queries come from closePressed and hasFocus. The second open event is the
    // close, and the single plot arrives as a plots event.
    std::vector<int32_t> want{Vorn::eventFrameWanted,  Vorn::eventFrameOpen,     Vorn::eventFrameTitle,
                              Vorn::eventPlots,        Vorn::eventCopyPixels,    Vorn::eventFrameQuery,
                              Vorn::eventFrameQuery,   Vorn::eventMousePosition, Vorn::eventKey,
                              Vorn::eventMouseCapture, Vorn::eventFrameOpen,     Vorn::eventFrameEnds};
    EXPECT_EQ(host.types(), want);
    // Position, size and style: no close button (4) and resizable (2).
    EXPECT_EQ(host.seen[1].record, (std::vector<int32_t>{3, 4, 16, 8, 6}));
    // The copied block travels as its two corners.
    EXPECT_EQ(host.seen[4].record, (std::vector<int32_t>{2, 10, 20, 40, 60}));
    // Closing sends a record of size 0.
    EXPECT_EQ(host.seen[10].record[2], 0);
    EXPECT_EQ(host.seen[10].record[3], 0);
    // As with the streams, the request at index 0 has no handle yet.
    for (size_t i = 1; i < host.seen.size(); i++)
        EXPECT_EQ(host.seen[i].object, &hostFrame) << i;
}

// Covers both ways a host can refuse: no handle when the frame is asked for, and a null answer
// when it is opened.
TEST_F(Proxies, AFrameTheHostRefusesStaysClosed) {
    PXBaseDLL* base = new PXBaseDLL(root, host);
    pgTake(base);
    // No handle at all: open fails at once and sends nothing.
    PXFrame* none = base->createFrame();
    pgTake(none);
    EXPECT_FALSE(none->open());
    EXPECT_EQ(host.types(), (std::vector<int32_t>{Vorn::eventFrameWanted}));
    // Dropping the frame sends its end event even with a null handle, so the list is cleared
    // before the next part.
    pgDrop(none);

    // A handle, but the host answers the open with none.
    host.seen.clear();
    host.answer = [](Vorn::EventData& e) {
        if (e.type == Vorn::eventFrameWanted) e.object = &hostFrame;
        // Taking the handle away is the refusal; leaving the object alone would let the frame
        // open.
        if (e.type == Vorn::eventFrameOpen) e.object = nullptr;
    };
    PXFrame* f = base->createFrame();
    pgTake(f);
    f->setSize(pgSize{4, 4});
    EXPECT_FALSE(f->open());
    EXPECT_FALSE(f->stateFlags & pgStateOpen);
    // The frame had already been opened on this side when the answer came, so this shows that it
    // was undone again.
    EXPECT_EQ(f->frameBuffer(), nullptr);
    // With its handle gone it cannot open again.
    EXPECT_FALSE(f->open());
    // createFrame returns the base type, and handle() exists only in the proxy.
    EXPECT_EQ(static_cast<PXFrameDLL*>(f)->handle(), nullptr);
    pgDrop(f);
    pgDrop(base);
}

TEST(ProxyRecords, StyleBitsAndKeysTravelBothWays) {
    // Counts through all 16 combinations of the four styles. The bits of the counter follow
    // another order than those of the record: 3 means no close button and no title, which travel
    // as 4 | 8 = 12.
    for (uint32_t flags = 0; flags < 16; flags++) {
        const uint32_t style =
            ((flags & 1) ? uint32_t(pgStyleNoClose) : 0u) | ((flags & 2) ? uint32_t(pgStyleNoTitle) : 0u) |
            ((flags & 4) ? uint32_t(pgStyleAlpha) : 0u) | ((flags & 8) ? uint32_t(pgStyleResizable) : 0u);
        EXPECT_EQ(PXFrameDLL::styleFlagsOf(PXFrameDLL::styleBits(style)), style) << flags;
    }
    // The round trip would also pass if both directions swapped the same two bits, so the values a
    // host relies on are checked one by one.
    EXPECT_EQ(PXFrameDLL::styleBits(pgStyleAlpha), 1);
    EXPECT_EQ(PXFrameDLL::styleBits(pgStyleResizable), 2);
    EXPECT_EQ(PXFrameDLL::styleBits(pgStyleNoClose), 4);
    EXPECT_EQ(PXFrameDLL::styleBits(pgStyleNoTitle), 8);

    PXEvent e;
    e.type = PXEvent::mouseButton;
    e.code = 2;
    e.pressed = 1;
    Vorn::EventKey record{};
    keyEventToRecord(e, record);
    // The event type has to equal the number the record documents for a mouse button, since it is
    // copied and not translated.
    EXPECT_EQ(record.kind, 2);
    EXPECT_EQ(record.code, 2);
    EXPECT_EQ(record.pressed, 1);
    PXEvent back;
    // The record's extra field has no place in a PXEvent, so only type, code and pressed are
    // compared.
    keyEventFromRecord(record, back);
    EXPECT_EQ(back.type, e.type);
    EXPECT_EQ(back.code, e.code);
    EXPECT_EQ(back.pressed, e.pressed);
}

} // namespace

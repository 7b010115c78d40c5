#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/mult_base.h"
#include "platform/pg_string.h"
#include "platform/pt_base.h"
#include "platform/test_support/memory_output.h"
#include "platform/text_stream.h"

namespace {

// A stream that records its text, control codes as <n>.
struct CaptureStream : PGTextStream {
    std::string text;
    void concat(const char* t) override { text += t ? t : "(null)"; }
    void concatSpecial(PGTextStreamSpecial code) override { text += "<" + std::to_string(code) + ">"; }
};

TEST(TextStreamTest, StdioControlCodesRewriteTheLine) {
    MemoryOutput out;
    PGStdioStream s(nullptr, nullptr, out.file);
    s << "abc" << pgtsFlush << "x" << pgtsEndLine;
    EXPECT_EQ(out.bytes(), std::string("\rabc\rx  \n"));
}

TEST(TextStreamTest, StdioLineFeedsBreakAndCodeTwoKeepsPendingText) {
    {
        MemoryOutput out;
        PGStdioStream s(nullptr, nullptr, out.file);
        s << "ab\ncd" << pgtsEndLine;
        EXPECT_EQ(out.bytes(), std::string("\rab\n\rcd\n"));
    }
    {
        MemoryOutput out;
        PGStdioStream s(nullptr, nullptr, out.file);
        s << "12345" << pgtsFlush << "ab" << pgtsBreakLine << "c" << pgtsEndLine;
        // The break starts a fresh screen line: no padding over the old one,
        // and the pending "ab" is kept.
        EXPECT_EQ(out.bytes(), std::string("\r12345\n\rabc\n"));
        s << PGTextStreamSpecial(7) << "z" << pgtsEndLine; // unknown codes are ignored
        EXPECT_EQ(out.bytes(), std::string("\r12345\n\rabc\n\rz\n"));
    }
}

// A console whose reader went away goes quiet for good and the program goes on: no interrupt, no
// retries. A write that fails for another reason (a full disk) leaves the next line its chance.
TEST(TextStreamTest, StdioOutputWhoseReaderLeftGoesQuiet) {
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    FILE* out = fdopen(ends[1], "w");
    ASSERT_NE(out, nullptr);
    {
        PGStdioStream s(nullptr, nullptr, out);
        s << "first" << pgtsEndLine;
        char got[16] = {};
        EXPECT_EQ(read(ends[0], got, sizeof got), 7);
        EXPECT_STREQ(got, "\rfirst\n");
        EXPECT_FALSE(s.outputClosed());
        close(ends[0]);
        s << "lost" << pgtsFlush << "lost too" << pgtsEndLine;
        EXPECT_TRUE(s.outputClosed());
        EXPECT_FALSE(s.interrupted());
    }
    fclose(out);
    // No retries: once the reader is gone, later lines do not even try.
    struct Sink {
        bool gone = false;
        int writes = 0;
    } sink;
    cookie_io_functions_t calls = {};
    calls.write = [](void* cookie, const char*, size_t n) -> ssize_t {
        Sink* k = static_cast<Sink*>(cookie);
        ++k->writes;
        if (!k->gone) return static_cast<ssize_t>(n);
        errno = EPIPE;
        return -1;
    };
    out = fopencookie(&sink, "w", calls);
    ASSERT_NE(out, nullptr);
    {
        PGStdioStream s(nullptr, nullptr, out);
        s << "read" << pgtsEndLine;
        sink.gone = true;
        s << "lost" << pgtsEndLine;
        EXPECT_TRUE(s.outputClosed());
        int const tried = sink.writes;
        s << "later" << pgtsFlush << "and later" << pgtsEndLine;
        EXPECT_EQ(sink.writes, tried);
    }
    sink.gone = false; // the close flushes what the failed write left
    fclose(out);
    if (FILE* full = fopen("/dev/full", "w")) {
        PGStdioStream s(nullptr, nullptr, full);
        s << "no room" << pgtsEndLine;
        EXPECT_FALSE(s.outputClosed());
        fclose(full);
    }
    std::signal(SIGPIPE, previous);
}

// Lines a script printed for itself are told from the program's own by their start: no marker.
// A line shown in versions counts once, by its first; empty lines do not count.
TEST(TextStreamTest, PlainLinesAreThoseWithoutAMarker) {
    MemoryOutput out;
    PGStdioStream s(nullptr, nullptr, out.file);
    for (const char* marked :
         {"*** Frame rendering done.", "**! A warning", "!!! An error", "DBG x", "--- Vorn"})
        s << marked << pgtsEndLine;
    s << "*** 10%" << pgtsFlush << "20%" << pgtsFlush << "done" << pgtsEndLine;
    s << "" << pgtsEndLine << "\n";
    EXPECT_EQ(s.plainLines(), 0u);
    s << "hello" << pgtsEndLine;
    s << "two\nlines\n";
    s << "" << pgtsFlush << "*"
      << "** marked, written in pieces" << pgtsEndLine;
    s << "*" << pgtsFlush << "** first version decides" << pgtsEndLine;
    EXPECT_EQ(s.plainLines(), 4u);
}

TEST(TextStreamTest, LongLineIsShownInPieces) {
    MemoryOutput out;
    PGStdioStream s(nullptr, nullptr, out.file);
    std::string big(8192, 'a');
    s << (big + "b").c_str() << pgtsEndLine;
    std::string expected = "\r" + big + "\rb" + std::string(8191, ' ') + "\n";
    EXPECT_EQ(out.bytes(), expected);
}

// A character of several bytes that the full line would cut goes whole into the next piece: the
// full piece ends before it. One that fits goes with the full piece; a C1 control shows as its
// one '?'. Whole texts and a byte at a time alike.
TEST(TextStreamTest, ALongLineIsNeverCutInsideACharacter) {
    const int room = PGTextStreamBuffer::lineRoom;
    struct Case {
        std::string character;
        int before;        // bytes of the line before it
        std::string shown; // what the line shows of it
        bool moves;        // it starts the next piece
    } const cases[] = {
        {"\xc3\xa9", room - 1, "\xc3\xa9", true},
        {"\xc3\xa9", room - 2, "\xc3\xa9", false},
        {"\xe2\x82\xac", room - 1, "\xe2\x82\xac", true},
        {"\xe2\x82\xac", room - 2, "\xe2\x82\xac", true},
        {"\xe2\x82\xac", room - 3, "\xe2\x82\xac", false},
        {"\xf0\x9f\x98\x80", room - 3, "\xf0\x9f\x98\x80", true},
        {"\xf0\x9f\x98\x80", room - 4, "\xf0\x9f\x98\x80", false},
        {"\xc2\x9b", room - 1, "?", false},
    };
    for (Case const& c : cases) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::to_string(c.character.size()) + " bytes after " + std::to_string(c.before) +
                         (bytewise ? ", a byte at a time" : ""));
            MemoryOutput out;
            PGStdioStream s(nullptr, nullptr, out.file);
            std::string const text = std::string(c.before, 'a') + c.character + "b";
            if (bytewise)
                for (char ch : text)
                    s.outChar(ch);
            else
                s << text.c_str();
            s << pgtsEndLine;
            std::string const a(c.before, 'a');
            std::string const expected =
                c.moves ? "\r" + a + "\r" + c.shown + "b" +
                              std::string(static_cast<size_t>(c.before) - c.shown.size() - 1, ' ') + "\n"
                        : "\r" + a + c.shown + "\rb" + std::string(a.size() + c.shown.size() - 1, ' ') + "\n";
            std::string const bytes = out.bytes();
            EXPECT_EQ(bytes, expected)
                << "around the split: " << bytes.substr(static_cast<size_t>(c.before) - 4, 16);
        }
    }
}

// Whatever writes to a shown stream, what it shows holds no control character but the tab and
// the line end: C0 controls, DEL, C1 controls written in UTF-8 and bytes of no well-formed
// character show as '?' (a carriage return too, but for the CR of a CR LF line end);
// well-formed characters pass, also when they come a byte at a time, and
// one that a line end or a control code cuts short shows as '?'. The log file takes its text
// through the same line buffer.
TEST(TextStreamTest, ShownTextHoldsNoControlCharacter) {
    struct Case {
        std::vector<std::string> pieces;
        std::string shown;
    } const cases[] = {
        {{"x\x1b]52;c;aGk=\x07\x1b[2J"}, "x?]52;c;aGk=??[2J"},
        {{"a\rb\bc\x7f\td\r"}, "a?b?c?\td"},
        {{"csi \xc2\x9b"
          "2J nbsp \xc2\xa0."},
         "csi ?2J nbsp \xc2\xa0."},
        {{"\xe2\x82", "\xac", " \xc3", "\xa9"}, "\xe2\x82\xac \xc3\xa9"},
        {{"lone \x9b \xff \xc0\xaf \xed\xa0\x80 \xe2\x82!"}, "lone ? ? ?? ??? ?!"},
        {{"cut \xe2\x82"}, "cut ?"},
    };
    for (Case const& c : cases) {
        MemoryOutput out;
        PGStdioStream s(nullptr, nullptr, out.file);
        for (std::string const& piece : c.pieces) {
            if (piece.size() == 1)
                s.outChar(piece[0]);
            else
                s << piece.c_str();
        }
        s << pgtsEndLine;
        EXPECT_EQ(out.bytes(), "\r" + c.shown + "\n") << c.shown;
    }
    // A character cut by a line end or a control code does not join the next line's bytes.
    MemoryOutput out;
    PGStdioStream s(nullptr, nullptr, out.file);
    s << "a\xc3\nb\xc3" << pgtsFlush << "\xa9" << pgtsEndLine;
    EXPECT_EQ(out.bytes(), std::string("\ra?\n\rb?\r? \n"));
    // A text file's lines end in CR LF, in one piece or two.
    MemoryOutput crlf;
    PGStdioStream t(nullptr, nullptr, crlf.file);
    t << "one\r\ntwo\r"
      << "\nthree\r\r\n";
    EXPECT_EQ(crlf.bytes(), std::string("\rone\n\rtwo\n\rthree?\n"));
}

TEST(TextStreamTest, NullTextAndNullStream) {
    MemoryOutput out;
    PGStdioStream s(nullptr, nullptr, out.file);
    s << static_cast<const char*>(nullptr) << pgtsEndLine;
    EXPECT_EQ(out.bytes(), std::string("\r<null pointer>\n"));

    PGTextStream null;
    null << "discarded" << 5 << pgtsEndLine;
    pgString line("kept");
    EXPECT_FALSE(null.getLine(line, "> "));
    EXPECT_STREQ(line.c_str(), "kept");
    EXPECT_FALSE(null.interrupted());
}

TEST(TextStreamTest, NumberFormats) {
    auto run = [](auto f) {
        CaptureStream c;
        f(c);
        return c.text;
    };
    EXPECT_EQ(run([](CaptureStream& c) { c << 0.5f; }), "0.500");
    EXPECT_EQ(run([](CaptureStream& c) { c << -2.25f; }), "-2.250");
    EXPECT_EQ(run([](CaptureStream& c) { c << std::numeric_limits<float>::infinity(); }), "NaN");
    EXPECT_EQ(run([](CaptureStream& c) { c << std::nanf(""); }), "NaN");
    EXPECT_EQ(run([](CaptureStream& c) { c << 1e39; }), "NaN");
    EXPECT_EQ(run([](CaptureStream& c) { c << 2.5; }), "2.5");
    EXPECT_EQ(run([](CaptureStream& c) { c << 100.0; }), "100");
    EXPECT_EQ(run([](CaptureStream& c) { c << 0.123456; }), "0.12345");
    EXPECT_EQ(run([](CaptureStream& c) { c << -7; }), "-7");
    EXPECT_EQ(run([](CaptureStream& c) { c << static_cast<short>(-300); }), "-300");
    EXPECT_EQ(run([](CaptureStream& c) { c << 18446744073709551615ul; }), "18446744073709551615");
    EXPECT_EQ(run([](CaptureStream& c) { c << 3u; }), "3");
    EXPECT_EQ(run([](CaptureStream& c) { c << 4294967301l; }), "5"); // wraps to 32 bits
    EXPECT_EQ(run([](CaptureStream& c) { c << -1l; }), "-1");
    EXPECT_EQ(run([](CaptureStream& c) { c << reinterpret_cast<const void*>(0x0ABCDEF0); }), "ABCDEF0");
    EXPECT_EQ(run([](CaptureStream& c) { c << static_cast<const void*>(nullptr); }), "0");
    EXPECT_EQ(run([](CaptureStream& c) { c.outChar('q'); }), "q");
    EXPECT_EQ(run([](CaptureStream& c) { c << "a" << 1 << pgtsEndLine; }), "a1<1>");
}

TEST(TextStreamTest, MemorySizes) {
    struct Case {
        unsigned long bytes;
        bool detail;
        const char* expected;
    } cases[] = {
        {0, false, "zero"},
        {1023, false, "<1 KB"},
        {1024, false, "1.000 KB"},
        {1536, false, "1.500 KB"},
        {2048, true, "2.000 KB (2048)"},
        {1048576, false, "1.000 MB"},
        {1073741823, false, "1024.000 MB"},
        {1073741824, true, "1.000 GB (1073741824)"},
    };
    for (const Case& c : cases) {
        CaptureStream s;
        if (c.detail)
            s.printMemDetail(c.bytes);
        else
            s.printMem(c.bytes);
        EXPECT_EQ(s.text, c.expected) << c.bytes;
    }
}

TEST(TextStreamTest, GetLineReadsStandardInput) {
    const char input[] = "hello\r\nworld";
    FILE* in = fmemopen(const_cast<char*>(input), sizeof input - 1, "r");
    MemoryOutput out;
    PGStdioStream s(nullptr, in, out.file);
    pgString line;
    s << "abc";
    ASSERT_TRUE(s.getLine(line, "> "));
    EXPECT_STREQ(line.c_str(), "hello");
    // The pending text is shown first, then the prompt over it.
    EXPECT_EQ(out.bytes(), std::string("\rabc\r> "));
    ASSERT_TRUE(s.getLine(line, nullptr));
    EXPECT_STREQ(line.c_str(), "world");
    EXPECT_FALSE(s.getLine(line, "> "));
    EXPECT_STREQ(line.c_str(), "world");
    fclose(in);
}

TEST(TextStreamTest, InterruptCodes) {
    PGStdioStream s(nullptr, nullptr, nullptr);
    EXPECT_FALSE(s.interrupted());
    s.interrupt(PGTextStream::si_user);
    EXPECT_TRUE(s.interrupted());
    EXPECT_FALSE(s.interrupted());
    s.interrupt(PGTextStream::si_closed);
    EXPECT_TRUE(s.interrupted());
    EXPECT_TRUE(s.interrupted());
    // A closed input stays closed after a later Control-C.
    s.interrupt(PGTextStream::si_user);
    EXPECT_TRUE(s.interrupted());
    EXPECT_TRUE(s.interrupted());
}

TEST(TextStreamTest, WaitInterruptedReturnsOnInterrupt) {
    // The wait runs on a thread of its own, so that a wait that never returns fails the test
    // instead of hanging it (the stream is then left to the stuck thread).
    auto* s = new PGStdioStream(nullptr, nullptr, nullptr);
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread waiter([s, &returned] {
        s->waitInterrupted();
        returned.set_value();
    });
    s->interrupt(PGTextStream::si_user);
    // A generous bound: only a wait that ignores the interrupt gets near it.
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        waiter.detach();
        FAIL() << "waitInterrupted did not return after an interrupt";
    }
    waiter.join();
    EXPECT_FALSE(s->interrupted()); // the wait took the interrupt
    delete s;
}

TEST(TextStreamTest, Utf8Lengths) {
    MultLinux root; // its text base supports Unicode
    PGTextStream* u = root.getPTBase()->createNullStream();
    u->increaseUseCount();
    EXPECT_EQ(u->wStringLength("\xC3\xA9"
                               "a"),
              2);
    EXPECT_EQ(u->wStringLength("\x80"), -1);
    EXPECT_EQ(u->wStringLength("\xC0\x80"), -1);
    EXPECT_EQ(u->wStringLength("\xE2\x82"), -1); // cut short
    EXPECT_EQ(u->wStringLength(""), 0);
    EXPECT_EQ(u->wCharLengthAt("\xE2\x82\xAC!"), 3);
    EXPECT_EQ(u->wCharLengthAt("\xC0\x80"), 0);
    EXPECT_EQ(u->wCharLengthAt("\xFF"), 0);
    u->decreaseUseCount();

    MultBase generic;
    PGTextStream* plain = generic.getPTBase()->createNullStream();
    EXPECT_EQ(plain->wStringLength("\xC3\xA9"
                                   "a"),
              3);
    EXPECT_EQ(plain->wCharLengthAt("\xC3\xA9"), 1);
    delete plain;
}

TEST(TextStreamTest, MainStreamIsCreatedOnceAndReleased) {
    MultBase root;
    PTBase* pt = root.getPTBase();
    EXPECT_EQ(pt->currentMainStream(), nullptr);
    PGTextStream* main = pt->getMainStream();
    EXPECT_EQ(pt->getMainStream(), main);
    EXPECT_EQ(main->useCount(), 1);
    pt->freeMainStream();
    EXPECT_EQ(pt->currentMainStream(), nullptr);
}

TEST(TextStreamTest, ControlCInterruptsTheMainStreamOnce) {
    MultInit();
    MultLinux* root = static_cast<MultLinux*>(MultNativeBase());
    ASSERT_TRUE(root->platformOptions("stdio"));
    PGTextStream* main = root->getPTBase()->getMainStream();
    PGStdioStream other(root->getPTBase(), nullptr, nullptr);
    EXPECT_FALSE(main->interrupted());
    raise(SIGINT);
    EXPECT_FALSE(other.interrupted()); // only the main stream takes it
    EXPECT_TRUE(main->interrupted());
    EXPECT_FALSE(main->interrupted());
    raise(SIGINT);
    raise(SIGINT);
    EXPECT_TRUE(main->interrupted()); // one report for a burst
    EXPECT_FALSE(main->interrupted());
    MultExit();
    signal(SIGINT, SIG_DFL);
}

TEST(TextStreamTest, ControlCInterruptsWithoutTheStdioOption) {
    // Without the option the main stream is the console's: Control-C must interrupt it too
    // (without a handler the signal would end the test program).
    MultInit();
    MultLinux* root = static_cast<MultLinux*>(MultNativeBase());
    ASSERT_TRUE(root->platformOptions("stdio0"));
    PGTextStream* main = root->getPTBase()->getMainStream();
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->interrupted());
    raise(SIGINT);
    EXPECT_TRUE(main->interrupted());
    MultExit();
    signal(SIGINT, SIG_DFL);
}

} // namespace

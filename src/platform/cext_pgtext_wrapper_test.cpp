/*
 * Exercises the byte stream that wraps a text stream, and byte streams over standard files. A
 * scripted console plays the text stream: it feeds queued lines to reads and records what writes
 * send, so the tests can check line splitting, end of input, interrupts and the text shown on
 * close. The last two tests check who holds a use of what, and that dropping a byte stream leaves
 * the files under it open.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "platform/autopointer.h"
#include "platform/cext_pgtext_wrapper.h"
#include "platform/pg_string.h"
#include "platform/text_stream.h"

namespace {

// A console stand-in: hands out queued lines, records written lines.
struct ScriptedConsole : PGTextStream {
    std::deque<std::string> input;
    std::vector<std::string> lines;
    std::string current;
    int flushes = 0;
    // Reported once: interrupted() clears it as it answers.
    bool interruptNext = false;
    int deaths = 0;
    // False on an empty queue is what the wrapper takes as end of input.
    bool getLine(pgString& line, const char*) override {
        if (input.empty()) return false;
        line = input.front().c_str();
        input.pop_front();
        return true;
    }
    bool interrupted() override {
        bool r = interruptNext;
        interruptNext = false;
        return r;
    }
    void concat(const char* t) override { current += t; }
    void concatSpecial(PGTextStreamSpecial c) override {
        if (c == pgtsEndLine) {
            lines.push_back(current);
            current.clear();
        } else if (c == pgtsFlush) {
            flushes++;
        }
    }
};

struct WrapperTest : ::testing::Test {
    ScriptedConsole console;
    // The console is a member of the fixture, not a heap object, while each wrapper takes and
    // gives back a use of it.
    void SetUp() override { console.setStackUseCount(); }
    // Returns the lines sent before the wrapper closes. A tail without a line end would reach
    // console.current on close and begin the next call's first line, so the inputs here end with
    // one.
    std::vector<std::string> written(const std::string& bytes) {
        cext_pgtext_wrapper w(&console, "\n");
        w.writeBytes(bytes.data(), bytes.size());
        std::vector<std::string> r = console.lines;
        console.lines.clear();
        return r;
    }
};

TEST_F(WrapperTest, ReadsLinesWithTheSuffix) {
    console.input = {"abc", "de"};
    cext_pgtext_wrapper w(&console, "\n");
    char buf[8];
    // "abc" and "de" with their suffixes make 7 bytes; the eighth is the NUL that marks the end of
    // input.
    EXPECT_EQ(w.readBytes(buf, 8), 8u);
    EXPECT_EQ(std::string(buf, 8), std::string("abc\nde\n\0", 8)); // then the end of input
}

TEST_F(WrapperTest, ReadsAcrossCallsAndEndsWithANul) {
    console.input = {"abc", "de"};
    cext_pgtext_wrapper w(&console, "\n");
    char buf[16];
    EXPECT_EQ(w.readBytes(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_EQ(w.readBytes(buf, 0), 0u);
    // Continues inside "abc" where the last call stopped and crosses into the next line.
    EXPECT_EQ(w.readBytes(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "c\nde");
    // At the end of input: the rest, one NUL, and the stream is closed.
    EXPECT_EQ(w.readBytes(buf, 16), 2u);
    EXPECT_EQ(std::string(buf, 2), std::string("\n\0", 2));
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.textStream(), nullptr);
    EXPECT_EQ(w.readBytes(buf, 4), 0u);
    // The first close flushed and let go of the console; the later read returns at once without a
    // second flush.
    EXPECT_EQ(console.flushes, 1);
}

TEST_F(WrapperTest, TypedReadsWorkOnConsoleLines) {
    console.input = {"12 -7", "last line"};
    cext_pgtext_wrapper w(&console, "\n");
    int a = 0, b = 0;
    EXPECT_TRUE(w.readText(&a));
    EXPECT_TRUE(w.readText(&b));
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, -7);
    t_string line;
    // Getting "last line" here means that reading -7 also took the line end behind it; otherwise
    // the empty rest of the first line would come back.
    EXPECT_EQ(w.readLine(line, 100), 1);
    EXPECT_STREQ(line.c_str(), "last line");
}

TEST_F(WrapperTest, InterruptClosesTheStream) {
    console.input = {"abc"};
    console.interruptNext = true;
    cext_pgtext_wrapper w(&console, "\n");
    char buf[4];
    // The wrapper asks for an interrupt before it fetches a line, so nothing of "abc" is
    // delivered.
    EXPECT_EQ(w.readBytes(buf, 4), 0u);
    EXPECT_FALSE(w.ok());
}

TEST_F(WrapperTest, WritesCompleteLines) {
    EXPECT_EQ(written("a\nb\n"), (std::vector<std::string>{"a", "b"}));
    // A line end equal to the one just before it is dropped, while a different one ends another
    // line; so "\r\n" gives an extra empty line.
    EXPECT_EQ(written("a\n\n"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(written("a\r\n"), (std::vector<std::string>{"a", ""}));
    // The first "\n" and the first "\r" each end an empty line, the second "\r" is dropped as a
    // repeat, and x resets the check.
    EXPECT_EQ(written("\n\r\rx\n"), (std::vector<std::string>{"", "", "x"}));
}

TEST_F(WrapperTest, TextAfterTheLastLineEndIsKept) {
    cext_pgtext_wrapper w(&console, "\n");
    EXPECT_EQ(w.writeText(42), 1);
    EXPECT_EQ(w.writeText("a b"), 1);
    // Text without a line end is held back, and successive writes join without a separator.
    EXPECT_TRUE(console.lines.empty());
    w.writeTextLineSeparator();
    EXPECT_EQ(console.lines, (std::vector<std::string>{"42a b"}));
    w.writeText("tail");
    w.close();
    EXPECT_EQ(console.current, "tail"); // shown on close, not lost
    EXPECT_EQ(w.writeBytes("x", 1), 0u);
}

TEST_F(WrapperTest, HoldsOneUseOfTheTextStream) {
    PGTextStream* t = new PGTextStream();
    {
        autopointer p;
        t->getStream(p, 0);
        ASSERT_TRUE(p);
        // This use is the wrapper's; the wrapper's own single use belongs to p.
        EXPECT_EQ(t->useCount(), 1);
        EXPECT_EQ(p->useCount, 1u);
        t->increaseUseCount(); // keep it alive past the wrapper
        // Drops the wrapper's last use, and its destructor gives the text stream back; the test's
        // use is then the one left.
        t->freeStream(p);
        EXPECT_FALSE(p);
        EXPECT_EQ(t->useCount(), 1);
        t->freeStream(p); // nothing held: nothing happens
    }
    t->decreaseUseCount(); // last use: destroyed (ASan checks)
}

TEST(StdioStreamTest, ByteStreamsOverTheStandardFiles) {
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    const char input[] = "7 8\n";
    // The length leaves out the array's closing NUL, so the file ends after the line end.
    FILE* in = fmemopen(const_cast<char*>(input), sizeof input - 1, "r");
    {
        PGStdioStream s(nullptr, in, out);
        s.setStackUseCount();
        autopointer p;
        // 0 asks for the output stream, 1 for the input stream.
        s.getStream(p, 0);
        p->writeText(5);
        p->writeTextSeparator();
        p->writeTextLineSeparator();
        s.getStream(p, 1); // replaces and releases the output stream
        int a = 0;
        EXPECT_TRUE(p->readText(&a));
        EXPECT_EQ(a, 7);
        s.freeStream(p);
    }
    // Releasing the byte streams closed neither file.
    EXPECT_EQ(fputs("!", out), 1);
    EXPECT_EQ(fgetc(in), '8');
    fclose(out);
    // Compared after fclose, because open_memstream brings data and size up to date on a flush or
    // close; the buffer is then the caller's to free.
    EXPECT_EQ(std::string(data, size), "5 \n!");
    free(data);
    fclose(in);
}

} // namespace

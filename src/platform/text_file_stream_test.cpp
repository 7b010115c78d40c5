/*
 * Checks the bytes that the text file stream leaves on disk and the way the splitter shares out
 * text, input and interrupts. Text goes in through << and is compared afterwards, in the log read
 * back from disk or in a recorder that stands for a console or keyboard. Elapsed times come from a
 * clock set by hand, so expected prefixes are exact. Streams are use-counted and start at 0: a
 * test takes a use of what it reads later, and drops a log before reading its file, since the last
 * line may still be pending until then.
 */
#include "platform/text_file_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/test_support/file_system_test.h"
#include "platform/autopointer.h"
#include "platform/cext_pgtext_wrapper.h"
#include "platform/mult_base.h"
#include "platform/pg_string.h"
#include "platform/pt_base.h"

namespace {

// A platform root whose clock the test sets.
struct ManualClockRoot : MultBase {
    uint32_t now = 0;
    uint32_t clock() override { return now; }
};

// A stream that records its text and control codes (as <n>) and answers input and interrupts.
struct Recorder : PGTextStream {
    std::string text;
    bool unicode = false;
    int interrupts = 0;
    std::string lineGiven;
    void concat(const char* t) override { text += t; }
    void concatSpecial(PGTextStreamSpecial code) override { text += "<" + std::to_string(code) + ">"; }
    bool supportsUnicode() const override { return unicode; }
    // Each reported interrupt uses up one of the count; at 0 the first comparison stops the
    // decrement, so the count never goes negative.
    bool interrupted() override { return interrupts > 0 && interrupts-- > 0; }
    // Clears the count at once instead of polling as the base does, so a test can tell a forwarded
    // wait from a polling loop.
    void waitInterrupted() override { interrupts = 0; }
    bool getLine(pgString& line, const char* prompt) override {
        // The prompt is copied into a std::string, so it must not be null.
        lineGiven = prompt;
        line = pgString("typed");
        return true;
    }
};

class LogFile : public FileSystemFolderTest {
protected:
    void SetUp() override {
        FileSystemFolderTest::SetUp();
        path = dir + "/log.txt";
    }
    // Binary mode keeps the line ends as written. A missing or empty file gives an empty string.
    std::string content() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string path;
    // A fixture member, so it outlives the PTBase that each test builds on it.
    ManualClockRoot root;
};

TEST_F(LogFile, LinesWithAndWithoutElapsedTime) {
    PTBase base(root);
    auto* log = new PGTextFileStream(&base, path.c_str(), 0);
    pgTake(log);
    ASSERT_NE(log->file(), nullptr);
    *log << "plain" << pgtsEndLine;
    root.now = 1000;
    log->setLogTime(1);
    root.now = 3500;
    *log << "abc" << pgtsEndLine;
    // 123456 ms after the start at 1000 shows as 123.46: two decimals, right-aligned in seven
    // columns, then a space.
    root.now = 1000 + 123456;
    *log << "later" << pgtsEndLine;
    log->setLogTime(0);
    *log << "off" << pgtsEndLine;
    // A clock that wrapped still gives the elapsed time.
    root.now = 0xFFFFFC18u; // 1000 ms before the wrap
    log->setLogTime(1);
    // Unsigned subtraction carries over the wrap: 1500 - (2^32 - 1000) is 2500 modulo 2^32, hence
    // 2.50 again.
    root.now = 1500;
    *log << "wrapped" << pgtsEndLine;
    // Starting at exactly 0 means no prefix.
    root.now = 0;
    log->setLogTime(1);
    root.now = 5000;
    *log << "zero start" << pgtsEndLine;
    EXPECT_FALSE(log->interrupted());
    EXPECT_FALSE(log->supportsUnicode());
    pgString line;
    EXPECT_FALSE(log->getLine(line, "? "));
    pgDrop(log);
    EXPECT_EQ(content(), "plain\n   2.50 abc\n 123.46 later\noff\n   2.50 wrapped\nzero start\n");
}

TEST_F(LogFile, ProgressVersionsAndLongLinesEachBecomeALine) {
    PTBase base(root);
    {
        auto* log = new PGTextFileStream(&base, path.c_str(), 0);
        pgTake(log);
        // Each flush empties the line buffer, so the line end after the loop has nothing pending
        // and adds the empty fourth line.
        for (int i = 1; i <= 3; i++)
            *log << i << pgtsFlush;
        *log << pgtsEndLine;
        // The byte after the first 8192 finds the buffer full and pushes those out as a piece of
        // their own; the line end then writes the remaining 5.
        std::string longLine(PGTextStreamBuffer::lineRoom + 5, 'x');
        *log << longLine.c_str() << pgtsEndLine;
        *log << "unfinished";
        // Dropped with text still pending, which must reach the file as a finished line.
        pgDrop(log);
    }
    std::string expect =
        "1\n2\n3\n\n" + std::string(PGTextStreamBuffer::lineRoom, 'x') + "\nxxxxx\nunfinished\n";
    EXPECT_EQ(content(), expect);

    // Appending keeps what is there; rewriting starts afresh.
    auto* log = new PGTextFileStream(&base, path.c_str(), 1);
    pgTake(log);
    *log << "more" << pgtsEndLine;
    pgDrop(log);
    EXPECT_EQ(content(), expect + "more\n");
    log = new PGTextFileStream(&base, path.c_str(), 0);
    pgTake(log);
    *log << "new" << pgtsEndLine;
    pgDrop(log);
    EXPECT_EQ(content(), "new\n");
}

TEST_F(LogFile, UnopenableFileDiscardsAndWriteFailureInterrupts) {
    PTBase base(root);
    std::string bad = dir + "/no/such/dir/log.txt";
    auto* log = new PGTextFileStream(&base, bad.c_str(), 0);
    pgTake(log);
    EXPECT_EQ(log->file(), nullptr);
    *log << "lost" << pgtsEndLine;
    // A failed open is not a failed write, so a caller polling for interrupts carries on.
    EXPECT_FALSE(log->interrupted());
    pgDrop(log);

    // /dev/full accepts the open and fails every write.
    log = new PGTextFileStream(&base, "/dev/full", 0);
    pgTake(log);
    ASSERT_NE(log->file(), nullptr);
    // Longer than the line buffer: 70000 bytes go out as eight pieces of 8192 and a rest of 4464.
    std::string big(70000, 'y');
    for (int i = 0; i < 4 && !log->interrupted(); i++)
        *log << big.c_str() << pgtsEndLine;
    EXPECT_TRUE(log->interrupted());
    pgDrop(log);
}

// A log whose file stops taking lines (a pipe whose reader left, a full disk) says so once, on the
// console it was given, after the line it lost; the console and the caller go on.
TEST_F(LogFile, AStoppedLogSaysSoOnce) {
    // By default SIGPIPE would end the test process; ignored, the write fails with EPIPE instead,
    // which the log can report.
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    PTBase base(root);
    std::string const fifo = dir + "/log.pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string file;
        bool pipe;
        const char* said;
    } const cases[] = {
        {fifo, true, "**! Log file 'the log' stopped: Broken pipe<1>"},
        {"/dev/full", false, "**! Log file 'the log' stopped: No space left on device<1>"},
    };
    for (Case const& c : cases) {
        if (!c.pipe && access("/dev/full", W_OK) != 0) continue;
        SCOPED_TRACE(c.file);
        // The reader must exist before the log opens the pipe, since a blocking open for writing
        // waits for one. O_NONBLOCK lets this open return without a writer.
        int const reader = c.pipe ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        auto* log = new PGTextFileStream(&base, c.file.c_str(), 0);
        pgTake(log);
        ASSERT_NE(log->file(), nullptr);
        auto* console = new Recorder();
        pgTake(console);
        log->setStopNotice(console, "the log");
        // Closed after the log has opened the pipe but before its first line, so that the first
        // write already fails.
        if (reader >= 0) close(reader);
        *log << "lost" << pgtsFlush << "lost too" << pgtsEndLine;
        // Two versions were lost, one at the flush and one at the line end, yet the notice comes
        // once; <1> is its own line end.
        EXPECT_EQ(console->text, c.said);
        EXPECT_TRUE(log->stopSaid());
        *log << "later" << pgtsEndLine;
        EXPECT_EQ(console->text, c.said) << "said once";
        pgDrop(log);
        // Back to the test's own use: the dropped log gave up the one it held for the notice.
        EXPECT_EQ(console->useCount(), 1);
        pgDrop(console);
    }
    std::signal(SIGPIPE, previous);
}

TEST_F(LogFile, GetStreamGivesTheFileOrAWrapper) {
    PTBase base(root);
    auto* log = new PGTextFileStream(&base, path.c_str(), 0);
    pgTake(log);
    {
        autopointer p;
        log->getStream(p, 0);
        EXPECT_EQ(p.get(), log->file());
        // One use is the log's own, the other the pointer's.
        EXPECT_EQ(log->file()->useCount, 2u);
        log->getStream(p, 0); // the same stream again
        EXPECT_EQ(log->file()->useCount, 2u);
        // Raw bytes bypass the line buffer and go straight to the file.
        p.get()->writeBytes("raw\n", 4);
        // Putting the wrapper into the pointer releases the file it held.
        log->getStream(p, 1);
        EXPECT_EQ(log->file()->useCount, 1u);
        auto* wrapper = static_cast<cext_pgtext_wrapper*>(p.get());
        EXPECT_EQ(wrapper->textStream(), log);
    }
    pgDrop(log);
    // A search from position 0 backwards can match just the start, so this tests for a prefix.
    EXPECT_EQ(content().rfind("raw\n", 0), 0u);
}

TEST_F(LogFile, SplitterCopiesToEveryOutput) {
    PTBase base(root);
    // The text base makes both kinds of stream.
    auto* split = base.createPGTextStreamSplitter();
    pgTake(split);
    // The test takes no use of this log, so it belongs to the splitter's slot and must not be
    // touched once the slots are released.
    auto* log = base.createPGTextFileStream(path.c_str(), 0);
    auto* console = new Recorder();
    pgTake(console); // the test reads it after the splitter let it go
    auto* other = new Recorder();
    split->setOutputCount(3);
    split->setOutput(0, console);
    split->setOutput(2, log); // slot 1 stays empty
    // With three slots, -1 and 3 lie just outside the range; the use count of 0 below shows that
    // neither call took the stream.
    split->setOutput(-1, other);
    split->setOutput(3, other);
    EXPECT_EQ(other->useCount(), 0);
    *split << "n=" << 42 << pgtsEndLine;
    *split << "x" << pgtsFlush;
    EXPECT_EQ(console->text, "n=42<1>x<0>");

    // Without input: interrupts come from slot 0, getLine fails.
    console->interrupts = 1;
    EXPECT_TRUE(split->interrupted());
    EXPECT_FALSE(split->interrupted());
    pgString line;
    // A recorder always grants a line, so false means slot 0 was not asked for one.
    EXPECT_FALSE(split->getLine(line, "? "));
    console->unicode = true;
    EXPECT_TRUE(split->supportsUnicode());

    // With input: it answers input and interrupts; slot 0 still answers Unicode.
    auto* keyboard = new Recorder();
    split->setInput(keyboard);
    keyboard->interrupts = 1;
    // With the console at 0, the interrupt can come from the keyboard alone.
    console->interrupts = 0;
    EXPECT_TRUE(split->interrupted());
    EXPECT_TRUE(split->getLine(line, "> "));
    EXPECT_EQ(keyboard->lineGiven, "> ");
    EXPECT_TRUE(split->supportsUnicode());
    keyboard->interrupts = 5;
    split->waitInterrupted();
    // Polling would have used up one interrupt and left 4; 0 shows that the keyboard's own wait
    // was called.
    EXPECT_EQ(keyboard->interrupts, 0);

    // Byte streams: input from the input, output from slot 0.
    {
        autopointer p;
        split->getStream(p, 1);
        ASSERT_NE(p.get(), nullptr);
        // Recorders inherit the base getStream, which wraps the stream it is called on, so the
        // wrapper tells which one was asked.
        EXPECT_EQ(static_cast<cext_pgtext_wrapper*>(p.get())->textStream(), keyboard);
        split->getStream(p, 0);
        EXPECT_EQ(static_cast<cext_pgtext_wrapper*>(p.get())->textStream(), console);
    }

    std::string before = console->text;
    split->setOutputCount(0);
    *split << "nowhere" << pgtsEndLine;
    EXPECT_EQ(console->text, before);
    split->setInput(nullptr);
    EXPECT_FALSE(split->interrupted());
    // The base loop would never end here, because with no input and no outputs interrupted() stays
    // false.
    split->waitInterrupted(); // returns at once
    EXPECT_FALSE(split->supportsUnicode());
    {
        autopointer p;
        split->getStream(p, 1);
        EXPECT_EQ(p.get(), nullptr);
    }
    pgDrop(split);
    EXPECT_EQ(content(), "n=42\nx\n");
    EXPECT_EQ(console->useCount(), 1);
    pgDrop(console);
    // No slot ever took it, so no use count will free it.
    delete other;
}

} // namespace

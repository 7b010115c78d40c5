/*
 * Runs the platform root through its option parsing, names, images, clocks, URL opening, life
 * cycle and program start-up, and ends with the registry module that owns a root. Small subclasses
 * override a few virtuals, so a test can drive the clock or read the main stream's text. The life
 * cycle, start-up and module tests share the process-wide root behind MultNativeBase, and each one
 * checks that it is gone at its end. The start-up program is a plain function on another thread,
 * so it reports back through a global record.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "platform/linux_main.h"
#include "platform/mult_base.h"
#include "platform/pg_string.h"
#include "platform/pgui/pg_image.h"
#include "platform/pgui/pg_raster_decorators.h"
#include "platform/pt_base.h"

namespace {

TEST(MultBaseTest, OptionFlag) {
    struct Case {
        const char* option;
        bool recognised;
        char flagAfter; // flag starts at 5 to show when it is left alone
    } cases[] = {
        {"stdio", true, 1}, {"stdio0", true, 0}, {"stdio1", true, 1},  {"stdiox", true, 1},
        {"std", false, 5},  {"", false, 5},      {"xstdio", false, 5},
    };
    for (const Case& c : cases) {
        char flag = 5;
        // The full name must stand at the start, otherwise the result is false and flag keeps its
        // 5. After the name, only the suffix 0 stores the off value 0: the bare name, "stdio1" and
        // even "stdiox" store 1.
        EXPECT_EQ(MultBase::optionFlag(c.option, "stdio", flag, 0), c.recognised) << c.option;
        EXPECT_EQ(flag, c.flagAfter) << c.option;
    }
    char flag = 0;
    // An off value of 1 inverts the stored flag: "x0" stores 1 and the bare "x" stores 0.
    EXPECT_TRUE(MultBase::optionFlag("x0", "x", flag, 1)); // off value 1
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(MultBase::optionFlag("x", "x", flag, 1));
    EXPECT_EQ(flag, 0);
}

TEST(MultBaseTest, PlatformOptionStdio) {
    MultLinux root;
    EXPECT_TRUE(root.platformOptions("stdio"));
    EXPECT_TRUE(root.stdioFlag());
    // A refused option must leave the flag as the accepted one before it set it.
    EXPECT_FALSE(root.platformOptions("std"));
    EXPECT_TRUE(root.stdioFlag());
    EXPECT_TRUE(root.platformOptions("stdio0"));
    EXPECT_FALSE(root.stdioFlag());
    MultBase generic;
    EXPECT_FALSE(generic.platformOptions("stdio"));
}

TEST(MultBaseTest, Names) {
    MultLinux root;
    MultBase generic;
    EXPECT_STREQ(root.name(), "Linux");
    EXPECT_STREQ(generic.name(), "Generic");
    pgString text("old");
    root.nameExtended(text);
    EXPECT_STREQ(text.c_str(), "Linux");
    // The new string holds null, not "". Nobody takes a use of it, so its count stays 0 and its
    // creator deletes it directly.
    PGString* s = root.createPGString();
    EXPECT_EQ(s->get(), nullptr);
    delete s;
}

TEST(MultBaseTest, MadeImagesStartEmptyAndDraw) {
    // Both roots make the same images: empty (no pixels, not ok) until sized, then drawable.
    MultLinux root;
    MultBase generic;
    // The cast gives both list elements the type MultBase*, without which the braced list has no
    // single element type to deduce.
    for (MultBase* r : {static_cast<MultBase*>(&root), &generic}) {
        PGImageRGBA* image = r->createImageRGBA();
        ASSERT_NE(image, nullptr);
        // Brings the count from 0 to 1, so that the pgDrop below lands on exactly 0 and destroys
        // the image.
        pgTake(image);
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->height(), 0);
        EXPECT_FALSE(image->ok());
        image->setSize(pgSize{3, 2});
        ASSERT_TRUE(image->ok());
        // (2, 1) is the last pixel of a 3 by 2 image, so this also checks the far corner. Sizing
        // alone leaves it opaque black.
        EXPECT_EQ(image->getPixel(pgPoint{2, 1}), 0xff000000u);
        image->plot(pgPoint{2, 1}, 0xff123456u);
        EXPECT_EQ(image->getPixel(pgPoint{2, 1}), 0xff123456u);
        pgDrop(image);

        PGImageRGBAWithClipping* clipped = r->createImageRGBAWithClipping();
        ASSERT_NE(clipped, nullptr);
        pgTake(clipped);
        pgDrop(clipped);
    }
}

// A root whose clock is driven by its waits.
struct FakeClockRoot : MultBase {
    uint32_t now = 0;
    int waits = 0;
    uint32_t clock() override { return now; }
    // Each wait of 4 or more moves the clock by a single tick, so a caller that polls cannot jump
    // past its target. Shorter waits leave the clock standing, and a loop using only those would
    // not see time pass.
    int wait(int ms) override {
        waits++;
        now += static_cast<uint32_t>(ms) >= 4 ? 1 : 0;
        return 1;
    }
};

TEST(MultBaseTest, WaitEveryReturnsAtTheNextMultiple) {
    FakeClockRoot r;
    r.now = 39;
    r.waitEvery(20);
    EXPECT_EQ(r.now, 40u);
    // Starting exactly on a multiple, 40, the wait goes on to the next one, 60, instead of
    // returning at once.
    r.waitEvery(20);
    EXPECT_EQ(r.now, 60u);
    // The clock stands at 4294967290, so six one-tick waits carry it through the wrap to 0.
    r.now = 0xFFFFFFFFu - 5; // across the wrap of the 32-bit clock
    r.waitVBL();
    EXPECT_EQ(r.now, 0u);
}

TEST(MultBaseTest, ClockCombinesTheMicrosecondHalves) {
    EXPECT_EQ(MultLinux::clockFromMicroseconds(999), 0u);
    EXPECT_EQ(MultLinux::clockFromMicroseconds(123456789), 123456u);
    // Across the wrap of the low half the count goes on.
    uint64_t wrap = 1ull << 32;
    uint32_t before = MultLinux::clockFromMicroseconds(wrap - 1);
    // The high half adds 4294967 ms per unit and the low half adds 1000 / 1000 = 1, which gives
    // 4294968.
    uint32_t after = MultLinux::clockFromMicroseconds(wrap + 1000);
    EXPECT_EQ(before, 4294967u);
    EXPECT_EQ(after, 4294968u);
    // The millisecond result itself wraps (after about 49.7 days).
    uint64_t days50 = 50ull * 86400 * 1000000;
    // 50 days are 4320000000 ms, more than 32 bits hold. The sum is formed in 64 bits and then
    // cut. It uses the same split into halves because each high unit, 1005 of them here, drops
    // 0.296 ms: the result is 25032406, where a plain division would give 25032704.
    EXPECT_EQ(MultLinux::clockFromMicroseconds(days50),
              static_cast<uint32_t>((days50 >> 32) * 4294967u + (days50 & 0xFFFFFFFFu) / 1000u));
}

TEST(MultBaseTest, RealClockAndWait) {
    MultLinux root;
    uint32_t start = root.clock();
    EXPECT_EQ(root.wait(15), 1);
    // Unsigned subtraction gives the right distance even if the clock wraps between the two
    // readings. The bounds below leave one millisecond of slack downwards and plenty upwards for a
    // busy machine.
    uint32_t elapsed = root.clock() - start;
    EXPECT_GE(elapsed, 14u);
    EXPECT_LT(elapsed, 2000u);
    MultBase generic; // busy-waits on processor time
    start = generic.clock();
    generic.wait(3);
    EXPECT_GE(generic.clock() - start, 3u);
}

// Captures the main stream of a root.
struct CapturingStream : PGTextStream {
    std::string text;
    void concat(const char* t) override { text += t; }
    // Only line ends are recorded; other special items leave no trace in text.
    void concatSpecial(PGTextStreamSpecial c) override {
        if (c == pgtsEndLine) text += "\n";
    }
};
// The factories chain: CapturingRoot makes this base, and this base makes the CapturingStream.
// That is what makes the downcast of the main stream valid in the URL test.
struct CapturingBase : PTBase {
    using PTBase::PTBase;
    PGTextStream* createStream() override { return new CapturingStream(); }
};
struct CapturingRoot : MultLinux {
    PTBase* createPTBase() override { return new CapturingBase(*this); }
};

// Without a desktop nothing can show the URL: the root says so and leaves the telling to the
// caller, which prints the URL for copying.
TEST(MultBaseTest, OpenURLWithoutDesktopReportsFailure) {
    // The values are copied into strings because the pointer from getenv need not stay valid once
    // the environment is changed.
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    std::string wayland = getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    CapturingRoot root;
    // A null URL reports 1 even with both display variables gone, while a real URL reports 0.
    EXPECT_EQ(root.openURL(nullptr), 1);
    EXPECT_EQ(root.openURL("http://example.com/a b;$(x)"), 0);
    // The main stream must stay empty: the failure shows only in the return value.
    auto* out = static_cast<CapturingStream*>(root.getPTBase()->getMainStream());
    EXPECT_EQ(out->text, "");
    MultBase generic;
    EXPECT_EQ(generic.openURL("http://x"), 0);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}

// The program ignores SIGPIPE; the URL handler it starts gets the default back, as from a shell,
// so that the handler's own pipes end it as they would. The handler here is a stand-in on PATH
// that succeeds only when it does not ignore the signal.
TEST(MultBaseTest, OpenURLHandlerGetsTheDefaultSigpipe) {
    TempDir tmp{"vorn_openurl"};
    ASSERT_TRUE(tmp.ok());
    std::string const handler = tmp.path("xdg-open");
    {
        // The block closes the stream, so the script is completely written and no longer open for
        // writing when it is started.
        std::ofstream f(handler);
        // The script reads its own mask of ignored signals, a hexadecimal number in /proc. Signal
        // n is bit n - 1, so SIGPIPE, 13 on Linux, is 0x1000. The last command's status becomes
        // the script's: 0 only when that bit is clear.
        f << "#!/bin/sh\n"
             "mask=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
             "[ $(( 0x$mask & 0x1000 )) -eq 0 ]\n";
    }
    ASSERT_EQ(chmod(handler.c_str(), 0755), 0);
    auto saved = [](const char* name) { return getenv(name) ? std::string(getenv(name)) : std::string(); };
    std::string const path = saved("PATH"), display = saved("DISPLAY");
    setenv("PATH", (tmp.path() + ":" + path).c_str(), 1);
    setenv("DISPLAY", ":vorn-test", 1);
    // An ignored signal stays ignored across exec. Unless openURL restores the default for the
    // child, the script finds the bit set and fails.
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    MultLinux root;
    EXPECT_EQ(root.openURL("http://example.com/"), 1);
    std::signal(SIGPIPE, previous);
    setenv("PATH", path.c_str(), 1);
    if (display.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", display.c_str(), 1);
}

TEST(MultBaseTest, RootLifecycle) {
    MultExit(); // no root: nothing happens
    EXPECT_EQ(MultNativeBase(), nullptr);
    MultInit();
    MultBase* first = MultNativeBase();
    ASSERT_NE(first, nullptr);
    MultInit();
    EXPECT_EQ(MultNativeBase(), first);
    EXPECT_EQ(MultGetNativeBase(), first);
    EXPECT_NE(first->getThreadGroup(), nullptr);
    EXPECT_EQ(first->getThreadGroup(), first->getThreadGroup());
    PTBase* pt = first->getPTBase();
    EXPECT_EQ(first->getPTBase(), pt);
    // The old pt is not compared after this, since a new base may be given the same address; only
    // a non-null result tells something.
    first->exit();
    EXPECT_NE(first->getPTBase(), nullptr); // made again on request
    MultExit();
    EXPECT_EQ(MultNativeBase(), nullptr);
}

// The start-up: a trivial program on the worker thread.
struct ProgramRecord {
    std::vector<std::string> args;
    // Starts as the opposite of the expected value, so a program that never ran fails the check.
    bool onMainThread = true;
    bool rootPresent = false;
    bool mainLoopRan = false;
};
ProgramRecord record;

void markOnMain(void* data) {
    *static_cast<bool*>(data) = PGMainLoop::instance().isMainThread();
}

int trivialProgram(MultBase& root, int argc, const char** argv) {
    record.rootPresent = &root == MultNativeBase();
    record.onMainThread = PGMainLoop::instance().isMainThread();
    for (int i = 0; i < argc; i++)
        record.args.push_back(argv[i]);
    // The filtered list must still end with a null pointer after its last argument.
    EXPECT_EQ(argv[argc], nullptr);
    // markOnMain stores true only if it executes on the main thread, so the flag shows that the
    // main loop serves requests while the program is on the worker.
    PGMainLoop::instance().perform(markOnMain, &record.mainLoopRan, true);
    return 42;
}

TEST(PlatformMainTest, RunsTheProgramOnAWorkerWithFilteredArguments) {
    // The record is global and args only grows, so a repeated run would otherwise see the earlier
    // arguments too.
    record = ProgramRecord();
    // An "-NS" option goes together with the value after it, here "YES", while "-psn_" goes alone.
    // "-pstdio" must survive although it also begins with "-ps", and the final "-NS" has no value
    // left to take.
    const char* raw[] = {
        "vornbench", "-NSDocumentRevisionsDebugMode", "YES", "-psn_0_12345", "-pstdio", "scene.v", "-NS",
        nullptr};
    int result = pgsPlatformMain(7, const_cast<char**>(raw), trivialProgram);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(record.args, (std::vector<std::string>{"vornbench", "-pstdio", "scene.v"}));
    EXPECT_TRUE(record.rootPresent);
    EXPECT_FALSE(record.onMainThread);
    EXPECT_TRUE(record.mainLoopRan);
    EXPECT_EQ(MultNativeBase(), nullptr); // the worker deleted the root
}

// Encodes what was passed on in one number: 100 for an argument with a leading dash, 1 for any
// other.
int countArgs(int argc, const char** argv) {
    int n = 0;
    for (int i = 0; i < argc; i++)
        n += argv[i][0] == '-' ? 100 : 1;
    return n;
}

TEST(PlatformMainTest, WithoutWindowsTheProgramRunsDirectly) {
    const char* raw[] = {"p", "-psn_1", "-NSx", "v", "-px", "a", nullptr};
    // "-psn_1", "-NSx" and its value "v" are removed; "p", "-px" and "a" remain, giving 1 + 100 +
    // 1 = 102.
    EXPECT_EQ(mainFilteredArgumentStarter(countArgs, 6, const_cast<char**>(raw), 0), 102);
    EXPECT_EQ(mainFilteredArgumentStarter(countArgs, 0, nullptr, 0), 0);
    // A program name that looks like an option is kept.
    const char* named[] = {"-NSname", "-psn_2", nullptr};
    EXPECT_EQ(mainFilteredArgumentStarter(countArgs, 2, const_cast<char**>(named), 1), 100);
}

} // namespace

#include "platform/pg_module.h"

namespace {

TEST(PGModuleTest, OwnsTheRootThroughTheRegistry) {
    ModulesList list;
    // Must come from new, because destroy() deletes the module itself; m is not to be used after
    // that call.
    PGModule* m = new PGModule();
    EXPECT_EQ(m->initialize(&list), 1);
    EXPECT_EQ(m->registry, &list);
    ASSERT_NE(m->getNativeBase(), nullptr);
    EXPECT_EQ(m->getNativeBase(), MultNativeBase());
    EXPECT_STREQ(m->name(), "pgui");
    char buffer[1024];
    EXPECT_STREQ(m->description(buffer), "GUI abstraction layer (Linux)");
    m->destroy();
    EXPECT_EQ(MultNativeBase(), nullptr);
}

} // namespace

#include <gtest/gtest.h>

#include "core/threads.h"
#include "platform/mult_base.h"
#include "platform/tests/mult_old.h"
#include "platform/tests/multip_tester.h"
#include "platform/text_stream.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Finished lines and progress lines of a stream.
struct Capture : PGStdioStream {
    std::vector<std::string> lines, progress;
    explicit Capture(FILE* in = nullptr) : PGStdioStream(nullptr, in, nullptr) { setStackUseCount(); }
    void onFlush(const char* line, int reason) override {
        (reason == flushEndLine ? lines : progress).push_back(line);
    }
};

// A clock that moves only by waiting (and by one millisecond per reading, when asked).
struct FakeClockRoot : MultBase {
    std::atomic<uint32_t> now{0};
    bool tickPerRead = false;
    bool broken = false;
    uint32_t clock() override {
        if (broken) return 0xffffffffu;
        return tickPerRead ? now++ : now.load();
    }
    int wait(int ms) override {
        now += uint32_t(ms);
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // let worker threads run
        return 1;
    }
    const char* name() override { return "Fake"; }
};

struct Diagnostics : ::testing::Test {
    FakeClockRoot root;
    EasyThreadsGroup* group = nullptr;
    void SetUp() override { group = root.getThreadGroup(); }
};

TEST_F(Diagnostics, OutputStreamLines) {
    Capture out;
    MultipTester tester(out, *group, &root);
    EXPECT_EQ(tester.test(10), 1);
    // 16/17 = 0.94117.. with three decimals, 18/19 = 0.947368.. with at most five; number text
    // truncates digits (rounding only when that shortens the text).
    EXPECT_EQ(out.lines, (std::vector<std::string>{"### t=10 Output stream test.",
                                                   "    i=4 f=0.941 d=0.94736 s=Fake", "    done"}));
    // 1e10 * 0.8^k stays above 1 for k = 0 .. 103.
    ASSERT_EQ(out.progress.size(), 104u);
    EXPECT_EQ(out.progress.front(), "   line=10000000000");
}

TEST_F(Diagnostics, UnknownIdsPrintNothing) {
    Capture out;
    MultipTester tester(out, *group, &root);
    EXPECT_EQ(tester.test(7), 1);
    EXPECT_EQ(tester.test(201), 1);
    EXPECT_TRUE(out.lines.empty());
}

TEST_F(Diagnostics, ClockAndWait) {
    root.tickPerRead = true;
    Capture out;
    MultipTester tester(out, *group, &root);
    EXPECT_EQ(tester.test(20), 1);
    EXPECT_EQ(out.lines.back(), "    Wait OK.");
    EXPECT_EQ(out.progress.back(), "    wait a=2 b=9");

    // A clock that answers -1 is reported, and the waits are still measured.
    root.broken = true;
    Capture broken;
    MultipTester second(broken, *group, &root);
    EXPECT_EQ(second.test(20), 1);
    EXPECT_EQ(broken.lines[1], "!!! Clock not implemented");
    EXPECT_EQ(broken.lines.back(), "!!! Wait too fast! waited=0 shouldWait=3000");
}

TEST_F(Diagnostics, InputStream) {
    FILE* in = tmpfile();
    fputs("hello there\n", in);
    rewind(in);
    Capture out(in);
    MultipTester tester(out, *group, &root);
    EXPECT_EQ(tester.test(140), 1);
    EXPECT_EQ(out.lines.back(), "    line=hello there");
    EXPECT_EQ(tester.test(140), 0); // end of input
    EXPECT_EQ(out.lines.back(), "!!! Input stream not implemented");
    fclose(in);
}

TEST_F(Diagnostics, ThreadsCreationAndSynchronization) {
    Capture out;
    MultipTester tester(out, *group, &root);
    EXPECT_EQ(tester.test(30), 1);
    auto has = [&](std::string const& line) {
        return std::find(out.lines.begin(), out.lines.end(), line) != out.lines.end();
    };
    EXPECT_TRUE(has("    Thread creation and start test passed."));
    EXPECT_TRUE(has("    Basic mutex test passed."));
    EXPECT_TRUE(has("    Semaphore unlocked.")); // the fake clock waits exactly 1000 ms
    EXPECT_TRUE(has("    Basic semaphore test passed."));
    EXPECT_TRUE(has("    Testing EZ threads call threads=16"));
    // Sixteen whole lines, one per thread: four spaces, i minus signs, a star.
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(has("    " + std::string(size_t(i), '-') + "*")) << i;
    EXPECT_EQ(out.lines.back(), "    Done.");
}

TEST(LegacyViewWrapper, UnknownModeFailsQuietly) {
    Capture out;
    EXPECT_FALSE(MultViewMode(MultViewModeType(7)));
    EXPECT_TRUE(MultViewMode(MultViewModeClose)); // closing a view that never opened
    MultExit();
}

} // namespace

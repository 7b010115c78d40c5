/*
 * Drives the interpreter's asynchronous queue with a real worker thread and judges it by what the
 * queued scripts print. Texts go in through parseScene and control codes through parseAsync. The
 * tests that open a queue read the output only after a wait, a close or the interpreter's
 * deletion, because until then the worker may still be printing.
 */
#include "instance/scene_parser_async_buffer.h"

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "instance/test_support/script_run_fixture.h"

namespace {

class AsyncParse : public ::testing::Test, public ScriptRun {
protected:
    void SetUp() override {
        winstance::mods.slots[ModulesList::slotThreads] = new EasyThreadsModule;
        ASSERT_TRUE(startInstance());
    }
    void TearDown() override {
        // The instance goes first: a buffer still open at that point hands its thread group back
        // through the module in this slot.
        stopInstance();
        module*& threads = winstance::mods.slots[ModulesList::slotThreads];
        threads->destroy();
        threads = nullptr;
    }
    // With a queue open, 0 means only that the text was taken; its own errors show up later in the
    // output.
    int queue(const std::string& text) { return parser->parseScene(text.c_str(), "q", 0); }
    // The printed lines, in order.
    std::vector<std::string> lines() {
        std::vector<std::string> all;
        std::istringstream in(output());
        for (std::string l; std::getline(in, l);)
            all.push_back(l);
        return all;
    }
};

TEST_F(AsyncParse, ManyProducersKeepTheirOrder) {
    parser->parseAsync(SceneParserAsyncBuffer::controlResume, 0);
    ASSERT_NE(parser->asyncBuffer(), nullptr);
    ASSERT_TRUE(parser->asyncBuffer()->started());
    // A small bound: producers wait for room now and then.
    parser->parseAsync(SceneParserAsyncBuffer::controlLimit, 512);
    // A chunk is a 16-byte header, the text and 8 zero bytes, so the 11 characters of echo "0 0";
    // need 35 bytes and about fifteen such texts reach the bound.
    const int producers = 8, texts = 40;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([this, p] {
            for (int i = 0; i < texts; ++i)
                EXPECT_EQ(queue("echo \"" + std::to_string(p) + " " + std::to_string(i) + "\";"), 0);
        });
    for (std::thread& t : threads)
        t.join();
    // Closing drops texts that have not started, so the queue must run empty first, and only after
    // the joins can no producer add more.
    parser->parseAsyncWait();
    parser->parseAsync(SceneParserAsyncBuffer::controlClose, 0);
    EXPECT_EQ(parser->asyncBuffer(), nullptr);
    // next[p] is the number expected next from producer p. Producers may interleave freely: "3 0",
    // "5 0", "3 1" passes, while "3 1" before "3 0" fails.
    std::vector<int> next(producers, 0);
    std::vector<std::string> printed = lines();
    ASSERT_EQ(printed.size(), size_t(producers * texts));
    for (const std::string& l : printed) {
        int p = -1, i = -1;
        ASSERT_EQ(std::sscanf(l.c_str(), "%d %d", &p, &i), 2) << l;
        ASSERT_TRUE(p >= 0 && p < producers) << l;
        EXPECT_EQ(i, next[p]++) << l;
    }
}

TEST_F(AsyncParse, PausedQueueHoldsItsTextsUntilResumedOrDropped) {
    parser->parseAsync(SceneParserAsyncBuffer::controlPause, 0);
    SceneParserAsyncBuffer* buffer = parser->asyncBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(queue("echo \"dropped 1\";"), 0);
    EXPECT_EQ(queue("echo \"dropped 2\";"), 0);
    // At its bound a paused queue refuses at once: the two texts are still held, unparsed.
    parser->parseAsync(SceneParserAsyncBuffer::controlLimit, 1);
    // add returns 0 here and parseScene reports that as 4. Unpaused, the same call would wait for
    // room instead.
    EXPECT_EQ(queue("echo \"refused\";"), 4);
    parser->parseAsyncForget();
    // Dropping only unlinks the texts; their memory counts as used until the worker finds the
    // queue empty, so the bound is lifted before more are queued.
    parser->parseAsync(SceneParserAsyncBuffer::controlLimit, 0);
    EXPECT_EQ(queue("bogus one two;"), 0);
    EXPECT_EQ(queue("echo \"kept\";"), 0);
    // Codes that are not controls change nothing.
    for (int code : {2, -5, 100})
        EXPECT_EQ(parser->parseAsync(code, 0), 0);
    EXPECT_EQ(parser->asyncBuffer(), buffer);
    // An error in one text does not stop the next.
    parser->parseAsync(SceneParserAsyncBuffer::controlResume, 0);
    parser->parseAsyncWait();
    std::string printed = output();
    EXPECT_EQ(printed.find("dropped"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("refused"), std::string::npos) << printed;
    // The error of the bogus text carries the queue's script name, not the "q" passed to
    // parseScene.
    EXPECT_NE(printed.find("AsyncParseBuffer"), std::string::npos) << printed;
    EXPECT_NE(printed.find("kept\n"), std::string::npos) << printed;

    // Waiting resumes a paused queue.
    parser->parseAsync(SceneParserAsyncBuffer::controlPause, 0);
    EXPECT_EQ(queue("echo \"resumed\";"), 0);
    parser->parseAsync(SceneParserAsyncBuffer::controlWaitEmpty, 0);
    EXPECT_EQ(output(), "resumed\n");
    // Closing a paused queue drops what waits in it.
    parser->parseAsync(SceneParserAsyncBuffer::controlPause, 0);
    EXPECT_EQ(queue("echo \"never\";"), 0);
    parser->parseAsync(SceneParserAsyncBuffer::controlClose, 0);
    EXPECT_EQ(parser->asyncBuffer(), nullptr);
    EXPECT_EQ(output().find("never"), std::string::npos);
    // Without a queue the text runs at once.
    EXPECT_EQ(queue("echo \"now\";"), 0);
    EXPECT_EQ(output(), "now\n");
}

TEST_F(AsyncParse, OnlyOpeningCodesMakeAQueue) {
    for (int code : {0, -1, -2, -3, 2}) {
        EXPECT_EQ(parser->parseAsync(code, 10), 0);
        EXPECT_EQ(parser->asyncBuffer(), nullptr) << code;
    }
    // Without a threads module no worker can run: texts are parsed as they come.
    module*& threads = winstance::mods.slots[ModulesList::slotThreads];
    module* kept = threads;
    threads = nullptr;
    parser->parseAsync(SceneParserAsyncBuffer::controlResume, 0);
    threads = kept;
    EXPECT_EQ(parser->asyncBuffer(), nullptr);
    EXPECT_EQ(queue("echo \"direct\";"), 0);
    EXPECT_EQ(output(), "direct\n");
}

TEST_F(AsyncParse, TheInterpretersEndRunsEveryQueuedText) {
    parser->parseAsync(SceneParserAsyncBuffer::controlResume, 0);
    // A text longer than a block of the queue, between short ones.
    std::string longText = "/* " + std::string(70000, 'x') + " */ echo \"long\";";
    // The queue's blocks hold 65536 bytes, so the 70000 characters exceed one, and order must come
    // from the links between chunks.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(queue(i == 10 ? longText : "echo \"" + std::to_string(i) + "\";"), 0);
    // No wait comes first: unlike controlClose, deleting the interpreter must let all pending
    // texts run.
    delete parser;
    parser = nullptr;
    std::vector<std::string> printed = lines();
    ASSERT_EQ(printed.size(), 20u) << ::testing::PrintToString(printed).substr(0, 600);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(printed[i], i == 10 ? "long" : std::to_string(i));
}

} // namespace

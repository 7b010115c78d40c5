#include "instance/respawn.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cext/cext_scrypt.h"
#include "commands/script_commands.h"
#include "instance/startup_script.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/mult_base.h"
#include "platform/pg_module.h"
#include "platform/pt_base.h"
#include "platform/px_base.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "script/symbol_table.h"

namespace {

// Every finished line of every stream of the test's text base, with the number of the stream
// that wrote it. Streams of several threads write at once.
struct LineSink {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::string>> lines;
    std::atomic<int> streams{0};
    // While a held line is set, a stream that writes it waits until the hold is let go.
    std::string held;

    void add(int stream, const char* line) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return held.empty() || held != line; });
        lines.emplace_back(stream, line);
        changed.notify_all();
    }
    void hold(const char* line) {
        std::lock_guard<std::mutex> lock(mutex);
        held = line;
    }
    // Waits until the line was written, then lets the held line go.
    void releaseAfter(const std::string& line) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] {
            for (auto& l : lines)
                if (l.second == line) return true;
            return false;
        });
        held.clear();
        changed.notify_all();
    }
    std::vector<std::pair<int, std::string>> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    // The streams that wrote exactly this line, in order.
    std::vector<int> writersOf(const std::string& text) {
        std::vector<int> ids;
        for (auto& l : all())
            if (l.second == text) ids.push_back(l.first);
        return ids;
    }
    std::string text() {
        std::string t;
        for (auto& l : all())
            t += std::to_string(l.first) + ": " + l.second + "\n";
        return t;
    }
};

class TaggedStream : public PGTextStreamBuffer {
public:
    TaggedStream(PTBase* owner, LineSink& sink)
        : PGTextStreamBuffer(owner), sink_(sink), id_(++sink.streams) {}
    void onFlush(const char* line, int reason) override {
        if (reason == flushEndLine) sink_.add(id_, line);
    }
    int id() const { return id_; }

private:
    LineSink& sink_;
    int id_;
};

class TaggedBase : public PTBase {
public:
    TaggedBase(MultBase& root, LineSink& sink) : PTBase(root), sink_(sink) {}
    PGTextStream* createStream() override { return new TaggedStream(this, sink_); }
    PGTextStream* getMainStream() override {
        if (!main_) {
            main_ = new TaggedStream(this, sink_);
            main_->increaseUseCount();
        }
        return main_;
    }
    ~TaggedBase() override { pgDrop(main_); }

private:
    LineSink& sink_;
    PGTextStream* main_ = nullptr;
};

// The platform root: tagged streams, plain pixel frames, and a record of the options it got.
class TestRoot : public MultLinux {
public:
    PTBase* createPTBase() override { return new TaggedBase(*this, sink); }
    int platformOptions(const char* option) override {
        std::lock_guard<std::mutex> lock(mutex);
        options.push_back(option);
        return 1;
    }
    LineSink sink;
    std::mutex mutex;
    std::vector<std::string> options;
};

// The windowing module reports the test's root.
class TestWindowing : public PGModule {
public:
    explicit TestWindowing(MultBase* root) : root_(root) {}
    MultBase* getNativeBase() override { return root_; }
    void destroy() override { delete this; }

private:
    MultBase* root_;
};

std::vector<unsigned char> encipher(const std::string& text) {
    std::vector<unsigned char> block(text.begin(), text.end());
    block.push_back(0);
    cext_scrypt::decrypt(block.data(), 77, block.size());
    return block;
}

class Respawn : public ::testing::Test {
protected:
    void SetUp() override {
        // The children's start-up scripts run commands, as in the program.
        registerScriptCommands();
        winstance::mods.slots[ModulesList::slotThreads] = new EasyThreadsModule;
        winstance::mods.slots[ModulesList::slotWindowing] = new TestWindowing(&root);
        before = embeddedStartupScript();
        // The bases exist before any child thread asks for them.
        textBase = root.getPTBase();
        pixelBase = root.getPXBase();
        stream = textBase->createStream();
        stream->increaseUseCount();
        parentStream = static_cast<TaggedStream*>(stream)->id();
    }
    void TearDown() override {
        delete w;
        w = nullptr;
        pgDrop(stream);
        setEmbeddedStartupScript(before);
        for (module*& m : winstance::mods.slots) {
            if (m) m->destroy();
            m = nullptr;
        }
    }

    // The start-up script that restarted instances and children run.
    void startupScript(const std::string& text) {
        block = encipher(text);
        script = EmbeddedStartupScript{block.data(), block.size(), 77};
        setEmbeddedStartupScript(&script);
    }
    winstance& parent() {
        if (!w) {
            w = new winstance(root, textBase, stream, pixelBase, nullptr, nullptr);
            w->defaults(1);
        }
        return *w;
    }
    // Runs a script in an interpreter over the parent; the parse result.
    int run(const char* text) {
        VornScriptParser parser(*parent().scene());
        return parser.parseScene(text, "s", 0);
    }

public:
    TestRoot root;
    PTBase* textBase = nullptr;
    PXBase* pixelBase = nullptr;
    PGTextStream* stream = nullptr;
    int parentStream = 0;
    winstance* w = nullptr;
    const EmbeddedStartupScript* before = nullptr;
    std::vector<unsigned char> block;
    EmbeddedStartupScript script{};
};

TEST_F(Respawn, RestartInPlaceRunsTheStartupScriptOverAFreshInstance) {
    startupScript("echo \"started\"; var fromStartup = 1;");
    winstance& p = parent();
    EasyThreadsGroup* group = p.threadGroup();
    // The interpreter that asks for the restart lives on after it: it must follow the new scene.
    VornScriptParser parser(*p.scene());
    int result = parser.parseScene(
        "var x = 5; sett recurse 7; vorn \"-pstdio0 other\", 0; echo \"not reached\";", "s", 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(root.sink.writersOf("not reached").size(), 0u) << root.sink.text();
    // A new stream of the text base, not the parent's old one.
    std::vector<int> started = root.sink.writersOf("started");
    ASSERT_EQ(started.size(), 1u) << root.sink.text();
    EXPECT_NE(started[0], parentStream);
    EXPECT_NE(p.stream(), stream);
    EXPECT_NE(p.gfx(), nullptr);
    // Fresh state: what the old script made is gone, what the start-up script made is there.
    EXPECT_EQ(p.globalSymbols()->find("x"), nullptr);
    EXPECT_NE(p.globalSymbols()->find("fromStartup"), nullptr);
    EXPECT_NE(p.settings()->rays.recurseMax, 7);
    EXPECT_EQ(p.threadGroup(), group);
    {
        std::lock_guard<std::mutex> lock(root.mutex);
        EXPECT_EQ(root.options, std::vector<std::string>{"stdio0"});
    }
    // The asking interpreter runs over the new scene.
    EXPECT_EQ(parser.parseScene("echo \"again \" + fromStartup;", "s", 0), 0);
    EXPECT_EQ(root.sink.writersOf("again 1").size(), 1u) << root.sink.text();

    // With the flag: the platform's main stream and main frame.
    EXPECT_EQ(run("vorn \"\", 0x100;"), 0);
    EXPECT_EQ(p.stream(), textBase->getMainStream());
    EXPECT_EQ(p.gfx(), pixelBase->getMainFrame());
    EXPECT_EQ(root.sink.writersOf("started").size(), 2u);
}

TEST_F(Respawn, ChildrenRunTheStartupScriptOnTheirOwnStreamOrTheParents) {
    startupScript("echo \"child \" + (3 * 4);");
    winstance& p = parent();
    // Same thread: the child writes on the parent's stream and has ended when the call returns.
    EXPECT_EQ(run("echo \"before\"; vorn; echo \"after\";"), 0);
    auto lines = root.sink.all();
    ASSERT_EQ(lines.size(), 3u) << root.sink.text();
    EXPECT_EQ(lines[1], std::make_pair(parentStream, std::string("child 12")));
    EXPECT_EQ(lines[2].second, "after");
    EXPECT_EQ(p.children, nullptr); // never registered

    // Own thread: a new stream of the text base; the parent's destruction waits for it.
    EXPECT_EQ(run("vorn \"\", 2; echo \"parent goes on\";"), 0);
    delete w;
    w = nullptr;
    std::vector<int> child = root.sink.writersOf("child 12");
    ASSERT_EQ(child.size(), 2u) << root.sink.text();
    EXPECT_NE(child[1], parentStream);
    EXPECT_EQ(root.sink.writersOf("parent goes on"), std::vector<int>{parentStream});
}

TEST_F(Respawn, ParentDestructionWaitsForItsThreadedChildren) {
    // The children cannot end before the parent has begun to wait for them.
    const char* waitLine = "*** Waiting for child threads to finish...";
    startupScript("echo \"child\";");
    root.sink.hold("child");
    winstance& p = parent();
    ASSERT_TRUE(p.respawn("", winstance::respawnOwnThread));
    ASSERT_TRUE(p.respawn("", winstance::respawnOwnThread));
    ASSERT_NE(p.children, nullptr);
    EXPECT_EQ(p.children->list.count(), 2u);
    std::thread opener([&] { root.sink.releaseAfter(waitLine); });
    // Two children started one after the other are both waited for, whichever ends first.
    delete w;
    w = nullptr;
    opener.join();
    auto lines = root.sink.all();
    ASSERT_EQ(lines.size(), 3u) << root.sink.text();
    EXPECT_EQ(lines[0], std::make_pair(parentStream, std::string(waitLine)));
    EXPECT_EQ(lines[1].second, "child");
    EXPECT_EQ(lines[2].second, "child");
    EXPECT_NE(lines[1].first, lines[2].first);

    // No wait list, or an empty one: nothing is printed.
    parent();
    size_t count = root.sink.all().size();
    delete w;
    w = nullptr;
    EXPECT_EQ(root.sink.all().size(), count);
    winstance& q = parent();
    ASSERT_TRUE(q.respawn("", winstance::respawnOwnThread));
    for (int i = 0; i < 10000 && !q.children->empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(q.children->empty());
    count = root.sink.all().size();
    delete w;
    w = nullptr;
    EXPECT_EQ(root.sink.all().size(), count);
}

TEST_F(Respawn, RefusedModesAndMissingPlatformObjects) {
    startupScript("echo \"child\";");
    winstance& p = parent();
    EXPECT_FALSE(p.respawn("", 5));
    EXPECT_FALSE(p.respawn("", 0x104));
    EXPECT_EQ(root.sink.writersOf("child").size(), 0u);
    struct Case {
        const char* script;
        const char* message;
    } failing[] = {
        {"vorn \"\", 5;", "Failed to respawn Vorn instance"},
        {"vorn \"\", 4;", "Failed to respawn Vorn instance"},
    };
    for (const Case& c : failing) {
        EXPECT_EQ(run(c.script), 1) << c.script;
        EXPECT_NE(root.sink.text().find(c.message), std::string::npos) << c.script;
    }
    // Without a text base no threaded child can be made. Without windows (no pixel base) a
    // child runs without them.
    winstance bare(root, nullptr, stream, nullptr, nullptr, nullptr);
    bare.defaults(1);
    EXPECT_FALSE(bare.respawn("", winstance::respawnOwnThread));
    EXPECT_TRUE(bare.respawn("", winstance::respawnSameThread));
    winstance noText(root, nullptr, stream, pixelBase, nullptr, nullptr);
    noText.defaults(1);
    EXPECT_FALSE(noText.respawn("", winstance::respawnOwnThread));
    EXPECT_TRUE(noText.respawn("", winstance::respawnSameThread));
    // A restart of an instance that can make no new stream keeps its stream.
    EXPECT_TRUE(bare.respawn("", winstance::respawnRestart));
    EXPECT_EQ(bare.stream(), stream);
    EXPECT_EQ(bare.gfx(), nullptr);
    EXPECT_EQ(root.sink.writersOf("child").size(), 3u) << root.sink.text();
}

TEST_F(Respawn, AStartupScriptThatRespawnsEndsAtTheNestingBound) {
    // Each of these would go on for ever: every run asks for another.
    for (const char* mode : {"0", "1", "2", "3"}) {
        startupScript(std::string("echo \"run\"; vorn \"\", ") + mode + ";");
        size_t before = root.sink.writersOf("run").size();
        run("vorn \"\", 1;");
        delete w;
        w = nullptr;
        size_t runs = root.sink.writersOf("run").size() - before;
        EXPECT_GE(runs, size_t(maxInstanceNesting) - 1) << mode;
        EXPECT_LE(runs, size_t(maxInstanceNesting) + 1) << mode;
        EXPECT_NE(root.sink.text().find("Vorn instances nested too deeply"), std::string::npos) << mode;
    }
}

TEST_F(Respawn, ManyChildrenStartAndEndAtOnce) {
    // Children that do a little work each (a reset of their instance, a change of thread
    // count), started back to back; they end while others start and remove themselves while
    // the parent waits.
    startupScript("threads 1; reset; threads 2;\n"
                  "var sum = 0; for (var i = 0; i < 200; i = i + 1) { sum = sum + i; }\n"
                  "echo \"sum \" + sum;");
    winstance& p = parent();
    const int children = 24;
    for (int i = 0; i < children; ++i)
        ASSERT_TRUE(p.respawn("", winstance::respawnOwnThread)) << i;
    // Another parent on a thread of its own, with children of its own, at the same time.
    struct SecondParent : ez_runable {
        Respawn* test;
        void run() override {
            winstance other(test->root, test->textBase, test->textBase->createStream(), test->pixelBase,
                            nullptr, nullptr);
            other.defaults(1);
            for (int i = 0; i < 8; ++i)
                other.respawn("", winstance::respawnOwnThread);
        }
    } second;
    second.test = this;
    _c_semaphore done;
    done.setup(0, 1);
    ASSERT_TRUE(p.threadGroup()->spawnNew(second, &done, 1, 1));
    done.alloc(1);
    delete w;
    w = nullptr;
    EXPECT_EQ(root.sink.writersOf("sum 19900").size(), size_t(children + 8)) << root.sink.text();
}

} // namespace

/*
 * Runs a whole renderer instance on a Linux platform root, with a stream that records finished
 * lines in place of a console. The fixture registers the script language, puts a file system and a
 * threads module into the process-wide registry and moves into a temporary directory, so relative
 * file names land there. The tests build their instances on the stack, call defaults() or reset()
 * where settings, scene or search paths are needed, and check recorded lines, files on disk and
 * use counts. The registry is static and outlives the instances: modules left in its slots are
 * destroyed in TearDown(), after the test body has ended.
 */
#include "instance/winstance.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cext/cext_fsm.h"
#include "commands/script_commands.h"
#include "core/test_support/temp_dir.h"
#include "core/thread_info.h"
#include "core/threads.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/lw_plugin.h"
#include "cext/cext_stream.h"
#include "platform/mult_base.h"
#include "platform/pt_base.h"
#include "platform/px_base.h"
#include "platform/text_stream.h"
#include "render/compute_engines.h"
#include "render/preview.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "script/symbol_table.h"

namespace {

// Collects finished lines.
class CaptureStream : public PGTextStreamBuffer {
public:
    explicit CaptureStream(PTBase* owner = nullptr) : PGTextStreamBuffer(owner) {}
    void onFlush(const char* line, int reason) override {
        // A flush for another reason than an ended line is ignored, so lines.size() counts ended
        // lines only and the tests can compare by index.
        if (reason == flushEndLine) lines.push_back(line);
    }
    bool supportsUnicode() const override { return unicode; }

    // Ends every line with a newline, so a search for "text\n" also proves that nothing follows
    // the text on its line.
    std::string all() const {
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        return text;
    }

    std::vector<std::string> lines;
    // AboutTexts switches this between two calls: the banner then ends in "UTF8" instead of
    // "Utf8".
    bool unicode = false;
};

// A text base whose new streams are capture streams.
class CaptureBase : public PTBase {
public:
    explicit CaptureBase(MultBase& root) : PTBase(root) {}
    // The stream knows its base, which time-stamped log entries need. No use is taken here: a
    // stream made through defaults() is expected to have exactly the instance's two uses.
    PGTextStream* createStream() override { return new CaptureStream(this); }
};

// An instance whose script runs are recorded instead of interpreted.
class RecordingInstance : public winstance {
public:
    using winstance::winstance;
    // Replaces the interpreter at the point where file and text runs meet: each run is kept as
    // "name|text", and the answer is whatever the test put into result.
    int parseStream(cext_object* stream, const char* name) override {
        std::string text;
        // Reads until get() answers below zero; c stays an int so that the end is told apart from
        // a byte before the cast. A null stream is recorded as empty text.
        if (stream)
            for (int c; (c = stream->get()) >= 0;)
                text += static_cast<char>(c);
        parsed.push_back(std::string(name ? name : "") + "|" + text);
        return result;
    }
    // The real load runs in either case, so the LightWave scene still gets its name and contents;
    // only the answer is replaced, and only when lwscResult is 0 or more.
    int loadLightwaveScene(const char* text, const char* name) override {
        int answer = winstance::loadLightwaveScene(text, name);
        return lwscResult < 0 ? answer : lwscResult;
    }
    std::vector<std::string> parsed;
    int result = 0;
    int lwscResult = -1; // -1: the LightWave scene's own answer
};

// A host port whose answers the tests set. It deletes itself in destroy(), so it must be made with
// new and then belongs to its registry slot.
class HostPort : public LwPlugin {
public:
    // Serves two questions: a null table asks for the version, any other call is a link attempt.
    // An attempt copies 13 entries, so the table passed must have at least that many.
    int link(const int* sizes) override {
        if (!sizes) return version;
        lastSizes.assign(sizes, sizes + 13);
        return answer;
    }
    void destroy() override { delete this; }
    const char* name() override { return "lwport"; }
    const char* description(char*) override { return "host port"; }

    // Nonzero accepts the link; 0 makes lwport() return null although the module stays in its
    // slot.
    int answer = 1;
    // The lowest version from which an instance takes the port's thread hooks; 9000 is still
    // refused them.
    int version = 9001;
    std::vector<int> lastSizes;
};

// Gives each test a fresh registry, console stream and working directory. Instances are locals of
// the test body, so they are gone before TearDown() releases the stream and the modules they use.
class Instance : public ::testing::Test {
protected:
    void SetUp() override {
        // The script language and the LightWave library, as the program registers them first.
        registerScriptCommands();
        // Both modules pass to the registry slots; they are released there through destroy(),
        // never deleted through these members.
        fs = new cextfsm;
        threads = new EasyThreadsModule;
        winstance::mods.slots[ModulesList::slotFileSystem] = fs;
        winstance::mods.slots[ModulesList::slotThreads] = threads;
        // Both slots are filled before either module is initialized, so each is handed a registry
        // that already holds the other.
        fs->initialize(&winstance::mods);
        threads->initialize(&winstance::mods);
        ModulesList::setBase(&winstance::mods);
        stream = new CaptureStream;
        // The test's own use keeps the stream alive when an instance lets go of it. The count is
        // therefore 3 with one plain instance and 1 after that instance is destroyed.
        stream->increaseUseCount();
        ASSERT_TRUE(tmp.ok());
        dir = tmp.path();
        // Kept for TearDown(), which must leave the temporary directory before removing it.
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(oldCwd), 0);
        stream->decreaseUseCount();
        ModulesList::setBase(nullptr);
        // Taken by reference so that the slot itself is cleared: the next test starts with an
        // empty registry. This also destroys modules that a test added.
        for (module*& m : winstance::mods.slots) {
            if (m) m->destroy();
            m = nullptr;
        }
        ASSERT_TRUE(tmp.remove());
    }

    void write(const std::string& name, const std::string& bytes) { tmp.write(name, bytes); }
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
    // empty string, so comparing with a nonempty text also proves that the file exists.
    std::string read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    MultLinux root;
    cextfsm* fs = nullptr;
    EasyThreadsModule* threads = nullptr;
    CaptureStream* stream = nullptr;
    TempDir tmp{"instance_test"};
    std::string dir;
    char oldCwd[4096];
};

// Between construction and defaults() or reset() only the stream, the keyword tables and the
// thread group can be used; code that needs settings or a scene must wait.
TEST_F(Instance, ConstructionMakesOnlyPlatformObjectsAndTables) {
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    EXPECT_EQ(w.stream(), stream);
    EXPECT_EQ(w.ownStream(), stream);
    EXPECT_EQ(stream->useCount(), 3); // the test's use, the own and the current stream
    EXPECT_NE(w.tokens(), nullptr);
    EXPECT_NE(w.threadGroup(), nullptr);
    EXPECT_EQ(w.settings(), nullptr);
    EXPECT_EQ(w.scene(), nullptr);
    EXPECT_EQ(w.threadsCount(), 0);
}

TEST_F(Instance, NoThreadGroupWithoutThreadsModule) {
    // The slot is cleared by hand because the module is destroyed here; otherwise TearDown() would
    // destroy it a second time.
    winstance::mods.slots[ModulesList::slotThreads] = nullptr;
    threads->destroy();
    threads = nullptr;
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    EXPECT_EQ(w.threadGroup(), nullptr);
}

TEST_F(Instance, ResetClampsTheThreadCount) {
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    // Only 0 asks for the number of processors; a negative count such as -3 becomes 1 and 1000 is
    // cut to 512. The pairs 7 and 512 show that counts in range, the upper end included, pass
    // unchanged.
    const struct {
        int asked, expected;
    } cases[] = {{0, c_thread_base::numberOfCPUs()}, {-3, 1}, {1000, 512}, {7, 7}, {512, 512}};
    for (const auto& c : cases) {
        w.reset(c.asked);
        EXPECT_EQ(w.threadsCount(), c.expected) << c.asked;
    }
    // The live change follows the same limits as reset(), but a refused rebuild would show in its
    // answer.
    EXPECT_TRUE(w.setThreadsCount(-1));
    EXPECT_EQ(w.threadsCount(), 1);
    EXPECT_TRUE(w.setThreadsCount(100000));
    EXPECT_EQ(w.threadsCount(), 512);
}

TEST_F(Instance, ThreadContextsOverTheInstanceDrawAsOverItsScene) {
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    // Compares eight draws as a sequence, since two differently seeded generators could agree on a
    // single value by chance.
    auto draws = [](ThreadInfo t) {
        std::vector<float> v;
        for (int i = 0; i < 8; i++)
            v.push_back(rand(&t));
        return v;
    };
    // Before a reset there is no scene: the thread number alone seeds it.
    ThreadInfo bare;
    bare.init(5, 0);
    EXPECT_EQ(draws(ThreadInfo(5, w)), draws(bare));
    w.defaults(2);
    ASSERT_NE(w.scene(), nullptr);
    // Thread 3 lies beyond the two threads asked for: a context can be made for a number outside
    // the thread count and still matches the scene's.
    for (int thread : {0, 3}) {
        ThreadInfo t(thread, w);
        EXPECT_EQ(t.threadNumber, thread);
        EXPECT_EQ(draws(t), draws(ThreadInfo(thread, *w.scene())));
    }
    // Threads must not share a sequence, or they would repeat each other's samples.
    EXPECT_NE(draws(ThreadInfo(0, w)), draws(ThreadInfo(3, w)));
}

TEST_F(Instance, ResetBuildsFreshOwnedParts) {
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    w.defaults(2);
    ASSERT_NE(w.settings(), nullptr);
    ASSERT_NE(w.scene(), nullptr);
    ASSERT_NE(w.ascene(), nullptr);
    ASSERT_NE(w.paths(), nullptr);
    ASSERT_NE(w.globalSymbols(), nullptr);
    ASSERT_NE(w.engines(), nullptr);
    ASSERT_NE(w.random(), nullptr);
    EXPECT_EQ(w.globalSymbols()->kind(), 5);
    EXPECT_EQ(&w.scene()->instance(), &w);
    // Addresses are compared, not values: the scene must work on the instance's settings object,
    // so that a later change of a setting reaches it.
    EXPECT_EQ(&w.scene()->sett(), w.settings());
    EXPECT_EQ(&w.ascene()->instance(), &w);

    // The random state restarts from the fixed seeds.
    prand_ctx expected;
    expected.init(35, 155, 24, 80);
    float first = rand(w.random());
    // Kept for the comparison after the resets, where the generator must give this same value
    // again.
    EXPECT_EQ(first, rand(&expected));

    // Everything changed from here on must be undone by reset(). The keyword tables and the thread
    // group are only noted, because they must survive it at the same address.
    w.settings()->imageSamplerKind = 101;
    w.paths()->add("somewhere/");
    w.debugFlags = 0x80;
    w.debugValue = 2.5f;
    ScriptTokens* tokens = w.tokens();
    EasyThreadsGroup* group = w.threadGroup();
    w.reset(2);
    w.reset(2); // twice: the sanitizer build finds anything of the first reset left behind
    EXPECT_EQ(w.settings()->imageSamplerKind, 0);
    EXPECT_EQ(w.paths()->first, nullptr);
    EXPECT_EQ(w.debugFlags, 0);
    EXPECT_EQ(w.debugValue, 0.0f);
    EXPECT_EQ(rand(w.random()), first);
    EXPECT_EQ(w.tokens(), tokens);
    EXPECT_EQ(w.threadGroup(), group);
    EXPECT_EQ(w.stream(), stream);
}

TEST_F(Instance, ResetTellsEveryModule) {
    // The counter lives in the test body, which has ended when TearDown() destroys the module;
    // destroy() must therefore not touch it.
    struct Counting : module {
        explicit Counting(int* n) : resets(n) {}
        void reset() override { ++*resets; }
        void destroy() override { delete this; }
        const char* name() override { return "counting"; }
        const char* description(char*) override { return "counts resets"; }
        int* resets;
    };
    int resets = 0;
    winstance::mods.slots[ModulesList::slotSkyHosek] = new Counting(&resets);
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    w.reset(1);
    w.reset(1);
    // One call for each reset(); construction adds none.
    EXPECT_EQ(resets, 2);
}

TEST_F(Instance, DefaultsCreateAMissingStreamAndFrame) {
    // The two bases are declared before the instance, so they outlive it and the stream and frame
    // it makes from them.
    CaptureBase textBase(root);
    textBase.setStackUseCount();
    PXBase pixelBase;
    pixelBase.setStackUseCount();
    winstance w(root, &textBase, nullptr, &pixelBase, nullptr, nullptr);
    EXPECT_EQ(w.stream(), nullptr);
    EXPECT_EQ(w.gfx(), nullptr);
    w.defaults(1);
    ASSERT_NE(w.stream(), nullptr);
    EXPECT_EQ(w.stream(), w.ownStream());
    // The own and the current stream are one object, counted once for each role; the test holds no
    // use of its own here.
    EXPECT_EQ(w.stream()->useCount(), 2);
    ASSERT_NE(w.gfx(), nullptr);
    // The instance's use and its default view's, which shows on the instance's frame.
    EXPECT_EQ(w.gfx()->useCount(), 2);
    EXPECT_EQ(w.scene()->getDefaultView()->pre()->frame(), w.gfx());
    PXFrame* frame = w.gfx();
    w.defaults(1); // both exist now: nothing new is made
    EXPECT_EQ(w.gfx(), frame);
}

TEST_F(Instance, SharingInstanceUsesTheParentsSettingsAndStream) {
    winstance parent(root, nullptr, stream, nullptr, nullptr, nullptr);
    parent.defaults(3);
    CaptureBase textBase(root);
    textBase.setStackUseCount();
    {
        winstance child(parent, &textBase, nullptr, winstance::flagSharedSettings);
        EXPECT_EQ(child.parent(), &parent);
        EXPECT_EQ(child.threadsCount(), 3);
        EXPECT_EQ(child.settings(), parent.settings());
        EXPECT_EQ(child.stream(), stream);
        EXPECT_EQ(child.textBase(), &textBase);
        // Only the settings are shared; the child still builds a scene of its own.
        EXPECT_NE(child.scene(), parent.scene());
        // A reset normally replaces the settings. In a sharing child it must leave the borrowed
        // object in place, or the parent would lose it.
        child.reset(0);
        EXPECT_EQ(child.settings(), parent.settings());
    }
    // The child never freed them.
    EXPECT_EQ(parent.settings()->imageSamplerKind, 0);
    // The child's uses of the parent's stream are gone with it: the test's one and the parent's
    // two remain.
    EXPECT_EQ(stream->useCount(), 3);

    // Without the sharing flag the parent still supplies stream and thread count, but the settings
    // are made anew.
    winstance own(parent, nullptr, nullptr, 0);
    EXPECT_NE(own.settings(), parent.settings());
}

TEST_F(Instance, FileOpensAreTraced) {
    write("present.txt", "abc");
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    w.defaults(1);
    cext_object* f = w.fopen("present.txt");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(stream->lines.empty());

    w.debugFlags = winstance::debugFileOpen;
    f = w.fopen("present.txt");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(w.fopen("absent.txt"), nullptr);
    // A mode bypasses the search paths, yet the open is traced all the same.
    f = w.fopen("written.txt", "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_FALSE(stream->lines.empty());
    EXPECT_EQ(stream->lines.back(), "DBG File 'written.txt' opened");
    // The first two opens are searched for in the whole text, not by position, so further trace
    // lines between them do not matter.
    std::string text = stream->all();
    EXPECT_NE(text.find("DBG File 'present.txt' opened\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DBG File 'absent.txt' failed to open\n"), std::string::npos) << text;
}

TEST_F(Instance, FilesAreFoundThroughTheSearchPaths) {
    ASSERT_EQ(mkdir((dir + "/scenes").c_str(), 0700), 0);
    write("scenes/inner.txt", "xyz");
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    w.defaults(1);
    // A folder below the working directory is not searched until it has been added to the paths.
    EXPECT_EQ(w.fopen("inner.txt"), nullptr);
    w.paths()->add("scenes/");
    cext_object* f = w.fopen("inner.txt");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // With a mode the search paths are not used.
    EXPECT_EQ(w.fopen("inner.txt", "rb"), nullptr);
}

TEST_F(Instance, UnknownFilesAreDispatchedByTheirFirstBytes) {
    write("scene.lws", "LWSC\n3\n\nFirstFrame 1\n");
    // Three bytes are fewer than the four of "LWSC": a file shorter than the mark must still count
    // as a script and reach the parser whole, including the bytes already looked at.
    write("short.txt", "ab;");
    RecordingInstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    w.defaults(1);

    EXPECT_EQ(w.parseUnknownFile("scene.lws"), 2);
    EXPECT_STREQ(w.ascene()->name.c_str(), "scene.lws");
    EXPECT_TRUE(w.parsed.empty());

    EXPECT_EQ(w.parseUnknownFile("short.txt"), 1);
    ASSERT_EQ(w.parsed.size(), 1u);
    EXPECT_EQ(w.parsed[0], "short.txt|ab;"); // parsed from its start
    // The parser's codes are not passed on here: 0 turns into 1 for success, and anything else,
    // such as 5, into 0.
    w.result = 5;
    EXPECT_EQ(w.parseUnknownFile("short.txt"), 0);

    // A LightWave scene that fails to load gives 0.
    w.lwscResult = 0;
    EXPECT_EQ(w.parseUnknownFile("scene.lws"), 0);

    EXPECT_EQ(w.parseUnknownFile("missing.lws"), 0);
    // The line says where a relative name was looked for.
    EXPECT_EQ(
        stream->lines.back().rfind("!!! Cannot open 'missing.lws': looked for in the working folder '", 0),
        0u)
        << stream->lines.back();
}

TEST_F(Instance, ParseSceneOpensThroughTheSearchPaths) {
    write("a.vs", "render;");
    RecordingInstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    w.defaults(1);
    EXPECT_EQ(w.parseScene("a.vs"), 0);
    ASSERT_EQ(w.parsed.size(), 1u);
    EXPECT_EQ(w.parsed[0], "a.vs|render;");
    w.result = 3;
    // Unlike parseUnknownFile(), this hands the parser's code through unchanged. A file that does
    // not open gives 1, the same as a reported script error, so only the printed line tells them
    // apart.
    EXPECT_EQ(w.parseScene("a.vs"), 3);
    EXPECT_EQ(w.parseScene("none.vs"), 1);
    EXPECT_EQ(stream->lines.back().rfind("!!! Cannot open 'none.vs': looked for in the working folder '", 0),
              0u)
        << stream->lines.back();
}

TEST_F(Instance, ScriptsRunThroughTheInterpreter) {
    write("b.vs", "echo 'from file';");
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    w.defaults(1);
    // Script text is parsed as text: a line comment reaches the end of its line, not the next ";".
    EXPECT_EQ(w.parseScene("rem a; b;\necho 2 + 3 * 4;", "inline"), 0);
    // Multiplication binds first: 3 * 4 = 12, then 2 + 12 = 14.
    EXPECT_EQ(stream->lines.back(), "14");
    EXPECT_EQ(w.parseScene("b.vs"), 0);
    EXPECT_EQ(stream->lines.back(), "from file");
    EXPECT_NE(w.parseScene("y = nothing;", "inline"), 0);
    EXPECT_EQ(stream->lines.back(), "!!! Unknown symbol");
}

TEST_F(Instance, AboutTexts) {
    struct Named : module {
        Named(const char* n, const char* d) : n_(n), d_(d) {}
        void destroy() override { delete this; }
        const char* name() override { return n_; }
        const char* description(char* buffer) override {
            // Writes at most 1024 bytes, the ending zero included, so the caller's buffer must
            // hold that many.
            snprintf(buffer, 1024, "%s", d_);
            return buffer;
        }
        const char* n_;
        const char* d_;
    };
    winstance::mods.slots[ModulesList::slotZlib] = new Named("zlib", "deflate and inflate");
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    w.defaults(1);
    w.aboutNote();
    ASSERT_EQ(stream->lines.size(), 3u);
    EXPECT_EQ(stream->lines[0], "--- Vorn 3.0 RC2+ Linux 64bit LE fSSE2 (Sep 17 2017 09:12:42) Utf8");
    EXPECT_EQ(stream->lines[1],
              "    MT opt/max  : " + std::to_string(c_thread_base::numberOfCPUs()) + "/512");
    // Loaded modules are listed by the names they report, separated by one space.
    EXPECT_EQ(stream->lines[2], std::string("    Modules     : ") + fs->name() + " threads zlib");
    stream->unicode = true;
    w.aboutNote();
    EXPECT_EQ(stream->lines[3], "--- Vorn 3.0 RC2+ Linux 64bit LE fSSE2 (Sep 17 2017 09:12:42) UTF8");

    stream->lines.clear();
    w.aboutModule("zlib");
    // Module names are compared with case, so this spelling is not found and gives the single
    // warning line, after the two lines of the first call.
    w.aboutModule("Zlib");
    ASSERT_EQ(stream->lines.size(), 3u);
    EXPECT_EQ(stream->lines[0], "*** Module 'zlib'");
    EXPECT_EQ(stream->lines[1], "     deflate and inflate");
    EXPECT_EQ(stream->lines[2], "**! Module 'Zlib' not loaded");
}

TEST_F(Instance, HostPortLinksWithTheSizeTable) {
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    EXPECT_EQ(w.lwport(), nullptr);
    HostPort* port = new HostPort;
    winstance::mods.slots[ModulesList::slotHostPort] = port;
    EXPECT_EQ(w.lwport(), port);
    // The table must match in order and value; an entry that changes in the program has to be
    // changed here too.
    const std::vector<int> sizes = {272, 952, 544, 712, 328, 104, 72, 64, 88, 152, 40, 80, 144};
    EXPECT_EQ(port->lastSizes, sizes);

    // The link is tried again at each lwport() call, so a port accepted before can be refused now.
    // The refusal is silent unless the debug flag is set.
    port->answer = 0;
    EXPECT_EQ(w.lwport(), nullptr);
    EXPECT_TRUE(stream->lines.empty());
    w.debugFlags = winstance::debugLwPort;
    EXPECT_EQ(w.lwport(), nullptr);
    ASSERT_EQ(stream->lines.size(), 1u);
    EXPECT_EQ(stream->lines[0], "DBG LwPort loaded, but not linked");
}

TEST_F(Instance, PlatformPassThroughs) {
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    EXPECT_STREQ(w.platformname(), "Linux");
    EXPECT_EQ(&w.root(), &root);
    // No windowing module: no process-wide root.
    EXPECT_EQ(winstance::globalMultBase(), nullptr);
    EXPECT_EQ(winstance::globalStream(), nullptr);
}

} // namespace

namespace {

// Must stay above the header, which is built from it during static initialization in the order of
// definition.
const std::string stars(78, '*');
const std::string header =
    "\n" + stars + "\n*** DBG Vorn log 3.0 RC2+ Linux 64bit LE (Sep 17 2017 09:12:42)\n" + stars + "\n\n";

TEST_F(Instance, LogFileReceivesTheTextAndTheHeader) {
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    w.defaults(1);
    w.setLogFile("log.txt", 0);
    EXPECT_NE(w.debugFlags & winstance::debugLogFile, 0);
    // While a log is attached the current stream is a splitter in front of the console stream, so
    // a stream pointer fetched earlier bypasses the log.
    EXPECT_NE(w.stream(), stream);
    w.out() << "hello " << 42 << pgtsEndLine;
    // A second log file waits for the first to end.
    w.setLogFile("other.txt", 0);
    w.clrLogFile();
    EXPECT_EQ(w.debugFlags & winstance::debugLogFile, 0);
    EXPECT_EQ(w.stream(), stream);
    w.out() << "console only" << pgtsEndLine;

    EXPECT_EQ(read(dir + "/log.txt"), header + "hello 42\n");
    // The second request was dropped before any file was created, not merely left unused.
    EXPECT_EQ(access((dir + "/other.txt").c_str(), F_OK), -1);
    // The console saw the text, never the header.
    ASSERT_EQ(stream->lines.size(), 2u);
    EXPECT_EQ(stream->lines[0], "hello 42");
    EXPECT_EQ(stream->lines[1], "console only");
    // The splitter has given back its use of the console stream, so attaching and ending a log
    // leaves the count as it was.
    EXPECT_EQ(stream->useCount(), 3);
}

TEST_F(Instance, LogFileAppendsWithTimePrefixes) {
    write("vorn_log.txt", "earlier\n");
    // Time stamps need the clock of the stream's text base.
    CaptureBase textBase(root);
    textBase.setStackUseCount();
    winstance w(root, &textBase, nullptr, nullptr, nullptr, nullptr);
    w.defaults(1);
    // 3 is 1 + 2: time prefixes and appending together.
    w.setLogFile(nullptr, 3); // the default name, in the working directory
    w.out() << "abc" << pgtsEndLine;
    w.clrLogFile();
    std::string text = read(dir + "/vorn_log.txt");
    // "earlier" and its newline make 8 bytes; they must still stand in front of the new log.
    ASSERT_EQ(text.compare(0, 8, "earlier\n"), 0) << text;
    std::istringstream lines(text.substr(8));
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);)
        got.push_back(l);
    // The five header lines plus "abc", which is why that text is found at index 5.
    ASSERT_EQ(got.size(), 6u) << text;
    // The time itself varies, so only its shape is checked: a dot at index 4, a space at index 7,
    // the text from index 8. Empty header lines carry the prefix as well.
    for (const std::string& l : got) {
        ASSERT_GE(l.size(), 8u) << l;
        EXPECT_EQ(l[7], ' ') << l;
        EXPECT_EQ(l[4], '.') << l;
    }
    EXPECT_EQ(got[1].substr(8), stars);
    EXPECT_EQ(got[2].substr(8), "*** DBG Vorn log 3.0 RC2+ Linux 64bit LE (Sep 17 2017 09:12:42)");
    EXPECT_EQ(got[5].substr(8), "abc");
}

TEST_F(Instance, LogFileThatCannotBeOpenedIsReported) {
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    w.defaults(1);
    // The folder does not exist and is not created, so the open fails and the instance must stay
    // on its plain stream.
    w.setLogFile("no/such/folder/log.txt", 0);
    EXPECT_EQ(w.debugFlags & winstance::debugLogFile, 0);
    EXPECT_EQ(w.stream(), stream);
    ASSERT_EQ(stream->lines.size(), 1u);
    EXPECT_EQ(stream->lines[0], "**! Cannot open log file 'no/such/folder/log.txt'");
    // A later log file still works.
    w.setLogFile("log.txt", 0);
    EXPECT_NE(w.debugFlags & winstance::debugLogFile, 0);
}

// A log file that cannot take its lines is reported on the console: at once when even its header
// is refused, and when it ends when the disk fills on the way.
TEST_F(Instance, LogFileWritesThatFailAreReported) {
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    w.defaults(1);
    // This Linux device opens normally but refuses each write as if the disk were full, so the
    // failure first shows when the header is written. Where it is not available this part is
    // skipped.
    if (access("/dev/full", W_OK) == 0) {
        w.setLogFile("/dev/full", 0);
        EXPECT_EQ(w.debugFlags & winstance::debugLogFile, 0);
        EXPECT_EQ(w.stream(), stream);
        ASSERT_EQ(stream->lines.size(), 1u);
        EXPECT_EQ(stream->lines[0], "**! Cannot write log file '/dev/full': No space left on device");
        stream->lines.clear();
    }

    w.setLogFile("log.txt", 0);
    ASSERT_NE(w.debugFlags & winstance::debugLogFile, 0);
    // The file may not grow past its header: the next line is refused as on a full disk.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with an error instead, which is what the log has to handle.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    // Only the soft limit is lowered, so it can be raised again afterwards. The header already
    // fills the file up to it, and the very next byte is refused.
    limit.rlim_cur = header.size();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    w.out() << "a line too many" << pgtsEndLine;
    // The limit holds for the whole process, so it is lifted before anything else is written.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    // There is room again, yet this line must not reach the file: after a lost line the log stays
    // cut off at that point and does not continue with a gap.
    w.out() << "later" << pgtsEndLine;
    w.clrLogFile();
    EXPECT_EQ(read(dir + "/log.txt"), header);
    ASSERT_EQ(stream->lines.size(), 3u);
    EXPECT_EQ(stream->lines[0], "a line too many");
    EXPECT_EQ(stream->lines[1], "later");
    // The report comes only when the log ends, after "later", and names the error of the write
    // that failed.
    EXPECT_EQ(stream->lines[2], "**! Log file 'log.txt' is incomplete: File too large");
}

TEST_F(Instance, ResetEndsTheLogFile) {
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    w.defaults(1);
    w.setLogFile("first.txt", 0);
    w.out() << "one" << pgtsEndLine;
    // The log is not ended by hand here; reset() must detach it and free the place for the next
    // one.
    w.reset(1);
    EXPECT_EQ(w.debugFlags & winstance::debugLogFile, 0);
    EXPECT_EQ(w.stream(), stream);
    w.out() << "two" << pgtsEndLine;
    w.setLogFile("second.txt", 0);
    w.out() << "three" << pgtsEndLine;
    w.clrLogFile();
    // Nothing stacks: each line reaches the console once and only its own log file.
    EXPECT_EQ(read(dir + "/first.txt"), header + "one\n");
    EXPECT_EQ(read(dir + "/second.txt"), header + "three\n");
    ASSERT_EQ(stream->lines.size(), 3u);
    EXPECT_EQ(stream->lines[2], "three");
}

TEST_F(Instance, DestroyingTheInstanceClosesTheLogFile) {
    {
        winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
        w.defaults(1);
        w.setLogFile("log.txt", 0);
        w.out() << "last words" << pgtsEndLine;
    }
    // Read after the block, since the destructor is what closes the log.
    EXPECT_EQ(read(dir + "/log.txt"), header + "last words\n");
    EXPECT_EQ(stream->useCount(), 1);
}

} // namespace

namespace {

// Counts the threads that the hooks saw start.
class CountingHooks : public c_thread_base_overloads {
public:
    void threadInit(int index, EasyThreadsGroup* group) override {
        ++started;
        // Passes on to the base class, so that counting does not replace the normal start of a
        // thread.
        c_thread_base_overloads::threadInit(index, group);
    }
    // Atomic because hooks may run on several threads at once.
    std::atomic<int> started{0};
};

// Threads call their hook table's exit after the start has returned: the table must outlive
// them, as a host's does.
CountingHooks& longLivedHooks() {
    static CountingHooks* hooks = new CountingHooks;
    // The table is shared by the tests that use it, so each starts from zero.
    hooks->started = 0;
    return *hooks;
}

class NoWork : public ez_runable {
public:
    void run(int) override {}
};

TEST_F(Instance, ThreadGroupTakesTheHostPortsHooksFromVersion9001) {
    CountingHooks& hooks = longLivedHooks();
    HostPort* port = new HostPort;
    port->threadOverloads = &hooks;
    winstance::mods.slots[ModulesList::slotHostPort] = port;
    NoWork work;
    for (int version : {9000, 9001}) {
        // Set before the instance is built, because the constructor makes the thread group and
        // asks for the version then.
        port->version = version;
        hooks.started = 0;
        winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
        ASSERT_NE(w.threadGroup(), nullptr);
        ASSERT_TRUE(w.threadGroup()->start(work, 3));
        // A start with 3 reaches the hooks 3 - 1 = 2 times; with version 9000 the port's table is
        // not used and the count stays 0.
        EXPECT_EQ(hooks.started, version >= 9001 ? 2 : 0) << version;
    }
}

TEST_F(Instance, NewThreadGroupKeepsTheHooksOfTheCurrentOneWithoutAPort) {
    CountingHooks& hooks = longLivedHooks();
    winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
    ASSERT_NE(w.threadGroup(), nullptr);
    w.threadGroup()->setOverloads(&hooks);
    // The new group is not installed in the instance: it copies the hook table of the current
    // group, and the caller has to delete it.
    EasyThreadsGroup* group = w.createThreadGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->overloads(), &hooks);
    NoWork work;
    ASSERT_TRUE(group->start(work, 3));
    EXPECT_EQ(hooks.started, 2);
    group->setOverloads(nullptr);
    w.threadGroup()->setOverloads(nullptr);
    delete group;
}

} // namespace

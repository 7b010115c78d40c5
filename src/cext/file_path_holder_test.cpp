/*
 * Checks how a list of search folders turns one name into an ordered run of candidate names, how
 * flags and folder kinds change that run, and how opens walk it. The first tests touch no files:
 * two helpers drain a filepathserver into a vector that is compared with the expected names. The
 * later tests use a fixture that puts a/x.txt below a temporary working folder and opens it
 * through the registered file system. That fixture is also the owner handed to the holder, so
 * trace lines arrive in its own vector.
 */
#include "cext/file_path_holder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/test_support/file_system_test.h"
#include "core/test_support/temp_dir.h"

namespace {

std::vector<std::string> candidates(FilePathHolder const& holder, char const* name) {
    std::vector<std::string> out;
    filepathserver server(holder, name);
    // A null from get() ends the run; each candidate is copied into a string before the next call.
    for (char const* c = server.get(); c; c = server.get())
        out.push_back(c);
    return out;
}

std::vector<std::string> scriptCandidates(FilePathHolder const& holder, char const* name) {
    std::vector<std::string> out;
    // The third argument asks for the script search, which leaves out folders that serve data
    // only.
    filepathserver server(holder, name, true);
    for (char const* c = server.get(); c; c = server.get())
        out.push_back(c);
    return out;
}

// A scene folder serves every data read (the scene's own files and the user's alike), never a
// script, and comes after the user's directories, wherever it stands in the list; the user's own
// add of it makes it a plain one, and a copy of the list keeps the kinds and the modes.
TEST(SearchPaths, SceneFoldersAreNotSearchedForScripts) {
    using V = std::vector<std::string>;
    FilePathHolder holder;
    holder.add("a/");
    holder.addSceneFolder("s/");
    holder.addSceneFolder("a/"); // already a plain one
    holder.add("b/");
    holder.flags = FilePathHolder::flagCutSlash;
    // With the cut flag each place is tried with the whole name, then with the part after the
    // slash: d/x.vs and x.vs come before a/d/x.vs and a/x.vs. In the data list s/ comes last
    // although it was added before b/.
    const V plain{"d/x.vs", "x.vs", "a/d/x.vs", "a/x.vs", "b/d/x.vs", "b/x.vs"};
    const V data{"d/x.vs", "x.vs", "a/d/x.vs", "a/x.vs", "b/d/x.vs", "b/x.vs", "s/d/x.vs", "s/x.vs"};
    EXPECT_EQ(candidates(holder, "d/x.vs"), data);
    {
        // Both searches must give the same lists while this object is alive as they do outside the
        // block.
        SceneFileOpens sceneFiles;
        EXPECT_EQ(candidates(holder, "d/x.vs"), data);
        EXPECT_EQ(scriptCandidates(holder, "d/x.vs"), plain);
    }
    EXPECT_EQ(scriptCandidates(holder, "d/x.vs"), plain);

    FilePathHolder copy;
    // Must vanish: assign replaces the old entries, so gone/ appears in none of the lists expected
    // below.
    copy.add("gone/");
    copy.assign(holder);
    EXPECT_EQ(copy.flags, FilePathHolder::flagCutSlash);
    EXPECT_EQ(scriptCandidates(copy, "x.vs"), (V{"x.vs", "a/x.vs", "b/x.vs"}));
    // Turning s/ into a plain folder gives it back its place in the order of adding, between a/
    // and b/. The copy has entries of its own and does not follow the change.
    holder.add("s/");
    EXPECT_EQ(scriptCandidates(holder, "x.vs"), (V{"x.vs", "a/x.vs", "s/x.vs", "b/x.vs"}));
    EXPECT_EQ(scriptCandidates(copy, "x.vs"), (V{"x.vs", "a/x.vs", "b/x.vs"}));
    // A scene folder that serves every open (the restriction of scene scripts lifted) still comes
    // after the user's directories, also those added after it.
    copy.addSceneFolder("t/", false);
    copy.add("c/");
    EXPECT_EQ(scriptCandidates(copy, "x.vs"), (V{"x.vs", "a/x.vs", "b/x.vs", "c/x.vs", "t/x.vs"}));
}

TEST(SearchPaths, CandidateOrderByMode) {
    using V = std::vector<std::string>;
    struct Case {
        int flags;
        char const* name;
        V expect;
    } cases[] = {
        {0, "x.txt", {"x.txt", "a/x.txt", "b/x.txt"}},
        {FilePathHolder::flagCutSlash,
         "d/x.txt",
         {"d/x.txt", "x.txt", "a/d/x.txt", "a/x.txt", "b/d/x.txt", "b/x.txt"}},
        {FilePathHolder::flagCutSlash,
         "d\\x.txt",
         {"d\\x.txt", "x.txt", "a/d\\x.txt", "a/x.txt", "b/d\\x.txt", "b/x.txt"}},
        {FilePathHolder::flagCutSlash, "x.txt", {"x.txt", "a/x.txt", "b/x.txt"}},
        {FilePathHolder::flagSkipCurrent, "x.txt", {"a/x.txt", "b/x.txt"}},
        {FilePathHolder::flagSkipCurrent | FilePathHolder::flagCutSlash,
         "d/x.txt",
         {"x.txt", "a/d/x.txt", "a/x.txt", "b/d/x.txt", "b/x.txt"}},
        {FilePathHolder::flagLightWave,
         "C:objects/box.lwo",
         {"C:/objects/box.lwo", "a/C:/objects/box.lwo", "b/C:/objects/box.lwo"}},
    };
    FilePathHolder holder;
    holder.add("a/");
    holder.add("b/");
    for (auto const& c : cases) {
        // One holder serves all rows, since a server made after the change works by the new flags.
        holder.flags = c.flags;
        EXPECT_EQ(candidates(holder, c.name), c.expect) << "flags " << c.flags << " name " << c.name;
    }
    // Without folders the name as given is the only candidate, so skipping the current folder
    // leaves none.
    FilePathHolder empty;
    EXPECT_EQ(candidates(empty, "x.txt"), V{"x.txt"});
    empty.flags = FilePathHolder::flagSkipCurrent;
    EXPECT_EQ(candidates(empty, "x.txt"), V{});
}

TEST(SearchPaths, LightWaveNames) {
    // A letter or underscore before the colon gets a slash after it, as in C:objects/box.lwo,
    // while a leading colon is itself replaced by the slash. Names stay unchanged with a digit
    // before the colon, a separator already behind it, or just one character after it, as in C:a.
    struct Case {
        char const* in;
        char const* out;
    } cases[] = {
        {"C:objects/box.lwo", "C:/objects/box.lwo"},
        {":objects/box.lwo", "/objects/box.lwo"},
        {"C:/objects/box.lwo", "C:/objects/box.lwo"},
        {"C:\\objects", "C:\\objects"},
        {"_:abc", "_:/abc"},
        {"1:abc", "1:abc"},
        {"C:a", "C:a"},
        {":", ":"},
        {":a", "/a"},
        {"", ""},
    };
    for (auto const& c : cases)
        EXPECT_STREQ(filepathserver::lightWaveName(c.in).c_str(), c.out) << c.in;
}

TEST(SearchPaths, AddRemoveAndDisplay) {
    FilePathHolder holder;
    holder.add("a/");
    holder.add("b/");
    // The repeated add must leave nothing behind: a single remove of a/ below clears it from the
    // list.
    holder.add("a/");
    holder.add("c/");
    // Removing a folder that is not in the list changes nothing.
    holder.remove("zz/");
    // Taking out the tail has to move last back to b/, or the next add would be linked behind an
    // entry no longer in the list.
    holder.remove("c/");
    holder.add("d/"); // appended after the removed tail
    holder.remove("a/");
    std::vector<std::string> dirs;
    for (filepath* p = holder.first; p; p = p->next)
        dirs.push_back(p->dir.c_str());
    EXPECT_EQ(dirs, (std::vector<std::string>{"b/", "d/"}));
    // The walk above follows only first and next, so last needs its own check.
    EXPECT_STREQ(holder.last->dir.c_str(), "d/");

    struct Sink {
        std::string text;
        Sink& operator<<(char const* s) {
            text += s;
            return *this;
        }
        // Code 1 is recorded as a newline; another code shows up as a question mark and so fails
        // the text comparison.
        Sink& operator<<(PGTextStreamSpecial code) {
            text += static_cast<int>(code) == 1 ? "\n" : "?";
            return *this;
        }
    } sink;
    holder.flags = FilePathHolder::flagLightWave | FilePathHolder::flagCutSlash;
    holder.display(sink);
    EXPECT_EQ(sink.text, " (./) (LightWave mode) (cut slash mode)\n           b/\n           d/\n");
    // The sink appends, so the first output has to go before the second display.
    sink.text.clear();
    holder.flags = FilePathHolder::flagSkipCurrent;
    holder.display(sink);
    EXPECT_EQ(sink.text, " (skip current)\n           b/\n           d/\n");
}

// Opens through a registered file system inside a temporary working folder.
class SearchPathFiles : public FileSystemTest, public FilePathOwner {
protected:
    void SetUp() override {
        installModules();
        ASSERT_TRUE(tmp.ok());
        dir = tmp.path();
        // Kept for TearDown, because the tests open relative names and need the working folder
        // changed for the whole process.
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_EQ(mkdir("a", 0700), 0);
        // Stays empty, so a lookup in b/ always fails.
        ASSERT_EQ(mkdir("b", 0700), 0);
        FILE* f = std::fopen("a/x.txt", "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("found", f);
        std::fclose(f);
    }
    void TearDown() override {
        // Leaves the temporary folder before it is removed, and gives the next test its usual
        // working folder back.
        ASSERT_EQ(chdir(oldCwd), 0);
        removeModules();
        ASSERT_TRUE(tmp.remove());
    }
    bool fileDebug() const override { return debug; }
    void fileDebugLine(char const* text) const override { lines.push_back(text); }

    TempDir tmp{"search_paths_test"};
    std::string dir;
    char oldCwd[4096];
    bool debug = true;
    // Mutable because the const fileDebugLine appends to it.
    mutable std::vector<std::string> lines;
};

TEST_F(SearchPathFiles, OpensTheFirstCandidateThatExistsAndTraces) {
    FilePathHolder holder(this);
    holder.add("a/");
    holder.add("b/");
    // There is no x.txt in the working folder itself, so the first try fails and a/ succeeds. The
    // two expected trace lines also show that the search stops there and never reaches b/.
    cext_object* s = holder.fopen("x.txt");
    ASSERT_NE(s, nullptr);
    // Zero-filled and longer than the five bytes read, so the text stays terminated for the
    // comparison.
    char text[8] = {};
    EXPECT_EQ(s->readBytes(text, 5), 5u);
    EXPECT_STREQ(text, "found");
    fclose(s);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"DBG file open 'x.txt' failed", "DBG file open 'a/x.txt' ok"}));

    lines.clear();
    // When no candidate opens, the result is null and each of the three tries has left its line.
    EXPECT_EQ(holder.fopen("missing.txt"), nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"DBG file open 'missing.txt' failed",
                                               "DBG file open 'a/missing.txt' failed",
                                               "DBG file open 'b/missing.txt' failed"}));

    // With the owner's debug answer off, a successful open must leave no trace line.
    debug = false;
    lines.clear();
    s = FilePathHolder::fopen("x.txt", &holder);
    ASSERT_NE(s, nullptr);
    fclose(s);
    EXPECT_TRUE(lines.empty());

    EXPECT_EQ(FilePathHolder::fopen("x.txt", nullptr), nullptr); // no search paths: as given only
    s = FilePathHolder::fopen("a/x.txt", nullptr);
    ASSERT_NE(s, nullptr);
    fclose(s);
    // A null name counts as a failed open.
    EXPECT_EQ(holder.fopen(nullptr), nullptr);
}

// The name an open found its file under is told; a script that only a scene folder has is found
// there by the question why it did not open, and not when a place for scripts has it too.
TEST_F(SearchPathFiles, TellsWhereANameOpenedAndWhereOnlyAScenesFolderHasIt) {
    debug = false;
    FilePathHolder holder(this);
    holder.add("b/");
    holder.addSceneFolder("a/");
    t_string opened;
    cext_object* s = holder.fopen("x.txt", opened);
    ASSERT_NE(s, nullptr);
    fclose(s);
    EXPECT_STREQ(opened.c_str(), "a/x.txt");
    EXPECT_EQ(holder.fopenScript("x.txt", opened), nullptr);
    EXPECT_STREQ(holder.sceneOnlyScript("x.txt").c_str(), "a/x.txt");
    // An empty string is the answer when no folder has the file at all.
    EXPECT_TRUE(holder.sceneOnlyScript("missing.txt").isEmpty());
    holder.add("a/"); // the user's own now: scripts are looked for there
    s = holder.fopenScript("x.txt", opened);
    ASSERT_NE(s, nullptr);
    fclose(s);
    EXPECT_STREQ(opened.c_str(), "a/x.txt");
    EXPECT_TRUE(holder.sceneOnlyScript("x.txt").isEmpty());
}

} // namespace

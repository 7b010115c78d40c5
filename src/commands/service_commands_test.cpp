/*
 * Drives scripts through the fixture and checks three things: the text they print, their result
 * code and the files they leave behind. Most statements go through a helper that also expects
 * result 0, so a command that merely warns with "**!" passes there, while errors starting with
 * "!!!" go through the expected-failure tables. Expected texts are largely compared byte for byte,
 * so a change of spacing or line ends in a command's output shows up here. Within a test the order
 * of statements matters, since later checks build on files, search paths and scene items made
 * earlier.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cext/file_path_holder.h"
#include "instance/test_support/script_run_fixture.h"
#include "instance/winstance.h"

namespace {

class ServiceCommands : public ScriptFilesTest {
protected:
    std::string ok(const std::string& script) {
        // Starts at 1 so that a run which never stores a result counts as a failure.
        int result = 1;
        std::string out = run(script, &result);
        EXPECT_EQ(result, 0) << script << "\n" << out;
        return out;
    }
    std::string path(const char* name) { return tmp.path(name); }
    std::string contents(const char* name) {
        // Binary mode keeps line ends and NUL bytes as they are on disk. A file that can't be
        // opened yields an empty string, not an error.
        std::ifstream f(path(name), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_F(ServiceCommands, CopyAppendAndTheirRefusals) {
    std::string big(65536, 'x');
    // A copy that treated the data as a C string would stop after 100 bytes.
    big[100] = '\0';
    writeFile("block.bin", big);
    ok("fs copy '" + path("block.bin") + "', '" + path("copy.bin") + "';");
    EXPECT_EQ(contents("copy.bin"), big);

    writeFile("other.txt", "other");
    // An existing target is a warning: the statement still succeeds, and both files must keep
    // their contents.
    std::string out = ok("fs copy '" + path("other.txt") + "', '" + path("copy.bin") + "';");
    EXPECT_NE(out.find("**! File '" + path("copy.bin") + "' already exists"), std::string::npos) << out;
    EXPECT_EQ(contents("copy.bin"), big);
    EXPECT_EQ(contents("other.txt"), "other");

    const Failing failures[] = {
        {"fs copy 'no such file', 'x';", "!!! File 'no such file' not found"},
    };
    expectFailures(failures);
    int result = 0;
    out = run("fs copy '" + path("other.txt") + "', '" + path("missing_dir/x") + "';", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("cannot be written"), std::string::npos) << out;

    // The first append has to create the file. The second adds no separator, so the space in the
    // result comes from ' two' itself.
    out = ok("fs appendString '" + path("log.txt") + "', 'one'; fs appendString '" + path("log.txt") +
             "', ' two';");
    EXPECT_NE(out.find("*** Appending string to file '" + path("log.txt") + "'"), std::string::npos) << out;
    EXPECT_EQ(contents("log.txt"), "one two");
    // A file that cannot take the text fails the statement and says why.
    out = run("fs appendString '" + path("missing_dir/x") + "', 'y';", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("Cannot append to file '" + path("missing_dir/x") + "': No such file or directory"),
              std::string::npos)
        << out;
}

TEST_F(ServiceCommands, TextAndHexDisplays) {
    // A CR and LF in either order count as one break, the same character twice as two. Output
    // gains a final newline even after a trailing break, so "a\r\nb\r\n" ends in an empty line,
    // and text stops at a NUL.
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"crlf.txt", "a\r\nb\r\n", "a\nb\n\n"},
        {"lfcr.txt", "a\n\rb", "a\nb\n"},
        {"blank.txt", "x\n\ny", "x\n\ny\n"},
        {"crcr.txt", "x\r\ry", "x\n\ny\n"},
        {"lead.txt", "\nz", "\nz\n"},
        {"empty.txt", "", "\n"},
        {"nul.txt", std::string("ab\0cd", 5), "ab\n"},
    };
    for (auto const& c : cases) {
        writeFile(c.name, c.text);
        EXPECT_EQ(ok("fs cat '" + path(c.name) + "';"), c.shown) << c.name;
    }
    writeFile("abc.bin", "ABCDE");
    // The short last row is padded to keep the text column aligned: three missing bytes take 6
    // spaces, plus 1 separator.
    EXPECT_EQ(ok("fs hexCat '" + path("abc.bin") + "', 4;"), "41424344 ABCD\n45       E\n");
    EXPECT_EQ(ok("fs hexCat '" + path("abc.bin") + "', -3;"), "");
    writeFile("ctl.bin", std::string("\x01~\x7f", 3));
    // Without a size the row holds 26 bytes: 23 missing ones give the 46 spaces. Codes 01 and 7f
    // are shown as dots.
    EXPECT_EQ(ok("fs hexCat '" + path("ctl.bin") + "';"), "017e7f" + std::string(46, ' ') + " .~.\n");
    EXPECT_EQ(ok("fs cat 'no such file';"), "**! File not found\n");
    const Failing huge[] = {{"fs hexCat 'x', 2000000000;", "!!! Row size must not exceed 65536"}};
    expectFailures(huge);
}

TEST_F(ServiceCommands, SearchPathAndListing) {
    FilePathHolder* paths = w->paths();
    ASSERT_NE(paths, nullptr);
    ok("fs pathAdd '/a'; fs pathAdd '/b'; fs pathAdd '/a'; fs pathRemove '/none'; fs pathSlashCut 1; "
       "fs pathSkipCurrentDir 1;");
    std::string out = ok("fs pathShow;");
    EXPECT_NE(out.find("--- Path: (skip current) (cut slash mode)"), std::string::npos) << out;
    EXPECT_NE(out.find("           /a\n           /b\n"), std::string::npos) << out;
    // Searching from '/b' onwards proves that the second add of '/a' left no duplicate behind.
    EXPECT_EQ(out.find("/a", out.find("/b")), std::string::npos) << out;
    ok("fs pathRemove '/a'; fs pathSlashCut 0; fs pathSkipCurrentDir 0;");
    EXPECT_EQ(paths->flags & (FilePathHolder::flagCutSlash | FilePathHolder::flagSkipCurrent), 0);
    out = ok("fs pathShow;");
    EXPECT_EQ(out.find("/a"), std::string::npos) << out;

    writeFile("listed.txt", "12345");
    ASSERT_EQ(std::system(("mkdir -p '" + path("sub") + "'").c_str()), 0);
    out = ok("fs list '" + path("") + "';");
    EXPECT_NE(out.find("           5 listed.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("            [sub]\n"), std::string::npos) << out;
    // The totals cover the whole temporary directory, so any further file written earlier in this
    // test changes them.
    EXPECT_NE(out.find("' has 1 files and 1 subdirs"), std::string::npos) << out;
    out = ok("fs list '" + path("missing") + "';");
    EXPECT_NE(out.find("**! '" + path("missing") + "' not found\n"), std::string::npos) << out;
    EXPECT_NE(out.find("' has 0 files and 0 subdirs"), std::string::npos) << out;
}

TEST_F(ServiceCommands, NetworkPlatformAndMemory) {
    const Failing failures[] = {{"net server;", "!!! Vorn server failed"},
                                {"net ftp '/tmp', 2121, 0;", "!!! FTP server failed"}};
    expectFailures(failures);
    EXPECT_EQ(ok("platform options 'noSuchOption';"), "**! Platform option 'noSuchOption' unrecognized\n");
    EXPECT_EQ(ok("platform mem show;"), "\n");
    EXPECT_EQ(ok("platform mem stats; platform mem markerSet 3; platform mem markerStats;"), "");
    ok("platform mem flush;");
    // A request above the limit is lowered to 512 and still succeeds.
    EXPECT_NE(ok("threads 1000;").find("*** Threads : 512"), std::string::npos);
    EXPECT_NE(ok("threads 1;").find("*** Threads : 1"), std::string::npos);
}

TEST_F(ServiceCommands, InformationSections) {
    std::string plain = ok("showInfo;");
    // With start position 0, rfind can match only at the very beginning, which makes this a prefix
    // test.
    EXPECT_EQ(plain.rfind("--- Scene\n", 0), 0u) << plain;
    EXPECT_EQ(ok("showInfo scene;"), plain);
    std::string all = ok("showInfo all;");
    const char* const headers[] = {
        "--- Anim",    "--- Scene",       "--- Views",       "--- Photon maps", "--- Final gather maps",
        "--- Bitmaps", "--- Vertex maps", "--- Fiber packs", "--- Other",       "--- Symbols"};
    size_t at = 0;
    for (const char* h : headers) {
        // Each search starts at the previous header, which enforces the order. The added newline
        // keeps longer titles from matching.
        size_t next = all.find(std::string(h) + "\n", at);
        ASSERT_NE(next, std::string::npos) << h << "\n" << all;
        at = next;
    }
    EXPECT_EQ(ok("showInfo shared;").rfind("--- Other objects\n", 0), 0u);
    // The animated scene's items, as a tree.
    ok("animOb 'top' typeNull; animOb 'kid' typeNull; animOb 'kid' setParent 'top';");
    // A child is indented one space deeper than its parent, and the total counts both.
    std::string tree = "--- Anim\n     + 'top'\n      + 'kid'\n    Total objects: 2\n";
    EXPECT_EQ(ok("showInfo anim;"), tree);
    EXPECT_EQ(ok("showInfo all;").rfind(tree, 0), 0u);
    EXPECT_EQ(ok("showInfo bitmapsExt;").rfind("--- Bitmaps (extended info)\n", 0), 0u);
}

} // namespace

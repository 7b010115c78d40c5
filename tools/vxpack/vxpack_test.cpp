/*
 * Packs files with vxpackMain and reads them back through the in-memory disk, so that writer and
 * reader are checked against each other. The fixture gives each test a temporary directory and
 * installed modules. Inputs are written there, run() packs them, and the archive's bytes are
 * mounted with addArchive before readRom opens the entries. The last test starts the built program
 * instead of calling it within the test process.
 */
#include "vxpack/vxpack_cli.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "cext/cext_dir.h"
#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/test_support/file_system_test.h"
#include "cext/zlib_module.h"
#include "core/test_support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

class Vxpack : public FileSystemTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        dir = tmp.path();
        installModules(true);
    }
    void TearDown() override {
        removeModules();
        ASSERT_TRUE(tmp.remove());
    }
    std::string path(std::string const& name) { return dir + "/" + name; }
    void writeFile(std::string const& name, std::string const& content) {
        ASSERT_TRUE(tmp.write(name, content));
    }
    std::string readHost(std::string const& name) {
        FILE* f = std::fopen(path(name).c_str(), "rb");
        if (!f) return "<none>";
        std::string s;
        char b[4096];
        size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0)
            s.append(b, n);
        std::fclose(f);
        return s;
    }
    std::string readRom(std::string const& name) {
        // wRomDisk is the directory the tests create under the root and mount the archive into, so
        // entries are found only after that.
        cext_object* s = cext_fopen(("dizavo:wRomDisk/" + name).c_str(), "r");
        if (!s) return "<none>";
        std::string out;
        char b[4096];
        uint64_t n;
        while ((n = s->readBytes(b, sizeof b)) > 0)
            out.append(b, size_t(n));
        fclose(s);
        return out;
    }
    // Puts the program name in front, so run({}) passes a count of 1 and reaches the usage
    // message. The pointers refer to the strings in args, which live until the call returns.
    int run(std::vector<std::string> args) {
        std::vector<char const*> argv = {"vxpack"};
        for (auto& a : args)
            argv.push_back(a.c_str());
        return vxpackMain(int(argv.size()), argv.data());
    }

    TempDir tmp{"vxpack_test"};
    std::string dir;
};

} // namespace

TEST_F(Vxpack, PacksEveryKindAndMounts) {
    std::string text;
    // The lines repeat after 97, which gives the compressors something to shorten.
    for (int i = 0; i < 20000; i++)
        text += "line " + std::to_string(i % 97) + "\n";
    std::string binary;
    // The top byte of a wrapping 32-bit product, starting 0x00, 0x9E, 0x3C: the data holds NULs
    // and bytes above 127, so handling it as text anywhere would show.
    for (int i = 0; i < 70000; i++)
        binary += char((i * 2654435761u) >> 24);
    writeFile("text", text);
    writeFile("binary", binary);
    writeFile("empty", "");
    // Each group of options covers just the next entry. Only all/zs.txt has an explicit key; the
    // other entries with -s take theirs from the name, and n/secret.txt, scrambled in name alone,
    // uses 0.
    ASSERT_EQ(run({path("out.vx"), "plain.txt=" + path("text"),
                   "-z",           "z/text.txt=" + path("text"),
                   "-x",           "x/bin.dat=" + path("binary"),
                   "-s",           "s/bin.dat=" + path("binary"),
                   "-n",           "n/secret.txt=" + path("text"),
                   "-s",           "-n",
                   "-z",           "-k",
                   "4242",         "all/zs.txt=" + path("text"),
                   "-s",           "-n",
                   "-x",           "all/xs.dat=" + path("binary"),
                   "-z",           "empty.dat=" + path("empty")}),
              0);
    std::string archive = readHost("out.vx");
    ASSERT_GT(archive.size(), 16u);
    // A plain name can be found in the archive's bytes, while names stored with -n cannot.
    EXPECT_NE(archive.find("plain.txt"), std::string::npos);
    EXPECT_EQ(archive.find("secret.txt"), std::string::npos);
    EXPECT_EQ(archive.find("zs.txt"), std::string::npos);

    cextDir* disk = fs->getRootDir(0)->createSubDir("wRomDisk");
    ASSERT_EQ(disk->addArchive(archive.data(), archive.size()), 1);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole contents.
    EXPECT_TRUE(readRom("plain.txt") == text);
    EXPECT_TRUE(readRom("z/text.txt") == text);
    EXPECT_TRUE(readRom("x/bin.dat") == binary);
    EXPECT_TRUE(readRom("s/bin.dat") == binary);
    EXPECT_TRUE(readRom("n/secret.txt") == text);
    EXPECT_TRUE(readRom("all/zs.txt") == text);
    EXPECT_TRUE(readRom("all/xs.dat") == binary);
    EXPECT_EQ(readRom("empty.dat"), "");
    EXPECT_EQ(readRom("all/missing"), "<none>");
}

TEST_F(Vxpack, BadCommandLinesFailWithoutOutput) {
    writeFile("a", "abc");
    EXPECT_EQ(run({}), 1);
    // The output is created before the input is read, so the check that follows shows that the
    // started archive was removed.
    EXPECT_EQ(run({path("o1.vx"), "a=" + path("missing")}), 1);
    EXPECT_EQ(readHost("o1.vx"), "<none>");
    EXPECT_EQ(run({path("o2.vx"), "-q", "a=" + path("a")}), 1);
    EXPECT_EQ(run({path("o3.vx"), "-k", "x", "a=" + path("a")}), 1);
    // The entry is packed before the trailing -z is noticed, yet the run still fails.
    EXPECT_EQ(run({path("o4.vx"), "a=" + path("a"), "-z"}), 1);
    // An argument that starts with '=' has an empty name and is refused as unknown.
    EXPECT_EQ(run({path("o5.vx"), "=" + path("a")}), 1);
    EXPECT_EQ(readHost("o5.vx"), "<none>");
    EXPECT_EQ(run({path("nodir/o.vx"), "a=" + path("a")}), 1);
}

TEST_F(Vxpack, TheBuiltToolPacks) {
    writeFile("a", "hello archive");
    // The single quotes keep the shell from splitting paths that contain spaces.
    std::string command =
        std::string(VXPACK_EXE) + " '" + path("t.vx") + "' -s -n -x 'd/a.txt=" + path("a") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string archive = readHost("t.vx");
    cextDir* disk = fs->getRootDir(0)->createSubDir("wRomDisk");
    ASSERT_EQ(disk->addArchive(archive.data(), archive.size()), 1);
    EXPECT_EQ(readRom("d/a.txt"), "hello archive");
}

/*
 * Exercises the file-system module through its public calls: opening host files, memory streams,
 * text strings and directories, then reading, writing, seeking and closing them. Tests on the
 * FileSystem fixture reach the module through fs and keep their files in its temporary folder,
 * dir. Streams and listers mostly come from an open call and go back through the matching close
 * call; a few are built on the stack. The asserted return values and positions record the contract
 * where it differs from C library functions of the same names.
 */
#include "cext/cext_fsm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cext/cext_dir_lister.h"
#include "cext/cext_ram.h"
#include "cext/cext_stream.h"
#include "cext/test_support/file_system_test.h"

namespace {

// Registers a file-system module in the registry and gives each test a temporary folder.
class FileSystem : public FileSystemFolderTest {
protected:
    std::string path(char const* name) { return dir + "/" + name; }
    // ASSERT_TRUE leaves only this helper when the write fails; the calling test is marked failed
    // but runs on.
    void writeFile(char const* name, std::string const& content) { ASSERT_TRUE(tmp.write(name, content)); }
};

TEST_F(FileSystem, ModuleIdentityAndAccessTypes) {
    EXPECT_EQ(cextfsm::module(), fs);
    EXPECT_EQ(cextfsm::zlibmodule(), nullptr);
    EXPECT_STREQ(fs->name(), "dizavo");
    std::string banner = fs->description(nullptr);
    // rfind with start position 0 can match only at the front, so this is a prefix test.
    EXPECT_EQ(banner.rfind("CEXTendedFileSystem", 0), 0u);
    for (char const* part :
         {"[romFs]", "[hostFsRW]", "[tcpIp http ftp]", "[halfFp]", "[pGuiStreams]", "[utf8]"})
        EXPECT_NE(banner.find(part), std::string::npos) << part;
    EXPECT_EQ(fs->access("r"), 1);
    EXPECT_EQ(fs->access(""), 1);
    EXPECT_EQ(fs->access("w+"), 2);
    // 6 is the 2 of writing plus 4 for appending. The 4 alone is no usable type:
    // OpenFailuresAreNull passes it for a file that exists and gets null.
    EXPECT_EQ(fs->access("ab"), 6);
}

TEST_F(FileSystem, HostFilesWriteAppendRead) {
    std::string name = path("data.bin");
    cext_object* w = cext_fopen(name.c_str(), "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->useCount, 0u);
    w->write(0x01020304);
    EXPECT_EQ(fputs("line\n", w), 5);
    // Success is 0 here, whereas the C library's fputc returns the character written.
    EXPECT_EQ(fputc('z', w), 0);
    fclose(w);
    cext_object* a = cext_fopen(name.c_str(), "ab");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fwrite("12345678", 4, 2, a), 2u);
    fclose(a);

    cext_object* r = cext_fopen(name.c_str(), "r");
    ASSERT_NE(r, nullptr);
    // 4 bytes of the int, 5 of "line\n", 1 of 'z' and 8 appended make 18. After the first three
    // are read back the position is 10, and the seek by 2 moves it to 12.
    EXPECT_EQ(flength(r), 18u);
    int v = 0;
    EXPECT_EQ(r->read(&v), 1);
    EXPECT_EQ(v, 0x01020304);
    char buffer[16];
    EXPECT_STREQ(fgets(buffer, 16, r), "line\n");
    EXPECT_EQ(fgetc(r), 'z');
    EXPECT_EQ(ftell(r), 10u);
    EXPECT_EQ(fseek(r, 2, 1), 0);
    EXPECT_EQ(fread(buffer, 4, 3, r), 1u); // 6 bytes left: one whole item
    EXPECT_EQ(fread(buffer, 0, 3, r), 0u);
    // A short typed read closes the host file.
    EXPECT_EQ(fseek(r, -2, 2), 0);
    // Fewer than the four bytes of an int are left, so the read reports 0 and the stream stays
    // closed for the reads that follow.
    EXPECT_EQ(r->read(&v), 0);
    EXPECT_FALSE(r->ok());
    EXPECT_EQ(r->readBytes(buffer, 4), 0u);
    EXPECT_EQ(r->get(), -1);
    fclose(r);
    EXPECT_EQ(fs->fexist(name.c_str()), 1);
}

TEST_F(FileSystem, OpenFailuresAreNull) {
    EXPECT_EQ(cext_fopen(path("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(fs->fexist(path("missing").c_str()), 0);
    writeFile("x", "abc");
    EXPECT_EQ(fs->fopen(path("x").c_str(), 4, cextFileOpMetaData()), nullptr);
    EXPECT_EQ(cext_fopen("http://127.0.0.1:1/a", "r"), nullptr); // nothing listens on port 1
    EXPECT_EQ(cext_fopen("ftp://127.0.0.1:1/a", "r"), nullptr);
    EXPECT_EQ(cext_fopen("dizavo:wRomDisk/none.dat", "r"), nullptr);
    EXPECT_EQ(cext_fopen(nullptr, "r"), nullptr);
    // The cast picks the stream overload; a bare nullptr would also match the C library's fclose.
    // Closing null has to return without doing anything.
    fclose(static_cast<cext_stream*>(nullptr));
}

TEST_F(FileSystem, CheckedCloseSeesAFailedFinalFlush) {
    // A few bytes stay in the host buffer until the close, where a full device refuses them.
    cext_object* full = cext_fopen("/dev/full", "w");
    // The device may not exist on the system running the test, in which case these checks are
    // skipped.
    if (full) {
        EXPECT_EQ(fwrite("abc", 1, 3, full), 3u);
        EXPECT_EQ(fcloseChecked(full), -1);
    }
    // A flush that cannot deliver fails the stream at once, for writers that flush as they go.
    full = cext_fopen("/dev/full", "w");
    if (full) {
        EXPECT_EQ(fwrite("abc", 1, 3, full), 3u);
        EXPECT_TRUE(full->ok());
        full->flush();
        EXPECT_FALSE(full->ok());
        EXPECT_EQ(fcloseChecked(full), -1);
    }
    cext_object* good = cext_fopen(path("checked.txt").c_str(), "w");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(fwrite("abc", 1, 3, good), 3u);
    EXPECT_EQ(fcloseChecked(good), 0);
    EXPECT_EQ(fs->fexist(path("checked.txt").c_str()), 1);
    EXPECT_EQ(fcloseChecked(nullptr), -1);
    // A memory stream has nothing to deliver and closes cleanly.
    char buffer[8];
    EXPECT_EQ(fcloseChecked(fs->fopen_ram(buffer, sizeof buffer)), 0);
}

TEST_F(FileSystem, FreeFunctionsWithoutRegistry) {
    // With no registry the free functions find no module, so they must report failure instead of
    // reaching for one.
    ModulesList::setBase(nullptr);
    EXPECT_EQ(cextfsm::module(), nullptr);
    EXPECT_EQ(cext_fopen(path("x").c_str(), "w"), nullptr);
    EXPECT_EQ(fgetc(static_cast<cext_stream*>(nullptr)), -1);
}

TEST_F(FileSystem, FgetsSplitsAtTheSize) {
    char text[] = "abcde\n";
    // The length 6 leaves out the terminating zero, so the stream ends right after the newline.
    cext_object* s = fs->fopen_ram(text, 6);
    char buffer[8];
    // A size of 5 leaves room for four characters and the zero, so the line comes back in two
    // pieces.
    EXPECT_STREQ(fgets(buffer, 5, s), "abcd");
    EXPECT_STREQ(fgets(buffer, 5, s), "e\n");
    EXPECT_EQ(fgets(buffer, 5, s), nullptr);
    buffer[0] = 'q';
    // Size 1 has room only for the terminator, so the call succeeds with an empty string even at
    // the end of the data, where a larger size gives null.
    EXPECT_EQ(fgets(buffer, 1, s), buffer);
    EXPECT_EQ(buffer[0], 0);
    fclose(s);
    char cr[] = "a\rb";
    s = fs->fopen_ram(cr, 3);
    // A carriage return ends a line as a newline does, and it is kept in the result.
    EXPECT_STREQ(fgets(buffer, 8, s), "a\r");
    EXPECT_STREQ(fgets(buffer, 8, s), "b");
    fclose(s);
}

TEST_F(FileSystem, RamStreamReadSeekGrow) {
    unsigned char data[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    cext_ram* s = static_cast<cext_ram*>(fs->fopen_ram(data, 8));
    unsigned char out[10];
    EXPECT_EQ(s->readBytes(out, 10), 8u);
    EXPECT_TRUE(s->ok()); // the end of the data does not close it
    // With whence 2 a memory stream counts the offset back from the end: 8 - 3 = 5. An offset of
    // 20 would pass the start and stops at 0.
    EXPECT_EQ(s->seek(3LL, 2), 1);
    EXPECT_EQ(s->tell(), 5u);
    s->seek(20LL, 2);
    EXPECT_EQ(s->tell(), 0u);
    s->seek(7UL);
    // Position 7 is the last of the 8 bytes. Filling the buffer to its end already moves the
    // stream to memory of its own, while the length stays 8.
    EXPECT_EQ(s->put(0x55), 0);
    EXPECT_EQ(s->capacity, 18u);
    EXPECT_EQ(s->owned, 1);
    EXPECT_EQ(data[7], 7); // the caller's memory is left alone once the stream has grown
    EXPECT_EQ(s->length(), 8u);
    unsigned char inPlace[4] = {9, 9, 9, 9};
    cext_object* t = fs->fopen_ram(inPlace, 4);
    t->put(1);
    EXPECT_EQ(inPlace[0], 1); // written in place while it fits
    fclose(t);
    fclose(s);

    cext_object* empty = fs->fopen_ram(nullptr, 0);
    // A stream without data starts out not ok, yet it still accepts a write.
    EXPECT_FALSE(empty->ok());
    EXPECT_EQ(empty->write(0x41424344), 1); // the first write gives it a buffer
    EXPECT_EQ(empty->length(), 4u);
    fclose(empty);
}

TEST_F(FileSystem, RamSeeksNeverLeaveTheData) {
    unsigned char data[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    cext_ram s(data, 8);
    unsigned char out[8];
    // Each case starts from position 2 in 8 bytes of data. Offset 4 from the current position
    // gives 6; -5 from the end means 8 + 5 and stops at 8; 1LL << 62 must stop at 8 without
    // wrapping; the unknown whence 9 goes to 0.
    struct Case {
        long long offset;
        int whence;
        uint64_t position;
    } cases[] = {{100, 0, 8}, {-3, 0, 0}, {-5, 2, 8}, {-100, 1, 0}, {4, 1, 6}, {1LL << 62, 1, 8}, {2, 9, 0}};
    for (auto const& c : cases) {
        s.seek(2UL);
        s.seek(c.offset, c.whence);
        EXPECT_EQ(s.tell(), c.position) << c.offset << " " << c.whence;
        EXPECT_LE(s.readBytes(out, 8), 8u - c.position);
    }
    s.seek(1000UL);
    EXPECT_EQ(s.tell(), 8u);
    EXPECT_EQ(s.readBytes(out, 8), 0u);
    EXPECT_EQ(s.skipBytes(3), 0u);
}

TEST_F(FileSystem, TextStringNumbersAsText) {
    char const* text = "12 -3.5 x 7 ";
    cext_object* s = fs->fopen_text_string(text);
    int i = 0;
    float f = 0;
    short sh = 0;
    EXPECT_EQ(s->read(&i), 1);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(s->read(&f), 1);
    EXPECT_EQ(f, -3.5f);
    // The blank after -3.5 is already consumed, so the next raw character is the 'x'.
    EXPECT_EQ(s->get(), 'x'); // the other forms stay binary
    s->seek(0UL);
    EXPECT_EQ(s->write(-42), 1);
    EXPECT_EQ(s->write(0.5f), 1);
    EXPECT_STREQ(text, "12 -3.5 x 7 "); // the caller's text is never written
    s->seek(0UL);
    char buffer[16];
    EXPECT_EQ(fread(buffer, 1, 6, s), 6u);
    // Numbers are written without a separator: "-42" and "0.5" run together as six characters,
    // which reading them back as numbers could not tell apart.
    EXPECT_EQ(std::string(buffer, 6), "-420.5");
    EXPECT_EQ(s->read(&sh), 1);
    fclose(s);
}

TEST_F(FileSystem, DirectoryListing) {
    writeFile("a.txt", "12345");
    writeFile(".hidden", "");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    cextDirLister* l = fs->dirOpen(dir.c_str());
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->flags & cextDirLister::flagOpened);
    std::set<std::string> seen;
    for (; l->ok(); l->next()) {
        t_string name;
        l->getName(name);
        std::string n = name.c_str();
        seen.insert(n);
        if (n == "a.txt") {
            EXPECT_FALSE(l->isDir());
            EXPECT_EQ(l->getLength(), 5u);
            EXPECT_FALSE(l->isHidden());
        } else if (n == "sub") {
            EXPECT_TRUE(l->isDir());
        } else if (n == ".hidden") {
            EXPECT_TRUE(l->isHidden());
        }
    }
    // The set makes the check independent of the listing order. It also shows that "." and ".."
    // are not handed out as entries, although the flag below records that ".." was met.
    EXPECT_EQ(seen, (std::set<std::string>{"a.txt", ".hidden", "sub"}));
    EXPECT_TRUE(l->flags & cextDirLister::flagDotDotSeen);
    fs->dirClose(l);

    // A folder that cannot be opened still gives a lister, not null, so callers test ok() and must
    // close it all the same.
    cextDirLister* none = fs->dirOpen(path("missing").c_str());
    EXPECT_FALSE(none->ok());
    EXPECT_FALSE(none->flags & cextDirLister::flagOpened);
    fs->dirClose(none);
}

// The stdio-based lister learns kinds by opening entries as files.
class FixedNameLister : public cextDirListerBaseStdio {
public:
    std::string entry;
    void getName(t_string& name) override { name = entry.c_str(); }
    // The name is set by hand, so there is no end of a listing to report.
    bool ok() override { return true; }
};

TEST_F(FileSystem, StdioListerStats) {
    writeFile("f.bin", "abcdefg");
    FixedNameLister l;
    l.path = (dir + "/").c_str();
    l.entry = "f.bin";
    EXPECT_FALSE(l.isDir());
    EXPECT_EQ(l.getLength(), 7u);
    // The checks after this expect results worked out for the new name, not those already found
    // for f.bin.
    l.next();
    l.entry = "absent";
    // A name that cannot be opened as a file counts as a folder of length 0, even when nothing of
    // that name exists.
    EXPECT_TRUE(l.isDir());
    EXPECT_EQ(l.getLength(), 0u);
    EXPECT_FALSE(l.isHidden());
}

TEST(FileOpMetaData, FlagsAndDescription) {
    cextFileOpMetaData plain;
    cextFileOpMetaDataDescription d("loader", 5);
    // Reading through the base reference checks that the overrides are reached, since functions
    // such as openInTree take the metadata by base reference.
    cextFileOpMetaData const& base = d;
    EXPECT_EQ(plain.flags(), 0);
    EXPECT_STREQ(plain.description(), "");
    EXPECT_EQ(base.flags(), 5);
    EXPECT_STREQ(base.description(), "loader");
}

} // namespace

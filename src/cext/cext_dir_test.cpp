/*
 * Builds packed archives in memory, mounts them into a directory of the in-memory tree and reads
 * the entries back through "dizavo:" paths. addEntry writes entries through the same kinds of
 * layers that reading later undoes, so most cases are round trips, while the damaged ones are made
 * by altering or cutting valid bytes. Entries point into the byte vectors rather than copying
 * them, so a vector must live as long as its entries are read. The last tests work on the tree
 * directly and load the spectrum table from an entry in it.
 */
#include "cext/cext_dir.h"

#include <cstring>
#include <string>
#include <vector>

#include "cext/cext_fsm.h"
#include "cext/cext_ram.h"
#include "cext/cext_scrypt.h"
#include "cext/cext_stream.h"
#include "cext/test_support/file_system_test.h"
#include "cext/zlib_module.h"
#include "core/spectral_curve.h"
#include "core/spectrum_match_data.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the n low bytes of v, highest first: putBE(out, 0x10, 4) appends 0, 0, 0, 0x10.
void putBE(Bytes& out, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--)
        out.push_back((unsigned char)(v >> (8 * i)));
}

// Appends one archive entry, its data stored through the layers its flags ask for.
void addEntry(Bytes& archive, std::string const& path, std::string const& content, int flags,
              uint32_t value) {
    Bytes name(path.begin(), path.end());
    name.push_back(0);
    // The closing NUL is scrambled along with the name, so a reader finds the end only by
    // unscrambling. The name must be ready before addFlags, which receives it in its stored form.
    if (flags & 0x10) cext_scrypt::decrypt(name.data(), value, (unsigned long)name.size());
    char dummy = 0;
    cext_ram* ram = new cext_ram(&dummy, 0);
    // This use keeps the memory stream alive after the layer above it is deleted, so that its
    // bytes can still be copied out.
    ram->addUse();
    cext_object* w = ram->addFlags(flags, 2, reinterpret_cast<char const*>(name.data()), int(value), 6);
    w->writeBytes(content.data(), (unsigned long)content.size());
    // The writer may be the memory stream itself when no layer was added, and then it must not be
    // deleted here. A real layer is closed before the copy so that output it still holds reaches
    // the memory stream.
    if (w != ram) {
        w->close();
        delete w;
    }
    Bytes data(ram->data, ram->data + ram->dataLength);
    ram->releaseUse();

    archive.insert(archive.end(), {'V', 'X', 'A', 'R'});
    putBE(archive, uint32_t(flags), 4);
    // The value field exists only with flag 0x01. With 0x10 alone the reader takes the value as 0,
    // so such entries must be added with value 0.
    if (flags & 0x01) putBE(archive, value, 4);
    putBE(archive, data.size(), 8);
    archive.insert(archive.end(), name.begin(), name.end());
    archive.insert(archive.end(), data.begin(), data.end());
}

std::string readAll(char const* path) {
    cext_object* s = cext_fopen(path, "r");
    // The marker tells an entry that cannot be opened from one that is empty.
    if (!s) return "<none>";
    std::string out;
    char buf[1000];
    uint64_t n;
    while ((n = s->readBytes(buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    fclose(s);
    return out;
}

class RomDisk : public FileSystemTest {
protected:
    void SetUp() override {
        installModules(true);
        // Mounting below this directory gives the entries paths that begin with
        // "dizavo:wRomDisk/".
        disk = fs->getRootDir(0)->createSubDir("wRomDisk");
        ASSERT_NE(disk, nullptr);
    }
    cextDir* disk = nullptr;
};

} // namespace

TEST_F(RomDisk, EveryEntryKindReadsBack) {
    std::string big;
    // 50000 bytes are far more than the 1000-byte buffer in readAll, so each entry is read in many
    // steps.
    for (int i = 0; i < 50000; i++)
        big += char('a' + (i * 7) % 26);
    // The flags combine bits: 0x13 is scrambled data, zlib and a scrambled name (0x01 + 0x02 +
    // 0x10), and 0x19 has LZMA (0x08) in place of zlib.
    struct Case {
        char const* path;
        int flags;
        uint32_t value;
    } cases[] = {
        {"plain.txt", 0x00, 0},     {"z/zlib.txt", 0x02, 0}, {"l/lzma.bin", 0x08, 0},
        {"s/scr.dat", 0x01, 4321},  {"s/zs.dat", 0x03, 17},  {"n/named.dat", 0x10, 0},
        {"n/all.dat", 0x13, 99999}, {"n/lz.dat", 0x19, 123}, {"n/zero.dat", 0x11, 0},
    };
    Bytes archive;
    // Each content ends with its own path, so an entry that returned another one's data would not
    // compare equal.
    for (auto& c : cases)
        addEntry(archive, c.path, big + c.path, c.flags, c.value);
    ASSERT_EQ(disk->addArchive(archive.data(), archive.size()), 1);
    for (auto& c : cases) {
        std::string p = std::string("dizavo:wRomDisk/") + c.path;
        EXPECT_TRUE(readAll(p.c_str()) == big + c.path) << c.path;
    }
    // Scrambled names are listed by their plain file name, and data is not stored in the clear.
    cextDir* n = disk->find("n")->isDir();
    ASSERT_NE(n, nullptr);
    EXPECT_NE(n->find("all.dat"), nullptr);
    // Entries match by the part after the last separator only; the directories of the stored path
    // are separate entries in the tree.
    EXPECT_EQ(n->find("n/all.dat"), nullptr);
    std::string raw(archive.begin(), archive.end());
    EXPECT_EQ(raw.find("all.dat"), std::string::npos);
    EXPECT_NE(raw.find("plain.txt"), std::string::npos);
    // The 9 is the length of "s/scr.dat", which was appended to the content.
    EXPECT_EQ(disk->find("s")->isDir()->find("scr.dat")->getLength(), big.size() + 9);
}

TEST_F(RomDisk, PathsDirectoriesAndOpenTypes) {
    Bytes archive;
    addEntry(archive, "a/b/c.dat", "hello", 0, 0);
    ASSERT_EQ(disk->addArchive(archive.data(), archive.size()), 1);
    cextDirEntry* a = disk->find("a");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->isDir(), nullptr);
    cextDirEntry* b = a->isDir()->find("b");
    ASSERT_NE(b, nullptr);
    cextDirEntry* c = nullptr;
    // The listing hands out the first entry and then null, as b holds nothing but c.dat.
    b->isDir()->listGetFirstFile(c);
    ASSERT_NE(c, nullptr);
    t_string name;
    c->name(name);
    EXPECT_STREQ(name.c_str(), "c.dat");
    b->isDir()->listGetNextFile(c);
    EXPECT_EQ(c, nullptr);

    EXPECT_EQ(readAll("dizavo:wRomDisk/a/b/c.dat"), "hello");
    // A file entry ignores the rest of the path, so text after its name does not stop it from
    // opening.
    EXPECT_EQ(readAll("dizavo:wRomDisk/a/b/c.dat/more/text"), "hello");
    EXPECT_EQ(readAll("dizavo:wRomDisk/a/b/d.dat"), "<none>");
    EXPECT_EQ(cext_fopen("dizavo:wRomDisk/a/b/c.dat", "w"), nullptr);
    // Entries open for type 1 only, so type 2 gives null.
    EXPECT_EQ(fs->fopen("dizavo:wRomDisk/a/b/c.dat", 2, cextFileOpMetaData()), nullptr);

    // A second archive whose path runs through a file fails.
    Bytes second;
    addEntry(second, "a/b/c.dat/x", "no", 0, 0);
    // The walk finds c.dat where it needs a directory, and findOrCreateSubDirs gives null instead
    // of replacing the file.
    EXPECT_EQ(disk->addArchive(second.data(), second.size()), 0);
}

TEST_F(RomDisk, DamagedArchivesFailCleanly) {
    Bytes sixteen(16, 'x');
    // Sixteen bytes are too few for any entry, so even this filler counts as an empty archive and
    // succeeds without adding anything.
    EXPECT_EQ(disk->addArchive(sixteen.data(), sixteen.size()), 1);
    EXPECT_EQ(disk->first, nullptr);

    Bytes good;
    addEntry(good, "f.dat", "0123456789", 0, 0);

    Bytes cut(good.begin(), good.end() - 1); // data runs past the end
    // The data starts at 22 and claims 10 bytes, but only 31 - 22 = 9 remain.
    EXPECT_EQ(disk->addArchive(cut.data(), cut.size()), 0);
    EXPECT_EQ(disk->first, nullptr);

    Bytes magic = good;
    magic[0] = 'W';
    EXPECT_EQ(disk->addArchive(magic.data(), magic.size()), 0);

    // A length whose sum with the position wraps around 64 bits.
    Bytes wrap = good;
    // Without a value field the length occupies bytes 8 to 15, after the magic and the flags.
    for (int i = 8; i < 16; i++)
        wrap[i] = 0xFF;
    EXPECT_EQ(disk->addArchive(wrap.data(), wrap.size()), 0);
    EXPECT_EQ(disk->first, nullptr);

    // A name with no NUL before the end of the archive.
    Bytes noNul = {'V', 'X', 'A', 'R', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
    EXPECT_EQ(disk->addArchive(noNul.data(), noNul.size()), 0);
    // The same for a scrambled name: no byte matches its keystream byte.
    Bytes scr = {'V', 'X', 'A', 'R', 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0};
    RandomizerCharStream k(0);
    // Each byte unscrambles to 'q', so the search runs through all eight bytes without meeting a
    // NUL.
    for (int i = 0; i < 8; i++)
        scr.push_back((unsigned char)(k.next() ^ 'q'));
    EXPECT_EQ(disk->addArchive(scr.data(), scr.size()), 0);
    // A header cut inside its length field.
    Bytes shortHeader = {'V', 'X', 'A', 'R', 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0};
    // Flag 1 adds a value field, so 12 of the 17 bytes are used before the length, which finds 5
    // of its 8 bytes.
    EXPECT_EQ(disk->addArchive(shortHeader.data(), shortHeader.size()), 0);
    EXPECT_EQ(disk->first, nullptr);

    // Entries before a damaged one stay mounted.
    Bytes two = good;
    // The first entry fills bytes 0 to 31 and is mounted before the cut one after it is parsed.
    two.insert(two.end(), cut.begin(), cut.end());
    EXPECT_EQ(disk->addArchive(two.data(), two.size()), 0);
    EXPECT_EQ(readAll("dizavo:wRomDisk/f.dat"), "0123456789");
}

TEST_F(RomDisk, ScrambledEntriesWithKeysNearTheTopMount) {
    // Entry values come from the archive, so any 32-bit key must mount and read without stepping
    // the keystream through billions of bytes.
    Bytes archive;
    addEntry(archive, "top/plain.dat", "scrambled data", 0x01, 0xFFFFFFFFu);
    addEntry(archive, "top/named.dat", "scrambled name and data", 0x11, 0xFFFFFFFEu);
    addEntry(archive, "top/packed.dat", std::string(5000, 'z'), 0x13, 0xFFFFFF01u);
    ASSERT_EQ(disk->addArchive(archive.data(), archive.size()), 1);
    EXPECT_EQ(readAll("dizavo:wRomDisk/top/plain.dat"), "scrambled data");
    EXPECT_EQ(readAll("dizavo:wRomDisk/top/named.dat"), "scrambled name and data");
    EXPECT_EQ(readAll("dizavo:wRomDisk/top/packed.dat"), std::string(5000, 'z'));

    // A damaged entry: a name scrambled at one key, stored with another near the top, so no
    // plain NUL turns up. The mount fails cleanly and at once.
    Bytes damaged;
    addEntry(damaged, "x.dat", "abc", 0x11, 12345);
    // Flag 0x01 places the value at bytes 8 to 11, so this changes the key from 12345 to
    // 0xFFFFFFFF while the name bytes stay as they were.
    for (int i = 8; i < 12; i++)
        damaged[i] = 0xFF;
    cextDir* other = fs->getRootDir(0)->createSubDir("other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->addArchive(damaged.data(), damaged.size()), 0);
}

TEST_F(RomDisk, DirectoryOperations) {
    cextDir* d = disk->createSubDir("d");
    ASSERT_NE(d, nullptr);
    d->createRomEntry("x", "abc", 3, 0, 0);
    // Creating "d" again removes the old directory together with its entry x, so the new one
    // starts empty. The old pointer d must not be used after this.
    cextDir* again = disk->createSubDir("d");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(disk->find("d"), again);
    EXPECT_EQ(again->first, nullptr);
    // A name with a slash and an empty name are both refused by the file name check, before any
    // directory is made.
    EXPECT_EQ(disk->createSubDir("x/y"), nullptr);
    EXPECT_EQ(disk->createSubDir(""), nullptr);
    EXPECT_EQ(disk->removeFile(again), 0);
    EXPECT_EQ(disk->find("d"), nullptr);
}

TEST_F(RomDisk, SpectrumInitReadsTheMatchingTable) {
    // No table is in the tree yet, so the load reports 0 and the tables still hold zeros.
    EXPECT_EQ(spectrum_init(), 0);
    EXPECT_EQ(spectral_curve::cie_colour_match[35][1], 0.0f);
    EXPECT_EQ(sc_samples::quickToXYZConversionTable[5][1], 0.0f);

    disk->createRomEntry("SpectrumMatch.dat", spectrum_match_data, 971, 0, 0);
    EXPECT_EQ(spectrum_init(), 0); // one byte short
    EXPECT_EQ(spectral_curve::cie_colour_match[35][1], 0.0f);

    // The full table is appended behind the short one of the same name and becomes visible to
    // find() only once the first is removed.
    disk->createRomEntry("SpectrumMatch.dat", spectrum_match_data, spectrum_match_data_size, 0, 0);
    disk->removeFile(disk->find("SpectrumMatch.dat")); // the short one was found first
    ASSERT_EQ(spectrum_init(), 1);
    EXPECT_FLOAT_EQ(spectral_curve::cie_colour_match[35][0], 0.5121f);
    EXPECT_FLOAT_EQ(spectral_curve::cie_colour_match[0][2], 0.0065f);
    // This conversion table was zero before, so a nonzero value shows that a successful load fills
    // it as well as the matching table.
    EXPECT_NE(sc_samples::quickToXYZConversionTable[5][1], 0.0f);
    EXPECT_FLOAT_EQ(cie_sRGBsystem.yGreen, 0.60f);
}

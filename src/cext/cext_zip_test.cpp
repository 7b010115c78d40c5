/*
 * Checks the zlib and LZMA layers, their container form and the buffered reader by writing data,
 * reading it back and comparing. The fixture's pack() compresses into a cext_ram and hands back
 * the stored bytes, and open() puts a reading layer over such bytes, so a test can cut or patch
 * them in between. Flag 0x02 picks zlib and 0x08 LZMA. Bytes 0 to 7 of a container are the length
 * and the compressed data starts at byte 8, which the patched indexes rely on. SetUp installs the
 * modules first, since without them addFlags gives no layer.
 */
#include "cext/cext_zip.h"

#include <cstring>
#include <vector>

#include "cext/cext_buffered.h"
#include "cext/cext_dir.h"
#include "cext/cext_fsm.h"
#include "cext/cext_ram.h"
#include "cext/test_support/file_system_test.h"
#include "cext/zlib_module.h"

#include <gtest/gtest.h>

namespace {

std::vector<unsigned char> sample(size_t n, unsigned seed) {
    // Half compressible text, half noise.
    std::vector<unsigned char> v(n);
    uint32_t x = seed * 2654435761u + 1;
    // The generator wraps modulo 2^32 and depends on the seed alone, so a failing case has the
    // same bytes on every run.
    for (size_t i = 0; i < n; i++) {
        x = x * 1664525u + 1013904223u;
        // Blocks of 4096 bytes alternate: bytes 0 to 4095 repeat the nine letters, 4096 to 8191
        // are the generator's top bytes, and so on. A 5000-byte sample is therefore 4096 of text
        // and 904 of noise.
        v[i] = (i / 4096) % 2 ? (unsigned char)(x >> 24) : (unsigned char)("abcabdxyz"[i % 9]);
    }
    return v;
}

class Layers : public FileSystemTest {
protected:
    void SetUp() override { installModules(true); }

    // Writes data through the container of the given flags in chunks of the
    // given size and returns the stored bytes.
    std::vector<unsigned char> pack(std::vector<unsigned char> const& data, int flags, size_t chunk) {
        char dummy = 0;
        cext_ram* ram = new cext_ram(&dummy, 0);
        // The extra use keeps the ram alive past the deletion of the layer, as its bytes are
        // copied out only after that.
        ram->addUse();
        cext_object* w = ram->addFlags(flags, 2, nullptr, 0, 6);
        EXPECT_NE(w, nullptr);
        for (size_t at = 0; at < data.size(); at += chunk) {
            size_t n = std::min(chunk, data.size() - at);
            EXPECT_EQ(w->writeBytes(data.data() + at, n), n);
        }
        // The length field holds a placeholder until close() fills it in, so the stored bytes are
        // complete only from here on.
        w->close();
        delete w;
        std::vector<unsigned char> out(ram->data, ram->data + ram->dataLength);
        ram->releaseUse();
        return out;
    }

    // A layer that refuses its data still comes back as an object, with ok() false. The caller
    // deletes the result.
    cext_object* open(std::vector<unsigned char>& stored, int flags) {
        cext_ram* ram = new cext_ram(stored.data(), (unsigned long)stored.size());
        return ram->addFlags(flags, 1, nullptr, 0, -1);
    }
};

} // namespace

TEST_F(Layers, ContainersRoundTripAnySizeAndChunking) {
    for (int flags : {0x02, 0x08}) {
        for (size_t n : {size_t(0), size_t(1), size_t(5000), size_t(300000)}) {
            auto data = sample(n, unsigned(n));
            for (size_t chunk : {size_t(1) << 30, size_t(777)}) {
                // Small chunks become 65549 bytes on the large sample, 13 more than the LZMA
                // layer's inputSize, so 300000 bytes go in as four full writes and one of 37804.
                if (n > 5000 && chunk < 1000) chunk = 65536 + 13;
                auto stored = pack(data, flags, chunk);
                ASSERT_GE(stored.size(), 8u);
                uint64_t len = 0;
                for (int i = 0; i < 8; i++)
                    len = (len << 8) | stored[i];
                EXPECT_EQ(len, n);
                // An empty sample is sure of only the 8 length bytes checked above, so byte 8 is
                // looked at only when there is data.
                if (flags == 0x02 && n > 0) {
                    EXPECT_EQ(stored[8], 0x78); // RFC 1950 header
                }
                // About half of the large sample is repeating text, so it must shrink; for 1 byte
                // the length field alone is already longer than the data.
                if (n == 300000) {
                    EXPECT_LT(stored.size(), n);
                }
                cext_object* r = open(stored, flags);
                ASSERT_NE(r, nullptr);
                EXPECT_TRUE(r->ok());
                EXPECT_EQ(r->length(), n);
                // Ten spare bytes keep data() on real storage when n is 0.
                std::vector<unsigned char> back(n + 10);
                EXPECT_EQ(r->readBytes(back.data(), (unsigned long)n), n)
                    << flags << " " << n << " " << chunk;
                back.resize(n);
                EXPECT_TRUE(back == data) << flags << " " << n << " " << chunk;
                delete r;
            }
        }
    }
}

TEST_F(Layers, ReadingInSmallPiecesAndSeeking) {
    auto data = sample(100000, 3);
    for (int flags : {0x02, 0x08}) {
        auto stored = pack(data, flags, 100000);
        cext_object* r = open(stored, flags);
        std::vector<unsigned char> back(100000);
        size_t at = 0;
        // This makes 300 reads of 333 bytes and a last one of 100, so the decoder must keep its
        // state between calls.
        while (at < back.size()) {
            size_t n = std::min<size_t>(333, back.size() - at);
            ASSERT_EQ(r->readBytes(&back[at], (unsigned long)n), n);
            at += n;
        }
        EXPECT_TRUE(back == data);
        unsigned char b[10];
        // The place is 100000 here, so this seek goes backwards too.
        r->seek((unsigned long)500);
        ASSERT_EQ(r->readBytes(b, 10), 10u);
        EXPECT_EQ(std::memcmp(b, &data[500], 10), 0);
        r->seek((unsigned long)200); // backwards: restarts the source
        EXPECT_EQ(r->tell(), 200u);
        ASSERT_EQ(r->readBytes(b, 10), 10u);
        EXPECT_EQ(std::memcmp(b, &data[200], 10), 0);
        // Mode 2 counts back from the end: 100000 - 20 = 99980.
        r->seek(20, 2);
        EXPECT_EQ(r->tell(), 99980u);
        EXPECT_EQ(r->get(), data[99980]);
        delete r;
    }
}

TEST_F(Layers, PlainZlibLayerLengthAndReread) {
    auto data = sample(70000, 9);
    auto stored = pack(data, 0x02, 70000);
    // The plain layer over the bytes after the length field: the length is
    // found by reading, and the data can be read again afterwards.
    cext_ram* ram = new cext_ram(stored.data() + 8, (unsigned long)stored.size() - 8);
    cext_szip* z = new cext_szip(ram, 1, -1);
    unsigned char b[4];
    ASSERT_EQ(z->readBytes(b, 4), 4u);
    // Finding the length means decoding to the end, yet the place stays 4 and the next read must
    // go on with data[4].
    EXPECT_EQ(z->length(), 70000u);
    EXPECT_EQ(z->tell(), 4u);
    ASSERT_EQ(z->readBytes(b, 4), 4u);
    EXPECT_EQ(std::memcmp(b, &data[4], 4), 0);
    delete z;
}

TEST_F(Layers, AddFlagsChoices) {
    char buf[4] = {};
    cext_ram* ram = new cext_ram(buf, 4);
    EXPECT_EQ(ram->addFlags(0, 1, nullptr, 0, -1), ram);
    // With the base cleared addFlags gives null for zlib and the ram stays with the caller, which
    // deletes it. SetUp installs the modules again before the next test.
    ModulesList::setBase(nullptr);
    EXPECT_EQ(ram->addFlags(0x02, 1, nullptr, 0, -1), nullptr);
    delete ram;
}

TEST_F(Layers, DamagedContainerReadsShort) {
    auto data = sample(50000, 4);
    for (int flags : {0x02, 0x08}) {
        auto stored = pack(data, flags, 50000);
        // The length field survives the cut and still promises 50000 bytes, so the shortage shows
        // only while decoding.
        stored.resize(stored.size() / 2);
        cext_object* r = open(stored, flags);
        std::vector<unsigned char> back(50000);
        EXPECT_LT(r->readBytes(back.data(), 50000), 50000u);
        delete r;
    }
    // An LZMA header claiming a huge dictionary for a short entry is not taken at its word.
    auto stored = pack(sample(100, 5), 0x08, 100);
    stored[9] = stored[10] = stored[11] = stored[12] = 0xFF;
    cext_object* r = open(stored, 0x08);
    unsigned char b[100];
    EXPECT_EQ(r->readBytes(b, 100), 100u);
    delete r;
}

TEST_F(Layers, LzmaDictionaryBeyondTheCapIsRefused) {
    // The container: 8 bytes of length (high byte first), then the 5-byte properties (dictionary
    // in bytes 1-4, low byte first).
    auto good = pack(sample(3000, 7), 0x08, 3000);
    const uint64_t unknown = ~uint64_t(0);
    struct Case {
        uint64_t length;
        uint32_t dictionary;
        bool accepted;
    } cases[] = {
        {unknown, 0xFFFFFFFFu, false},           // no length: the header's word is all there is
        {uint64_t(5) << 30, 0xFFFFFFFFu, false}, // a claimed length of 5 GB does not make it true
        {uint64_t(5) << 30, cext_7zip::maxDictionary + 1, false},
        {uint64_t(5) << 30, cext_7zip::maxDictionary, true},
        {3000, 0xFFFFFFFFu, true}, // a known short length caps the dictionary to the data
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> stored = good;
        for (int i = 0; i < 8; i++)
            stored[i] = (unsigned char)(c.length >> (56 - 8 * i));
        // The cap, 0x04000000, is stored as 00 00 00 04, and one above it as 01 00 00 04.
        for (int i = 0; i < 4; i++)
            stored[9 + i] = (unsigned char)(c.dictionary >> (8 * i));
        cext_object* r = open(stored, 0x08);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->ok(), c.accepted) << c.length << " " << c.dictionary;
        unsigned char b[100];
        // The 100 bytes asked for lie within the 3000 really stored, so an accepted layer delivers
        // them even when the header claims 5 GB.
        EXPECT_EQ(r->readBytes(b, 100), c.accepted ? 100u : 0u) << c.length << " " << c.dictionary;
        delete r;
    }
}

TEST_F(Layers, RomEntryWithARefusedLayerDoesNotOpen) {
    auto stored = pack(sample(100, 8), 0x08, 100);
    for (int i = 0; i < 8; i++)
        stored[i] = 0xFF; // unknown length
    stored[9] = stored[10] = stored[11] = stored[12] = 0xFF;
    cextDir* root = fs->getRootDir(0);
    ASSERT_NE(root, nullptr);
    cextDirEntry* bad = root->createRomEntry("bad.dat", stored.data(), stored.size(), 0x08, 0);
    ASSERT_NE(bad, nullptr);
    struct NoMetadata : cextFileOpMetaData {
    } metadata;
    // The layer alone would come back as an object with ok() false; opening through the entry must
    // turn that into null.
    EXPECT_EQ(bad->createStream("", 1, metadata), nullptr);
    auto fine = pack(sample(100, 8), 0x08, 100);
    cextDirEntry* good = root->createRomEntry("good.dat", fine.data(), fine.size(), 0x08, 0);
    ASSERT_NE(good, nullptr);
    cext_object* r = good->createStream("", 1, metadata);
    ASSERT_NE(r, nullptr);
    unsigned char b[100];
    EXPECT_EQ(r->readBytes(b, 100), 100u);
    r->addUse();
    r->releaseUse();
}

TEST_F(Layers, BufferedReader) {
    auto data = sample(1000, 6);
    cext_ram* ram = new cext_ram(data.data(), 1000);
    cext_object* b = fs->createFileBuffer(ram, 64);
    std::vector<unsigned char> back(1000);
    ASSERT_EQ(b->readBytes(&back[0], 10), 10u);
    // This read starts 10 bytes into the data and is longer than the 64-byte buffer, so one
    // filling cannot serve it.
    ASSERT_EQ(b->readBytes(&back[10], 100), 100u);
    ASSERT_EQ(b->readBytes(&back[110], 890), 890u);
    EXPECT_TRUE(back == data);
    b->seek((unsigned long)5);
    EXPECT_EQ(b->get(), data[5]);
    // Places count what was handed out, not what the buffer has read ahead.
    b->seek((unsigned long)0);
    ASSERT_EQ(b->readBytes(&back[0], 3), 3u);
    EXPECT_EQ(b->tell(), 3u);
    EXPECT_EQ(b->skipBytes(10), 10u);
    EXPECT_EQ(b->tell(), 13u);
    EXPECT_EQ(b->get(), data[13]);
    EXPECT_EQ(b->tell(), 14u);
    EXPECT_EQ(b->length(), 1000u);
    // The buffer is for reading: a write takes nothing and reports 0 bytes.
    EXPECT_EQ(b->writeBytes("x", 1), 0u);
    delete b;
    // Without an inner stream there is still an object to delete, and ok() tells that it is
    // unusable.
    cext_object* none = fs->createFileBuffer(nullptr, 64);
    EXPECT_FALSE(none->ok());
    delete none;
}

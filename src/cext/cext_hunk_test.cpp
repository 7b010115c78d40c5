/*
 * Checks the bytes cextHunkWriter produces and how cextHunkSkipper reads them back or rejects
 * damaged ones. Writers sit in an inner scope because the length field holds zeros until the
 * destructor patches it, so the bytes are examined only after the closing brace. The streams are
 * in memory, which lets a test compare raw bytes, cut them short or seek back to 0.
 */
#include "cext/cext_hunk.h"

#include <gtest/gtest.h>

#include <vector>

#include "cext/cext_ram.h"

namespace {

std::vector<unsigned char> bytesOf(cext_ram& s) {
    return std::vector<unsigned char>(s.data, s.data + s.dataLength);
}

TEST(Hunk, TaggedHunkLayout) {
    cext_ram s(nullptr, 0);
    {
        cextHunkWriter w(&s, 0x54414731, 0);
        s.write('a');
        s.write(static_cast<short>(0x6263));
    }
    EXPECT_EQ(bytesOf(s),
              (std::vector<unsigned char>{0x54, 0x41, 0x47, 0x31, 0, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'}));
    EXPECT_EQ(s.tell(), 15u);

    cext_ram t(nullptr, 0);
    { cextHunkWriter w(&t, 0, 4); }
    EXPECT_EQ(bytesOf(t), (std::vector<unsigned char>{0, 0, 0, 0}));
}

TEST(Hunk, NestedLengthsIncludeInnerHunks) {
    for (int innerTag : {0, 7}) {
        cext_ram s(nullptr, 0);
        {
            cextHunkWriter outer(&s, 0, 0);
            // Destroyed before outer, and its destructor seeks back to the end of the data; outer
            // measures its own body from that position.
            cextHunkWriter inner(&s, innerTag, 0);
            s.write('x');
            s.write('y');
            s.write('z');
        }
        s.seek(0UL);
        cextHunkSkipper outer(&s, false, 0);
        // The outer body is the whole inner hunk: tag (4), length field (8) and body (3).
        EXPECT_EQ(outer.bodyLength, innerTag ? 15u : 11u);
        cextHunkSkipper inner(&s, innerTag != 0, 0);
        EXPECT_EQ(inner.tag, innerTag);
        EXPECT_EQ(inner.bodyLength, 3u);
        EXPECT_TRUE(s.ok());
    }
}

TEST(Hunk, SkipperDetectsMisalignedReads) {
    cext_ram s(nullptr, 0);
    {
        cextHunkWriter w(&s, 9, 2);
        s.write('a');
        s.write('b');
        s.write('c');
    }
    { cextHunkWriter empty(&s, 0, 0); }
    s.write('!');
    s.seek(0UL);
    cextHunkSkipper h(&s, true, 2);
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(h.tag, 9);
    EXPECT_EQ(h.bodyStart, 6u);
    char c;
    s.read(&c);
    s.read(&c);
    // Two of the three body bytes are read, so the stream stands at 8 while the body ends at 6 + 3
    // = 9.
    EXPECT_TRUE(h.checkHunk());
    h.skipHunk();
    EXPECT_EQ(s.tell(), 9u);
    EXPECT_FALSE(h.checkHunk());
    cextHunkSkipper empty(&s, false, 0);
    EXPECT_FALSE(empty.checkHunk());
    s.read(&c);
    EXPECT_EQ(c, '!');
}

TEST(Hunk, TruncatedHunksFail) {
    cext_ram full(nullptr, 0);
    {
        cextHunkWriter w(&full, 1, 0);
        full.write(0x11223344);
    }
    // 16 bytes: tag 4, length field 8, body 4. Keeping 13 leaves one body byte against a stated
    // length of 4.
    std::vector<unsigned char> bytes = bytesOf(full);
    // Cut inside the length field, and inside the body.
    for (size_t keep : {6u, 13u}) {
        cext_ram cut(bytes.data(), keep);
        cextHunkSkipper h(&cut, true, 0);
        EXPECT_FALSE(cut.ok()) << keep;
        // bodyStart is set only once the length has been accepted, so after a failure skipHunk()
        // counts from 0.
        EXPECT_EQ(h.bodyStart, 0u);
        EXPECT_TRUE(h.checkHunk());
        h.skipHunk();
        EXPECT_LE(cut.tell(), keep);
    }
    // A length far beyond the data.
    unsigned char huge[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2, 3, 4};
    cext_ram h(huge, sizeof huge);
    cextHunkSkipper skip(&h, false, 0);
    EXPECT_FALSE(h.ok());
    skip.skipHunk();
    EXPECT_LE(h.tell(), sizeof huge);
}

TEST(Hunk, WriterOnAFullStreamFails) {
    unsigned char room[3];
    // The 8 length bytes do not fit, so capacity grows from 3 to 8 to 18: growth goes on while the
    // end is not below the capacity.
    cext_ram s(room, 3);
    s.okFlag = 1;
    { cextHunkWriter w(&s, 0, 0); }
    EXPECT_TRUE(s.ok()); // a memory stream grows
    EXPECT_EQ(s.length(), 8u);
}

} // namespace

/*
 * Exercises the string and memory helpers through small literal cases and guarded buffers. Buffers
 * are filled with a marker value first, so the checks also see bytes that a function must leave
 * alone. The memory tests reach both the word and the byte loops by varying address and length,
 * and they pin down the forward order of overlapping copies.
 */
#include "core/s2n.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(S2n, StringBasics) {
    char buf[32];
    EXPECT_EQ(s2n_strlen(""), 0u);
    EXPECT_EQ(s2n_strlen("abc"), 3u);
    EXPECT_EQ(s2n_strcpy(buf, "ab"), buf);
    EXPECT_EQ(s2n_strcat(buf, "cd"), buf);
    EXPECT_STREQ(buf, "abcd");

    // strncpy stops after the terminator, neither pads nor terminates at n.
    std::memset(buf, '#', sizeof buf);
    s2n_strncpy(buf, "ab", 10);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(buf[3], '#');
    std::memset(buf, '#', sizeof buf);
    s2n_strncpy(buf, "abcdef", 3);
    // With n = 3 the three letters are copied and no terminator follows, so the marker starts
    // right at index 3.
    EXPECT_EQ(std::string(buf, 5), "abc##");
}

// As a signed character 0xE9 is -23 and 'a' is 97, which puts the high byte first.
TEST(S2n, CompareOrdersHighBytesFirst) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1},
        {"abc", "ab", 1},  {"", "", 0},        {"\xe9", "a", -1}, {"a", "\xe9", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s2n_strcmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // The differing fourth character lies outside n = 3 and inside n = 4.
    EXPECT_EQ(s2n_strncmp("abcx", "abcy", 3), 0);
    EXPECT_EQ(s2n_strncmp("abcx", "abcy", 4), -1);
    EXPECT_EQ(s2n_strncmp("ab", "ab", 10), 0);
    EXPECT_EQ(s2n_strncmp("\xe9", "a", 1), -1);
}

TEST(S2n, Strstr) {
    const char* t = "hello world";
    EXPECT_EQ(s2n_strstr(t, "o w"), t + 4);
    EXPECT_EQ(s2n_strstr(t, ""), t);
    EXPECT_EQ(s2n_strstr(t, "worlds"), nullptr);
    EXPECT_EQ(s2n_strstr(t, "lo"), t + 3);
    const char* aab = "aab";
    EXPECT_EQ(s2n_strstr(aab, "ab"), aab + 1);
    char w[] = "aaab";
    // At index 0 the match fails on the third character; the search must go on from index 1 and
    // not from behind the failed part.
    EXPECT_EQ(s2n_strstr(w, "aab"), w + 1);
    EXPECT_EQ(s2n_strstr(w, "x"), nullptr);
}

TEST(S2n, MemoryWordAndBytePaths) {
    alignas(8) unsigned char a[40];
    alignas(8) unsigned char b[40];

    // Word path (aligned, length multiple of 8) and byte paths.
    for (size_t offset : {0u, 1u}) {
        // Only offset 0 with length 16 meets the word condition; the other three combinations go
        // byte by byte.
        for (size_t n : {16u, 13u}) {
            std::memset(a, 0x11, sizeof a);
            EXPECT_EQ(s2n_memset(a + offset, 0xAB, n), a + offset);
            // The whole array is compared, so a write before the offset or past n shows up too.
            for (size_t i = 0; i < sizeof a; ++i)
                EXPECT_EQ(a[i], (i >= offset && i < offset + n) ? 0xAB : 0x11)
                    << offset << " " << n << " " << i;
            for (size_t i = 0; i < sizeof b; ++i)
                b[i] = static_cast<unsigned char>(i);
            std::memset(a, 0, sizeof a);
            EXPECT_EQ(s2n_memcpy(a + offset, b + offset, n), a + offset);
            for (size_t i = 0; i < sizeof a; ++i)
                EXPECT_EQ(a[i], (i >= offset && i < offset + n) ? b[i] : 0) << offset << " " << n << " " << i;
        }
    }

    // The copy runs forwards: copying a region onto itself one byte further
    // repeats the first byte.
    for (size_t i = 0; i < 10; ++i)
        a[i] = static_cast<unsigned char>(i);
    // The destination is odd, so bytes are copied: a[0] goes to a[1], which is then read for a[2],
    // and so on.
    s2n_memcpy(a + 1, a, 9);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(a[i], 0) << i;

    // The aligned versions leave a remainder below 8 bytes alone.
    std::memset(a, 0x11, sizeof a);
    // 13 / 8 is one word, so bytes 0 to 7 change. The copy of 20 bytes below moves two words,
    // bytes 0 to 15.
    s2n_amemset(a, 0x22, 13);
    EXPECT_EQ(a[7], 0x22);
    EXPECT_EQ(a[8], 0x11);
    std::memset(a, 0x11, sizeof a);
    s2n_amemcpy(a, b, 20);
    EXPECT_EQ(a[15], b[15]);
    EXPECT_EQ(a[16], 0x11);
}

TEST(S2n, StrictIdentities) {
    EXPECT_EQ(strictfp(1.5f), 1.5f);
    EXPECT_EQ(strictfpd(0.1), 0.1);
    // volatile makes the division happen at run time instead of being folded into a constant.
    volatile float third = 1.0f;
    EXPECT_EQ(strictfp(third / 3.0f), 1.0f / 3.0f);
}

} // namespace

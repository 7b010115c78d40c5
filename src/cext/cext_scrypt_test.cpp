#include "cext/cext_scrypt.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "cext/cext_ram.h"
#include "cext/flint.h"

#include <gtest/gtest.h>

TEST(Flint, ArithmeticAndNormalisation) {
    flint32 three = flint32::fromInt(3), four = flint32::fromInt(4);
    EXPECT_EQ((three * four).toInt(), 12);
    EXPECT_EQ((four / flint32::fromInt(2)).toInt(), 2);
    EXPECT_EQ((three + four).toInt(), 7);
    EXPECT_EQ((three - four).toInt(), -1);
    EXPECT_TRUE(three < four);
    EXPECT_FALSE(four < three);
    EXPECT_EQ(flint32::fromInt(1).mantissa(), 1 << 30);
    EXPECT_EQ(flint32::fromInt(-1).mantissa(), INT32_MIN);
    EXPECT_TRUE((three - three).isZero());
    EXPECT_EQ((three - three).exponent(), INT32_MIN);
    EXPECT_TRUE((three / flint32()).isZero());
    // 0.5 + 0.25 scaled back to an integer.
    flint32 q = flint32::fromInt(1) / flint32::fromInt(4) + flint32::fromInt(1) / flint32::fromInt(2);
    EXPECT_EQ((q * flint32::fromInt(1000)).toInt(), 750);
}

TEST(Keystream, OffsetSkipsIntoTheSameStream) {
    RandomizerCharStream from0(0);
    std::vector<uint8_t> ks(2000);
    for (auto& b : ks)
        b = from0.next();
    for (uint64_t off : {1u, 3u, 4u, 5u, 999u}) {
        RandomizerCharStream k(off);
        for (uint64_t i = off; i < ks.size(); i++)
            ASSERT_EQ(k.next(), ks[i]) << off << " " << i;
    }
    // Not a constant or short-period stream, and every byte of a word varies.
    int distinct[4][256] = {};
    for (size_t i = 0; i < ks.size(); i++)
        distinct[i % 4][ks[i]] = 1;
    for (auto& d : distinct) {
        int n = 0;
        for (int v : d)
            n += v;
        EXPECT_GT(n, 100);
    }
}

TEST(Keystream, LongSkipsJumpToTheSteppedPosition) {
    // Skips long enough to be jumped over must land where stepping byte by byte lands, from a
    // fresh generator, from one in mid-word and from one already far along.
    RandomizerCharStream stepped(0);
    uint64_t at = 0;
    for (uint64_t target :
         {uint64_t(16383), uint64_t(16384), uint64_t(16389), uint64_t(70001), uint64_t(1000003)}) {
        while (at < target) {
            stepped.next();
            at++;
        }
        RandomizerCharStream fresh(target);
        RandomizerCharStream fromMiddle(3);
        fromMiddle.skip(target - 3);
        RandomizerCharStream fromFar(target > 20000 ? 20000 : 0);
        fromFar.skip(target > 20000 ? target - 20000 : target);
        RandomizerCharStream probe = stepped;
        for (int i = 0; i < 400; i++) {
            uint8_t const want = probe.next();
            ASSERT_EQ(fresh.next(), want) << target << " " << i;
            ASSERT_EQ(fromMiddle.next(), want) << target << " " << i;
            ASSERT_EQ(fromFar.next(), want) << target << " " << i;
        }
    }
}

TEST(Keystream, KeysNearTheTopStartAtOnce) {
    // Any 32-bit key (an archive entry's value, a derived key) starts its keystream without
    // stepping through it; a restart behind the cursor of a scrambled layer costs the same.
    auto const start = std::chrono::steady_clock::now();
    RandomizerCharStream a(0xFFFFFFFFu + uint64_t(0xFFFFFFFFu));
    RandomizerCharStream b(0xFFFFFFFFu + uint64_t(0xFFFFFFFFu) - 7);
    for (int i = 0; i < 7; i++)
        b.next();
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(a.next(), b.next()) << i;
    char text[] = "scrambled far along";
    char copy[sizeof text];
    std::memcpy(copy, text, sizeof text);
    cext_scrypt::decrypt(text, 0xFFFFFFF1u, sizeof text);
    EXPECT_NE(std::memcmp(text, copy, sizeof text), 0);
    cext_scrypt::decrypt(text, 0xFFFFFFF1u, sizeof text);
    EXPECT_EQ(std::memcmp(text, copy, sizeof text), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
}

TEST(Keystream, DecryptTwiceRestores) {
    char text[] = "The quick brown fox";
    char copy[sizeof text];
    std::memcpy(copy, text, sizeof text);
    cext_scrypt::decrypt(text, 1234, sizeof text);
    EXPECT_NE(std::memcmp(text, copy, sizeof text), 0);
    cext_scrypt::decrypt(text, 1234, sizeof text);
    EXPECT_EQ(std::memcmp(text, copy, sizeof text), 0);
    cext_scrypt::decrypt(text, 1234, 0);
    EXPECT_EQ(std::memcmp(text, copy, sizeof text), 0);
}

TEST(Keystream, RepassAndNames) {
    // A name scrambled with its NUL at seed 77 unscrambles back, and repass
    // reads it up to its plain NUL.
    char const plain[] = "dir/file.txt";
    char stored[sizeof plain];
    std::memcpy(stored, plain, sizeof plain);
    cext_scrypt::decrypt(stored, 77, sizeof plain);
    char back[64];
    EXPECT_EQ(cext_scrypt::unscrambleText(stored, sizeof stored, 77, back, sizeof back),
              long(sizeof plain - 1));
    EXPECT_STREQ(back, plain);
    EXPECT_EQ(cext_scrypt::unscrambleText(stored, sizeof stored - 1, 77, nullptr, 0), -1);

    uint32_t k = cext_scrypt::repass(stored, 77);
    EXPECT_LT(k, 77u);
    EXPECT_EQ(k, cext_scrypt::repass(stored, 77));
    EXPECT_EQ(k, cext_scrypt::repass(stored, 77, sizeof stored)); // the plain NUL lies within
    // A text without its plain NUL is read no further than its limit (ASan sees a read beyond).
    char unended[4] = {'a', 'b', 'c', 'd'};
    std::vector<char> exact(unended, unended + sizeof unended);
    uint32_t bounded = cext_scrypt::repass(exact.data(), 77, exact.size());
    EXPECT_LT(bounded, 77u);
    // Seed 0 has nothing to reduce by: no division, key 0.
    EXPECT_EQ(cext_scrypt::repass(stored, 0), 0u);
}

TEST(ScrambledLayer, PositionSelectsTheKeystreamByte) {
    std::vector<unsigned char> plain(100);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = (unsigned char)(i * 7 + 3);
    std::vector<unsigned char> data = plain;
    cext_scrypt::decrypt(data.data(), 500, (unsigned long)data.size());

    cext_ram* ram = new cext_ram(data.data(), (unsigned long)data.size());
    cext_ocrypt* s = new cext_ocrypt(ram, 500);
    unsigned char buf[20];
    s->seek((unsigned long)10);
    ASSERT_EQ(s->readBytes(buf, 10), 10u);
    EXPECT_EQ(std::memcmp(buf, &plain[10], 10), 0);
    s->seek((unsigned long)0);
    ASSERT_EQ(s->readBytes(buf, 20), 20u);
    EXPECT_EQ(std::memcmp(buf, &plain[0], 20), 0);
    s->seek((unsigned long)95);
    EXPECT_EQ(s->readBytes(buf, 20), 5u);
    EXPECT_EQ(std::memcmp(buf, &plain[95], 5), 0);
    delete s; // releases the memory stream too
}

TEST(ScrambledLayer, WrittenBytesReadBackThroughASecondLayer) {
    unsigned char buf[64] = {};
    cext_ram* ram = new cext_ram(buf, sizeof buf);
    ram->addUse();
    {
        cext_ocrypt* w = new cext_ocrypt(ram, 9);
        w->seek((unsigned long)4);
        EXPECT_EQ(w->writeBytes("secret", 6), 6u);
        delete w;
    }
    EXPECT_NE(std::memcmp(buf + 4, "secret", 6), 0);
    cext_ocrypt* r = new cext_ocrypt(ram, 9);
    r->seek((unsigned long)4);
    char out[6];
    ASSERT_EQ(r->readBytes(out, 6), 6u);
    EXPECT_EQ(std::memcmp(out, "secret", 6), 0);
    delete r;
    ram->releaseUse();
}

/*
 * Checks the codec from single sequences up to whole names. The first two tests call the static
 * functions directly, the second of them also the decoder buffer on broken and overlong text. The
 * round trip then feeds one decoder's codes to an encoder and reuses both buffers, and the last
 * test runs the file name check built on them.
 */
#include "cext/utf8_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "cext/cext_fsm.h"

namespace {

TEST(Utf8, EncodeLengthsAndLeadBytes) {
    struct Case {
        int code;
        char const* bytes;
    } cases[] = {{0x41, "\x41"},
                 {0xE9, "\xC3\xA9"},
                 {0x20AC, "\xE2\x82\xAC"},
                 {0x10348, "\xF0\x90\x8D\x88"},
                 {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
                 {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"}};
    for (auto const& c : cases) {
        char out[8] = {};
        int n = UTF8Codec::encode(c.code, out);
        EXPECT_EQ(std::string(out, n), c.bytes) << std::hex << c.code;
        int back = -1;
        EXPECT_EQ(UTF8Codec::decodeUnsafe(c.bytes, back), n);
        EXPECT_EQ(back, c.code);
    }
}

TEST(Utf8, DecodeFailures) {
    int code = 1234;
    EXPECT_EQ(UTF8Codec::decodeUnsafe("\x80", code), -1);
    EXPECT_EQ(UTF8Codec::decodeUnsafe("\xFF", code), -1);
    EXPECT_EQ(UTF8Codec::decodeUnsafe("\xFE", code), -1);
    // All three refusals above must leave the caller's variable alone.
    EXPECT_EQ(code, 1234);
    EXPECT_EQ(UTF8Codec::decodeUnsafe("\xE2\x82", code), 0); // cut short by the NUL
    EXPECT_EQ(UTF8Codec::decodeUnsafe("\xE2\x41\x41", code), 0);

    UTF8DecoderBuffer<int> d;
    EXPECT_EQ(d.decode("\xC0\x80", 0, ~0UL), nullptr); // overlong NUL
    // E0 80 AF is a slash (0x2F) spread over three bytes; the valid letter before it must not save
    // the text.
    EXPECT_EQ(d.decode("a\xE0\x80\xAF", 0, ~0UL), nullptr);
    EXPECT_EQ(d.decode("ab\xC3", 0, ~0UL), nullptr);
}

TEST(Utf8, BufferRoundTrip) {
    char const* text = "Z\xC3\xBCrich \xE2\x82\xAC";
    UTF8DecoderBuffer<int> d;
    char const* end = d.decode(text, 0, ~0UL);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(*end, 0);
    EXPECT_EQ(d.codes[1], 0xFC);
    // The index counts code points, not bytes: seven characters stand before the euro sign, though
    // they take eight bytes.
    EXPECT_EQ(d.codes[7], 0x20AC);
    EXPECT_EQ(d.codes[8], 0);
    UTF8EncoderBuffer<int> e;
    EXPECT_EQ(e.encode(d.codes), 1);
    EXPECT_STREQ(e.bytes, text);

    end = d.decode(text, 0, 2); // a limited count stops early
    // Two code points are one byte for Z and two for the next letter, so the position is 3.
    EXPECT_EQ(end, text + 3);
    EXPECT_EQ(d.codes[2], 0);
    int negative[] = {0x41, -5, 0};
    EXPECT_EQ(e.encode(negative), 0);
}

TEST(Utf8, FileNameCheck) {
    cextfsm fs;
    struct Case {
        char const* name;
        int refused;
    } cases[] = {{"plain.dat", 0},
                 {"Caf\xC3\xA9 cr\xC3\xA8me.txt", 0},
                 {"", 1},
                 {"a/b", 1},
                 {"a\\b", 1},
                 {"quo\"te", 1},
                 {"line\nbreak", 1},
                 {"ret\rurn", 1},
                 {"bad\xFF", 1},
                 {"over\xC0\x80long", 1},
                 {"cut\xC3", 1},
                 {"lone\x80", 1}};
    for (auto const& c : cases)
        EXPECT_EQ(fs.checkFilenameCorrectness(c.name), c.refused) << c.name;
    EXPECT_EQ(fs.checkFilenameCorrectness(nullptr), 1);
}

} // namespace

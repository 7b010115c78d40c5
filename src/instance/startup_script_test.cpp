/*
 * Checks deciphering by a round trip: a helper enciphers known text, decipherStartupScript turns
 * it back, and the result is compared with the original. The cases cover a right and a
 * neighbouring key, a block with and without its own final 0, and a missing or empty script. The
 * last case also changes the program-wide script pointer and puts it back.
 */
#include "instance/startup_script.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cext/cext_scrypt.h"

namespace {

std::vector<unsigned char> encipher(const std::string& text, bool withNul, uint32_t key) {
    std::vector<unsigned char> block(text.begin(), text.end());
    if (withNul) block.push_back(0);
    // The decrypt call also enciphers: applying the same key and length twice restores the text.
    cext_scrypt::decrypt(block.data(), key, block.size());
    return block;
}

TEST(StartupScriptTest, DeciphersWithTheKeyItWasEncipheredWith) {
    const std::string text = "echo \"hello\";\n";
    std::vector<unsigned char> block = encipher(text, true, 4242);
    EXPECT_NE(std::memcmp(block.data(), text.data(), text.size()), 0);
    EmbeddedStartupScript script{block.data(), block.size(), 4242};
    std::vector<char> plain;
    ASSERT_TRUE(decipherStartupScript(&script, plain));
    EXPECT_STREQ(plain.data(), text.c_str());
    // The enciphered block itself is left as it is.
    EXPECT_EQ(block, encipher(text, true, 4242));

    // The call succeeds with any key, since nothing verifies the result; only the text shows the
    // mismatch.
    EmbeddedStartupScript wrongKey{block.data(), block.size(), 4243};
    ASSERT_TRUE(decipherStartupScript(&wrongKey, plain));
    EXPECT_NE(std::string(plain.data(), text.size()), text);
}

TEST(StartupScriptTest, TextIsTerminatedEvenWithoutAStoredNul) {
    const std::string text = "echo 1;";
    std::vector<unsigned char> block = encipher(text, false, 7);
    EmbeddedStartupScript script{block.data(), block.size(), 7};
    std::vector<char> plain;
    ASSERT_TRUE(decipherStartupScript(&script, plain));
    // 7 characters give a buffer of 8, the extra byte being the terminator.
    ASSERT_EQ(plain.size(), text.size() + 1);
    EXPECT_EQ(plain.back(), 0);
    EXPECT_STREQ(plain.data(), text.c_str());
}

TEST(StartupScriptTest, NoScriptGivesEmptyText) {
    std::vector<char> plain{'x'};
    EXPECT_FALSE(decipherStartupScript(nullptr, plain));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], 0);

    // Remembered and restored below because the pointer is shared by the whole process.
    const EmbeddedStartupScript* before = embeddedStartupScript();
    static const unsigned char none[1] = {0};
    // Length 0 with non-null data counts as a script, so deciphering returns true.
    static const EmbeddedStartupScript empty{none, 0, 1};
    setEmbeddedStartupScript(&empty);
    EXPECT_EQ(embeddedStartupScript(), &empty);
    ASSERT_TRUE(decipherStartupScript(embeddedStartupScript(), plain));
    EXPECT_STREQ(plain.data(), "");
    setEmbeddedStartupScript(before);
}

} // namespace

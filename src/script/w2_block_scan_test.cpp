// The end of a 2.x block found by the 2.x rules, and the word that opens one.
#include "script/w2_block_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each text is handed to w2BlockClose from its opening brace on, and the result must point at the
// brace that closes that block, not at one inside a remark, a quoted text or a nested block.
TEST(W2BlockScan, TheClosingBraceByTheOlderDialectsRules) {
    const struct {
        const char* text; // starts at the block's "{"; "@" marks the closing "}" (none: never closed)
        const char* what;
    } cases[] = {
        {"{\necho 'a'\n@", "a command with a quoted name"},
        {"{\n' don't stop\necho 'a'\n@", "a remark with one apostrophe"},
        {"{\n  ' a } in a remark\n@", "a brace in an indented remark"},
        {"{\n# it's { a comment\n% and ' another\n/ and one more }\n@", "comment lines"},
        {"{\necho 'a' ; ' after a separator }\n@", "a remark after a separator"},
        {"{\necho \"unclosed { text\necho 'b'\n@", "a text left open ends at its line end"},
        {"{\nif 1 { echo 'a' }\n@", "nested braces"},
        {"{\necho \"a } in a text\"\n@ after", "a brace in a text"},
        {"{\n' never closed }\n", "an open block"},
        {"{\nrem a } in a remark\necho 'a'\n@", "a brace in a rem line"},
        {"{\n  rem { opens nothing\n@", "an opening brace in an indented rem line"},
        {"{\nrem\techo \"a } b\"\n@", "rem ended by a tab"},
        {"{\nrem,}\n@", "rem ended by a comma"},
        {"{\necho 'a' ; rem after a separator }\n@", "rem after a separator"},
        {"{\nrem; { } {\n@", "rem ended by a separator takes its whole line"},
        {"{\nrem\n@", "a rem with nothing after it"},
        {"{\nremark { x\n}\n@", "a word that starts with rem is no remark"},
        {"{\nrender 'a' { }\n@", "nor is a word that shares its first letters"},
        {"{\necho rem @", "rem not at a statement's start"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.text;
        const size_t at = text.find('@');
        // The marker and the brace that replaces it are one character each, so the marker's offset
        // stays the expected answer. In the first case "@" stands at index 11, after the brace,
        // two line ends and the nine characters of the command.
        if (at != std::string::npos) text[at] = '}';
        const char* close = w2BlockClose(text.c_str());
        if (at == std::string::npos) {
            EXPECT_EQ(close, nullptr);
        } else {
            // A null result has to end the test here, because the next line subtracts pointers.
            ASSERT_NE(close, nullptr);
            EXPECT_EQ(static_cast<size_t>(close - text.c_str()), at);
        }
    }
}

// The word has to stand at the very end, with nothing but white space after it, and must not be
// the tail of a longer word: "{w2" opens a block, "aw2" and "w2(" do not.
TEST(W2BlockScan, OnlyTheWordW2OpensABlock) {
    const struct {
        const char* text;
        bool opens;
    } cases[] = {{"w2", true},   {"w2 \n\t", true}, {"x; w2", true}, {"{w2", true}, {"aw2", false},
                 {"w22", false}, {"w2x ", false},   {"2", false},    {"", false},   {"w2(", false}};
    for (auto const& c : cases) {
        const std::string text = c.text;
        // The second argument points one past the last character, so the empty text passes two
        // equal pointers.
        EXPECT_EQ(endsWithW2(text.c_str(), text.c_str() + text.size()), c.opens) << "'" << text << "'";
    }
}

} // namespace

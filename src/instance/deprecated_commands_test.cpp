/*
 * Checks the retired-word table and the exact warning text printed for its entries. The expected
 * values are fixed literals, so adding, removing or reordering words means updating them here too.
 * The printer is run on a stream over a memory file, and the captured text is compared whole, line
 * ends included.
 */
#include "instance/deprecated_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "platform/text_stream.h"

namespace {

// Runs the printer on a standard-output stream over a memory file and returns the text.
std::string warningFor(int id) {
    MemoryOutput out;
    EXPECT_NE(out.file(), nullptr);
    {
        // The inner block destroys the stream before take() collects the text, so nothing is still
        // held by the stream at that point.
        PGStdioStream s(nullptr, nullptr, out.file());
        s.setStackUseCount();
        printDeprecatedCommand(s, id);
    }
    return out.take();
}

// Ids 0 and 151 lie just outside the 150 words and must give null.
TEST(DeprecatedCommands, TableShape) {
    EXPECT_EQ(deprecatedCommandCount(), 150);
    EXPECT_STREQ(deprecatedCommandWord(1), "vecaxismult");
    EXPECT_STREQ(deprecatedCommandWord(150), "end_of_multiline");
    EXPECT_EQ(deprecatedCommandWord(0), nullptr);
    EXPECT_EQ(deprecatedCommandWord(151), nullptr);
    EXPECT_STREQ(deprecatedCommandReplacement(124), "fg load");
    EXPECT_EQ(deprecatedCommandReplacement(125), nullptr);
}

// Ids 124 and 125 are neighbours with and without a hint, so they cover both the two-line and the
// one-line form.
TEST(DeprecatedCommands, WarningTexts) {
    struct Case {
        int id;
        const char* expected;
    } cases[] = {
        {65, "**! Deprecated command 'lightDefine' ignored.\n     Replace with : 'light'\n"},
        {1, "**! Deprecated command 'vecaxismult' ignored.\n     Replace with : 'vector "
            "<vector>=<vector>*<axis>'\n"},
        {124, "**! Deprecated command 'loadGis' ignored.\n     Replace with : 'fg load'\n"},
        {125, "**! Deprecated command 'phySkyParam' ignored.\n"},
        {150, "**! Deprecated command 'end_of_multiline' ignored.\n"},
        {0, ""},
        {151, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(warningFor(c.id), c.expected) << c.id;
}

} // namespace

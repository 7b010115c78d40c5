/*
 * Checks the splitter through the pieces it yields: a helper parses one text on a fresh object,
 * and a table pairs texts with the expected pieces. A second test overfills one object and parses
 * into it again, as calls add to the pieces already held.
 */
#include "instance/command_line_split.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> split(const char* text, const char* name) {
    CommandLineArgsSplit s;
    s.parse(text, name);
    // The result holds copies, because the destructor of s frees the pieces on return.
    std::vector<std::string> out;
    for (int i = 0; i < s.argc(); i++)
        out.push_back(s.argv()[i]);
    return out;
}

using Pieces = std::vector<std::string>;

TEST(CommandLineArgsSplitTest, Pieces) {
    struct Case {
        const char* text;
        const char* name;
        Pieces expected;
    } cases[] = {
        {"word \"two words\"  last", "vorn", {"vorn", "word", "two words", "last"}},
        {"", "vorn", {"vorn"}},
        {nullptr, "vorn", {"vorn"}},
        {"a b", nullptr, {"a", "b"}},
        {"  lead  trail  ", "n", {"n", "lead", "trail"}},
        {"x \"open quote rest", "n", {"n", "x", "open quote rest"}},
        {"\"\" e", "n", {"n", "", "e"}},
        {"tab\tinside", "n", {"n", "tab\tinside"}},
        {"a\"b c", "n", {"n", "a\"b", "c"}},
        {"\"q\"tail", "n", {"n", "q", "tail"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split(c.text, c.name), c.expected) << (c.text ? c.text : "(null)");
}

TEST(CommandLineArgsSplitTest, KeepsAtMostHundredPieces) {
    std::string text;
    for (int i = 0; i < 150; i++)
        text += "w" + std::to_string(i) + " ";
    Pieces p = split(text.c_str(), "vorn");
    ASSERT_EQ(p.size(), 100u);
    EXPECT_EQ(p[0], "vorn");
    // The name takes index 0, so word wN lands at N + 1 and w98 is the last kept.
    EXPECT_EQ(p[99], "w98");

    // Appending to a full table drops everything, the name too.
    CommandLineArgsSplit s;
    s.parse(text.c_str(), "vorn");
    s.parse("more", "again");
    EXPECT_EQ(s.argc(), 100);
}

} // namespace

/*
 * Checks the console's three layers from the inside out: the history ring alone, the line editor
 * fed with raw bytes, and the whole stream reading from a temporary file. The history ties them
 * together, since a line finished in the editor or read by the stream becomes its newest entry,
 * which the up arrow then offers first. Order matters in these tests: a browse cursor, a shared
 * history and an end of input each carry over to the calls after them.
 */
#include <gtest/gtest.h>

#include "platform/console/terminal_console.h"
#include "platform/pg_string.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Keeps a null answer apart from an empty entry and compares by content; a std::string must not be
// built from a null pointer.
std::string text(char const* s) {
    return s ? s : "<null>";
}

// The cursor rests behind the entry last returned, so after a, the up that finds nothing does not
// move it and the first down gives a again, not b.
TEST(InputHistory, BrowsingUpAndDown) {
    pgInputHistory h;
    h.keyEnter("a");
    h.keyEnter("b");
    EXPECT_EQ(text(h.keyUp()), "b");
    EXPECT_EQ(text(h.keyUp()), "a");
    EXPECT_EQ(text(h.keyUp()), "<null>");
    EXPECT_EQ(text(h.keyDown()), "a");
    EXPECT_EQ(text(h.keyDown()), "b");
    EXPECT_EQ(text(h.keyDown()), "<null>");

    pgInputHistory e;
    e.keyEnter("a");
    e.keyEnter("b");
    e.keyEnter("");
    EXPECT_EQ(text(e.keyUp()), "");
    EXPECT_EQ(text(e.keyUp()), "b");
    EXPECT_EQ(text(e.keyUp()), "a");
    // An empty line holds the newest entry only until the next line replaces it.
    e.keyEnter("c");
    EXPECT_EQ(text(e.keyUp()), "c");
    EXPECT_EQ(text(e.keyUp()), "b");
}

TEST(InputHistory, FullRingOffersTheNewest255) {
    pgInputHistory h;
    for (int i = 0; i < 257; ++i)
        h.keyEnter(std::to_string(i).c_str());
    std::vector<std::string> seen;
    for (char const* t; (t = h.keyUp());)
        seen.push_back(t);
    ASSERT_EQ(seen.size(), 255u);
    EXPECT_EQ(seen.front(), "256");
    EXPECT_EQ(seen.back(), "2");
}

TEST(LineEditor, KeysEditTheLine) {
    // Shared by the cases below, so their order counts: the up arrow of the third case recalls the
    // line the second one entered.
    pgInputHistory h;
    h.keyEnter("first");
    struct Case {
        // A hex escape takes in every hex digit after it, so the literal with \x7f is split before
        // its c.
        std::string bytes;
        pgLineEditor::Result last;
        std::string line;
    } cases[] = {
        {"abc\r", pgLineEditor::done, "abc"},
        {"abx\x7f"
         "c\n",
         pgLineEditor::done, "abc"},
        {"\x1b[A\r", pgLineEditor::done, "abc"}, // the previous line
        {"\x04", pgLineEditor::endOfInput, ""},
        {"ab\x04", pgLineEditor::editing, "ab"},
        {"x\x03", pgLineEditor::interrupt, "x"},
        {"caf\xc3\xa9\x7f\r", pgLineEditor::done, "caf"}, // a whole UTF-8 character goes
    };
    for (Case const& c : cases) {
        // A new editor for each case starts with no half-read escape sequence; only the history
        // lives on.
        pgLineEditor editor(h, nullptr);
        editor.start("> ");
        pgLineEditor::Result r = pgLineEditor::editing;
        for (unsigned char b : c.bytes)
            r = editor.feed(b);
        EXPECT_EQ(r, c.last) << c.bytes;
        EXPECT_EQ(editor.line(), c.line) << c.bytes;
    }
    // The history is now first, abc, abc, abc, caf: up walks back to first, a further up
    // offers nothing (the line stays), down moves forward to first again.
    pgLineEditor editor(h, nullptr);
    editor.start("");
    std::vector<std::string> shown;
    // An arrow takes three bytes and acts on the last, so the line is noted only after A or B:
    // five ups, then one down.
    for (unsigned char b : std::string("\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[B")) {
        editor.feed(b);
        if (b == 'A' || b == 'B') shown.push_back(editor.line());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"caf", "abc", "abc", "abc", "first", "first"}));
}

TEST(TerminalStream, LinesEndOfInputAndPrompt) {
    FILE* in = tmpfile();
    FILE* out = tmpfile();
    fputs("one\ntwo\r\n", in);
    // Going back to the start is also what C requires between writing a stream and reading it.
    rewind(in);
    PGTerminalStream s(nullptr, in, out);
    s.setStackUseCount();
    pgString line;
    ASSERT_TRUE(s.getLine(line, "--- say: "));
    EXPECT_EQ(std::string(line.c_str()), "one");
    ASSERT_TRUE(s.getLine(line, "--- say: "));
    // Both bytes of the \r\n ending are gone from the line.
    EXPECT_EQ(std::string(line.c_str()), "two");
    EXPECT_FALSE(s.interrupted());
    // End of input: an empty line, then the console counts as closed for good.
    ASSERT_TRUE(s.getLine(line, "--- say: "));
    EXPECT_EQ(std::string(line.c_str()), "");
    EXPECT_TRUE(s.interrupted());
    EXPECT_FALSE(s.getLine(line, "--- say: "));
    EXPECT_TRUE(s.interrupted());
    // The empty line of the end of input was stored too, on top of two.
    EXPECT_EQ(text(s.history().keyUp()), "");
    EXPECT_EQ(text(s.history().keyUp()), "two");

    rewind(out);
    char shown[256] = {};
    // Reading at most 255 bytes leaves the last zero in place as the terminator.
    fread(shown, 1, sizeof shown - 1, out);
    EXPECT_NE(std::string(shown).find("--- say: "), std::string::npos);
    fclose(in);
    fclose(out);
}

} // namespace

#include "platform/marked_text_stream.h"
#include "platform/test_support/memory_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(ShownText, ControlCharactersAndBrokenCharactersBecomeQuestionMarks) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain\ttab", "plain\ttab"},
        {"\x1b[2J\x1b]52;c;aGk=\x07", "?[2J?]52;c;aGk=?"},
        {"a\rb\nc\x08\x7f", "a?b?c??"},
        // UTF-8 characters stay; the C1 controls written in UTF-8 do not.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xc2\x9b"
         "31m\xc2\x85\xc2\xa0",
         "?31m?\xc2\xa0"},
        // Bytes that are no well-formed character: a stray one, an overlong form, a surrogate, a
        // code point past U+10FFFF, a character cut short.
        {"\x9b\xff", "??"},
        {"\xc0\xaf", "??"},
        {"\xed\xa0\x80", "???"},
        {"\xf4\x90\x80\x80", "????"},
        {"x\xe2\x82", "x??"},
    };
    for (auto const& c : cases) {
        std::string shown;
        appendShownText(shown, c.text.data(), c.text.size());
        EXPECT_EQ(shown, c.shown) << c.text;
    }
}

// A name read from a file and quoted into a message shows as text on any stream, marked or not;
// the message's own text stays as it is.
TEST(ShownText, AQuotedNameKeepsItsControlCharactersOffTheTerminal) {
    MemoryOutput out;
    PGStdioStream stream(nullptr, nullptr, out.file);
    stream.setStackUseCount();
    stream << "!!! Cannot load '" << shownText("x\x1b]52;c;aGk=\x07\x1b[2J\r.lwo") << "'"
           << shownText(nullptr) << pgtsEndLine;
    EXPECT_EQ(out.lines(), "!!! Cannot load 'x?]52;c;aGk=??[2J?.lwo'\n");
}

// Every line that shows text begins with the mark (an empty line, which shows nothing, has none):
// lines ended by a line feed or a control code, each version of a progress line, and the piece of a long line
// that goes on past the inner stream's line buffer.
TEST(MarkedTextStream, EveryLineOfTheInnerStreamStartsWithTheMark) {
    MemoryOutput out;
    PGStdioStream* inner = new PGStdioStream(nullptr, nullptr, out.file);
    {
        PGMarkedTextStream marked(inner, "[m] ");
        marked.setStackUseCount();
        marked << "one\ntwo" << pgtsEndLine << "" << pgtsEndLine;
        marked << "10%" << pgtsFlush << "20%" << pgtsEndLine;
        marked << "\x1b[2J" << pgtsBreakLine << "x" << pgtsEndLine;
        // A break keeps the pending text, mark and all.
        EXPECT_EQ(out.lines(), "[m] one\n[m] two\n\n[m] 10%[m] 20%\n\n[m] ?[2Jx\n");

        const std::string longLine(PGTextStreamBuffer::lineRoom, 'a');
        marked << longLine.c_str() << "!!! tail" << pgtsEndLine;
        const std::string shown = out.lines();
        // The inner stream shows a full buffer and goes on with a line of its own (on a terminal
        // in place of the shown one): that one is marked as well.
        const size_t cut = PGTextStreamBuffer::lineRoom - 4;
        EXPECT_NE(shown.find("[m] " + std::string(cut, 'a') + "[m] aaaa!!! tail"), std::string::npos)
            << shown.substr(0, 200);
        EXPECT_EQ(marked.inner(), inner);

        // A character that the full buffer would cut starts the next line, after its mark.
        const std::string before(PGTextStreamBuffer::lineRoom - 5, 'b');
        marked << before.c_str() << "\xe2\x82\xac tail" << pgtsEndLine;
        const std::string cutShown = out.lines().substr(shown.size());
        EXPECT_NE(cutShown.find("[m] " + before + "[m] \xe2\x82\xac tail"), std::string::npos)
            << cutShown.substr(cutShown.size() > 40 ? cutShown.size() - 40 : 0);
    }
}

} // namespace

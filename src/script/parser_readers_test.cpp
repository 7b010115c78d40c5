/*
 * Drives the script readers through their public interface: cutting statements from a memory
 * stream, printing error reports, and reading typed arguments from literals, symbols, full
 * expressions and binary programs. Most tests point the cursor at a program and make several reads
 * in a row, so a read starts where the one before it stopped. Plain text comes from string
 * literals, binary programs from a small builder of 64-bit words. Failures show in the return
 * value and in the reader's error record, and the tests check both where they differ. The fixture
 * supplies one numeric symbol to the readers that look up names.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cext/cext_ram.h"
#include "core/terminate_request.h"
#include "platform/text_stream.h"
#include "script/parser_binary.h"
#include "script/parser_text_readers.h"
#include "script/script_symbol.h"
#include "script/script_test_support.h"
#include "script/symbol_name.h"
#include "script/symbols_stack.h"
#include "script/tokenizer.h"
#include "script/value_symbols.h"

namespace {

// One input with what a single readLine call should answer, leave in the buffer and count as line
// breaks.
struct LineCase {
    const char* input;
    int result;
    const char* statement;
    int64_t lines;
};

std::string readOne(const std::string& input, int* result, int64_t* lines) {
    // The stream takes a writable pointer, so it gets a copy of the input that lives until the
    // read is over.
    std::vector<char> data(input.begin(), input.end());
    cext_ram ram(data.data(), data.size());
    ParserQuickText reader;
    ScriptLineBuffer buffer;
    *result = reader.readLine(&ram, buffer);
    *lines = buffer.lineCount;
    // A buffer that received nothing may have no storage. The empty literal keeps a null pointer
    // out of the string constructor, and size 0 makes the result empty.
    return std::string(buffer.text.getData() ? buffer.text.getData() : "", buffer.text.getSize());
}

// A semicolon ends the statement only outside brackets, quotes and comments: "f(1; 2) x; y" is cut
// after the x, not after the 1. A closing bracket without an opening one ends the statement too
// and stays in its text, as in "a )".
TEST(ScriptReaderReadLine, CutsStatements) {
    const LineCase cases[] = {
        {"a 1; b 2;", 1, "a 1;", 0},
        {"f(1; 2) x; y", 1, "f(1; 2) x;", 0},
        {"a // note ; here\nb;", 1, "a //\nb;", 1},
        {"a /* c;\n d */ b;", 1, "a /**/ b;", 0},
        {"a /*/ b;", 1, "a /**/ b;", 0},
        {"a ) b;", 1, "a )", 0},
        {"a } b;", 1, "a }", 0},
        {"x \"q;\" 'r;' ;", 1, "x \"q;\" 'r;' ;", 0},
        {"{ a; b; } c;", 1, "{ a; b; } c;", 0},
        {"last\nline", 0, "last\nline", 1},
        {"", 0, "", 0},
        {"a\r\nb;", 1, "a\r\nb;", 1},
    };
    for (const LineCase& c : cases) {
        int result;
        int64_t lines;
        EXPECT_EQ(readOne(c.input, &result, &lines), c.statement) << c.input;
        EXPECT_EQ(result, c.result) << c.input;
        EXPECT_EQ(lines, c.lines) << c.input;
    }
}

TEST(ScriptReaderReadLine, ReadsConsecutiveStatementsAndRefusesNul) {
    const char input[] = "one 1;\ntwo 2;\0three;";
    // The size leaves out the terminator added to the literal but keeps the NUL in the middle,
    // where strlen would have stopped.
    cext_ram ram(const_cast<char*>(input), sizeof(input) - 1);
    ParserQuickText reader;
    ScriptLineBuffer buffer;
    EXPECT_EQ(reader.readLine(&ram, buffer), 1);
    EXPECT_EQ(std::string(buffer.text.getData(), buffer.text.getSize()), "one 1;");
    // The buffer is reused and holds just the new statement afterwards. The line break behind the
    // first semicolon belongs to the second statement, which gives the leading "\n" and the count
    // of 1.
    EXPECT_EQ(reader.readLine(&ram, buffer), 1);
    EXPECT_EQ(std::string(buffer.text.getData(), buffer.text.getSize()), "\ntwo 2;");
    EXPECT_EQ(buffer.lineCount, 1);
    // No script text holds a NUL byte: it is not taken for the end of the file.
    EXPECT_EQ(reader.readLine(&ram, buffer), -2);
}

// A statement stops at the reader's bound, whatever it is inside (text, a string, a comment does
// not grow it but is counted for the request to terminate), and a terminate request ends the read
// of a statement that never ends.
TEST(ScriptReaderReadLine, BoundsAStatementAndHearsATerminateRequest) {
    struct Case {
        std::string input;
        int result;
    };
    // Twice the limit set below. As plain text or as a string it overflows the statement; as a
    // comment it is not stored, so that case still ends normally.
    const std::string longText(200000, 'x');
    const Case cases[] = {
        {"echo 1;", 1},
        {"a " + longText + ";", ParserInterface::readLineTooLong},
        {"string s = \"" + longText + "\";", ParserInterface::readLineTooLong},
        {"a; ", 1},
        {"a // " + longText + "\nb;", 1},
    };
    for (const Case& c : cases) {
        std::vector<char> data(c.input.begin(), c.input.end());
        cext_ram ram(data.data(), data.size());
        ParserQuickText reader;
        // The lowered bound lets 200000 bytes overflow it. With maxStatementBytes the input would
        // have to pass 256 MiB.
        reader.statementLimit = 100000;
        ScriptLineBuffer buffer;
        EXPECT_EQ(reader.readLine(&ram, buffer), c.result) << c.input.substr(0, 20);
        // This holds for the refused statements as well: the reader has to stop before it stores
        // more than the bound, not after.
        EXPECT_LE(buffer.text.getSize(), reader.statementLimit) << c.input.substr(0, 20);
    }
    // A line comment that never ends grows nothing; the request ends it.
    const std::string comment = "a // " + longText;
    std::vector<char> data(comment.begin(), comment.end());
    cext_ram ram(data.data(), data.size());
    ParserQuickText reader;
    ScriptLineBuffer buffer;
    // The request is made before the read, so readLine itself has to look for it while it skips
    // the comment. Otherwise it would reach the end of the stream and answer 0.
    terminate_request::request();
    const int result = reader.readLine(&ram, buffer);
    // The flag is shared by the whole process. It is lowered before the check so that later reads
    // are not interrupted.
    terminate_request::requested.store(false);
    EXPECT_EQ(result, ParserInterface::readLineInterrupted);
}

// ---------------------------------------------------------------- error reports

TEST(ScriptReaderReport, ShowsLineSourceMarkerAndMessage) {
    const char* program = "a 1;\nb 2;\ncmd  foo, 3;\n";
    ParserQuickText reader;
    // The token start places the caret and the error position ends the underline. In "cmd  foo,
    // 3;" foo begins at column 5 and the comma stands at column 8, so the caret is followed by
    // three underscores for columns 6 to 8.
    reader.error.tokenStart = std::strstr(program, "foo");
    reader.error.record(ParseError::Message, std::strstr(program, ", 3"), "Bad thing");
    CollectStream out;
    EXPECT_TRUE(reader.reportError(out, program, "s", 0));
    EXPECT_EQ(out.text, "\n!!! Error in 's' line 3\n!!! cmd  foo, 3;\n!!!      ^___\n!!! Bad thing\n");

    CollectStream offset;
    // The line offset is added to the line found in the program, 3 + 10 = 13, and an empty script
    // name leaves out the "in" part.
    reader.reportError(offset, program, "", 10);
    EXPECT_EQ(offset.text, "\n!!! Error line 13\n!!! cmd  foo, 3;\n!!!      ^___\n!!! Bad thing\n");
}

// Collects the output like its base but claims Unicode support, which the marker test for
// multi-byte characters needs.
class UnicodeStream : public CollectStream {
public:
    bool supportsUnicode() const override { return true; }
};

TEST(ScriptReaderReport, TabsShownAsSpacesAndMultiByteCharactersTakeOneMarker) {
    // The tab is one column and the two bytes of the umlaut are one more, so the "1" stands at
    // column 6 although its byte offset is 7. Counting bytes would push the caret one place too
    // far right.
    const char* program = "\t\xc3\xa4x = 1 +;";
    ParserQuickText reader;
    reader.error.tokenStart = std::strstr(program, "1");
    // No message is given here, so the report falls back to the standard text of the code.
    reader.error.record(ParseError::UnexpectedEndOfExpression, std::strstr(program, ";"));
    UnicodeStream out;
    EXPECT_TRUE(reader.reportError(out, program, "u", 0));
    EXPECT_EQ(out.text, "\n!!! Error in 'u' line 1\n!!!  \xc3\xa4x = 1 +;\n!!!       ^___\n"
                        "!!! Unexpected end of expression\n");
}

TEST(ScriptReaderReport, ErrorAtLineStartBelongsToPreviousLine) {
    const char* program = "first;\n  second";
    ParserQuickText reader;
    reader.error.record(ParseError::UnknownCommand, program + 7);
    CollectStream out;
    reader.reportError(out, program, "s", 0);
    EXPECT_NE(out.text.find("line 1\n!!! first;\n"), std::string::npos) << out.text;
}

TEST(ScriptReaderReport, SilentOrMissingErrorPrintsNothingAndOutsidePositionOmitsTheLine) {
    ParserQuickText reader;
    CollectStream out;
    EXPECT_FALSE(reader.reportError(out, "x;", "s", 0));
    // A silent error counts as recorded, yet reportError prints nothing and answers false, just as
    // for an empty record.
    reader.error.record(ParseError::SilentError, nullptr);
    EXPECT_FALSE(reader.reportError(out, "x;", "s", 0));
    EXPECT_EQ(out.text, "");

    // A position outside the program has no line. The report then leaves out the script name, the
    // line number and the source text, and keeps the message.
    static const char elsewhere[] = "other text";
    ParserQuickText outside;
    outside.error.record(ParseError::TypeMismatch, elsewhere);
    EXPECT_TRUE(outside.reportError(out, "x;", "s", 0));
    EXPECT_EQ(out.text, "\n!!! Error\n!!! Type mismatch\n");
}

// ---------------------------------------------------------------- quick text arguments

TEST(ScriptReaderQuickText, ReadsLiteralsAndStatementStructure) {
    ParserQuickText r;
    // The reads step over the commas between arguments, and the axes are found without one. The
    // doubled quote in the string stands for a single quote character.
    r.setCursor("1.5, \"a\"\"b\", (1,2,3) <> ;; ; next");
    double d = -1;
    EXPECT_TRUE(r.getTo(d));
    EXPECT_EQ(d, 1.5);
    t_string s;
    EXPECT_TRUE(r.getTo(s));
    EXPECT_STREQ(s.c_str(), "a\"b");
    Vorn::Vector v;
    EXPECT_TRUE(r.getTo(v, 3));
    EXPECT_EQ(v.len, 3);
    EXPECT_EQ(v.v[2], 3.0);
    Vorn::Axes a;
    EXPECT_TRUE(r.getTo(a));
    // One call takes the whole run ";; ;" with its blanks, so empty statements vanish together.
    // The next call finds no end and answers false without recording an error.
    EXPECT_TRUE(r.getLineEnd(true));
    EXPECT_STREQ(r.cursor(), "next");
    EXPECT_FALSE(r.getLineEnd(true));
    EXPECT_TRUE(r.error.ok());
}

TEST(ScriptReaderQuickText, NoNumberIsAFailedReadWithZero) {
    ParserQuickText r;
    r.setCursor("  \"text\"");
    // The start value 7 shows that a failed read overwrites the output with 0 instead of leaving
    // it alone.
    double d = 7;
    EXPECT_FALSE(r.getTo(d));
    EXPECT_EQ(d, 0);
    const char* text = nullptr;
    EXPECT_FALSE(r.getTo(text)); // literals give text only through the conversion
}

TEST(ScriptReaderQuickText, SymbolNameLeavesCursorAtValue) {
    ParserQuickText r;
    r.setCursor("count = 4;");
    SymbolName name;
    EXPECT_TRUE(r.getSymbolName(name));
    EXPECT_STREQ(name.get(), "count");
    // Reading the name also steps over the "=" and the blanks around it, so the initial value can
    // be read next.
    EXPECT_STREQ(r.cursor(), "4;");
    r.setCursor("4;");
    EXPECT_FALSE(r.getSymbolName(name));
}

TEST(ScriptReaderQuickText, Sections) {
    ParserQuickText r;
    r.setCursor(" { a; b; } ; rest");
    EXPECT_EQ(r.isSection(ParserInterface::sectionCode), ParserInterface::sectionOpens);
    const char* body = r.getSection(ParserInterface::sectionCode);
    ASSERT_NE(body, nullptr);
    // The section is a pointer to the text behind the brace and is not terminated at its end, so
    // the test cuts out the length it expects.
    EXPECT_EQ(std::string(body, 6), " a; b;");
    // The closing brace and the semicolon after it are both consumed, which leaves the cursor on
    // the blank before "rest".
    EXPECT_STREQ(r.cursor(), " rest");

    r.setCursor("(x, y) z");
    const char* args = r.getSection(ParserInterface::sectionArguments);
    EXPECT_EQ(std::string(args, 4), "x, y");
    EXPECT_STREQ(r.cursor(), " z");
    // The cursor now stands before "z". An argument section needs its opening bracket, whereas a
    // code section falls back to the rest of the statement.
    EXPECT_EQ(r.getSection(ParserInterface::sectionArguments), nullptr);

    // A code section without braces is the rest of the statement.
    r.setCursor("a b; c");
    const char* rest = r.getSection(ParserInterface::sectionCode);
    EXPECT_EQ(std::string(rest, 4), "a b;");
    EXPECT_STREQ(r.cursor(), " c");
    r.setCursor(" }");
    EXPECT_EQ(r.isSection(ParserInterface::sectionCode), ParserInterface::sectionCloses);
    // The end of the text closes a section just as its bracket does, so a loop over a section's
    // content also ends on a program that is cut short.
    r.setCursor("");
    EXPECT_EQ(r.isSection(ParserInterface::sectionArguments), ParserInterface::sectionCloses);
    r.setCursor("x\ny");
    // The cursor stops on the line break itself and does not step over it.
    r.gotoLineEnd();
    EXPECT_STREQ(r.cursor(), "\ny");
}

TEST(ScriptReaderQuickText, ShowCodeWritesBlanksAsSpaces) {
    ParserQuickText r;
    const char* text = "a\tb\nc";
    CollectStream out;
    EXPECT_TRUE(r.showCode(out, text, text + 5));
    EXPECT_EQ(out.text, "a b c");
    // The length counts the terminating NUL: five characters and one more make 6.
    EXPECT_EQ(r.getProgramLengthFromHeader(text), 6);
}

// The stack refers to globals by address, so globals is declared first and therefore destroyed
// last. Slot 2 has to be attached and made the default before replace, so that "size" lands in
// globals, the table the binary reader checks addresses against.
struct SymbolFixture : ::testing::Test {
    SymbolHolder globals{SymbolBaseHolder::kindGlobals};
    SymbolsStack stack;
    void SetUp() override {
        stack.set_external(2, &globals);
        stack.setDefaultSlot(2);
        stack.replace("size", new ScriptSymbol(new sl_double(12)));
    }
};

TEST_F(SymbolFixture, QuickTextExtTakesSymbolValuesAndFallsBackToLiterals) {
    ParserDtQuickTextExt r;
    r.updateGlobalSymbols(&stack, nullptr);
    r.setCursor("size, 3, nothing");
    double d = 0;
    EXPECT_TRUE(r.getTo(d));
    EXPECT_EQ(d, 12);
    EXPECT_TRUE(r.getTo(d));
    EXPECT_EQ(d, 3);
    EXPECT_FALSE(r.getTo(d)); // not a symbol and no literal: the cursor stays at the name
    EXPECT_STREQ(r.cursor(), "nothing");
    EXPECT_TRUE(r.error.ok());

    // The reader hands out the very symbol the stack holds, not a copy.
    r.setCursor("size");
    EXPECT_EQ(r.getSymbol(), stack.find("size"));
}

TEST_F(SymbolFixture, ExpressionReaderEvaluatesAndRecordsErrorsInItsRecord) {
    ParserDtExprText r;
    r.updateGlobalSymbols(&stack, nullptr);
    r.setCursor("size * 2 + 1, \"x\" + \"y\"; tail");
    double d = 0;
    EXPECT_TRUE(r.getTo(d));
    EXPECT_EQ(d, 25);
    // getTo has released its value again. A value left behind would pile up on the parser's stack
    // with every argument read.
    EXPECT_EQ(r.parser.depth(), 0u);
    t_string s;
    EXPECT_TRUE(r.getTo(s));
    EXPECT_STREQ(s.c_str(), "xy");
    EXPECT_TRUE(r.getLineEnd(true));
    EXPECT_STREQ(r.cursor(), "tail");

    r.setCursor("1 +");
    // The answer is ignored on purpose: command handlers look at the error record, so that is what
    // must show the failure.
    r.getTo(d);
    EXPECT_FALSE(r.error.ok());
}

TEST(ScriptReaderExprText, EvaluationErrorIsReportedWithItsLine) {
    const char* program = "a 1;\nb 2;\nx 1 +;\n";
    ParserDtExprText r;
    r.setCursor(std::strstr(program, "1 +"));
    double d;
    EXPECT_FALSE(r.getTo(d));
    CollectStream out;
    EXPECT_TRUE(r.reportError(out, program, "s", 0));
    // Searching backwards from index 0 tests for a prefix. The marker's exact place is left open;
    // the last line must be the text of the error record.
    EXPECT_EQ(out.text.rfind("\n!!! Error in 's' line 3\n!!! x 1 +;\n!!! ", 0), 0u) << out.text;
    EXPECT_NE(out.text.find("^"), std::string::npos) << out.text;
    EXPECT_EQ(out.text.substr(out.text.rfind("!!! ")), std::string("!!! ") + r.error.reportText() + "\n");
}

TEST(ScriptReaderExprText, ReportNamesTheClassWhileAMethodRuns) {
    ParserDtExprText r;
    const char* program = "x;";
    r.error.record(ParseError::UnknownSymbol, program);
    r.setSelf(reinterpret_cast<sl_class_object*>(&r), "Ball");
    CollectStream out;
    r.reportError(out, program, "s", 0);
    EXPECT_EQ(out.text.rfind("\n!!! Error in 'Ball/s' line 1\n", 0), 0u) << out.text;
    // Without a class the prefix "Ball/" disappears. The recorded error survives a report, so it
    // can be printed a second time.
    r.setSelf(nullptr, nullptr);
    CollectStream plain;
    r.reportError(plain, program, "s", 0);
    EXPECT_EQ(plain.text.rfind("\n!!! Error in 's' line 1\n", 0), 0u) << plain.text;
}

// ---------------------------------------------------------------- binary programs

class BinaryProgram {
public:
    void word(int64_t w) { words.push_back(w); }
    // A number is a 0 word followed by the bits of the double, copied with memcpy because they
    // must not be converted to an integer.
    void number(double d) {
        word(0);
        int64_t w;
        std::memcpy(&w, &d, 8);
        word(w);
    }
    // The length word counts the characters without the NUL, and the text is padded with zeros to
    // whole words with room for at least one NUL. "hello" takes (5 + 1 + 7) / 8 = 1 word; eight
    // characters would take 2.
    void text(const char* s) {
        const size_t n = std::strlen(s);
        word(static_cast<int64_t>(n));
        std::vector<int64_t> chunk((n + 1 + 7) / 8, 0);
        std::memcpy(chunk.data(), s, n);
        words.insert(words.end(), chunk.begin(), chunk.end());
    }
    // Header filled in; the buffer is 8-byte aligned.
    const char* finish() {
        // The header holds the program's length in bytes and counts itself: 3 words of items give
        // (3 + 1) * 8 = 32. The returned pointer is good until words changes again.
        words.insert(words.begin(), static_cast<int64_t>((words.size() + 1) * 8));
        return reinterpret_cast<const char*>(words.data());
    }
    size_t bytes() const { return words.size() * 8; }
    std::vector<int64_t> words;
};

TEST(ScriptReaderBinary, ReadsEveryItemKind) {
    BinaryProgram b;
    b.number(2.5);
    b.text("hello");
    b.word(7); // keyword
    b.word(0); // vector of length 0
    b.word(3);
    for (double d : {1.0, 2.0, 3.0}) {
        int64_t w;
        std::memcpy(&w, &d, 8);
        b.word(w);
    }
    b.word(0); // identity axes
    // -2 opens a section and 16 is the length of its content in bytes, that is the two words 11
    // and 12. The -1 behind it ends the statement.
    b.word(-2);
    b.word(16);
    b.word(11);
    b.word(12);
    b.word(-1);
    const char* program = b.finish();

    ParserBinary r;
    r.setProgram(program, b.bytes());
    EXPECT_EQ(r.getProgramLengthFromHeader(program), static_cast<int64_t>(b.bytes()));
    r.setCursor(program);
    r.readHeader();
    double d = 0;
    EXPECT_TRUE(r.getTo(d));
    EXPECT_EQ(d, 2.5);
    const char* text = nullptr;
    EXPECT_TRUE(r.getTo(text));
    EXPECT_STREQ(text, "hello");
    EXPECT_GE(text, program);
    Tokenizer tok;
    EXPECT_EQ(r.getEnum(tok), 7u);
    // The components start at 9 so that the length 0 must come from the program.
    Vorn::Vector v(9, 9, 9);
    EXPECT_TRUE(r.getTo(v, 3));
    EXPECT_EQ(v.len, 0);
    EXPECT_TRUE(r.getTo(v, 3));
    EXPECT_EQ(v.len, 3);
    EXPECT_EQ(v.v[1], 2.0);
    Vorn::Axes a;
    EXPECT_TRUE(r.getTo(a));
    EXPECT_EQ(a.count, 0);
    EXPECT_FALSE(r.getLineEnd(false));
    EXPECT_EQ(r.isSection(0), ParserInterface::sectionOpens);
    const char* section = r.getSection(0);
    ASSERT_NE(section, nullptr);
    int64_t first;
    std::memcpy(&first, section, 8);
    // The section starts behind its length word, so its first word is 11. getSection has also
    // moved the cursor past the 16 bytes, which is why the end of the statement follows directly.
    EXPECT_EQ(first, 11);
    EXPECT_TRUE(r.getLineEnd(true));
    EXPECT_TRUE(r.getLineEnd(false)); // the program's end
    EXPECT_TRUE(r.error.ok());
}

TEST(ScriptReaderBinary, MalformedLengthsAndCountsAreRejected) {
    struct Case {
        std::vector<int64_t> items;
        int kind; // 0 number, 1 string, 2 vector, 3 axes, 4 section, 5 name
    };
    // The words of one item each, placed right behind the header. In {2, 0} the count asks for 16
    // bytes of doubles where 8 are left; in the unterminated string the byte after the third
    // character is another letter.
    const Case cases[] = {
        {{1000000}, 1},               // string longer than the program
        {{-5}, 1},                    // negative string length
        {{3, 0x6161616161616161}, 1}, // no NUL after the text
        {{9}, 2},                     // vector count above 4
        {{2, 0}, 2},                  // count 2 but one double left
        {{7}, 3},                     // axes kind above 3
        {{-2, 1 << 30}, 4},           // section past the end
        {{-2, -8}, 4},                // negative section length
        {{0}, 0},                     // number without its double
        {{200, 0}, 5},                // name longer than the program
    };
    for (const Case& c : cases) {
        BinaryProgram b;
        for (int64_t w : c.items)
            b.word(w);
        const char* program = b.finish();
        ParserDtBinary r;
        // The size given here is the bound against which the reader checks the lengths found in
        // the program.
        r.setProgram(program, b.bytes());
        r.setCursor(program);
        r.readHeader();
        double d;
        const char* t;
        Vorn::Vector v;
        Vorn::Axes a;
        SymbolName n;
        switch (c.kind) {
        case 0:
            EXPECT_FALSE(r.getTo(d));
            break;
        case 1:
            EXPECT_FALSE(r.getTo(t));
            break;
        case 2:
            EXPECT_FALSE(r.getTo(v, 3));
            break;
        case 3:
            EXPECT_FALSE(r.getTo(a));
            break;
        case 4:
            EXPECT_EQ(r.getSection(0), nullptr);
            break;
        case 5:
            EXPECT_FALSE(r.getSymbolName(n));
            break;
        }
        EXPECT_FALSE(r.error.ok()) << "case kind " << c.kind << " first word " << c.items[0];
        EXPECT_TRUE(r.getLineEnd(false)); // nothing more is read after a malformed item
    }
}

TEST(ScriptReaderBinary, HeaderLongerThanTheBufferIsRejected) {
    // The header claims 1048576 bytes while setProgram is told 16. The length is answered as 0,
    // readHeader records the error, and later reads fail.
    std::vector<int64_t> words = {1 << 20, -1};
    ParserBinary r;
    r.setProgram(reinterpret_cast<const char*>(words.data()), 16);
    EXPECT_EQ(r.getProgramLengthFromHeader(reinterpret_cast<const char*>(words.data())), 0);
    r.setCursor(reinterpret_cast<const char*>(words.data()));
    r.readHeader();
    EXPECT_FALSE(r.error.ok());
    double d;
    EXPECT_FALSE(r.getTo(d));
}

TEST_F(SymbolFixture, BinarySymbolsByNameAndOnlyTrustedAddresses) {
    ScriptSymbol* size = stack.find("size");
    ASSERT_NE(size, nullptr);
    double stranger = 0;
    BinaryProgram b;
    b.text("size");
    // A 0 in place of the text length says that the address of a symbol follows instead of a name.
    b.word(0);
    b.word(static_cast<int64_t>(reinterpret_cast<uintptr_t>(size)));
    b.word(0);
    b.word(static_cast<int64_t>(reinterpret_cast<uintptr_t>(&stranger)));
    const char* program = b.finish();

    ParserDtBinary r;
    // The table decides which addresses are accepted: "size" lives in globals, while the address
    // of the local double does not.
    r.updateGlobalSymbols(&stack, &globals);
    r.setProgram(program, b.bytes());
    r.setCursor(program);
    r.readHeader();
    EXPECT_EQ(r.getSymbol(), size);
    SymbolName name;
    // The item holds an address, and the name is taken from the symbol found there.
    EXPECT_TRUE(r.getSymbolName(name));
    EXPECT_STREQ(name.get(), "size");
    EXPECT_TRUE(r.error.ok());
    EXPECT_EQ(r.getSymbol(), nullptr); // an address that is no symbol of the table
    EXPECT_EQ(r.error.code, ParseError::UnknownSymbol);

    // Without a table no address can be checked.
    ParserBinary plain;
    plain.setProgram(program, b.bytes());
    plain.setCursor(program);
    plain.readHeader();
    // The first item spells the name out and needs no table. The second is an address and is
    // refused, even though it is that of a real symbol.
    EXPECT_TRUE(plain.getSymbolName(name));
    EXPECT_FALSE(plain.getSymbolName(name));
    EXPECT_EQ(plain.error.code, ParseError::UnknownSymbol);
}

TEST(ScriptReaderBinary, ErrorReport) {
    ParserBinary r;
    CollectStream out;
    EXPECT_FALSE(r.reportError(out, nullptr, "s", 0));
    // A binary program has no source lines, so the report prints the error position in hexadecimal
    // and leaves out the script name.
    r.error.record(ParseError::TypeMismatch, reinterpret_cast<const char*>(0x1230));
    EXPECT_TRUE(r.reportError(out, nullptr, "s", 0));
    EXPECT_EQ(out.text, "\n!!! Error in binary script\n!!! Adress = 1230\n!!! Type mismatch\n");
}

} // namespace

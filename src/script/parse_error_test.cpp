/*
 * Checks the error record against literal texts and positions: the life of one record through
 * record and clear, then the text of each code, then the limiting of positions to a text. The
 * expected names are spelled out again here, so a changed or moved table entry fails. Each test
 * makes its own records, so the tests share no state.
 */
#include "script/parse_error.h"

#include <cstring>
#include <gtest/gtest.h>

TEST(ParseError, FirstErrorWinsUntilCleared) {
    const char text[] = "alpha beta";
    ParseError e;
    EXPECT_TRUE(e.ok());
    e.record(ParseError::UnknownSymbol, text + 2);
    // Differs from the first call in code, position and message, so each of the three checks below
    // would notice if it got through.
    e.record(ParseError::TypeMismatch, text + 6, "ignored");
    EXPECT_EQ(e.code, ParseError::UnknownSymbol);
    EXPECT_EQ(e.errorPos, text + 2);
    EXPECT_TRUE(e.message.isEmpty());

    e.clear();
    EXPECT_TRUE(e.ok());
    EXPECT_EQ(e.errorPos, nullptr);
    EXPECT_EQ(e.tokenStart, nullptr);

    // A null position keeps the stored one; code 1 shows its own message.
    e.errorPos = text + 1;
    // Needs the clear above: with the first error still stored, this one would be dropped.
    e.record(ParseError::Message, nullptr, "Vector of length 3 required");
    EXPECT_EQ(e.errorPos, text + 1);
    EXPECT_STREQ(e.reportText(), "Vector of length 3 required");
    // Recording "no error" is not an error.
    e.clear();
    // The message is passed so that the isEmpty check below shows code 0 returning before it
    // stores anything.
    e.record(ParseError::NoError, text, "x");
    EXPECT_TRUE(e.ok());
    EXPECT_TRUE(e.message.isEmpty());
}

TEST(ParseError, CodeTexts) {
    const char* expected[ParseError::CodeCount] = {"",
                                                   "",
                                                   "Unknown operator",
                                                   "Unexpected end of expression",
                                                   "Unknown symbol",
                                                   "Unexpected end of statement",
                                                   "Unknown command",
                                                   "Type mismatch",
                                                   "No memory",
                                                   "Symbol declared twice",
                                                   "I/O error",
                                                   "Nested error",
                                                   "Network error",
                                                   "<silent error>",
                                                   "String too long",
                                                   "Unexpected character",
                                                   "Interrupted by user",
                                                   "Bad argument",
                                                   "Wrong attribute order"};
    for (int c = 0; c < ParseError::CodeCount; c++) {
        EXPECT_STREQ(_parseErrorName[c], expected[c]) << c;
        EXPECT_STREQ(ParseError::codeText(c), expected[c]) << c;
        ParseError e;
        e.record(static_cast<ParseError::Code>(c), nullptr);
        // Code 0 gives null because nothing was recorded, code 13 although it was. Code 1 is not
        // compared, as its report text is the record's message and not the table entry.
        if (c == 0 || c == ParseError::SilentError) {
            EXPECT_EQ(e.reportText(), nullptr) << c; // nothing is printed
        } else if (c != 1) {
            EXPECT_STREQ(e.reportText(), expected[c]) << c;
        }
    }
    EXPECT_STREQ(ParseError::codeText(-1), "");
    // 19 is CodeCount, the first index past the table.
    EXPECT_STREQ(ParseError::codeText(19), "");
}

TEST(ParseError, CheckBounds) {
    const char text[] = "0123456789";
    // Shorter than the array, so offsets 6 and 7 are real characters that still lie outside the
    // checked range.
    const size_t len = 5; // the reported program is "01234"
    struct Case {
        // Null needs a number of its own because -1 is a real case, the address just before the
        // text.
        int errorAt, tokenAt; // offsets; -100 = null
        bool result;
        int errorAfter, tokenAfter;
    } cases[] = {
        {5, 1, true, 5, 1},           // error exactly at the end is inside
        {6, 1, false, -100, -100},    // one beyond clears both
        {-1, 1, false, -100, -100},   // before the text clears both
        {-100, 1, false, -100, -100}, // no position at all
        {3, 7, true, 3, 3},           // token start outside becomes the error position
        {3, 5, true, 3, 3},           // token start at the end counts as outside
        {3, -100, true, 3, 3},        {3, 0, true, 3, 0},
    };
    for (auto const& c : cases) {
        ParseError e;
        // The code plays no part in checkBounds. The positions are set directly below, since
        // record does not touch tokenStart.
        e.record(ParseError::UnknownOperator, nullptr);
        // Positions computed as addresses so that the out-of-text cases stay well defined.
        auto at = [&](int off) -> const char* {
            return off == -100 ? nullptr
                               : reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(text) + off);
        };
        e.errorPos = at(c.errorAt);
        e.tokenStart = at(c.tokenAt);
        EXPECT_EQ(e.checkBounds(text, len), c.result) << c.errorAt << "," << c.tokenAt;
        EXPECT_EQ(e.errorPos, at(c.errorAfter)) << c.errorAt << "," << c.tokenAt;
        EXPECT_EQ(e.tokenStart, at(c.tokenAfter)) << c.errorAt << "," << c.tokenAt;
    }
}

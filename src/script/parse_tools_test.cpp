/*
 * Checks the cursor-based text readers by running them on short literals and comparing three
 * things: the value returned, where the cursor stops and which error lands in the record. Most
 * cases build a Scan, which ties a text, its cursor and a fresh ParseError to one set of tools, so
 * an error in one block cannot silence the reads of the next. The LightWave test instead shares
 * one record between its blocks, which makes their order matter. Cases with a bare BasicParseTools
 * have no record, so there the return value and the cursor alone must show the failure.
 */
#include "script/parse_tools.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "script/symbol_name.h"
#include "script/tokenizer.h"

namespace {

const double kPi = 3.14159265358979323846;

// A text, a cursor into it, an error record and the tools bound to it.
struct Scan {
    // Owns the characters that cur and the recorded error positions point into. It is declared
    // before cur because the constructor takes cur from text.c_str(), and members are initialised
    // in declaration order. A copied Scan would still have its cursor and its tools pointing into
    // the source object, so use each one in place.
    std::string text;
    const char* cur;
    // The header gives error codes as numbers, while the tests use their names: 5 is
    // UnexpectedEndOfStatement, 14 StringTooLong, 15 UnexpectedCharacter and 17 BadArgument.
    ParseError err;
    VornParseTools tools{&err};

    explicit Scan(const std::string& t) : text(t), cur(text.c_str()) {}
    // Gives a pointer into the same buffer as cur, so it can be compared directly with errorPos,
    // tokenStart and returned positions.
    const char* at(size_t offset) const { return text.c_str() + offset; }
    size_t offset() const { return static_cast<size_t>(cur - text.c_str()); }
    std::string rest() const { return std::string(cur); }
};

// Copies the half-open range [b, e), the form in which extractString, extractSymbol and countLines
// hand back their text.
std::string str(const char* b, const char* e) {
    return std::string(b, static_cast<size_t>(e - b));
}

} // namespace

TEST(ParseTools, SkipsBlanksAndComments) {
    {
        // The space after the last byte of the mark also ends the hex escape; a letter from a to f
        // directly behind it would be read as part of the escape.
        Scan s("\xEF\xBB\xBF  name");
        s.tools.skipWsc(&s.cur);
        EXPECT_EQ(s.rest(), "name");
    }
    {
        Scan s(" /*/name");
        s.tools.skipWsc(&s.cur);
        EXPECT_EQ(s.rest(), "name");
        EXPECT_TRUE(s.err.ok());
    }
    {
        Scan s("\t// one\r\n/* two\n */ // three\nx");
        s.tools.skipWsc(&s.cur);
        EXPECT_EQ(s.rest(), "x");
    }
    {
        Scan s("  // to the end");
        s.tools.skipWsc(&s.cur);
        EXPECT_EQ(*s.cur, 0);
    }
    {
        Scan s("\v x"); // vertical tab is no blank
        // A vertical tab is byte 11, below the space, so it gets past the quick return in skipWsc
        // and it is isBlank that has to refuse it.
        s.tools.skipWsc(&s.cur);
        EXPECT_EQ(s.offset(), 0u);
    }
    {
        Scan s("  /* never closed");
        s.tools.skipWsc(&s.cur);
        EXPECT_EQ(s.err.code, ParseError::UnexpectedEndOfStatement);
        EXPECT_EQ(s.err.errorPos, s.at(2));
        EXPECT_EQ(s.offset(), 4u);
    }
    {
        // Without a record the unclosed comment is stepped over and scanning goes on.
        BasicParseTools bare;
        const char* t = "/*  x";
        const char* c = t;
        bare.skipWsc(&c);
        EXPECT_EQ(*c, 'x');
    }
    {
        // With an error recorded, skipping stops after the next comment.
        Scan s("/* a */ /* b */ x");
        s.err.record(ParseError::UnknownSymbol, nullptr);
        s.tools.skipWsc(&s.cur);
        EXPECT_EQ(s.rest(), " /* b */ x");
    }
    {
        Scan s("\xEF\xBB\xBF  x");
        s.tools.skipWs(&s.cur);
        EXPECT_EQ(s.rest(), "x");
        // The blanks and the comment before the separator are skipped first, and then exactly one
        // character of the set.
        Scan t(" /* c */ ,x");
        t.tools.skipSeparator(&t.cur, ",;");
        EXPECT_EQ(t.rest(), "x");
    }
}

TEST(ParseTools, ReadsNumbers) {
    Scan s("  -1.5e2 , 7 /*c*/, -.25 0x");
    EXPECT_EQ(s.tools.getnum(&s.cur), -150.0);
    // The token start is taken after the two leading blanks, so it marks the "-" and not the place
    // where the cursor stood.
    EXPECT_EQ(s.err.tokenStart, s.at(2));
    EXPECT_EQ(s.tools.getnum(&s.cur), 7.0);
    EXPECT_EQ(s.tools.getnum(&s.cur), -0.25);
    // There is no hexadecimal prefix here: "0x" reads as the number 0 and the cursor stops at the
    // "x".
    EXPECT_EQ(s.tools.getint(&s.cur), 0);
    EXPECT_EQ(s.rest(), "x");
    // No number: 0, and nothing but blanks, comments and one "," is consumed.
    for (const char* t : {"x", "-x", ".", "e5", "-"}) {
        // Each text could begin a number but has no digit where one is needed. The cursor must go
        // back over a "-" or "." already looked at, hence offset 0.
        Scan n(t);
        EXPECT_EQ(n.tools.getnum(&n.cur), 0.0) << t;
        EXPECT_EQ(n.offset(), 0u) << t;
    }
    Scan i(" -12 , 3 -1");
    EXPECT_EQ(i.tools.getint(&i.cur), -12);
    EXPECT_EQ(i.tools.getint(&i.cur), 3);
    // A minus sign is accepted for unsigned reads too, and -1 wraps round to the largest 32-bit
    // value.
    EXPECT_EQ(i.tools.getuint(&i.cur), 0xFFFFFFFFu);
    EXPECT_TRUE(i.err.ok());
}

TEST(ParseTools, GetnumsBoundsAndErrors) {
    double v[3];
    {
        Scan s("1, 2 3 ;");
        // Reading the 3 also skips the blank behind it, which brings the cursor to offset 7. That
        // equals end, so the loop stops before the ";".
        EXPECT_EQ(s.tools.getnums(&s.cur, s.at(7), v, 3), 3);
        EXPECT_EQ(v[2], 3.0);
        EXPECT_EQ(s.rest(), ";");
    }
    {
        Scan s("1 2 3");
        // Two numbers fit and a third stands at offset 4. The result is 0 and not 2, so a caller
        // cannot take a cut-off list for a complete one.
        EXPECT_EQ(s.tools.getnums(&s.cur, s.at(5), v, 2), 0);
        EXPECT_EQ(s.err.code, ParseError::BadArgument);
        EXPECT_EQ(s.err.errorPos, s.at(4));
    }
    {
        // Text that is no number ends the scan with an error instead of looping.
        Scan s("1 x 2");
        EXPECT_EQ(s.tools.getnums(&s.cur, s.at(5), v, 3), 0);
        EXPECT_EQ(s.err.code, ParseError::UnexpectedCharacter);
        EXPECT_EQ(s.err.errorPos, s.at(2));
        BasicParseTools bare;
        const char* t = "1 x 2";
        const char* c = t;
        // With no record, ok() stays true throughout, so the scan has to stop at the "x" by
        // itself.
        EXPECT_EQ(bare.getnums(&c, t + 5, v, 3), 0);
        EXPECT_EQ(bare.getnums(&c, t + 5, v, 0), 0);
    }
}

TEST(ParseTools, QuotedStrings) {
    int pairs = -1;
    {
        Scan s("'it''s' rest");
        const char* close = s.tools.matchQuote(s.cur, &pairs);
        // The quotes at offsets 3 and 4 form one doubled pair and do not close the string; the
        // single quote at offset 6 does.
        EXPECT_EQ(close, s.at(6));
        EXPECT_EQ(pairs, 1);
    }
    {
        Scan s("\"ab\ncd\"");
        EXPECT_EQ(s.tools.matchQuote(s.cur, &pairs), s.at(3));
        EXPECT_EQ(s.err.code, ParseError::UnexpectedCharacter);
        EXPECT_EQ(s.err.errorPos, s.at(3));
    }
    {
        Scan s("\"open");
        EXPECT_EQ(s.tools.matchQuote(s.cur, &pairs), s.at(5));
        EXPECT_EQ(s.err.code, ParseError::UnexpectedEndOfStatement);
    }
    const char *b, *e;
    {
        Scan s("  \"hel\"\"lo\" ; next");
        EXPECT_EQ(s.tools.extractString(&s.cur, &b, &e, &pairs, ";"), '"');
        // The range holds the raw text of 7 characters. Taking off the one counted pair gives 6,
        // the length once doubled quotes are made single.
        EXPECT_EQ(str(b, e), "hel\"\"lo");
        EXPECT_EQ(pairs, 1);
        EXPECT_EQ(s.rest(), " next"); // blanks after the separator stay
        EXPECT_EQ(s.err.tokenStart, s.at(2));
    }
    {
        Scan s("  word");
        EXPECT_EQ(s.tools.extractString(&s.cur, &b, &e, &pairs, ","), 0);
        EXPECT_EQ(s.err.code, ParseError::UnexpectedCharacter);
        EXPECT_EQ(s.err.errorPos, s.at(2));
    }
    {
        // Without a record an unterminated string still fails and never steps past the NUL.
        BasicParseTools bare;
        const char* t = "'abc";
        const char* c = t;
        EXPECT_EQ(bare.extractString(&c, &b, &e, &pairs, ","), 0);
        EXPECT_EQ(c, t + 4);
    }
}

TEST(ParseTools, NameCharactersAreTheAsciiLettersUnderscoreAndDigits) {
    // Every byte value, against the definition: a name starts with an ASCII letter or "_" and
    // goes on with those and the ASCII digits; bytes of other scripts (UTF-8) are no part of one.
    for (int v = 0; v < 256; ++v) {
        // Where char is signed, values from 128 up become negative here, so this also checks that
        // the table lookup converts to unsigned char before indexing.
        const char c = static_cast<char>(v);
        const bool letter = (v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z') || v == '_';
        const bool digit = v >= '0' && v <= '9';
        EXPECT_EQ(ParseToolBox::isNameStart(c), letter) << v;
        EXPECT_EQ(ParseToolBox::isNameChar(c), letter || digit) << v;
    }
}

TEST(ParseTools, Names) {
    const char *b, *e;
    {
        Scan s(" foo_1 , bar");
        s.tools.extractSymbol(&s.cur, &b, &e, ",");
        EXPECT_EQ(str(b, e), "foo_1");
        EXPECT_EQ(s.rest(), " bar");
        Scan d("9x");
        d.tools.extractSymbol(&d.cur, &b, &e, ",");
        // A digit cannot start a name, so the range is empty. extractSymbol returns nothing, and
        // an empty range is how a caller sees that no name was there.
        EXPECT_EQ(b, e);
    }
    char buf[SymbolName::kSize];
    {
        Scan s("  _abc9 , next");
        EXPECT_TRUE(s.tools.getSymbolToBuffer(&s.cur, buf, sizeof buf));
        EXPECT_STREQ(buf, "_abc9");
        EXPECT_EQ(s.rest(), " next");
        // Old contents are put in first so that the check below proves the call cleared the
        // buffer. A missing name is no error, unlike one that is too long.
        std::strcpy(buf, "stale");
        Scan n(" 12");
        EXPECT_FALSE(n.tools.getSymbolToBuffer(&n.cur, buf, sizeof buf));
        EXPECT_STREQ(buf, "");
        EXPECT_TRUE(n.err.ok());
    }
    {
        // The length must stay below the buffer size to leave room for the terminator: 127 letters
        // still fit, while the 128 of the next block do not.
        Scan s(std::string(127, 'a') + ";");
        EXPECT_TRUE(s.tools.getSymbolToBuffer(&s.cur, buf, sizeof buf));
        EXPECT_EQ(std::strlen(buf), 127u);
    }
    {
        // A name that does not fit is an error, and the buffer never keeps an old name.
        Scan s("  " + std::string(128, 'b') + ";");
        std::strcpy(buf, "stale");
        EXPECT_FALSE(s.tools.getSymbolToBuffer(&s.cur, buf, sizeof buf));
        EXPECT_STREQ(buf, "");
        EXPECT_EQ(s.err.code, ParseError::StringTooLong);
        EXPECT_EQ(s.err.errorPos, s.at(2));
        BasicParseTools bare;
        std::string t(200, 'c');
        const char* c = t.c_str();
        std::strcpy(buf, "stale");
        EXPECT_FALSE(bare.getSymbolToBuffer(&c, buf, sizeof buf));
        EXPECT_STREQ(buf, "");
    }
    SymbolName name;
    // SymbolName cuts a long name to 127 characters without reporting it, where getSymbolToBuffer
    // refuses the name. A null pointer gives an empty name.
    name.copyName(std::string(300, 'z').c_str());
    EXPECT_EQ(std::strlen(name.get()), 127u);
    name.copyName(nullptr);
    EXPECT_TRUE(name.isEmpty());
}

TEST(ParseTools, Keywords) {
    static const char* table[] = {"objectAdd", "render", "", "zeta", nullptr};
    // Keyword ids are 1-based places in the table, so "render" is 2 and "zeta" is 4, and 0 is left
    // free to mean no keyword.
    Tokenizer tok(table, "test", true);
    // One getenum call and its outcome. A null rest means that the cursor position after the
    // failure is not checked.
    struct Case {
        const char* text;
        unsigned long id;
        const char* rest;
    } cases[] = {
        {"OBJECTADD x", 1, "x"}, {"render, y", 2, " y"}, {"unknown z", 0, "unknown z"},
        {"[ 2 ] , w", 2, " w"},  {"[3] v", 0, nullptr},  {"[4]", 4, ""},
        {"[9]", 0, nullptr},     {"[0]", 0, nullptr},    {"[2 x", 0, nullptr},
    };
    for (auto const& c : cases) {
        Scan s(c.text);
        EXPECT_EQ(s.tools.getenum(&s.cur, tok, true), c.id) << c.text;
        if (c.rest) {
            EXPECT_EQ(s.rest(), c.rest) << c.text;
        }
    }
    // Without lower-casing only the stored lower-case form matches.
    Scan mixed("objectAdd");
    EXPECT_EQ(mixed.tools.getSymbolEnum(&mixed.cur, tok, false), 0u);
    EXPECT_EQ(mixed.offset(), 0u);
    Scan low("objectadd");
    EXPECT_EQ(low.tools.getSymbolEnum(&low.cur, tok, false), 1u);

    static const char* const list[] = {"alpha", "beta", nullptr};
    Scan l("beta gamma");
    EXPECT_EQ(l.tools.getSymbolEnum(&l.cur, list), 2);
    EXPECT_EQ(l.tools.getSymbolEnum(&l.cur, list), 0);
    EXPECT_EQ(*l.cur, 0); // consumed either way
    // With n = 3 only the first three characters are compared, so "bet" finds "beta" at place 2;
    // with n = 0 the whole texts must match.
    EXPECT_EQ(ParseToolBox::compareList("bet", list, 3), 2);
    EXPECT_EQ(ParseToolBox::compareList("bet", list, 0), 0);
}

TEST(ParseTools, StatementEndsBracketsAndSearch) {
    {
        Scan s("a(b;c) 'x;y' {p;q} /* ; */ ; rest");
        // Four semicolons come before the right one: in round brackets, in quotes, in braces and
        // in a comment. Each must be passed over.
        const char* end = s.tools.findLineEnd(s.cur);
        EXPECT_EQ(*end, ';');
        EXPECT_EQ(std::string(end + 1), " rest");
    }
    {
        Scan s("abc \"x");
        EXPECT_EQ(*s.tools.findLineEnd(s.cur), 0);
        EXPECT_EQ(s.err.code, ParseError::UnexpectedEndOfStatement);
        Scan n("abc");
        EXPECT_EQ(n.tools.findLineEnd(n.cur), n.at(3));
        EXPECT_EQ(n.err.code, ParseError::UnexpectedEndOfStatement);
    }
    {
        Scan s("(a(b)')'c) tail");
        // The depth goes from 1 to 2 at offset 2 and back to 1 at offset 4. The ")" at offset 6 is
        // quoted and does not count, so the match is at offset 9.
        EXPECT_EQ(s.tools.matchBracket(s.cur, "()"), s.at(9));
        Scan n("x(");
        EXPECT_EQ(n.tools.matchBracket(n.cur, "()"), n.cur);
        EXPECT_EQ(n.err.code, ParseError::UnexpectedCharacter);
        // The ">" closes only the inner "<", so the search runs on to the NUL at offset 5.
        Scan u("<a<b>");
        EXPECT_EQ(u.tools.matchBracket(u.cur, "<>"), u.at(5));
        EXPECT_EQ(u.err.code, ParseError::UnexpectedEndOfStatement);
    }
    {
        Scan s("ab;c\nd,e");
        // The comma is at offset 6, but the line feed at offset 4 comes first once stopAtLineEnd
        // is set.
        EXPECT_EQ(s.tools.findc(s.cur, ",", false, false), s.at(6));
        EXPECT_EQ(s.tools.findc(s.cur, ",", true, false), s.at(4));
        EXPECT_EQ(s.tools.findc(s.cur, "", true, false), s.at(4));
        EXPECT_EQ(s.tools.findc(s.cur, "", false, false), s.at(8));
        EXPECT_TRUE(s.err.ok());
        EXPECT_EQ(s.tools.findc(s.cur, "#", false, true), s.at(8));
        EXPECT_EQ(s.err.code, ParseError::UnexpectedEndOfStatement);
    }
    {
        Scan s("abc");
        char buf[4];
        EXPECT_FALSE(s.tools.copyToBuffer(s.cur, 0, buf, sizeof buf));
        EXPECT_EQ(s.err.code, ParseError::UnexpectedCharacter);
        // Three characters and the terminator just fill the buffer of 4; a length of 4 is refused.
        EXPECT_TRUE(ParseToolBox::copyToBuffer("abc", 3, buf, sizeof buf));
        EXPECT_FALSE(ParseToolBox::copyToBuffer("abcd", 4, buf, sizeof buf));
    }
    {
        Scan s("abc");
        s.tools.throwError("custom text", nullptr, ParseError::Message);
        EXPECT_EQ(s.err.errorPos, nullptr);
        EXPECT_STREQ(s.err.reportText(), "custom text");
        // The first error stays: a later throwError replaces neither the code nor the message.
        s.tools.throwError("later", s.at(1), ParseError::BadArgument);
        EXPECT_EQ(s.err.code, ParseError::Message);
    }
}

// The line index is 0-based and CR LF counts as one line end. In "one\ntwo x\nthree", offset 8 is
// the "x", so one line end lies before it and the bounds enclose "two x" without its line feed.
TEST(ParseTools, CountLines) {
    struct Case {
        const char* text;
        size_t pos;
        int lines;
        const char* line;
    } cases[] = {
        {"a\r\nb", 3, 1, "b"},
        {"a\n\n  b", 3, 0, "a"}, // blanks before the position are stepped back over
        {"a\n\rb", 3, 2, "b"},   // LF CR counts twice
        {"a\r\rb", 3, 1, "b"},   // CR CR once
        {"one\ntwo x\nthree", 8, 1, "two x"},
        {"abc", 0, 0, "abc"},
    };
    for (auto const& c : cases) {
        const char* bounds[2];
        EXPECT_EQ(BasicParseTools::countLines(c.text, c.text + c.pos, bounds), c.lines) << c.text;
        EXPECT_EQ(str(bounds[0], bounds[1]), c.line) << c.text;
    }
    EXPECT_EQ(BasicParseTools::countLines("a\nb", "a\nb" + 2, nullptr), 1);
}

TEST(ParseTools, VectorLiterals) {
    Vorn::Vector v;
    {
        Scan s(" (1, 2 -3) , next");
        EXPECT_TRUE(s.tools.get(&s.cur, v));
        EXPECT_EQ(v.len, 3);
        EXPECT_EQ(v.v[2], -3.0);
        EXPECT_EQ(s.rest(), " next");
    }
    // Rejected texts with the code each must leave, so that a failure for the wrong reason is
    // noticed too.
    struct Bad {
        const char* text;
        ParseError::Code code;
    } bad[] = {
        {"(1,2,3,4,5)", ParseError::BadArgument},
        {"x", ParseError::UnexpectedCharacter},
        {"(1, y)", ParseError::UnexpectedCharacter},
        {"(1, 2", ParseError::UnexpectedEndOfStatement},
        {"()", ParseError::NoError}, // empty: false without an error
    };
    for (auto const& b : bad) {
        Scan s(b.text);
        EXPECT_FALSE(s.tools.get(&s.cur, v)) << b.text;
        EXPECT_EQ(s.err.code, b.code) << b.text;
    }
}

TEST(ParseTools, AxesLiterals) {
    Vorn::Axes a;
    {
        Scan s("<0, 90, 0> * 2, x");
        EXPECT_TRUE(s.tools.get(&s.cur, a));
        // A count of 2 means angles in m[0], converted to radians, and scales in m[1]. A single
        // scale is spread over the row, so the 2 turns up at both ends of it.
        EXPECT_EQ(a.count, 2);
        EXPECT_NEAR(a.m[0][1], kPi / 2, 1e-15);
        EXPECT_EQ(a.m[0][0], 0.0);
        EXPECT_EQ(a.m[1][0], 2.0);
        EXPECT_EQ(a.m[1][2], 2.0);
        EXPECT_EQ(s.rest(), " x");
    }
    {
        Scan s("< >");
        // Starts from axes that are not the identity, so the count of 0 below has to come from the
        // reader.
        a = Vorn::AxesHpb(1, 2, 3);
        EXPECT_TRUE(s.tools.get(&s.cur, a));
        EXPECT_EQ(a.count, 0);
        Scan t("<>*(1, 2, 3)");
        EXPECT_TRUE(t.tools.get(&t.cur, a));
        EXPECT_EQ(a.count, 2);
        // Scales on an identity still need the two-row form, so the angles are filled in as zeros.
        EXPECT_EQ(a.m[0][0], 0.0);
        EXPECT_EQ(a.m[1][1], 2.0);
        Scan u("<10,20,30>");
        EXPECT_TRUE(u.tools.get(&u.cur, a));
        EXPECT_EQ(a.m[1][0], 1.0);
        // A tolerance of 0 asks for the exact double. Computing the radians another way, such as
        // multiplying by pi and then dividing by 180, could round differently and fail here.
        EXPECT_NEAR(a.m[0][2], 30 * 0.017453292519943295, 0);
    }
    {
        // The comma between rows is optional. Three rows give a count of 3, the full matrix form.
        Scan s("axes((1,0,0), (0,1,0) (0,0,1))");
        EXPECT_TRUE(s.tools.get(&s.cur, a));
        EXPECT_EQ(a.count, 3);
        EXPECT_TRUE(Vorn::Axes::isEye(a));
    }
    {
        // A wrong scale group is recorded, yet the axes are delivered.
        Scan s("<0,0,0>*(1,2)");
        // A true result does not rule out an error, so callers must look at the record as well.
        EXPECT_TRUE(s.tools.get(&s.cur, a));
        EXPECT_EQ(s.err.code, ParseError::BadArgument);
    }
    // The code depends on which step fails first: a row that is no vector keeps the vector
    // reader's UnexpectedCharacter, while a readable row of only two numbers gives
    // UnknownOperator.
    struct Bad {
        const char* text;
        ParseError::Code code;
    } bad[] = {
        {"<1,2>", ParseError::UnknownOperator},
        {"<1,2,3,4>", ParseError::UnknownOperator},
        {"axes (1,0,0)", ParseError::UnexpectedCharacter}, // a row that is no vector
        {"axes[", ParseError::UnknownOperator},
        {"axes((1,0),(0,1,0),(0,0,1))", ParseError::UnknownOperator},
        {"axes(x,(0,1,0),(0,0,1))", ParseError::UnexpectedCharacter},
        {"axesx", ParseError::UnknownOperator},
        {"<0,0,0>*q", ParseError::UnknownOperator},
        {"17", ParseError::UnknownOperator},
    };
    for (auto const& b : bad) {
        Scan s(b.text);
        EXPECT_FALSE(s.tools.get(&s.cur, a)) << b.text;
        EXPECT_EQ(s.err.code, b.code) << b.text;
    }
}

TEST(ParseTools, CoordSysLiterals) {
    Vorn::CoordSys cs;
    {
        Scan s("(1,2,3) @ <0,90,0>");
        EXPECT_TRUE(s.tools.get(&s.cur, cs));
        EXPECT_EQ(cs.position[2], 3.0);
        EXPECT_EQ(cs.axes.count, 2);
        EXPECT_NEAR(cs.axes.m[0][1], kPi / 2, 1e-15);
        // The three items may come in any order; here the position is last.
        Scan t("@ <> (4,5,6)");
        EXPECT_TRUE(t.tools.get(&t.cur, cs));
        EXPECT_EQ(cs.position[0], 4.0);
        EXPECT_EQ(cs.axes.count, 0);
    }
    // A position of two numbers is a type mismatch, and a second position or second axes form is
    // an unexpected character. An item that is none of the three gets the axes reader's
    // UnknownOperator.
    struct Bad {
        const char* text;
        ParseError::Code code;
    } bad[] = {
        {"(1,2) @ <>", ParseError::TypeMismatch},
        {"(1,2,3) @ (4,5,6)", ParseError::UnexpectedCharacter},
        {"@ <> <1,2,3>", ParseError::UnexpectedCharacter},
        {"(1,2,3) @ ;", ParseError::UnknownOperator},
    };
    for (auto const& b : bad) {
        Scan s(b.text);
        EXPECT_FALSE(s.tools.get(&s.cur, cs)) << b.text;
        EXPECT_EQ(s.err.code, b.code) << b.text;
    }
}

TEST(ParseTools, LightWaveText) {
    // Shared by all blocks below. The last one records an error on purpose, and after that the
    // readers would return nothing, so new blocks belong before it.
    ParseError err;
    SymbolParseTools lw(&err);
    {
        const char* t = " ff, -1 10";
        const char* c = t;
        EXPECT_EQ(lw.gethexuint(&c), 255u);
        EXPECT_EQ(lw.gethexuint(&c), 0xFFFFFFFFu);
        // The digits are hexadecimal without any prefix, so "10" is 16.
        EXPECT_EQ(lw.gethexuint(&c), 16u);
    }
    {
        const char* t = "1 2.5 -3\n";
        const char* c = t;
        vec v = lw.getlwvec(&c);
        EXPECT_EQ(v.y, 2.5f);
        EXPECT_EQ(v.z, -3.0f);
    }
    {
        const char* t = "\"a b\" abc def\nrest of line\n\"q r\"x";
        const char* c = t;
        EXPECT_STREQ(lw.getlwstring(&c).c_str(), "a b");
        // The blank left behind the closing quote is skipped first. The string then ends at the
        // next space, and the cursor moves one past it, onto "def".
        EXPECT_STREQ(lw.getlwstring(&c).c_str(), "abc");
        EXPECT_STREQ(lw.getlwstring2(&c).c_str(), "def");
        EXPECT_STREQ(lw.getlwstring2(&c).c_str(), "rest of line");
        EXPECT_STREQ(lw.getlwstring2(&c).c_str(), "q r");
        EXPECT_EQ(*c, 'x');
        EXPECT_TRUE(err.ok());
    }
    {
        const char* t = "tail";
        const char* c = t;
        // The text is still returned when the NUL comes before a terminator. The error is recorded
        // and the cursor stays on the NUL instead of moving one past it.
        EXPECT_STREQ(lw.getlwstring2(&c).c_str(), "tail");
        EXPECT_EQ(err.code, ParseError::UnexpectedEndOfStatement);
        EXPECT_EQ(c, t + 4);
    }
}

TEST(ParseTools, ReadsAfterAnErrorDoNothing) {
    Scan s("5 (1,2,3) name 'str'");
    s.err.record(ParseError::UnknownSymbol, s.at(0));
    // The cursor stands at a readable 5, so a result of 0 can only come from the error already
    // recorded.
    EXPECT_EQ(s.tools.getnum(&s.cur), 0.0);
    EXPECT_EQ(s.tools.getint(&s.cur), 0);
    Vorn::Vector v;
    EXPECT_FALSE(s.tools.get(&s.cur, v));
    char buf[8] = "stale";
    EXPECT_FALSE(s.tools.getSymbolToBuffer(&s.cur, buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    double vals[4];
    EXPECT_EQ(s.tools.getnums(&s.cur, s.at(10), vals, 4), 0);
    // None of the calls above may move the cursor or replace the first error.
    EXPECT_EQ(s.offset(), 0u);
    EXPECT_EQ(s.err.code, ParseError::UnknownSymbol);
}

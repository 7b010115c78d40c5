/*
 * Checks the expression parser from the text of an expression to the value it leaves on the
 * parser's stack, with error codes and positions, reference counts and limits. ParserFixture joins
 * a parser to one error record, symbol stack and token table. Its eval starts from a clean record
 * and leaves the result on the stack, so a result is read before the next evaluation. Variables
 * are test cores registered in the symbol stack, and a counter outside them shows when they are
 * destroyed.
 */
#include "script/parser.h"

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/terminate_request.h"
#include "script/dt_geometry.h"
#include "script/script_symbol.h"
#include "script/script_test_support.h"
#include "script/script_tokens.h"
#include "script/symbols_stack.h"

namespace {

// A variable holding one value, enough to drive references through the parser.
template <class V> class TestCore : public ScriptSymbolCore {
public:
    // The counter lies outside the core so that it can still be read after the core is gone; it
    // must outlive the core.
    explicit TestCore(int* deaths = nullptr) : deaths(deaths) {}
    ~TestCore() override {
        if (deaths) ++*deaths;
    }
    V value;
    int* deaths;

    using datatype::get;
    bool copy(Parser& p, datatype const& source) override { return value.copy(p, source); }
    bool execute(Parser& p, parser_func f) override {
        // Other operations go straight to the held value. Assignment is handled here because its
        // result must be the variable and not a copy of its value.
        if (f != pf_assign) return value.execute(p, f);
        if (!copy(p, *p.peek(0))) return false;
        // The source is dropped only after it has been copied, then a reference to this core takes
        // its place as the result. That makes "n = 7" usable as an operand.
        p.get(1);
        p.putSymbol(this);
        return true;
    }
    long member(Parser const& p, char const* name) override { return value.member(p, name); }
    bool get(double& out) const override { return value.get(out); }
    bool get(Parser& p, t_string& out) const override { return value.get(p, out); }
    int getType() const override { return value.getType(); }
    int dtSymbolType() const override { return value.dtSymbolType(); }
    datatype* allocCopy(DtAllocator*) const override { return nullptr; }
};

struct ParserFixture : ::testing::Test {
    ParseError error;
    ScriptTokens tokens;
    SymbolsStack symbols;
    Parser parser{&error, &symbols, &tokens};

    // The rest pointer, when given, receives the place where parsing stopped.
    datatype* eval(const char* text, const char** rest = nullptr) {
        return evalExpression(parser, error, text, rest);
    }
    std::string text(datatype* v) {
        t_string s;
        if (!v->get(parser, s)) return "<no text>";
        return s.c_str();
    }
    // The symbol owns the core, so the returned pointer is borrowed. It is good as long as the
    // symbol or a reference on the parser's stack keeps the core alive.
    template <class V> TestCore<V>* define(const char* name, int* deaths = nullptr) {
        auto* core = new TestCore<V>(deaths);
        symbols.replace(name, new ScriptSymbol(core));
        return core;
    }
};

struct NumberCase {
    const char* expr;
    double expected;
};

TEST_F(ParserFixture, EvaluatesNumbers) {
    // Powers group from the left, so "2 ^ 3 ^ 2" is 8 ^ 2 = 64, and a leading minus binds tighter,
    // so "-2 ^ 2" is 4. Bit operations drop the fraction first: 6.9 & 3 is 6 & 3 = 2. The
    // remainder takes the sign of the left operand. Function names ignore case, string comparison
    // does not.
    static const NumberCase cases[] = {
        {"2 + 3 * 4", 14},
        {"10 - 4 - 3", 3},
        {"2 ^ 3 ^ 2", 64},
        {"1 + 2 == 3", 1},
        {"-2 ^ 2", 4},
        {"7 % 3", 1},
        {"-7 % 3", -1},
        {"6 | 1", 7},
        {"6.9 & 3", 2},
        {"2 e 3", 2000},
        {"2e3", 2000},
        {"!0", 1},
        {"!5", 0},
        {"0x1F + 1", 32},
        {"(1 + 2) * 3", 9},
        {"8 / 2 / 2", 2},
        {"1 < 2", 1},
        {"2 <= 1", 0},
        {"3 != 3", 0},
        {"2 >= 2", 1},
        {"'abc' == 'abc'", 1},
        {"'abc' == 'ABC'", 0},
        {"'b' > 'a'", 1},
        {"'2*3'.parse", 6},
        {"length('abc')", 3},
        {"size(5)", 1},
        {"SQRT(9)", 3},
        {"sqr(9)", 3},
        {"1 - -2", 3},
        {"-.5", -0.5},
        {" /* c */ 4 // x", 4},
        {"'1+1'.parse * 10", 20},
        {"1. + 1", 2},
        {"2.5E-1 * 4", 1},
        {"2 - 3 + 4", 3},
        {"1 + 2 * 3 - 4 / 2 + 1", 6},
    };
    for (const NumberCase& c : cases) {
        datatype* v = eval(c.expr);
        // An unlikely start value, so that a get which writes nothing cannot pass for a result.
        double d = -12345;
        EXPECT_TRUE(error.ok()) << c.expr << ": " << error.code << " " << error.message.c_str();
        EXPECT_TRUE(v->get(d)) << c.expr;
        EXPECT_DOUBLE_EQ(d, c.expected) << c.expr;
        // Exactly the result remains. An operand or argument forgotten on the stack would show up
        // here.
        EXPECT_EQ(parser.depth(), 1u) << c.expr;
    }
}

TEST_F(ParserFixture, StringsAndTextForms) {
    // A string on the left turns the number on its right into text, but a bracket is evaluated
    // first: "'x' + (1 + 2)" gives x3, not x12. Division by zero is no error and has text forms of
    // its own.
    static const struct {
        const char* expr;
        const char* expected;
    } cases[] = {
        {"'ab' + 1", "ab1"},
        {"'a' + 'b'", "ab"},
        {"'it''s'", "it's"},
        {"\"x\" + 2.5", "x2.5"},
        {"1.5", "1.5"},
        {"2", "2"},
        {"1/3", "0.33333"},
        {"0 / 0", "NaN"},
        {"1 / 0", "inf"},
        {"-1 / 0", "-inf"},
        {"'' + 'a'", "a"},
        // A chain of string sums joins from the left, each term converted as a single "+" does.
        {"'a' + 1 + 'b' + 2.5 + ''", "a1b2.5"},
        {"'x' + (1 + 2) + 'y' + 'z'", "x3yz"},
    };
    for (const auto& c : cases) {
        datatype* v = eval(c.expr);
        EXPECT_TRUE(error.ok()) << c.expr;
        EXPECT_EQ(text(v), c.expected) << c.expr;
    }
}

struct ErrorCase {
    const char* expr;
    int code;
    const char* message; // null: not checked
    long position;       // offset of the error position, -1: not checked
};

TEST_F(ParserFixture, ReportsErrors) {
    // The position shows where the parser noticed the fault: "1 + 'a'" points to the operator at
    // offset 2, "foo + 1" just behind the unknown name, "(1 + 2" to the end of the text. For
    // "'2*'.parse" it is not checked, since the fault lies in the string's content. A bare
    // function name such as "sin" is accepted.
    static const ErrorCase cases[] = {
        {"sin(1, 2)", 1, "Wrong number of arguments", 4},
        {"'x'.parse(1)", 1, "Cannot execute member of string with 1 argument(s)", 3},
        {"'x'.nothing", 1, "Cannot execute member of string with 0 argument(s)", 3},
        {"(1).x", 1, "Object double has no member 'x'", 4},
        {"1 + 'a'", 1, "Type mismatch", 2},
        {"'a' + 'b' - 'c'", 1, "Type mismatch", 10},
        {"foo + 1", 4, nullptr, 3},
        {"(1 + 2", 5, nullptr, 6},
        {"1 +", 3, nullptr, 3},
        {"(1 ! 2)", 2, nullptr, 3},
        {"-'a'", 1, "Type mismatch", 1},
        {"'2*'.parse", 3, nullptr, -1},
        {"sin", 0, nullptr, -1},
        // A number is read whole or not at all.
        {"1.2.3", 15, nullptr, 3},
        {"1..2", 15, nullptr, 2},
        {"1e+", 15, nullptr, 3},
        {"2 * 1e", 15, nullptr, 6},
        {".", 15, nullptr, 0},
        {"1 + .e5", 15, nullptr, 4},
    };
    for (const ErrorCase& c : cases) {
        eval(c.expr);
        EXPECT_EQ(error.code, c.code) << c.expr;
        if (c.message) {
            EXPECT_STREQ(error.message.c_str(), c.message) << c.expr;
        }
        if (c.position >= 0) {
            EXPECT_EQ(error.errorPos, c.expr + c.position) << c.expr;
        }
    }
}

// A text evaluated again where it lay before is read from its own bytes: a new text in the same
// place (a line buffer or a string reused) has ends of its own, even where only the character
// after the old end changed. The same text twice gives the same value, end and error.
TEST_F(ParserFixture, TextsInPlaceOfEarlierOnes) {
    // A pair of texts that are evaluated one after the other at the same address.
    struct Case {
        const char* first;
        const char* second;
        double expected; // of the second; NaN for an error
        int secondEnd;   // where the cursor stops
    };
    const double error_ = std::nan("");
    // After "4 ;" the text "4 +1;" must run on to the semicolon at offset 4 and give 5. After the
    // vector "(1,2)", the text "(1),2" must give the number 1 and stop at the comma, offset 3.
    static const Case cases[] = {
        {"(1+2)*3", "(1)+2*3", 7, 7}, {"2*(3+4)", "2*(3)+4", 10, 7},      {"4 ;", "4 +1;", 5, 4},
        {"4 )", "4 *3)", 12, 4},      {"8-2-1", "8-(2-1)", 7, 7},         {"(1,2)", "(1),2", 1, 3},
        {"3*(1+1)", "3*(1+1)", 6, 7}, {"1 + * 2", "1 + * 2", error_, -1}, {"(5)", "(5", error_, -1},
    };
    // Both texts go through this one buffer, so they share an address and differ only in their
    // bytes.
    char buffer[32];
    for (const Case& c : cases) {
        std::strcpy(buffer, c.first);
        eval(buffer);
        const bool firstFailed = !error.ok();
        const ParseError::Code firstCode = error.code;
        // Since the second text lies in the same buffer, its error position can be compared with
        // this pointer directly.
        const char* firstAt = error.errorPos;
        std::strcpy(buffer, c.second);
        const char* rest = nullptr;
        datatype* v = eval(buffer, &rest);
        // NaN in the table marks an expected error. It has to be tested with isnan because it is
        // not equal even to itself.
        if (std::isnan(c.expected)) {
            EXPECT_FALSE(error.ok()) << c.first << " then " << c.second;
            if (firstFailed && std::strcmp(c.first, c.second) == 0) {
                EXPECT_EQ(error.code, firstCode) << c.second;
                EXPECT_EQ(error.errorPos, firstAt) << c.second;
            }
            continue;
        }
        ASSERT_TRUE(error.ok()) << c.first << " then " << c.second;
        double d = -1;
        EXPECT_TRUE(v->get(d)) << c.second;
        EXPECT_EQ(d, c.expected) << c.first << " then " << c.second;
        EXPECT_EQ(rest, buffer + c.secondEnd) << c.first << " then " << c.second;
    }
}

// A long sum of strings is as long as its text allows: the longest string a script may build
// bounds it, and a request to end the program stops it halfway.
TEST_F(ParserFixture, LongStringSums) {
    std::string sum = "''", joined;
    for (int i = 0; i < 100000; ++i) {
        sum += " + 'ab'";
        joined += "ab";
    }
    datatype* v = eval(sum.c_str());
    ASSERT_TRUE(error.ok()) << error.message.c_str();
    EXPECT_EQ(text(v), joined);

    const std::string megabyte = "'" + std::string(1 << 20, 'm') + "'";
    std::string tooLong = megabyte;
    // The loop adds enough terms to pass the limit whatever it is. With a limit of 4 MiB it would
    // run for i = 0 to 4, and with the first term the sum would be 6 MiB long.
    for (size_t i = 0; i * (1 << 20) <= DtString::maxLength; ++i)
        tooLong += " + " + megabyte;
    eval(tooLong.c_str());
    // The overflow arrives as a general message that carries the text of NoMemory, not as the
    // NoMemory code itself.
    EXPECT_EQ(error.code, ParseError::Message);
    EXPECT_STREQ(error.message.c_str(), ParseError::codeText(ParseError::NoMemory));

    terminate_request::requested.store(true);
    eval(sum.c_str());
    // The flag is shared by the process and would stop later evaluations too, so it is lowered
    // before the check.
    terminate_request::requested.store(false);
    EXPECT_EQ(error.code, ParseError::InterruptedByUser);
}

TEST_F(ParserFixture, TopLevelCommaEndsTheExpression) {
    const char* rest = nullptr;
    datatype* v = eval("1, 2", &rest);
    EXPECT_EQ(text(v), "1");
    EXPECT_STREQ(rest, ", 2");
    // The next line calls the parser without eval, so the record is cleared by hand.
    error.clear();
    const char* cursor = "3 , 4";
    // With true the comma behind the expression is stepped over. eval above left the cursor
    // standing on it.
    parser.parseDt(&cursor, true);
    EXPECT_STREQ(cursor, " 4");
}

TEST_F(ParserFixture, GeometryLiterals) {
    Vorn::Vector vec;
    ASSERT_TRUE(eval("(1, 2)")->get(vec));
    EXPECT_EQ(vec.len, 2);
    EXPECT_EQ(vec.v[0], 1);
    EXPECT_EQ(vec.v[1], 2);
    EXPECT_EQ(eval("(1, 2)")->getType(), 3);

    Vorn::Axes axes;
    // Empty axes brackets stand for a default pair of axes, not for none, so the count is 2.
    datatype* a = eval("< >");
    ASSERT_TRUE(a->get(axes));
    EXPECT_EQ(a->getTypeName(), std::string("axes"));
    EXPECT_EQ(axes.count, 2);
    EXPECT_EQ(axes.m[1][0], 1);
    EXPECT_EQ(axes.m[1][2], 1);

    Vorn::CoordSys cs;
    // The sign alone is a whole coordinate system: the origin with identity axes.
    datatype* c = eval("@");
    ASSERT_TRUE(c->get(cs));
    EXPECT_EQ(c->getType(), 5);
    EXPECT_TRUE(cs.isCenteredAtZero());
    EXPECT_TRUE(cs.isEyeAxes());
}

TEST_F(ParserFixture, VariablesThroughReferences) {
    int deaths = 0;
    TestCore<dt_double>* n = define<dt_double>("n", &deaths);
    n->value.value = 5;
    double d = 0;
    // The increment hands out the old value, so the sum is 5 + 10 = 15 while the variable already
    // holds 6.
    ASSERT_TRUE(eval("n++ + 10")->get(d));
    EXPECT_TRUE(error.ok());
    EXPECT_EQ(d, 15);
    EXPECT_EQ(n->value.value, 6);

    datatype* r = eval("n = 2 * 3.5");
    EXPECT_TRUE(error.ok());
    // An assignment yields a reference to the variable itself, not a copy of the value 2 * 3.5 =
    // 7.
    EXPECT_EQ(r->symbolcore(), n);
    EXPECT_EQ(r->dtType(), 7);
    EXPECT_EQ(r->dtSymbolType(), 2);
    EXPECT_EQ(n->value.value, 7);
    EXPECT_EQ(n->useCount, 2u); // the symbol and the result on the stack

    eval("n = 'text'");
    EXPECT_EQ(error.code, 1);
    EXPECT_STREQ(error.message.c_str(), "Type mismatch");
    // The failed evaluation has left no reference on the stack, and the result of the earlier
    // assignment is gone as well. Only the symbol still counts.
    EXPECT_EQ(n->useCount, 1u);
    EXPECT_EQ(n->value.value, 7); // a failed assignment changes nothing

    // A name is found as written, before the function table.
    define<dt_double>("sin")->value.value = 9;
    ASSERT_TRUE(eval("sin + 1")->get(d));
    EXPECT_EQ(d, 10);

    // The core outlives its symbol while the stack refers to it.
    eval("n");
    EXPECT_TRUE(error.ok()) << error.code;
    // Replacing with null removes the symbol and its reference. The one on the stack remains, so
    // the value can still be read until clearStack drops it.
    symbols.replace("n", nullptr);
    EXPECT_EQ(deaths, 0);
    ASSERT_TRUE(parser.peek(0)->get(d));
    EXPECT_EQ(d, 7);
    parser.clearStack();
    EXPECT_EQ(deaths, 1);
}

TEST_F(ParserFixture, OperationOnLastReferenceKeepsTheCoreAlive) {
    int deaths = 0;
    TestCore<dt_double>* n = define<dt_double>("n", &deaths);
    n->value.value = 1;
    // The stack's reference is the last one: negating it removes it first.
    const char* cursor = "n";
    parser.parseDt(&cursor, false);
    symbols.replace("n", nullptr);
    EXPECT_EQ(deaths, 0);
    // The core is destroyed during this call, so the operation must take what it needs from it
    // before it ends. A negation that read it too late would not give -1.
    EXPECT_TRUE(parser.execute(pf_negate));
    EXPECT_EQ(deaths, 1);
    double d = 0;
    ASSERT_TRUE(parser.peek(0)->get(d));
    EXPECT_EQ(d, -1);
}

TEST_F(ParserFixture, ArrayMembers) {
    TestCore<DtArray>* a = define<DtArray>("list");
    for (int i = 0; i < 3; ++i)
        a->value.append(new dt_double(i));
    double d = 0;
    // The array holds three elements, so the sum is 3 + 1.
    ASSERT_TRUE(eval("list.size + 1")->get(d));
    EXPECT_TRUE(error.ok());
    EXPECT_EQ(d, 4);
    eval("list.other");
    EXPECT_EQ(error.code, 1);
    EXPECT_STREQ(error.message.c_str(), "Cannot execute member of array with 0 argument(s)");
    eval("list.size(1)");
    EXPECT_STREQ(error.message.c_str(), "Cannot execute member of array with 1 argument(s)");
    // Two member calls have failed by now, and neither has left a reference to the array behind.
    EXPECT_EQ(a->useCount, 1u);
}

TEST_F(ParserFixture, DeepNestingStopsAtTheLimit) {
    const int n = 20000;
    std::string brackets(n, '(');
    brackets += "1";
    brackets += std::string(n, ')');
    std::string sum = "1";
    for (int i = 0; i < n; ++i)
        sum += "+1";
    std::string calls;
    for (int i = 0; i < n; ++i)
        calls += "sin(";
    calls += "0";
    calls += std::string(n, ')');
    std::string strings = "'1'";
    // Each round doubles the quotes inside and wraps the text in a new string with its own parse,
    // so '1' becomes '''1'''.parse. The quotes grow from q to 2q + 2, which reaches 16382 after 12
    // rounds and keeps the number of rounds small.
    for (int i = 0; i < 12; ++i) {
        std::string doubled;
        for (char c : strings) {
            doubled += c;
            if (c == '\'') doubled += c;
        }
        strings = "'" + doubled + "'.parse";
    }
    // Brackets and nested calls meet the same limit and end in an ordinary error instead of
    // exhausting the program's own stack.
    for (const std::string* e : {&brackets, &calls}) {
        eval(e->c_str());
        EXPECT_EQ(error.code, 1) << e->substr(0, 10);
        EXPECT_STREQ(error.message.c_str(), Parser::depthMessage);
    }
    // A flat chain is no nesting: it is evaluated however long it is.
    double d = 0;
    ASSERT_TRUE(eval(sum.c_str())->get(d));
    EXPECT_TRUE(error.ok());
    EXPECT_EQ(d, n + 1);
    // Shallow enough: evaluated.
    std::string ok(300, '(');
    ok += "2";
    ok += std::string(300, ')');
    ASSERT_TRUE(eval(ok.c_str())->get(d));
    EXPECT_TRUE(error.ok());
    EXPECT_EQ(d, 2);
    // The script string holds '1' + 1, and parsing that joins a string with a number, which gives
    // 11 rather than 2.
    EXPECT_EQ(text(eval("'''1'' + 1'.parse")), "11");
    EXPECT_EQ(text(eval(strings.c_str())), "1");
    EXPECT_TRUE(error.ok());
}

TEST(ParserNoRecord, RunsWithoutErrorRecordOrTables) {
    Parser parser;
    // Several faults in one text: an unknown name, a misplaced operator and an unclosed string.
    // With no record to write to, the parser must still return and remain usable for the next
    // expression.
    const char* cursor = "foo + (1 ! 2) + 'a";
    parser.parseDt(&cursor, false);
    cursor = "3 * 4";
    double d = 0;
    ASSERT_TRUE(parser.parseDt(&cursor, false)->get(d));
    EXPECT_EQ(d, 12);
    std::string deep(5000, '(');
    cursor = deep.c_str();
    // No result is checked for these 5000 unclosed brackets; the call only has to return.
    parser.parseDt(&cursor, false);
}

} // namespace

/*
 * Runs script expressions against symbol cores and then looks at the cores directly, to check how
 * each value kind converts, clones and copies. A test defines a named core, evaluates text that
 * assigns to it or reads it, and inspects the core through the pointer it kept. Evaluation goes
 * through one parser per test, which shares its error record and symbol stack with the fixture.
 * Direct calls to copy and allocCopy cover sources that are easier to build in C++ than in script
 * text.
 */
#include "script/value_symbols.h"

#include <string>

#include <gtest/gtest.h>

#include "script/parser.h"
#include "script/script_tokens.h"
#include "script/symbols_stack.h"

namespace {

// The parser is given the addresses of error, stack and tokens, and the stack that of globals, so
// the order of the members matters: the parser is built last and destroyed first.
struct ValueSymbols : ::testing::Test {
    ParseError error;
    ScriptTokens tokens;
    SymbolHolder globals{SymbolBaseHolder::kindGlobals};
    SymbolsStack stack;
    Parser parser{&error, &stack, &tokens};

    ValueSymbols() {
        stack.set_external(2, &globals);
        stack.setDefaultSlot(2);
    }
    // Returns the bare core while the symbol wrapped around it goes to the stack. No test deletes
    // a core made this way; the pointer is for looking at the value after an evaluation.
    template <class K> K* define(const char* name) {
        K* core = new K;
        stack.replace(name, new ScriptSymbol(core));
        return core;
    }
    // Clears the error and the parser's stack first, so each call reports only its own failure.
    // Use a result before the next call, which clears the stack again.
    datatype* eval(const char* text) {
        error.clear();
        parser.clearStack();
        return parser.parseDt(&text, false);
    }
    std::string textOf(datatype const& v) {
        t_string s;
        // The marker keeps a value that gives no text at all apart from one whose text is empty.
        if (!v.get(parser, s)) return "<none>";
        return s.c_str();
    }
};

TEST_F(ValueSymbols, KindCodesAndNames) {
    struct Case {
        ScriptSymbolCore* core;
        int type;
        int symbolType;
        const char* name;
    };
    // The two type codes agree except for the array, which is 6 as a type but 0 as a symbol type.
    const Case cases[] = {{new sl_string, 1, 1, "string"},     {new sl_double, 2, 2, "double"},
                          {new sl_vector, 3, 3, "vector"},     {new sl_axis, 4, 4, "axes"},
                          {new sl_coordsys, 5, 5, "coordSys"}, {new sl_array, 6, 0, "array"}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.core->getType(), c.type) << c.name;
        EXPECT_EQ(c.core->dtSymbolType(), c.symbolType) << c.name;
        EXPECT_EQ(c.core->dtType(), 8) << c.name;
        EXPECT_STREQ(c.core->getTypeName(), c.name);
        EXPECT_NE(c.core->data(), nullptr);
        ScriptSymbolCore* clone = c.core->clone();
        EXPECT_EQ(clone->getType(), c.type);
        // No use is counted on a fresh clone, so it can be deleted directly, like the cores of
        // this table, which were never put into a symbol.
        EXPECT_EQ(clone->useCount, 0u);
        delete clone;
        delete c.core;
    }
}

TEST_F(ValueSymbols, NumberAssignmentAndOperators) {
    sl_double* x = define<sl_double>("x");
    datatype* v = eval("x = 2 + 3");
    ASSERT_TRUE(error.ok()) << error.message.c_str();
    // An assignment yields the symbol itself, not a separate number.
    EXPECT_EQ(v->symbolcore(), x);
    EXPECT_EQ(x->value.value, 5);
    double d = 0;
    ASSERT_TRUE(eval("x * 2 + 1")->get(d));
    EXPECT_EQ(d, 11);
    eval("x++");
    EXPECT_EQ(x->value.value, 6);

    // A string does not convert: type mismatch, and the number is 0.
    eval("x = 'abc'");
    EXPECT_FALSE(error.ok());
    EXPECT_STREQ(error.message.c_str(), "Type mismatch");
    EXPECT_EQ(x->value.value, 0);

    // clone gives a cleared core, allocCopy a full copy.
    x->value.value = 5;
    ScriptSymbolCore* c = x->clone();
    // Starts at -1 so that the 0 read below must have been written by get.
    double cv = -1;
    EXPECT_TRUE(c->get(cv));
    EXPECT_EQ(cv, 0);
    delete c;
    datatype* copy = x->allocCopy(nullptr);
    EXPECT_TRUE(copy->get(cv));
    EXPECT_EQ(cv, 5);
    delete copy;

    // As a vector: component 0 and count 1, the rest left alone.
    x->value.value = 7;
    Vorn::Vector vec;
    vec.v[0] = 1;
    vec.v[1] = 2;
    vec.v[2] = 3;
    vec.len = 3;
    EXPECT_TRUE(x->get(vec));
    EXPECT_EQ(vec.len, 1);
    EXPECT_EQ(vec.v[0], 7);
    EXPECT_EQ(vec.v[1], 2);
    EXPECT_EQ(vec.v[2], 3);
    EXPECT_TRUE(x->clear());
    EXPECT_EQ(x->value.value, 0);
}

TEST_F(ValueSymbols, StringTextAndCopies) {
    sl_string* s = define<sl_string>("s");
    // A non-null start value shows that get really stores null for a core without text, while
    // still returning true.
    const char* raw = "set";
    EXPECT_TRUE(s->get(raw));
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(textOf(*eval("s")), "");

    eval("s = 12");
    ASSERT_TRUE(error.ok()) << error.message.c_str();
    EXPECT_EQ(textOf(*s), "12");
    double d = 0;
    ASSERT_TRUE(eval("s == '12'")->get(d));
    EXPECT_EQ(d, 1);
    ASSERT_TRUE(eval("length(s)")->get(d));
    EXPECT_EQ(d, 2);
    // The right side reads the very text that the assignment replaces, so "12" must survive until
    // "12ab" is complete.
    eval("s = s + 'ab'");
    EXPECT_EQ(textOf(*s), "12ab");
    EXPECT_TRUE(s->get(raw));
    EXPECT_STREQ(raw, "12ab");

    // Clearing a string symbol changes nothing.
    EXPECT_FALSE(s->clear());
    EXPECT_EQ(textOf(*s), "12ab");

    datatype* copy = s->allocCopy(nullptr);
    eval("s = 'other'");
    EXPECT_EQ(textOf(*copy), "12ab");
    // Drops the symbol, and the next line whatever the parser still holds from earlier
    // evaluations. From here on only the copy is read, which must have its own text.
    stack.replace("s", nullptr);
    parser.clearStack();
    EXPECT_EQ(textOf(*copy), "12ab");
    delete copy;
}

TEST_F(ValueSymbols, VectorAxesAndCoordinateSystems) {
    sl_vector* v = define<sl_vector>("v");
    Vorn::Vector out;
    ASSERT_TRUE(v->get(out));
    EXPECT_EQ(out.len, 1);
    EXPECT_EQ(out.v[0], 0);
    eval("v = 4");
    ASSERT_TRUE(error.ok()) << error.message.c_str();
    ASSERT_TRUE(v->get(out));
    EXPECT_EQ(out.len, 1);
    EXPECT_EQ(out.v[0], 4);
    eval("v = 'text'");
    EXPECT_STREQ(error.message.c_str(), "Type mismatch");

    Vorn::Vector three;
    three.v[0] = 1;
    three.v[1] = 2;
    three.v[2] = 3;
    three.len = 3;
    // Passed straight to copy, as a source with three components; the vector must take over the
    // count as well, growing from 1 to 3.
    DtVector source(three);
    ASSERT_TRUE(v->copy(parser, source));
    datatype* copy = v->allocCopy(nullptr);
    Vorn::Vector copied;
    ASSERT_TRUE(copy->get(copied));
    EXPECT_EQ(copied.len, 3);
    EXPECT_EQ(copied.v[2], 3);
    delete copy;

    sl_axis* a = define<sl_axis>("a");
    Vorn::Axes axes;
    ASSERT_TRUE(a->get(axes));
    // Compared with a freshly made value, so the test does not fix what the default count is.
    EXPECT_EQ(axes.count, DtAxes().value.count);
    DtAxes turned(Vorn::AxesHpb(1, 0, 0));
    ASSERT_TRUE(a->copy(parser, turned));
    ASSERT_TRUE(a->get(axes));
    EXPECT_EQ(axes.m[0][0], 1);
    EXPECT_FALSE(a->copy(parser, dt_double(1)));

    sl_coordsys* c = define<sl_coordsys>("c");
    Vorn::CoordSys cs;
    // The 9 must be overwritten by the 0 of the cleared system, which proves that get fills in the
    // position.
    cs.position[0] = 9;
    ASSERT_TRUE(c->get(cs));
    EXPECT_EQ(cs.position[0], 0);
    EXPECT_TRUE(cs.isEyeAxes());
    // A vector assigned to a coordinate system becomes its position, so position[1] is the
    // vector's second component, 2.
    ASSERT_TRUE(c->copy(parser, DtVector(three)));
    ASSERT_TRUE(c->get(cs));
    EXPECT_EQ(cs.position[1], 2);
    EXPECT_EQ(textOf(*eval("c")), textOf(c->value));
}

TEST_F(ValueSymbols, ArraysRefuseAssignmentAndCopyDeeply) {
    sl_array* a = define<sl_array>("list");
    a->value.append(new dt_double(1));
    a->value.append(new DtString("two"));
    eval("list = 1");
    EXPECT_STREQ(error.message.c_str(), "Type mismatch");
    // Unlike a number, which falls to 0 on a mismatch, the array keeps its elements when an
    // assignment is refused.
    EXPECT_EQ(a->value.size(), 2u);
    double d = 0;
    ASSERT_TRUE(eval("list.size")->get(d));
    EXPECT_EQ(d, 2);

    datatype* copy = a->allocCopy(nullptr);
    // Clearing the original after copying is the real check: had the copy shared its elements,
    // "two" could not be relied on below.
    EXPECT_TRUE(a->clear());
    EXPECT_EQ(a->value.size(), 0u);
    // The cast is valid because allocCopy of an sl_array makes another sl_array.
    sl_array* deep = static_cast<sl_array*>(copy->symbolcore());
    ASSERT_EQ(deep->value.size(), 2u);
    EXPECT_EQ(textOf(*deep->value.at(1)), "two");
    delete copy;
}

} // namespace

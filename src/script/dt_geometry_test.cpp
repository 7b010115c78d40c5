/*
 * Checks geometric script values mostly by evaluating expressions and comparing their text or
 * error message with a table. A further test feeds the printed text back through the evaluator and
 * compares numbers within a tolerance, so that printing and parsing are held to each other. The
 * last two tests work on the value objects directly, because in-place changes, storage forms and
 * heap copies do not show in a result's text.
 */
#include "script/dt_geometry.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "script/parser.h"
#include "script/script_test_support.h"

namespace {

struct GeometryFixture : ExpressionFixture {
    // Brings an axes or coordinate system expression to a plain matrix, so that results stored in
    // different forms can be compared. It returns false when evaluation fails or the result has no
    // axes.
    bool matrixOf(const char* expr, Vorn::Matrix3x3& m) {
        Vorn::Axes a;
        Vorn::CoordSys cs;
        datatype* v = eval(expr);
        if (!error.ok()) return false;
        // Type 5 is the coordinate system; its axes have to be taken out through a CoordSys, and
        // its position is ignored here.
        if (v->getType() == 5) {
            if (!v->get(cs)) return false;
            a = cs.axes;
        } else if (!v->get(a)) {
            return false;
        }
        Vorn::Axes::toMatrix(a, m);
        return true;
    }
};

// In the operator test expected is the text of the result; in the failure test it is the error
// message.
struct TextCase {
    const char* expr;
    const char* expected;
};

// The texts must match exactly. Where rounding could leave a tiny remainder, the expression takes
// the length of a difference instead, so that the remainder does not appear as stray digits in
// some component.
TEST_F(GeometryFixture, OperatorsAndTextForms) {
    static const TextCase cases[] = {
        // text forms
        {"<90, 0, 0>", "<90,0,0>"},
        {"<0, 0, 0> * 2", "<>*(2)"},
        {"(1, 2, 3) @ <>", "(1,2,3)@"},
        {"@", "@"},
        {"<>", "<>"},
        {"@ + (1, 0, 0)", "(1,0,0)@"},
        {"(1,2,3)@<90,0,0>", "(1,2,3)@<90,0,0>"},
        {"@<0,45,0>", "@<0,45,0>"},
        {"(1,2,3)@", "(1,2,3)@"},
        {"<0,45,0>*(1,2,1)", "<0,45,0>*(1,2,1)"},
        {"(1.5, -2)", "(1.5,-2)"},
        // vector arithmetic
        {"(1, 2, 3) + 1", "(2,3,4)"},
        {"(1, 2) - (1, 1)", "(0,1)"},
        {"((1, 2), (3, 4))", "(1,2,3,4)"},
        {"(1, (2, 3))", "(1,2,3)"},
        {"-(1, 2)", "(-1,-2)"},
        {"(1, 2, 3) * (2, 2, 2)", "(2,4,6)"},
        {"(4, 2) / 2", "(2,1)"},
        {"(1, 0, 0) * <90, 0, 0>", "(0,0,-1)"},
        {"(1, 0, 0) * <90, 0, 0> / <90, 0, 0>", "(1,0,0)"},
        {"(1, 0, 0) * ((0, 0, 5) @ <90, 0, 0>)", "(0,0,4)"},
        {"((0, 0, 4) / ((0, 0, 5) @ <90, 0, 0>) - (1, 0, 0)).length", "0"},
        {"(1, 2, 3) == (1, 2, 3)", "1"},
        {"(1, 2) != (1, 2, 3)", "1"},
        {"(1, 2, 3) == 1", "0"},
        // members
        {"(3, 4).length", "5"},
        {"length((3, 4))", "5"},
        {"size((1, 2, 3))", "3"},
        {"(1, 2, 3).gray", "2"},
        {"(1, 2, 3).z", "3"},
        {"(1, 2, 3, 4).a", "4"},
        {"(1, 2).r", "1"},
        // axes
        {"<0, 0, 0> / (2, 4, 8)", "<>*(0.5,0.25,0.125)"},
        {"-<90, 0, 0>", "<90,0,0>*(-1)"},
        {"size(<>)", "3"},
        {"<90, 0, 0>.h", "90"},
        {"<10, 20, 30>.hpb", "(10,20,30)"},
        {"(<> * (1, 2, 3)).scale", "(1,2,3)"},
        {"<>.y", "(0,1,0)"},
        {"<90, 0, 0>.transform((1, 0, 0))", "(0,0,-1)"},
        {"(<90, 0, 0>.untransform((0, 0, -1)) - (1, 0, 0)).length", "0"},
        {"<90, 0, 0> * <-90, 0, 0>", "<>"},
        {"<90, 0, 0> / <90, 0, 0>", "<>"},
        {"<90, 0, 0> == <90, 0, 0>", "1"},
        {"<> == <0, 0, 0>", "1"},
        {"<90, 0, 0> != <0, 0, 0>", "1"},
        {"<> @ (1, 2, 3)", "(1,2,3)@"},
        // coordinate systems
        {"@ - (1, 2, 3)", "(-1,-2,-3)@"},
        {"(@ + (1, 2, 3)) * (@ + (1, 0, 0))", "(2,2,3)@"},
        {"((1, 2, 3) @ <90, 0, 0>).center", "(1,2,3)"},
        {"((1, 2, 3) @ <90, 0, 0>).origin", "(1,2,3)"},
        {"((1, 2, 3) @ <90, 0, 0>).axes", "<90,0,0>"},
        {"((0, 0, 5) @ <90, 0, 0>).transform((1, 0, 0))", "(0,0,4)"},
        {"(((0, 0, 5) @ <90, 0, 0>).untransform((0, 0, 4)) - (1, 0, 0)).length", "0"},
        {"((0, 0, 5) @ <>).transform((1, 0, 0) @)", "(1,0,5)@"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(text(c.expr), c.expected) << c.expr;
}

// Operators that return false end up as "Type mismatch", while a refused member call names the
// type and the argument count. A bad operand to a coordinate system's + or - carries the message
// recorded by the operator itself.
TEST_F(GeometryFixture, UnsupportedCombinationsFail) {
    static const TextCase cases[] = {
        {"((1, 2, 3, 4), 5)", "Type mismatch"},
        {"(1, 2) + (1, 2, 3)", "Type mismatch"},
        {"<0, 0, 0> * (1, 2)", "Type mismatch"},
        {"@ + (1, 2)", "3d vector required"},
        {"@ + 'a'", "Type mismatch"},
        {"@ == @", "Type mismatch"},
        {"(1, 2) @ <>", "Type mismatch"},
        {"<1, 2>", "Type mismatch"},
        {"(1, 2, 3).t", "Cannot execute member of vector with 0 argument(s)"},
        {"(1, 2, 3).x(1)", "Cannot execute member of vector with 1 argument(s)"},
        {"<>.transform", "Cannot execute member of axes with 0 argument(s)"},
        {"(@).axes(1)", "Cannot execute member of coordSys with 1 argument(s)"},
        // singular axes are not inverted
        {"(1, 2, 3) / (<> * 0)", "Type mismatch"},
        {"(1, 2, 3) / axes((1, 0, 0), (1, 0, 0))", "Type mismatch"},
        {"<> / (<> * (1, 0, 1))", "Type mismatch"},
        {"@ / (@ * (<> * 0))", "Type mismatch"},
        {"(1, 2, 3) / (@ * (<> * 0))", "Type mismatch"},
        {"((1, 2, 3) @ (<> * 0)).untransform((1, 2, 3))",
         "Cannot execute member of coordSys with 1 argument(s)"},
    };
    for (const TextCase& c : cases) {
        eval(c.expr);
        EXPECT_EQ(error.code, ParseError::Message) << c.expr;
        EXPECT_STREQ(error.message.c_str(), c.expected) << c.expr;
    }
}

// The second text must equal the first, but that alone would miss a value printed wrongly in a
// stable way, so the numbers of the original and the reparsed value are compared too.
TEST_F(GeometryFixture, TextFormsParseBackToTheSameValue) {
    static const char* const exprs[] = {
        "(1.5, -2, 3)",
        "<30, 45, 60>",
        "<10, 20, 30> * (1, 2, 3)",
        "<> * 2",
        "axes((0, 1, 0), (1, 0, 0))",             // mirrored
        "axes((0, 2, 0), (-1, 0, 0), (0, 0, 3))", // matrix form with scales
        "(1, 2, 3) @ <0, 90, 0>",
        "@ <15, 0, 0> * (2, 1, 1)",
        "(-4, 0.5, 7) @",
    };
    for (const char* e : exprs) {
        const std::string first = text(e);
        ASSERT_TRUE(error.ok()) << e;
        const std::string second = text(first.c_str());
        ASSERT_TRUE(error.ok()) << e << " -> " << first;
        EXPECT_EQ(first, second) << e;

        Vorn::Vector a, b;
        // The type check keeps this branch to real vectors (type 3), whatever else may convert to
        // one. Axes and coordinate systems go on to the matrix comparison below.
        if (eval(e)->get(a) && eval(first.c_str())->get(b) && eval(e)->getType() == 3) {
            ASSERT_EQ(a.len, b.len) << e;
            for (int i = 0; i < a.len; ++i)
                EXPECT_NEAR(a.v[i], b.v[i], 1e-5) << e;
            continue;
        }
        Vorn::Matrix3x3 ma, mb;
        ASSERT_TRUE(matrixOf(e, ma)) << e;
        ASSERT_TRUE(matrixOf(first.c_str(), mb)) << first;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(ma.m[i][j], mb.m[i][j], 1e-5) << e << " -> " << first;
        Vorn::CoordSys ca, cb;
        // The matrices say nothing about position, so coordinate systems need this extra
        // comparison.
        if (eval(e)->getType() == 5) {
            ASSERT_TRUE(eval(e)->get(ca));
            ASSERT_TRUE(eval(first.c_str())->get(cb));
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(ca.position[i], cb.position[i], 1e-5) << e;
        }
    }
}

// An operation on a variable's own value changes the variable: the moved
// coordinate system and the negated axes stay moved.
TEST_F(GeometryFixture, MovingAndTurningOverChangeTheValueItself) {
    // The system lives outside the stack, as a variable's value would, and only the right operand
    // is pushed. That matches what execute expects: the left operand is the object itself.
    DtCoordSys cs;
    parser.putValue(DtVector(Vorn::Vector(1, 2, 3)));
    ASSERT_TRUE(cs.execute(parser, pf_add));
    EXPECT_EQ(cs.value.position[0], 1);
    EXPECT_EQ(cs.value.position[2], 3);
    // The operand has been replaced by the single result, a coordinate system.
    EXPECT_EQ(parser.depth(), 1u);
    EXPECT_EQ(parser.peek(0)->getType(), 5);

    parser.clearStack();
    DtAxes axes;
    ASSERT_TRUE(axes.execute(parser, pf_negate));
    // Default axes are in the angle form, where row 1 holds the scales, so turning over shows as
    // scales of -1.
    EXPECT_EQ(axes.value.m[1][0], -1);
    EXPECT_EQ(axes.value.m[1][2], -1);

    // A failed move records its message and leaves the system where it was.
    parser.clearStack();
    // A number reads as a vector of length 1, so it converts but is not the 3-vector that a move
    // needs.
    parser.put(1.0);
    parser.message.free();
    // The call still succeeds, since it pushes the unmoved system; the failure shows in the
    // message alone.
    EXPECT_TRUE(cs.execute(parser, pf_add));
    EXPECT_STREQ(parser.message.c_str(), "3d vector required");
    EXPECT_EQ(cs.value.position[0], 1);
}

TEST_F(GeometryFixture, ConversionsAndSetters) {
    Vorn::CoordSys cs;
    EXPECT_FALSE(DtVector(2).get(cs));
    // A failed conversion leaves its mark in the axes count.
    EXPECT_EQ(cs.axes.count, -1);
    EXPECT_TRUE(DtVector(Vorn::Vector(1, 2, 3)).get(cs));
    EXPECT_EQ(cs.position[1], 2);
    EXPECT_TRUE(cs.isEyeAxes());

    DtAxes a;
    a.setAxis(axis(vec(0, 1, 0), vec(-1, 0, 0), vec(0, 0, 1)));
    EXPECT_EQ(a.value.count, 3);
    EXPECT_EQ(a.value.m[1][0], -1);
    vec_hpb_scl hs;
    hs.hpb = vec(0.5f, 0, 0);
    hs.scl = vec(1, 2, 3);
    a.setHpb(hs);
    // Setting angles after a matrix must switch the count from 3 back to 2, or the rows would be
    // read in the wrong form.
    EXPECT_EQ(a.value.count, 2);
    // The angle stays 0.5, showing that no degree conversion takes place.
    EXPECT_EQ(a.value.m[0][0], 0.5);
    EXPECT_EQ(a.value.m[1][2], 3);

    // Heap copies keep their class and value.
    DtVector v(Vorn::Vector(1, 2, 3));
    datatype* copy = v.allocCopy(nullptr);
    EXPECT_EQ(copy->getType(), 3);
    EXPECT_EQ(std::string(copy->getTypeName()), "vector");
    t_string s;
    ASSERT_TRUE(copy->get(parser, s));
    EXPECT_STREQ(s.c_str(), "(1,2,3)");
    // The copy came from new and belongs to the caller. It is deleted through the base pointer.
    delete copy;
}

} // namespace

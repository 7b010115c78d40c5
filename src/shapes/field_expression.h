// Scalar fields written as script expressions of the point (x, y, z) and the time t, compiled
// once into a small stack program that render threads run without parsing, allocating or
// locking.
//
// The compiled language is the numeric part of the script's expressions, with their operator
// priorities (loosest first): + and -; *, / and %; ^; the comparisons (==, !=, <, >, <=, >=,
// giving 1 or 0); the exponent operator e (a e b = a 10^b). Operators of one priority group
// to the left; prefix - and ! bind to their operand. Operands are numbers, x, y, z, t,
// parenthesised expressions and the functions sin, cos, tan, ctg, asin, acos, atan, exp, log,
// sqr, sqrt, abs, floor, ceil, round (one argument) and min, max (two or more). Anything else is
// refused when compiling. Values are computed in double precision; a division by zero or a
// function outside its domain gives an infinity or a NaN, which the shapes take as no hit.
#pragma once

#include "core/vec.h"

#include <cstdint>
#include <string>
#include <vector>

struct FieldOp {
    enum Code : uint8_t {
        constant,
        varX,
        varY,
        varZ,
        varT,
        add,
        subtract,
        multiply,
        divide,
        remainder,
        power,
        exponent,
        equal,
        notEqual,
        less,
        greater,
        lessEqual,
        greaterEqual,
        negate,
        logicalNot,
        fnSin,
        fnCos,
        fnTan,
        fnCtg,
        fnAsin,
        fnAcos,
        fnAtan,
        fnExp,
        fnLog,
        fnSqr,
        fnSqrt,
        fnAbs,
        fnFloor,
        fnCeil,
        fnRound,
        fnMin,
        fnMax,
    };
    Code code;
    uint8_t argc; // arguments of min and max
    double value; // of a constant
};

// A compiled field: the program (not owned) and its length.
struct FieldExpression {
    // The deepest stack a program may need; deeper expressions are refused.
    static constexpr int stackMax = 64;

    FieldOp const* ops = nullptr;
    int32_t count = 0;

    double evaluate(vec const& p, float time) const;
};

// Compiles the text into ops; an empty string on success, else the reason.
std::string compileFieldExpression(const char* text, std::vector<FieldOp>& ops);

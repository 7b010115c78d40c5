// Shared by the script unit tests: a text stream that keeps what is written,
// a symbol core that reports its destruction, and expression evaluation
// through a parser. Header-only so that it enters no library.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/text_stream.h"
#include "script/parser.h"
#include "script/script_tokens.h"
#include "script/symbols_stack.h"
#include "script/value_symbols.h"

// Collects what is written, with "\n" for each line end.
class CollectStream : public PGTextStream {
public:
    std::string text;
    void concat(const char* t) override { text += t; }
    void concatSpecial(PGTextStreamSpecial code) override {
        if (code == pgtsEndLine) text += "\n";
    }
};

// A number core that counts its destruction in *deaths.
class MortalCore : public sl_double {
public:
    explicit MortalCore(int* d) : deaths(d) {}
    MortalCore(double v, int* d) : sl_double(v), deaths(d) {}
    ~MortalCore() override { ++*deaths; }
    int* deaths;
};

// Holds a core the way a symbol does: one use, released at the end.
template <class C> struct Held {
    C* core;
    explicit Held(C* c) : core(c) { core->addUse(); }
    ~Held() { core->dropUse(); }
    C* operator->() const { return core; }
};

// Evaluates the expression after clearing the error record; rest (when given)
// gets where the parser stopped.
inline datatype* evalExpression(Parser& parser, ParseError& error, const char* text,
                                const char** rest = nullptr) {
    error.clear();
    const char* cursor = text;
    datatype* v = parser.parseDt(&cursor, false);
    if (rest) *rest = cursor;
    return v;
}

// A parser with an error record and the token tables but no symbols: for the
// built-in operators and functions.
struct ExpressionFixture : ::testing::Test {
    ParseError error;
    ScriptTokens tokens;
    Parser parser{&error, nullptr, &tokens};

    datatype* eval(const char* text) { return evalExpression(parser, error, text); }
    // The value's text, "error <message>" or "<no text>".
    std::string text(const char* expr) {
        datatype* v = eval(expr);
        if (!error.ok()) return std::string("error ") + error.message.c_str();
        t_string s;
        if (!v->get(parser, s)) return "<no text>";
        return s.c_str();
    }
};

// A parser over an error record and a symbol stack of its own.
struct ScriptFixture : ::testing::Test {
    ParseError error;
    SymbolsStack symbols;
    Parser parser{&error, &symbols};
    datatype* eval(const char* text) { return evalExpression(parser, error, text); }
};

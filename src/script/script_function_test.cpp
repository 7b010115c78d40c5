#include "script/script_function.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/parser.h"
#include "script/symbols_stack.h"
#include "script/value_symbols.h"

namespace {

// A minimal call interpreter: the body is a list of statements separated by
// ";": "return EXPR", "var NAME = EXPR" or an expression. Enough to drive the
// call machinery without the real interpreter.
SymbolHolder* globals = nullptr;
std::string innerError;

class FakeCall : public ScriptCallInterpreter {
public:
    FakeCall() : parser(&error, &stack) {
        stack.set_external(2, globals);
        stack.setDefaultSlot(2);
    }
    SymbolsStack* symbh() override { return &stack; }
    Parser* getParser() override { return &parser; }
    void copyContext(RenderInfoPromptData const*) override {}
    void setReturnHandler(Parser* caller) override { returnTo = caller; }
    void set_self(sl_class_object*, const char*) override {}
    bool ok() override { return error.ok(); }
    const char* errorMessage() override { return error.ok() ? nullptr : error.message.c_str(); }
    void parseSceneSynchronously(int& code, const char* text, const char*) override {
        code = 1;
        std::string all(text);
        size_t at = 0;
        while (at < all.size() && error.ok()) {
            size_t end = all.find(';', at);
            if (end == std::string::npos) end = all.size();
            std::string statement = all.substr(at, end - at);
            at = end + 1;
            size_t first = statement.find_first_not_of(' ');
            if (first == std::string::npos) continue;
            statement = statement.substr(first);
            const char* p = statement.c_str();
            if (statement.compare(0, 7, "return ") == 0) {
                p += 7;
                datatype* v = parser.parseDt(&p, false);
                if (!error.ok()) break;
                if (returnTo) v->put(returnTo);
                parser.clearStack();
                code = ScriptFunction::resultReturn;
                return;
            }
            // A value handed back without ending the body (as a "return" inside a nested
            // section does).
            if (statement.compare(0, 5, "push ") == 0) {
                p += 5;
                datatype* v = parser.parseDt(&p, false);
                if (error.ok() && returnTo) v->put(returnTo);
                parser.clearStack();
                continue;
            }
            if (statement.compare(0, 4, "var ") == 0) {
                size_t eq = statement.find('=');
                std::string name = statement.substr(4, statement.find(' ', 4) - 4);
                p = statement.c_str() + eq + 1;
                datatype* v = parser.parseDt(&p, false);
                sl_double* core = new sl_double;
                core->copy(parser, *v);
                parser.clearStack();
                stack.replace(name.c_str(), new ScriptSymbol(core));
                continue;
            }
            parser.parseDt(&p, false);
            parser.clearStack();
        }
        // The innermost failure, as the real interpreter would report it.
        if (!error.ok() && innerError.empty() && error.message.c_str()) innerError = error.message.c_str();
    }

    SymbolsStack stack;
    ParseError error;
    Parser parser;
    Parser* returnTo = nullptr;
};

ScriptCallInterpreter* makeFake(winstance&) {
    return new FakeCall;
}

int instanceStandIn;
winstance* fakeInstance() {
    return reinterpret_cast<winstance*>(&instanceStandIn);
}

class Functions : public ::testing::Test {
protected:
    void SetUp() override {
        previous = ScriptFunction::interpreterMaker();
        ScriptFunction::setInterpreterMaker(&makeFake);
        globals = new SymbolHolder(SymbolBaseHolder::kindGlobals);
        stack.set_external(2, globals);
        stack.setDefaultSlot(2);
    }
    void TearDown() override {
        parser.clearStack();
        delete globals;
        globals = nullptr;
        ScriptFunction::setInterpreterMaker(previous);
    }

    // Defines a function core of the kind under the name with (kind, name)
    // arguments and the body.
    template <class T>
    T* define(const char* name, std::initializer_list<std::pair<int, const char*>> args, const char* body) {
        T* core = new T;
        ScriptFunction* f = core->fn();
        f->instance = fakeInstance();
        f->name = name;
        f->arguments.allocargs(args.size());
        size_t i = 0;
        for (auto& a : args) {
            f->arguments.args[i].kind = a.first;
            strcpy(f->arguments.args[i].name, a.second);
            ++i;
        }
        f->setBody(body, strlen(body));
        stack.replace(name, new ScriptSymbol(core));
        return core;
    }

    // Evaluates the expression; the text of its value, or "!" and the message.
    std::string eval(const char* text) {
        error.clear();
        parser.message.free();
        const char* p = text;
        datatype* v = parser.parseDt(&p, false);
        if (!error.ok()) return std::string("!") + (error.message.c_str() ? error.message.c_str() : "");
        t_string out;
        std::string r = v->get(parser, out) ? (out.c_str() ? out.c_str() : "") : "?";
        parser.clearStack();
        return r;
    }

    ScriptCallInterpreterMaker previous = nullptr;
    SymbolsStack stack;
    ParseError error;
    Parser parser{&error, &stack};
};

TEST_F(Functions, ArgumentBindingByKind) {
    ScriptSymbol target(nullptr);
    dt_double number(2.5);
    DtString text("abc");
    struct Case {
        int kind;
        datatype* actual;
        bool bound;
        const char* asText;
    } cases[] = {
        {ScriptFunctionArgument::kindNumber, &number, true, "2.5"},
        {ScriptFunctionArgument::kindString, &text, true, "abc"},
        {ScriptFunctionArgument::kindNumber, &text, true, "0"}, // a failed conversion leaves 0
        {ScriptFunctionArgument::kindVector, &number, true, "(2.5)"},
        {ScriptFunctionArgument::kindReference, &number, false, nullptr}, // a literal has no core
        {ScriptFunctionArgument::kindVariable, &number, true, "2.5"},     // binds as a number
        {ScriptFunctionArgument::kindNone, &number, false, nullptr},
    };
    for (const Case& c : cases) {
        ScriptFunctionArgument a;
        a.kind = c.kind;
        strcpy(a.name, "arg");
        ASSERT_EQ(a.create(parser, &target, c.actual), c.bound) << c.kind;
        if (!c.bound) continue;
        EXPECT_STREQ(target.getName(), "arg");
        t_string out;
        ASSERT_TRUE(target.core->get(parser, out));
        EXPECT_STREQ(out.c_str(), c.asText) << c.kind;
        EXPECT_EQ(target.core->useCount, 1u);
    }
    // A reference shares the caller's core.
    sl_double* shared = new sl_double(7);
    ScriptSymbol owner(shared);
    dt_symbol ref(shared);
    ScriptFunctionArgument a;
    a.kind = ScriptFunctionArgument::kindReference;
    ASSERT_TRUE(a.create(parser, &target, &ref));
    EXPECT_EQ(target.core, shared);
    EXPECT_EQ(shared->useCount, 3u);
    EXPECT_EQ(ScriptFunctionArgument::kindOfTypeId(2), ScriptFunctionArgument::kindNumber);
    EXPECT_EQ(ScriptFunctionArgument::kindOfTypeId(1), ScriptFunctionArgument::kindVariable);
}

TEST_F(Functions, CallsBindArgumentsAndReturnValues) {
    define<sl_function>("twice", {{3, "a"}, {6, "s"}}, "var b = a * 2; return s + b");
    define<sl_function>("nothing", {}, "1 + 1");
    define<sl_function>("byref", {{7, "r"}}, "r = r + 1");
    define<sl_function>("pushes", {}, "push 1; push 2; 3");
    stack.replace("v", new ScriptSymbol(new sl_double(4)));
    struct Case {
        const char* expression;
        const char* result;
    } cases[] = {
        {"twice(3, 'x')", "x6"},
        {"twice(3)", "!Wrong number of arguments"},
        {"nothing()", "<void>"},
        {"byref(1)", "!Argument 0 is inappropriate"},
        {"byref(v)", "<void>"},
        {"v", "5"},
        {"twice(v, 'y') + twice(1, 'z')", "y10z2"},
        // One value answers a call, the first one handed back.
        {"2 * pushes()", "2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.expression), c.result) << c.expression;
    // Arguments and locals went with their calls.
    EXPECT_EQ(globals->find("a"), nullptr);
    EXPECT_EQ(globals->find("b"), nullptr);
    EXPECT_EQ(ScriptFunction::callDepth(), 0);
}

TEST_F(Functions, RecursionStopsAtTheDepthLimit) {
    define<sl_function>("down", {{3, "n"}}, "return down(n + 1)");
    innerError.clear();
    // The call past the limit fails with a message that names the function and the depth, and
    // each level hands it on unchanged: the caller of the first call gets it, not "Function call
    // failed".
    const std::string runaway = std::string(ScriptFunction::depthMessage) + ": 'down' called at a depth of " +
                                std::to_string(ScriptFunction::maxCallDepth) + " calls";
    EXPECT_EQ(eval("down(0)"), "!" + runaway);
    EXPECT_EQ(innerError, runaway);
    EXPECT_EQ(ScriptFunction::callDepth(), 0);
    // Out of the calls, the message is an error like any other.
    EXPECT_FALSE(ScriptFunction::passesRunaway(runaway.c_str()));
}

TEST_F(Functions, AssignmentKeepsSubTypes) {
    sl_function* f = define<sl_function>("f", {}, "return 1");
    sl_function* g = define<sl_function>("g", {}, "return 2");
    define<sl_class_method>("m", {}, "return 3");
    EXPECT_EQ(eval("f = m")[0], '!');
    EXPECT_NE(f->fn(), g->fn());
    eval("f = g");
    EXPECT_EQ(f->fn(), g->fn());
    EXPECT_EQ(f->fn()->useCount, 2u);
    EXPECT_EQ(eval("f()"), "2");
    // A method called outside any method has no object.
    EXPECT_EQ(eval("m()")[0], '!');
}

TEST_F(Functions, ObjectMembersResolveInDeclarationOrder) {
    define<sl_class>("C", {}, "var x = 1; var a = 2; var m = x + a");
    sl_class_object* object = new sl_class_object;
    stack.replace("obj", new ScriptSymbol(object));
    ASSERT_TRUE(object->copy(parser, *globals->find("C")->core));
    EXPECT_EQ(eval("obj.x"), "1");
    EXPECT_EQ(eval("obj.a"), "2");
    EXPECT_EQ(eval("obj.m"), "3");
    EXPECT_EQ(eval("obj.nothing")[0], '!');
    t_string text;
    EXPECT_FALSE(object->get(parser, text)); // no toString method

    // A copy owns its values; a value copy shares the table and frees it once.
    sl_class_object* copy = new sl_class_object;
    stack.replace("other", new ScriptSymbol(copy));
    ASSERT_TRUE(copy->copy(parser, *object));
    // Member access hands out values: writing one changes nothing.
    eval("obj.x = 10");
    EXPECT_EQ(eval("obj.x"), "1");
    static_cast<sl_double*>(object->members().find("x")->core)->value.value = 10;
    EXPECT_EQ(eval("obj.x"), "10");
    EXPECT_EQ(eval("other.x"), "1");
    EXPECT_EQ(copy->getClass(), object->getClass());
    datatype* shared = object->allocCopy(nullptr);
    EXPECT_EQ(&static_cast<sl_class_object*>(shared)->members(), &object->members());
    delete shared;
    stack.replace("obj", nullptr);
    EXPECT_EQ(eval("other.a"), "2");
}

} // namespace

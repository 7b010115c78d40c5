#include "commands/function_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "script/script_function.h"
#include "script/script_symbol.h"

namespace {

// Scripts run through an interpreter over a fresh instance whose text stream writes into memory.
class FunctionScripts : public ScriptRunTest {
protected:
    // True when the script failed and its report contains the text.
    bool failsWith(const char* script, const char* message) {
        int status = 0;
        std::string printed = run(script, &status);
        EXPECT_EQ(status, 1) << script << "\n" << printed;
        return printed.find(message) != std::string::npos;
    }
};

TEST_F(FunctionScripts, DeclarationsDefineVariables) {
    EXPECT_EQ(run("var x = 1; var x = x + 1; echo x;"), "2\n");
    EXPECT_TRUE(failsWith("var y = y;", "Unknown symbol"));
    EXPECT_EQ(run("echo y;"), "0\n");
}

TEST_F(FunctionScripts, FunctionsBindArgumentsAndReturn) {
    const char* define = "function fntest(string text, var num) {\n"
                         "   echo 'Function args are ' + text + ' and ' + num;\n"
                         "   return num * 2;\n"
                         "}\n"
                         "function noValue() { echo 'ran'; }\n"
                         "function kinds(double d, vector v, axes a, string s) { return s + d; }\n"
                         "function addOne(reference r) { r = r + 1; }\n";
    EXPECT_EQ(run(define), "");
    struct Case {
        const char* script;
        const char* printed;
    } cases[] = {
        {"echo fntest('abc', 123);", "Function args are abc and 123\n246\n"},
        // The right operand is evaluated first.
        {"var n = fntest('x', 1) + fntest('y', 2); echo n;",
         "Function args are y and 2\nFunction args are x and 1\n6\n"},
        {"echo noValue();", "ran\n<void>\n"},
        {"echo kinds(1.5, (1, 2, 3), (0, 0, 0), 'k');", "k1.5\n"},
        {"var c = 4; addOne(c); addOne(c); echo c;", "6\n"},
        // Locals and arguments went with their calls.
        {"function local() { var hidden = 1; return hidden; } echo local(); var hidden = 5; echo hidden;",
         "1\n5\n"},
        // One function assigned to another runs the same text.
        {"function other() { return 0; } other = fntest; echo other('o', 3);",
         "Function args are o and 3\n6\n"},
        // A ";" after the body is an empty statement; "var" and "double" arguments are alike.
        {"function same(var a, double b) { return a - b; }; echo same(5, 2);", "3\n"},
        // "variable" binds a number like "var"; a copy, so the caller's variable stays.
        {"function v1(variable x) { x = x + 1; return x * 10; } var k = 4; echo v1(k); echo k;", "50\n4\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.script), c.printed) << c.script;
}

TEST_F(FunctionScripts, DefinitionAndCallErrors) {
    run("function fntest(string text, var num) { return num; }\n"
        "function refArg(reference r) { }\n"
        "method m() { return 1; }\n");
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"fntest('abc');", "Wrong number of arguments"},
        {"refArg(5);", "Argument 0 is inappropriate"},
        {"function f { }", "Missing function argument list"},
        {"method g { }", "Missing method argument list"},
        {"function h(integer i) { }", "Unknown enum string"},
        {"function k();", "Code section expected"},
        {"return 5;", "Returning value outside function or method"},
        // A method called by name outside any method has no object.
        {"m();", "Function call failed"},
        {"function bad() { echo nothing; } bad();", "Unknown symbol"},
        // The body's error is reported under the function's name.
        {"function named() { echo nothing; } named();", "Error in 'named'"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(failsWith(c.script, c.message)) << c.script;
    // A method cannot be assigned to a function.
    int status = 0;
    run("fntest = m;", &status);
    EXPECT_EQ(status, 1);
    // "return" without a value ends the script like "end".
    EXPECT_EQ(run("echo 1; return; echo 2;"), "1\n");
}

TEST_F(FunctionScripts, RecursionEndsAtTheDepthLimit) {
    EXPECT_TRUE(
        failsWith("function down(var n) { return down(n + 1); } down(0);", ScriptFunction::depthMessage));
    EXPECT_EQ(ScriptFunction::callDepth(), 0);
    // A class that constructs an object of itself stops at the limit with a report.
    int status = 0;
    std::string printed =
        run("class Loop { classObject inner = Loop; } classObject l = Loop; echo 'done';", &status);
    EXPECT_NE(printed.find("!!! Error in 'Loop'"), std::string::npos) << printed;
    EXPECT_EQ(ScriptFunction::callDepth(), 0);
    // Calls nested below the limit run.
    EXPECT_EQ(
        run("function deep(var n) { var r = n; function inner(var k) { return k + 1; } return inner(r); }"
            "function chain3(var n) { return deep(deep(deep(n))); } echo chain3(1);"),
        "4\n");
}

TEST_F(FunctionScripts, ClassesObjectsAndMethods) {
    const char* define = "class Point {\n"
                         "   var x = 1; var a = 2;\n"
                         "   method get() { return x; }\n"
                         "   method sum(var k) { return x + a + k + twice(); }\n"
                         "   method twice() { return 2 * a; }\n"
                         "   function plain() { return 7; }\n"
                         "}\n"
                         "class Named { var n = 3; method toString() { return 'named ' + n; } }\n";
    EXPECT_EQ(run(define), "");
    struct Case {
        const char* script;
        const char* printed;
    } cases[] = {
        // Members resolve in the order they were declared, not by name order.
        {"classObject p = Point; echo p.x; echo p.a;", "1\n2\n"},
        {"echo p.get();", "1\n"},
        {"echo p.sum(10);", "17\n"},
        {"echo p.plain();", "7\n"},
        {"classObject q = p; echo q.get();", "1\n"},
        {"classObject t = Named; echo t; echo 'is ' + t;", "named 3\nis named 3\n"},
        // A class may declare arguments; construction binds none.
        {"class WithArgs(var unused) { var y = 4; } classObject u = WithArgs; echo u.y;", "4\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.script), c.printed) << c.script;
    EXPECT_TRUE(failsWith("echo p.nothing;", "Cannot execute member of"));
    EXPECT_TRUE(failsWith("p.sum();", "Wrong number of arguments"));
    // An object without a text method has no text.
    int status = 0;
    run("echo p;", &status);
    EXPECT_EQ(status, 1);
    // Objects copied and replaced free their member tables once.
    EXPECT_EQ(run("classObject r = p; classObject r = q; classObject p = Named; echo r.get(); echo p;"),
              "1\nnamed 3\n");
}

} // namespace

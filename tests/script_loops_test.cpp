// Loops run through the built vornbench: a loop parses its braced body once per run, and what the
// body finds (its scopes, its braces, the lines of its errors) must be the same on every run, also
// for loops inside loops and loops inside functions that call themselves from a loop.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/test_support/temp_dir.h"
#include "program_run.h"

namespace {

class ScriptLoops : public testing::Test {
protected:
    TempDir dir{"vorn_script_loops"};
    ProgramRun run(std::string const& text) {
        std::string script = dir.path("loops.vs");
        std::ofstream(script) << text;
        return runVornbench(dir.path(), script);
    }
};

// Nested loops whose bodies hold braces in strings and remarks, a variable declared in every run
// (its own per run, the global of that name untouched), a statement after an inner loop, and a
// function whose loop calls the function again: count(n) = sum over k < n of 1 + count(k) =
// 2^n - 1.
TEST_F(ScriptLoops, BodiesKeepTheirScopesAndBraces) {
    ProgramRun r =
        run("var total = 0;\n"
            "var x = 100;\n"
            "for (var i = 0; i < 3; i = i + 1) {\n"
            "    var x = i * 10;\n"
            "    for (var j = 0; j < 2; j = j + 1) {\n"
            "        var y = x + j;\n"
            "        echo \"in {\" + i + \",\" + j + \"} y=\" + y;   /* a } in a remark { */\n"
            "        total = total + y;\n"
            "    }\n"
            "    echo 'out } x=' + x;  // } {\n"
            "    var x = 7;\n"
            "    echo \"again x=\" + x;\n"
            "}\n"
            "echo \"total=\" + total + \" x=\" + x;\n"
            "var n = 0;\n"
            "for (var i = 0; i < 2; i = i + 1) { for (var j = 0; j < 2; j = j + 1) { n = n + 10; } "
            "n = n + 100; }\n"
            "for (var i = 0; i < 2; i = i + 1) {}\n"
            "for (var i = 0; i < 2; i = i + 1) { { n = n + 1000; } }\n"
            "echo \"n=\" + n;\n"
            "function count(var c) {\n"
            "    var s = 0;\n"
            "    for (var k = 0; k < c; k = k + 1) {\n"
            "        s = s + 1 + count(k);\n"
            "    }\n"
            "    return s;\n"
            "}\n"
            "for (var m = 0; m < 2; m = m + 1) {\n"
            "    echo \"count=\" + count(4 + m);\n"
            "}\n");
    EXPECT_EQ(r.status, 0) << r.output;
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 2; ++j)
            expected += "in {" + std::to_string(i) + "," + std::to_string(j) +
                        "} y=" + std::to_string(10 * i + j) + "\n";
        expected += "out } x=" + std::to_string(10 * i) + "\nagain x=7\n";
    }
    // The script renders nothing but prints what it asked for: no line says that nothing was made.
    expected += "total=63 x=100\nn=2240\ncount=15\ncount=31\n";
    const size_t at = r.output.find("in {0,0}");
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(at), expected);
}

// An error in a later run of a loop body is reported at its own line, as in the first run.
TEST_F(ScriptLoops, ErrorInALaterRunNamesItsLine) {
    ProgramRun r = run("for (var i = 0; i < 3; i = i + 1) {\n"
                       "    echo \"run \" + i;\n"
                       "    if (i == 2) {\n"
                       "        echo undefinedName;\n"
                       "    }\n"
                       "}\n"
                       "echo \"after\";\n");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("run 0\nrun 1\nrun 2\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("!!! Error in '" + dir.path("loops.vs") +
                            "' line 4\n!!!         echo undefinedName;\n!!!              ^_____________\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("after"), std::string::npos) << r.output;
}

// Strings parsed inside an expression, run after run: each text is evaluated by the same
// expression parser in the middle of the enclosing expression, and the texts of successive
// statements and runs may lie at the same addresses. v = 1 + 5i + 10i + i.
TEST_F(ScriptLoops, StringsParsedInsideExpressionsGiveTheirOwnValues) {
    ProgramRun r =
        run("var sum = 0;\n"
            "for (var i = 0; i < 4; i = i + 1) {\n"
            "    var v = (\"1 + \" + i + \" * (2 + 3)\").parse() + (\"(\" + i + \") * 10\").parse() +\n"
            "            (\"sin(0) + \" + i).parse();\n"
            "    echo \"v=\" + v;\n"
            "    sum = sum + v;\n"
            "}\n"
            "echo \"sum=\" + sum;\n"
            "echo 2 * (3 + 4);\n"
            "echo (5 + 6) * 2;\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("v=1\nv=17\nv=33\nv=49\nsum=100\n14\n22\n"), std::string::npos) << r.output;
}

} // namespace

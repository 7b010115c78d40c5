// Scripts that nest without end (through brackets, sections, loops, calls or text conversions) or
// build values without end must stop with an error report instead of running the thread out of
// stack or the program out of memory.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "script/nesting_budget.h"
#include "script/parser.h"
#include "script/script_function.h"

namespace {

class ScriptLimits : public ScriptRunTest {
protected:
    // Runs the script; expects an error report that contains the text, and every nesting level
    // left again afterwards.
    void expectFailure(const std::string& script, const char* message, const char* what) {
        int status = 0;
        std::string printed = run(script, &status);
        EXPECT_EQ(status, 1) << what;
        EXPECT_NE(printed.find("!!! "), std::string::npos) << what;
        EXPECT_NE(printed.find(message), std::string::npos) << what << "\n" << printed.substr(0, 2000);
        EXPECT_EQ(NestingBudget::levels(), 0) << what;
        EXPECT_EQ(ScriptFunction::callDepth(), 0) << what;
    }

    static std::string repeat(const char* text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += text;
        return out;
    }
};

TEST_F(ScriptLimits, SectionsLoopsAndBranchesShareOneLimit) {
    // The innermost level reports the limit: a section, or the condition read inside it.
    const char* section = "nested too deeply";
    // One level per line keeps each level's error report short.
    expectFailure(repeat("{\n", 10000) + "echo 1;" + repeat("}", 10000), section, "braces");
    expectFailure(repeat("if (1)\n", 10000) + "echo 1;", section, "if chain");
    expectFailure(repeat("for (var i = 0; i < 1; i++)\n", 10000) + "echo 1;", section, "for heads");
    expectFailure(repeat("while (1)\n", 10000) + "echo 1;", section, "while chain");
    expectFailure(repeat("{\n", 10000) + "echo 1;" + repeat("}", 10000), VornScriptParser::sectionDepthMessage,
                  "braces report the section limit");
    expectFailure("string s = 'parse s;'; parse s;", "nested", "parse string");
    // Below the limit the same shapes run.
    EXPECT_EQ(run(repeat("{", 200) + "echo 1;" + repeat("}", 200)), "1\n");
    EXPECT_EQ(run(repeat("if (1) ", 200) + "echo 2;"), "2\n");
    EXPECT_EQ(run(repeat("for (var i = 0; i < 1; i++) ", 50) + "echo 3;"), "3\n");
}

TEST_F(ScriptLimits, CallsWithDeepExpressionsStayInBounds) {
    // Each call nests 60 brackets deeper: the brackets and the calls draw on one budget.
    const std::string script = "function f(var n) { return " + repeat("(", 60) + "f(n + 1)" + repeat(")", 60) +
                               "; } echo f(0);";
    expectFailure(script, "nested too deeply", "recursion through brackets");
    expectFailure(repeat("(", 20000) + "1" + repeat(")", 20000) + ";", Parser::depthMessage, "brackets");
    // A recursion that ends runs.
    EXPECT_EQ(run("function fact(var n) { if (n < 2) { return 1; } return n * fact(n - 1); } echo fact(5);"),
              "120\n");
}

TEST_F(ScriptLimits, ConversionsThatReturnThemselvesStop) {
    expectFailure("function f() { return f; } echo f;", "nested too deeply", "function");
    expectFailure("class N { method toString() { return o; } } classObject o = N; echo o;", "nested too deeply",
                  "class object");
    // A conversion that ends gives its text.
    EXPECT_EQ(run("function g() { return 'text'; } echo g;"), "text\n");
}

TEST_F(ScriptLimits, FlatChainsAreNoNesting) {
    // Equal-priority operators bind to the left; a long chain is evaluated without nesting.
    EXPECT_EQ(run("echo 1" + repeat(" + 1", 5000) + ";"), "5001\n");
    EXPECT_EQ(run("echo 100" + repeat(" - 1", 3000) + ";"), "-2900\n");
    // Left to right: (((64 / 2) / 2) / 2) = 8, and 2 - 3 + 4 = 3, not 2 - 7.
    EXPECT_EQ(run("echo 64 / 2 / 2 / 2;"), "8\n");
    EXPECT_EQ(run("echo 2 - 3 + 4;"), "3\n");
    // Mixed priorities inside the chain keep their binding.
    EXPECT_EQ(run("echo 1 + 2 * 3 + 4 * 5 - 6;"), "21\n");
    EXPECT_EQ(run("var a = 1; var b = 2; a = b = 7; echo a + b;"), "9\n");
}

TEST_F(ScriptLimits, StringsThatOutgrowMemoryFailTheScriptOnly) {
    // Doubling 40 times would need a terabyte.
    int status = 0;
    std::string printed =
        run("string s = 'a'; var i = 0; while (i < 40) { s = s + s; i = i + 1; } echo 'after';", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(printed.find("!!! No memory"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("after\n"), std::string::npos);
    // The loop stopped at the first join past the longest string: 2^i characters.
    EXPECT_EQ(run("echo i; echo length(s) == (2 ^ i);"), "24\n1\n");
    // The instance goes on.
    EXPECT_EQ(run("s = 'x' + 'y'; echo s;"), "xy\n");
}

TEST_F(ScriptLimits, ThreadsWithSmallStacksStopBeforeTheirStackEnds) {
    // 2,000 levels are within the count, but not within a 1 MB stack: the level that would come
    // too close to the end of the stack is refused.
    struct Job {
        ScriptLimits* test;
        std::string script;
        std::string printed;
        int status = 0;
        int levelsAfter = -1;
    } job{this, repeat("{\n", 2000) + "echo 1;" + repeat("}", 2000), std::string(), 0, -1};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1u << 20), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* data) -> void* {
                      Job* j = static_cast<Job*>(data);
                      j->printed = j->test->run(j->script, &j->status);
                      j->levelsAfter = NestingBudget::levels();
                      return nullptr;
                  },
                  &job),
              0);
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    EXPECT_EQ(job.status, 1);
    EXPECT_NE(job.printed.find(VornScriptParser::sectionDepthMessage), std::string::npos);
    EXPECT_EQ(job.levelsAfter, 0);
}

} // namespace

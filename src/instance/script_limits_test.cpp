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
    expectFailure(repeat("{\n", 10000) + "echo 1;" + repeat("}", 10000),
                  VornScriptParser::sectionDepthMessage, "braces report the section limit");
    expectFailure("string s = 'parse s;'; parse s;", "nested", "parse string");
    // Below the limit the same shapes run.
    EXPECT_EQ(run(repeat("{", 200) + "echo 1;" + repeat("}", 200)), "1\n");
    EXPECT_EQ(run(repeat("if (1) ", 200) + "echo 2;"), "2\n");
    EXPECT_EQ(run(repeat("for (var i = 0; i < 1; i++) ", 50) + "echo 3;"), "3\n");
}

TEST_F(ScriptLimits, CallsWithDeepExpressionsStayInBounds) {
    // Each call nests 60 brackets deeper: the brackets and the calls draw on one budget.
    const std::string script =
        "function f(var n) { return " + repeat("(", 60) + "f(n + 1)" + repeat(")", 60) + "; } echo f(0);";
    expectFailure(script, "nested too deeply", "recursion through brackets");
    expectFailure(repeat("(", 20000) + "1" + repeat(")", 20000) + ";", Parser::depthMessage, "brackets");
    // A recursion that ends runs.
    EXPECT_EQ(run("function fact(var n) { if (n < 2) { return 1; } return n * fact(n - 1); } echo fact(5);"),
              "120\n");
}

TEST_F(ScriptLimits, ConversionsThatReturnThemselvesStop) {
    expectFailure("function f() { return f; } echo f;", "nested too deeply", "function");
    expectFailure("class N { method toString() { return o; } } classObject o = N; echo o;",
                  "nested too deeply", "class object");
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

// Counts the occurrences of the text in the output.
size_t occurrences(const std::string& text, const char* what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(ScriptLimits, DeepErrorsAreReportedOnceWithACountOfTheEnclosingSections) {
    struct Case {
        std::string script;
        const char* innermost;
        long enclosing; // sections whose report is left out; -1: not checked
    } cases[] = {
        // 50 braces: the innermost reports, 49 sections enclose it, the script names their count.
        {repeat("{", 50) + "x;" + repeat("}", 50), "!!! Unknown symbol", 49},
        {repeat("if (1) ", 30) + "x;", "!!! Unknown symbol", 29},
        {repeat("while (1) ", 20) + "x;", "!!! Unknown symbol", 19},
        // 3,100 braces on one line pass the nesting limit.
        {repeat("{", 3100) + "x;" + repeat("}", 3100), VornScriptParser::sectionDepthMessage, -1},
        // A long line of chained loop heads: each head would have quoted the whole line.
        {repeat("for (var i = 0; i < 1; i++) ", 400) + "x;", "!!! Unknown symbol", -1},
        {"string s = '" + repeat("{", 40) + "x;" + repeat("}", 40) + "'; parse s;", "!!! Unknown symbol", -1},
    };
    for (const Case& c : cases) {
        int status = 0;
        const std::string printed = run(c.script, &status);
        const std::string head = c.script.substr(0, 40);
        EXPECT_EQ(status, 1) << head;
        // The innermost error once, one "Nested error" for the script, and a few lines only.
        EXPECT_EQ(occurrences(printed, c.innermost), 1u) << head << "\n" << printed.substr(0, 3000);
        EXPECT_EQ(occurrences(printed, "!!! Nested error"), 1u) << head << "\n" << printed.substr(0, 3000);
        EXPECT_LT(printed.size(), 2000u) << head << "\n" << printed.substr(0, 3000);
        EXPECT_NE(printed.find("enclosing section"), std::string::npos) << head << "\n" << printed;
        if (c.enclosing > 0) {
            const std::string count =
                "!!! (" + std::to_string(c.enclosing) + " enclosing sections not shown)\n";
            EXPECT_NE(printed.find(count), std::string::npos) << head << "\n" << printed;
        }
    }
    // One enclosing section.
    int status = 0;
    std::string printed = run("{ { echo 1 +; } }", &status);
    EXPECT_NE(printed.find("!!! (1 enclosing section not shown)\n"), std::string::npos) << printed;
    // Continue on error drops the count of the sections that failed inside the string.
    printed = run("parse '{ { { x; } } }', 'p', 1; echo 'on';", &status);
    EXPECT_EQ(status, 0) << printed;
    EXPECT_NE(printed.find("on\n"), std::string::npos) << printed;
    printed = run("echo 1 +;", &status);
    EXPECT_EQ(printed.find("enclosing"), std::string::npos) << printed;
}

TEST_F(ScriptLimits, LongLinesAreQuotedAroundTheError) {
    // An unknown name in the middle of a line of 600 KB.
    const std::string script = "echo 1" + repeat(" + 1", 75000) + " + nosuch" + repeat(" + 1", 75000) + ";";
    int status = 0;
    const std::string printed = run(script, &status);
    EXPECT_EQ(status, 1);
    EXPECT_LT(printed.size(), 600u) << printed.substr(0, 1000);
    const size_t quote = printed.find("!!! ...");
    ASSERT_NE(quote, std::string::npos) << printed.substr(0, 1000);
    const size_t quoteEnd = printed.find('\n', quote);
    const std::string line = printed.substr(quote, quoteEnd - quote);
    EXPECT_EQ(line.substr(line.size() - 3), "...");
    // The marker stands under the unknown name.
    const size_t markerEnd = printed.find('\n', quoteEnd + 1);
    const std::string marker = printed.substr(quoteEnd + 1, markerEnd - quoteEnd - 1);
    ASSERT_NE(marker.find('^'), std::string::npos) << marker;
    EXPECT_EQ(marker.find('^'), line.find("nosuch")) << line << "\n" << marker;
    EXPECT_NE(printed.find("!!! Unknown symbol"), std::string::npos);
    // A line cut inside multi-byte characters is cut between them.
    const std::string wide = "echo '" + repeat("\xc3\xa9", 400) + "' + nosuch;";
    const std::string report = run(wide, &status);
    const size_t at = report.find("!!! ...");
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_NE(static_cast<unsigned char>(report[at + 7]) & 0xC0, 0x80u) << report;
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
    // 2,900 levels are within the count, but not within a 1 MB stack (a section level takes a few
    // hundred bytes of it): the level that would come too close to the end of the stack is refused.
    struct Job {
        ScriptLimits* test;
        std::string script;
        std::string printed;
        int status = 0;
        int levelsAfter = -1;
    } job{this, repeat("{\n", 2900) + "echo 1;" + repeat("}", 2900), std::string(), 0, -1};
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

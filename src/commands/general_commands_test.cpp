// End-to-end tests of the general commands: scripts run through an instance, the printed text is
// compared.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/terminate_request.h"
#include "core/threads.h"
#include "commands/general_commands.h"
#include "instance/test_support/script_run_fixture.h"
#include "script/parse_prototyper.h"
#include "script/script_symbol.h"
#include "script/script_tokens.h"
#include "script/symbol_table.h"

namespace {

class GeneralCommands : public ScriptFilesTest {
protected:
    SymbolHolder* globals() { return static_cast<SymbolHolder*>(w->globalSymbols()); }
};

struct Case {
    const char* script;
    const char* printed;
};

} // namespace

class GeneralCommandsTable : public GeneralCommands {
protected:
    void check(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            int result = -1;
            EXPECT_EQ(run(cases[i].script, &result), cases[i].printed) << cases[i].script;
            EXPECT_EQ(result, 0) << cases[i].script;
        }
    }
};

TEST_F(GeneralCommandsTable, IfElseChains) {
    const Case cases[] = {
        {"if (1) { echo 'a'; } echo 'b';", "a\nb\n"},
        {"if (0) { echo 'a'; } echo 'b';", "b\n"},
        {"if (0) echo 'a'; echo 'b';", "b\n"},
        {"if (2 > 1) echo 'a'; else echo 'b';", "a\n"},
        {"if (0) { echo 'a'; } else { echo 'b'; } echo 'c';", "b\nc\n"},
        {"if (0) { echo 1; } else if (0) { echo 2; } else if (1) { echo 3; } else { echo 4; }", "3\n"},
        {"if (0) { echo 1; } else if (0) { echo 2; } else { echo 4; }", "4\n"},
        // Only the first true branch runs, but every else-if condition is evaluated.
        {"var n = 0; if (1) { echo 1; } else if (n = n + 1) { echo 2; } else if (n = n + 1) { echo 3; } echo "
         "n;",
         "1\n2\n"},
        {"if (0) { echo 1; } else if (1) { echo 2; } else if (1) { echo 3; }", "2\n"},
        // Blocks have their own scope; a name beginning like the keyword is not an else.
        {"var elsewhere = 5; if (1) { var x = 1; } echo elsewhere;", "5\n"},
        {"var k = 0; if (1) { k = 7; }; echo k;", "7\n"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(GeneralCommandsTable, Loops) {
    const Case cases[] = {
        {"for (var a = 0; a < 3; a++) echo 'a=' + a;", "a=0\na=1\na=2\n"},
        {"for (var a = 0; a < 3; a++) { var b = a * 2; echo b; } echo 'end';", "0\n2\n4\nend\n"},
        // A false condition at the start runs only the initial statement.
        {"var r = 0; for (r = 5; r < 3; r++) echo 'body'; echo r;", "5\n"},
        // end and exit end one run of the body only.
        {"for (var a = 0; a < 3; a++) { if (a == 1) { exit; } echo a; } echo 'x';", "0\n1\n2\nx\n"},
        {"for (var a = 0; a < 3; a++) echo a; exit; echo 'x';", "0\n1\n2\n"},
        {"for (var a = 0; a < 2; a++) { echo a; end; echo 'no'; }", "0\n1\n"},
        {"var i = 0; while (i < 3) { echo i; i = i + 1; } echo 'done';", "0\n1\n2\ndone\n"},
        {"var i = 5; while (i < 3) { echo i; } echo 'none';", "none\n"},
        // The condition is evaluated once to find the body and again before every run.
        {"var c = 0; var i = 0; while (i < 2 + 0 * (c = c + 1)) { i = i + 1; } echo c;", "4\n"},
        {"var i = 0; while (i < 3) { i = i + 1; if (i == 2) { end; } echo i; }", "1\n2\n3\n"},
        {"var i = 0; while (i < 3) { i = i + 1; echo i; end; echo 'no'; }", "1\n2\n3\n"},
        {"for (var a = 0; a < 2; a++) for (var b = 0; b < 2; b++) echo a * 10 + b;", "0\n1\n10\n11\n"},
        // Every pass declares its variables anew: nothing of an earlier pass's values shows.
        {"for (var a = 0; a < 3; a++) { var u; echo u; u = 9; var v = a * 3; var w; echo v; echo w; w = u; }",
         "0\n0\n0\n0\n3\n0\n0\n6\n0\n"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(GeneralCommands, MalformedForHeadsAreErrors) {
    for (const char* script : {"for (var i = 0; i < 3) { echo i; } echo 'x';",
                               "for (var i = 0; i < 3; i++; i++) { echo i; } echo 'x';",
                               "for (var i = 0) { echo i; } echo 'x';", "for () { echo 1; } echo 'x';"}) {
        int result = 0;
        std::string out = run(script, &result);
        EXPECT_EQ(result, 1) << script;
        EXPECT_EQ(out.rfind("\n!!! Error in 's' line 1", 0), 0u) << script << "\n" << out;
        EXPECT_NE(out.find("Unexpected character"), std::string::npos) << script << "\n" << out;
        EXPECT_EQ(out.find("0\n"), std::string::npos) << script << "\n" << out;
    }
    // Empty parts are parts.
    EXPECT_EQ(run("var j = 0; for (; j < 2;) { echo j; j = j + 1; }"), "0\n1\n");
}

TEST_F(GeneralCommands, LoopVariablesEndWithTheLoop) {
    int result = 0;
    std::string out = run("for (var a = 0; a < 1; a++) {} echo a;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("!!! Unknown symbol"), std::string::npos) << out;
}

TEST_F(GeneralCommands, LoopBodyErrorIsReportedOnceAndNested) {
    int result = 0;
    std::string out = run("for (var a = 0; a < 3; a++) echo nothing;\necho 'after';", &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.find("after\n"), std::string::npos) << out;
    EXPECT_NE(out.find("<for> block"), std::string::npos) << out;
    EXPECT_NE(out.find("!!! Unknown symbol"), std::string::npos) << out;
    EXPECT_NE(out.find("!!! Nested error"), std::string::npos) << out;
    // Printed once, not once per run.
    EXPECT_EQ(out.find("!!! Unknown symbol"), out.rfind("!!! Unknown symbol")) << out;

    out = run("var i = 0; while (i < 3) { i = i + 1; bad; } echo 'after';", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("<while> block"), std::string::npos) << out;
    EXPECT_EQ(out.find("after\n"), std::string::npos) << out;
}

TEST_F(GeneralCommands, StopEndsEverythingSilentlyExitOnlyItsSection) {
    int result = -1;
    EXPECT_EQ(run("if (1) { stop; } echo 'x';", &result), "");
    EXPECT_EQ(result, 2);
    EXPECT_EQ(run("if (1) { exit; } echo 'x';", &result), "x\n");
    EXPECT_EQ(run("for (var a = 0; a < 3; a++) { echo a; stop; } echo 'x';", &result), "0\n");
    EXPECT_EQ(run("var i = 0; while (1) { i = i + 1; if (i > 2) { stop; } } echo 'x';"), "");
    EXPECT_EQ(run("parse 'stop;'; echo 'x';", &result), "");
    EXPECT_EQ(run("parse 'exit; echo 1;'; echo 'x';", &result), "x\n");
}

TEST_F(GeneralCommands, UserInterruptEndsLoopsAndTheScript) {
    // Also a loop whose body runs no statement notices the interrupt.
    for (const char* script :
         {"while (1) {} echo 'x';", "while (1) { var i = 1; } echo 'x';",
          "for (var i = 0; 1; i++) {} echo 'x';", "for (var i = 0; 1; i++) { i; } echo 'x';",
          "if (1) { echo 1; echo 2; } echo 'x';", "parse 'echo 1; echo 2;', 'p', 1; echo 'x';"}) {
        stream->interrupt(PGTextStream::si_user);
        std::string out = run(script);
        EXPECT_NE(out.find("!!! Script parsing interrupted by user.\n"), std::string::npos) << script << out;
        EXPECT_EQ(out.find("x\n"), std::string::npos) << script << out;
        EXPECT_EQ(out.find("2\n"), std::string::npos) << script << out;
    }
}

// A statement that stops at a terminate request (here a bitmap load) ends its script at any depth
// as an interrupt between statements does: one line, the interrupt's result, nothing after it.
TEST_F(GeneralCommands, AStatementStoppedByTheUserEndsEveryLevelWithOneLine) {
    std::string inner = writeFile("inner.vs", "echo 'i1';\nbitmap b, load, 'none.png';\necho 'i2';\n");
    const std::string stopped = "bitmap b, load, 'none.png';";
    for (const std::string& script :
         {stopped + " echo 'x';", "{ { " + stopped + " echo 'x'; } echo 'x'; } echo 'x';",
          "if (1) { " + stopped + " } echo 'x';", "for (var i = 0; i < 3; i++) { " + stopped + " } echo 'x';",
          "while (1) { " + stopped + " } echo 'x';", "parse \"" + stopped + "\", 'p', 1; echo 'x';",
          "include '" + inner + "'; echo 'x';", "if (1) { include '" + inner + "'; } echo 'x';"}) {
        terminate_request::request();
        int result = 0;
        std::string out = run(script, &result);
        terminate_request::requested.store(false);
        EXPECT_EQ(result, 3) << script << "\n" << out;
        const std::string line = "!!! Script parsing interrupted by user.\n";
        const size_t at = out.find(line);
        EXPECT_NE(at, std::string::npos) << script << "\n" << out;
        EXPECT_EQ(out.find(line, at + 1), std::string::npos) << script << "\n" << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << script << "\n" << out;
        EXPECT_EQ(out.find("x\n"), std::string::npos) << script << "\n" << out;
        EXPECT_EQ(out.find("i2\n"), std::string::npos) << script << "\n" << out;
    }
}

TEST_F(GeneralCommands, UserInterruptInAnIncludedFileEndsTheIncluder) {
    std::string inner = writeFile("long.vs", "echo 'i1';\necho 'i2';\necho 'i3';\n");
    stream->interrupt(PGTextStream::si_user);
    int result = 0;
    std::string out = run("include '" + inner + "'; echo 'after';", &result);
    // The includer ends as an interrupted script, not as one whose statement failed.
    EXPECT_EQ(result, 3);
    EXPECT_NE(out.find("!!! Script parsing interrupted by user.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("i2\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("after\n"), std::string::npos) << out;
}

TEST_F(GeneralCommands, ParseRunsAStringAsASection) {
    int result = -1;
    EXPECT_EQ(run("parse \"echo 'in'; var t = 1;\"; echo 'out';", &result), "in\nout\n");
    EXPECT_EQ(result, 0);
    // The string's own scope: its variables are gone afterwards.
    std::string out = run("parse 'var t = 1;'; echo t;", &result);
    EXPECT_EQ(result, 1);

    // Continue on error: the inner error is reported under the given name, then the script goes on.
    out = run("parse 'foo;','p',1; echo 'x';", &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("!!! Error in 'p'"), std::string::npos) << out;
    EXPECT_NE(out.find("!!! Unknown symbol"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 2), "x\n") << out;
    EXPECT_EQ(out.find("Nested error"), std::string::npos) << out;

    // Without the flag the script stops with a nested error; the default name names the section.
    out = run("parse 'foo;'; echo 'x';", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("<parse> call"), std::string::npos) << out;
    EXPECT_NE(out.find("!!! Nested error"), std::string::npos) << out;
    EXPECT_EQ(out.find("x\n"), std::string::npos) << out;
}

TEST_F(GeneralCommands, SelfParsingStringEndsAtTheDepthLimit) {
    int result = 0;
    std::string out = run("var n = 0; string s = 'n = n + 1; parse s;'; parse s; echo 'x';", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("!!! Script strings nested deeper than 64 levels"), std::string::npos)
        << out.substr(0, 400);
    EXPECT_EQ(out.find("x\n"), std::string::npos);
    EXPECT_EQ(run("echo n;"), "64\n");
    // With continue-on-error the caller goes on; the depth count is back at zero afterwards.
    out = run("parse 'parse s;', 'p', 1; echo 'after';", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.substr(out.size() - 6), "after\n") << out;
    EXPECT_EQ(run("parse \"echo 'ok';\";"), "ok\n");
}

TEST_F(GeneralCommands, DeleteClearReferenceAndSymbolsDelete) {
    EXPECT_EQ(run("var a = 3; delete a;"), "");
    EXPECT_EQ(globals()->find("a"), nullptr);

    int result = 0;
    std::string out = run("{ var local = 1; delete local; }", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("Only global and group symbols can be deleted"), std::string::npos) << out;
    out = run("delete nothing;", &result);
    EXPECT_NE(out.find("!!! Unknown symbol"), std::string::npos) << out;

    // A reference shares the value: assignments through either name are seen by both.
    EXPECT_EQ(run("var v = 1; reference r, v; r = 5; echo v; v = 6; echo r;"), "5\n6\n");
    ScriptSymbol* v = globals()->find("v");
    ScriptSymbol* r = globals()->find("r");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(v->core, r->core);
    EXPECT_EQ(v->core->useCount, 2u);
    // Deleting one name leaves the value to the other; a reference may replace its own target.
    EXPECT_EQ(run("delete v; echo r; reference r, r; echo r;"), "6\n6\n");
    EXPECT_EQ(globals()->find("r")->core->useCount, 1u);
    out = run("reference q, missing;", &result);
    EXPECT_NE(out.find("!!! Unknown symbol"), std::string::npos) << out;
    EXPECT_EQ(globals()->find("q"), nullptr);

    EXPECT_EQ(run("var n = 5; clear n; echo n;"), "0\n");
    out = run("string s = 'abc'; clear s;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("!!! Type mismatch"), std::string::npos) << out;

    EXPECT_EQ(run("var g1 = 1; string g2 = 'x'; symbolsDelete;"), "");
    EXPECT_TRUE(globals()->isEmpty());
    out = run("echo g1;", &result);
    EXPECT_EQ(result, 1);
}

TEST_F(GeneralCommands, StringsAndUniqueStrings) {
    EXPECT_EQ(run("string s = 'ab' + 'c'; echo s; string e; echo '[' + e + ']'; s = s + 'd'; echo s;"),
              "abc\n[]\nabcd\n");
    // stringId: each value is new within the instance; base 62 from 1 after a reset.
    w->uniqueValue = 1;
    EXPECT_EQ(run("stringId a; stringId b; echo a; echo b; echo a == b;"), "1\n2\n0\n");
    w->uniqueValue = 61;
    EXPECT_EQ(run("stringId c; stringId d; echo c; echo d;"), "z\n10\n");
}

TEST_F(GeneralCommands, ThreadsParseModeAndAbout) {
    EXPECT_EQ(run("threads 1000;"), "*** Threads : 512\n");
    EXPECT_EQ(w->threadsCount(), 512);
    EXPECT_EQ(run("threads 0;"), "*** Threads : " + std::to_string(c_thread_base::numberOfCPUs()) + "\n");
    // A negative count means nothing: refused, the count in use stays.
    int refused = 0;
    std::string said = run("threads -4;", &refused);
    EXPECT_EQ(refused, 1);
    EXPECT_NE(said.find("!!! Thread count must not be negative"), std::string::npos) << said;
    EXPECT_EQ(w->threadsCount(), c_thread_base::numberOfCPUs());

    // Quick mode reads literals only; an expression then fails.
    int result = 0;
    EXPECT_EQ(run("parseMode 1; echo 'lit';", &result), "lit\n");
    std::string out = run("parseMode 1; echo 1 + 2;", &result);
    EXPECT_EQ(result, 1) << out;
    EXPECT_EQ(run("parseMode 7; echo 1 + 2;", &result), "3\n");

    out = run("about;");
    EXPECT_EQ(out.substr(0, 9), "--- Vorn ") << out;
    EXPECT_NE(out.find("Modules     : "), std::string::npos) << out;
    EXPECT_EQ(run("about 'noSuchModule';"), "**! Module 'noSuchModule' not loaded\n");
    // A loaded module by its registry name: its description.
    char buffer[1024] = {};
    std::string fsName = fs->name(), fsText = fs->description(buffer);
    EXPECT_EQ(run("about '" + fsName + "';"), "*** Module '" + fsName + "'\n     " + fsText + "\n");
    EXPECT_NE(out.find(fsName), std::string::npos) << out;
}

TEST_F(GeneralCommands, ObjectInfoDescribesAValue) {
    struct Case {
        const char* script;
        const char* printed;
    } cases[] = {
        // The type line, then the value's own description.
        {"var n = 2.5; objectInfo n;", "--- double\n--- double value=2.5\n"},
        {"string s = 'abc'; objectInfo s, 1, 7;", "--- string\n--- string value=abc\n"},
        {"vector v = (1, 2, 3); objectInfo v, 0;", "--- vector\n--- vector value=(1,2,3)\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.script), c.printed) << c.script;
    int result = 0;
    std::string out = run("objectInfo missing;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("!!! Unknown symbol"), std::string::npos) << out;
}

TEST_F(GeneralCommands, TdsImportsNothing) {
    int result = -1;
    // Nothing is imported, and the statement says so.
    EXPECT_EQ(run("tds sceneLoad 'any.3ds'; echo 'after';", &result),
              "**! 3D Studio import is not available in this build: 'any.3ds' is not loaded\nafter\n");
    EXPECT_EQ(result, 0);
    std::string out = run("tds unknownOp;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("Unknown enum string"), std::string::npos) << out;
}

TEST_F(GeneralCommands, PauseWaits) {
    // No time: no wait at all.
    EXPECT_EQ(run("pause; pause 0; echo 'p';"), "p\n");
    EXPECT_EQ(root.waited, 0);
    // Some time: the instance waits (in slices, as long as the clock says).
    EXPECT_EQ(run("pause 0.03; echo 'q';"), "q\n");
    EXPECT_GT(root.waited, 0);
    // An interrupt cuts a wait short with an error.
    stream->interrupt(PGTextStream::si_user);
    int result = 0;
    std::string out = run("pause 1000; echo 'r';", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("Pause interrupted"), std::string::npos) << out;
    EXPECT_EQ(out.find("r\n"), std::string::npos) << out;
}

TEST_F(GeneralCommands, IncludeRunsFilesInPlace) {
    std::string inner = writeFile("inner.vs", "echo 'inner ' + v; v = v + 1; exit; echo 'no';");
    std::string outer = writeFile("outer.vs", "echo 'outer'; include '" + inner + "'; echo 'outer end';");
    EXPECT_EQ(run("var v = 1; include '" + outer + "'; echo v;"), "outer\ninner 1\nouter end\n2\n");

    // Blocks, else chains and loops over several lines of a file.
    std::string blocks = writeFile("blocks.vs", "if (0) {\n  echo 'a';\n}\nelse if (1) {\n  echo 'b';\n}\n"
                                                "for (var i = 0; i < 2; i++) {\n  echo i;\n}\n"
                                                "var j = 0;\nwhile (j < 2) {\n  j = j + 1;\n}\necho j;\n");
    EXPECT_EQ(run("include '" + blocks + "';"), "b\n0\n1\n2\n");
    // stop, exit and end end the included file only (and report nothing), also from inside its
    // sections and from a file it includes; the includer goes on.
    std::string stops = writeFile("stops.vs", "echo 's1'; if (1) { stop; } echo 's2';");
    int stopped = -1;
    EXPECT_EQ(run("include '" + stops + "'; echo 'after';", &stopped), "s1\nafter\n");
    EXPECT_EQ(stopped, 0);
    std::string stopsTop = writeFile("stopstop.vs", "echo 't1';\nstop;\necho 't2';");
    std::string middle = writeFile("middle.vs", "include '" + stopsTop + "'; echo 'm';");
    EXPECT_EQ(run("include '" + middle + "'; echo 'after';"), "t1\nm\nafter\n");
    std::string exits = writeFile("exits.vs", "echo 'e1'; exit; echo 'e2';");
    EXPECT_EQ(run("include '" + exits + "'; echo 'after';"), "e1\nafter\n");
    std::string ends = writeFile("ends.vs", "echo 'n1'; if (1) { end; } echo 'n2'; end; echo 'n3';");
    EXPECT_EQ(run("include '" + ends + "'; echo 'after';"), "n1\nn2\nafter\n");
    // The includer's own stop still ends it.
    EXPECT_EQ(run("include '" + exits + "'; stop; echo 'after';", &stopped), "e1\n");
    EXPECT_EQ(stopped, 2);

    // A missing file: the cannot-open line, then the script stops with a nested error.
    int result = 0;
    std::string out = run("include 'nofile'; echo 'x';", &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.substr(0, 24), "!!! Cannot open 'nofile'") << out;
    EXPECT_NE(out.find("!!! Nested error"), std::string::npos) << out;
    EXPECT_EQ(out.find("x\n"), std::string::npos) << out;

    // A directory is no script file.
    out = run("include '" + dir + "'; echo 'x';", &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.substr(0, 18), "!!! Cannot open '/") << out;
    EXPECT_EQ(out.find("x\n"), std::string::npos) << out;

    // An error inside the file is reported under its name and stops the includer.
    std::string bad = writeFile("bad.vs", "echo 'b';\nbogus;\n");
    out = run("include '" + bad + "'; echo 'x';", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("!!! Error in '" + bad + "' line 2"), std::string::npos) << out;
    EXPECT_EQ(out.find("x\n"), std::string::npos) << out;
}

TEST_F(GeneralCommands, SelfIncludeEndsAtTheDepthLimit) {
    std::string self = dir + "/self.vs";
    writeFile("self.vs", "var depth = depth + 1; include '" + self + "';");
    int result = 0;
    std::string out = run("var depth = 0; include '" + self + "'; echo 'x';", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("Included files nested deeper than 32 levels"), std::string::npos)
        << out.substr(0, 400);
    EXPECT_EQ(out.find("x\n"), std::string::npos);
    ScriptSymbol* depth = globals()->find("depth");
    ASSERT_NE(depth, nullptr);
    double d = 0;
    ASSERT_TRUE(depth->core->get(d));
    EXPECT_EQ(d, maxIncludeDepth);

    // Two files including each other end the same way; the depth count is back at zero after.
    std::string a = dir + "/a.vs", b = dir + "/b.vs";
    writeFile("a.vs", "include '" + b + "';");
    writeFile("b.vs", "include '" + a + "';");
    out = run("include '" + a + "';", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("nested deeper"), std::string::npos);
    std::string ok = writeFile("ok.vs", "echo 'fine';");
    EXPECT_EQ(run("include '" + ok + "';"), "fine\n");
}

namespace {

// Runs handlers the way the command reference does: no execution, arguments from a source that
// has none, metadata recorded.
class RecordingPrototyper : public ParsePrototyper {
public:
    int64_t getProgramLengthFromHeader(const char*) override { return 0; }
    bool getSymbolName(SymbolName&) override { return false; }
    unsigned long getEnum(Tokenizer&) override { return 0; }
    datatype* getDt() override { return nullptr; }
    void storeMeta(int id, const char* text, uint64_t) override { metas.emplace_back(id, text ? text : ""); }
    void globalHead(bool, const char*) override {}
    void process(Tokenizer&, unsigned long id, SceneParserBase& commandParser) override {
        result = commandParser.executeCommand(static_cast<int>(id));
    }

    std::vector<std::pair<int, std::string>> metas;
    int result = 0;
};

} // namespace

TEST_F(GeneralCommands, DescribeModeRecordsHelpAndChangesNothing) {
    struct Described {
        int id;
        const char* help; // start of the recorded description, null when the command has none
        int result;
    } commands[] = {
        {34, "Sets parsing 'mode'", 1},
        {40, "Displays information about Vorn", 1},
        {41, "Executes script stored", 1},
        {42, "Deletes given script object", 1},
        {50, "Executes 'code' if", 3},
        {52, "Clears given object", 1},
        {60, "Creates reference to symbol", 1},
        {61, "Interrupts parsing of script", 1},
        {64, "Resets scene, symbols and settings", 1},
        {65, "Sets number of threads", 1},
        {71, "Deletes all script symbols", 1},
        {91, "For loop. Classic syntax", 3},
        {92, "Executes Vorn script file", 1},
        {94, nullptr, 1},
        {95, "Executes 'code' as long as", 3},
        {112, "Creates a string variable", 1},
        {113, "Creates a string variable with unique", 1},
    };
    EXPECT_EQ(run("var keep = 1;"), "");
    const int threads = w->threadsCount();
    const Scene* scene = w->scene();
    for (const Described& c : commands) {
        RecordingPrototyper proto;
        parser->displayCmds(w->tokens()->w_commands, proto, c.id);
        EXPECT_EQ(proto.result, c.result) << c.id;
        if (c.help) {
            ASSERT_FALSE(proto.metas.empty()) << c.id;
            EXPECT_EQ(proto.metas[0].first, ParserInterface::metaDescription) << c.id;
            EXPECT_EQ(proto.metas[0].second.rfind(c.help, 0), 0u) << c.id << " " << proto.metas[0].second;
        }
    }
    EXPECT_EQ(output(), "");
    EXPECT_EQ(w->threadsCount(), threads);
    EXPECT_EQ(w->scene(), scene);
    EXPECT_NE(globals()->find("keep"), nullptr);
    EXPECT_EQ(globals()->size(), 1u);
    EXPECT_EQ(w->uniqueValue, 1u);
    // The interpreter still runs after the descriptions.
    EXPECT_EQ(run("echo keep;"), "1\n");
}

TEST_F(GeneralCommandsTable, ReturnLeavesTheFunctionFromEverySection) {
    const Case cases[] = {
        {"function fact(var n) { if (n < 2) { return 1; } return n * fact(n - 1); } echo fact(5);", "120\n"},
        // Every branch of a chain; nothing after the chain runs.
        {"function sign(var n) { if (n < 0) { return -1; } else if (n == 0) { return 0; } else { return 1; }"
         " echo 'never'; } echo sign(-3); echo sign(0); echo sign(7);",
         "-1\n0\n1\n"},
        // No else-if condition is evaluated after the branch that returned.
        {"var checks = 0; function probe() { checks = checks + 1; return 1; }"
         " function g() { if (1) { return 'a'; } else if (probe()) { return 'b'; } } echo g(); echo checks;",
         "a\n0\n"},
        {"function block() { { var inner = 2; return inner; } echo 'never'; } echo block();", "2\n"},
        // (Comparisons bind more tightly than arithmetic.)
        {"function firstOver(var limit) { for (var i = 0; i < 100; i++) { if ((i * i) > limit) { return i; } "
         "}"
         " return -1; } echo firstOver(50); echo firstOver(100000);",
         "8\n-1\n"},
        // A loop stops at the return: no further condition or step runs.
        {"var ticks = 0; function tick() { ticks = ticks + 1; return 1; }"
         " function viaFor() { for (var i = 0; tick(); i++) { return i; } } echo viaFor(); echo ticks;",
         "0\n1\n"},
        {"var ticks = 0; function tick() { ticks = ticks + 1; return 1; }"
         " function viaWhile() { while (tick()) { return 7; } } echo viaWhile(); echo ticks;",
         "7\n2\n"},
        {"function nested() { var n = 0; while (1) { for (var i = 0; i < 3; i++) { n = n + 1;"
         " if (n == 5) { return n * 10; } } } } echo nested();",
         "50\n"},
        {"function viaParse() { parse 'if (1) { return 3; }'; echo 'never'; return 4; } echo viaParse();",
         "3\n"},
        // The callers go on after the call that returned from inside a section.
        {"function one() { if (1) { return 1; } } var s = one() + one(); echo s; echo 'after';",
         "2\nafter\n"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(GeneralCommands, ReturnWithoutAValueLeavesTheBodyFromSections) {
    EXPECT_EQ(run("function q(var n) { if (n) { echo 'a'; return; } echo 'b'; } q(1); q(0); echo 'after';"),
              "a\nb\nafter\n");
    EXPECT_EQ(run("function loop() { for (var i = 0; i < 5; i++) { echo i; { return; } } echo 'never'; }"
                  " loop(); echo 'after';"),
              "0\nafter\n");
    // At the top level of a script it ends the script, also from inside a section; end and exit
    // still end only their section.
    int result = -1;
    EXPECT_EQ(run("if (1) { echo 'a'; return; } echo 'never';", &result), "a\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(run("if (1) { end; } { exit; } echo 'on';"), "on\n");
}

TEST_F(GeneralCommands, ReturnWithAValueInsideASectionOutsideAFunctionFails) {
    for (const char* script :
         {"if (1) { return 5; } echo 'x';", "for (var i = 0; i < 2; i++) { return i; } echo 'x';",
          "parse 'return 1;'; echo 'x';"}) {
        int result = 0;
        std::string out = run(script, &result);
        EXPECT_EQ(result, 1) << script;
        EXPECT_NE(out.find("Returning value outside function or method"), std::string::npos) << script << out;
        EXPECT_EQ(out.find("x\n"), std::string::npos) << script << out;
    }
    // A later parse starts afresh.
    EXPECT_EQ(run("function f() { if (1) { return 1; } } echo f(); if (1) { echo 'still'; } echo 'on';"),
              "1\nstill\non\n");
}

TEST_F(GeneralCommands, ResetReplacesSceneSymbolsAndSettings) {
    w->debugFlags = 0x10;
    w->uniqueValue = 40;
    int result = -1;
    EXPECT_EQ(run("var a = 1; function f() { return 2; } reset; echo 'on';", &result), "on\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(&parser->sc(), w->scene());
    EXPECT_EQ(globals()->find("a"), nullptr);
    EXPECT_EQ(globals()->find("f"), nullptr);
    EXPECT_EQ(w->debugFlags, 0);
    EXPECT_EQ(run("stringId s; echo s; var b = 3; echo b;"), "1\n3\n");
    EXPECT_NE(globals()->find("b"), nullptr);
}

TEST_F(GeneralCommands, ResetInsideBlocksLoopsFunctionsAndIncludedFiles) {
    // The scopes that are open keep their variables; new globals go to the new table.
    EXPECT_EQ(run("for (var i = 0; i < 3; i++) { var x = i; reset; echo i + x; } var y = 2; echo y;"),
              "0\n2\n4\n2\n");
    EXPECT_NE(globals()->find("y"), nullptr);
    EXPECT_EQ(run("for (var m = 0; m < 2; m++) { while (m < 1) { { reset; } m = 1; } echo m; }"), "1\n");
    // A reset in a function body: the caller follows the new scene and tables.
    EXPECT_EQ(run("var old = 1; function r() { if (1) { reset; } return 5; } var v = r(); echo v;"), "5\n");
    EXPECT_EQ(globals()->find("old"), nullptr);
    EXPECT_NE(globals()->find("v"), nullptr);
    EXPECT_EQ(&parser->sc(), w->scene());
    // A reset in an included file: the including script goes on over the new scene.
    std::string inc = writeFile("reset.vs", "var inner = 1; reset; var after = 2; echo 'in';");
    EXPECT_EQ(run("var before = 1; for (var k = 0; k < 2; k++) { include '" + inc +
                  "'; } echo after; var z = 3; echo z; echo rand() >= 0;"),
              "in\nin\n2\n3\n1\n");
    EXPECT_EQ(globals()->find("before"), nullptr);
    EXPECT_EQ(globals()->find("inner"), nullptr);
    EXPECT_NE(globals()->find("z"), nullptr);
    EXPECT_EQ(&parser->sc(), w->scene());
}

TEST_F(GeneralCommands, FunctionsThatOutliveAResetRunOverTheNewScene) {
    // Declared in a block, the function survives the reset of the global table; its calls run
    // over the instance's current scene, not the one the reset destroyed.
    EXPECT_EQ(run("{ function f() { return 1; } reset; echo f(); reset; echo f() + 1; }"), "1\n2\n");
}

TEST_F(GeneralCommands, ResetGoesOnInTheFullTextMode) {
    EXPECT_EQ(run("parseMode 1; reset; var q = 1 + 1; echo q;"), "2\n");
}

#include "instance/vorn_script_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cext/cext_fsm.h"
#include "cext/cext_ram.h"
#include "cext/cext_stream.h"
#include "instance/command_handlers.h"
#include "instance/scene_content_parsers.h"
#include "instance/test_support/script_run_fixture.h"
#include "script/script_tokens.h"
#include "script/symbols_stack.h"
#include "script/value_symbols.h"

namespace {

// An instance whose text stream writes into a memory file; scripts run through an interpreter
// over its scene and the text they print is compared.
using Interpreter = ScriptRunTest;

TEST_F(Interpreter, EchoAndVariables) {
    struct Case {
        const char* script;
        const char* printed;
    } cases[] = {
        {"echo 2 + 3 * 4;", "14\n"},
        {"echo;", "\n"},
        {"var x = 1; var x = x + 1; echo x;", "2\n"},
        {"echo 'a' + 'b';;; echo 1;", "ab\n1\n"},
        {";; echo 7 ;", "7\n"},
        {"double d = 2.5; variable v; echo d; echo v;", "2.5\n0\n"},
        {"vector p = (1, 2, 3); color c = (1, 0.5, 0.25); echo p; echo c;", "(1,2,3)\n(1,0.5,0.25)\n"},
        {"rem this whole line is skipped; echo 'no';\necho 'yes';", "yes\n"},
        {"/* c */ echo 1; // trailing\n echo 2;", "1\n2\n"},
        {"[5] 'bracketed';", "bracketed\n"},
    };
    for (const Case& c : cases) {
        int result = -1;
        EXPECT_EQ(run(c.script, &result), c.printed) << c.script;
        EXPECT_EQ(result, 0) << c.script;
    }
}

TEST_F(Interpreter, ExpressionStatementsAssign) {
    EXPECT_EQ(run("var a = 1; a = a + 41; echo a;"), "42\n");
    // A declaration without a value keeps the new value; a later one replaces it.
    EXPECT_EQ(run("var a; echo a;"), "0\n");
}

TEST_F(Interpreter, EndAndExitStopOnlyTheirScriptOrSection) {
    EXPECT_EQ(run("echo 1; end; echo 2;"), "1\n");
    EXPECT_EQ(run("echo 1; exit; echo 2;"), "1\n");
    EXPECT_EQ(run("{ echo 1; end; echo 2; } echo 3;"), "1\n3\n");
}

TEST_F(Interpreter, SectionsHaveTheirOwnScope) {
    EXPECT_EQ(run("var x = 1; { var x = 5; echo x; } echo x;"), "5\n1\n");
    EXPECT_EQ(run("{ var inner = 3; { echo inner + 1; } } echo 'after';"), "4\nafter\n");
    int result = 0;
    std::string out = run("{ var only = 1; } echo only;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("Unknown symbol"), std::string::npos) << out;
}

TEST_F(Interpreter, MissingTerminatorAndUnknownCommand) {
    int result = 0;
    std::string out = run("echo 1", &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.substr(0, 2), "1\n");
    EXPECT_NE(out.find("!!! Error in 's' line 1\n!!! echo 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("!!! Unexpected character\n"), std::string::npos) << out;

    out = run("foo bar;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("!!! Error in 's' line 1"), std::string::npos) << out;
    EXPECT_NE(out.find("!!! Unknown command"), std::string::npos) << out;

    // A lone unknown word is an unknown symbol, not a command.
    out = run("foo;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("!!! Unknown symbol"), std::string::npos) << out;

    // The first error ends the script.
    out = run("echo 1;\necho 2 +;\necho 3;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.substr(0, 2), "1\n");
    EXPECT_NE(out.find("line 2"), std::string::npos) << out;
    EXPECT_EQ(out.find("3\n"), std::string::npos) << out;
}

TEST_F(Interpreter, ErrorsInSectionsAreNested) {
    int result = 0;
    std::string out = run("echo 'a';\n{\n  echo 1;\n  echo 2 +;\n}\necho 'b';", &result);
    EXPECT_EQ(result, 1);
    // The innermost level reports the error itself, the script then reports "Nested error".
    size_t inner = out.find("!!! Error in 'section' line 3");
    size_t outer = out.find("!!! Error in 's' line");
    ASSERT_NE(inner, std::string::npos) << out;
    ASSERT_NE(outer, std::string::npos) << out;
    EXPECT_LT(inner, outer);
    EXPECT_NE(out.find("!!! Nested error", outer), std::string::npos) << out;
    EXPECT_EQ(out.find("b\n"), std::string::npos) << out;

    // Two levels deep: the innermost report, then the script's with the count of the sections
    // between, whose own reports are left out.
    out = run("{ { foo bar; } }", &result);
    EXPECT_EQ(result, 1);
    size_t first = out.find("!!! Unknown command");
    ASSERT_NE(first, std::string::npos) << out;
    size_t second = out.find("!!! Nested error", first);
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_EQ(out.find("!!! Nested error", second + 1), std::string::npos) << out;
    EXPECT_NE(out.find("!!! (1 enclosing section not shown)", second), std::string::npos) << out;
}

TEST_F(Interpreter, DeprecatedCommands) {
    int result = -1;
    EXPECT_EQ(run("lightDefine x; echo 'same line';\necho 'next line';", &result),
              "**! Deprecated command 'lightDefine' ignored.\n     Replace with : 'light'\nnext line\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(run("end_of_multiline;\necho 1;", &result),
              "**! Deprecated command 'end_of_multiline' ignored.\n1\n");
    EXPECT_EQ(result, 0);
    // A retired word that is a valid expression is evaluated, not warned about.
    EXPECT_EQ(run("var value = 3; value; echo value;", &result), "3\n");
    EXPECT_EQ(result, 0);
}

TEST_F(Interpreter, CommandsOfLaterGroupsAnswerNotAvailable) {
    // Without the scene-description readers.
    setSceneContentParsers(nullptr);
    int result = 0;
    std::string out = run("echo 1;\nshaderNode init;\necho 2;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.substr(0, 2), "1\n");
    EXPECT_NE(out.find("!!! Error in 's' line 2"), std::string::npos) << out;
    EXPECT_NE(out.find("!!! Command 'shaderNode' is not available in this build"), std::string::npos) << out;
    EXPECT_EQ(out.find("\n2\n"), std::string::npos) << out;
    for (const char* script : {"materialSet 1;", "metaSurface 1;", "shape s;"}) {
        out = run(script, &result);
        EXPECT_EQ(result, 1) << script;
        EXPECT_NE(out.find("is not available in this build"), std::string::npos) << script << out;
    }
}

// A program that forgot to register the commands: a command statement fails and names what is
// missing, in describing as in executing; registered again, the same script runs.
TEST_F(Interpreter, CommandsWithoutRegistrationFailLoudly) {
    setScriptCommandTable(nullptr, 0);
    int result = 0;
    const std::string out = run("echo 1;\necho 2;", &result);
    parser->execute = false;
    parser->clearError();
    const int described = parser->executeCommand(1);
    const bool describeFailed = !parser->ok();
    parser->execute = true;
    parser->clearError();
    registerScriptCommands();
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("!!! The script commands are not registered (registerScriptCommands)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.substr(0, 2), "1\n") << "the statement did not run";
    EXPECT_EQ(described, VornScriptParser::resultDone);
    EXPECT_TRUE(describeFailed);
    EXPECT_EQ(run("echo 1;\necho 2;", &result), "1\n2\n");
    EXPECT_EQ(result, 0);
}

// The dispatch runs the handler the table holds for the statement's number and hands it that
// number; a named command without a row, or whose handler cannot run, is not available.
int handledId = 0;
int recordingHandler(VornScriptParser&, int id) {
    handledId = id;
    return VornScriptParser::resultDone;
}
int unavailableHandler(VornScriptParser&, int) {
    return 0;
}

TEST_F(Interpreter, DispatchRunsTheHandlerOfTheCommandNumber) {
    const ScriptCommandEntry rows[] = {{"echo", 5, recordingHandler},
                                       {"fg", 46, recordingHandler},
                                       {"function", 154, recordingHandler},
                                       {"mesh", 99, unavailableHandler}};
    setScriptCommandTable(rows, 4);
    parser->execute = true;
    std::vector<int> handled;
    for (int id : {5, 46, 154}) {
        handledId = 0;
        parser->clearError();
        EXPECT_EQ(parser->executeCommand(id), VornScriptParser::resultDone) << id;
        handled.push_back(handledId);
    }
    parser->clearError();
    const int withoutRow = parser->executeCommand(1);
    const bool withoutRowFailed = !parser->ok();
    parser->clearError();
    const int cannotRun = parser->executeCommand(99);
    const bool cannotRunFailed = !parser->ok();
    parser->clearError();
    const int retired = parser->executeCommand(6);
    registerScriptCommands();
    EXPECT_EQ(handled, (std::vector<int>{5, 46, 154}));
    EXPECT_EQ(withoutRow, VornScriptParser::resultDone);
    EXPECT_TRUE(withoutRowFailed);
    EXPECT_EQ(cannotRun, VornScriptParser::resultDone);
    EXPECT_TRUE(cannotRunFailed);
    EXPECT_EQ(retired, VornScriptParser::resultNoHandler);
}

TEST_F(Interpreter, DispatchByGroup) {
    // Retired numbers have no case; numbers outside the table belong to no group.
    parser->execute = true;
    EXPECT_EQ(parser->executeCommand(6), VornScriptParser::resultNoHandler);
    EXPECT_EQ(parser->executeCommand(32), VornScriptParser::resultNoHandler);
    EXPECT_EQ(parser->executeCommand(120), VornScriptParser::resultNoHandler);
    EXPECT_EQ(parser->executeCommand(160), VornScriptParser::resultNoHandler);
    EXPECT_EQ(parser->executeCommand(200), VornScriptParser::resultNoHandler);
    EXPECT_EQ(parser->executeCommand(-1), VornScriptParser::resultNoHandler);
}

TEST_F(Interpreter, DeclarationsDefineInTheGlobalTableOutsideScopes) {
    EXPECT_EQ(run("var g = 4; axes a; coordSys cs;"), "");
    ASSERT_NE(parser->findSymbol("g"), nullptr);
    EXPECT_NE(parser->findSymbol("a"), nullptr);
    EXPECT_NE(parser->findSymbol("cs"), nullptr);
    double d = 0;
    ASSERT_TRUE(parser->findSymbol("g")->core->get(d));
    EXPECT_EQ(d, 4.0);
    // An initial value that names a missing symbol fails; the symbol is defined all the same.
    int result = 0;
    std::string out = run("var y = y;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("Unknown symbol"), std::string::npos) << out;
    EXPECT_NE(parser->findSymbol("y"), nullptr);
    // A missing name is a bad argument.
    out = run("var ;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("Bad argument"), std::string::npos) << out;
    // A value of the wrong kind does not convert.
    out = run("axes b = 'text';", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("Type mismatch"), std::string::npos) << out;
}

TEST_F(Interpreter, StreamsRunChunkByChunkWithLineNumbers) {
    cextfsm fs;
    const char* text = "echo 1;\nvar a = 2;\n{ echo a; }\necho a +;\necho 3;";
    cext_object* s = fs.fopen_text_string(text);
    ASSERT_NE(s, nullptr);
    s->addUse();
    int result = parser->parseScene(s, "file.vs", 0);
    s->releaseUse();
    std::string out = output();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.substr(0, 4), "1\n2\n");
    EXPECT_NE(out.find("!!! Error in 'file.vs' line 4"), std::string::npos) << out;
    EXPECT_EQ(out.find("3\n"), std::string::npos) << out;

    // A last statement without ";" at the end of the stream.
    s = fs.fopen_text_string("echo 5;\necho 6");
    ASSERT_NE(s, nullptr);
    s->addUse();
    result = parser->parseScene(s, "f2", 0);
    s->releaseUse();
    out = output();
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("5\n6\n"), std::string::npos) << out;
    EXPECT_NE(out.find("!!! Unexpected character"), std::string::npos) << out;
}

TEST_F(Interpreter, StreamsSkipWholeLinesAndRefuseNulBytes) {
    struct Case {
        std::string text;
        const char* printed; // what the script printed before any report
        int result;
    } cases[] = {
        {"rem a; b c d\necho 'next';", "next\n", 0},
        {"lightDefine x; echo 'same line';\necho 'next';", "next\n", 0},
        {"echo 1; rem x; y z\r\necho 2;", "1\n2\n", 0},
        {"rem last line; no end", "", 0},
        {std::string("echo 1;\necho 2;\0echo 3;", 24), "1\n", 1},
    };
    for (const Case& c : cases) {
        std::vector<char> bytes(c.text.begin(), c.text.end());
        cext_ram* s = new cext_ram(bytes.data(), static_cast<unsigned long>(bytes.size()));
        s->addUse();
        int result = parser->parseScene(s, "f.vs", 0);
        s->releaseUse();
        std::string out = output();
        EXPECT_EQ(result, c.result) << c.text;
        // Retired words print their warning first.
        const size_t reportAt = out.find("!!! ");
        const size_t printedAt = out.rfind(c.printed, reportAt);
        EXPECT_NE(printedAt, std::string::npos) << c.text << "\n" << out;
        if (c.result) {
            EXPECT_NE(out.find("!!! Script contains a NUL character"), std::string::npos) << out;
            EXPECT_EQ(out.find("3\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("same line"), std::string::npos) << out;
            EXPECT_EQ(out.find("Unknown command"), std::string::npos) << out;
        }
    }
    // The line after a skipped one keeps its number.
    cext_ram* s = new cext_ram(const_cast<char*>("rem a; b\nbogus;"), 15);
    s->addUse();
    EXPECT_EQ(parser->parseScene(s, "n.vs", 0), 1);
    s->releaseUse();
    std::string out = output();
    EXPECT_NE(out.find("!!! Error in 'n.vs' line 2"), std::string::npos) << out;
}

TEST_F(Interpreter, InterruptsArePolledBetweenStatements) {
    int code = 0;
    stream->interrupt(PGTextStream::si_user);
    EXPECT_EQ(parser->parseSceneSynchronously(code, "echo 1; echo 2;", "s", 0), 3);
    EXPECT_EQ(code, VornScriptParser::resultInterrupted);
    EXPECT_EQ(output(), "1\n!!! Script parsing interrupted by user.\n");

    stream->interrupt(PGTextStream::si_user);
    EXPECT_EQ(run("{ echo 1; echo 2; } echo 3;"), "1\n!!! Script parsing interrupted by user.\n");
}

TEST_F(Interpreter, ParseTraceDebugFlag) {
    w->debugFlags = 0x40000;
    EXPECT_EQ(run("echo  1;"), "1\nDBG parse=echo  1;\n");
    EXPECT_EQ(run("end;"), "DBG parse=end; // result=-2\n");
}

TEST_F(Interpreter, ContinuingInPlaceAndParseModes) {
    EXPECT_EQ(parser->getPifcMode(), 0);
    parser->setTextPifcMode(5);
    EXPECT_EQ(parser->getPifcMode(), 0);
    parser->setPifcMode(2);
    parser->setTextPifcMode(0); // the binary source stays
    EXPECT_EQ(parser->getPifcMode(), 2);
    parser->setPifcMode(0);

    // parseScene(end) stops at the limit.
    const char* text = "echo 1; echo 2; echo 3;";
    parser->source->error.clear();
    parser->source->setCursor(text);
    EXPECT_EQ(parser->parseScene(text + 15), 0);
    EXPECT_EQ(output(), "1\n2\n");
}

TEST_F(Interpreter, QuickTextMode) {
    // Literals only: the value of a named symbol, or a quoted string.
    int result = -1;
    EXPECT_EQ(run("var q = 9;", &result), "");
    int code = 0;
    parser->parseSceneSynchronously(code, "echo 'lit'; echo q;", "s", 1);
    EXPECT_EQ(output(), "lit\n9\n");
    EXPECT_EQ(code, VornScriptParser::resultNone);
}

} // namespace

namespace {

TEST_F(Interpreter, ClockAndFormatStringSeeTheCurrentView) {
    // clock() is the instance clock in seconds: it lies between the root's clock read before and
    // after the statement.
    const double before = root.clock() * 0.001;
    const std::string printed = run("echo clock();");
    const double after = root.clock() * 0.001;
    const double seconds = std::strtod(printed.c_str(), nullptr);
    EXPECT_GE(seconds, before - 0.00001) << printed;
    EXPECT_LE(seconds, after + 0.00001) << printed;
    EXPECT_GT(seconds, 0.0) << printed;

    // formatString expands the render information of the current view (and of the caller's view
    // inside a function), following view changes within the script.
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"view size (64, 48); echo formatString('%width%x%height% %%');", "64x48 %\n"},
        {"view select 'side'; view size (32, 16); echo formatString('%width%:%view%');", "32:side\n"},
        {"function f() { return formatString('%height%'); } echo f();", "16\n"},
        {"view select; echo formatString('%width%');", "64\n"},
        // The current view removed inside a call: the statement goes on with the default view.
        {"function g() { view remove 'side'; return '%width%'; } view select 'side'; echo formatString(g());",
         "64\n"},
        {"echo formatString('plain');", "plain\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.script), c.expected) << c.script;
}

} // namespace

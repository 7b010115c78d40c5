// The interactive console and the command reference, run through an instance whose text stream
// reads typed lines from memory and writes into memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "instance/scene_content_parsers.h"
#include "instance/test_support/script_run_fixture.h"
#include "platform/pt_base.h"
#include "render/wsettings.h"
#include "scene/object_holder.h"
#include "script/keyword_tables.h"
#include "script/script_tokens.h"

namespace {

// An instance with a text base (so that commands can write files) over a stream whose input is
// the given text.
class ConsoleTest : public ScriptFilesTest {
protected:
    // Stops early when the base set-up failed fatally, since a failed ASSERT there only returns
    // from the base method and would not keep this one from going on.
    void SetUp() override {
        ScriptFilesTest::SetUp();
        if (HasFatalFailure()) return;
        // The fixture takes its own use of the text base, which TearDown gives back. Every
        // instance that start() makes in a test shares this one object.
        textBase = new PTBase(root);
        textBase->increaseUseCount();
    }
    // The base tear-down goes first, before the typed input is closed and the text base is given
    // up, because the instance was started on both of them.
    void TearDown() override {
        ScriptFilesTest::TearDown();
        closeInput();
        textBase->decreaseUseCount();
    }

    // A fresh instance whose console reads the typed text.
    void start(const std::string& typed) {
        // The order matters: the running instance reads from in, and in reads from the buffer of
        // input. So the instance stops first, then the file closes, and only then may the string
        // change.
        stopInstance();
        closeInput();
        // fmemopen reads the string's own memory and makes no copy, so the text is kept in a
        // member that outlives the stream. Empty text is read from /dev/null instead, because
        // fmemopen may refuse a buffer of size zero; the console then meets the end of input at
        // its first read.
        input = typed;
        in = input.empty() ? std::fopen("/dev/null", "r") : fmemopen(&input[0], input.size(), "r");
        ASSERT_TRUE(startInstance(in, textBase));
    }
    // Clearing the pointer lets start() and TearDown() both call this, in whatever order and also
    // before anything was opened, without closing a file twice.
    void closeInput() {
        if (in) std::fclose(in);
        in = nullptr;
    }
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // failed search in the test that wanted its text.
    std::string readFile(const std::string& path) {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    PTBase* textBase = nullptr;
    // Backs the stream in, so it must not be changed while that stream is open.
    std::string input;
    FILE* in = nullptr;
};

// The line is edited in place and the result tells whether a semicolon was added. Blanks around
// the text are trimmed, so "  echo 2  " becomes "echo 2;" with result 1. Only the end of the line
// counts: "a = 1; b = 2" gets one semicolon. A blank line becomes empty and gets none.
TEST(TrailingSemicolon, CompletesTypedLines) {
    struct Case {
        const char* typed;
        const char* completed;
        int appended;
    } cases[] = {
        {"a = 1", "a = 1;", 1},  {"  echo 2  ", "echo 2;", 1},
        {"a = 1;", "a = 1;", 0}, {"a = 1; b = 2", "a = 1; b = 2;", 1},
        {"   ", "", 0},          {"", "", 0},
    };
    for (const Case& c : cases) {
        t_string line(c.typed);
        EXPECT_EQ(VornScriptParser::addTrainlingSemicolon(line), c.appended) << c.typed;
        EXPECT_STREQ(line.c_str(), c.completed) << c.typed;
    }
}

// A line that had to be completed is shown again with the values of its statements, each followed
// by a semicolon: "a; a*2" with a = 5 gives "= 5;10;". A line typed with its own semicolon, like
// the var line, stays silent.
TEST_F(ConsoleTest, LinesWithoutSemicolonEchoTheirValues) {
    start("1+2\n"
          "var a = 5;\n"
          "a; a*2\n"
          "\n"
          "   \n"
          "echo 'typed'\n"
          "a = a + 1\n"
          "exit\n"
          "echo 'never';\n");
    EXPECT_EQ(parser->interactive(), 1);
    // There is one prompt for each line read, eight in all. The two blank lines leave bare
    // prompts, which is why three stand in a row before "typed". The last prompt is the one that
    // read exit, and the echo after it is not reached.
    EXPECT_EQ(output(), "W::>    1+2; = 3;\n"
                        "W::>"
                        "W::>    a; a*2; = 5;10;\n"
                        "W::>W::>W::>typed\n"
                        "W::>    a = a + 1; = 6;\n"
                        "W::>");
    // What was typed stays defined.
    EXPECT_EQ(run("echo a;"), "6\n");
}

// The first line fails and the second still runs. The result is 1 because lines were read before
// the input ended; NoInputMeansNoConsole has the case where none were.
TEST_F(ConsoleTest, ErrorsAreReportedAndTheConsoleGoesOn) {
    start("nosuch + 1\necho 'next'\n");
    EXPECT_EQ(parser->interactive(), 1) << "the end of input after lines closes the console";
    std::string shown = output();
    EXPECT_NE(shown.find("Interactive"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Unknown symbol"), std::string::npos) << shown;
    EXPECT_NE(shown.find("next\n"), std::string::npos) << shown;
    // The four leading blanks are those of the value echo, so an error message that merely names
    // the symbol does not match here.
    EXPECT_EQ(shown.find("    nosuch"), std::string::npos) << "no echo after an error: " << shown;
}

// "end" drops "echo 2" on its own line and the typed line after it, but not the script that opened
// the console: its "echo 'after'" still runs, and the statement result stays 0.
TEST_F(ConsoleTest, EndLeavesTheRestOfTheLineAndTheConsole) {
    start("echo 1; end; echo 2\necho 3\n");
    int result = -1;
    EXPECT_EQ(run("interactive; echo 'after';", &result), "W::>1\nafter\n");
    EXPECT_EQ(result, 0);
}

TEST_F(ConsoleTest, NoInputMeansNoConsole) {
    start("");
    EXPECT_EQ(parser->interactive(), 0);
    // Takes out the prompt written by the call above, so that the next comparison sees only what
    // the script prints.
    output();
    EXPECT_EQ(run("interactive;"), "W::>**! Interactive mode not supported\n");
    // A stream that cannot read lines at all.
    PGTextStream silent;
    silent.setStackUseCount();
    // Declared after the stream it writes to, so it is destroyed before it.
    winstance quiet(root, nullptr, &silent, nullptr, nullptr, nullptr);
    quiet.reset(1);
    EXPECT_EQ(quiet.interactive(), 0);
}

// The typed line shows 2, which needs an evaluated expression even though the script had switched
// to mode 1. The script's own echo then prints 2 as well, so the console worked on the script's
// variable. The second prompt is the one that met the end of input.
TEST_F(ConsoleTest, InteractiveKeepsTheScriptsParseMode) {
    start("b = b + 1\n");
    // Quick mode cannot evaluate expressions; the console runs in full mode and hands back.
    EXPECT_EQ(run("var b = 1; parseMode 1; interactive; parseMode 0; echo b;"),
              "W::>    b = b + 1; = 2;\nW::>2\n");
}

TEST_F(ConsoleTest, PromptNamesTheView) {
    // The default view has no name of its own; a selected view shows in every later prompt.
    start("view select 'side';\n"
          "echo 1\n"
          "view select;\n");
    // The selection shows from the next prompt on: the first line is still read at "W::>", the two
    // after it at "W::side>", and the end of input at "W::>" again, because a select without a
    // name goes back to the default view.
    EXPECT_EQ(parser->interactive(), 1);
    EXPECT_EQ(output(), "W::>W::side>1\nW::side>W::>");
}

TEST_F(ConsoleTest, EveryLineClosesTheCurrentGroup) {
    // What a line adds reaches the next render: the group, open for adding, is closed after a
    // line (one that echoes values too), but not after a line that failed.
    start("1 + 1\n");
    // The group is opened by hand, so the only thing that can close it is the console's handling
    // of the line.
    ObjectHolder* group = w->scene()->defaultHolder();
    ASSERT_NE(group, nullptr);
    group->openForAdding(0);
    ASSERT_TRUE(group->isOpen());
    EXPECT_EQ(parser->interactive(), 1);
    EXPECT_EQ(output(), "W::>    1 + 1; = 2;\nW::>");
    EXPECT_FALSE(group->isOpen());

    start("nosuch;\n");
    // start() has replaced the instance, so the group must be fetched again; the earlier pointer
    // belonged to the scene of the stopped one.
    group = w->scene()->defaultHolder();
    group->openForAdding(0);
    EXPECT_EQ(parser->interactive(), 1);
    output();
    EXPECT_TRUE(group->isOpen()) << "a failed line leaves the group as it was";
}

TEST_F(ConsoleTest, HelpWithoutAndWithACommand) {
    start("");
    const std::string hint = run("help;");
    EXPECT_EQ(hint, "    Try: help <command_name>;\n"
                    "     or: help help;  // to get list of commands\n"
                    "         commandsprotos 1,0,'vorn_help.html';  // the whole reference as a page\n");
    // What the hint suggests runs in this build: it writes the reference page.
    std::string suggested = hint.substr(hint.rfind("commandsprotos"));
    // Cuts the remark after the statement, and the next lines put a path in the test's folder in
    // place of the bare file name, so that the page is not written to the working directory.
    suggested = suggested.substr(0, suggested.find("//"));
    const std::string page = dir + "/vorn_help.html";
    suggested.replace(suggested.find("vorn_help.html"), std::strlen("vorn_help.html"), page);
    int suggestedResult = -1;
    // Nothing is shown because the reference goes to the named file instead of the console.
    EXPECT_EQ(run(suggested, &suggestedResult), "") << suggested;
    EXPECT_EQ(suggestedResult, 0) << suggested;
    EXPECT_NE(readFile(page).find("help"), std::string::npos);
    // The "[;]" before the argument means that echo may also stand alone, and s1 is a name made
    // from the argument's kind and place.
    EXPECT_EQ(run("help echo;"),
              "--- echo[;]<stringable> s1;\n Evaluates expression and displays its value\n\n");
    EXPECT_EQ(run("help render;"), "--- render;\n Renders current scene\n\n");
    // Without the scene-description readers a content command is listed as not available.
    setSceneContentParsers(nullptr);
    EXPECT_EQ(run("help metaSurface;"), "--- metaSurface;\n Not available in this build.\n\n");
    int result = 0;
    std::string shown = run("help nosuch;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(shown.find("Unknown enum string"), std::string::npos) << shown;
}

// The same reference is written three ways: mode 0 as plain text, mode 1 as html, and flags 3,
// which sets both the keywords-only bit and the extended bit, as a list of words with their
// numbers.
TEST_F(ConsoleTest, CommandsProtosWritesEveryCommandToAFile) {
    start("");
    const std::string text = dir + "/ref.txt", html = dir + "/ref.html", keywords = dir + "/kw.txt";
    const std::string script = "commandsProtos 0,0,'" + text + "'; commandsProtos 1,0,'" + html +
                               "'; commandsProtos 0,3,'" + keywords + "';";
    int result = -1;
    EXPECT_EQ(run(script.c_str(), &result), "");
    EXPECT_EQ(result, 0);

    // The line break put in front lets the search for a line break and "--- " find the first entry
    // too, which has no line before it in the file.
    const std::string reference = "\n" + readFile(text), page = readFile(html), lists = readFile(keywords);
    size_t named = 0;
    for (int i = 0; i < 158; ++i) {
        const char* word = __w_commands[i];
        // Empty words are numbers without a command. The others have the number i + 1, because
        // command numbers count from 1 and the table from 0.
        if (!*word) continue;
        ++named;
        EXPECT_NE(reference.find(std::string("\n--- ") + word), std::string::npos) << word;
        EXPECT_NE(page.find(std::string("<a name='") + word + "'></a><h2>" + word + "</h2>"),
                  std::string::npos)
            << word;
        EXPECT_NE(lists.find(std::string("\n    ") + word + "=" + std::to_string(i + 1) + "\n"),
                  std::string::npos)
            << word;
    }
    // Guards against a table that lost its words, for which the loop would pass without checking
    // anything. Adding or removing a command word changes this count.
    EXPECT_EQ(named, 105u);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with these words.
    EXPECT_EQ(reference.rfind("\n--- about", 0), 0u);
    EXPECT_EQ(lists.rfind("*** Vorn script keywords list:\n", 0), 0u);
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
    // The instance that ran the command is untouched.
    EXPECT_EQ(run("echo 'still';"), "still\n");
}

// The defaults the reference shows are those the reader uses when the arguments are left out: a
// maximum left out is the minimum.
TEST_F(ConsoleTest, TheReferenceShowsTheDefaultsTheProgramUses) {
    start("");
    const std::string sett = run("help sett;");
    EXPECT_NE(sett.find("imageSampler,adaptive[;]<int> minSamples=100[;]<int> maxSamples=100[;]<double> "
                        "stdDeviation=0;"),
              std::string::npos)
        << sett;
}

// The mesh options in the reference: every option with its arguments and help lines; producing
// the reference stores nothing.
TEST_F(ConsoleTest, TheReferenceListsTheMeshOptionsAndChangesNoSetting) {
    start("");
    SettingsOsMesh& mesh = w->settings()->osMesh;
    // 0x21 joins two of the flags listed in the help, 0x1 and 0x20. The listing goes through the
    // option readers themselves, so a reader that stored its value would overwrite these numbers.
    mesh.preprocessFlags = 0x21;
    mesh.surfaceFlags = 0;
    mesh.diffuseModel = 7;
    const std::string shown = run("help meshesOptions;");
    // Each fragment is searched for on its own, so the order of the options is not checked.
    for (const char* wanted :
         {"--- meshesOptions ambientOcclusion,<rgb> ambientOcclusionColor,<double> "
          "ambientOcclusionDistance;\n",
          " bitFlags,<int> bitFlags[;]<int> mask=-1;\n",
          " diffuseModel,<int> model;\n",
          " illuminateModel,<int> illuminateModel;\n",
          " overrideColor,<rgb> override_color;\n",
          " overrideSurface,<int> bitFlags[;]<int> mask=-1;\n",
          " overrideWire,<rgb> wire_color,<double> d3,<double> d4;\n",
          " preprocessDuplicatePointTolerance,<double> preprocessDuplicatePointTolerance;\n",
          " preprocessFlags,<int> bitFlags[;]<int> mask=-1;\n",
          " surfaceFlags,<int> flags;\n",
          "Mesh diffuse reflection model. There are following modes and flags available:\n",
          " Modes:\n",
          "0      - Raytracing \n",
          "1000   - Ambient occlusion (set AOOptions when used) \n",
          "10000  - Direct filtered photon map [+2 unfiltered]\n",
          "12000  - Baked photon map\n",
          " [+10 smoothed [+100 raytrace direct lights [+1 caustics photons]]]\n",
          " Codes: 11000 11010 11110 11111\n",
          " [+1 caustics photons] [+1000 cached final gathering] [+100 bake photonmap | +2000 use indirect "
          "photonmap]"
          " [+200 no grid gathering, with +2000 and without +1000]\n",
          "40000  - Quasi random path tracing\n",
          " [+100 raytrace direct lights [+1 caustics photons] [+1000 cached final gathering]]"
          " [+200 no grid gathering, without +1000]\n",
          " Codes: 40000 40100 40101 40200 40300 40301 41100 41101\n",
          "Mesh processing (before adding to scene) optionsAlign                      | 0x1       - Aligns "
          "polygons in "
          "mesh (fix geometry normal facing)\n",
          "AlignFindDuplicatePoints   | 0x8       - Aligns polygons with shared points location with "
          "different index "
          "(does not modify points indexing)\n",
          "RemoveDuplicatePoints      | 0x20      - Removes duplicate points and polygons\n",
          "Global surface flags\n",
          "1 - Disable direct lights\n",
          "2 - Disable textures\n",
          "4 - Disable side check shadows\n",
          "Mesh to objectSet transformation settings\n"})
        EXPECT_NE(shown.find(wanted), std::string::npos) << wanted << "\n---\n" << shown;
    EXPECT_EQ(mesh.preprocessFlags, 0x21);
    EXPECT_EQ(mesh.surfaceFlags, 0);
    EXPECT_EQ(mesh.diffuseModel, 7);
}

// Two different failures: a missing folder stops the file from being opened, while /dev/full opens
// normally and refuses the data, which the handler learns from the interrupted stream or from the
// checked close.
TEST_F(ConsoleTest, CommandsProtosReportsFilesItCannotWrite) {
    start("");
    int result = 0;
    std::string shown = run(("commandsProtos 0,0,'" + dir + "/no/such/folder/ref.txt';").c_str(), &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(shown.find("Cannot create stream."), std::string::npos) << shown;
    shown = run("commandsProtos 0,0,'/dev/full';", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(shown.find("Cannot write '/dev/full'"), std::string::npos) << shown;
}

TEST_F(ConsoleTest, ReferenceTypes) {
    start("");
    // Types 3 and -1 lie outside the writers 0 to 2, and the result 0 tells the caller that
    // nothing was written, both for the whole reference and for a single command.
    EXPECT_EQ(parser->displayProto(*stream, 3, 0, -1), 0);
    EXPECT_EQ(parser->displayProto(*stream, -1, 0, 5), 0);
    EXPECT_EQ(output(), "") << "an unknown writer type writes nothing";
    // Command 5 is echo. Its optional argument becomes two prototypes, one for each place where
    // the statement may end.
    EXPECT_EQ(parser->displayProto(*stream, 2, 0x100, 5), 1);
    EXPECT_EQ(output(), " void echo();\n void echo(const char* s1);\n");
}

// The numbers the interpreter hands to the scene-description readers are places in the main
// command table; a moved or renamed command would send its statements to the wrong reader.
TEST(CommandNumbers, TheNumbersTheReadersTakeAreTheirCommandsPlaces) {
    struct Named {
        int id;
        const char* word;
    } const named[] = {{SceneContentParsers::commandLightOptions, "lopt"},
                       {SceneContentParsers::commandShObOp, "shObOp"},
                       {SceneContentParsers::commandShOb, "shOb"}};
    // Command numbers count from 1, so the word of command n stands at n - 1.
    for (Named const& n : named)
        EXPECT_STREQ(__w_commands[n.id - 1], n.word) << n.id;
}

} // namespace

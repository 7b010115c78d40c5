// The messages a script's mistakes get from the built vornbench: they point at the place to
// mend and say what would have been understood.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "program_run.h"

namespace {

class ScriptMessages : public testing::Test {
protected:
    TempDir dir{"vorn_script_messages"};
    ProgramRun run(std::string const& text) {
        std::string script = dir.path("scene.vs");
        std::ofstream(script) << text;
        return runVornbench(dir.path(), script);
    }
};

// A keyword that is not one of its command's words is named as before, and the words that would
// have been understood follow on a line of their own.
TEST_F(ScriptMessages, UnknownKeywordListsTheValidWords) {
    ProgramRun r = run("texture w color (1, 1, 1);\nsurface s shadd w;\n");
    EXPECT_EQ(r.status, 1) << r.output;
    size_t at = r.output.find("!!! Unknown enum string\n!!! Expected one of: diffuse, metalic, shaded, ");
    EXPECT_NE(at, std::string::npos) << r.output;
    // The list stays a line: a long table is cut.
    size_t end = r.output.find('\n', r.output.find("Expected one of:"));
    EXPECT_NE(r.output.substr(0, end).rfind(", ..."), std::string::npos) << r.output;
}

// A statement without its ";" is reported on its own line, right after its last word, whatever
// blank lines and comments come before the next statement.
TEST_F(ScriptMessages, MissingSemicolonIsReportedOnItsLine) {
    struct Case {
        char const* name;
        char const* text;
        char const* report;
    } const cases[] = {
        {"next line", "texture w color (1, 1, 1)\nsurface s shaded w;\n",
         "line 1\n!!! texture w color (1, 1, 1)\n!!!                          ^\n!!! Unexpected character"},
        {"past comments", "texture w color (1, 1, 1)   /* block */\n\n// a note\nsurface s shaded w;\n",
         "line 1\n"},
        {"same line", "texture w color (1, 1, 1) surface s shaded w;\n",
         "line 1\n!!! texture w color (1, 1, 1) surface s shaded w;\n"},
    };
    for (Case const& c : cases) {
        ProgramRun r = run(c.text);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(std::string("!!! Error in '") + dir.path("scene.vs") + "' " + c.report),
                  std::string::npos)
            << c.name << "\n"
            << r.output;
    }
}

// The diffuse surface's help names the model codes that switch global illumination on and the
// photon-map and gathering settings they need.
TEST_F(ScriptMessages, SurfaceHelpExplainsTheDiffuseModels) {
    ProgramRun r = run("help surface;\n");
    EXPECT_EQ(r.status, 0) << r.output;
    size_t diffuse = r.output.find(",diffuse,<texture>");
    ASSERT_NE(diffuse, std::string::npos) << r.output;
    std::string after = r.output.substr(diffuse);
    for (char const* words : {"20000  - Photon mapping", "30000  - Random path tracing", "pm globalBuild",
                              "pm causticsBuild", "fg rays", "fg prerender", "21001"})
        EXPECT_NE(after.find(words), std::string::npos) << words << "\n" << after;
    // The gathering kinds say whether the lights' direct light is part of them.
    for (char const* kind : {",stat,", ",qStat,", ",gStat,"}) {
        size_t at = r.output.find(kind);
        ASSERT_NE(at, std::string::npos) << kind;
        std::string text = r.output.substr(at, r.output.find("\n    ...", at + 1) - at);
        EXPECT_NE(text.find("indirect light only"), std::string::npos) << text;
    }
    for (char const* kind : {",statd,", ",qStatD,"}) {
        size_t at = r.output.find(kind);
        ASSERT_NE(at, std::string::npos) << kind;
        std::string text = r.output.substr(at, r.output.find("\n    ...", at + 1) - at);
        EXPECT_NE(text.find("direct light of the lights and indirect light"), std::string::npos) << text;
    }
}

// The camera's help shows how its placement is written, in both orientation forms.
TEST_F(ScriptMessages, CameraHelpShowsThePlacementForms) {
    ProgramRun r = run("help camera;\n");
    EXPECT_EQ(r.status, 0) << r.output;
    for (char const* words : {"position @ orientation", "@ axes((1, 0, 0), (0, -1, 0), (0, 0, -1))",
                              "@ <0, 35, 0> * (1, -1, 1)", "rows grow along the second axis"})
        EXPECT_NE(r.output.find(words), std::string::npos) << words << "\n" << r.output;
}

// Help texts say what the program does: a new material's diffuse amount, the one mesh file format
// that is read, what the octree's depth limit does with a negative value.
TEST_F(ScriptMessages, HelpSaysWhatTheProgramDoes) {
    ProgramRun r = run("help materialSet;\nhelp mesh;\nhelp oct;\n");
    EXPECT_EQ(r.status, 0) << r.output;
    for (char const* words :
         {"Amount of diffuse reflection. A new material has 0.8 (80%)",
          "Only VideoScape3d files (.geo) are read; other formats (such as .3ds or .obj) are "
          "refused",
          // A negative depth is kept: it means the smallest tree.
          "recurse_max is the greatest depth of the tree, held to 0..255 (a negative depth gives 0"})
        EXPECT_NE(r.output.find(words), std::string::npos) << words << "\n" << r.output;
    for (char const* wrong : {"By default set to 1", "WaveFront (.obj"})
        EXPECT_EQ(r.output.find(wrong), std::string::npos) << wrong;
}

// A statement that stops short of what its command needs, or gives a kind a value it takes none
// of, is told what was expected rather than shown an unknown symbol or a stray character.
TEST_F(ScriptMessages, ArgumentsMissingOrTooManyAreNamed) {
    struct Case {
        char const* statement;
        char const* message;
    } const cases[] = {
        {"objectAdd sphere (0, 0, 0), 1, s;",
         "!!! A blend is expected after the surface (objectAdd <shape>, <surface>, <blend>;)"},
        {"objectAdd sphere (0, 0, 0), 1;",
         "!!! A surface and a blend are expected after the shape (objectAdd <shape>, <surface>, <blend>;)"},
        {"surface m metalic (1, 0.8, 0.3);",
         "!!! Surface kind 'metalic' takes no arguments (a tinted mirror is 'filterMetalic <texture>')"},
        {"surface z zeroTransparent2 1;", "!!! Surface kind 'zeroTransparent2' takes no arguments"},
    };
    for (Case const& c : cases) {
        ProgramRun r = run(std::string("texture w color (1, 1, 1);\nsurface s shaded w;\n") + c.statement +
                           "\necho \"after the statement\";\n");
        EXPECT_EQ(r.status, 1) << c.statement << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.statement << "\n" << r.output;
        for (char const* wrong : {"Unknown symbol", "Unexpected character", "after the statement"})
            EXPECT_EQ(r.output.find(wrong), std::string::npos) << c.statement << "\n" << r.output;
    }
    // The whole statements go through.
    ProgramRun r = run("texture w color (1, 1, 1);\nsurface s shaded w;\nblend b total;\n"
                       "objectAdd sphere (0, 0, 0), 1, s, b;\nsurface m metalic;\n");
    EXPECT_EQ(r.status, 0) << r.output;
}

// The surface kinds a first scene reaches for say what they are, each in a line of help; the
// LightWave background node's help is its own.
TEST_F(ScriptMessages, HelpSaysWhatTheSurfaceKindsAre) {
    ProgramRun r = run("help surface;\nhelp lw;\nhelp sett;\n");
    EXPECT_EQ(r.status, 0) << r.output;
    struct Kind {
        char const* form;
        char const* words;
    } const kinds[] = {
        {",metalic;", "A perfect white mirror"},
        {",filterMetalic,", "A mirror tinted by the texture"},
        {",glass2,", "One face of a glass body"},
        {",reflect,", "Highlights of the scene's lights only"},
        {",statReflect,", "the lights themselves add no highlight"},
        {",qStatDReflect,", "with the highlights of the scene's lights"},
        {",hybrid,", "each weighted by the number of the second list"},
        {",zeroTransparent2;", "Fully transparent: every ray goes on unchanged"},
    };
    for (Kind const& k : kinds) {
        size_t at = r.output.find(k.form);
        ASSERT_NE(at, std::string::npos) << k.form << "\n" << r.output;
        // The line under the form.
        size_t line = r.output.find('\n', at) + 1;
        EXPECT_EQ(r.output.compare(line, 3, "   "), 0) << k.form;
        EXPECT_NE(r.output.substr(line, r.output.find('\n', line) - line).find(k.words), std::string::npos)
            << k.form << "\n"
            << r.output.substr(at, 300);
    }
    size_t background = r.output.find("shaderNodeBackground");
    ASSERT_NE(background, std::string::npos) << r.output;
    std::string text = r.output.substr(background, r.output.find("shaderNodeEnvironment") - background);
    EXPECT_NE(text.find("Creates LW background shader node"), std::string::npos) << text;
    EXPECT_EQ(text.find("environment"), std::string::npos) << text;
    EXPECT_NE(r.output.find("ReleaseGlobal rebuilds the global photon map but keeps the final-gather cache"),
              std::string::npos)
        << r.output;
}

// Numbers a script prints, joined to a string or echoed on their own, show their value at every
// magnitude: very large ones as mantissa and exponent, ordinary ones as before; what lies below
// every shown decimal (rounding noise) reads 0.
TEST_F(ScriptMessages, NumbersPrintTheirValueAtEveryMagnitude) {
    struct Case {
        char const* value;
        char const* shown;
    } const cases[] = {
        {"1e39", "1e39"},     {"-1e39", "-1e39"}, {"1e-30", "0"},     {"123456789012", "123456789012"},
        {"0.01", "0.01"},     {"1.5", "1.5"},     {"-2.25", "-2.25"}, {"0", "0"},
        {"2.5e17", "2.5e17"}, {"0.000004", "0"},
    };
    std::string text;
    for (Case const& c : cases)
        text += std::string("string s = \"[\" + ") + c.value + " + \"]\";\necho s;\n" +
                "double d = " + c.value + ";\necho \"{\" + d + \"}\";\n";
    ProgramRun r = run(text);
    ASSERT_EQ(r.status, 0) << r.output;
    for (Case const& c : cases) {
        EXPECT_NE(r.output.find(std::string("[") + c.shown + "]\n"), std::string::npos) << c.value << "\n"
                                                                                        << r.output;
        EXPECT_NE(r.output.find(std::string("{") + c.shown + "}\n"), std::string::npos) << c.value << "\n"
                                                                                        << r.output;
    }
}

// A file that is not what the statement takes, and settings that cannot take effect, are named
// with what to do instead.
TEST_F(ScriptMessages, FilesAndSettingsThatCannotWorkSaySo) {
    // A scene file that cannot be read at all: the load's line, then the statement's I/O error.
    ProgramRun r = run("lw sceneLoad 'missing.lws';\n");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("!!! Scene load error\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("line 1\n!!! lw sceneLoad 'missing.lws';\n!!!    ^"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\n!!! I/O error\n"), std::string::npos) << r.output;

    // A LightWave scene file run as the script: how to load it follows the error.
    const std::string lws = dir.path("lights.lws");
    std::ofstream(lws) << "LWSC\n3\n\nFirstFrame 1\n";
    r = runVornbench(dir.path(), lws);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(
        r.output.find("!!! Unknown command\n!!! '" + lws +
                      "' is a LightWave scene file, not a script: a script loads it with lw sceneLoad '" +
                      lws + "'; and renders it with anim renderFrame 0;\n"),
        std::string::npos)
        << r.output;
    // A word of a script that is merely unknown gets no such line.
    r = run("LWSCX 3;\n");
    EXPECT_EQ(r.output.find("LightWave scene file"), std::string::npos) << r.output;

    // Photons asked for where no surface gathers them: said once, and not where one does.
    auto box = [](char const* surface) {
        return std::string(
                   "threads 2;\npm globalBuild 5000;\nfg rays 8;\ntexture w color (0.7, 0.7, 0.7);\n") +
               "surface s " + surface +
               ";\nblend opaque total;\nobjectAdd wall (0, 0, 0), (0, 1, 0), s, opaque;\n"
               "lightAdd rectangle (-0.5, 2, -0.5) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (9, 9, "
               "9);\n"
               "camera perspective (16, 12), 14, (0, 1, 3) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
               "sett outputTo 'box.png';\nrender;\nrender;\n";
    };
    const std::string noGather =
        "**! 'pm globalBuild' asks for photons, but no surface of the scene gathers them";
    r = run(box("shaded w"));
    EXPECT_EQ(r.status, 0) << r.output;
    const size_t said = r.output.find(noGather);
    EXPECT_NE(said, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(noGather, said + 1), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("meshesOptions diffuseModel 21001;"), std::string::npos) << r.output;
    r = run(box("diffuse w, 21001"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find(noGather), std::string::npos) << r.output;
    // Where the bounced light comes from another road, the line says what that road does and
    // advises no other surface for it.
    const struct {
        const char* surface;
        const char* said;
    } roads[] = {
        {"diffuse w, 30100",
         "**! 'pm globalBuild' asks for photons, but the surfaces of the scene trace their bounced light "
         "themselves (path-tracing diffuse models such as 30100) and read no photon map, so none is traced"},
        {"shaded w;\nsett renderMode mlt 20 1",
         "**! 'pm globalBuild' asks for photons, but the path engine (sett renderMode mlt) traces its own "
         "light paths and reads no photon map, so none is traced"},
    };
    for (auto const& road : roads) {
        r = run(box(road.surface));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(road.said), std::string::npos) << road.surface << "\n" << r.output;
        EXPECT_EQ(r.output.find(noGather), std::string::npos) << road.surface << "\n" << r.output;
    }
}

// Every example the help gives runs as it stands, as a script of its own, and prints what its
// "// displays" comment says; the commands are those "help help;" lists.
TEST_F(ScriptMessages, EveryExampleTheHelpGivesRuns) {
    ProgramRun list = run("help help;\n");
    ASSERT_EQ(list.status, 0) << list.output;
    // The form lines "--- help[;]about;" and "    ....[;]anim;" name the commands.
    std::string helps;
    for (size_t at = list.output.find("[;]"); at != std::string::npos; at = list.output.find("[;]", at + 3)) {
        const size_t line = list.output.rfind('\n', at) + 1;
        const std::string head = list.output.substr(line, at - line);
        const size_t end = list.output.find(";\n", at + 3);
        if ((head != "--- help" && head != "    ....") || end == std::string::npos) continue;
        helps += "help " + list.output.substr(at + 3, end - at - 3) + ";\n";
    }
    ProgramRun all = run(helps);
    ASSERT_EQ(all.status, 0) << all.output;
    auto indent = [](std::string const& line) { return line.find_first_not_of(' '); };
    std::vector<std::string> lines;
    for (size_t at = 0; at < all.output.size();) {
        const size_t end = all.output.find('\n', at);
        lines.push_back(all.output.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? all.output.size() : end + 1;
    }
    std::vector<std::string> examples;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t depth = indent(lines[i]);
        if (depth == std::string::npos || lines[i].compare(depth, std::string::npos, "example:") != 0)
            continue;
        std::string example;
        for (size_t j = i + 1; j < lines.size(); ++j) {
            const size_t d = indent(lines[j]);
            if (d == std::string::npos || d <= depth || lines[j].compare(d, 2, "..") == 0) break;
            example += lines[j].substr(d) + "\n";
        }
        examples.push_back(example);
    }
    EXPECT_FALSE(examples.empty()) << all.output;
    for (std::string const& example : examples) {
        ProgramRun r = run(example);
        EXPECT_EQ(r.status, 0) << example << "\n" << r.output;
        EXPECT_EQ(r.output.find("!!! "), std::string::npos) << example << "\n" << r.output;
        const size_t says = example.find("// displays ");
        if (says == std::string::npos) continue;
        std::string shown = example.substr(says + 12, example.find('\n', says) - says - 12);
        if (shown.size() >= 2 && shown.front() == '\'' && shown.back() == '\'')
            shown = shown.substr(1, shown.size() - 2);
        EXPECT_NE(r.output.find("\n" + shown + "\n"), std::string::npos) << example << "\n" << r.output;
    }
    // What "help stop;" says of an included file is what a stop there does.
    const size_t stop = all.output.find("--- stop;");
    ASSERT_NE(stop, std::string::npos);
    EXPECT_NE(all.output.find("Used in an included file it ends that file only, as 'exit' does: the caller "
                              "goes on with its next statement",
                              stop),
              std::string::npos)
        << all.output.substr(stop, 400);
    std::ofstream(dir.path("part.vs")) << "echo 'part';\nstop;\necho 'not run';\n";
    ProgramRun r = run("include 'part.vs';\necho 'caller goes on';\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("part\ncaller goes on\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("not run"), std::string::npos) << r.output;
}

} // namespace

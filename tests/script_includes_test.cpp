// Included script files run through the built vornbench as a user runs a scene: an include runs
// its file over the same scene, so what the file defines (textures, surfaces, blends, shapes,
// lights, values, shader nodes) serves the statements after it, whatever was defined before, and
// whether the includer or a second included file uses it; and the file's own end ends the file
// only.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <string>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// One kind of definition: the included file's text, the statements that use its name first (none
// of them defines anything of the object group before it reads the name), and what completes the
// scene afterwards (a light and a white matte material where the kind brings none).
struct Kind {
    const char* name;
    const char* definitions;
    const char* use;
    const char* rest;
    double background = 0; // the level of every channel where the background shows
};

const char* const whiteBall = "texture white color (0.8, 0.8, 0.8);\nsurface matte shaded white;\n"
                              "blend solid total;\nobjectAdd sphere (0, 0, 0), 1, matte, solid;\n";
const char* const lamp = "lightAdd point (0, 0, -5), (20, 20, 20);\n";
const char* const greyMaterial =
    "texture grey color (0.6, 0.6, 0.6);\nsurface ground shaded grey;\nblend opaque total;\n";

// A ball of radius 1 at the origin, seen from 5 units in front of it on a 16 x 16 frame, lit by
// the kind's light or a lamp at the camera: the ball covers the middle of the picture, the corners
// show the background (black unless the background light's node is white).
TEST(ScriptIncludes, WhatAnIncludedFileDefinesServesTheStatementsAfterIt) {
    TempDir dir("vorn_script_includes");
    ASSERT_TRUE(dir.ok());
    const std::string greyBall = std::string(greyMaterial) + "shape ball sphere (0, 0, 0), 1;\n";
    const Kind kinds[] = {
        {"texture", "texture bulb color (1, 1, 1);\n", "lightAdd pointTextured (0, 0, -5), bulb;\n",
         whiteBall},
        {"surface and blend", greyMaterial, "objectAdd sphere (0, 0, 0), 1, ground, opaque;\n", lamp},
        {"shape", greyBall.c_str(), "shapeAdd ball, ground, opaque;\n", lamp},
        {"light", "light bulb point (0, 0, -5), (20, 20, 20);\n", "lightAdd symbol bulb;\n", whiteBall},
        {"variable", "var radius = 1;\n", "var size = radius;\n",
         "texture white color (0.8, 0.8, 0.8);\nsurface matte shaded white;\nblend solid total;\n"
         "objectAdd sphere (0, 0, 0), size, matte, solid;\nlightAdd point (0, 0, -5), (20, 20, 20);\n"},
        {"shader node", "shaderNode glow = background, color, (1, 1, 1);\n", "lightAdd background glow;\n",
         whiteBall, 1},
    };
    for (Kind const& kind : kinds)
        for (bool definedBefore : {false, true})
            for (bool usedByASecondInclude : {false, true}) {
                SCOPED_TRACE(
                    std::string(kind.name) + (definedBefore ? ", a texture defined before" : "") +
                    (usedByASecondInclude ? ", used by a second include" : ", used by the includer"));
                std::ofstream(dir.path("defs.inc")) << kind.definitions;
                std::ofstream(dir.path("use.inc")) << kind.use;
                std::string script =
                    "camera perspective (16, 16), 16, (0, 0, -5) @ <0, 0, 0> * (1, -1, 1);\n";
                if (definedBefore) script += "texture early color (1, 1, 1);\n";
                script += "include \"defs.inc\";\n";
                script += usedByASecondInclude ? "include \"use.inc\";\n" : kind.use;
                script += kind.rest;
                script += "sett outputTo \"ball.png\";\nrender;\n";
                std::ofstream(dir.path("scene.vs")) << script;
                std::remove(dir.path("ball.png").c_str());

                ProgramRun run = runVornbench(dir.path(), dir.path("scene.vs"));
                EXPECT_EQ(run.status, 0) << run.output;
                EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
                Image picture;
                if (!loadPng(dir.path("ball.png"), picture)) {
                    ADD_FAILURE() << "no picture\n" << run.output;
                    continue;
                }
                ASSERT_EQ(picture.width, 16);
                ASSERT_EQ(picture.height, 16);
                const Rgb middle = picture.at({8, 8}), corner = picture.at({0, 0});
                EXPECT_GT(middle.r + middle.g + middle.b, 0.6) << "the ball is lit";
                EXPECT_NEAR(corner.r, kind.background, 0.02) << "the background";
                EXPECT_NEAR(corner.g, kind.background, 0.02) << "the background";
                EXPECT_NEAR(corner.b, kind.background, 0.02) << "the background";
            }
}

// A function body runs in an interpreter of its own over the same scene, as an included file does:
// the surface and blend it defines serve its caller.
TEST(ScriptIncludes, WhatAFunctionBodyDefinesServesItsCaller) {
    TempDir dir("vorn_script_includes");
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.path("scene.vs"))
        << "camera perspective (16, 16), 16, (0, 0, -5) @ <0, 0, 0> * (1, -1, 1);\n"
        << "function materials() {\n"
        << greyMaterial << "}\nmaterials();\n"
        << "objectAdd sphere (0, 0, 0), 1, ground, opaque;\n"
        << lamp << "sett outputTo \"ball.png\";\nrender;\n";
    ProgramRun run = runVornbench(dir.path(), dir.path("scene.vs"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    Image picture;
    ASSERT_TRUE(loadPng(dir.path("ball.png"), picture)) << run.output;
    const Rgb middle = picture.at({8, 8});
    EXPECT_GT(middle.r + middle.g + middle.b, 0.6);
}

// "stop", "exit" and "end" in an included file end that file only, also from inside its sections
// and from a file it includes in turn: the includer goes on, and the run ends well. The user's own
// "stop" still ends the user's script there, silently and without failing the run.
TEST(ScriptIncludes, TheEndsOfAnIncludedFileEndOnlyThatFile) {
    TempDir dir("vorn_script_includes");
    ASSERT_TRUE(dir.ok());
    struct Row {
        const char* included;
        const char* script;
        const char* printed; // from the first line the scripts print on ("part in")
    } const rows[] = {
        {"echo 'part in';\nstop;\necho 'not run';\n", "include 'part.vs';\necho 'after';\n",
         "part in\nafter\n"},
        {"echo 'part in';\nif (1) { stop; }\necho 'not run';\n", "include 'part.vs';\necho 'after';\n",
         "part in\nafter\n"},
        {"echo 'part in';\nfor (var i = 0; i < 3; i++) { stop; }\necho 'not run';\n",
         "include 'part.vs';\necho 'after';\n", "part in\nafter\n"},
        {"echo 'part in';\nexit;\necho 'not run';\n", "include 'part.vs';\necho 'after';\n",
         "part in\nafter\n"},
        {"echo 'part in';\nend;\necho 'not run';\n", "include 'part.vs';\necho 'after';\n",
         "part in\nafter\n"},
        // A file that includes the stopping one goes on after it, and so does the user's script.
        {"echo 'part in';\nstop;\necho 'not run';\n", "include 'middle.vs';\necho 'after';\n",
         "part in\nmiddle\nafter\n"},
        {"echo 'part in';\n", "include 'part.vs';\nstop;\necho 'not run';\n", "part in\n"},
    };
    std::ofstream(dir.path("middle.vs")) << "include 'part.vs';\necho 'middle';\n";
    for (Row const& row : rows) {
        SCOPED_TRACE(std::string(row.included) + "--\n" + row.script);
        std::ofstream(dir.path("part.vs")) << row.included;
        std::ofstream(dir.path("scene.vs")) << row.script;
        ProgramRun run = runVornbench(dir.path(), dir.path("scene.vs"));
        EXPECT_EQ(run.status, 0) << run.output;
        const size_t at = run.output.find("part in\n");
        ASSERT_NE(at, std::string::npos) << run.output;
        EXPECT_EQ(run.output.substr(at, std::strlen(row.printed)), row.printed) << run.output;
        EXPECT_EQ(run.output.find("not run"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    }
}

// A name in a script is looked for in the working folder and along the search paths, never beside
// the script that names it: a scene split over files in a folder of its own, run from the folder
// above, finds its parts once that folder is a search path. The line of a file that does not open
// says where it was looked for; a search path that names a folder without its closing '/' (a name
// is joined to it as it stands, so it is never searched) is said when it is added.
TEST(ScriptIncludes, AFileThatDoesNotOpenSaysWhereItWasLookedFor) {
    TempDir dir("vorn_script_includes");
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir(dir.path("a").c_str(), 0755), 0);
    std::ofstream(dir.path("a/materials.vs")) << "echo 'materials ran';\n";
    const std::string hint =
        ", not beside the script that names it; fs pathAdd \"<folder>/\"; adds a folder to look in\n";
    const std::string slashWarning =
        "**! Search path 'a' names a folder but does not end with '/': a name is joined to it "
        "as it stands ('a' and 'x.vs' make 'ax.vs'); write 'a/'\n";
    struct Row {
        const char* before; // the main script's lines before its include
        int status;
        std::string printed; // empty: the include ran
        bool warned;         // the search path's warning
    } const rows[] = {
        {"", 1,
         "!!! Cannot open 'materials.vs': looked for in the working folder '" + dir.path() +
             "' (no search paths)" + hint,
         false},
        {"fs pathAdd 'a';\n", 1,
         "!!! Cannot open 'materials.vs': looked for in the working folder '" + dir.path() +
             "' and the search paths 'a'" + hint,
         true},
        {"fs pathAdd 'nosuch';\nfs pathAdd 'b/';\nfs pathSkipCurrentDir 1;\n", 1,
         "!!! Cannot open 'materials.vs': looked for in the search paths 'nosuch', 'b/' (fs "
         "pathSkipCurrentDir leaves out the "
         "working folder)" +
             hint,
         false},
        {"fs pathAdd 'a/';\n", 0, "", false},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.before);
        std::ofstream(dir.path("a/main.vs")) << row.before << "include 'materials.vs';\n";
        ProgramRun run = runVornbench(dir.path(), "a/main.vs");
        EXPECT_EQ(run.status, row.status) << run.output;
        if (row.printed.empty())
            EXPECT_NE(run.output.find("materials ran"), std::string::npos) << run.output;
        else
            EXPECT_NE(run.output.find(row.printed), std::string::npos) << row.printed << "\n" << run.output;
        EXPECT_EQ(run.output.find(slashWarning) != std::string::npos, row.warned) << run.output;
        EXPECT_EQ(run.output.find("**! Search path"), run.output.rfind("**! Search path")) << "said once";
    }
}

} // namespace

// Scene files with script chunks of the renderer's own language: their order and names, how a
// failing chunk ends the load, and what a chunk may not do behind the user's back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "instance/embedded_scripts.h"
#include "instance/test_support/script_run_fixture.h"
#include "lightwave/scene/test_support/lwsc_writer.h"

namespace {

class LwscScripts_ : public ScriptFilesTest {
protected:
    void TearDown() override {
        unsetenv(EmbeddedScriptGuard::settingName);
        ScriptFilesTest::TearDown();
    }
    // Loads the text as a scene file with its chunks through the instance's scene; its answer.
    int load(const std::string& text, const char* name = "scenes/a.lws") {
        w->ascene()->defaults();
        return w->ascene()->parseLwsc(text.c_str(), name, 1);
    }
    bool exists(const char* name) { return std::ifstream(tmp.path(name)).good(); }
};

// The reader says this while it reads the scene: the mark of the scene part in the output.
const char* const sceneRead = "**! LightWave scene: NumChannels 12 is outside";

std::vector<int> orders(const std::string& text) {
    AnimSceneLW::ScriptMap map;
    AnimSceneLW::parseVornLwPlugin(text.c_str(), &map);
    std::vector<int> v;
    for (auto const& e : map.entries)
        v.push_back(e.order);
    EXPECT_EQ(map.count, static_cast<int>(v.size()));
    return v;
}

// Pre-chunks run in order before the scene is read, post-chunks after it.
TEST_F(LwscScripts_, ChunksRunInOrderAroundTheScene) {
    LwscWriter s(5);
    s.chunk(5, "echo 'post 5';").chunk(-1, "echo 'pre -1';").light(0x20000000).line("NumChannels 12");
    s.chunk(0, "echo 'post 0';").chunk(-7, "echo 'pre -7';");
    EXPECT_EQ(load(s.text), 1);
    std::string printed = output();
    const char* sequence[] = {"pre -7", "pre -1", sceneRead, "post 0", "post 5"};
    size_t at = 0;
    for (const char* step : sequence) {
        size_t found = printed.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << printed;
        at = found;
    }
    EXPECT_EQ(w->ascene()->options & AnimSceneLW::optionScripts, AnimSceneLW::optionScripts);

    // Without the chunks flag they are left alone.
    w->ascene()->defaults();
    EXPECT_EQ(w->ascene()->parseLwsc(s.text.c_str(), "a.lws", 0), 1);
    EXPECT_EQ(output().find("pre -7"), std::string::npos);
}

TEST_F(LwscScripts_, CollectingChunks) {
    struct Case {
        std::string text;
        std::vector<int> orders;
    } const cases[] = {
        {LwscWriter(3).chunk(2, "a;").chunk(-3, "b;").text, {2, -3}},
        // An empty body is no chunk.
        {"LWSC\n3\n// Vorn3ScriptLWSInlined 1\n// Vorn3ScriptLWSEnd\n" + LwscWriter(3).chunk(4, "x;").text,
         {4}},
        // The order number may stand on the next line; blanks before the markers are allowed.
        {"LWSC\n3\n   // Vorn3ScriptLWSInlined\n  -2\n x;\n   // Vorn3ScriptLWSEnd\n", {-2}},
        // A marker without its number ends the collection; the chunks before it stay.
        {LwscWriter(3).chunk(1, "a;").text + "// Vorn3ScriptLWSInlined\nb;\n// Vorn3ScriptLWSEnd\n" +
             LwscWriter(3).chunk(2, "c;").text,
         {1}},
        // An opening marker without its closing one adds nothing.
        {LwscWriter(3).chunk(1, "a;").text + "// Vorn3ScriptLWSInlined 9\nb;\n", {1}},
        {"// Vorn3ScriptLWSInlined 99999999999999\nx;\n// Vorn3ScriptLWSEnd", {2147483647}},
    };
    for (Case const& c : cases)
        EXPECT_EQ(orders(c.text), c.orders) << c.text;
}

// A failing chunk ends the load at once: a pre-chunk before the scene is read, a post-chunk after.
// Chunks run under the file's name with their kind and number.
TEST_F(LwscScripts_, AFailingChunkEndsTheLoad) {
    LwscWriter pre(5);
    pre.chunk(-2, "echo 'ran'; notACommand(;")
        .chunk(3, "echo 'after';")
        .light(0x20000000)
        .line("NumChannels 12");
    EXPECT_EQ(load(pre.text), 0);
    std::string printed = output();
    EXPECT_NE(printed.find("ran"), std::string::npos);
    EXPECT_NE(printed.find("scenes/a.lws/pre:-2"), std::string::npos) << printed;
    EXPECT_EQ(printed.find(sceneRead), std::string::npos);
    EXPECT_EQ(printed.find("after"), std::string::npos);

    LwscWriter post(5);
    post.light(0x20000000).line("NumChannels 12").chunk(1, "notACommand(;").chunk(2, "echo 'second';");
    EXPECT_EQ(load(post.text), 0);
    printed = output();
    EXPECT_NE(printed.find(sceneRead), std::string::npos);
    EXPECT_NE(printed.find("scenes/a.lws/post:1"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("second"), std::string::npos);

    // No scene at all, and with the scripts a scene of a version not read, are said here and
    // give 0.
    EXPECT_EQ(load("LWSX\n3\n"), 0);
    EXPECT_NE(output().find("!!! File is not LWSC file. Cannot load."), std::string::npos);
    for (const char* text : {"LWSC\n6\n", "LWSC\n"}) {
        EXPECT_EQ(load(text), 0) << text;
        EXPECT_NE(output().find("!!! File is not LWSC file. Cannot load."), std::string::npos) << text;
    }
}

// Chunks include the files beside the scene file (and below its folder), and no other.
TEST_F(LwscScripts_, ScriptsFindFilesBesideTheScene) {
    ASSERT_EQ(system(("mkdir -p '" + tmp.path("proj/scenes/parts") + "'").c_str()), 0);
    writeFile("proj/scenes/beside.vs", "echo 'beside the scene';");
    writeFile("proj/scenes/parts/below.vs", "echo 'below the scene';");
    writeFile("proj/above.vs", "echo 'one folder up';");
    writeFile("above.vs", "echo 'working folder';");
    ASSERT_EQ(symlink(tmp.path("proj/above.vs").c_str(), tmp.path("proj/scenes/link.vs").c_str()), 0);
    writeFile("proj/scenes/s.lws",
              LwscWriter(5).chunk(1, "include 'beside.vs'; include 'parts/below.vs';").text);
    EXPECT_EQ(w->ascene()->loadLwsc(tmp.path("proj/scenes/s.lws").c_str(), 1), 1);
    std::string printed = output();
    EXPECT_NE(printed.find("beside the scene"), std::string::npos) << printed;
    EXPECT_NE(printed.find("below the scene"), std::string::npos) << printed;
    // A name that leads out of the folder is refused (the statement is skipped); one the folder
    // does not hold is the chunk's own error and ends the load.
    struct Include {
        const char* statement;
        int loaded;
    } const includes[] = {{"include 'above.vs';", 0},
                          {"include '../above.vs';", 1},
                          {"include 'link.vs';", 1},
                          {"include 'parts/../../above.vs';", 1}};
    for (Include const& include : includes) {
        writeFile("proj/scenes/s.lws", LwscWriter(5).chunk(1, include.statement).text);
        EXPECT_EQ(w->ascene()->loadLwsc(tmp.path("proj/scenes/s.lws").c_str(), 1), include.loaded)
            << include.statement;
        printed = output();
        EXPECT_EQ(printed.find("one folder up"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("working folder"), std::string::npos) << printed;
        const std::string skipped = "**! Skipped line 1 of '" + tmp.path("proj/scenes/s.lws") +
                                    "/post:1': A script inside a scene file may not read '";
        if (include.loaded) {
            EXPECT_NE(printed.find(skipped), std::string::npos) << printed;
        }
    }
    writeFile("proj/scenes/s.lws", LwscWriter(5).chunk(1, "include 'beside.vs';").text);
    // Through the instance, as any file whose first bytes are "LWSC".
    EXPECT_EQ(w->parseUnknownFile(tmp.path("proj/scenes/s.lws").c_str()), 2);
    EXPECT_EQ(w->ascene()->loadLwsc(tmp.path("missing.lws").c_str(), 1), 0);
}

// Writing files, network names, network services and host commands are refused inside a chunk
// unless the setting allows them; the same commands work outside chunks. Each refused statement
// is skipped with a warning that names it and its line, and the chunk goes on.
TEST_F(LwscScripts_, ChunksMayNotActBehindTheUsersBack) {
    writeFile("src.txt", "data");
    const std::string copy = "fs copy '" + tmp.path("src.txt") + "', '" + tmp.path("copy.txt") + "';";
    const std::string skipped = "**! Skipped line ";
    struct Case {
        std::string command;
        std::string message; // after the line number
    } const cases[] = {
        {copy, "1 of 'scenes/a.lws/pre:-1': A script inside a scene file may not use 'fs'"},
        {"include 'http://127.0.0.1:9/x.vs';",
         "1 of 'scenes/a.lws/pre:-1': A script inside a scene file may not open the network name 'http:"},
        {"include 'ftp://127.0.0.1:9/x.vs';",
         "1 of 'scenes/a.lws/pre:-1': A script inside a scene file may not open the network name 'ftp:"},
        {"net server 0;", "1 of 'scenes/a.lws/pre:-1': A script inside a scene file may not use 'net'"},
        {"fs openUrl 'http://127.0.0.1:9/';",
         "1 of 'scenes/a.lws/pre:-1': A script inside a scene file may not use 'fs'"},
        // Nor may it render (the user chose where the picture goes, below).
        {"camera perspective (8, 8), 60, (0, 0, 5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\nrender;",
         "2 of 'scenes/a.lws/pre:-1': A script inside a scene file may not use 'render'"},
        // Nor choose where the user's later output goes.
        {"sett outputTo '" + tmp.path("pic.png") + "';", "1 of 'scenes/a.lws/pre:-1': A script inside a "
                                                         "scene file may not use 'sett outputTo'"},
        // A keyword the list cannot read ahead is not left to the command.
        {"sett notASetting 1;", "1 of 'scenes/a.lws/pre:-1': A script inside a scene file may not use 'sett "
                                "with a keyword not on the list'"},
        // A file the chunk writes through a command it may use is refused where it is opened.
        {"vertexMap pts, 3;\nvertexData pts, 0, {0, 0, 0, 1, 0, 0, 0, 1, 0};\nmesh m;\nmeshOp m, points, "
         "pts;\n"
         "meshAddPoly m, 1, {0, 1, 2};\nmeshOp m, export, '" +
             tmp.path("copy.txt") + "', videoScape;",
         "6 of 'scenes/a.lws/pre:-1': A script inside a scene file may not write the file '"},
    };
    int chosen = 1;
    run("sett outputTo '" + tmp.path("pic.png") + "';", &chosen);
    ASSERT_EQ(chosen, 0);
    for (Case const& c : cases) {
        // The statement after the refused one runs.
        EXPECT_EQ(load(LwscWriter(5).chunk(-1, c.command + "\necho 'went on';").text), 1) << c.command;
        std::string printed = output();
        EXPECT_NE(printed.find(skipped + c.message), std::string::npos) << c.command << "\n" << printed;
        EXPECT_NE(printed.find("VORN_LWSC_SCRIPTS_UNRESTRICTED=1"), std::string::npos) << printed;
        EXPECT_NE(printed.find("went on"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("!!!"), std::string::npos) << printed;
    }
    EXPECT_FALSE(exists("copy.txt"));
    EXPECT_FALSE(exists("pic.png"));

    // The restriction ends with the chunk.
    int result = 1;
    run(copy, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(exists("copy.txt"));

    setenv(EmbeddedScriptGuard::settingName, "1", 1);
    const std::string copy2 = "fs copy '" + tmp.path("src.txt") + "', '" + tmp.path("copy2.txt") + "';";
    EXPECT_EQ(load(LwscWriter(5).chunk(-1, copy2).text), 1) << output();
    EXPECT_TRUE(exists("copy2.txt"));
}

} // namespace

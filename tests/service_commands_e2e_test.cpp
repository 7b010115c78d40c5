// The service and group commands run by the built vornbench as a user runs them: files copied,
// shown and listed, the platform's diagnostic test, the thread count, information listings,
// groups and instances, and the messages of statements that fail.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/test_support/temp_dir.h"
#include "program_run.h"

namespace {

TEST(ServiceCommandsEndToEnd, FilesPlatformThreadsInformationAndGroups) {
    TempDir dir("vornbench_services");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.write("notes.txt", "first\r\nsecond\n"));
    ASSERT_EQ(::mkdir(dir.path("pkg").c_str(), 0755), 0);
    ASSERT_TRUE(dir.write("pkg/s.lws", "LWSC\n3\n\nFirstFrame 1\n"));
    const std::string script =
        std::string("fs copy 'notes.txt', 'copy.txt';\n"
                    "fs appendString 'copy.txt', 'third';\n"
                    "fs cat 'copy.txt';\n"
                    "fs hexCat 'notes.txt', 8;\n"
                    "fs list '") +
        dir.path() +
        "';\n"
        "platform test 10;\n"
        "threads 2;\n"
        "texture w color 0.5; surface s shaded w; blend b total;\n"
        "group selectInstance 'ball'; texture w color 0.5; surface s shaded w; blend b total;\n"
        "objectAdd sphere (0, 0, 0), 1, s, b;\n"
        // Before any render the group's octree is not built yet: it says it is empty.
        "oct stats;\n"
        "group select;\n"
        "instanceAdd 'ball', (0, 0, 4) @ <0, 0, 0>;\n"
        "camera perspective (16, 16), 16, (0, 0, 0) @ <0, 0, 0>;\n"
        "sett outputTo 'out.png';\n"
        "render;\n"
        "oct stats;\n"
        "showInfo shared;\n"
        // The search paths in the order a search tries them: the user's, also one added after a
        // scene file's load, before the scene's folder.
        "fs pathAdd 'first/';\nlw sceneLoad 'pkg/s.lws';\nfs pathAdd 'mine/';\nfs pathShow;\n"
        "echo \"script done\";\n";
    ASSERT_TRUE(dir.write("scene.vs", script));
    ProgramRun run = runVornbench(dir.path(), dir.path("scene.vs"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    EXPECT_EQ(readFile(dir.path("copy.txt")), "first\r\nsecond\nthird");
    const char* const expected[] = {
        "first\nsecond\nthird\n",
        "66697273740d0a73 first..s\n",
        "          14 notes.txt\n",
        "### t=10",
        "*** Threads : 2\n",
        "--- Raycache <global>",
        "--- Other objects\n",
        "script done",
        "--- Octree ball is empty\n",
        "--- Path: (./)\n           first/\n           mine/\n           pkg/ (scene folder: no scripts)\n",
    };
    for (const char* e : expected)
        EXPECT_NE(run.output.find(e), std::string::npos) << e << "\n" << run.output;
}

TEST(ServiceCommandsEndToEnd, FailingStatementsSayWhy) {
    TempDir dir("vornbench_services_fail");
    ASSERT_TRUE(dir.ok());
    const struct {
        const char* statement;
        const char* message;
    } cases[] = {
        {"fs copy 'missing.txt', 'x.txt';", "!!! File 'missing.txt' not found"},
        {"net server;", "!!! Vorn server failed"},
        {"platform mem nothing;", "!!! Unknown enum string"},
        {"instanceAdd 'nowhere', (0, 0, 0) @ <0, 0, 0>;", "!!! Object group not found"},
        {"oct invalidate (0, 0), (1, 1, 1);", "!!! Vector of length 3 or 4 required"},
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(dir.write("scene.vs", std::string(c.statement) + "\necho \"not reached\";\n"));
        ProgramRun run = runVornbench(dir.path(), dir.path("scene.vs"));
        EXPECT_EQ(run.status, 1) << c.statement << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.statement << "\n" << run.output;
        EXPECT_EQ(run.output.find("not reached"), std::string::npos) << run.output;
    }
}

// fs openUrl hands the URL to the desktop's handler; where nothing can show it (no desktop, no
// handler, a handler that finds no browser) the user is told to copy it, and the script goes on.
TEST(ServiceCommandsEndToEnd, OpenUrlTellsWhenNoBrowserShowsIt) {
    TempDir dir("vornbench_open_url");
    ASSERT_TRUE(dir.ok());
    // Handlers of our own in folders of their own, found through PATH as the real one is.
    auto handler = [&](const char* folder, int status) {
        std::string path = dir.path(folder);
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        std::string script = "#!/bin/sh\nprintf '%s' \"$1\" > '" + dir.path("handed.txt") + "'\nexit " +
                             std::to_string(status) + "\n";
        ASSERT_TRUE(dir.write(std::string(folder) + "/xdg-open", script));
        ASSERT_EQ(::chmod((path + "/xdg-open").c_str(), 0755), 0);
    };
    handler("opens", 0);
    handler("fails", 3);
    ASSERT_EQ(::mkdir(dir.path("none").c_str(), 0755), 0);

    const char* const url = "http://127.0.0.1:9/page?a=1&b='x'";
    ASSERT_TRUE(
        dir.write("scene.vs", std::string("fs openUrl \"") + url + "\";\necho \"after the statement\";\n"));
    const struct {
        const char* name;
        const char* display; // null: no desktop
        const char* path;    // the handlers' folder
        bool shown;          // the handler took the URL and reported it shown
    } cases[] = {
        {"no desktop", nullptr, "opens", false},
        {"no handler", ":97", "none", false},
        {"handler finds no browser", ":97", "fails", false},
        {"handler shows it", ":97", "opens", true},
    };
    const char* oldPath = std::getenv("PATH");
    const char* oldDisplay = std::getenv("DISPLAY");
    const char* oldWayland = std::getenv("WAYLAND_DISPLAY");
    const std::string savedPath = oldPath ? oldPath : "", savedDisplay = oldDisplay ? oldDisplay : "",
                      savedWayland = oldWayland ? oldWayland : "";
    ::unsetenv("WAYLAND_DISPLAY");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir.path("handed.txt").c_str());
        ::setenv("PATH", (dir.path(c.path) + ":" + savedPath).c_str(), 1);
        if (c.display)
            ::setenv("DISPLAY", c.display, 1);
        else
            ::unsetenv("DISPLAY");
        ProgramRun run = runVornbench(dir.path(), dir.path("scene.vs"));
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("after the statement"), std::string::npos) << run.output;
        std::string notice = std::string("*** Copy this URL to webbrowser :\n    ") + url + "\n";
        if (c.shown) {
            EXPECT_EQ(run.output.find("*** Copy this URL"), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find(url), std::string::npos) << run.output;
        } else {
            EXPECT_NE(run.output.find(notice), std::string::npos) << run.output;
        }
        if (std::string(c.path) != "none" && c.display) {
            EXPECT_EQ(readFile(dir.path("handed.txt")), url) << "the URL reaches the handler as one argument";
        }
    }
    ::setenv("PATH", savedPath.c_str(), 1);
    if (oldDisplay)
        ::setenv("DISPLAY", savedDisplay.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    if (oldWayland) ::setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
}

} // namespace

// The service and group commands run by the built vornbench as a user runs them: files copied,
// shown and listed, the platform's diagnostic test, the thread count, information listings,
// groups and instances, and the messages of statements that fail.
#include <gtest/gtest.h>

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
    const std::string script = std::string("fs copy 'notes.txt', 'copy.txt';\n"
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
                               "group select;\n"
                               "instanceAdd 'ball', (0, 0, 4) @ <0, 0, 0>;\n"
                               "camera perspective (16, 16), 16, (0, 0, 0) @ <0, 0, 0>;\n"
                               "sett outputTo 'out.png';\n"
                               "render;\n"
                               "oct stats;\n"
                               "showInfo shared;\n"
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
    };
    for (const char* e : expected) EXPECT_NE(run.output.find(e), std::string::npos) << e << "\n" << run.output;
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

} // namespace

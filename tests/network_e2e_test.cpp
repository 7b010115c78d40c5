// The built vornbench run with VORNBENCH_SCRIPT naming a script on an HTTP server of the test's
// own: the script, and a script it includes, come over the network; a missing one is reported.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cext/test_support/http_test_server.h"
#include "core/test_support/temp_dir.h"
#include "program_run.h"

namespace {

TEST(NetworkEndToEnd, ScriptsOverHttp) {
    TempDir dir("vornbench_net");
    ASSERT_TRUE(dir.ok());
    // Set once the server has its port; the server's thread reads it (under the lock, since the
    // program run in between is the only thing ordering the two).
    std::string base;
    std::mutex baseLock;
    HttpTestServer server([&base, &baseLock](HttpTestRequest const& r) {
        if (r.path == "/scene.vs") {
            std::lock_guard<std::mutex> hold(baseLock);
            return HttpTestResponse{httpOk("echo \"over http\";\ninclude \"" + base + "/part.vs\";\n")};
        }
        if (r.path == "/part.vs") return HttpTestResponse{httpOk("echo \"included \" + (6 * 7);\n")};
        return HttpTestResponse{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
    });
    {
        std::lock_guard<std::mutex> hold(baseLock);
        base = "http://127.0.0.1:" + std::to_string(server.port());
    }

    ProgramRun good = runVornbench(dir.path(), base + "/scene.vs");
    EXPECT_EQ(good.status, 0);
    EXPECT_NE(good.output.find("over http"), std::string::npos) << good.output;
    EXPECT_NE(good.output.find("included 42"), std::string::npos) << good.output;
    EXPECT_EQ(good.output.find("!!! "), std::string::npos) << good.output;
    EXPECT_EQ(good.output.find("Frame rendering done"), std::string::npos) << good.output;

    // A scene that cannot be opened is a failed run.
    ProgramRun missing = runVornbench(dir.path(), base + "/missing.vs");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("!!! Cannot open '" + base + "/missing.vs'"), std::string::npos)
        << missing.output;

    std::vector<std::string> asked;
    for (HttpTestRequest const& r : server.requests())
        asked.push_back(r.path);
    EXPECT_EQ(asked, (std::vector<std::string>{"/scene.vs", "/part.vs", "/missing.vs"}));
}

} // namespace

// The built vornbench run with VORNBENCH_SCRIPT naming a script on an HTTP server of the test's
// own: the script, and a script it includes, come over the network; a missing one is reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cext/test_support/http_test_server.h"
#include "core/test_support/temp_dir.h"

extern char** environ;

namespace {

struct ProgramRun {
    int status = -1; // exit status, -1 when it did not end by itself
    std::string output;
};

// Runs vornbench -pstdio in dir with VORNBENCH_SCRIPT set; standard input is closed.
ProgramRun runVornbench(std::string const& dir, std::string const& script) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("VORNBENCH_SCRIPT=", 0) != 0) env.push_back(*e);
    env.push_back("VORNBENCH_SCRIPT=" + script);
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string exe = VORNBENCH_EXE;
    std::string out = dir + "/out.txt";
    char* argv[] = {&exe[0], const_cast<char*>("-pstdio"), nullptr};

    ProgramRun run;
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe after fork in a process with threads.
        int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(o, 2);
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    if (pid < 0) return run;
    // A guard against a hang, not a time check: a run that does not end is killed and fails.
    int status = 0;
    auto const giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    std::ifstream f(out);
    std::stringstream text;
    text << f.rdbuf();
    // The text stream starts each shown line with a carriage return.
    for (char c : text.str())
        if (c != '\r') run.output += c;
    return run;
}

TEST(NetworkEndToEnd, ScriptsOverHttp) {
    TempDir dir("vornbench_net");
    ASSERT_TRUE(dir.ok());
    std::string base;
    HttpTestServer server([&base](HttpTestRequest const& r) {
        if (r.path == "/scene.vs")
            return HttpTestResponse{httpOk("echo \"over http\";\ninclude \"" + base + "/part.vs\";\n")};
        if (r.path == "/part.vs") return HttpTestResponse{httpOk("echo \"included \" + (6 * 7);\n")};
        return HttpTestResponse{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
    });
    base = "http://127.0.0.1:" + std::to_string(server.port());

    ProgramRun good = runVornbench(dir.path(), base + "/scene.vs");
    EXPECT_EQ(good.status, 0);
    EXPECT_NE(good.output.find("over http"), std::string::npos) << good.output;
    EXPECT_NE(good.output.find("included 42"), std::string::npos) << good.output;
    EXPECT_EQ(good.output.find("!!! "), std::string::npos) << good.output;
    EXPECT_EQ(good.output.find("Frame rendering done"), std::string::npos) << good.output;

    // A scene that cannot be opened is a failed run.
    ProgramRun missing = runVornbench(dir.path(), base + "/missing.vs");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("!!! Cannot open '" + base + "/missing.vs'"), std::string::npos) << missing.output;

    std::vector<std::string> asked;
    for (HttpTestRequest const& r : server.requests())
        asked.push_back(r.path);
    EXPECT_EQ(asked, (std::vector<std::string>{"/scene.vs", "/part.vs", "/missing.vs"}));
}

} // namespace

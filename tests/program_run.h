// Runs the built vornbench as a user would: -pstdio in a folder, VORNBENCH_SCRIPT naming the
// script, standard input closed; what it printed (without the carriage returns that start shown
// lines) and its exit status. Header-only; VORNBENCH_EXE names the program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

struct ProgramRun {
    int status = -1; // exit status, -1 when it did not end by itself
    std::string output;
};

// Starts vornbench -pstdio in dir with VORNBENCH_SCRIPT set, standard input closed and its
// output going to dir/out.txt; with addressLimit > 0 the program's address space is limited to
// that many bytes. The process id, or -1.
inline pid_t startVornbench(std::string const& dir, std::string const& script, long addressLimit = 0) {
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

    pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe after fork in a process with threads.
        int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
        if (addressLimit > 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(addressLimit);
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
        }
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(o, 2);
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return pid < 0 ? -1 : pid;
}

// What the program printed so far into dir/out.txt, without the carriage returns that start
// shown lines.
inline std::string programOutput(std::string const& dir) {
    std::ifstream f(dir + "/out.txt");
    std::stringstream text;
    text << f.rdbuf();
    std::string output;
    for (char c : text.str())
        if (c != '\r') output += c;
    return output;
}

// Waits for a started program to end: its exit status and what it printed.
inline ProgramRun waitVornbench(pid_t pid, std::string const& dir) {
    ProgramRun run;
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
    run.output = programOutput(dir);
    return run;
}

// Runs vornbench -pstdio in dir with VORNBENCH_SCRIPT set; standard input is closed.
inline ProgramRun runVornbench(std::string const& dir, std::string const& script) {
    return waitVornbench(startVornbench(dir, script), dir);
}

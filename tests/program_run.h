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
// output going to dir/out.txt; the process id, or -1 when it could not start. A fileSizeLimit
// above 0 is the most bytes any file of the run may grow to (a write past it fails as on a full
// disk; the printed text must stay below it); an addressLimit above 0 limits the program's
// address space to that many bytes. The arguments follow -pstdio on the command line. A
// consoleFd of 0 or more is the program's standard output instead (its errors still go to
// dir/out.txt). SIGPIPE is in its default state, as a shell leaves it.
inline pid_t startVornbench(std::string const& dir, std::string const& script, long fileSizeLimit = 0,
                            long addressLimit = 0, std::vector<std::string> arguments = {},
                            int consoleFd = -1) {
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
    std::string stdio = "-pstdio";
    std::vector<char*> argv{&exe[0], &stdio[0]};
    for (std::string& a : arguments)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    // A test that waits for this run's output must not read the last run's: until the child has
    // opened the file (late on a loaded machine), the old text would still be there.
    ::unlink(out.c_str());
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe after fork in a process with threads.
        int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
        if (fileSizeLimit > 0) {
            // A write past the limit then fails with EFBIG instead of ending the process.
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(fileSizeLimit);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
        }
        if (addressLimit > 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(addressLimit);
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
        }
        // A test that ignores SIGPIPE must not hand that on: the program is run as a user runs it.
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(in, 0);
        ::dup2(consoleFd >= 0 ? consoleFd : o, 1);
        ::dup2(o, 2);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return pid < 0 ? -1 : pid;
}

// What a started run printed so far (without the carriage returns that start shown lines).
inline std::string vornbenchOutput(std::string const& dir) {
    std::ifstream f(dir + "/out.txt");
    std::stringstream text;
    text << f.rdbuf();
    std::string shown;
    for (char c : text.str())
        if (c != '\r') shown += c;
    return shown;
}

// Waits for a started run to end and collects it. A guard against a hang, not a time check: a
// run that does not end within ten minutes is killed and fails (a loaded machine can take minutes
// over a run a quiet one does in seconds).
inline ProgramRun finishVornbench(pid_t pid, std::string const& dir) {
    ProgramRun run;
    if (pid < 0) return run;
    int status = 0;
    auto const giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.output = vornbenchOutput(dir);
    return run;
}

// Runs vornbench -pstdio in dir with VORNBENCH_SCRIPT set; standard input is closed.
inline ProgramRun runVornbench(std::string const& dir, std::string const& script, long fileSizeLimit = 0) {
    return finishVornbench(startVornbench(dir, script, fileSizeLimit), dir);
}

// The same with more arguments after -pstdio.
inline ProgramRun runVornbenchWith(std::string const& dir, std::string const& script,
                                   std::vector<std::string> const& arguments) {
    return finishVornbench(startVornbench(dir, script, 0, 0, arguments), dir);
}

// The whole file as bytes; empty when it cannot be read.
inline std::string readFile(std::string const& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

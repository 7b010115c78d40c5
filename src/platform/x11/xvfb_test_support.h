// Test helper: a private X server (Xvfb) on a free display number, started for a test and
// stopped after it. DISPLAY points at it while it runs. A test that needs X fails when Xvfb
// cannot be started; it never passes without a display.
#pragma once

#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

class XvfbServer {
public:
    XvfbServer() {
        // Reading a window that is not yet shown is a protocol error: the test retries, and
        // the process must not end on it.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const char* old = std::getenv("DISPLAY");
        if (old) oldDisplay_ = old, hadDisplay_ = true;
        // Each server of a process takes a new number: a number just given up may still be
        // in the old server's hands for a moment.
        static int started = 0;
        for (int n = 91 + int(getpid() % 300) + 11 * started++; n < 1000 && pid_ <= 0; n += 7) {
            struct stat st;
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            if (stat(lock.c_str(), &st) == 0 || stat(sock.c_str(), &st) == 0) continue;
            const std::string name = ":" + std::to_string(n);
            char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>(name.c_str()),
                            const_cast<char*>("-screen"), const_cast<char*>("0"),
                            const_cast<char*>("640x480x24"), const_cast<char*>("-nolisten"),
                            const_cast<char*>("tcp"),
                            // No reset when the last client leaves: a reset refuses connections.
                            const_cast<char*>("-noreset"), nullptr};
            posix_spawn_file_actions_t quiet;
            posix_spawn_file_actions_init(&quiet);
            // The server keeps no descriptor of ours: a pipe reading our output would wait for it.
            posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", 1 /* O_WRONLY */, 0);
            posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", 1 /* O_WRONLY */, 0);
            pid_t pid = 0;
            const int rc = posix_spawnp(&pid, "Xvfb", &quiet, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&quiet);
            if (rc != 0) return; // no Xvfb on this machine
            // Wait until the server answers, or give up on this number when it exits.
            for (int tries = 0; tries < 500; ++tries) {
                int status;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    pid = 0;
                    break;
                }
                if (Display* d = XOpenDisplay(name.c_str())) {
                    XCloseDisplay(d);
                    pid_ = pid;
                    display_ = name;
                    setenv("DISPLAY", name.c_str(), 1);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pid > 0 && pid_ <= 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    }
    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (hadDisplay_)
            setenv("DISPLAY", oldDisplay_.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    XvfbServer(XvfbServer const&) = delete;
    XvfbServer& operator=(XvfbServer const&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string const& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
    std::string oldDisplay_;
    bool hadDisplay_ = false;
};

// The platform root: creating and owning the pixel-frame, text and windowing bases, and the
// services it gives (clock, waiting, thread group).
#include "platform/mult_base.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/pg_string.h"
#include "platform/pgui/pg_image.h"
#include "platform/pgui/pg_raster_decorators.h"
#include "platform/pg_thread.h"
#include "platform/pt_linux_base.h"
#include "platform/px_base.h"
#include "platform/x11/x11_frames.h"

extern char** environ;

MultBase* linuxBase = nullptr;

// ---------------------------------------------------------------------------
// The generic root

MultBase::~MultBase() {
    deleteOwned();
}

void MultBase::deleteOwned() {
    // Pixel frames run on toolkit threads: they go before the windowing base.
    delete pxBase_;
    pxBase_ = nullptr;
    delete ptBase_;
    ptBase_ = nullptr;
    delete pgBase_;
    pgBase_ = nullptr;
    delete threadGroup_;
    threadGroup_ = nullptr;
}

PXBase* MultBase::createPXBase() {
    return new PXBase(this);
}

PXBase* MultBase::getPXBase() {
    if (!pxBase_) pxBase_ = createPXBase();
    return pxBase_;
}

PTBase* MultBase::createPTBase() {
    return new PTBase(*this);
}

PGBase* MultBase::createPGBase() {
    return new PGBase(*this);
}

const char* MultBase::name() {
    return "Generic";
}

void MultBase::nameExtended(pgString& text) {
    text = name();
}

void MultBase::exit() {
    deleteOwned();
}

PTBase* MultBase::getPTBase() {
    if (!ptBase_) ptBase_ = createPTBase();
    return ptBase_;
}

PGBase* MultBase::getPGBase() {
    if (!pgBase_) pgBase_ = createPGBase();
    return pgBase_;
}

EasyThreadsGroup* MultBase::getThreadGroup() {
    if (!threadGroup_) threadGroup_ = new ez_group_implementation(nullptr);
    return threadGroup_;
}

int MultBase::ok() {
    return 1;
}

int MultBase::waitVBL() {
    return waitEvery(20);
}

int MultBase::waitEvery(int period) {
    if (period <= 0) return 1;
    uint32_t p = static_cast<uint32_t>(period);
    uint32_t start = clock() / p;
    while (clock() / p == start)
        wait(4);
    return 1;
}

int MultBase::wait(int milliseconds) {
    uint32_t start = clock();
    while (static_cast<int64_t>(clock() - start) < milliseconds) {
    }
    return 1;
}

uint32_t MultBase::clock() {
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<double>(std::clock()) * 0.001));
}

int MultBase::openURL(const char*) {
    return 0;
}

int MultBase::platformOptions(const char*) {
    return 0;
}

PGString* MultBase::createPGString() {
    return new PGString();
}

PGImageRGBA* MultBase::createImageRGBA() {
    return new (std::nothrow) PGImageRGBA();
}

PGImageRGBAWithClipping* MultBase::createImageRGBAWithClipping() {
    return new (std::nothrow) PGImageRGBAWithClipping();
}

bool MultBase::optionFlag(const char* option, const char* name, char& flag, char offValue) {
    if (!option || !name) return false;
    size_t n = strlen(name);
    if (strncmp(option, name, n) != 0) return false;
    flag = option[n] == '0' ? offValue : static_cast<char>(!offValue);
    return true;
}

// ---------------------------------------------------------------------------
// The Linux root

PTBase* MultLinux::createPTBase() {
    return new PTLinuxBase(*this);
}

PGBase* MultLinux::createPGBase() {
    return new PGX11Base(*this);
}

const char* MultLinux::name() {
    return "Linux";
}

int MultLinux::wait(int milliseconds) {
    if (milliseconds > 0) usleep(static_cast<useconds_t>(milliseconds) * 1000u);
    return 1;
}

uint32_t MultLinux::clockFromMicroseconds(uint64_t microseconds) {
    uint32_t high = static_cast<uint32_t>(microseconds >> 32);
    uint32_t low = static_cast<uint32_t>(microseconds);
    return high * 4294967u + low / 1000u;
}

uint32_t MultLinux::clock() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t us = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
    return clockFromMicroseconds(us);
}

int MultLinux::openURL(const char* url) {
    if (!url) return 1;
    // Only a desktop can show it; without one the caller tells the user to copy the URL. The
    // URL goes to the handler as one argument, never through a shell.
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return 0;
    pid_t pid = 0;
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(url), nullptr};
    // The program ignores SIGPIPE, and an ignored signal stays ignored across exec: the handler
    // gets the default back, as it would from a shell.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return 0;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int spawned = posix_spawnp(&pid, program, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0 || pid <= 0) return 0;
    // A handler that finds no browser ends at once with a failing status. One that has handed
    // the URL on may stay until the browser closes: after a few seconds it counts as opened and
    // is reaped on the side, so that it leaves no zombie.
    for (int step = 0; step < 250; step++) {
        int status = 0;
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
        if (ended < 0 && errno != EINTR) return 1; // reaped elsewhere: nothing more to learn
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 1;
}

int MultLinux::platformOptions(const char* option) {
    return optionFlag(option, "stdio", stdio_, 0);
}

// ---------------------------------------------------------------------------

void MultInit() {
    if (!linuxBase) linuxBase = new MultLinux();
}

void MultExit() {
    MultBase* root = linuxBase;
    linuxBase = nullptr;
    delete root;
}

MultBase* MultNativeBase() {
    return linuxBase;
}

MultBase* MultGetNativeBase() {
    return linuxBase;
}

// Process start on this platform: the platform root, the command line and the worker thread
// that runs the program.
#include "platform/linux_main.h"

#include <csignal>
#include <cstring>
#include <vector>

#include "platform/mult_base.h"

namespace {

// The program that pgsLinuxMain runs; set by pgsPlatformMain.
MultMainFunction currentProgram = nullptr;

// The worker thread gets the stack size of a usual main thread.
constexpr size_t workerStackSize = 8u << 20;

struct WorkerStart {
    MultWorkerFunction fn;
    int argc;
    const char** argv;
    int result;
};

void* workerEntry(void* data) {
    WorkerStart* start = static_cast<WorkerStart*>(data);
    start->result = start->fn(start->argc, start->argv);
    // The program has ended: so does the main event loop.
    PGMainLoop::instance().end();
    return nullptr;
}

bool startsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

} // namespace

// ---------------------------------------------------------------------------

PGMainLoop& PGMainLoop::instance() {
    static PGMainLoop loop;
    return loop;
}

bool PGMainLoop::isMainThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ && pthread_equal(pthread_self(), mainThread_);
}

bool PGMainLoop::runsElsewhere() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ && !ended_ && !pthread_equal(pthread_self(), mainThread_);
}

void PGMainLoop::setWaker(void (*wake)(void*), void* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    waker_ = wake;
    wakeData_ = data;
}

void PGMainLoop::runPending() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!calls_.empty())
        runFirstCall(lock);
}

void PGMainLoop::runFirstCall(std::unique_lock<std::mutex>& lock) {
    Call call = calls_.front();
    calls_.pop_front();
    lock.unlock();
    call.fn(call.data);
    lock.lock();
    if (call.done) {
        *call.done = true;
        doneSignal_.notify_all();
    }
}

void PGMainLoop::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = false;
    mainThread_ = pthread_self();
}

bool PGMainLoop::perform(void (*fn)(void*), void* data, bool wait) {
    if (!fn) return false;
    if (isMainThread()) {
        fn(data);
        return true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_) return false;
    bool done = false;
    calls_.push_back(Call{fn, data, wait ? &done : nullptr});
    wake_.notify_one();
    if (waker_) waker_(wakeData_);
    if (wait) doneSignal_.wait(lock, [&done] { return done; });
    return true;
}

void PGMainLoop::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    mainThread_ = pthread_self();
    running_ = true;
    for (;;) {
        wake_.wait(lock, [this] { return ended_ || !calls_.empty(); });
        if (calls_.empty()) break; // ended, nothing left
        runFirstCall(lock);
    }
    running_ = false;
}

void PGMainLoop::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    wake_.notify_all();
}

// ---------------------------------------------------------------------------

int mainFilteredArgumentStarter(MultWorkerFunction fn, int argc, char** argv, char windowMode) {
    std::vector<const char*> args;
    for (int i = 0; i < argc && argv && argv[i]; i++) {
        if (i > 0 && startsWith(argv[i], "-NS")) {
            i++; // and its value
            continue;
        }
        if (i > 0 && startsWith(argv[i], "-psn_")) continue;
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    if (!windowMode) return fn(count, args.data());

    WorkerStart start{fn, count, args.data(), -1};
    PGMainLoop& loop = PGMainLoop::instance();
    loop.reset();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, workerStackSize);
    pthread_t worker;
    int failed = pthread_create(&worker, &attributes, workerEntry, &start);
    pthread_attr_destroy(&attributes);
    if (failed) {
        // No thread to spare: the program runs on this one, without windows.
        loop.end();
        return fn(count, args.data());
    }
    loop.run();
    pthread_join(worker, nullptr);
    return start.result;
}

int pgsLinuxMain(int argc, const char** argv) {
    int result = -1;
    if (currentProgram && MultNativeBase()) result = currentProgram(*MultNativeBase(), argc, argv);
    MultExit();
    return result;
}

int pgsPlatformMain(int argc, char** argv, MultMainFunction program) {
    // A reader that goes away (the console piped into "head", a named pipe given as the log or the
    // picture) fails the write with EPIPE, which its writer handles; the signal would end the
    // program instead, losing the render and the rest of the script.
    std::signal(SIGPIPE, SIG_IGN);
    MultInit();
    // A root made by an earlier MultInit may be of another kind; only ours has the flag.
    if (MultBase* root = MultNativeBase()) root->platformOptions("stdio0");
    currentProgram = program;
    return mainFilteredArgumentStarter(pgsLinuxMain, argc, argv, 1);
}

// Process start on this platform: the main thread creates the platform root,
// filters the command line, runs the program on one worker thread and itself
// runs the main event loop (where the windows live) until the program ends.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>

class MultBase;

// The event loop of the main thread: it runs the calls posted to it, in
// order, until it is ended.
class PGMainLoop {
public:
    static PGMainLoop& instance();

    // Runs fn(data) on the main thread. With wait set the caller blocks until
    // the call has run; on the main thread itself the call runs at once.
    // False when the loop has ended and the call did not run.
    bool perform(void (*fn)(void*), void* data, bool wait);
    // Runs posted calls on the calling thread, which becomes the main thread,
    // until end() (calls posted before the end still run).
    void run();
    void end();
    // Prepares a new run: the calling thread is the main thread, not ended.
    void reset();
    bool isMainThread() const;
    // True while run() serves calls on a thread other than the caller's.
    bool runsElsewhere() const;

    // For a call that keeps the main thread for long (the window system's event loop): the
    // waker is called whenever a call is posted, and the long call runs the posted calls with
    // runPending(). A null waker ends this.
    void setWaker(void (*wake)(void*), void* data);
    void runPending();

private:
    // Runs the first queued call with the lock released and reports it done.
    void runFirstCall(std::unique_lock<std::mutex>& lock);

    struct Call {
        void (*fn)(void*);
        void* data;
        bool* done;
    };
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable doneSignal_;
    std::deque<Call> calls_;
    bool ended_ = false;
    bool running_ = false;
    void (*waker_)(void*) = nullptr;
    void* wakeData_ = nullptr;
    pthread_t mainThread_{};
};

// The program's entry on the worker thread: the platform root and the
// filtered arguments.
typedef int (*MultMainFunction)(MultBase& root, int argc, const char** argv);
// The function the worker thread runs.
typedef int (*MultWorkerFunction)(int argc, const char** argv);

// Drops every argument after the program name that begins with "-NS"
// together with the argument after it, and every one that begins with
// "-psn_". With windowMode set, runs fn on a new worker thread while the
// calling thread runs the main event loop until fn returns; otherwise calls fn
// directly. Returns fn's result.
int mainFilteredArgumentStarter(MultWorkerFunction fn, int argc, char** argv, char windowMode);

// Runs on the worker thread: the program with the root and the arguments,
// then deletes the root. Returns the program's result.
int pgsLinuxMain(int argc, const char** argv);

// The whole of main(): creates the root (stdio off), starts the program on
// the worker thread and runs the main event loop until it ends.
int pgsPlatformMain(int argc, char** argv, MultMainFunction program);

// Restarting an instance in place and starting child instances beside it, on the same thread or
// on a thread of their own; the wait list through which a parent outlives its threaded children.
#pragma once

#include "core/dlister.h"
#include "core/threads.h"

class winstance;
class PGTextStream;
class PXFrame;

// A parent's list of the threaded children that have not ended yet. The list, its mutex and the
// semaphore that counts removals are the only state that a parent and its children share.
class wichildlist {
public:
    wichildlist();
    ~wichildlist();
    wichildlist(const wichildlist&) = delete;
    wichildlist& operator=(const wichildlist&) = delete;

    // Appends a child under the mutex.
    void add(winstance* child);
    // Takes the child out under the mutex (when it is there) and counts one removal.
    void remove(winstance* child);
    bool empty();

    _c_semaphore removed;
    _c_mutex mutex;
    dlister<winstance> list;
};

// One child start: what the parent hands to the child's thread (or runs itself, on the same
// thread). The child copies what it needs and signals `started`; from then on it never touches
// the record again, since in the threaded case it lives on the parent's stack.
class VornRespawner : public ez_runable {
public:
    ~VornRespawner() override { started.destroy(); }
    void run() override;
    void run(int threadIndex) override {
        (void)threadIndex;
        run();
    }

    EasyThreadsGroup* group = nullptr;
    const char* parameters = nullptr; // the caller's; read only before the start signal
    PGTextStream* stream = nullptr;   // not owned
    PXFrame* frame = nullptr;
    winstance* parent = nullptr;
    _c_semaphore started;
    int mode = 0;
    // What the child's start-up script gave (0 when it went through); read by the parent only for
    // a same-thread child, which has ended when run returns.
    int result = 0;
};

// How deep instances may nest: restarts in place and same-thread children run inside the script
// that asked for them (each one deeper on the same stack), and a chain of threaded children keeps
// one waiting thread per generation. A script that respawns on every run would otherwise go on
// until the stack or the process's threads run out.
constexpr int maxInstanceNesting = 16;

// Counts a start-up script that runs nested inside the script that asked for it on this thread.
class NestedInstanceRun {
public:
    NestedInstanceRun();
    ~NestedInstanceRun();
    NestedInstanceRun(const NestedInstanceRun&) = delete;
    NestedInstanceRun& operator=(const NestedInstanceRun&) = delete;
};

// The multithreading functions of the host port: a host (and the library's own jobs) runs work
// over the renderer's thread groups and uses its mutexes without knowing its thread classes.
// MTJobSplit is the client side: a three-dimensional job spread over the table's thread group,
// or run inline on the calling thread.
#pragma once

#include <atomic>

#include "core/job_split.h"
#include "core/threads.h"
#include "instance/host_port.h"

namespace Vorn {

struct MTFunctions {
    static int getNumberOfCores();
    // Runs job(cell, threadIndex, user) once for every cell of the three sizes (0 counts as 1)
    // on threads threads of the group; returns when every cell has run.
    static void multiThreadedExecute(MTGroup* group, size_t const* sizes, int threads,
                                     void (*job)(size_t const* cell, int threadIndex, void* user),
                                     void* user);
    // A new thread group of the threads module; null without the module.
    static MTGroup* allocGroup();
    static void freeGroup(MTGroup* group);
    // A plain, non-recursive mutex for type 0; null for any other type.
    static void* create(SyncObjectType type, int, int);
    static int lock(void* object, int mode, int);
    static void destroy(void* object);
    // The instance's worker threads call start when they begin and end when they end (with the
    // user data); both null removes the hooks.
    static void setThreadCallbacks(VornLibraryInstance* instance, void (*start)(void*), void (*end)(void*),
                                   void* user);
};

class MTJobSplit {
public:
    // With a table, the job takes a thread group from it for its life.
    explicit MTJobSplit(MTFunctionsVtable const* table);
    MTJobSplit(MTJobSplit const&) = delete;
    MTJobSplit& operator=(MTJobSplit const&) = delete;
    virtual ~MTJobSplit();

    // Runs every cell of the sizes: through the table on threads threads when there are two or
    // more and a group, otherwise inline with x fastest, then y, then z (0 counts as 1).
    void start(size_t const* sizes, int threads);
    static void callback(size_t const* cell, int threadIndex, void* user);
    virtual void run(size_t const* cell, int threadIndex);

    MTGroup* group() const { return group_; }

private:
    MTFunctionsVtable const* table_;
    MTGroup* group_ = nullptr;
};

} // namespace Vorn

// A mutex handed to a host.
class dllMutex {
public:
    dllMutex() { mutex_.init(); }
    virtual int lock(int mode, int);
    virtual ~dllMutex() = default;

private:
    _c_mutex mutex_;
};

// The cells of a host's job handed out one at a time to the group's threads.
class dllJobSplitter : public ez_jobsplit {
public:
    dllJobSplitter(EasyThreadsGroup* group, void (*job)(size_t const*, int, void*), void* user)
        : ez_jobsplit(group), job_(job), user_(user) {}
    using ez_jobsplit::run;
    void run(unsigned long const* cell, thread_data const& data) override;

private:
    void (*job_)(size_t const*, int, void*);
    void* user_;
};

// The host's thread hooks of one library instance. A worker thread of an earlier start may still
// be on its way out when the host changes the hooks, so they are read and written atomically.
class VornLibraryThreadsCallbacks : public c_thread_base_overloads {
public:
    void threadEarlyInit(EasyThreadsGroup* group) override;
    void threadInit(int index, EasyThreadsGroup* group) override;
    int threadExit(int index, EasyThreadsGroup* group) override;

    std::atomic<void (*)(void*)> start{nullptr};
    std::atomic<void (*)(void*)> end{nullptr};
    std::atomic<void*> user{nullptr};
};

// Thread primitives (mutex, counting semaphore) and thread groups.
//
// A thread group is not a pool: each start runs one unit of work on n threads. The calling thread
// runs index 0; the other n - 1 threads are created, detached, for that start only and end with the
// work. The caller returns once every created thread has started and finished. A host can take over
// thread creation and observe every thread through a table of hooks.
#pragma once

#include "core/module.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

class _c_mutex {
public:
    _c_mutex() = default;
    ~_c_mutex() { destroy(); }
    _c_mutex(_c_mutex const&) = delete;
    _c_mutex& operator=(_c_mutex const&) = delete;

    // Creates the mutex (default type); a second init recreates it.
    void init();
    void destroy();
    void lock() { pthread_mutex_lock(&mutex); }
    void unlock() { pthread_mutex_unlock(&mutex); }
    // Returns at once; true when the mutex was taken.
    bool trylock() { return pthread_mutex_trylock(&mutex) == 0; }

    pthread_mutex_t mutex;
    bool created = false;
};

// Counting semaphore over a mutex and a condition variable.
class _c_semaphore {
public:
    _c_semaphore() = default;
    ~_c_semaphore() { destroy(); }
    _c_semaphore(_c_semaphore const&) = delete;
    _c_semaphore& operator=(_c_semaphore const&) = delete;

    // (Re)creates the objects with the given count; the maximum is not enforced.
    void setup(int count, int maximum);
    void destroy();
    // Takes n units, taking what is there and waiting for the rest; n <= 0 takes nothing.
    void alloc(int n);
    // Adds n units; wakes one waiter for n < 2, all waiters otherwise.
    void free(int n);
    // The current count (for diagnostics).
    int value();
    bool isCreated() const { return created == 3; }

    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int count = 0;
    unsigned char created = 0; // 3 once both objects exist
};

class EasyThreadsGroup;

class c_thread_base {
public:
    // Logical processors online; 1 when the system cannot tell.
    static int numberOfCPUs();
    static int maxThreads() { return 512; }
    // The stack of every thread startThread creates, as large as the program's worker thread's.
    static constexpr size_t threadStackSize = size_t(8) << 20;
    // Creates one detached thread that runs the group's starter(); 1 on success, 0 on failure.
    static int startThread(EasyThreadsGroup* group);

    // The call that creates a thread; replaceable so that creation failures can be exercised.
    using CreateFunction = int (*)(pthread_t*, pthread_attr_t const*, void* (*)(void*), void*);
    static CreateFunction createThread;
};

// The processor count from a system answer: the answer when it is at least 1, else 1.
int cpuCountFromQuery(long answer);

// The entry of every thread that c_thread_base::startThread creates: runs the group's starter().
void* cocoaThreadGroupStarter(void* group);

// A unit of parallel work: run(int) receives each thread's index 0..n-1 exactly once per start.
class ez_runable {
public:
    virtual ~ez_runable() = default;
    virtual void run() {}
    virtual void run(int threadIndex) {
        (void)threadIndex;
        run();
    }
    // Asked on the starting thread, before any index runs, when the group could create only
    // available - 1 of the threads of a start (available >= 1). A runable whose threads share
    // the work dynamically (and meet at barriers) sizes itself for available threads and answers
    // true: only the indices 0 .. available - 1 run, all at once. The default answers false:
    // every index still runs, those without a thread one after another on the calling thread
    // after index 0, which is right only for indices that never wait for one another.
    virtual bool fewerThreads(int available) {
        (void)available;
        return false;
    }
};

// Host hooks; the defaults create threads with c_thread_base::startThread and do nothing else.
class c_thread_base_overloads {
public:
    virtual ~c_thread_base_overloads() = default;
    // First call of every created thread.
    virtual void threadEarlyInit(EasyThreadsGroup* group);
    // Every created thread, once it has its index.
    virtual void threadInit(int index, EasyThreadsGroup* group);
    // Every created thread after its work; the result is the thread's result.
    virtual int threadExit(int index, EasyThreadsGroup* group);
    // Creates n threads that run the group's starter(); false at the first failure.
    virtual bool threadStartGroup(EasyThreadsGroup* group, int n);
    // Creates one such thread.
    virtual bool threadStart(EasyThreadsGroup* group);
    // Called by the starting thread after a start.
    virtual void threadReleaseGroup(EasyThreadsGroup* group);
    // Called by the starting thread with 1 before and 0 after the parallel part.
    virtual void threadMainProcess(EasyThreadsGroup* group, int flag);
};

// Objects made by the threads module.
class ez_object {
public:
    virtual ~ez_object() = default;
};

class EasyThreadsGroup : public ez_object {
public:
    explicit EasyThreadsGroup(c_thread_base_overloads* overloads = nullptr) : hooks(overloads) {}

    virtual int estgi() { return 0; }
    // Installs the host hook table (null removes it).
    virtual void setOverloads(c_thread_base_overloads* overloads) { hooks = overloads; }
    // The host hook table in use (null for the system threads).
    c_thread_base_overloads* overloads() const { return hooks; }
    // The n of the start in progress, 0 when none.
    virtual int getThreadsCount() = 0;
    virtual void initMainThread() = 0;
    virtual void exitMainThread() = 0;
    // Stores the runable and creates n threads; neither sets the index counter nor waits.
    virtual bool spawnNewRaw(ez_runable& runable, int n) = 0;
    // Starts n threads with the indices firstIndex, firstIndex + 1, ... and returns once all of
    // them have started; each frees one unit of done (when given) after its run. True when all
    // threads were created.
    virtual bool spawnNew(ez_runable& runable, _c_semaphore* done, int firstIndex, int n) = 0;
    // Runs the runable on n threads, index 0 on the calling thread; returns when all are done.
    // The created threads wait until every thread of the start exists. When some could not be
    // created the runable is asked (fewerThreads) whether it works with those there are; if not,
    // the caller runs the indices they would have taken. Either way the work is done (and must
    // not be started again) and the answer is true; fellBack() tells that it ran on fewer
    // threads, and threadsRan() how many ran at once.
    virtual bool start(ez_runable& runable, int n) = 0;
    // True when the last start could not create all its threads.
    bool fellBack() const { return lastStartFellBack.load(); }
    int threadsRan() const { return lastStartThreads.load(); }
    virtual bool am_i_starter() = 0;
    // The body of every created thread.
    virtual int starter() = 0;

protected:
    friend class c_thread_base;
    c_thread_base_overloads* hooks;
    // Threads created through c_thread_base::startThread since the counter was last cleared.
    std::atomic<int> threadsCreated{0};
    std::atomic<bool> lastStartFellBack{false};
    std::atomic<int> lastStartThreads{0};
};

class ez_group_implementation : public EasyThreadsGroup {
public:
    explicit ez_group_implementation(c_thread_base_overloads* overloads = nullptr);
    ~ez_group_implementation() override;

    int getThreadsCount() override { return threadCount.load(); }
    void initMainThread() override;
    void exitMainThread() override;
    bool spawnNewRaw(ez_runable& runable, int n) override;
    bool spawnNew(ez_runable& runable, _c_semaphore* done, int firstIndex, int n) override;
    bool start(ez_runable& runable, int n) override;
    bool am_i_starter() override;
    int starter() override;

private:
    // Creates n threads through the hooks or one at a time; returns how many were created when
    // that is known (all of them on success).
    bool createThreads(int n, int* created);

    _c_mutex groupMutex; // serialises starting
    std::atomic<pthread_t> starterThread{};
    std::atomic<bool> hasStarter{false};
    std::atomic<int> indexCounter{0};
    std::atomic<_c_semaphore*> startedSem{nullptr};
    std::atomic<_c_semaphore*> doneSem{nullptr};
    std::atomic<ez_runable*> runable{nullptr};
    std::atomic<int> threadCount{0};
    _c_semaphore startStarted, startDone, spawnStarted;
    // Opened once the thread count of a start is settled; created threads wait at it before
    // they take an index.
    _c_semaphore startGate;
    std::atomic<_c_semaphore*> gateSem{nullptr};
};

// The registry module "threads": makes and frees thread groups.
class EasyThreadsModule : public module {
public:
    void destroy() override { delete this; }
    char const* name() override { return "threads"; }
    // "API='Posix' semaphoreC mutex atomics lcpus=" and the processor count.
    char const* description(char* buffer) override;
    virtual EasyThreadsGroup* createGroup();
    // Deletes a group or other object of the module; null is ignored.
    virtual void freeObject(ez_object* object) { delete object; }
    // No platform option is accepted.
    virtual int setPlatformOption(char const* name, char const* value, void* data);
};

// Where the threads of a run wait for each other: meet() returns once every thread still in the
// run has arrived; a thread that has finished its work leaves the run, so that none waits for it.
// What a thread wrote before it met is seen by every thread after the meeting.
class ThreadMeeting {
public:
    void start(int threads);
    void meet();
    void leave();

private:
    std::mutex mutex;
    std::condition_variable met;
    int inRun = 0;
    int arrived = 0;
    std::atomic<uint64_t> round{0};
};

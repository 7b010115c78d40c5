// Threads of the windowing toolkit. Each frame, pixel frame and timer runs on
// a thread of its own: a unit of work (pgRunnable) is started on a new thread
// by the windowing base (PGBase::spawnThread), which returns once the thread
// has initialised the work; the work's owner can later wait until it stopped.
// The real window events arrive on the main thread, so a toolkit thread's
// event loop is a "fake" one that only blocks until someone breaks it.
#pragma once

#include <atomic>

#include "core/threads.h"
#include "platform/pg_object.h"

class MultBase;
class PGBase;
class PGFrame;
class PGThread;

class PGEventLoop : public PGObject {
public:
    virtual void threadInit();
    virtual void runLoop();
    virtual void breakLoop();
};

// Blocks in runLoop until breakLoop; a break before the run makes the next
// runLoop return at once.
class PGFakeEventLoop : public PGEventLoop {
public:
    explicit PGFakeEventLoop(PGThread* thread);
    ~PGFakeEventLoop() override;
    void runLoop() override;
    void breakLoop() override;

    PGThread* thread() const { return thread_; }

private:
    PGThread* thread_;
    _c_semaphore wake_;
    // Written by the breaking thread before it frees the semaphore and read by
    // the looping thread, also before its first wait: atomic, since a break can
    // come while the loop is just starting.
    std::atomic<unsigned char> running_{1};
};

class PGThread : public PGObject {
public:
    explicit PGThread(PGBase* base);
    ~PGThread() override;

    PGBase* base() const { return base_; }
    PGEventLoop* getEventLoop() const { return eventLoop_; }
    // A new frame of this thread (use count 0); the generic thread makes none.
    virtual PGFrame* createFrame();
    // Runs on the new thread before the work's init: the event loop's threadInit.
    virtual void threadInit();
    // Blocks until the work on the thread has finished run().
    void waitStop();

    _c_semaphore& startedSemaphore() { return started_; }
    _c_semaphore& stoppedSemaphore() { return stopped_; }

protected:
    void setEventLoop(PGEventLoop* loop) { pgReplace(eventLoop_, loop); }

private:
    PGBase* base_;
    _c_semaphore started_;
    _c_semaphore stopped_;
    PGEventLoop* eventLoop_ = nullptr;
};

class PGThreadWithFakeEventLoop : public PGThread {
public:
    explicit PGThreadWithFakeEventLoop(PGBase* base);
    // A frame without window system: its pixels stay in memory.
    PGFrame* createFrame() override;
};

// A unit of work for a toolkit thread.
class pgRunnable {
public:
    pgRunnable() = default;
    pgRunnable(const pgRunnable&) = delete;
    pgRunnable& operator=(const pgRunnable&) = delete;
    virtual ~pgRunnable();

    virtual void init();
    virtual void run();

    PGThread* thread() const { return thread_; }
    void setThread(PGThread* thread) { pgReplace(thread_, thread); }
    // Blocks until the work has finished run().
    void waitStop();

private:
    PGThread* thread_ = nullptr;
};

// What the thread group runs on the new thread: init, signal, run, signal.
// It lives only during spawnThread.
class pgStarter : public ez_runable {
public:
    pgStarter(EasyThreadsGroup* group, pgRunnable* runnable) : group_(group), runnable_(runnable) {}
    void run() override;

private:
    EasyThreadsGroup* group_;
    pgRunnable* runnable_;
};

// The windowing base of the platform root.
class PGBase : public PGObject {
public:
    explicit PGBase(MultBase& root);
    ~PGBase() override;

    MultBase& root() const { return root_; }
    // A new thread object; the generic base creates none.
    virtual PGThread* createThread();
    // Starts the work on a new thread; true once the work has finished init.
    virtual bool spawnThread(pgRunnable& runnable);
    // True when frames opened over this base show as windows on a screen (a display answers);
    // the generic base keeps their pixels in memory.
    virtual bool showsWindows();

    // The default thread (created by whoever needs it; holds one use).
    PGThread* defaultThread() const { return defaultThread_; }
    void setDefaultThread(PGThread* thread) { pgReplace(defaultThread_, thread); }

private:
    MultBase& root_;
    PGThread* defaultThread_ = nullptr;
};

// The windowing base of this platform: toolkit threads with fake event loops.
class PGLinuxBase : public PGBase {
public:
    explicit PGLinuxBase(MultBase& root) : PGBase(root) {}
    PGThread* createThread() override;
};

// Threads of the windowing toolkit: event loops, runnables and the threads that run them.
#include "platform/pg_thread.h"

#include "platform/mult_base.h"
#include "platform/pgui/pg_headless_frame.h"

// ---------------------------------------------------------------------------

void PGEventLoop::threadInit() {}
void PGEventLoop::runLoop() {}
void PGEventLoop::breakLoop() {}

PGFakeEventLoop::PGFakeEventLoop(PGThread* thread) : thread_(thread) {
    wake_.setup(0, 1);
}

PGFakeEventLoop::~PGFakeEventLoop() = default;

void PGFakeEventLoop::runLoop() {
    while (running_)
        wake_.alloc(1);
    // Ready to run once more.
    running_ = 1;
}

void PGFakeEventLoop::breakLoop() {
    running_ = 0;
    wake_.free(1);
}

// ---------------------------------------------------------------------------

PGThread::PGThread(PGBase* base) : base_(base) {
    started_.setup(0, 1);
    stopped_.setup(0, 1);
}

PGThread::~PGThread() {
    PGEventLoop* loop = eventLoop_;
    eventLoop_ = nullptr;
    pgDrop(loop);
}

void PGThread::threadInit() {
    if (eventLoop_) eventLoop_->threadInit();
}

PGFrame* PGThread::createFrame() {
    return nullptr;
}

void PGThread::waitStop() {
    stopped_.alloc(1);
}

PGThreadWithFakeEventLoop::PGThreadWithFakeEventLoop(PGBase* base) : PGThread(base) {
    setEventLoop(new PGFakeEventLoop(this));
}

PGFrame* PGThreadWithFakeEventLoop::createFrame() {
    return new PGHeadlessFrame(this);
}

// ---------------------------------------------------------------------------

pgRunnable::~pgRunnable() {
    PGThread* t = thread_;
    thread_ = nullptr;
    pgDrop(t);
}

void pgRunnable::init() {}
void pgRunnable::run() {}

void pgRunnable::waitStop() {
    if (thread_) thread_->waitStop();
}

void pgStarter::run() {
    // This starter ends with spawnThread, which returns once the started
    // semaphore is freed: take what is needed first. The runnable and its
    // thread object stay alive until the stopped semaphore has been freed;
    // nothing is touched after that.
    pgRunnable* runnable = runnable_;
    PGThread* thread = runnable->thread();
    thread->threadInit();
    runnable->init();
    thread->startedSemaphore().free(1);
    runnable->run();
    thread->stoppedSemaphore().free(1);
}

// ---------------------------------------------------------------------------

PGBase::PGBase(MultBase& root) : root_(root) {}

PGBase::~PGBase() {
    setDefaultThread(nullptr);
}

PGThread* PGBase::createThread() {
    return nullptr;
}

bool PGBase::spawnThread(pgRunnable& runnable) {
    PGThread* thread = createThread();
    runnable.setThread(thread);
    if (!thread) return false;
    EasyThreadsGroup* group = root_.getThreadGroup();
    if (!group) return false;
    pgStarter starter(group, &runnable);
    // Returns once the new thread has taken the starter's data.
    if (!group->spawnNew(starter, nullptr, 0, 1)) return false;
    // Until the work has finished init.
    thread->startedSemaphore().alloc(1);
    return true;
}

bool PGBase::showsWindows() {
    return false;
}

PGThread* PGLinuxBase::createThread() {
    return new PGThreadWithFakeEventLoop(this);
}

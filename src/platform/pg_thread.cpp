#include "platform/pg_thread.h"

#include <pthread.h>

#include "platform/mult_base.h"

void PGSemaphore::alloc(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    available_.wait(lock, [this, n] { return count_ >= n; });
    count_ -= n > 0 ? n : 0;
}

void PGSemaphore::free(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ += n;
    if (n < 2)
        available_.notify_one();
    else
        available_.notify_all();
}

// ---------------------------------------------------------------------------

void PGEventLoop::threadInit() {}
void PGEventLoop::runLoop() {}
void PGEventLoop::breakLoop() {}

PGFakeEventLoop::PGFakeEventLoop(PGThread* thread) : thread_(thread) {}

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

PGThread::PGThread(PGBase* base) : base_(base) {}

PGThread::~PGThread() {
    PGEventLoop* loop = eventLoop_;
    eventLoop_ = nullptr;
    pgDrop(loop);
}

void PGThread::threadInit() {
    if (eventLoop_) eventLoop_->threadInit();
}

void PGThread::waitStop() { stopped_.alloc(1); }

PGThreadWithFakeEventLoop::PGThreadWithFakeEventLoop(PGBase* base) : PGThread(base) {
    setEventLoop(new PGFakeEventLoop(this));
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
    // The runnable and its thread object stay alive until the stopped
    // semaphore has been freed; nothing is touched after that.
    PGThread* thread = runnable_->thread();
    thread->threadInit();
    runnable_->init();
    thread->startedSemaphore().free(1);
    runnable_->run();
    thread->stoppedSemaphore().free(1);
}

namespace {

void* starterEntry(void* data) {
    pgStarter starter(static_cast<pgRunnable*>(data));
    starter.run();
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------

PGBase::PGBase(MultBase& root) : root_(root) {}

PGBase::~PGBase() { setDefaultThread(nullptr); }

PGThread* PGBase::createThread() { return nullptr; }

bool PGBase::spawnThread(pgRunnable& runnable) {
    PGThread* thread = createThread();
    runnable.setThread(thread);
    if (!thread) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    int failed = pthread_create(&id, &attributes, starterEntry, &runnable);
    pthread_attr_destroy(&attributes);
    if (failed) return false;
    // Until the work has finished init.
    thread->startedSemaphore().alloc(1);
    return true;
}

PGThread* PGLinuxBase::createThread() { return new PGThreadWithFakeEventLoop(this); }

// Mutexes, counting semaphores and thread groups.
#include "core/threads.h"

#include "core/number_text.h"
#include "core/s2n.h"

#include <unistd.h>

// ---- mutex and semaphore ----

void _c_mutex::init() {
    destroy();
    pthread_mutex_init(&mutex, nullptr);
    created = true;
}

void _c_mutex::destroy() {
    if (!created) return;
    pthread_mutex_destroy(&mutex);
    created = false;
}

void _c_semaphore::setup(int initial, int maximum) {
    (void)maximum;
    destroy();
    if (pthread_cond_init(&cond, nullptr) != 0) return;
    pthread_mutex_init(&mutex, nullptr);
    count = initial;
    created = 3;
}

void _c_semaphore::destroy() {
    if (created != 3) return;
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
    created = 0;
}

void _c_semaphore::alloc(int n) {
    if (n <= 0 || created != 3) return;
    pthread_mutex_lock(&mutex);
    while (count < n) {
        // Take what is there and wait for the rest.
        n -= count;
        count = 0;
        pthread_cond_wait(&cond, &mutex);
    }
    count -= n;
    pthread_mutex_unlock(&mutex);
}

void _c_semaphore::free(int n) {
    if (created != 3) return;
    pthread_mutex_lock(&mutex);
    count += n;
    if (n < 2)
        pthread_cond_signal(&cond);
    else
        pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&mutex);
}

int _c_semaphore::value() {
    if (created != 3) return 0;
    pthread_mutex_lock(&mutex);
    int v = count;
    pthread_mutex_unlock(&mutex);
    return v;
}

// ---- thread creation ----

c_thread_base::CreateFunction c_thread_base::createThread = pthread_create;

int cpuCountFromQuery(long answer) {
    return answer >= 1 ? int(answer) : 1;
}

int c_thread_base::numberOfCPUs() {
    return cpuCountFromQuery(sysconf(_SC_NPROCESSORS_ONLN));
}

int c_thread_base::startThread(EasyThreadsGroup* group) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return 0;
    int ok = 0;
    // The same stack on every render thread, whatever the process limit says: the deepest ray
    // recursion the settings allow is measured against it.
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
        pthread_attr_setstacksize(&attr, c_thread_base::threadStackSize) == 0) {
        pthread_t thread;
        if (createThread(&thread, &attr, cocoaThreadGroupStarter, group) == 0) {
            group->threadsCreated.fetch_add(1);
            ok = 1;
        }
    }
    pthread_attr_destroy(&attr);
    return ok;
}

void* cocoaThreadGroupStarter(void* group) {
    static_cast<EasyThreadsGroup*>(group)->starter();
    return nullptr;
}

// ---- default hooks ----

void c_thread_base_overloads::threadEarlyInit(EasyThreadsGroup*) {}
void c_thread_base_overloads::threadInit(int, EasyThreadsGroup*) {}
int c_thread_base_overloads::threadExit(int, EasyThreadsGroup*) {
    return 0;
}

bool c_thread_base_overloads::threadStartGroup(EasyThreadsGroup* group, int n) {
    for (int i = 0; i < n; i++)
        if (!c_thread_base::startThread(group)) return false;
    return true;
}

bool c_thread_base_overloads::threadStart(EasyThreadsGroup* group) {
    return c_thread_base::startThread(group) != 0;
}

void c_thread_base_overloads::threadReleaseGroup(EasyThreadsGroup*) {}
void c_thread_base_overloads::threadMainProcess(EasyThreadsGroup*, int) {}

// ---- the group ----

ez_group_implementation::ez_group_implementation(c_thread_base_overloads* overloads)
    : EasyThreadsGroup(overloads) {
    groupMutex.init();
}

ez_group_implementation::~ez_group_implementation() = default;

void ez_group_implementation::initMainThread() {
    if (hooks) hooks->threadMainProcess(this, 1);
}

void ez_group_implementation::exitMainThread() {
    if (hooks) hooks->threadMainProcess(this, 0);
}

bool ez_group_implementation::am_i_starter() {
    return hasStarter.load() && pthread_equal(starterThread.load(), pthread_self());
}

bool ez_group_implementation::createThreads(int n, int* created) {
    threadsCreated.store(0);
    bool ok = true;
    if (hooks) {
        ok = hooks->threadStartGroup(this, n);
    } else {
        for (int i = 0; i < n && ok; i++)
            ok = c_thread_base::startThread(this) != 0;
    }
    // Threads a host creates by its own means are only known to exist when it reports success.
    *created = ok ? n : threadsCreated.load();
    return ok;
}

bool ez_group_implementation::spawnNewRaw(ez_runable& r, int n) {
    groupMutex.lock();
    runable.store(&r);
    int created = 0;
    bool ok = createThreads(n, &created);
    groupMutex.unlock();
    return ok;
}

bool ez_group_implementation::spawnNew(ez_runable& r, _c_semaphore* done, int firstIndex, int n) {
    if (n <= 0) return true;
    groupMutex.lock();
    indexCounter.store(firstIndex);
    spawnStarted.setup(0, n);
    startedSem.store(&spawnStarted);
    doneSem.store(done);
    runable.store(&r);
    int created = 0;
    bool ok = createThreads(n, &created);
    // Every created thread has read what it needs once it has signalled.
    spawnStarted.alloc(created);
    startedSem.store(nullptr);
    doneSem.store(nullptr);
    runable.store(nullptr);
    spawnStarted.destroy();
    groupMutex.unlock();
    return ok;
}

bool ez_group_implementation::start(ez_runable& r, int n) {
    if (n < 1) n = 1;
    starterThread.store(pthread_self());
    hasStarter.store(true);
    threadCount.store(n);
    if (n == 1) {
        lastStartThreads.store(1);
        r.run(0);
        threadCount.store(0);
        lastStartFellBack.store(false);
        return true;
    }

    groupMutex.lock();
    indexCounter.store(1);
    initMainThread();
    startStarted.setup(0, n);
    startDone.setup(0, n);
    startGate.setup(0, n);
    startedSem.store(&startStarted);
    doneSem.store(&startDone);
    gateSem.store(&startGate);
    runable.store(&r);
    int created = 0;
    bool ok = createThreads(n - 1, &created);
    // Wait until the created threads hold their index, runable and semaphores: from here on the
    // published fields may change (a run may spawn further threads on this group).
    startStarted.alloc(created);
    startedSem.store(nullptr);
    doneSem.store(nullptr);
    gateSem.store(nullptr);
    runable.store(nullptr);
    groupMutex.unlock();

    // Nothing has run yet: a runable that works with the threads there are is resized now.
    int together = n;
    if (created < n - 1 && r.fewerThreads(created + 1)) together = created + 1;
    threadCount.store(together);
    lastStartThreads.store(created + 1);
    startGate.free(created);

    r.run(0);
    // The created threads hold the indices 1..created; when the runable needs every index, the
    // caller runs those that no thread took, so that each index still runs exactly once.
    for (int i = created + 1; i < together; i++)
        r.run(i);

    startDone.alloc(created);
    threadCount.store(0);
    exitMainThread();
    if (hooks) hooks->threadReleaseGroup(this);
    startStarted.destroy();
    startDone.destroy();
    startGate.destroy();
    lastStartFellBack.store(!ok);
    return true;
}

int ez_group_implementation::starter() {
    c_thread_base_overloads* h = hooks;
    if (h) h->threadEarlyInit(this);
    int index = indexCounter.fetch_add(1); // the value before the add
    // Read everything before signalling: the starting thread may clear it afterwards.
    _c_semaphore* started = startedSem.load();
    _c_semaphore* done = doneSem.load();
    _c_semaphore* gate = gateSem.load();
    ez_runable* r = runable.load();
    if (h) h->threadInit(index, this);
    if (started) started->free(1);
    // A start's threads wait until its thread count is settled.
    if (gate) gate->alloc(1);
    if (r) r->run(index);
    if (done) done->free(1);
    if (h) return h->threadExit(index, this);
    return 0;
}

// ---- the module ----

char const* EasyThreadsModule::description(char* buffer) {
    s2n_strcpy(buffer, "API='Posix' semaphoreC mutex atomics lcpus=");
    s2n_numcat(c_thread_base::numberOfCPUs(), buffer);
    return buffer;
}

EasyThreadsGroup* EasyThreadsModule::createGroup() {
    return new ez_group_implementation();
}

int EasyThreadsModule::setPlatformOption(char const*, char const*, void*) {
    return 0;
}

// ---- meetings ----

void ThreadMeeting::start(int threads) {
    std::lock_guard<std::mutex> lock(mutex);
    inRun = threads;
    arrived = 0;
}

void ThreadMeeting::meet() {
    uint64_t mine;
    {
        std::lock_guard<std::mutex> lock(mutex);
        mine = round.load(std::memory_order_relaxed);
        if (++arrived >= inRun) {
            arrived = 0;
            round.store(mine + 1, std::memory_order_release);
            met.notify_all();
            return;
        }
    }
    // Threads that share one piece of work arrive close together: a short spin spares most of
    // them the sleep and the wake-up.
    for (int i = 0; i < 1000; i++) {
        if (round.load(std::memory_order_acquire) != mine) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::unique_lock<std::mutex> lock(mutex);
    met.wait(lock, [&] { return round.load(std::memory_order_relaxed) != mine; });
}

void ThreadMeeting::leave() {
    std::lock_guard<std::mutex> lock(mutex);
    --inRun;
    // The threads waiting may now be all that remain.
    if (arrived > 0 && arrived >= inRun) {
        arrived = 0;
        round.fetch_add(1, std::memory_order_release);
        met.notify_all();
    }
}

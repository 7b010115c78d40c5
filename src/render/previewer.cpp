// The interactive previewer: renders every view with a preview mode on its own threads, coarse
// to fine, pausing, resuming and stopping whenever the scene changes.
#include "render/previewer.h"

#include <climits>
#include <new>

#include "core/thread_info.h"
#include "scene/render_host.h"
#include "render/animated_scene_calls.h"
#include "shapes/ray_root.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "sampling/scene_maintance.h"

// ---- Modes

bool PvMode::interrupted() {
    return previewer && previewer->interrupted();
}

void PvMode::setView(RenderView* v) {
    view = v;
    previewer = v ? &v->scene().previewer() : nullptr;
}

int PvMode::myThreads() {
    return view ? view->scene().threads() : 1;
}

bool PvMode::initStart() {
    if (!view) return false;
    if (pendingBits & (2 | 4 | 8)) view->recreateViewShaders();
    if (pendingBits & 4) {
        view->openPreview();
        if (!view->preview.opened()) return false;
    }
    return true;
}

// ---- Conditions

Previewer::InterruptLevelTimeCondition::InterruptLevelTimeCondition(PvMode* m, int lvl, uint32_t milliseconds,
                                                                    Scene const& sc)
    : mode(m), level(lvl > 5 ? 5 : lvl), deadline(0), scene(sc) {
    if (milliseconds) {
        deadline = sc.instance().clock() + milliseconds;
        // 0 means no deadline.
        if (!deadline) deadline = 1;
    }
}

bool Previewer::InterruptLevelTimeCondition::interrupted() {
    if (deadline && static_cast<int32_t>(scene.instance().clock() - deadline) < 0) return false;
    // Without a mode there is no level to wait for: only the time counts.
    return !mode || mode->status() >= level;
}

// ---- Previewer

namespace {
// The previewer whose process this thread runs, if any: that thread never waits for itself.
thread_local Previewer const* processOfThisThread = nullptr;
} // namespace

Previewer::Previewer(Scene& sc) : group(sc.instance().threadGroup()), scene(sc) {
    processMutex.init();
    finished.setup(0, INT_MAX);
    restart.setup(0, INT_MAX);
    resume.setup(0, INT_MAX);
    barrierA.setup(0, INT_MAX);
    barrierB.setup(0, INT_MAX);
    barrierC.setup(0, INT_MAX);
}

Previewer::~Previewer() {
    freeModes();
    if (Process* p = process_.exchange(nullptr)) p->release();
}

void Previewer::freeModes() {
    delete[] modes;
    modes = nullptr;
}

template <class F> void Previewer::forEachMode(F f) {
    scene.forEachView([&](RenderView* v) {
        if (PvMode* m = v->previewMode()) f(m);
    });
}

bool Previewer::setInterrupt(int state, Interruptable* condition) {
    if (state == interruptState.load()) return false;
    interruptable.store(condition);
    interruptState.store(state);
    return true;
}

bool Previewer::interrupted() {
    if (interruptState.load() == requestNone) return false;
    Interruptable* condition = interruptable.load();
    return condition ? condition->interrupted() : true;
}

bool Previewer::start(Interruptable* condition) {
    // In animation mode the previews show the animated scene at its current time.
    if (flags.load() & flagAnimation) {
        if (modeCount_ < 0) {
            int count = 0;
            forEachMode([&](PvMode*) { count++; });
            modeCount_ = count;
        }
        if (modeCount_ > 0)
            if (AnimSceneLW* animated = scene.instance().ascene())
                if (const AnimatedSceneCalls* calls = animatedSceneCalls())
                    calls->update(*animated, scene, true);
    }
    return startNoAnim(condition);
}

bool Previewer::startNoAnim(Interruptable* condition) {
    if (runState_.load() == running) {
        restart.free(threads_);
        return true;
    }
    // The modes set up their views, and the finished semaphore is made anew below.
    joinProcess();
    uint32_t bits = pendingBits_;
    int count = 0;
    forEachMode([&](PvMode* m) {
        m->pendingBits |= bits;
        count++;
    });
    pendingBits_ = 0;
    modeCount_ = count;
    if (count == 0) return true;
    scene.instance().previewsStarted.fetch_add(1, std::memory_order_relaxed);

    freeModes();
    modes = new (std::nothrow) PvMode*[static_cast<size_t>(count)];
    if (!modes) return false;
    int n = 0;
    forEachMode([&](PvMode* m) { modes[n++] = m; });
    flags.fetch_and(~flagMaintenance);
    currentLevel_ = INT_MAX;
    for (int i = 0; i < count; i++) {
        if (!modes[i]->initStart()) {
            freeModes();
            return false;
        }
        if (modes[i]->level < currentLevel_) currentLevel_ = modes[i]->level;
    }

    int old = runState_.load();
    runState_.store(running);
    interruptable.store(condition);
    interruptState.store(condition ? requestInCaller : requestNone);
    command.store(condition ? commandGoOnInCaller : commandGoOn);
    if (old == paused) {
        resume.free(threads_);
        return true;
    }

    int wanted = 1;
    for (int i = 0; i < count; i++)
        if (modes[i]->myThreads() > wanted) wanted = modes[i]->myThreads();
    barrierA.setup(0, INT_MAX);
    barrierB.setup(0, INT_MAX);
    barrierC.setup(0, INT_MAX);
    idleCount.store(0);
    finished.setup(0, INT_MAX);
    resume.setup(0, INT_MAX);
    restart.setup(0, INT_MAX);
    if (!condition) flags.fetch_and(~flagHeld);
    // Threads are made one at a time, and each waits at the resume semaphore until the round size
    // is known: a thread that cannot be made only makes the run smaller.
    int first = condition ? 1 : 0;
    int created = 0;
    for (int i = first; i < wanted && group; i++) {
        if (!group->spawnNew(*this, &finished, i, 1)) break;
        created++;
    }
    threads_ = roundThreads = first + created;
    if (threads_ == 0) {
        runState_.store(stopped);
        freeModes();
        return false;
    }
    resume.free(created);
    if (condition) {
        // Thread 0 is the caller's; it returns once the condition holds or every stage is done,
        // and the other threads end at the same barrier.
        runPreviewers(0);
        finished.alloc(created);
        runState_.store(stopped);
        threads_ = 0;
        freeModes();
    }
    return true;
}

void Previewer::notifyProcess(int mode) {
    // A use is held while the process is asked: its thread may end and let go of it meanwhile.
    processMutex.lock();
    Process* p = process_.load();
    if (p) p->addUse();
    processMutex.unlock();
    if (p) {
        bool goesOn = p->sceneNotify(flags.load(), mode);
        p->release();
        if (goesOn) return;
    }
    // Ending, or already unlinked: its thread may still be in the process's exit.
    joinProcess();
}

void Previewer::joinProcess() {
    if (processOfThisThread == this || !processThread_) return;
    // The thread gives its unit of the finished semaphore once it has let go of the process.
    finished.alloc(1);
    processThread_ = false;
}

void Previewer::stop() {
    if (threads_ == 0) {
        // No preview threads: only a process may run, or be ending.
        notifyProcess(notifyStop);
        return;
    }
    if (runState_.load() == running && interruptState.load() == requestPause) {
        finished.alloc(threads_);
        runState_.store(paused);
        freeModes();
    }
    if (runState_.load() == paused) {
        // The threads must run to see the stop.
        startNoAnim(nullptr);
        if (runState_.load() == paused) {
            // No mode could start again: the threads resume over an empty table.
            modeCount_ = 0;
            interruptable.store(nullptr);
            interruptState.store(requestNone);
            command.store(commandGoOn);
            runState_.store(running);
            resume.free(threads_);
        }
    }
    interruptable.store(nullptr);
    interruptState.store(requestStop);
    restart.free(threads_);
    finished.alloc(threads_);
    runState_.store(stopped);
    threads_ = 0;
    freeModes();
}

void Previewer::sceneNotify(uint32_t bits, int mode, Interruptable* condition) {
    pendingBits_ |= bits;
    if (mode == notifyStopAndHold) {
        flags.fetch_or(flagHeld);
        mode = notifyStop;
    }
    bool wait = mode == notifyPause;
    if (mode == notifyPauseNoWait) mode = notifyPause;
    if (threads_ == 0) {
        // No preview threads: the process, when one runs, decides; the change waits for the
        // thread of one that ends or has ended.
        notifyProcess(mode == notifyPause ? 0 : 1);
        return;
    }
    int state = runState_.load();
    if (mode == notifyPause && state != running) return;
    if (mode == notifyStop && state == stopped) return;
    if (mode == notifyStop) {
        stop();
        return;
    }
    if (interruptState.load() != requestPause) {
        interruptable.store(condition);
        interruptState.store(requestPause);
        restart.free(threads_);
    }
    if (wait) {
        finished.alloc(threads_);
        runState_.store(paused);
        freeModes();
    }
}

bool Previewer::iterative(Interruptable* condition, int n) {
    (void)n;
    sceneNotify(0, notifyStopAndHold, nullptr);
    bool started = start(condition);
    runState_.store(stopped);
    return started;
}

bool Previewer::autoRestartNow() {
    uint32_t f = flags.load();
    if ((f & flagAutoRestart) && !(f & flagHeld)) return start(nullptr);
    return true;
}

bool Previewer::startProcess(Process* p) {
    // The previous process or preview threads end first: they use the semaphores set up below
    // and the scene this process renders.
    stop();
    modeCount_ = 0;
    p->addUse();
    processMutex.lock();
    Process* old = process_.exchange(p);
    processMutex.unlock();
    if (old) old->release();
    p->previewer.store(this);
    p->init();
    finished.setup(0, INT_MAX);
    runState_.store(running);
    interruptable.store(nullptr);
    interruptState.store(requestNone);
    command.store(commandGoOn);
    // Without a thread the process runs here.
    if (group && group->spawnNew(*this, &finished, 0, 1))
        processThread_ = true;
    else
        run(0);
    return true;
}

void Previewer::run(int threadIndex) {
    if (Process* p = process_.load()) {
        processOfThisThread = this;
        p->run();
        p->previewer.store(nullptr);
        // Unlinked before the state says stopped, so that threads of a later start never meet it.
        processMutex.lock();
        process_.compare_exchange_strong(p, nullptr);
        processMutex.unlock();
        runState_.store(stopped);
        p->exit();
        p->release();
        processOfThisThread = nullptr;
        return;
    }
    resume.alloc(1);
    runPreviewers(threadIndex);
}

void Previewer::barrier() {
    int arrived = idleCount.fetch_add(1) + 1;
    if (arrived != roundThreads) {
        barrierA.alloc(1);
        barrierB.free(1);
        barrierC.alloc(1);
        return;
    }
    idleCount.store(0);
    barrierA.free(roundThreads - 1);
    barrierB.alloc(roundThreads - 1);
    int was = command.load();
    if (interrupted()) {
        command.store(was == commandGoOnInCaller ? static_cast<int>(commandEnd) : interruptState.load());
    } else {
        bool more = false;
        for (int i = 0; i < modeCount_; i++)
            more = modes[i]->initNextStage() || more;
        currentLevel_++;
        // With every stage done nothing can bring a pending pause's condition closer but time,
        // and the caller waits for the threads to pause: they pause now.
        if (!more)
            command.store(was == commandGoOnInCaller              ? commandEnd
                          : interruptState.load() == requestPause ? commandPause
                                                                  : commandWait);
    }
    barrierC.free(roundThreads - 1);
}

void Previewer::runPreviewers(int threadIndex) {
    SceneMaintanceKeeper keeper;
    int renderThreads = scene.threads();
    if ((flags.load() & flagMaintenance) && threadIndex < renderThreads)
        keeper.init(threadIndex, &scene, roundThreads < renderThreads ? roundThreads : renderThreads);
    RayRoot root;
    static_cast<ThreadInfo&>(root) = ThreadInfo(threadIndex, scene);
    for (;;) {
        root.init(scene);
        bool worked = false;
        int n = modeCount_;
        for (int i = 0; i < n; i++) {
            PvMode* m = modes[(threadIndex + i) % n];
            if (m->level == currentLevel_ && threadIndex < m->myThreads()) worked = m->run(root) || worked;
        }
        if (worked) {
            // The command belongs to the end of a round without work: a thread that worked goes on.
            if (keeper.need()) keeper.doAll();
            continue;
        }
        barrier();
        if (keeper.need()) keeper.doAll();
        switch (command.load()) {
        case commandGoOn:
        case commandGoOnInCaller:
            break;
        case commandPause:
            finished.free(1);
            resume.alloc(1);
            break;
        case commandEnd:
            return;
        default:
            restart.alloc(1);
            break;
        }
    }
}

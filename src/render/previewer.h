// The interactive previewer: on threads of its own it renders every view that has a preview mode,
// coarsely first and finer in stages, and it pauses, resumes and stops that work whenever the
// scene is about to change. The same thread machinery runs one asynchronous render process on a
// single thread.
//
// The scene-building thread calls start, stop, sceneNotify and startProcess; preview threads run
// run(threadIndex). Every hand-off goes through the semaphores and the idle count: the scene is
// changed only after every preview thread has paused or ended.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/threads.h"
#include "core/interruptable.h"

class Scene;
class RenderView;
class Previewer;
struct RayRoot;

// How one view is previewed. Levels are the stages of the preview: every mode at the previewer's
// current level runs in a round; when a round finds no work anywhere, the modes move on to their
// next stage together.
class PvMode : public Interruptable {
public:
    explicit PvMode(uint32_t flags) : flags(flags) {}
    PvMode(PvMode const&) = delete;
    PvMode& operator=(PvMode const&) = delete;
    ~PvMode() override = default;

    // Asks the previewer.
    bool interrupted() override;
    // How far the preview has come (what the condition of an in-caller run looks at).
    virtual int status() { return 0; }
    // Binds the mode to the view and to the scene's previewer.
    virtual void setView(RenderView* v);
    virtual const char* name() = 0;
    // Preview threads that take part in this mode: the render thread count.
    virtual int myThreads();
    // Prepares a start from the pending notification bits; false when the mode cannot start.
    // The base: shaders recreated for bits 2, 4 and 8; bit 4 opens the view's preview, which must
    // then be open.
    virtual bool initStart();
    // One round of work on a preview thread; true when there was work.
    virtual bool run(RayRoot& root) {
        (void)root;
        return false;
    }
    // Moves to the next stage; false when there is none.
    virtual bool initNextStage() { return false; }

    Previewer* previewer = nullptr;
    RenderView* view = nullptr;
    float weight = 1.0f;
    // What changed since the last start; all bits at first, so that the first start prepares
    // everything.
    uint32_t pendingBits = 0xFFFFFFFFu;
    uint32_t flags;
    int32_t level = 0;
};

// The owning slot of a view's preview mode.
class PvModeSlot {
public:
    PvModeSlot() = default;
    PvModeSlot(PvModeSlot const&) = delete;
    PvModeSlot& operator=(PvModeSlot const&) = delete;
    ~PvModeSlot() { delete mode; }
    // Deletes the previous mode and keeps this one.
    void set(PvMode* m) {
        if (m == mode) return;
        delete mode;
        mode = m;
    }
    PvMode* mode = nullptr;
};

class Previewer : public ez_runable, public Interruptable {
public:
    // Run states.
    enum : int32_t { stopped = 0, paused = 1, running = 2 };
    // Requests (the interrupt state).
    enum : int32_t { requestNone = 0, requestPause = 1, requestStop = 2, requestInCaller = 4 };
    // What the threads do after a round.
    enum : int32_t {
        commandGoOn = 0,
        commandPause = 1,
        commandEnd = 2,
        commandWait = 3,
        commandGoOnInCaller = 4
    };
    // Flags.
    enum : uint32_t { flagAutoRestart = 1, flagHeld = 2, flagMaintenance = 4, flagAnimation = 8 };
    // Notify modes of sceneNotify.
    enum : int32_t { notifyPause = 0, notifyStop = 1, notifyStopAndHold = 2, notifyPauseNoWait = 3 };

    // An asynchronous render process that the previewer runs on one thread of its own.
    class Process {
    public:
        Process() = default;
        Process(Process const&) = delete;
        Process& operator=(Process const&) = delete;
        virtual ~Process() = default;

        virtual void run() = 0;
        // The scene is about to change (mode 0 pause, 1 stop); true when the process goes on,
        // false when its thread ends (it then gives one unit of the previewer's finished
        // semaphore, as every ending preview thread does).
        virtual bool sceneNotify(uint32_t flags, int mode) = 0;
        virtual void init() {}
        virtual void exit() {}

        void addUse() { useCount.fetch_add(1); }
        // The last use deletes the process.
        void release() {
            if (useCount.fetch_sub(1) == 1) delete this;
        }

        std::atomic<int> useCount{1};
        std::atomic<Previewer*> previewer{nullptr};
        RenderView* view = nullptr;
    };

    // True once the watched mode's status reaches a level (at most 5), but not before the
    // deadline, when there is one. Without a mode only the deadline counts.
    class InterruptLevelTimeCondition : public Interruptable {
    public:
        InterruptLevelTimeCondition(PvMode* mode, int level, uint32_t milliseconds, Scene const& scene);
        bool interrupted() override;

        PvMode* mode;
        int32_t level;
        uint32_t deadline; // 0: none
        Scene const& scene;
    };

    explicit Previewer(Scene& scene);
    Previewer(Previewer const&) = delete;
    Previewer& operator=(Previewer const&) = delete;
    // Does not end running threads: the previewer is stopped first.
    ~Previewer() override;

    void run(int threadIndex) override;
    // In animation mode, the animated scene would be updated first; then startNoAnim.
    virtual bool start(Interruptable* condition);
    // Starts, resumes or restarts the preview; false when a mode cannot start or no thread could
    // be created. With a condition, the caller's thread is thread 0 of the run, which returns
    // once the condition holds or every stage is done.
    bool startNoAnim(Interruptable* condition);
    // Ends every preview thread and waits for them.
    void stop();
    // Collects the bits, then pauses (0), stops (1), stops and holds (2) or asks for a pause
    // without waiting (3).
    void sceneNotify(uint32_t bits, int mode, Interruptable* condition);
    virtual void pauseSignalSendButDontWait() { sceneNotify(0, notifyPauseNoWait, nullptr); }
    // Stops and holds, then runs the preview in the caller's thread until the condition holds.
    bool iterative(Interruptable* condition, int n);
    // Starts again unless auto restart is off or the preview is held.
    virtual bool autoRestartNow();
    // Ends what runs, then runs the process on one thread; the previewer takes one use of it.
    bool startProcess(Process* process);
    bool setInterrupt(int state, Interruptable* condition);
    bool interrupted() override;

    // The body of a preview thread.
    void runPreviewers(int threadIndex);

    int runState() const { return runState_.load(); }
    int modeCount() const { return modeCount_; }
    // The views changed: count the modes again at the next start.
    void viewsChanged() { modeCount_ = -1; }
    int threads() const { return threads_; }
    int currentLevel() const { return currentLevel_; }
    uint32_t pendingBits() const { return pendingBits_; }
    Process* process() const { return process_.load(); }

    int32_t refreshDelay = 20;
    std::atomic<uint32_t> flags{flagAutoRestart};

private:
    void freeModes();
    // Asks the running process, if any, whether it goes on (mode 0 pause, 1 stop); waits for
    // its thread when it ends or has ended.
    void notifyProcess(int mode);
    // Waits until the thread of the last process has ended, unless called on that thread.
    void joinProcess();
    // The end of a round that found no work: the last thread to arrive decides what comes next.
    void barrier();
    // Visits every view of the scene that has a mode.
    template <class F> void forEachMode(F f);

    EasyThreadsGroup* group;
    Scene& scene;
    PvMode** modes = nullptr;
    std::atomic<Process*> process_{nullptr};
    // Guards taking a use of the process against its thread letting go of it.
    _c_mutex processMutex;
    // A process thread was started and not yet waited for (scene-building thread only).
    bool processThread_ = false;
    _c_semaphore finished, restart, resume;
    _c_semaphore barrierA, barrierB, barrierC;
    std::atomic<int32_t> idleCount{0};
    int32_t roundThreads = 0;
    std::atomic<int32_t> runState_{stopped};
    std::atomic<Interruptable*> interruptable{nullptr};
    std::atomic<int32_t> interruptState{requestNone};
    std::atomic<int32_t> command{commandGoOn};
    int32_t modeCount_ = 0;
    uint32_t pendingBits_ = 0;
    int32_t threads_ = 0;
    int32_t currentLevel_ = 0;
};

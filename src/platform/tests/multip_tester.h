// The platform layer's diagnostic tests, run by number from the script's platform command:
// text output, clock and wait, threads, text input, and the window tests (pixel frames,
// toolkit frames, gadgets). Output goes to the given stream; 1 means passed (or not
// applicable), 0 failed.
#pragma once

class EasyThreadsGroup;
class MultBase;
class PGTextStream;
class PGThread;

class MultipTester {
public:
    // root: the platform root to test (the process's root when null).
    MultipTester(PGTextStream& out, EasyThreadsGroup& group, MultBase* root = nullptr);

    // Prints "### t=<id> <title>" and runs the test; id 0 runs all of them.
    int test(int id);

    int outstream();
    int timing();
    int instream();
    int animPlotClip();
    int openClosePX();
    int frames();
    int gadgets();

    MultBase* root() const { return root_; }

private:
    // The windowing base's default thread, created on first use.
    PGThread* defaultThread();
    // Runs the default thread's event loop until a window breaks it, or until the stream
    // reports an interrupt (Control-C), so that no window test waits forever.
    void runLoopInterruptible(PGThread* thread);

    PGTextStream& out_;
    EasyThreadsGroup& group_;
    MultBase* root_;
};

// The thread test: creation, mutex, semaphore and the thread group's parallel start.
int MultipThreadsTest(PGTextStream& out, EasyThreadsGroup& group, MultBase* root = nullptr);

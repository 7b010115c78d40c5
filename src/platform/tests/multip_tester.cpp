// The platform layer's diagnostic tests: text output, timing, threads, text input and windows.
#include "platform/tests/multip_tester.h"

#include <atomic>

#include "core/threads.h"
#include "platform/mult_base.h"
#include "platform/pg_string.h"
#include "platform/text_stream.h"

namespace {

struct TestInfo {
    int id;
    char const* title;
};
// An id must be listed here and also have a case in test(). Ids missing from the table return 1
// without output, so the full run can simply count through 1 to 200.
const TestInfo tests[] = {
    {10, "Output stream test."},
    {20, "Clock and wait test."},
    {30, "Threads creation and synchronization."},
    {50, "Plot/Copy/Text/Anim test. Close window to continue."},
    {55, "Open/close stress test."},
    {60, "Frames and events test. Close any window to continue."},
    {140, "Input stream test."},
    {165, "Gadgets test. Close any window to continue."},
};

} // namespace

MultipTester::MultipTester(PGTextStream& out, EasyThreadsGroup& group, MultBase* root)
    : out_(out), group_(group), root_(root ? root : MultNativeBase()) {}

int MultipTester::test(int id) {
    if (id == 0) {
        out_ << "--- Multiplatform implementation tests" << pgtsEndLine;
        // Results are combined with a bitwise and, so the remaining tests still run after a
        // failure. Bit 0 alone counts: a test returning 2 would turn 1 into 0.
        int result = 1;
        for (int i = 1; i <= 200; ++i)
            result &= test(i);
        return result;
    }
    for (TestInfo const& t : tests) {
        if (t.id != id) continue;
        out_ << "### t=" << id << " " << t.title << pgtsEndLine;
        switch (id) {
        case 10:
            return outstream();
        case 20:
            return timing();
        case 30:
            return MultipThreadsTest(out_, group_, root_);
        case 50:
            return animPlotClip();
        case 55:
            return openClosePX();
        case 60:
            return frames();
        case 140:
            return instream();
        case 165:
            return gadgets();
        default:
            return 1;
        }
    }
    return 1;
}

int MultipTester::outstream() {
    out_ << "    i=" << 4 << " f=" << 16.0f / 17.0f << " d=" << 18.0 / 19.0
         << " s=" << (root_ ? root_->name() : "") << pgtsEndLine;
    // Falls by a fifth per step from 1e10 and stops at 1 or below, which gives 104 lines.
    for (double v = 1e10; v > 1; v *= 0.8)
        out_ << "   line=" << v << pgtsFlush;
    out_ << "    done" << pgtsEndLine;
    return 1;
}

int MultipTester::timing() {
    if (!root_) return 1;
    const uint32_t start = root_->clock();
    if (start == 0xffffffffu) {
        out_ << "!!! Clock not implemented" << pgtsEndLine;
    } else {
        // The unsigned difference stays right when the clock wraps: from 0xfffffff0 to 0x10 it
        // gives 32.
        for (uint32_t elapsed = 0; elapsed < 3000 && !out_.interrupted(); elapsed = root_->clock() - start)
            out_ << "    clock=" << float(elapsed * 0.001) << pgtsFlush;
    }
    const uint32_t before = root_->clock();
    // 3 x 10 waits of 100 ms should take 3000 ms; up to 3300 is accepted, as the output between
    // the waits takes time too.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 10; ++b) {
            root_->wait(100);
            out_ << "    wait a=" << a << " b=" << b << pgtsFlush;
        }
    const int waited = int(root_->clock() - before);
    if (waited < 3000)
        out_ << "!!! Wait too fast! waited=" << waited << " shouldWait=" << 3000 << pgtsEndLine;
    else if (waited > 3300)
        out_ << "**! Wait too slow? waited=" << waited << " shouldWait=" << 3000 << pgtsEndLine;
    else
        out_ << "    Wait OK." << pgtsEndLine;
    return 1;
}

int MultipTester::instream() {
    pgString line;
    if (out_.getLine(line, ">>> enter some text>")) {
        out_ << "    line=" << (line.get() ? line.get() : "") << pgtsEndLine;
        return 1;
    }
    out_ << "!!! Input stream not implemented" << pgtsEndLine;
    return 0;
}

// ---------------------------------------------------------------------------
// Threads

namespace {

// State shared by the thread tests. The count n shows progress to pollFor() and is set back to 0
// before the mutex and semaphore tests; work is touched only under the mutex. The semaphore must
// be set up before its test.
struct SharedRecord {
    std::atomic<int32_t> n{0}; // changed under the mutex, read by the polling thread without it
    int32_t work = 0;
    _c_mutex mutex;
    _c_semaphore semaphore;
    SharedRecord() { mutex.init(); }
};

struct MultipBasicTest : ez_runable {
    SharedRecord& s;
    explicit MultipBasicTest(SharedRecord& r) : s(r) {}
    void run() override { s.n = 1; }
};

// Each pass adds 1000 to work and takes 1000 off again, so whoever gets the mutex must find 0 and
// leave 0. If two threads were inside together, one could see another value.
struct MultipBasicMutexTest : ez_runable {
    SharedRecord& s;
    explicit MultipBasicMutexTest(SharedRecord& r) : s(r) {}
    void run() override {
        bool wrong = false;
        for (int pass = 0; pass < 1000; ++pass) {
            s.mutex.lock();
            // Volatile makes the compiler perform each read and write; otherwise it could fold
            // both loops away and leave nothing to collide.
            volatile int32_t* work = &s.work;
            const int32_t noted = *work;
            for (int i = 0; i < 1000; ++i)
                *work = *work + 1;
            for (int i = 0; i < 1000; ++i)
                *work = *work - 1;
            if (noted != 0 || *work != 0) wrong = true;
            s.mutex.unlock();
        }
        // Only a thread that saw no collision counts itself, so n reaches the number of threads
        // only if all of them passed.
        if (!wrong) {
            s.mutex.lock();
            // This is a separate load and store even on an atomic, so the mutex is what keeps
            // increments from being lost.
            s.n = s.n + 1;
            s.mutex.unlock();
        }
    }
};

// Counts itself in, blocks on the semaphore, then counts itself out. So n equals the thread count
// while all are held, and 0 once all were let through.
struct MultipBasicSemaphoreTest : ez_runable {
    SharedRecord& s;
    explicit MultipBasicSemaphoreTest(SharedRecord& r) : s(r) {}
    void run() override {
        s.mutex.lock();
        s.n = s.n + 1;
        s.mutex.unlock();
        s.semaphore.alloc(1);
        s.mutex.lock();
        s.n = s.n - 1;
        s.mutex.unlock();
    }
};

struct MultipEZTest : ez_runable {
    PGTextStream& out;
    _c_mutex mutex;
    explicit MultipEZTest(PGTextStream& o) : out(o) { mutex.init(); }
    void run(int index) override {
        // Held for the whole line, so that output from several threads does not mix. Index 3
        // prints three dashes and a star.
        mutex.lock();
        out << "    ";
        for (int i = 0; i < index; ++i)
            out << "-";
        out << "*" << pgtsEndLine;
        mutex.unlock();
    }
};

// Polls n every 100 ms of the clock until it is `want`; false after 320 checks without a
// change, or when the stream reports an interrupt.
bool pollFor(PGTextStream& out, MultBase& root, SharedRecord& s, int32_t want) {
    int32_t last = s.n;
    for (int checks = 0; checks < 320;) {
        root.waitEvery(100);
        const int32_t n = s.n;
        if (n == want) return true;
        if (n != last) {
            last = n;
            // Any change starts the count again, so slow progress is tolerated; only about 32
            // seconds (320 x 100 ms) without movement fail.
            checks = 0;
        } else {
            ++checks;
        }
        out << "    waiting=" << checks << " n=" << int(n) << pgtsFlush;
        if (out.interrupted()) return false;
    }
    return false;
}

// Starts `count` threads on the runable, one by one; each frees one unit of done at its end.
bool startEach(EasyThreadsGroup& group, ez_runable& work, _c_semaphore& done, int count, int& started) {
    bool all = true;
    for (int i = 0; i < count; ++i) {
        // Goes on after a failed spawn and adds only real starts to the caller's total, which has
        // to match the units that done will receive.
        if (group.spawnNew(work, &done, 0, 1))
            ++started;
        else
            all = false;
    }
    return all;
}

} // namespace

int MultipThreadsTest(PGTextStream& out, EasyThreadsGroup& group, MultBase* rootGiven) {
    MultBase* root = rootGiven ? rootGiven : MultNativeBase();
    const int limit = c_thread_base::maxThreads();
    out << "    Cores       = " << c_thread_base::numberOfCPUs() << pgtsEndLine;
    out << "    Max threads = " << limit << pgtsEndLine;
    if (limit <= 1 || !root) {
        out << "!!! Max threads == 1" << pgtsEndLine;
        return 0;
    }
    SharedRecord s;
    // Every started thread frees one unit when it has left its work; the test waits for all
    // of them before the shared record goes.
    _c_semaphore done;
    // At most 1 + 100 + 10 = 111 threads report here: one basic, then the mutex and the semaphore
    // threads.
    done.setup(0, 1 << 20);
    int started = 0;
    bool passed = true;

    MultipBasicTest basic(s);
    if (!startEach(group, basic, done, 1, started)) {
        out << "!!! Thread failed to create" << pgtsEndLine;
        passed = false;
    }
    if (pollFor(out, *root, s, 1)) {
        out << "    Thread creation and start test passed." << pgtsEndLine;
    } else {
        out << "!!! Thread failed to start (" << int(s.n) << ")" << pgtsEndLine;
        passed = false;
    }

    const int mutexThreads = limit < 100 ? limit : 100;
    s.n = 0;
    MultipBasicMutexTest mutexWork(s);
    // The result is not needed: with a thread missing, n cannot reach mutexThreads and the poll
    // below fails.
    startEach(group, mutexWork, done, mutexThreads, started);
    if (pollFor(out, *root, s, mutexThreads)) {
        out << "    Basic mutex test passed." << pgtsEndLine;
    } else {
        out << "!!! Mutex test failed." << pgtsEndLine;
        passed = false;
    }

    const int semThreads = limit < 10 ? limit : 10;
    s.n = 0;
    s.semaphore.setup(0, semThreads);
    MultipBasicSemaphoreTest semWork(s);
    // Counted apart from the running total, because exactly this many units must be freed to
    // release the waiting threads.
    int semStarted = 0;
    startEach(group, semWork, done, semThreads, semStarted);
    started += semStarted;
    bool semOk = pollFor(out, *root, s, semThreads);
    if (!semOk) out << "!!! Semaphore test failed (1)." << pgtsEndLine;
    if (semOk) {
        out << "    Semaphore wait test ..." << pgtsEndLine;
        const uint32_t t0 = root->clock();
        // Gives threads that wrongly pass the semaphore time to show up. The poll after it expects
        // n unchanged, since each one that got through would have lowered it.
        root->wait(1000);
        const int took = int(root->clock() - t0);
        // 900 to 1099 ms are accepted. A miss is only printed and leaves semOk as it was.
        if (took < 900 || took > 1099)
            out << "!!! Semaphore unlocked, but wait difference is " << took << " [ms], while it should be ~"
                << 1000 << "[ms]" << pgtsEndLine;
        else
            out << "    Semaphore unlocked." << pgtsEndLine;
        semOk = pollFor(out, *root, s, semThreads);
        if (!semOk) out << "!!! Semaphore test failed (2)." << pgtsEndLine;
    }
    // The waiting threads are released in every case, so that all of them end.
    s.semaphore.free(semStarted);
    if (semOk) {
        if (pollFor(out, *root, s, 0))
            out << "    Basic semaphore test passed." << pgtsEndLine;
        else {
            out << "!!! Semaphore test failed (3)." << pgtsEndLine;
            semOk = false;
        }
    }
    passed = passed && semOk;
    // Takes back one unit per started thread. The semaphore threads must have been released before
    // this, or it would never return.
    done.alloc(started);

    // The earlier results decide only whether this last step runs; the function returns 1 either
    // way.
    if (passed) {
        const int r = limit < 16 ? limit : 16;
        out << "    Testing EZ threads call threads=" << r << pgtsEndLine;
        MultipEZTest ez(out);
        group.start(ez, r);
    } else {
        out << "    Not all tests were made because of previous fail(s)." << pgtsEndLine;
    }
    out << "    Done." << pgtsEndLine;
    return 1;
}

// A reader-writer lock for a fixed number n of reader threads. Readers take one of n tokens, a
// writer takes all n; both spin a while before they block on a semaphore. With change flags,
// every reader thread issues one full memory barrier on its first read lock after each write.
#pragma once

#include "core/threads.h"

#include <atomic>

class _c_readwrite_lock {
public:
    _c_readwrite_lock() = default;
    ~_c_readwrite_lock() { destroy(); }
    _c_readwrite_lock(_c_readwrite_lock const&) = delete;
    _c_readwrite_lock& operator=(_c_readwrite_lock const&) = delete;

    // n reader tokens; withFlags asks for one change flag per reader thread.
    void setup(int n, bool withFlags);
    void destroy();
    // threadIndex must be below n.
    void readlock_ti(int threadIndex);
    void readunlock();
    void writelock();
    void writeunlock();

    int readerSpin = 600;
    int writerSpin = 600;

private:
    static void take(std::atomic<int>& counter, _c_semaphore& semaphore, int spin);
    static void give(std::atomic<int>& counter, _c_semaphore& semaphore);

    std::atomic<int> tokens{0};
    _c_semaphore readerSemaphore;
    std::atomic<int> gate{0};
    _c_semaphore writerSemaphore;
    int total = 0;
    std::atomic<unsigned char>* changeFlags = nullptr;
};

// The reader-writer lock for a fixed number of reader threads: tokens, spinning and blocking.
#include "core/readwrite_lock.h"

// A positive counter is the number of free units; a negative one is the number of threads waiting
// on the semaphore. A spin of -1 skips the loop and goes straight to claiming.
void _c_readwrite_lock::take(std::atomic<int>& counter, _c_semaphore& semaphore, int spin) {
    for (int attempt = 0; attempt <= spin; attempt++) {
        int value = counter.fetch_add(0);
        if (value > 0 && counter.compare_exchange_strong(value, value - 1)) return;
    }
    // Claim a unit in debt; the one who pays it back wakes us.
    if (counter.fetch_add(-1) - 1 < 0) semaphore.alloc(1);
}

void _c_readwrite_lock::give(std::atomic<int>& counter, _c_semaphore& semaphore) {
    // A result below 1 means the old value was negative: going from -1 to 0 wakes one waiter,
    // going from 0 to 1 wakes nobody.
    if (counter.fetch_add(1) + 1 < 1) semaphore.free(1);
}

void _c_readwrite_lock::setup(int n, bool withFlags) {
    tokens.store(n);
    readerSemaphore.setup(0, n);
    gate.store(1);
    writerSemaphore.setup(0, 1);
    total = n;
    delete[] changeFlags;
    changeFlags = nullptr;
    if (withFlags && n > 0) {
        changeFlags = new std::atomic<unsigned char>[n];
        for (int i = 0; i < n; i++)
            changeFlags[i].store(0, std::memory_order_relaxed);
    }
}

void _c_readwrite_lock::destroy() {
    readerSemaphore.destroy();
    writerSemaphore.destroy();
    delete[] changeFlags;
    changeFlags = nullptr;
}

void _c_readwrite_lock::readlock_ti(int threadIndex) {
    take(tokens, readerSemaphore, readerSpin);
    // writeunlock sets the flags before it returns any token, so a reader admitted after the write
    // finds its flag set.
    if (changeFlags && changeFlags[threadIndex].load(std::memory_order_relaxed)) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        changeFlags[threadIndex].store(0, std::memory_order_relaxed);
    }
}

void _c_readwrite_lock::readunlock() {
    give(tokens, readerSemaphore);
}

void _c_readwrite_lock::writelock() {
    // Only one writer may collect tokens at a time; with two tokens, two writers could otherwise
    // hold one each and wait forever.
    take(gate, writerSemaphore, writerSpin);
    for (int i = 0; i < total; i++)
        take(tokens, readerSemaphore, readerSpin);
    // Holding all tokens now keeps everyone out, so the next writer may start queueing for them.
    give(gate, writerSemaphore);
}

void _c_readwrite_lock::writeunlock() {
    if (changeFlags) {
        for (int i = 0; i < total; i++)
            changeFlags[i].store(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    for (int i = 0; i < total; i++)
        give(tokens, readerSemaphore);
}

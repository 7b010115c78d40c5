// Coordinator of parallel tree builds: a running builder may claim a free builder slot for part of
// its tree, each finished builder releases its slot, and the root waits until the last one is done.
#pragma once

#include "core/threads.h"

#include <atomic>
#include <cstddef>

class PGTextStream;
enum PGTextStreamSpecial : int;

// One builder of a tree build; the first builder of a build is the root builder.
class EzTreeBuilder {
public:
    virtual ~EzTreeBuilder() = default;
    unsigned char root = 0;
};

class EzTreeBuilderRoot {
public:
    explicit EzTreeBuilderRoot(int capacity);
    virtual ~EzTreeBuilderRoot();
    EzTreeBuilderRoot(EzTreeBuilderRoot const&) = delete;
    EzTreeBuilderRoot& operator=(EzTreeBuilderRoot const&) = delete;

    // Makes the builder for a free slot, or null.
    virtual EzTreeBuilder* allocBuilder(int slot, int argument) = 0;
    // True asks the build to stop; polled while waiting.
    virtual bool breakBuild() const { return false; }

    // Starts a build: empties the table and returns the first builder (root flag set), or null
    // when it cannot be made.
    EzTreeBuilder* initBuilders();
    // A new builder in the first free slot, counted running; null when every slot is taken or the
    // builder cannot be made.
    EzTreeBuilder* findBuilder(int argument);
    // The builder of the slot is done: deletes it and frees the slot.
    void builderDone(int slot);
    // Waits until no builder runs. With a text stream (any type with << for text and integers and
    // the end-of-line code) it prints "DBG running=" and the count after each wake-up.
    template <class S> void waitForBuilders(S* stream) {
        waitLoop(stream ? &reportRunning<S> : nullptr, stream);
    }
    void waitForBuilders(std::nullptr_t) { waitLoop(nullptr, nullptr); }
    void freeBuilders();

    // Guards the builders' shared data (node allocators and the like).
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

    int running() const { return running_.load(); }
    int capacity() const { return capacity_; }
    bool building() const { return building_.load(); }
    bool broken() const { return broken_.load(); }
    // The builder of a slot, null when the slot is free.
    EzTreeBuilder* builder(int slot) const {
        return table && slot >= 0 && slot < capacity_ ? table[slot] : nullptr;
    }

protected:
    _c_mutex mutex;

private:
    template <class S> static void reportRunning(void* stream, int running) {
        *static_cast<S*>(stream) << "DBG running=" << running << static_cast<PGTextStreamSpecial>(1);
    }
    void waitLoop(void (*report)(void*, int), void* stream);

    _c_mutex tableMutex;
    _c_semaphore done;
    EzTreeBuilder** table = nullptr;
    std::atomic<int> running_{0};
    int capacity_;
    std::atomic<bool> building_{false};
    std::atomic<bool> broken_{false};
};

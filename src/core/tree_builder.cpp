// The coordinator of parallel tree builds: claiming and releasing builder slots and waiting for
// the last one.
#include "core/tree_builder.h"

EzTreeBuilderRoot::EzTreeBuilderRoot(int capacity) : capacity_(capacity < 0 ? 0 : capacity) {
    mutex.init();
    tableMutex.init();
    done.setup(0, 1);
}

EzTreeBuilderRoot::~EzTreeBuilderRoot() {
    freeBuilders();
    done.destroy();
    tableMutex.destroy();
    mutex.destroy();
}

EzTreeBuilder* EzTreeBuilderRoot::initBuilders() {
    running_.store(0);
    freeBuilders();
    // A wake-up left over from a build nobody waited for must not end the next wait early.
    done.setup(0, 1);
    broken_.store(false);
    table = new EzTreeBuilder*[capacity_]();
    EzTreeBuilder* first = findBuilder(0);
    if (first) first->root = 1;
    building_.store(true);
    return first;
}

EzTreeBuilder* EzTreeBuilderRoot::findBuilder(int argument) {
    if (running_.load() >= capacity_) return nullptr;
    EzTreeBuilder* made = nullptr;
    tableMutex.lock();
    if (table && running_.load() < capacity_) {
        for (int slot = 0; slot < capacity_; slot++) {
            if (table[slot]) continue;
            made = allocBuilder(slot, argument);
            if (made) {
                table[slot] = made;
                running_.fetch_add(1);
            }
            break;
        }
    }
    tableMutex.unlock();
    return made;
}

void EzTreeBuilderRoot::builderDone(int slot) {
    tableMutex.lock();
    if (table && slot >= 0 && slot < capacity_ && table[slot]) {
        delete table[slot];
        table[slot] = nullptr;
        if (running_.fetch_sub(1) - 1 == 0) done.free(1);
    }
    tableMutex.unlock();
}

void EzTreeBuilderRoot::waitLoop(void (*report)(void*, int), void* stream) {
    building_.store(false);
    tableMutex.lock();
    // Nothing ever ran (the first builder could not be made): there is no wake-up to wait for.
    bool idle = running_.load() == 0 && done.value() == 0;
    tableMutex.unlock();
    if (idle) return;
    int now;
    do {
        done.alloc(1);
        if (breakBuild()) broken_.store(true);
        tableMutex.lock();
        now = running_.load();
        tableMutex.unlock();
        if (report) report(stream, now);
    } while (now != 0);
}

void EzTreeBuilderRoot::freeBuilders() {
    if (!table) return;
    for (int slot = 0; slot < capacity_; slot++)
        delete table[slot];
    delete[] table;
    table = nullptr;
}

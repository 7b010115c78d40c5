// The per-thread scratch memory that area lights share, one region per render thread.
#include "lights/sst_cache.h"

#include <new>

// Entries form a linked list in a slot, and one buffer is cut into equal strides, one per thread.
// alloc finds the largest sst_size and spread gives every entry the same base, so entries overlap
// within a thread's region. An entry linked afterwards has no base until the next allocation.
void sst_cache_entry::sst_notify_max(int) {}

void sst_cache_entry::sst_notify(int) {}

void sst_cache_entry::init(int, sst_cache* owner) {
    if (cache || !owner) return;
    sst_cache_slot& s = owner->slot;
    prev = s.tail;
    next = nullptr;
    if (s.tail)
        s.tail->next = this;
    else
        s.head = this;
    s.tail = this;
    cache = owner;
}

void sst_cache_entry::free() {
    if (!cache) return;
    sst_cache_slot& s = cache->slot;
    if (prev)
        prev->next = next;
    else
        s.head = next;
    if (next)
        next->prev = prev;
    else
        s.tail = prev;
    next = prev = nullptr;
    base = nullptr;
    cache = nullptr;
}

void sst_cache_slot::spread(char* memory, int count, unsigned long largest, unsigned long perThread) {
    buffer = memory;
    threads = memory ? count : 0;
    sst_cache_entry* widest = nullptr;
    for (sst_cache_entry* e = head; e; e = e->next) {
        e->base = memory;
        e->stride = perThread;
        if (!memory) continue;
        for (int t = 0; t < count; t++)
            e->sst_notify(t);
        // On equal sizes the last entry in the list wins, so sst_notify_max runs for one entry,
        // after all sst_notify calls.
        if (e->size == largest) widest = e;
    }
    if (widest)
        for (int t = 0; t < count; t++)
            widest->sst_notify_max(t);
}

bool sst_cache_slot::alloc(int count) {
    // Clears every base first, so a failed allocation leaves region() null.
    free();
    unsigned long largest = 0;
    for (sst_cache_entry* e = head; e; e = e->next) {
        e->size = e->sst_size();
        if (e->size > largest) largest = e->size;
    }
    if (largest == 0 || count <= 0) return true;
    // Regions start on cache lines so that neighbouring threads do not share one.
    unsigned long perThread = (largest + 63) & ~63ul;
    // With a largest size of 100 and 4 threads, perThread is 128 and the buffer 512 bytes.
    char* memory = new (std::nothrow) char[perThread * static_cast<unsigned long>(count)];
    if (!memory) return false;
    ownsBuffer = true;
    spread(memory, count, largest, perThread);
    return true;
}

void sst_cache_slot::updateMem(void* memory, int count, unsigned long size) {
    // Leaves ownsBuffer false, so a later free() does not delete the caller's memory.
    free();
    for (sst_cache_entry* e = head; e; e = e->next)
        e->size = e->sst_size();
    spread(static_cast<char*>(memory), count, size, size);
}

void sst_cache_slot::free() {
    if (ownsBuffer) delete[] buffer;
    buffer = nullptr;
    ownsBuffer = false;
    threads = 0;
    for (sst_cache_entry* e = head; e; e = e->next)
        e->base = nullptr;
}

sst_cache_slot::~sst_cache_slot() {
    free();
    while (sst_cache_entry* e = head) {
        // Unlinking advances head, which ends the loop, and must precede the delete.
        e->free();
        delete e;
    }
}

// Per-thread scratch memory shared by every area light of a scene. Each light that needs room
// registers an entry; at frame start one buffer is allocated with a region per render thread, as
// large as the largest entry asks, and every entry is told where it lies. Render threads touch
// only their own region, so nothing here locks while rendering; registration and allocation
// happen on the thread that builds the scene.
#pragma once

#include <cstdint>

class sst_cache;

// Entries are made with new. A registered entry belongs to the cache until it leaves with free:
// a light whose memory goes without its free being called (a light held only by a symbol or a
// wrapper) leaves an entry the cache still owns, never a dangling link.
class sst_cache_entry {
public:
    // The slot's buffer (null while none is allocated) and the distance between two threads'
    // regions.
    char* base = nullptr;
    unsigned long stride = 0;
    // The bytes this entry asked for at the last allocation.
    unsigned long size = 0;
    sst_cache_entry* next = nullptr;
    sst_cache_entry* prev = nullptr;
    sst_cache* cache = nullptr; // null while not registered

    // Called for every thread index on the entry whose size is the largest: it prepares the
    // thread's region for every entry.
    virtual void sst_notify_max(int thread);
    // Called for every entry and every thread index after an allocation.
    virtual void sst_notify(int thread);
    virtual unsigned long sst_size() const = 0;

    // Appends the entry to the slot's list of the cache (once; a registered entry stays where it
    // is).
    void init(int slot, sst_cache* owner);
    // Leaves the list; nothing when not registered.
    void free();

    // The region of thread t; null while no buffer is allocated.
    char* region(int t) const { return base ? base + static_cast<unsigned long>(t) * stride : nullptr; }

    virtual ~sst_cache_entry() = default;
};

class sst_cache_slot {
public:
    sst_cache_slot() = default;
    sst_cache_slot(sst_cache_slot const&) = delete;
    sst_cache_slot& operator=(sst_cache_slot const&) = delete;
    // Frees the buffer and deletes the entries still registered.
    ~sst_cache_slot();

    // A region per thread as large as the largest entry's need; false when that memory cannot be
    // had (the entries are then left without a buffer).
    bool alloc(int threads);
    // The same over memory the caller owns, size bytes per thread.
    void updateMem(void* memory, int threads, unsigned long size);
    // Releases the buffer; the entries forget it.
    void free();

    char* buffer = nullptr;
    bool ownsBuffer = false;
    int threads = 0;
    sst_cache_entry* head = nullptr;
    sst_cache_entry* tail = nullptr;

private:
    void spread(char* memory, int count, unsigned long largest, unsigned long perThread);
};

class sst_cache {
public:
    bool alloc(int threads) { return slot.alloc(threads); }
    void free() { slot.free(); }
    sst_cache_slot slot;
};

// Per-thread queues through which tracing threads hand photon hits to the photon maps. A map
// takes no lock while photons are appended: each thread fills its own queue, and queues are
// emptied into the maps under the buffer's one mutex (tried every `period` entries, taken when a
// queue is full, and at each thread's flush). Under the mutex a queue only claims its slots in
// the maps' packs (and adds accumulated hits); the photons are copied into their slots after the
// mutex is released, so threads hold it for little more than a pointer bump per photon; the
// next pack of a map is made ahead the same way, by one thread, outside the mutex.
//
// Only the photon entries live here; image and preview splats join them with the frame pipeline.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/threads.h"
#include "gi/photon_map.h"

class MiscBuffer {
public:
    MiscBuffer() { mutex.init(); }
    ~MiscBuffer() { reset(); }
    MiscBuffer(MiscBuffer const&) = delete;
    MiscBuffer& operator=(MiscBuffer const&) = delete;

    // Queues of 2^bits entries for each thread; false when memory runs out (the buffer is then
    // empty and every put is dropped).
    bool init(int threads, int bits, int period);
    // Empties every queue, then frees them.
    void reset();
    // Empties one thread's queue under the mutex.
    void flush(int thread);
    void flushAll();

    // A new photon, copied into a slot of the map when the queue is emptied.
    void addPhoton(int thread, PhotonMap* map, Photon const& photon);
    // A hit accumulated into an existing photon: its power grows by the colour, its hit counter
    // and the map's sample count by 1.
    void putPhotonAccumulate(int thread, PhotonMap* map, Photon* photon, rgb const& power);

    int threads() const { return threadCount; }
    // Holds off every emptying, so that the maps' counts can be read while threads store.
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

private:
    struct Entry {
        PhotonMap* map;
        Photon* target; // null: a new photon
        Photon photon;  // the record, or the power to add
    };
    // One cache line apart so that threads filling their own queues do not share lines.
    struct alignas(64) Queue {
        Entry* entries;
        Photon** slots; // the claimed slot of each new photon, null when the pack failed
        PhotonMap* spareFor[2]; // maps whose next pack this queue makes after the lock
        int spares;
        int fill;
        int sinceTry;
    };

    void put(int thread, Entry const& e);
    void claim(Queue& q); // the caller holds the mutex
    void copyClaimed(Queue& q);
    void makeSpares(Queue& q);
    void drainLocked(Queue& q);

    _c_mutex mutex;
    Queue* queues = nullptr;
    int threadCount = 0;
    int capacity = 0;
    int period = 1;
};

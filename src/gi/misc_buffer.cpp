/*
 * Hits enter through addPhoton or putPhotonAccumulate, which build an Entry whose target is null
 * for a new photon, and put appends it to the calling thread's queue. Emptying runs in a fixed
 * order: claim under the mutex, makeSpares, then copyClaimed, which also resets the queue. A
 * queue's own fields have no lock, so init, reset and flushAll, which touch every queue, need the
 * storing threads to be idle.
 */
#include "gi/misc_buffer.h"

#include <new>

bool MiscBuffer::init(int threads, int bits, int p) {
    reset();
    if (threads < 1 || bits < 1 || bits > 24) return false;
    queues = new (std::nothrow) Queue[threads];
    if (!queues) return false;
    capacity = 1 << bits;
    // Null pointers and zero fills go in before the first allocation, so that reset can run on a
    // half-built set of queues.
    for (int t = 0; t < threads; t++) queues[t] = Queue{nullptr, nullptr, {nullptr, nullptr}, 0, 0, 0};
    for (int t = 0; t < threads; t++) {
        queues[t].entries = new (std::nothrow) Entry[capacity];
        queues[t].slots = new (std::nothrow) Photon*[capacity];
        if (!queues[t].entries || !queues[t].slots) {
            // Counts the queue that failed too, so reset frees whichever of its two arrays was
            // allocated.
            threadCount = t + 1;
            reset();
            return false;
        }
    }
    threadCount = threads;
    period = p > 0 ? p : 1;
    return true;
}

void MiscBuffer::reset() {
    if (queues) {
        // Writes leftover entries into their maps, so those maps must still exist here.
        flushAll();
        for (int t = 0; t < threadCount; t++) {
            delete[] queues[t].entries;
            delete[] queues[t].slots;
        }
        delete[] queues;
    }
    queues = nullptr;
    threadCount = 0;
    capacity = 0;
}

void MiscBuffer::claim(Queue& q) {
    for (int i = 0; i < q.fill; i++) {
        Entry const& e = q.entries[i];
        if (!e.target) {
            // A pack that cannot be allocated loses the photon; nothing else is harmed.
            q.slots[i] = e.map->allocPackPhoton();
            // Once a quarter of the current pack is used, up to half the storing threads each make
            // one pack ahead, so that packs are opened in parallel (and small maps open none).
            if (e.map->currentPack && e.map->currentPack->used >= photonpack::capacity / 4 &&
                e.map->spareCount + e.map->sparesComing < (threadCount + 1) / 2 && q.spares < 2 &&
                (q.spares == 0 || q.spareFor[0] != e.map)) {
                // Counted while the mutex is held, so other queues see this pack as under way.
                // With 4 threads the limit is (4 + 1) / 2 = 2, ready and coming together.
                e.map->sparesComing++;
                q.spareFor[q.spares++] = e.map;
            }
            continue;
        }
        e.map->sampleCount++;
        e.target->power.r += e.photon.power.r;
        e.target->power.g += e.photon.power.g;
        e.target->power.b += e.photon.power.b;
        e.target->link.count++;
        // Null makes copyClaimed skip this entry, whose power is already added.
        q.slots[i] = nullptr;
    }
}

void MiscBuffer::copyClaimed(Queue& q) {
    for (int i = 0; i < q.fill; i++)
        if (Photon* slot = q.slots[i]) *slot = q.entries[i].photon;
    // Cleared only after the copy, which still reads the entries.
    q.fill = 0;
    q.sinceTry = 0;
}

void MiscBuffer::makeSpares(Queue& q) {
    for (int i = 0; i < q.spares; i++) {
        photonpack* p = PhotonMap::newPack();
        mutex.lock();
        PhotonMap* m = q.spareFor[i];
        if (p) {
            p->next = m->spares;
            m->spares = p;
            m->spareCount++;
        }
        // Drops even when the allocation failed, so that a later claim can ask for a pack again.
        m->sparesComing--;
        mutex.unlock();
    }
    q.spares = 0;
}

void MiscBuffer::drainLocked(Queue& q) {
    mutex.lock();
    claim(q);
    mutex.unlock();
    makeSpares(q); // before the copy, so that the next pack is ready early
    copyClaimed(q);
}

void MiscBuffer::flush(int thread) {
    if (thread < 0 || thread >= threadCount) return;
    drainLocked(queues[thread]);
}

void MiscBuffer::flushAll() {
    for (int t = 0; t < threadCount; t++) flush(t);
}

void MiscBuffer::put(int thread, Entry const& e) {
    if (thread < 0 || thread >= threadCount) return;
    Queue& q = queues[thread];
    q.entries[q.fill++] = e;
    // A full queue waits for the mutex, which keeps fill below capacity whenever put is entered.
    if (q.fill == capacity) {
        drainLocked(q);
        return;
    }
    if (++q.sinceTry >= period) {
        // Restarts the count even if the try fails: with a period of 64, the next try comes 64
        // entries later.
        q.sinceTry = 0;
        if (mutex.trylock()) {
            claim(q);
            mutex.unlock();
            makeSpares(q);
            copyClaimed(q);
        }
    }
}

void MiscBuffer::addPhoton(int thread, PhotonMap* map, Photon const& photon) {
    Entry e;
    e.map = map;
    e.target = nullptr;
    e.photon = photon;
    put(thread, e);
}

void MiscBuffer::putPhotonAccumulate(int thread, PhotonMap* map, Photon* photon, rgb const& power) {
    Entry e;
    e.map = map;
    e.target = photon;
    e.photon.power = power;
    put(thread, e);
}

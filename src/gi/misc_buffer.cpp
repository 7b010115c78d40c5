#include "gi/misc_buffer.h"

#include <new>

bool MiscBuffer::init(int threads, int bits, int p) {
    reset();
    if (threads < 1 || bits < 1 || bits > 24) return false;
    queues = new (std::nothrow) Queue[threads];
    if (!queues) return false;
    capacity = 1 << bits;
    for (int t = 0; t < threads; t++) queues[t] = Queue{nullptr, 0, 0};
    for (int t = 0; t < threads; t++) {
        queues[t].entries = new (std::nothrow) Entry[capacity];
        if (!queues[t].entries) {
            threadCount = t;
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
        flushAll();
        for (int t = 0; t < threadCount; t++) delete[] queues[t].entries;
        delete[] queues;
    }
    queues = nullptr;
    threadCount = 0;
    capacity = 0;
}

void MiscBuffer::drain(Queue& q) {
    for (int i = 0; i < q.fill; i++) {
        Entry const& e = q.entries[i];
        if (!e.target) {
            // A pack that cannot be allocated loses the photon; nothing else is harmed.
            if (Photon* slot = e.map->allocPackPhoton()) *slot = e.photon;
            continue;
        }
        e.map->sampleCount++;
        e.target->power.r += e.photon.power.r;
        e.target->power.g += e.photon.power.g;
        e.target->power.b += e.photon.power.b;
        e.target->link.count++;
    }
    q.fill = 0;
    q.sinceTry = 0;
}

void MiscBuffer::flush(int thread) {
    if (thread < 0 || thread >= threadCount) return;
    mutex.lock();
    drain(queues[thread]);
    mutex.unlock();
}

void MiscBuffer::flushAll() {
    for (int t = 0; t < threadCount; t++) flush(t);
}

void MiscBuffer::put(int thread, Entry const& e) {
    if (thread < 0 || thread >= threadCount) return;
    Queue& q = queues[thread];
    q.entries[q.fill++] = e;
    if (q.fill == capacity) {
        mutex.lock();
        drain(q);
        mutex.unlock();
        return;
    }
    if (++q.sinceTry >= period) {
        q.sinceTry = 0;
        if (mutex.trylock()) {
            drain(q);
            mutex.unlock();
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

// Key and mouse timing: time spent released and pressed per key, and snapshots of the totals.
#include "platform/pgui/pg_key_time.h"

#include "platform/mult_base.h"

namespace {
// Clock differences in wrapping 32-bit arithmetic.
int32_t since(int32_t now, int32_t then) {
    // Unsigned subtraction keeps the difference right when the clock passes the largest 32-bit
    // value: from 2147483647 to -2147483648 it gives 1.
    return int32_t(uint32_t(now) - uint32_t(then));
}
} // namespace

PGKeyTimeCounter::PGKeyTimeCounter(int n, MultBase const& root)
    : root_(const_cast<MultBase*>(&root)), entries_(new Entry[n > 0 ? n : 0]), n_(n > 0 ? n : 0) {
    clear();
}

PGKeyTimeCounter::~PGKeyTimeCounter() {
    delete[] entries_;
}

int32_t PGKeyTimeCounter::now() const {
    return int32_t(root_->clock());
}

void PGKeyTimeCounter::keyState(int key, char state) {
    const int32_t t = now();
    if (key < 0 || key >= n_) return;
    Entry& e = entries_[key];
    // A repeated state leaves before lastChange moves, so the running interval stays whole. On a
    // real change the elapsed time goes to the state being left: pressed at 1000 and released at
    // 1250 adds 250 to down.
    if (static_cast<unsigned char>(state) == e.state) return;
    (e.state ? e.down : e.up) += since(t, e.lastChange);
    e.lastChange = t;
    e.state = static_cast<unsigned char>(state);
}

void PGKeyTimeCounter::clear() {
    const int32_t t = now();
    for (int i = 0; i < n_; ++i) {
        entries_[i] = Entry();
        entries_[i].lastChange = t;
    }
}

pgKeyTimeInfo::~pgKeyTimeInfo() {
    delete[] keys_;
    delete[] records_;
}

void pgKeyTimeInfo::alloc(int n) {
    delete[] keys_;
    delete[] records_;
    n_ = n > 0 ? n : 0;
    keys_ = new int[n_]();
    records_ = new Record[n_];
}

// A null list gives no keys. alloc() frees the old list before the codes are read, so keys must
// not point to this object's own list.
void pgKeyTimeInfo::copy(int* keys) {
    int n = 0;
    while (keys && keys[n])
        ++n;
    alloc(n);
    for (int i = 0; i < n; ++i)
        keys_[i] = keys[i];
}

void pgKeyTimeInfo::update(PGKeyTimeCounter const& counter) {
    const int32_t now = counter.now();
    for (int i = 0; i < n_; ++i) {
        Record& r = records_[i];
        PGKeyTimeCounter::Entry const* e = counter.entry(keys_[i]);
        if (!e) continue; // a code the counter does not have keeps its record
        // The counter's totals end at the last change, so the running interval is added to local
        // copies: down 100 and pressed 40 ago gives 140.
        int32_t up = e->up, down = e->down;
        if (e->state == 0)
            up += since(now, e->lastChange);
        else if (e->state == 1)
            down += since(now, e->lastChange);
        r.up = up;
        r.down = down;
        // A zero baseUp marks a baseline not yet fixed, so both values are taken again until some
        // released time has been counted.
        if (r.baseUp == 0) {
            r.baseUp = up;
            r.baseDown = down;
        }
    }
}

PGKeyTimeInfo::PGKeyTimeInfo(int n) {
    alloc(n);
    for (int i = 0; i < n_; ++i)
        keys_[i] = i;
}

PGKeyTimeInfo::PGKeyTimeInfo(int* keys) {
    copy(keys);
}

pgMouseTimeInfo::pgMouseTimeInfo() {
    buttons.alloc(3);
    for (int i = 0; i < 3; ++i)
        buttons.keys()[i] = i;
}

void pgMouseTimeInfo::update(pgPoint const& p, PGKeyTimeCounter const& counter) {
    position = p;
    buttons.update(counter);
}

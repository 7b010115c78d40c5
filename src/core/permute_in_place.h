// Moving records along a permutation in place: place j receives the record that lay at place
// from(j). One thread follows each cycle of the permutation in turn, keeping one record aside;
// several threads share the cycles, and a long cycle, between them.
//
// The places, as the moves see them (the Places argument):
//   uint64_t from(uint64_t j) const  the place whose record place j receives;
//   uint32_t* mark(uint64_t j) const a word of place j, 0 before the moves (the moves write it);
//   uint32_t* arc(uint64_t j) const  a second word of place j, the moves' own;
//   Record* at(uint64_t j) const     the record at place j.
//
// On several threads each thread starts from the places of its own share, claiming the places of
// the cycle one after another (a mark set by compare-and-swap) and moving each record as soon as
// its place is claimed. A walk that finds the next place claimed has run into the start of
// another walk: only the start of a walk can be claimed ahead of a walk, since every other
// claimed place was reached from the one before it, which this walk holds. So each cycle is cut
// into arcs, each moved by one thread, and each arc's last place still wants the record that lay
// at the start of the next arc; every walk keeps the record of its start aside, and once all
// threads are done each arc's last place takes the record kept by the next arc. The records end
// where one thread would have put them, whatever the threads' timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Every record to its place on the calling thread.
template <class Record, class Places> void permuteOnOneThread(Places const& p, uint64_t n) {
    for (uint64_t j = 0; j < n; j++) {
        uint64_t from = p.from(j);
        if (from == j || *p.mark(j)) continue;
        Record const first = *p.at(j);
        uint64_t k = j;
        for (;;) {
            *p.mark(k) = 1;
            if (from == j) {
                *p.at(k) = first;
                break;
            }
            *p.at(k) = *p.at(from);
            k = from;
            from = p.from(k);
        }
    }
}

// An arc of a cycle that one thread moved and another thread's walk ends: the arc's last place
// and the start of the arc after it, and the record that lay at this arc's start.
template <class Record> struct PermuteArc {
    uint64_t last;
    uint64_t next;
    Record first;
};

// The first half on several threads: thread `thread` (from 0) walks the cycles from the places
// [begin, end) that no walk has claimed yet, and keeps the arcs whose last place waits for
// another walk's record in `arcs`.
template <class Record, class Places>
void permuteArcs(Places const& p, uint64_t begin, uint64_t end, int thread,
                 std::vector<PermuteArc<Record>>& arcs) {
    uint32_t const me = static_cast<uint32_t>(thread) + 1;
    auto claim = [me](uint32_t* mark) {
        uint32_t expected = 0;
        return __atomic_load_n(mark, __ATOMIC_RELAXED) == 0 &&
               __atomic_compare_exchange_n(mark, &expected, me, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    };
    for (uint64_t j = begin; j < end; j++) {
        uint64_t from = p.from(j);
        if (from == j || !claim(p.mark(j))) continue;
        Record const first = *p.at(j);
        uint64_t k = j;
        for (;;) {
            if (from == j) {
                // The whole cycle was this walk's.
                *p.at(k) = first;
                break;
            }
            if (!claim(p.mark(from))) {
                // The start of another walk (or of an earlier one of this thread).
                *p.arc(j) = static_cast<uint32_t>(arcs.size());
                arcs.push_back(PermuteArc<Record>{k, from, first});
                break;
            }
            *p.at(k) = *p.at(from);
            k = from;
            from = p.from(k);
        }
    }
}

// The second half, once every thread's first half is done: the last place of each of this
// thread's arcs takes the record kept by the arc after it. all: every thread's arcs, by thread.
template <class Record, class Places>
void permuteArcEnds(Places const& p, std::vector<PermuteArc<Record>> const* all, int thread) {
    for (PermuteArc<Record> const& a : all[thread]) {
        uint32_t const owner = __atomic_load_n(p.mark(a.next), __ATOMIC_RELAXED) - 1;
        *p.at(a.last) = all[owner][*p.arc(a.next)].first;
    }
}

#include "core/permute_in_place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "core/threads.h"

namespace {

// A record as large as a photon: its place before the moves and a payload made from it, so that
// a record torn between two copies shows.
struct Record {
    uint64_t place;
    uint64_t payload[4];
    static Record at(uint64_t place) {
        Record r{place, {}};
        for (int i = 0; i < 4; i++)
            r.payload[i] = place * 2654435761u + uint64_t(i);
        return r;
    }
    bool operator==(Record const& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

struct Store {
    std::vector<uint32_t> from;
    std::vector<uint32_t> mark, arc;
    std::vector<Record> records;
    // With steps set, each thread waits for its turn before every place it reads the order of.
    struct Lockstep* steps = nullptr;

    explicit Store(std::vector<uint32_t> const& order) : from(order), mark(order.size()), arc(order.size()) {
        for (uint64_t j = 0; j < order.size(); j++)
            records.push_back(Record::at(j));
    }
};

// Threads taking turns: a thread waits until the turn is its own, then passes it to the next
// thread still walking; a thread that is done leaves the round.
struct Lockstep {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> done;
    int turn = 0;

    explicit Lockstep(int threads) : done(size_t(threads), false) {}
    void pass(int thread) {
        int const n = int(done.size());
        for (int i = 1; i <= n; i++) {
            int const t = (thread + i) % n;
            if (!done[size_t(t)]) {
                turn = t;
                break;
            }
        }
        changed.notify_all();
    }
    void step(int thread) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return turn == thread; });
        pass(thread);
    }
    void leave(int thread) {
        std::lock_guard<std::mutex> lock(mutex);
        done[size_t(thread)] = true;
        if (turn == thread) pass(thread);
    }
};

thread_local int walker = 0;

struct Places {
    Store* s;
    uint64_t from(uint64_t j) const {
        if (s->steps) s->steps->step(walker);
        return s->from[j];
    }
    uint32_t* mark(uint64_t j) const { return &s->mark[j]; }
    uint32_t* arc(uint64_t j) const { return &s->arc[j]; }
    Record* at(uint64_t j) const { return &s->records[j]; }
};

// The records as the moves must leave them: place j holds the one from place order[j].
bool placedBy(Store const& s, std::vector<uint32_t> const& order) {
    for (uint64_t j = 0; j < order.size(); j++)
        if (!(s.records[j] == Record::at(order[j]))) return false;
    return true;
}

// Moves the store's records on the given number of threads, each its share of the places, as a
// build does: the walks, a meeting, the arcs' ends. The number of arcs left to the ends.
size_t permuteTogether(Store& s, int threads) {
    uint64_t const n = s.from.size();
    std::vector<std::vector<PermuteArc<Record>>> arcs(static_cast<size_t>(threads));
    ThreadMeeting meeting;
    meeting.start(threads);
    auto run = [&](int t) {
        walker = t;
        Places const p{&s};
        uint64_t const begin = n * uint64_t(t) / uint64_t(threads),
                       end = n * uint64_t(t + 1) / uint64_t(threads);
        permuteArcs<Record>(p, begin, end, t, arcs[size_t(t)]);
        if (s.steps) s.steps->leave(t);
        meeting.meet();
        permuteArcEnds<Record>(p, arcs.data(), t);
    };
    std::vector<std::thread> others;
    for (int t = 1; t < threads; t++)
        others.emplace_back(run, t);
    run(0);
    for (std::thread& t : others)
        t.join();
    size_t count = 0;
    for (auto const& a : arcs)
        count += a.size();
    return count;
}

struct Order {
    char const* name;
    std::vector<uint32_t> (*make)(uint32_t n);
    bool longCycle; // threads walking in turn meet on it
};

std::vector<uint32_t> identity(uint32_t n) {
    std::vector<uint32_t> o(n);
    std::iota(o.begin(), o.end(), 0u);
    return o;
}

Order const orders[] = {
    {"identity", identity, false},
    {"one cycle, each place from the next",
     [](uint32_t n) {
         std::vector<uint32_t> o(n);
         for (uint32_t j = 0; j < n; j++)
             o[j] = (j + 1) % n;
         return o;
     },
     true},
    {"one cycle, each place from the one before",
     [](uint32_t n) {
         std::vector<uint32_t> o(n);
         for (uint32_t j = 0; j < n; j++)
             o[j] = (j + n - 1) % n;
         return o;
     },
     true},
    {"reversed: pairs from either end",
     [](uint32_t n) {
         std::vector<uint32_t> o(n);
         for (uint32_t j = 0; j < n; j++)
             o[j] = n - 1 - j;
         return o;
     },
     false},
    {"random",
     [](uint32_t n) {
         std::vector<uint32_t> o = identity(n);
         std::shuffle(o.begin(), o.end(), std::mt19937(7));
         return o;
     },
     true},
    {"random among half the places, the others in place",
     [](uint32_t n) {
         std::vector<uint32_t> o = identity(n);
         std::vector<uint32_t> moved;
         for (uint32_t j = 0; j < n; j += 2)
             moved.push_back(j);
         std::vector<uint32_t> to = moved;
         std::shuffle(to.begin(), to.end(), std::mt19937(11));
         for (size_t i = 0; i < moved.size(); i++)
             o[moved[i]] = to[i];
         return o;
     },
     false},
};

// Whatever the threads' timing, the records end where one thread puts them, and the threads
// touch no record at once (run under the thread sanitizer).
TEST(PermuteInPlace, ThreadsPutEveryRecordWhereOneThreadDoes) {
    uint32_t const n = 60000;
    for (Order const& order : orders) {
        std::vector<uint32_t> const o = order.make(n);
        Store alone(o);
        permuteOnOneThread<Record>(Places{&alone}, n);
        ASSERT_TRUE(placedBy(alone, o)) << order.name << ", one thread";
        for (int threads : {2, 3, 8}) {
            for (int round = 0; round < 3; round++) {
                Store s(o);
                permuteTogether(s, threads);
                EXPECT_TRUE(s.records == alone.records) << order.name << ", " << threads << " threads";
            }
        }
    }
}

// Threads that step in turn walk into each other's starts on every long cycle, deterministically:
// the cycles are cut into arcs, whose last places take the records the next arcs kept.
TEST(PermuteInPlace, WalksThatMeetLeaveEachArcEndTheNextArcsFirstRecord) {
    uint32_t const n = 1200;
    for (Order const& order : orders) {
        std::vector<uint32_t> const o = order.make(n);
        for (int threads : {2, 3}) {
            SCOPED_TRACE(testing::Message() << order.name << ", " << threads << " threads in turn");
            Store s(o);
            Lockstep steps(threads);
            s.steps = &steps;
            size_t const arcs = permuteTogether(s, threads);
            EXPECT_TRUE(placedBy(s, o));
            if (order.longCycle) {
                EXPECT_GT(arcs, size_t(0)) << "walks that met";
            }
        }
    }
}

} // namespace

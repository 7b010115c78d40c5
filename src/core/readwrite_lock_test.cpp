#include "core/readwrite_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits up to a second for a flag; the tests then check it.
bool waitFor(std::atomic<bool> const& flag) {
    for (int i = 0; i < 1000 && !flag.load(); i++)
        sleepMs(1);
    return flag.load();
}

TEST(ReadWriteLock, ReadersShareAndAWriterWaitsForThem) {
    _c_readwrite_lock lock;
    lock.setup(3, false);
    lock.readlock_ti(0);
    std::atomic<bool> secondReader{false};
    std::thread reader([&] {
        lock.readlock_ti(1); // does not wait for reader 0
        secondReader.store(true);
    });
    ASSERT_TRUE(waitFor(secondReader));
    reader.join();

    std::atomic<bool> written{false};
    std::thread writer([&] {
        lock.writelock();
        written.store(true);
        lock.writeunlock();
    });
    sleepMs(50);
    EXPECT_FALSE(written.load()) << "writer got in while two readers held the lock";
    lock.readunlock();
    sleepMs(20);
    EXPECT_FALSE(written.load()) << "writer got in while a reader held the lock";
    lock.readunlock();
    EXPECT_TRUE(waitFor(written));
    writer.join();
}

TEST(ReadWriteLock, AWriterExcludesReadersAndOtherWriters) {
    for (int spin : {600, -1}) { // spinning first, and blocking at once
        _c_readwrite_lock lock;
        lock.readerSpin = lock.writerSpin = spin;
        lock.setup(2, true);
        lock.writelock();
        std::atomic<bool> read{false}, written{false};
        std::thread reader([&] {
            lock.readlock_ti(1);
            read.store(true);
            lock.readunlock();
        });
        std::thread writer([&] {
            lock.writelock();
            written.store(true);
            lock.writeunlock();
        });
        sleepMs(50);
        EXPECT_FALSE(read.load());
        EXPECT_FALSE(written.load());
        lock.writeunlock();
        EXPECT_TRUE(waitFor(read));
        EXPECT_TRUE(waitFor(written));
        reader.join();
        writer.join();
    }
}

// Readers and writers hammer the lock for a bounded time. Inside a write nobody else may be in;
// inside a read no writer may be in; every thread must get in a fair number of times. The data
// a writer changes must be seen whole by readers.
TEST(ReadWriteLock, StressExclusionAndNoStarvation) {
    for (int spin : {600, 0}) {
        const int readers = 4, writers = 2;
        _c_readwrite_lock lock;
        lock.readerSpin = lock.writerSpin = spin;
        lock.setup(readers, true);
        std::atomic<int> inRead{0}, inWrite{0}, maxReaders{0};
        std::atomic<bool> violation{false}, stop{false};
        long pair[2] = {0, 0}; // a writer keeps both equal; written only under the write lock
        std::vector<std::atomic<long>> count(readers + writers);
        std::vector<std::thread> threads;
        for (int t = 0; t < readers + writers; t++) {
            threads.emplace_back([&, t] {
                while (!stop.load()) {
                    if (t < readers) {
                        lock.readlock_ti(t);
                        int now = inRead.fetch_add(1) + 1;
                        int seen = maxReaders.load();
                        while (now > seen && !maxReaders.compare_exchange_weak(seen, now)) {
                        }
                        if (inWrite.load() != 0) violation.store(true);
                        if (pair[0] != pair[1]) violation.store(true);
                        for (volatile int k = 0; k < 200; k = k + 1) {
                        }
                        inRead.fetch_sub(1);
                        lock.readunlock();
                    } else {
                        lock.writelock();
                        if (inWrite.fetch_add(1) != 0 || inRead.load() != 0) violation.store(true);
                        pair[0]++;
                        for (volatile int k = 0; k < 100; k = k + 1) {
                        }
                        pair[1]++;
                        inWrite.fetch_sub(1);
                        lock.writeunlock();
                    }
                    count[t].fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        // At least 400 ms of contention, then until every thread got in its fair number of times:
        // a loaded machine may leave a thread unscheduled for a while, which is no starvation by
        // the lock. A thread the lock keeps out for a whole minute is.
        auto const start = Clock::now();
        auto allIn = [&] {
            for (int t = 0; t < readers + writers; t++)
                if (count[t].load(std::memory_order_relaxed) < 10) return false;
            return true;
        };
        while (Clock::now() < start + std::chrono::milliseconds(400) ||
               (!allIn() && Clock::now() < start + std::chrono::seconds(60)))
            sleepMs(10);
        stop.store(true);
        for (auto& th : threads)
            th.join();
        EXPECT_FALSE(violation.load()) << "spin " << spin;
        EXPECT_EQ(pair[0], pair[1]);
        for (int t = 0; t < readers + writers; t++)
            EXPECT_GE(count[t].load(), 10) << "thread " << t << " starved";
    }
}

} // namespace

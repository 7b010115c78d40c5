// The rays a frame casts, counted per render thread: each thread adds to a counter on its own
// cache line, so counting costs one uncontended add per ray and no thread waits for another.
// A thread's number is its own while it casts (its shapes' caches and octree records rely on it
// too), so its counter has one writer and needs no locked add, which would wait for every
// store before it. Threads past the counters (or without a number) share one more counter,
// which they add to atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

class RayCounters {
public:
    // Zeroed counters for that many threads (at least one); false when memory runs out.
    bool reset(int threads) {
        int n = threads > 0 ? threads : 1;
        if (n != count_) {
            slots_.reset(new (std::nothrow) Slot[static_cast<size_t>(n) + 1]);
            count_ = slots_ ? n : 0;
        }
        for (int i = 0; count_ > 0 && i <= count_; ++i)
            slots_[i].rays.store(0, std::memory_order_relaxed);
        return count_ > 0;
    }
    // One ray of that thread; threads past the counters share the one behind them.
    void add(int thread) {
        if (count_ <= 0) return;
        if (unsigned(thread) < unsigned(count_)) {
            std::atomic<uint64_t>& own = slots_[thread].rays;
            own.store(own.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        } else {
            slots_[count_].rays.fetch_add(1, std::memory_order_relaxed);
        }
    }
    uint64_t total() const {
        uint64_t sum = 0;
        for (int i = 0; count_ > 0 && i <= count_; ++i)
            sum += slots_[i].rays.load(std::memory_order_relaxed);
        return sum;
    }

private:
    struct alignas(64) Slot {
        std::atomic<uint64_t> rays{0};
    };
    std::unique_ptr<Slot[]> slots_;
    int count_ = 0;
};

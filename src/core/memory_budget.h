// A budget of memory that the work of one untrusted source (the script chunks of one scene file
// load) may take together: the pixels of the bitmaps it makes, and what the settings it makes
// will take when the user's render builds them (photon maps). Each allocation asks the budget of
// the thread that makes it; past the budget the allocation fails before the machine's own limit
// is met, and the budget says that it was passed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class MemoryBudget {
public:
    // What the settings may reserve (see reserve).
    enum Slot { slotGlobalPhotons, slotCausticPhotons, slotCount };

    explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
    MemoryBudget(MemoryBudget const&) = delete;
    MemoryBudget& operator=(MemoryBudget const&) = delete;

    // Takes bytes when they fit in what is left; otherwise takes nothing, notes the budget as
    // passed and answers false.
    bool take(uint64_t bytes);
    // Gives back bytes taken before (freed memory).
    void give(uint64_t bytes);
    // What a setting will take later, in place of what the slot held: false (the slot unchanged,
    // the budget passed) when it does not fit.
    bool reserve(Slot slot, uint64_t bytes);

    uint64_t limit() const { return limit_; }
    uint64_t used() const { return used_.load(std::memory_order_relaxed); }
    // True once an allocation or a setting did not fit.
    bool passed() const { return passed_.load(std::memory_order_relaxed); }
    // True the first time it is asked after the budget was passed: whoever says so says it once.
    bool tell() { return passed() && !told_.exchange(true, std::memory_order_relaxed); }

    // The budget of what the calling thread makes now; null when none.
    static std::shared_ptr<MemoryBudget> const& current();

    // While one lives, the calling thread's allocations are charged to budget (null: to none).
    class Scope {
    public:
        explicit Scope(std::shared_ptr<MemoryBudget> budget);
        ~Scope();
        Scope(Scope const&) = delete;
        Scope& operator=(Scope const&) = delete;

    private:
        std::shared_ptr<MemoryBudget> previous_;
    };

private:
    uint64_t const limit_;
    std::atomic<uint64_t> used_{0};
    std::atomic<uint64_t> slots_[slotCount] = {};
    std::atomic<bool> passed_{false};
    std::atomic<bool> told_{false};
};

// The share of a budget that one piece of memory holds: taken from the thread's budget when the
// memory is allocated, given back when it is freed (on whichever thread), also after the budget's
// source is gone.
class MemoryCharge {
public:
    MemoryCharge() = default;
    ~MemoryCharge() { release(); }
    MemoryCharge(MemoryCharge const&) = delete;
    MemoryCharge& operator=(MemoryCharge const&) = delete;

    // Charges bytes to the calling thread's budget in place of what this held; true when there
    // is none or they fit.
    bool take(uint64_t bytes);
    void release();

private:
    std::shared_ptr<MemoryBudget> budget_;
    uint64_t bytes_ = 0;
};

// The budgets of memory of untrusted work, and the charges of the memory it allocates.
#include "core/memory_budget.h"

namespace {
// Counts the bytes a thread's work takes against a shared limit. A Scope installs a budget in this
// per-thread pointer, and scopes must end in reverse order, since each puts back the one it
// replaced. A MemoryCharge keeps a reference to the budget it took from, so it pays back that same
// one even after the scope has ended.
thread_local std::shared_ptr<MemoryBudget> threadBudget;
} // namespace

bool MemoryBudget::take(uint64_t bytes) {
    uint64_t used = used_.load(std::memory_order_relaxed);
    for (;;) {
        // Testing bytes against the limit first keeps limit_ - bytes from wrapping. With a limit
        // of 100 and 60 used, 41 fails because 60 > 59.
        if (bytes > limit_ || used > limit_ - bytes) {
            passed_.store(true, std::memory_order_relaxed);
            return false;
        }
        if (used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed)) return true;
    }
}

void MemoryBudget::give(uint64_t bytes) {
    uint64_t used = used_.load(std::memory_order_relaxed);
    while (!used_.compare_exchange_weak(used, used > bytes ? used - bytes : 0, std::memory_order_relaxed)) {
    }
}

bool MemoryBudget::reserve(Slot slot, uint64_t bytes) {
    uint64_t const held = slots_[slot].load(std::memory_order_relaxed);
    if (bytes > held && !take(bytes - held)) return false;
    if (bytes < held) give(held - bytes);
    slots_[slot].store(bytes, std::memory_order_relaxed);
    return true;
}

std::shared_ptr<MemoryBudget> const& MemoryBudget::current() {
    return threadBudget;
}

MemoryBudget::Scope::Scope(std::shared_ptr<MemoryBudget> budget) : previous_(std::move(threadBudget)) {
    threadBudget = std::move(budget);
}

MemoryBudget::Scope::~Scope() {
    threadBudget = std::move(previous_);
}

bool MemoryCharge::take(uint64_t bytes) {
    // Releasing first lets a lone charge of 60 become 90 under a limit of 100, but a refused take
    // leaves the charge empty.
    release();
    std::shared_ptr<MemoryBudget> const& budget = MemoryBudget::current();
    if (!budget) return true;
    if (!budget->take(bytes)) return false;
    budget_ = budget;
    bytes_ = bytes;
    return true;
}

void MemoryCharge::release() {
    if (budget_) budget_->give(bytes_);
    budget_.reset();
    bytes_ = 0;
}

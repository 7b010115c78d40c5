#include "core/memory_budget.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Charges count while their memory lives, also when freed after the budget's work has ended; what
// passes the budget takes nothing and marks the budget passed, said once.
TEST(MemoryBudget, ChargesHoldWhileTheirMemoryLives) {
    auto budget = std::make_shared<MemoryBudget>(100);
    MemoryCharge outside;
    EXPECT_TRUE(outside.take(1000)); // no budget on the thread: nothing to charge
    MemoryCharge kept;
    {
        MemoryBudget::Scope scope(budget);
        MemoryCharge a, b;
        EXPECT_TRUE(a.take(60));
        EXPECT_FALSE(b.take(41));
        EXPECT_TRUE(budget->passed());
        EXPECT_TRUE(budget->tell());
        EXPECT_FALSE(budget->tell());
        EXPECT_TRUE(b.take(40));
        EXPECT_EQ(budget->used(), 100u);
        EXPECT_TRUE(kept.take(0));
        EXPECT_TRUE(a.take(10)); // taken anew in place of the 60
        EXPECT_EQ(budget->used(), 50u);
    }
    EXPECT_EQ(budget->used(), 0u);
    EXPECT_EQ(MemoryBudget::current(), nullptr);
}

// A setting reserves its slot's share in place of the one before: asked twice it counts once.
TEST(MemoryBudget, ASlotHoldsItsLastReservation) {
    MemoryBudget budget(100);
    EXPECT_TRUE(budget.reserve(MemoryBudget::slotGlobalPhotons, 70));
    EXPECT_TRUE(budget.reserve(MemoryBudget::slotGlobalPhotons, 70));
    EXPECT_FALSE(budget.reserve(MemoryBudget::slotCausticPhotons, 31));
    EXPECT_EQ(budget.used(), 70u);
    EXPECT_TRUE(budget.reserve(MemoryBudget::slotGlobalPhotons, 10));
    EXPECT_TRUE(budget.reserve(MemoryBudget::slotCausticPhotons, 90));
    EXPECT_EQ(budget.used(), 100u);
    EXPECT_FALSE(budget.take(~0ull)); // no overflow past the limit
}

} // namespace

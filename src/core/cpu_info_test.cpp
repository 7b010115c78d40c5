/*
 * Checks the mapping from feature bits to levels with fixed register values, then set() on the
 * machine running the test, and finally how UpdateTimer counts changes. The table gives the same
 * result on any processor; the set() test is built for x86-64 only and checks bounds, not exact
 * values.
 */
#include "core/cpu_info.h"
#include "core/update_timer.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(CpuInfo, LevelFromFeatureBits) {
    struct Case {
        unsigned ecx1, edx1, ebx7;
        int expected;
    } const cases[] = {
        {0, 0, 0, 77}, // nothing found: the previous value stays
        {0, 1u << 23, 0, 500},
        {0, (1u << 23) | (1u << 25), 0, 1000},
        {0, (1u << 25) | (1u << 26), 0, 2000},
        {1u << 0, 1u << 26, 0, 3000},
        {(1u << 0) | (1u << 9), 0, 0, 3100},
        {1u << 19, 0, 0, 4100},
        {(1u << 19) | (1u << 20), 0, 0, 4200},
        {1u << 28, 0, 0, 5000},
        {(1u << 20) | (1u << 28), 1u << 26, 1u << 5, 6000},
        {0, 0, 1u << 5, 6000},
    };
    // No extension has level 77, so getting it back shows the previous value was kept.
    for (auto const& c : cases)
        EXPECT_EQ(CpuInfoData::levelFromFeatures(77, c.ecx1, c.edx1, c.ebx7), c.expected)
            << c.ecx1 << " " << c.edx1 << " " << c.ebx7;
}

#if defined(__x86_64__)
TEST(CpuInfo, DescribesThisProcessor) {
    CpuInfoData info;
    info.set();
    // Every x86-64 processor has SSE2.
    EXPECT_GE(info.level, 2000);
    EXPECT_GT(std::strlen(info.name), 0u);
    EXPECT_LE(std::strlen(info.name), 48u);
    for (char const* p = info.name; *p; p++)
        EXPECT_TRUE(*p >= 32 && *p < 127) << int(*p);
}
#endif

TEST(UpdateTimer, CountsModifications) {
    UpdateTimer t;
    EXPECT_EQ(t.counter, 1u);
    UpdateTimerValue seen(t);
    EXPECT_TRUE(t.update());
    // The first update() returns true but leaves the counter at 1, so seen still counts as
    // current.
    EXPECT_EQ(t.counter, 1u);
    EXPECT_FALSE(UpdateTimerValue(t).isOutOfDate(seen));
    t.counter = 2; // the owner changed its content
    EXPECT_TRUE(t.update());
    EXPECT_EQ(t.counter, 3u);
    // The comparison has a direction: the value at 3 is out of date against seen, not the reverse.
    EXPECT_TRUE(UpdateTimerValue(t).isOutOfDate(seen));
    EXPECT_FALSE(seen.isOutOfDate(UpdateTimerValue(t)));
    EXPECT_EQ(UpdateTimerValue().counter, 0u);
}

#include "core/prand.h"
#include "core/thread_info.h"

#include <gtest/gtest.h>

// Marsaglia and Zaman's published check: seeds 1802 and 9373, after 20000 draws
// the next six numbers times 2^24 are these integers.
TEST(Ranmar, PublishedCheckSequence) {
    prand_ctx ctx;
    ctx.initSplit(1802u * 30082u + 9373u);
    for (int n = 0; n < 20000; n++) rand(&ctx);
    const double expected[6] = {6533892.0, 14220222.0, 7275067.0, 6172232.0, 8354498.0, 10633180.0};
    for (double e : expected) EXPECT_EQ(double(rand(&ctx)) * 4096.0 * 4096.0, e);
}

TEST(Ranmar, DrawsStayInUnitInterval) {
    prand_ctx ctx;
    ctx.initSplit(12345u);
    for (int n = 0; n < 200000; n++) {
        float u = rand(&ctx);
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
    }
}

TEST(Ranmar, SeedSplitWrapsAtRange) {
    prand_ctx a, b;
    a.initSplit(77u);
    b.initSplit(77u + prand_seed_range);
    for (int n = 0; n < 100; n++) ASSERT_EQ(rand(&a), rand(&b));
}

TEST(ThreadInfo, SameSeedRepeatsDifferentThreadsDiffer) {
    ThreadInfo t0a, t0b, t1;
    t0a.init(0, 4711);
    t0b.init(0, 4711);
    t1.init(1, 4711);
    EXPECT_EQ(t1.threadNumber, 1);
    int same01 = 0;
    for (int n = 0; n < 1000; n++) {
        float a = rand(&t0a);
        ASSERT_EQ(a, rand(&t0b));
        if (a == rand(&t1)) same01++;
    }
    EXPECT_LT(same01, 10);
}

TEST(ThreadInfo, InitSeedReseedsFromFirstDraw) {
    // The second seeding uses the first draw scaled in single precision.
    prand_ctx first;
    first.initSplit(99u);
    float u = rand(&first);
    prand_ctx expected;
    expected.initSplit(uint32_t(u * float(prand_seed_range)) % prand_seed_range);

    ThreadInfo t;
    t.initSeed(99);
    for (int n = 0; n < 50; n++) ASSERT_EQ(rand(&t), rand(&expected));
}

TEST(ThreadInfo, ExtremeSeedsDoNotOverflow) {
    ThreadInfo a, b;
    a.init(5, 0x7FFFFFFF);
    b.initSeed(int(uint32_t(0x7FFFFFFF) + 5u));
    for (int n = 0; n < 20; n++) ASSERT_EQ(rand(&a), rand(&b));
}

#include "core/thread_info.h"

#include "core/direction_gen.h"

void ThreadInfo::init(int number, int base) {
    threadNumber = number;
    // Wrapping sum: a scene seed near the integer limit must not overflow.
    initSeed(int(uint32_t(number) + uint32_t(base)));
}

void ThreadInfo::initSeed(int seed) {
    initSplit(uint32_t(seed));
    float u = rand(this);
    // The product is formed in single precision and truncated, as stored
    // sequences depend on it.
    float scaled = u * float(prand_seed_range);
    initSplit(uint32_t(scaled) % prand_seed_range);
}

float ThreadInfo::feep2(float x) {
    float next = feep2fulldet(x, -1.0f);
    return next < 0.0f ? rand(this) : next;
}

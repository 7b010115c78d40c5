// Per-worker render context: the thread number, its random generator and per-pixel seeds.
#include "core/thread_info.h"

#include "core/direction_gen.h"

void ThreadInfo::init(int number, int base) {
    threadNumber = number;
    // Wrapping sum: a scene seed near the integer limit must not overflow.
    initSeed(int(uint32_t(number) + uint32_t(base)));
}

void ThreadInfo::initSeed(int seed) {
    initSpread(uint32_t(seed));
}

uint32_t ThreadInfo::pixelSeed(uint32_t base, int x, int y, int width) {
    uint32_t index = uint32_t(y) * uint32_t(width) + uint32_t(x);
    return base + 0x9E3779B9u * (index + 1u);
}

float ThreadInfo::feep2(float x) {
    float next = feep2fulldet(x, -1.0f);
    return next < 0.0f ? rand(this) : next;
}

// RANMAR random numbers in single precision: seeding, lag setup and drawing numbers.
#include "core/prand.h"

void prand_ctx::init(int i, int j, int k, int l) {
    for (int e = 1; e <= 97; e++) {
        float s = 0.0f;
        float t = 0.5f;
        for (int bit = 0; bit < 24; bit++) {
            int m = ((i * j) % 179) * k % 179;
            i = j;
            j = k;
            k = m;
            l = (53 * l + 1) % 169;
            if ((l * m) % 64 >= 32) s += t;
            t *= 0.5f;
        }
        u[e] = s;
    }
    startLags();
}

void prand_ctx::startLags() {
    c = 362436.0f / 16777216.0f;
    cd = 7654321.0f / 16777216.0f;
    u[0] = 16777213.0f / 16777216.0f;
    i97 = 97;
    j97 = 33;
}

void prand_ctx::initSplit(uint32_t seed) {
    seed %= prand_seed_range;
    uint32_t ij = seed / 30082u;
    uint32_t kl = seed % 30082u;
    int i = int((ij / 177u) % 177u) + 2;
    int j = int(ij % 177u) + 2;
    int k = int((kl / 169u) % 178u) + 1;
    int l = int(kl % 169u);
    init(i, j, k, l);
}

void prand_ctx::initSpread(uint32_t seed) {
    initSplit(seed);
    float draw = rand(this);
    // The product is formed in single precision and truncated, as stored
    // sequences depend on it.
    float scaled = draw * float(prand_seed_range);
    initSplit(uint32_t(scaled) % prand_seed_range);
}

namespace {

// A bijective 64-bit mix whose every output bit depends on every input bit.
inline uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

void prand_ctx::seedStream(uint32_t key) {
    // The key is mixed before it starts a Weyl sequence, so that keys a small step apart do
    // not start on overlapping stretches of the sequence; each mixed step gives two table
    // entries of 24 bits, the precision in which the lagged differences stay exact.
    constexpr uint64_t step = 0x9E3779B97F4A7C15ull;
    constexpr float unit = 1.0f / 16777216.0f;
    uint64_t state = mix64(uint64_t(key) ^ 0x6A09E667F3BCC909ull);
    for (int e = 1; e < 97; e += 2) {
        state += step;
        uint64_t z = mix64(state);
        u[e] = float(uint32_t(z >> 8) & 0xFFFFFFu) * unit;
        u[e + 1] = float(uint32_t(z >> 40)) * unit;
    }
    state += step;
    u[97] = float(uint32_t(mix64(state) >> 40)) * unit;
    startLags();
}

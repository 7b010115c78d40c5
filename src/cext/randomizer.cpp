// The RANMAR generator over software floats, with fast jumps ahead, and the keystream of the
// scrambled-data layer built on it.
#include "cext/randomizer.h"

#include "cext/scramble_keys.h"

namespace {

// Every number the generator holds is a multiple of 2^-24 in [0, 1), and flint adds and subtracts
// such numbers exactly. The lag table therefore follows y[n] = y[n-97] - y[n-33] modulo 2^24 and
// the carry c[n] = c[n-1] - cd modulo cm, both of which can be moved ahead by any number of steps
// in a few thousand integer operations. A key near 2^32 from a damaged archive must not cost
// minutes of generator steps.
constexpr int lag = 97;
constexpr uint32_t unitMask = (1u << 24) - 1;

// The generator number in units of 2^-24; false when it is not such a number.
bool toUnits(flint32 const& f, uint32_t& units) {
    if (f.isZero()) {
        units = 0;
        return true;
    }
    int64_t const shift = -(int64_t(f.exponent()) + 24);
    if (f.mantissa() < 0 || shift < 0 || shift > 31) return false;
    uint32_t const m = uint32_t(f.mantissa());
    if (m & ((1u << shift) - 1u)) return false;
    units = m >> shift;
    return true;
}

flint32 fromUnits(uint32_t units) {
    return flint32::fromParts(int(units), -24);
}

using Poly = uint32_t[lag];

// a = a * b modulo x^97 + x^64 - 1, coefficients modulo 2^24.
void mulMod(Poly& a, Poly const& b) {
    uint32_t p[2 * lag - 1] = {};
    for (int i = 0; i < lag; i++) {
        if (!a[i]) continue;
        for (int k = 0; k < lag; k++)
            p[i + k] += a[i] * b[k];
    }
    for (int d = 2 * lag - 2; d >= lag; d--) {
        uint32_t const r = p[d];
        p[d - lag] += r; // x^97 = 1 - x^64
        p[d - lag + 64] -= r;
    }
    for (int i = 0; i < lag; i++)
        a[i] = p[i] & unitMask;
}

// a = a * x modulo x^97 + x^64 - 1.
void mulX(Poly& a) {
    uint32_t const top = a[lag - 1];
    for (int i = lag - 1; i > 0; i--)
        a[i] = a[i - 1];
    a[0] = top;
    a[64] = (a[64] - top) & unitMask;
}

// 1..97 wrapped index of slot s moved back by n places.
int32_t slotBack(int32_t s, uint64_t n) {
    int64_t const r = (int64_t(s) - 1 - int64_t(n % lag)) % lag;
    return int32_t((r + lag) % lag + 1);
}

// Moves the generator steps numbers ahead; false (and nothing changed) when its state is not of
// the exact form the jump relies on.
bool jumpAhead(RandomizerTemplate<flint32>& gen, uint64_t steps) {
    uint32_t window[lag]; // window[t] is the value the (t+1)-th next step overwrites
    for (int t = 0; t < lag; t++)
        if (!toUnits(gen.u[slotBack(gen.i97, uint64_t(t))], window[t])) return false;
    uint32_t c, cd, cm;
    if (!toUnits(gen.c, c) || !toUnits(gen.cd, cd) || !toUnits(gen.u[0], cm) || cm == 0 || c >= cm ||
        cd >= cm)
        return false;

    // x^steps by square and multiply, from the top bit down.
    Poly power = {};
    power[0] = 1;
    for (int bit = 63; bit >= 0; bit--) {
        Poly copy;
        for (int i = 0; i < lag; i++)
            copy[i] = power[i];
        mulMod(power, copy);
        if ((steps >> bit) & 1) mulX(power);
    }
    // y[steps + 1 + t] = sum over k of (x^(steps + t))[k] * y[1 + k].
    uint32_t next[lag];
    for (int t = 0; t < lag; t++) {
        uint32_t sum = 0;
        for (int k = 0; k < lag; k++)
            sum += power[k] * window[k];
        next[t] = sum & unitMask;
        mulX(power);
    }

    int32_t const i = slotBack(gen.i97, steps);
    for (int t = 0; t < lag; t++)
        gen.u[slotBack(i, uint64_t(t))] = fromUnits(next[t]);
    gen.i97 = i;
    gen.j97 = slotBack(i, 64);
    uint64_t const drop = (steps % cm) * cd % cm;
    gen.c = fromUnits(uint32_t((uint64_t(c) + cm - drop) % cm));
    return true;
}

// Below this many steps stepping is cheaper than jumping.
constexpr uint64_t jumpThreshold = 4096;

} // namespace

RandomizerCharStream::RandomizerCharStream(uint64_t offset) {
    restart(offset);
}

void RandomizerCharStream::restart(uint64_t offset) {
    gen.init(scramble_keys::generatorI, scramble_keys::generatorJ, scramble_keys::generatorK,
             scramble_keys::generatorL);
    word = 0;
    left = 0;
    skip(offset);
}

uint8_t RandomizerCharStream::next() {
    if (left == 0) {
        static const flint32 scale = flint32::fromInt(scramble_keys::wordScale);
        word = uint32_t((gen.get() * scale).toInt());
        left = 3;
        return uint8_t(word);
    }
    word >>= 8;
    left--;
    return uint8_t(word);
}

void RandomizerCharStream::skip(uint64_t count) {
    // Whole generator steps are skipped without forming their words.
    while (count > 0 && left > 0) {
        next();
        count--;
    }
    uint64_t const steps = count / 4;
    count %= 4;
    if (steps < jumpThreshold || !jumpAhead(gen, steps))
        for (uint64_t s = 0; s < steps; s++)
            gen.get();
    while (count-- > 0)
        next();
}

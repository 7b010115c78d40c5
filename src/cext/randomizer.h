// RANMAR over a number type of the caller's choice, and the byte keystream of
// the scrambled-data layer built on it with software floats (flint), so that
// the keystream is the same on every machine.
#pragma once

#include <cstdint>

#include "cext/flint.h"

template <class F> class RandomizerTemplate {
public:
    int32_t i97 = 97, j97 = 33;
    F c, cd;
    // u[0] holds the modulus cm, u[1..97] the lag table.
    F u[98];

    void init(int i, int j, int k, int l) {
        F scale = F::fromInt(16777216);
        for (int e = 1; e <= 97; e++) {
            F s;
            F t = F::fromInt(1) / F::fromInt(2);
            F two = F::fromInt(2);
            for (int bit = 0; bit < 24; bit++) {
                int m = ((i * j) % 179) * k % 179;
                i = j;
                j = k;
                k = m;
                l = (53 * l + 1) % 169;
                if ((l * m) % 64 >= 32) s = s + t;
                t = t / two;
            }
            u[e] = s;
        }
        c = F::fromInt(362436) / scale;
        cd = F::fromInt(7654321) / scale;
        u[0] = F::fromInt(16777213) / scale;
        i97 = 97;
        j97 = 33;
    }

    F get() {
        F zero;
        F one = F::fromInt(1);
        F uni = u[i97] - u[j97];
        if (uni < zero) uni = uni + one;
        u[i97] = uni;
        if (--i97 == 0) i97 = 97;
        if (--j97 == 0) j97 = 97;
        c = c - cd;
        if (c < zero) c = c + u[0];
        uni = uni - c;
        if (uni < zero) uni = uni + one;
        return uni;
    }
};

// The scrambling keystream: four bytes per generator step, lowest first.
class RandomizerCharStream {
public:
    // Starts at keystream byte number offset.
    explicit RandomizerCharStream(uint64_t offset = 0);

    // Restarts the generator and moves to keystream byte number offset.
    void restart(uint64_t offset);
    uint8_t next();
    void skip(uint64_t count);

private:
    RandomizerTemplate<flint32> gen;
    uint32_t word = 0;
    int left = 0;
};

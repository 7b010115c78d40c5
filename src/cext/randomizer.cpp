#include "cext/randomizer.h"

#include "cext/scramble_keys.h"

RandomizerCharStream::RandomizerCharStream(uint64_t offset) { restart(offset); }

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
    for (; count >= 4; count -= 4) gen.get();
    while (count-- > 0) next();
}

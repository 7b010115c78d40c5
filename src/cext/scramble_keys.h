// The fixed values of the scrambling keystream. Every writer and reader of
// scrambled data (the archive packer, the archive reader, the start-up script
// encipherer and decipherer) uses these; changing any of them makes every
// scrambled archive and enciphered script built before unreadable.
#pragma once

#include <cstdint>

namespace scramble_keys {

// The four RANMAR seeds of the keystream generator: i, j in 2..178, k in 1..178, l in 0..168.
constexpr int generatorI = 71;
constexpr int generatorJ = 139;
constexpr int generatorK = 23;
constexpr int generatorL = 97;

// Scale that turns a generator value in [0, 1) into a keystream word.
constexpr int32_t wordScale = 1812433253;

// Start value and addend of the pass-text accumulator that derives a data key
// from an entry's scrambled name.
constexpr uint32_t passStart = 0x2545F491u;
constexpr uint32_t passAddend = 0x9E3779B9u;

} // namespace scramble_keys

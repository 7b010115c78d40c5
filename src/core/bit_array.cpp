// The bit array: allocation, resizing, setting every bit, counting ones and finding the first
// bit of a value.
#include "core/bit_array.h"

void BitArray::alloc(unsigned long n) {
    freeMem();
    if (n == 0) return;
    words = new uint64_t[(n + 63) / 64]();
    size = n;
}

void BitArray::freeMem() {
    delete[] words;
    words = nullptr;
    size = 0;
}

void BitArray::resize(unsigned long n) {
    unsigned long oldWords = wordCount();
    unsigned long newWords = (n + 63) / 64;
    uint64_t* w = newWords ? new uint64_t[newWords]() : nullptr;
    for (unsigned long i = 0; i < oldWords && i < newWords; ++i)
        w[i] = words[i];
    delete[] words;
    words = w;
    size = n;
}

void BitArray::set() {
    unsigned long n = wordCount();
    for (unsigned long i = 0; i < n; ++i)
        words[i] = ~uint64_t(0);
}

unsigned long BitArray::ones() const {
    if (!words || !size) return 0;
    unsigned long full = size / 64, count = 0;
    for (unsigned long i = 0; i < full; ++i)
        count += __builtin_popcountll(words[i]);
    if (size & 63) count += __builtin_popcountll(words[full] & ((uint64_t(1) << (size & 63)) - 1));
    return count;
}

namespace {
// Lowest bit at or above lo and below hi (0 < hi <= 64) that equals the
// value in w, or -1.
inline int firstInWord(uint64_t w, bool value, unsigned lo, unsigned hi) {
    uint64_t m = value ? w : ~w;
    m >>= lo;
    m <<= lo;
    if (hi < 64) m &= (uint64_t(1) << hi) - 1;
    return m ? __builtin_ctzll(m) : -1;
}
} // namespace

long BitArray::findFirst(int value, unsigned long from, unsigned long to) const {
    if (!words || !size) return -1;
    if (to > size) to = size;
    if (from >= to) return -1;
    bool v = value != 0;
    unsigned long fw = from >> 6, tw = to >> 6;
    unsigned lo = from & 63, hi = to & 63;
    if (fw == tw) {
        int b = firstInWord(words[fw], v, lo, hi);
        return b < 0 ? -1 : static_cast<long>(fw * 64 + b);
    }
    int b = firstInWord(words[fw], v, lo, 64);
    if (b >= 0) return static_cast<long>(fw * 64 + b);
    const uint64_t skip = v ? 0 : ~uint64_t(0); // words that cannot hold a match
    for (unsigned long i = fw + 1; i < tw; ++i) {
        if (words[i] == skip) continue;
        return static_cast<long>(i * 64 + __builtin_ctzll(v ? words[i] : ~words[i]));
    }
    if (hi) { // the last word exists only when the range ends inside it
        b = firstInWord(words[tw], v, 0, hi);
        if (b >= 0) return static_cast<long>(tw * 64 + b);
    }
    return -1;
}

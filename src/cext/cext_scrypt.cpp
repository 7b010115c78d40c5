// The scrambled-data layer: reading and writing bytes combined with a keystream, and
// unscrambling stored texts.
#include "cext/cext_scrypt.h"

#include "cext/scramble_keys.h"

// A keystream byte is taken only after a data byte has arrived, so a short read leaves the
// keystream advanced by exactly the count returned.
uint64_t cext_scrypt::readScrambled(cext_stream* from, RandomizerCharStream& keys, void* p, unsigned long n) {
    unsigned char* out = static_cast<unsigned char*>(p);
    uint64_t done = 0;
    while (done < n) {
        unsigned char c;
        if (from->readBytes(&c, 1) != 1) break;
        out[done++] = c ^ keys.next();
    }
    return done;
}

// Uses one keystream byte per data byte, so the returned n is also how far the keystream moved;
// cext_ocrypt adds it to its cursor.
uint64_t cext_scrypt::writeScrambled(cext_stream* to, RandomizerCharStream& keys, void const* p,
                                     unsigned long n) {
    unsigned char const* in = static_cast<unsigned char const*>(p);
    for (unsigned long i = 0; i < n; i++)
        to->put(in[i] ^ keys.next());
    return n;
}

uint64_t cext_scrypt::readBytes(void* p, unsigned long n) {
    return inner ? readScrambled(inner, keys, p, n) : 0;
}

uint64_t cext_scrypt::writeBytes(void const* p, unsigned long n) {
    return inner ? writeScrambled(inner, keys, p, n) : 0;
}

// Each call starts its own keystream, so data handled in pieces needs offset raised by the bytes
// already done: 500 for the first 100 bytes, then 600.
void cext_scrypt::decrypt(void* buffer, uint32_t offset, unsigned long size) {
    if (size == 0) return;
    RandomizerCharStream keys(offset);
    unsigned char* b = static_cast<unsigned char*>(buffer);
    for (unsigned long i = 0; i < size; i++)
        b[i] ^= keys.next();
}

uint32_t cext_scrypt::repass(char const* passText, uint32_t seed, unsigned long limit) {
    // The final step reduces modulo the seed; seed 0 has no other value to give.
    if (seed == 0 || !passText) return 0;
    RandomizerCharStream keys(seed);
    uint32_t acc = scramble_keys::passStart;
    for (uint32_t i = 1; i <= limit; i++) {
        unsigned char b = static_cast<unsigned char>(passText[i - 1]);
        unsigned char k = keys.next();
        // Equal bytes combine to 0, the plain NUL, which ends the text without being mixed into
        // the key.
        if (b == k) break;
        acc = acc * (uint32_t(b ^ k) + i) + scramble_keys::passAddend;
    }
    // The product must wrap at 32 bits before the reduction, since a full product would always
    // leave remainder 0. With acc 0x60000000 and seed 3 it wraps to 0x20000000, which leaves 2.
    uint32_t product = acc * seed;
    return uint32_t(uint64_t(product) % uint64_t(seed));
}

long cext_scrypt::unscrambleText(char const* stored, unsigned long limit, uint32_t seed, char* plain,
                                 unsigned long room) {
    RandomizerCharStream keys(seed);
    for (unsigned long i = 0; i < limit; i++) {
        unsigned char s = static_cast<unsigned char>(stored[i]);
        unsigned char k = keys.next();
        if (s == k) {
            // A text too long for plain is cut at room - 1, yet the full length is returned: 12
            // characters with room 4 store 3 and a NUL and return 12.
            if (plain && room) plain[i < room ? i : room - 1] = 0;
            return long(i);
        }
        if (plain && i + 1 < room) plain[i] = char(s ^ k);
    }
    // Without a NUL, what was already unscrambled is dropped by making plain empty.
    if (plain && room) plain[0] = 0;
    return -1;
}

cext_ocrypt::cext_ocrypt(cext_object* innerStream, uint32_t key)
    : cext_opipe_n<cext_object>(innerStream), keys(key), seed(key) {}

// Keeps the keystream at seed + cursor. The position comes from the inner stream itself, so moves
// made on it directly are noticed too. With seed 500 and cursor 20, a seek to 0 restarts at 500,
// while a seek to 95 skips 75.
void cext_ocrypt::check_cursor() {
    uint64_t p = inner ? inner->tell() : 0;
    if (p == cursor) return;
    if (p > cursor)
        keys.skip(p - cursor);
    else
        keys.restart(uint64_t(seed) + p);
    cursor = p;
}

uint64_t cext_ocrypt::readBytes(void* p, unsigned long n) {
    if (!inner) return 0;
    check_cursor();
    uint64_t done = cext_scrypt::readScrambled(inner, keys, p, n);
    // The keystream moved by the bytes combined; keeping the cursor with it
    // saves a restart after a short read at the end of the data.
    cursor += done;
    return done;
}

uint64_t cext_ocrypt::writeBytes(void const* p, unsigned long n) {
    if (!inner) return 0;
    check_cursor();
    uint64_t done = cext_scrypt::writeScrambled(inner, keys, p, n);
    cursor += done;
    return done;
}

// UTF-8 decoding and encoding in the six-byte form, and the check of file names' text.
#include "cext/utf8_codec.h"

#include "cext/cext_fsm.h"
#include "core/s2n.h"

// The lead byte's high bits choose the length and its low bits start the value; each following
// byte then adds six bits. For E2 82 AC the value goes 0x02, 0x82, 0x20AC, and 3 is returned.
int UTF8Codec::decodeUnsafe(char const* text, int& codePoint) {
    unsigned char lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    int length;
    uint32_t value;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
        length = 5;
        value = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
        length = 6;
        value = lead & 0x01;
    } else {
        return -1; // a continuation byte, 0xFE or 0xFF
    }
    for (int i = 1; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A NUL is not a continuation byte, so this never reads past the end of the text.
        if ((c & 0xC0) != 0x80) {
            // The bits gathered so far are still stored: E2 41 leaves 2 in codePoint. Callers must
            // therefore test the returned length before they use the value.
            codePoint = static_cast<int>(value);
            return 0;
        }
        value = (value << 6) | (c & 0x3F);
    }
    // The longest form carries 1 + 5 * 6 = 31 bits, so the value fits an int and is never
    // negative.
    codePoint = static_cast<int>(value);
    return length;
}

int UTF8Codec::encodedLength(int codePoint) {
    // As unsigned, a negative code point is above every limit and counts as 6 bytes.
    uint32_t c = static_cast<uint32_t>(codePoint);
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c <= 0xFFFF) return 3;
    if (c <= 0x1FFFFF) return 4;
    if (c <= 0x3FFFFFF) return 5;
    return 6;
}

int UTF8Codec::encode(int codePoint, char* out) {
    // Indexed by length; the zero marker at index 1 lets ASCII through unchanged.
    static unsigned char const leads[7] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    uint32_t c = static_cast<uint32_t>(codePoint) & 0x7FFFFFFF;
    int length = encodedLength(static_cast<int>(c));
    // The bytes are filled from the last to the first, because the low six bits come off first.
    // What is left in c fits beside the marker bits of the lead byte.
    for (int i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[0] = static_cast<char>(leads[length] | c);
    return length;
}

char const* UTF8DecoderBuffer<int>::decode(char const* text, int, unsigned long count) {
    if (!text) return nullptr;
    unsigned long needed;
    if (count == ~0UL) {
        needed = 0;
        // This pass only counts, and refuses broken sequences; overlong ones are found by the
        // second pass below.
        for (char const* p = text; *p; ++needed) {
            int codePoint;
            int length = UTF8Codec::decodeUnsafe(p, codePoint);
            if (length <= 0) return nullptr;
            p += length;
        }
    } else {
        // Every code point takes at least one byte of the text.
        unsigned long bytes = s2n_strlen(text);
        needed = count < bytes ? count : bytes;
    }
    // The array only grows and its old contents are not kept, so a pointer taken from codes may
    // dangle after the next decode.
    if (capacity < needed + 1) {
        delete[] codes;
        codes = new int[needed + 1];
        capacity = needed + 1;
    }
    char const* p = text;
    unsigned long n = 0;
    while (n < needed && *p) {
        int codePoint = 0;
        int length = UTF8Codec::decodeUnsafe(p, codePoint);
        // An overlong form is longer than the shortest one: C0 80 decodes to 0 with length 2,
        // where 1 is enough.
        if (length <= 0 || length != UTF8Codec::encodedLength(codePoint)) return nullptr;
        codes[n++] = codePoint;
        p += length;
    }
    codes[n] = 0;
    return p;
}

int UTF8EncoderBuffer<int>::encode(int const* codePoints) {
    if (!codePoints) return 0;
    unsigned long total = 0;
    for (int const* c = codePoints; *c; ++c) {
        // encode() would drop the sign bit and write some other code point, so a negative one is
        // refused before anything is written.
        if (*c < 0) return 0;
        total += UTF8Codec::encodedLength(*c);
    }
    if (capacity < total + 1) {
        delete[] bytes;
        bytes = new char[total + 1];
        capacity = total + 1;
    }
    char* out = bytes;
    for (int const* c = codePoints; *c; ++c)
        out += UTF8Codec::encode(*c, out);
    *out = 0;
    return 1;
}

int cextfsm::checkFilenameCorrectness(char const* name) {
    if (!name || !name[0]) return 1;
    UTF8DecoderBuffer<int> decoded;
    if (!decoded.decode(name, 0, ~0UL)) return 1;
    UTF8EncoderBuffer<int> encoded;
    if (!encoded.encode(decoded.codes)) return 1;
    if (s2n_strcmp(encoded.bytes, name) != 0) return 1;
    // Searching single bytes is enough: every byte of a multi-byte sequence is 0x80 or above, so
    // none can look like one of these ASCII characters.
    for (char const* p = name; *p; ++p)
        if (*p == '\n' || *p == '\r' || *p == '"' || *p == '/' || *p == '\\') return 1;
    return 0;
}

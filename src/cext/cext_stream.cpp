// The byte stream's shared operations: binary numbers in either byte order, bit groups, padded
// strings, numbers as text, lines, bytes and copying whole streams.
#include "cext/cext_stream.h"

#include <cstring>

#include "cext/resizable_buffer_access.h"
#include "core/fphalf.h"
#include "core/number_text.h"
#include "core/s2n.h"
#include "core/t_string.h"
#include "core/vec.h"

namespace {

// Writes the low width bytes of v, high byte first or low byte first; 0 (after close()) when
// they did not all go out.
template <class U> int writeOrdered(cext_stream& s, U v, int width, bool lowFirst) {
    // The buffer bounds width at 8, and width must not exceed the size of U, or the shift would
    // run past the value. Callers pass unsigned types holding the raw bits. With v = 0x01020304
    // and width 4, high byte first shifts by 24, 16, 8, 0 and gives 01 02 03 04; low byte first
    // shifts by 0, 8, 16, 24 and gives 04 03 02 01.
    unsigned char b[8];
    for (int i = 0; i < width; ++i)
        b[i] = static_cast<unsigned char>(v >> (8 * (lowFirst ? i : width - 1 - i)));
    if (s.writeBytes(b, width) != static_cast<uint64_t>(width)) {
        s.close();
        return 0;
    }
    return 1;
}

// Reads width bytes; false (after close()) when they did not all arrive.
bool readRaw(cext_stream& s, unsigned char* b, int width) {
    // A short read counts as a failure as a whole: bytes that did arrive are already consumed and
    // are not given back, so closing the stream keeps later reads from starting in the middle of a
    // value.
    if (s.readBytes(b, width) != static_cast<uint64_t>(width)) {
        s.close();
        return false;
    }
    return true;
}

// The first byte ends up highest: 12 34 (hex) becomes 0x1234. The cast back to U is needed because
// a 16-bit value is promoted to int by the shift.
template <class U> U assembleHigh(unsigned char const* b, int width) {
    U v = 0;
    for (int i = 0; i < width; ++i)
        v = static_cast<U>((v << 8) | b[i]);
    return v;
}

// Walks from the last byte to the first, so the same bytes 12 34 (hex) become 0x3412. Working by
// shifts makes the result independent of the byte order of the machine.
template <class U> U assembleLow(unsigned char const* b, int width) {
    U v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = static_cast<U>((v << 8) | b[i]);
    return v;
}

// The bits are copied with memcpy because C++ does not allow reading a float through an integer
// pointer. The three helpers after this one do the same for the other directions and for double.
uint32_t floatBits(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

uint64_t doubleBits(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return u;
}

float bitsFloat(uint32_t u) {
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

double bitsDouble(uint64_t u) {
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

// The stored bits as the value type: floats by their bit pattern, integers by conversion.
template <class T, class U> T fromBits(U u) {
    return static_cast<T>(u);
}
// Without this specialization, and the one for double below, the general form would convert the
// number: the bits 0x3F800000 would become 1065353216.0 instead of 1.0.
template <> float fromBits<float, uint32_t>(uint32_t u) {
    return bitsFloat(u);
}
template <> double fromBits<double, uint64_t>(uint64_t u) {
    return bitsDouble(u);
}

// Reads a T stored in sizeof(U) bytes in the given order; *v is left alone when the bytes did not
// all arrive (the stream is then closed).
template <class T, class U> int readOrdered(cext_stream& s, T* v, bool lowFirst) {
    unsigned char b[sizeof(U)];
    if (readRaw(s, b, sizeof(U)))
        *v = fromBits<T, U>(lowFirst ? assembleLow<U>(b, sizeof(U)) : assembleHigh<U>(b, sizeof(U)));
    return s.ok();
}

bool isNumberStart(int c) {
    return c == '-' || c == '.' || (c >= '0' && c <= '9');
}
// The exponent letters count only inside a number, so letters in the words between two numbers are
// skipped and cannot begin one.
bool isNumberChar(int c) {
    return c == 'E' || c == 'e' || isNumberStart(c);
}

// Text between two numbers: a longer gap (a device of zero bytes, a file of anything but numbers)
// closes the stream instead of being skipped for ever.
constexpr unsigned long maxNumberGap = 1ul << 20;

// Skips to the first character that can start a number and collects at most max characters of
// it; the character that ended the number is consumed.
void collectNumber(cext_stream& s, char* text, int max) {
    // text needs room for max + 1 characters because the terminator is added after the last one
    // taken. Once max characters are taken, no further one is read, so whatever follows stays in
    // the stream for the next call. If the stream ends during the skipping, text is left empty.
    int c = s.get();
    for (unsigned long skipped = 0; s.ok() && !isNumberStart(c); ++skipped) {
        if (skipped >= maxNumberGap) {
            s.close();
            break;
        }
        c = s.get();
    }
    int n = 0;
    while (isNumberChar(c) && s.ok()) {
        text[n++] = static_cast<char>(c);
        if (n >= max) break;
        c = s.get();
    }
    text[n] = 0;
}

} // namespace

cext_stream::~cext_stream() = default;

bool cext_stream::ok() {
    return okFlag != 0;
}

void cext_stream::close() {
    okFlag = 0;
}

bool cext_stream::closeChecked() {
    // The order matters: flush() comes first so that a failure while delivering the last bytes
    // still shows in ok(), and the answer is kept before close(), which clears the flag that ok()
    // reads.
    flush();
    bool const good = ok();
    close();
    return good;
}

// ---- binary numbers ----

int cext_stream::write(char v) {
    return writeOrdered(*this, static_cast<uint8_t>(v), 1, false);
}
int cext_stream::write(short v) {
    return writeOrdered(*this, static_cast<uint16_t>(v), 2, false);
}
int cext_stream::write(int v) {
    return writeOrdered(*this, static_cast<uint32_t>(v), 4, false);
}
int cext_stream::write(unsigned long long v) {
    return writeOrdered(*this, static_cast<uint64_t>(v), 8, false);
}
int cext_stream::write(double v) {
    return writeOrdered(*this, doubleBits(v), 8, false);
}
int cext_stream::write(float v) {
    return writeOrdered(*this, floatBits(v), 4, false);
}

int cext_stream::writeLowByteFirst(char v) {
    return write(v);
}
int cext_stream::writeLowByteFirst(double v) {
    return writeOrdered(*this, doubleBits(v), 8, true);
}
int cext_stream::writeLowByteFirst(float v) {
    return writeOrdered(*this, floatBits(v), 4, true);
}
int cext_stream::writeLowByteFirst(int v) {
    return writeOrdered(*this, static_cast<uint32_t>(v), 4, true);
}
int cext_stream::writeLowByteFirst(short v) {
    return writeOrdered(*this, static_cast<uint16_t>(v), 2, true);
}
int cext_stream::writeLowByteFirst(unsigned int v) {
    return writeOrdered(*this, static_cast<uint32_t>(v), 4, true);
}
int cext_stream::writeLowByteFirst(unsigned long long v) {
    return writeOrdered(*this, static_cast<uint64_t>(v), 8, true);
}

// A single byte has no order, so the low-byte-first form simply calls this one. *v is left alone
// when the byte does not arrive.
int cext_stream::read(char* v) {
    unsigned char b[1];
    if (!readRaw(*this, b, 1)) return 0;
    *v = static_cast<char>(b[0]);
    return 1;
}

int cext_stream::read(double* v) {
    return readOrdered<double, uint64_t>(*this, v, false);
}

int cext_stream::read(float* v) {
    return readOrdered<float, uint32_t>(*this, v, false);
}

int cext_stream::read(int* v) {
    return readOrdered<int, uint32_t>(*this, v, false);
}

int cext_stream::read(short* v) {
    return readOrdered<short, uint16_t>(*this, v, false);
}

int cext_stream::read(unsigned long long* v) {
    return readOrdered<unsigned long long, uint64_t>(*this, v, false);
}

int cext_stream::readLowByteFirst(char* v) {
    return read(v);
}

int cext_stream::readLowByteFirst(double* v) {
    return readOrdered<double, uint64_t>(*this, v, true);
}

int cext_stream::readLowByteFirst(float* v) {
    return readOrdered<float, uint32_t>(*this, v, true);
}

int cext_stream::readLowByteFirst(int* v) {
    return readOrdered<int, uint32_t>(*this, v, true);
}

int cext_stream::readLowByteFirst(short* v) {
    return readOrdered<short, uint16_t>(*this, v, true);
}

int cext_stream::readLowByteFirst(unsigned int* v) {
    return readOrdered<unsigned int, uint32_t>(*this, v, true);
}

int cext_stream::readLowByteFirst(unsigned long long* v) {
    return readOrdered<unsigned long long, uint64_t>(*this, v, true);
}

// ---- bit groups ----

int cext_stream::write(Bits const& v) {
    // Bits collect at the low end of bitByte and go out only when eight are there: Bits(5, 3)
    // leaves 101 pending and writes nothing until five more bits come. Other writes do not wait
    // for pending bits and go out ahead of them. Reading shares bitByte and bitCount but keeps its
    // pending bits at the other end, so a started byte must not be carried on in the other
    // direction.
    int count = v.count > 64 ? 64 : v.count;
    for (int i = count - 1; i >= 0; --i) {
        bitByte = static_cast<uint8_t>((bitByte << 1) | ((v.value >> i) & 1));
        if (++bitCount == 8) {
            put(bitByte);
            bitByte = 0;
            bitCount = 0;
        }
    }
    return ok();
}

int cext_stream::read(Bits* v) {
    // The wanted number of bits comes in through v->count and the number actually read goes out
    // through it, so a group cut off by the end of the data can be recognised. From the byte 0xA0
    // a count of 3 yields 1, 0, 1, hence the value 5, and five bits stay pending for the next
    // call.
    int count = v->count > 64 ? 64 : v->count;
    v->value = 0;
    v->count = 0;
    for (int i = 0; i < count; ++i) {
        if (bitCount <= 0) {
            int c = get();
            if (c < 0) break;
            bitByte = static_cast<uint8_t>(c);
            bitCount = 8;
        }
        // The pending bits of the reader are kept at the top of the byte.
        v->value = (v->value << 1) | ((bitByte >> 7) & 1);
        bitByte = static_cast<uint8_t>(bitByte << 1);
        --bitCount;
        ++v->count;
    }
    return ok();
}

void cext_stream::flushBits() {
    if (bitCount != 0) {
        put(bitByte);
        bitByte = 0;
        bitCount = 0;
    }
}

// ---- even-padded strings ----

int cext_stream::writeStringEven(char const* text, int align) {
    if (!text) text = "";
    if (align <= 0) align = 1;
    uint64_t length = s2n_strlen(text);
    if (writeBytes(text, length + 1) != length + 1) return 0;
    // The total is the next multiple of align above the length, which always has room for the NUL.
    // With align 4, "abc" takes 4 bytes and needs no padding, while "abcd" takes 8: five with its
    // NUL, then three more.
    uint64_t total = (length / align + 1) * align;
    for (uint64_t i = length + 1; i < total; ++i)
        if (put(0) < 0) return 0;
    return 1;
}

int cext_stream::readStringEven(char* buffer, unsigned long capacity, ResizableBuffer* rb, int align) {
    if (align <= 0) align = 1;
    uint64_t consumed = 0;
    unsigned long index = 0;
    if (rb) rbClear(*rb);
    for (;;) {
        int c = get();
        if (c < 0) return 0;
        ++consumed;
        if (c == 0) break;
        // Characters past capacity are dropped but still consumed and counted, so the padding is
        // worked out from the stored length and the stream ends up behind the whole string. With
        // neither rb nor buffer given, the string is just skipped.
        if (index < capacity) {
            if (rb)
                rbAppend(*rb, static_cast<char>(c));
            else if (buffer)
                buffer[index] = static_cast<char>(c);
        }
        ++index;
    }
    if (rb)
        rbAppend(*rb, 0);
    else if (buffer && index <= capacity)
        buffer[index] = 0;
    // Padding is counted from the start of this string, not from the stream's position. For "ab"
    // with align 4, three bytes are consumed by now and one more is read.
    while (consumed % align != 0) {
        if (get() < 0) return 0;
        ++consumed;
    }
    return 1;
}

// ---- numbers as text ----

int cext_stream::writeText(char const* text) {
    // An empty text returns 0 without closing the stream, and a text counts as written once any of
    // its bytes went out. That is why the number forms ignore this result and return ok() instead.
    if (!text) return 0;
    uint64_t n = s2n_strlen(text);
    if (n == 0) return 0;
    return writeBytes(text, n) > 0 ? 1 : 0;
}

int cext_stream::writeText(int v) {
    // An int takes at most 11 characters, sign included, which is well within the room given here.
    char buffer[24];
    unsigned int room = 20;
    int_2_modulo(v, buffer, room, 0, 10);
    writeText(buffer);
    return ok();
}

// The largest 64-bit number has 20 digits: the room keeps one more for the terminator.
int cext_stream::writeTextSizeT(unsigned long v) {
    char buffer[24];
    unsigned int room = 21;
    size_t_2_modulo(v, buffer, room, 0, 10);
    writeText(buffer);
    return ok();
}

int cext_stream::writeText(unsigned int v) {
    return writeTextSizeT(v);
}
int cext_stream::writeText(unsigned long long v) {
    return writeTextSizeT(v);
}
int cext_stream::writeText(Bits const& v) {
    return writeTextSizeT(v.value);
}

int cext_stream::writeText(double v, char scientific, int digits) {
    char buffer[32];
    unsigned int room = 30;
    if (scientific)
        double_2_sci(v, buffer, room, digits, 2);
    else
        double_2_natural(v, buffer, room, digits, 0);
    writeText(buffer);
    return ok();
}

int cext_stream::writeText(float v, char scientific, int digits) {
    return writeText(static_cast<double>(v), scientific, digits);
}

// The chain stops at the first part that returns 0. Since writeText() returns 0 for an empty text,
// textSeparator must not be empty here, or nothing would follow x.
int cext_stream::writeText(vec const& v, char scientific) {
    return writeText(v.x, scientific, 5) && writeTextSeparator() && writeText(v.y, scientific, 5) &&
           writeTextSeparator() && writeText(v.z, scientific, 5);
}

int cext_stream::writeTextSeparator() {
    return writeText(textSeparator);
}
int cext_stream::writeTextLineSeparator() {
    return writeText(lineSeparator);
}

int cext_stream::readText(int* v) {
    char text[24];
    // The limit of 19 leaves space for the terminator in the 24 bytes; the other integer readers
    // do the same. When the data ends right after the last digit, looking for the next character
    // closes the stream: the value is stored, but the result is 0. A separator after each number,
    // as io() writes it, avoids this.
    collectNumber(*this, text, 19);
    char const* p = text;
    *v = modulo_2_int(p, 10);
    return ok();
}

int cext_stream::readText(unsigned int* v) {
    char text[24];
    collectNumber(*this, text, 19);
    char const* p = text;
    *v = static_cast<unsigned int>(modulo_2_size_t(p, 10));
    return ok();
}

int cext_stream::readText(unsigned long long* v) {
    char text[24];
    collectNumber(*this, text, 19);
    char const* p = text;
    *v = modulo_2_size_t(p, 10);
    return ok();
}

int cext_stream::readTextSizeT(unsigned long* v) {
    char text[24];
    collectNumber(*this, text, 19);
    char const* p = text;
    *v = modulo_2_size_t(p, 10);
    return ok();
}

int cext_stream::readText(double* v) {
    char text[32];
    collectNumber(*this, text, 29);
    char const* p = text;
    *v = sdecimal_2_double(p);
    return ok();
}

// Reads an int and narrows it, so only the low 8 bits survive: "200" gives the char with the bit
// pattern 0xC8. io() counts on this when it turns the result back into an unsigned value.
int cext_stream::readText(char* v) {
    int i = 0;
    int r = readText(&i);
    *v = static_cast<char>(i);
    return r;
}

int cext_stream::readText(short* v) {
    int i = 0;
    int r = readText(&i);
    *v = static_cast<short>(i);
    return r;
}

int cext_stream::readText(float* v) {
    double d = 0;
    int r = readText(&d);
    *v = static_cast<float>(d);
    return r;
}

int cext_stream::readText(Bits* v) {
    unsigned long n = 0;
    int r = readTextSizeT(&n);
    // The text form holds only the decimal value, not the width of the group, so the count is set
    // to the full 64 whatever the caller had put there.
    v->value = n;
    v->count = 64;
    return r;
}

// All three are read even if an earlier one failed; a failure closes the stream, so the single
// ok() at the end covers them together.
int cext_stream::readText(vec* v) {
    readText(&v->x);
    readText(&v->y);
    readText(&v->z);
    return ok();
}

// ---- lines ----

int cext_stream::readLineRaw(ResizableBuffer& rb, unsigned long limit) {
    rbClear(rb);
    int stop;
    for (;;) {
        int c = get();
        if (!ok()) return 0;
        // The limit is tested after a character has been read, so a line of exactly limit
        // characters still ends properly at its line end. In a longer one the extra character is
        // lost: with limit 3, "abcdef" gives "abc", returns 'd', and the next call starts at 'e'.
        if (rbSize(rb) >= limit || c == '\n' || c == '\r') {
            stop = c;
            break;
        }
        if (!rbAppend(rb, static_cast<char>(c))) return 0;
    }
    // The terminator counts in rbSize(), so an empty line has size 1, which readLine() relies on.
    // When the data ends before a line end, the function has already returned 0 and no terminator
    // was added; use the text only after a result other than 0.
    rbAppend(rb, 0);
    return static_cast<signed char>(stop);
}

int cext_stream::readLine(ResizableBuffer& rb, unsigned long limit) {
    int end = readLineRaw(rb, limit);
    if (end == 0) return 0;
    // An empty line whose end differs from the previous line end is the second half of CR LF or
    // LF CR; before any line end (the first line) an empty line is a line of its own.
    const bool afterLineEnd = lastLineEnd == '\n' || lastLineEnd == '\r';
    // With "a", CR, LF, "b", CR, LF the first call returns "a" and remembers CR. The second finds
    // an empty line ended by LF, takes it as the rest of that pair and reads on to "b". Two equal
    // line ends in a row do not match this test, so a real blank line is kept.
    if (rbSize(rb) == 1 && afterLineEnd && end != lastLineEnd) {
        end = readLineRaw(rb, limit);
        if (end == 0) return 0;
    }
    lastLineEnd = static_cast<char>(end);
    return end;
}

int cext_stream::readLine(t_string& line, unsigned long) {
    ResizableBuffer rb;
    if (readLine(rb, ~0UL) == 0) return 0;
    line = rbData(rb);
    return 1;
}

int cext_stream::readLineLimiters(ResizableBuffer& rb, char const** limiters, int count,
                                  unsigned long limit) {
    rbClear(rb);
    if (limit == 0) return -1;
    // Without limiters this reads plain bytes until the limit or the end of the data and returns
    // -1 in both cases; the text gathered so far is kept and terminated.
    if (count <= 0 || !limiters) {
        while (rbSize(rb) < limit) {
            int c = get();
            if (!ok()) break;
            if (!rbAppend(rb, static_cast<char>(c))) return -2;
        }
        rbAppend(rb, 0);
        return -1;
    }
    for (;;) {
        if (rbSize(rb) >= limit) break;
        int c = get();
        if (!ok()) break;
        if (!rbAppend(rb, static_cast<char>(c))) return -2;
        // A limiter is found when the most recent characters are all of it.
        unsigned long size = rbSize(rb);
        char const* data = rbData(rb);
        // The first match in list order wins, not the longest. With LF listed before CR LF, a text
        // ended by CR LF would match LF and keep its CR, so a limiter that is the tail of another
        // belongs after it. The check follows each append, so a limiter whose last character just
        // reaches the limit is still found.
        for (int i = 0; i < count; ++i) {
            char const* limiter = limiters[i];
            if (!limiter || !limiter[0]) continue;
            unsigned long n = s2n_strlen(limiter);
            if (n <= size && std::memcmp(data + size - n, limiter, n) == 0) {
                // The limiter itself is cut off before the text is terminated. Its index is
                // returned, while -1 means none was found and -2 that the buffer could not take a
                // character.
                rbSetSize(rb, size - n);
                rbAppend(rb, 0);
                return i;
            }
        }
    }
    rbAppend(rb, 0);
    return -1;
}

// Index 0 is the only match possible with one limiter, so it becomes 1. Every other outcome gives
// 0, although rb may still hold the text read up to that point.
int cext_stream::readLineLimiter(ResizableBuffer& rb, char const* limiter, unsigned long limit) {
    char const* limiters[1] = {limiter};
    return readLineLimiters(rb, limiters, 1, limit) == 0 ? 1 : 0;
}

// ---- bytes ----

uint64_t cext_stream::readBytesPart(void*, unsigned long) {
    return 0;
}
uint64_t cext_stream::writeBytesPart(void const*, unsigned long) {
    return 0;
}

uint64_t cext_stream::skipBytes(unsigned long n) {
    return skipBytesRaw(n);
}

// Skips by reading and discarding, which needs no position and so works for any stream. It stops
// when a read brings nothing or the stream fails, and returns the bytes really passed over, which
// may be fewer than n.
uint64_t cext_stream::skipBytesRaw(unsigned long n) {
    if (n == 0) return 0;
    const uint64_t chunkSize = 32768;
    unsigned char* chunk = new unsigned char[chunkSize];
    uint64_t skipped = 0;
    while (skipped < n) {
        uint64_t want = n - skipped < chunkSize ? n - skipped : chunkSize;
        uint64_t got = readBytes(chunk, want);
        // Bytes delivered by the read that also ended the stream still count.
        skipped += got < want ? got : want;
        if (got == 0 || !ok()) break;
    }
    delete[] chunk;
    return skipped;
}

void cext_stream::flush() {}

int cext_stream::put(int c) {
    unsigned char b = static_cast<unsigned char>(c);
    if (writeBytes(&b, 1) != 1) {
        close();
        return -1;
    }
    return 0;
}

int cext_stream::get() {
    // The byte is unsigned so that 0xFF comes back as 255 and cannot be mistaken for the -1 that
    // marks the end.
    unsigned char b;
    if (readBytes(&b, 1) != 1) {
        close();
        return -1;
    }
    return b;
}

// ---- generic exchange ----

int cext_stream::io(int& v, int flags) {
    // In text form every value is followed by a separator, which is what ends the number for the
    // reader; binary values follow each other directly.
    if (flags & ioWrite) {
        if (flags & ioBinary) return (flags & ioLowByteFirst) ? writeLowByteFirst(v) : write(v);
        writeText(v);
        return writeTextSeparator();
    }
    if (flags & ioBinary) return (flags & ioLowByteFirst) ? readLowByteFirst(&v) : read(&v);
    return readText(&v);
}

int cext_stream::io(unsigned int& v, int flags) {
    if (flags & ioWrite) {
        // There is no high-byte-first overload for unsigned int, so the value passes through int,
        // which keeps its 32 bits.
        if (flags & ioBinary)
            return (flags & ioLowByteFirst) ? writeLowByteFirst(v) : write(static_cast<int>(v));
        writeText(v);
        return writeTextSeparator();
    }
    if (flags & ioBinary) {
        if (flags & ioLowByteFirst) return readLowByteFirst(&v);
        // Starting from the current value means v comes back unchanged when the read fails.
        int i = static_cast<int>(v);
        int r = read(&i);
        v = static_cast<unsigned int>(i);
        return r;
    }
    return readText(&v);
}

int cext_stream::io(unsigned long long& v, int flags) {
    if (flags & ioWrite) {
        if (flags & ioBinary) return (flags & ioLowByteFirst) ? writeLowByteFirst(v) : write(v);
        writeText(v);
        return writeTextSeparator();
    }
    if (flags & ioBinary) return (flags & ioLowByteFirst) ? readLowByteFirst(&v) : read(&v);
    return readText(&v);
}

int cext_stream::io(Bits& v, int flags) {
    // Bit groups ignore ioLowByteFirst. For a binary read, v.count must hold the wanted width
    // before the call.
    if (flags & ioWrite) {
        if (flags & ioBinary) return write(v);
        writeText(v);
        return writeTextSeparator();
    }
    if (flags & ioBinary) return read(&v);
    return readText(&v);
}

int cext_stream::io(double& v, int flags) {
    // Any storage form, even one without a name such as 0x10, sends the value through float, so v
    // comes back rounded to float precision after writing as well as after reading.
    if (flags & ioFloatMask) {
        float f = static_cast<float>(v);
        int r = io(f, flags);
        v = f;
        return r;
    }
    if (flags & ioWrite) {
        if (flags & ioBinary) return (flags & ioLowByteFirst) ? writeLowByteFirst(v) : write(v);
        writeText(v, 1, 8);
        return writeTextSeparator();
    }
    if (flags & ioBinary) return (flags & ioLowByteFirst) ? readLowByteFirst(&v) : read(&v);
    return readText(&v);
}

int cext_stream::io(float& v, int flags) {
    int code = flags & ioFloatMask;
    bool writing = flags & ioWrite;
    bool binary = flags & ioBinary;
    bool low = flags & ioLowByteFirst;
    // Codes outside the named range, including 0, mean a plain float: four bytes in binary, or
    // scientific text.
    if (code < ioFloatU32 || code > ioFloatHalf) {
        if (writing) {
            if (binary) return low ? writeLowByteFirst(v) : write(v);
            writeText(v, 1, 5);
            return writeTextSeparator();
        }
        if (binary) return low ? readLowByteFirst(&v) : read(&v);
        return readText(&v);
    }

    int bitCountOfCode = code == ioFloatBits4 ? 4 : code == ioFloatBits2 ? 2 : 1;
    uint64_t n = 0;
    if (writing) {
        // The integer forms only cover 0 to 1, so other values are clamped before scaling. The
        // half form has a sign and a wider range and is stored unclamped.
        if (code != ioFloatHalf) {
            v = v < 1.0f ? v : 1.0f;
            v = v > 0.0f ? v : 0.0f; // also turns a not-a-number into 0
        }
        switch (code) {
        case ioFloatU32:
            // This has to be done in double: for v = 1 the sum is 4294967295.5, which the cast
            // cuts to the largest 32-bit value. In float it would round up to 4294967296 and no
            // longer fit. The other forms add 0.5 for the same rounding to the nearest step; 0.5
            // as ioFloatU8 gives 127.5 + 0.5 = 128.
            n = static_cast<uint32_t>(static_cast<double>(v) * 4294967295.0 + 0.5);
            break;
        case ioFloatU16:
            n = static_cast<uint32_t>(v * 65535.0f + 0.5f);
            break;
        case ioFloatU8:
            n = static_cast<uint32_t>(v * 255.0f + 0.5f);
            break;
        case ioFloatBits4:
            n = static_cast<uint32_t>(v * 15.0f + 0.5f);
            break;
        case ioFloatBits2:
            n = static_cast<uint32_t>(v * 3.0f + 0.5f);
            break;
        case ioFloatBits1:
            n = static_cast<uint32_t>(v + 0.5f);
            break;
        default:
            n = fphalf::floatToFshort(v);
            break;
        }
        switch (code) {
        case ioFloatU32:
            if (binary)
                low ? writeLowByteFirst(static_cast<unsigned int>(n)) : write(static_cast<int>(n));
            else
                writeText(static_cast<unsigned int>(n)), writeTextSeparator();
            break;
        case ioFloatU16:
        case ioFloatHalf:
            if (binary)
                low ? writeLowByteFirst(static_cast<short>(n)) : write(static_cast<short>(n));
            else
                writeText(static_cast<int>(n)), writeTextSeparator();
            break;
        case ioFloatU8:
            if (binary)
                write(static_cast<char>(n));
            else
                writeText(static_cast<int>(n)), writeTextSeparator();
            break;
        default:
            // Small groups share bytes through bitByte, so eight ioFloatBits1 values make up one
            // byte in binary. As text each is a number of its own.
            if (binary)
                write(Bits(n, bitCountOfCode));
            else
                writeText(Bits(n, bitCountOfCode)), writeTextSeparator();
            break;
        }
    } else {
        switch (code) {
        case ioFloatU32: {
            // The temporaries of all these forms start at 0, and a binary read that fails leaves
            // them so; v is then computed from code 0 instead of keeping its old value.
            unsigned int u = 0;
            if (binary) {
                if (low) {
                    readLowByteFirst(&u);
                } else {
                    int i = 0;
                    read(&i);
                    u = static_cast<unsigned int>(i);
                }
            } else {
                readText(&u);
            }
            n = u;
            break;
        }
        case ioFloatU16:
        case ioFloatHalf: {
            // The signed type is only a carrier: the code 40000 arrives as -25536, and the cast to
            // uint16_t below brings 40000 back. The 8-bit form does the same with char.
            short s = 0;
            if (binary)
                low ? readLowByteFirst(&s) : read(&s);
            else
                readText(&s);
            n = static_cast<uint16_t>(s);
            break;
        }
        case ioFloatU8: {
            char c = 0;
            if (binary)
                read(&c);
            else
                readText(&c);
            n = static_cast<uint8_t>(c);
            break;
        }
        default: {
            // The count given here tells read() how many bits to take.
            Bits b(0, bitCountOfCode);
            if (binary)
                read(&b);
            else
                readText(&b);
            n = b.value;
            break;
        }
        }
    }
    // This runs after writing too, so the caller's v becomes what a reader will get back: 0.5
    // written as ioFloatU8 is stored as 128 and v turns into 128/255, about 0.502.
    switch (code) {
    case ioFloatU32:
        v = static_cast<float>(static_cast<double>(n) * (1.0 / 4294967296.0));
        break;
    case ioFloatU16:
        v = static_cast<float>(n) * (1.0f / 65535.0f);
        break;
    case ioFloatU8:
        v = static_cast<float>(n) * (1.0f / 255.0f);
        break;
    case ioFloatBits4:
        v = static_cast<float>(n) * (1.0f / 15.0f);
        break;
    case ioFloatBits2:
        v = static_cast<float>(n) * (1.0f / 3.0f);
        break;
    case ioFloatBits1:
        v = static_cast<float>(n);
        break;
    default:
        v = bitsFloat(fphalf::fshortToFint(static_cast<uint16_t>(n)));
        break;
    }
    // The packed forms return 0 whether or not they succeeded, and io(double) passes that on. Only
    // ok() tells whether the value was moved.
    return 0;
}

// ---- seekable streams ----

int cext_object::seek(long long, int) {
    return 0;
}

int cext_object::seek(unsigned long position) {
    return seek(static_cast<long long>(position), 0);
}

uint64_t cext_object::tell() {
    return 0;
}

uint64_t cext_object::length() {
    // Measured by going to the end and back, so the stream must be able to seek. The position is
    // restored afterwards, and a stream that keeps the default tell() reports 0.
    uint64_t here = tell();
    seek(0LL, 2);
    uint64_t end = tell();
    seek(static_cast<unsigned long>(here));
    return end;
}

uint64_t cext_object::skipBytes(unsigned long n) {
    // The distance is taken from tell() before and after, not from the result of seek(), whose
    // meaning differs between kinds of streams. skipBytesRaw() is not overridden here and still
    // skips by reading.
    uint64_t start = tell();
    seek(static_cast<unsigned long>(start + n));
    uint64_t now = tell();
    return now > start ? now - start : 0;
}

// ---- whole streams into strings ----

unsigned long t_string::load(cext_object* stream) {
    // The old content goes first, so the string is empty after any failure. length() measures the
    // whole stream while reading starts at the current position, so the stream has to stand at its
    // beginning; otherwise fewer than n bytes arrive and the result is 0.
    free();
    if (!stream) return 0;
    uint64_t n = stream->length();
    if (n == 0) return 0;
    char* chars = alloc(n);
    if (stream->readBytes(chars, n) != n) {
        free();
        return 0;
    }
    return n;
}

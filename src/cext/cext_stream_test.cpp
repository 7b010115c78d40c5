/*
 * Checks the stream layer's typed reads and writes by driving them over small in-memory streams. A
 * typical test writes values, compares the exact bytes, seeks to 0 and reads them back through the
 * same object, so reads must follow the order and formats of the writes. Tests of parsing and line
 * splitting start from fixed input instead, and a sink with little room forces short writes.
 * Expected values are spelled out byte by byte, so a change of byte order, padding or rounding
 * fails even when reader and writer still agree.
 */
#include "cext/cext_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cext/cext_ram.h"
#include "core/resizable_buffer.h"
#include "core/t_string.h"
#include "core/vec.h"

namespace {

// A growable memory stream owned by the test.
struct Mem {
    // Starts with no buffer at all; the writes make it grow. bytes() copies from the start up to
    // dataLength, so the result does not depend on the current position.
    cext_ram s{nullptr, 0};
    std::vector<unsigned char> bytes() { return std::vector<unsigned char>(s.data, s.data + s.dataLength); }
};

// A read-only stream over fixed bytes.
struct In {
    std::string text;
    // Must stay declared after text: members are initialised in declaration order, and this one
    // takes the address and size of text's characters.
    cext_ram s;
    explicit In(std::string t) : text(std::move(t)), s(&text[0], text.size()) {}
};

TEST(StreamBinary, HighAndLowByteFirst) {
    Mem m;
    EXPECT_EQ(m.s.write(0x01020304), 1);
    EXPECT_EQ(m.s.writeLowByteFirst(0x01020304), 1);
    // The cast selects the two-byte overload; a bare literal is an int and would write four bytes.
    EXPECT_EQ(m.s.write(static_cast<short>(0x0A0B)), 1);
    EXPECT_EQ(m.s.write(0x1122334455667788ULL), 1);
    EXPECT_EQ(m.bytes(), (std::vector<unsigned char>{1, 2, 3, 4, 4, 3, 2, 1, 0x0A, 0x0B, 0x11, 0x22, 0x33,
                                                     0x44, 0x55, 0x66, 0x77, 0x88}));
    m.s.seek(0UL);
    int a = 0, b = 0;
    short c = 0;
    unsigned long long d = 0;
    // The reads are chained in the order of the writes; && stops at the first failure, leaving the
    // later variables at 0.
    EXPECT_TRUE(m.s.read(&a) && m.s.readLowByteFirst(&b) && m.s.read(&c) && m.s.read(&d));
    EXPECT_EQ(a, 0x01020304);
    EXPECT_EQ(b, 0x01020304);
    EXPECT_EQ(c, 0x0A0B);
    EXPECT_EQ(d, 0x1122334455667788ULL);
}

TEST(StreamBinary, FloatsRoundTripInBothOrders) {
    Mem m;
    m.s.write(1.5f);
    m.s.writeLowByteFirst(-2.25f);
    m.s.write(3.125);
    m.s.writeLowByteFirst(1e300);
    std::vector<unsigned char> b = m.bytes();
    // 4 + 4 + 8 + 8 bytes. ASSERT ends the test here on a wrong size, before b is indexed.
    ASSERT_EQ(b.size(), 24u);
    EXPECT_EQ(b[0], 0x3F); // 1.5f = 3FC00000, high byte first
    EXPECT_EQ(b[1], 0xC0);
    EXPECT_EQ(b[7], 0xC0); // -2.25f = C0100000, low byte first
    m.s.seek(0UL);
    float f1 = 0, f2 = 0;
    double d1 = 0, d2 = 0;
    EXPECT_TRUE(m.s.read(&f1) && m.s.readLowByteFirst(&f2) && m.s.read(&d1) && m.s.readLowByteFirst(&d2));
    // Exact comparison is right even for 1e300, because the bit pattern is carried unchanged and
    // no decimal conversion takes place.
    EXPECT_EQ(f1, 1.5f);
    EXPECT_EQ(f2, -2.25f);
    EXPECT_EQ(d1, 3.125);
    EXPECT_EQ(d2, 1e300);
}

TEST(StreamBinary, ShortReadClosesTheStream) {
    In in(std::string("\x01\x02\x03", 3));
    int v = 0;
    // Three bytes cannot fill a four-byte int, so the read returns 0 and the stream stops being
    // ok; the get after it yields -1.
    EXPECT_EQ(in.s.read(&v), 0);
    EXPECT_FALSE(in.s.ok());
    EXPECT_EQ(in.s.get(), -1);
    char c = 0;
    In empty("");
    EXPECT_EQ(empty.s.read(&c), 0);
}

TEST(StreamBits, GroupsPackMostSignificantFirst) {
    Mem m;
    m.s.write(Bits(5, 3));
    m.s.write(Bits(31, 5));
    // 5 in three bits is 101 and 31 in five bits is 11111, together 10111111 = 0xBF. The byte
    // appears without a flush because eight bits are complete.
    EXPECT_EQ(m.bytes(), std::vector<unsigned char>{0xBF});
    m.s.write(Bits(1, 2));
    m.s.flushBits(); // pending bits are written as they stand
    EXPECT_EQ(m.bytes(), (std::vector<unsigned char>{0xBF, 0x01}));

    m.s.seek(0UL);
    // For reading, count says how many bits to take and value is overwritten; the 3 and 5 must
    // match the groups written.
    Bits a(0, 3), b(0, 5);
    EXPECT_TRUE(m.s.read(&a) && m.s.read(&b));
    EXPECT_EQ(a.value, 5u);
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(b.value, 31u);
    Bits tooMany(0, 16); // one byte left: the read runs dry
    EXPECT_FALSE(m.s.read(&tooMany));
}

TEST(StreamStrings, EvenPaddingSizes) {
    struct Case {
        char const* text;
        int align;
        // Text plus NUL, rounded up to a multiple of align: "abcd" takes 5 bytes, which becomes 6
        // for align 2 and 8 for align 4.
        size_t bytes;
    } cases[] = {{"abc", 2, 4}, {"abcd", 2, 6}, {"", 4, 4}, {"abc", 4, 4}, {"abcd", 4, 8}, {"x", 1, 2}};
    for (auto const& c : cases) {
        Mem m;
        EXPECT_EQ(m.s.writeStringEven(c.text, c.align), 1);
        EXPECT_EQ(m.s.dataLength, c.bytes) << c.text << " " << c.align;
        // A marker right behind the padding: a reader that stops too early or too late does not
        // find 0x7E next.
        m.s.write(static_cast<char>(0x7E));
        m.s.seek(0UL);
        char buffer[16];
        EXPECT_EQ(m.s.readStringEven(buffer, 15, nullptr, c.align), 1);
        EXPECT_STREQ(buffer, c.text);
        char after = 0;
        m.s.read(&after);
        EXPECT_EQ(after, 0x7E) << "padding not consumed for " << c.text;
    }
}

TEST(StreamStrings, ReadStringEvenLimitsAndTruncation) {
    In in(std::string("abcdefg\0", 8));
    // The dots show which bytes were touched: the fourth must survive a read with capacity 3.
    char buffer[4] = {'.', '.', '.', '.'};
    EXPECT_EQ(in.s.readStringEven(buffer, 3, nullptr, 2), 1);
    EXPECT_EQ(std::string(buffer, 3), "abc"); // no NUL room: first capacity bytes only
    EXPECT_EQ(buffer[3], '.');

    In in2(std::string("abcdefg\0", 8));
    ResizableBuffer rb;
    // The same input and limit through a growable buffer gives a terminated string, unlike the
    // fixed buffer above.
    EXPECT_EQ(in2.s.readStringEven(nullptr, 3, &rb, 2), 1);
    EXPECT_STREQ(rb.getData(), "abc");

    In cut("abc"); // no NUL before the end
    EXPECT_EQ(cut.s.readStringEven(buffer, 3, nullptr, 2), 0);
    In noPad(std::string("abc\0", 4));
    // "abc" and its NUL take 4 bytes, but align 8 calls for 4 more that the stream does not have,
    // so the read fails although the text was complete.
    EXPECT_EQ(noPad.s.readStringEven(buffer, 3, nullptr, 8), 0);
}

TEST(StreamText, WritesNumbersWithoutSeparators) {
    Mem m;
    m.s.writeText(-42);
    m.s.writeTextSeparator();
    // The largest 64-bit unsigned value; any detour through a signed type would print it wrongly.
    m.s.writeText(18446744073709551615ULL);
    m.s.writeTextLineSeparator();
    m.s.writeText(2.5, 0, 5);
    m.s.writeTextSeparator();
    m.s.writeText(vec(1, 2.5f, -3), 0);
    // Empty text puts out no bytes and gives 0.
    EXPECT_EQ(m.s.writeText(""), 0);
    std::vector<unsigned char> b = m.bytes();
    EXPECT_EQ(std::string(b.begin(), b.end()), "-42 18446744073709551615\n2.5 1 2.5 -3");
}

TEST(StreamText, ReadsNumbers) {
    // Characters ahead of the number are skipped, the sign belongs to it, and the one character
    // that ends it is taken from the stream.
    In a("  x-12,5");
    int v = 0;
    EXPECT_EQ(a.s.readText(&v), 1);
    EXPECT_EQ(v, -12);
    EXPECT_EQ(a.s.get(), '5'); // the comma was consumed

    In b("+7 ");
    EXPECT_EQ(b.s.readText(&v), 1);
    EXPECT_EQ(v, 7);

    In c("12"); // ends at the end of the stream: stored, but reported as failure
    EXPECT_EQ(c.s.readText(&v), 0);
    EXPECT_EQ(v, 12);

    // Each number needs a character after it, the last one too, since ending at the end of the
    // stream is reported as failure, as "12" shows.
    In d("1.5e2 -0.25 3 4 5 ");
    double dv = 0;
    float fv = 0;
    vec vv;
    EXPECT_EQ(d.s.readText(&dv), 1);
    EXPECT_EQ(dv, 150.0);
    EXPECT_EQ(d.s.readText(&fv), 1);
    EXPECT_EQ(fv, -0.25f);
    EXPECT_EQ(d.s.readText(&vv), 1);
    EXPECT_EQ(vv, vec(3, 4, 5));

    In e("123456789012345678901234567890 ");
    unsigned long long u = 0;
    e.s.readText(&u); // at most 19 characters are taken
    // 19 decimal digits stay below 2^64, so the cut keeps the value from overflowing.
    EXPECT_EQ(u, 1234567890123456789ULL);
}

TEST(StreamLines, ReadLinePairsCrLf) {
    In in(std::string("a\r\nb\n\nc"));
    ResizableBuffer rb;
    EXPECT_EQ(in.s.readLine(rb, ~0UL), '\r');
    EXPECT_STREQ(rb.getData(), "a");
    // The LF left over from CR LF is not returned as an empty line. The next LF follows an LF, so
    // it does count as one.
    EXPECT_EQ(in.s.readLine(rb, ~0UL), '\n');
    EXPECT_STREQ(rb.getData(), "b");
    EXPECT_EQ(in.s.readLine(rb, ~0UL), '\n');
    EXPECT_STREQ(rb.getData(), "");
    EXPECT_EQ(in.s.readLine(rb, ~0UL), 0); // "c" has no line end
}

TEST(StreamLines, EveryLineIsKept) {
    struct Case {
        const char* text;
        std::vector<std::string> lines; // lines that end with a line end
    } cases[] = {
        {"\nabc\n", {"", "abc"}},         {"\r\nabc\r\n", {"", "abc"}}, {"\n\nx\n", {"", "", "x"}},
        {"a\r\n\r\nb\n", {"a", "", "b"}}, {"a\n\rb\n", {"a", "b"}},
    };
    for (const Case& c : cases) {
        In in(std::string(c.text));
        ResizableBuffer rb;
        std::vector<std::string> got;
        // Collecting stops at the first 0, so text without a line end would not be added to got.
        while (in.s.readLine(rb, ~0UL) != 0)
            got.push_back(rb.getData());
        EXPECT_EQ(got, c.lines) << c.text;
    }
}

TEST(StreamLines, RawLimitAndStringForm) {
    In in("abcdef\n");
    ResizableBuffer rb;
    // The limit of 3 is reached at 'd', which is consumed and returned but not stored; the next
    // call therefore starts at 'e'.
    EXPECT_EQ(in.s.readLineRaw(rb, 3), 'd');
    EXPECT_STREQ(rb.getData(), "abc");
    EXPECT_EQ(in.s.readLineRaw(rb, 3), '\n');
    EXPECT_STREQ(rb.getData(), "ef");

    In in2("first line\nsecond");
    t_string line("keep");
    EXPECT_EQ(in2.s.readLine(line, 2), 1); // the limit does not apply
    EXPECT_STREQ(line.c_str(), "first line");
    // "second" has no line end, so the call fails and the string keeps its previous content.
    EXPECT_EQ(in2.s.readLine(line, 0), 0);
    EXPECT_STREQ(line.c_str(), "first line");
}

TEST(StreamLines, Limiters) {
    ResizableBuffer rb;
    char const* limiters[] = {"\r\n\r\n", "--"};
    In in("head: 1\r\nx: 2\r\n\r\nbody--rest");
    // The result is the index of the limiter that matched, and the limiter itself is left out of
    // the text. The single CR LF after "head: 1" is only part of a limiter and stays in the line.
    EXPECT_EQ(in.s.readLineLimiters(rb, limiters, 2, 1000), 0);
    EXPECT_STREQ(rb.getData(), "head: 1\r\nx: 2");
    EXPECT_EQ(in.s.readLineLimiters(rb, limiters, 2, 1000), 1);
    EXPECT_STREQ(rb.getData(), "body");
    EXPECT_EQ(in.s.readLineLimiters(rb, limiters, 2, 1000), -1); // ends first
    EXPECT_EQ(in.s.readLineLimiters(rb, limiters, 2, 0), -1);

    In in2("aXXb");
    // The single-limiter form answers 1 for found and 0 for not found, not an index or -1.
    EXPECT_EQ(in2.s.readLineLimiter(rb, "XX", 100), 1);
    EXPECT_STREQ(rb.getData(), "a");
    In in3("abcdef");
    // With zero limiters nothing can match, so the limit of 4 ends the read; the bytes are
    // compared by length.
    EXPECT_EQ(in3.s.readLineLimiters(rb, limiters, 0, 4), -1);
    EXPECT_EQ(std::string(rb.getData(), 4), "abcd");
    In in4("abcdef");
    EXPECT_EQ(in4.s.readLineLimiter(rb, "zz", 3), 0);
}

TEST(StreamBytes, SkipAndPutGet) {
    // A long run with one different byte behind it, so a skip that is off by one shows up in the
    // next get.
    std::string big(70000, 'q');
    big += "Z";
    In in(big);
    // The generic skip reads in chunks; the seekable one moves the position.
    EXPECT_EQ(in.s.skipBytesRaw(70000), 70000u);
    EXPECT_EQ(in.s.get(), 'Z');
    EXPECT_EQ(in.s.skipBytesRaw(5), 0u);
    EXPECT_EQ(in.s.skipBytesRaw(0), 0u);
    In in2("abcdef");
    EXPECT_EQ(in2.s.skipBytes(4), 4u);
    EXPECT_EQ(in2.s.get(), 'e');
    EXPECT_EQ(in2.s.skipBytes(10), 1u); // stops at the end
    Mem m;
    // Only the low eight bits are written: 0x141 becomes 0x41. Success is 0 here, failure -1.
    EXPECT_EQ(m.s.put(0x141), 0);
    EXPECT_EQ(m.bytes(), std::vector<unsigned char>{0x41});
}

// A stream without a position and with a fixed amount of room.
class Sink : public cext_object {
public:
    uint64_t room = 3;
    std::string got;
    uint64_t readBytes(void*, unsigned long) override { return 0; }
    // Takes what still fits and returns that count, which is how the caller learns of a short
    // write.
    uint64_t writeBytes(void const* p, unsigned long n) override {
        uint64_t k = n < room ? n : room;
        got.append(static_cast<char const*>(p), k);
        room -= k;
        return k;
    }
};

TEST(StreamBytes, ShortWriteClosesAndDefaultSeekDoesNothing) {
    Sink s;
    // An int needs four bytes and only three fit. Unlike the partial text below, an incomplete
    // binary value closes the stream.
    EXPECT_EQ(s.write(7), 0);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.put('x'), -1);
    Sink t;
    EXPECT_EQ(t.seek(5LL, 0), 0);
    EXPECT_EQ(t.tell(), 0u);
    EXPECT_EQ(t.writeText("abcdef"), 1); // partial text still counts, and does not close
    EXPECT_TRUE(t.ok());
}

TEST(StreamIo, QuantisedFloats) {
    struct Case {
        float in;
        int code;
        std::vector<unsigned char> bytes;
        // Expected both in the variable after writing and in the value read back. For code 0x40,
        // 0.5 * 255 = 127.5 is stored as 128, so both sides hold 128/255.
        float out;
    } cases[] = {
        {0.5f, 0x40, {128}, 128 * (1.0f / 255.0f)},
        {-2.0f, 0x40, {0}, 0.0f},
        {7.0f, 0x40, {255}, 1.0f},
        {1.0f, 0x30, {0xFF, 0xFF}, 65535 * (1.0f / 65535.0f)},
        {1.0f, 0x20, {0xFF, 0xFF, 0xFF, 0xFF}, static_cast<float>(4294967295.0 / 4294967296.0)},
        {1.0f, 0x80, {0x3C, 0x00}, 1.0f},
        {3.0f, 0x80, {0x42, 0x00}, 3.0f}, // half floats are not clamped
    };
    for (auto const& c : cases) {
        Mem m;
        float v = c.in;
        // These coded forms return 0 even on success, so the state is checked with ok() instead.
        EXPECT_EQ(m.s.io(v, cext_stream::ioWrite | cext_stream::ioBinary | c.code), 0);
        EXPECT_EQ(m.bytes(), c.bytes) << c.in << " code " << c.code;
        EXPECT_EQ(v, c.out);
        m.s.seek(0UL);
        // -1 is no expected result, so a read that leaves r untouched is noticed.
        float r = -1;
        m.s.io(r, cext_stream::ioBinary | c.code);
        EXPECT_TRUE(m.s.ok());
        EXPECT_EQ(r, c.out);
    }
}

TEST(StreamIo, BitCodesAndTextForms) {
    Mem m;
    float a = 1.0f, b = 0.4f, c = 0.7f;
    m.s.io(a, cext_stream::ioWrite | cext_stream::ioBinary | 0x50); // 1111
    m.s.io(b, cext_stream::ioWrite | cext_stream::ioBinary | 0x60); // 01
    m.s.io(c, cext_stream::ioWrite | cext_stream::ioBinary | 0x70); // 1
    // The eighth bit completes 1111 01 1 1 = 0xF7, so the byte goes out without a flush.
    m.s.io(c, cext_stream::ioWrite | cext_stream::ioBinary | 0x70); // 1
    EXPECT_EQ(m.bytes(), std::vector<unsigned char>{0xF7});
    EXPECT_EQ(b, 1.0f / 3.0f);

    Mem t;
    int i = -5;
    unsigned int u = 4000000000u;
    double d = 0.5;
    float q = 0.5f;
    t.s.io(i, cext_stream::ioWrite);
    t.s.io(u, cext_stream::ioWrite);
    t.s.io(d, cext_stream::ioWrite);
    // Without ioBinary a coded float is written as its integer step, 128, and each value is
    // followed by a space that ends it when read back.
    t.s.io(q, cext_stream::ioWrite | 0x40);
    std::vector<unsigned char> bytes = t.bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "-5 4000000000 0.5 128 ");
    t.s.seek(0UL);
    int i2 = 0;
    unsigned int u2 = 0;
    double d2 = 0;
    float q2 = 0;
    t.s.io(i2, 0);
    t.s.io(u2, 0);
    t.s.io(d2, 0);
    t.s.io(q2, 0x40);
    EXPECT_EQ(i2, -5);
    EXPECT_EQ(u2, 4000000000u);
    EXPECT_EQ(d2, 0.5);
    EXPECT_EQ(q2, 128 * (1.0f / 255.0f));
}

TEST(StreamIo, PlainBinaryForms) {
    Mem m;
    unsigned int u = 0x01020304;
    double d = -1.5;
    unsigned long long ll = 0x0102030405060708ULL;
    EXPECT_EQ(m.s.io(u, cext_stream::ioWrite | cext_stream::ioBinary | cext_stream::ioLowByteFirst), 1);
    EXPECT_EQ(m.s.io(d, cext_stream::ioWrite | cext_stream::ioBinary), 1);
    EXPECT_EQ(m.s.io(ll, cext_stream::ioWrite | cext_stream::ioBinary), 1);
    std::vector<unsigned char> b = m.bytes();
    ASSERT_EQ(b.size(), 20u);
    EXPECT_EQ(b[0], 4);
    // The low-byte-first int fills bytes 0 to 3 and the double 4 to 11, so byte 12 is the top byte
    // of the last value.
    EXPECT_EQ(b[12], 1);
    m.s.seek(0UL);
    unsigned int u2 = 0;
    double d2 = 0;
    unsigned long long ll2 = 0;
    // The byte order is not recorded in the data; reading must pass the same flag as writing.
    EXPECT_EQ(m.s.io(u2, cext_stream::ioBinary | cext_stream::ioLowByteFirst), 1);
    EXPECT_EQ(m.s.io(d2, cext_stream::ioBinary), 1);
    EXPECT_EQ(m.s.io(ll2, cext_stream::ioBinary), 1);
    EXPECT_EQ(u2, u);
    EXPECT_EQ(d2, d);
    EXPECT_EQ(ll2, ll);
}

TEST(StreamLoad, WholeStreamIntoString) {
    In in("hello world");
    in.s.get();
    in.s.seek(0UL);
    t_string s;
    EXPECT_EQ(s.load(&in.s), 11u);
    EXPECT_STREQ(s.c_str(), "hello world");
    In empty("");
    t_string e("x");
    EXPECT_EQ(e.load(&empty.s), 0u);
    // Loading an empty stream drops the old "x" and leaves a null pointer, not an empty string.
    EXPECT_EQ(e.get(), nullptr);
    EXPECT_EQ(e.load(nullptr), 0u);
}

} // namespace

// The byte stream every file, memory block, layer and connection is reached through.
//
// A concrete stream supplies readBytes and writeBytes; everything else (typed numbers high byte
// first or low byte first, bit groups, even-padded strings, numbers as text, lines) is built on
// those two and may be overridden. Failures are not thrown: a typed operation that cannot move all
// its bytes closes the stream, and callers test ok() after a sequence of operations.
#pragma once

#include <cstdint>

class ResizableBuffer;
class t_string;
struct vec;

// The count low bits of value; in a stream they appear most significant bit first.
struct Bits {
    uint64_t value = 0;
    int8_t count = 0;
    Bits() = default;
    Bits(uint64_t v, int c) : value(v), count(static_cast<int8_t>(c)) {}
};

class cext_stream {
public:
    // Flags of io(): bit 0 write (else read), bit 1 binary (else text), bit 2 binary forms low
    // byte first, bits 4..7 the storage form of a float value.
    enum {
        ioWrite = 1,
        ioBinary = 2,
        ioLowByteFirst = 4,
        ioFloatMask = 0xF0,
        ioFloatU32 = 0x20,
        ioFloatU16 = 0x30,
        ioFloatU8 = 0x40,
        ioFloatBits4 = 0x50,
        ioFloatBits2 = 0x60,
        ioFloatBits1 = 0x70,
        ioFloatHalf = 0x80
    };

    cext_stream() = default;
    cext_stream(cext_stream const&) = delete;
    cext_stream& operator=(cext_stream const&) = delete;
    virtual ~cext_stream();

    virtual bool ok();
    virtual void close();
    // Flushes and closes; false when the stream had failed or its last bytes could not be
    // delivered (a write that fails only at its final flush or close, as on a full disk).
    virtual bool closeChecked();

    virtual int write(char v);
    virtual int write(short v);
    virtual int write(int v);
    virtual int write(unsigned long long v);
    virtual int write(Bits const& v);
    virtual int write(double v);
    virtual int write(float v);

    virtual int writeLowByteFirst(char v);
    virtual int writeLowByteFirst(double v);
    virtual int writeLowByteFirst(float v);
    virtual int writeLowByteFirst(int v);
    virtual int writeLowByteFirst(short v);
    virtual int writeLowByteFirst(unsigned int v);
    virtual int writeLowByteFirst(unsigned long long v);

    // The text with its NUL, then NUL bytes up to the next multiple of align; 1 on success.
    virtual int writeStringEven(char const* text, int align);

    virtual int writeTextSizeT(unsigned long v);
    virtual int writeText(int v);
    virtual int writeText(unsigned int v);
    virtual int writeText(unsigned long long v);
    virtual int writeText(Bits const& v);
    virtual int writeText(float v, char scientific, int digits);
    virtual int writeText(double v, char scientific, int digits);
    virtual int writeText(vec const& v, char scientific);
    virtual int writeText(char const* text);
    virtual int writeTextSeparator();
    virtual int writeTextLineSeparator();

    // Reads up to and including a NUL, then the padding to the next multiple of align. With rb
    // given the text goes there (at most capacity bytes, NUL-terminated); otherwise into buffer,
    // which must have room for capacity + 1 bytes.
    virtual int readStringEven(char* buffer, unsigned long capacity, ResizableBuffer* rb, int align);

    virtual int read(char* v);
    virtual int read(double* v);
    virtual int read(float* v);
    virtual int read(int* v);
    virtual int read(short* v);
    virtual int read(unsigned long long* v);
    virtual int read(Bits* v);

    virtual int readLowByteFirst(char* v);
    virtual int readLowByteFirst(double* v);
    virtual int readLowByteFirst(float* v);
    virtual int readLowByteFirst(int* v);
    virtual int readLowByteFirst(short* v);
    virtual int readLowByteFirst(unsigned int* v);
    virtual int readLowByteFirst(unsigned long long* v);

    // Line readers. The ResizableBuffer forms leave a NUL-terminated text in the buffer and
    // return the line end (LF or CR, or the dropped character at the limit), 0 at the end.
    virtual int readLine(ResizableBuffer& rb, unsigned long limit);
    virtual int readLineLimiter(ResizableBuffer& rb, char const* limiter, unsigned long limit);
    virtual int readLineLimiters(ResizableBuffer& rb, char const** limiters, int count, unsigned long limit);
    virtual int readLineRaw(ResizableBuffer& rb, unsigned long limit);
    virtual int readLine(t_string& line, unsigned long limit);

    virtual int readText(char* v);
    virtual int readText(double* v);
    virtual int readText(float* v);
    virtual int readText(int* v);
    virtual int readText(short* v);
    virtual int readText(unsigned int* v);
    virtual int readText(unsigned long long* v);
    virtual int readTextSizeT(unsigned long* v);
    virtual int readText(Bits* v);
    virtual int readText(vec* v);

    virtual uint64_t readBytesPart(void* p, unsigned long n);
    virtual uint64_t writeBytesPart(void const* p, unsigned long n);
    virtual uint64_t skipBytes(unsigned long n);
    virtual uint64_t skipBytesRaw(unsigned long n);

    virtual uint64_t readBytes(void* p, unsigned long n) = 0;
    virtual uint64_t writeBytes(void const* p, unsigned long n) = 0;

    virtual void flushBits();
    virtual void flush();
    // 0 on success, -1 (after close()) when the byte was not written.
    virtual int put(int c);
    // 0..255, or -1 after close() at the end of the data.
    virtual int get();

    virtual int io(double& v, int flags);
    virtual int io(float& v, int flags);
    virtual int io(int& v, int flags);
    virtual int io(unsigned int& v, int flags);
    virtual int io(unsigned long long& v, int flags);
    virtual int io(Bits& v, int flags);

    // Use counting: the holder that brings the count from 1 to 0 destroys the stream.
    void addUse() { ++useCount; }
    void releaseUse() {
        if (--useCount == 0) delete this;
    }

    uint64_t useCount = 0;
    uint8_t okFlag = 1;
    char lastLineEnd = 0;
    uint8_t bitByte = 0;
    int8_t bitCount = 0;
    char const* textSeparator = " ";
    char const* lineSeparator = "\n";
};

// A stream with a position.
class cext_object : public cext_stream {
public:
    // whence 0 from the start, 1 from the position, 2 relative to the end. Memory and layered
    // streams return 1, host files the host's result (0 on success); the default does nothing
    // and returns 0.
    virtual int seek(long long offset, int whence);
    virtual int seek(unsigned long position);
    virtual uint64_t tell();
    virtual uint64_t length();
    // True for a host pipe (or socket): its bytes come when a writer gives them, once.
    virtual bool isPipe() { return false; }
    // The host file behind the stream (its device and inode): false for every stream that reads no
    // host file of its own. Tells two names of one file apart from two files of one name.
    virtual bool hostFileId(uint64_t* device, uint64_t* inode) {
        (void)device;
        (void)inode;
        return false;
    }

    // Seeks forward instead of reading; returns how far the position moved.
    uint64_t skipBytes(unsigned long n) override;

    // Builds the scrambling and compression layers that flags ask for over this stream and
    // returns the outermost one (this stream itself for flags 0); defined with the layers. The
    // pass text is read within passLimit bytes.
    cext_object* addFlags(int flags, int mode, char const* passText, int seed, int level,
                          unsigned long passLimit = ~0UL);
};

// Compression layers: zlib (RFC 1950 streams) and LZMA (raw LZMA after the
// 5-byte properties header), each also in the container form that puts the
// uncompressed length, 8 bytes high byte first, before the compressed data.
// Mode bit 0 reads, bit 1 writes.
#pragma once

#include <cstdint>

#include "cext/cext_pipe.h"

#include "LzmaDec.h"
#include "LzmaEnc.h"

class zlibm;

class cext_szip : public cext_rewind_seek<cext_opipe_n<cext_object>> {
public:
    enum { transferSize = 32768 };

    // A plain zlib layer: the compressed data starts at the inner stream's position.
    cext_szip(cext_object* inner, int mode, int level);
    ~cext_szip() override;

    uint64_t readBytesPart(void* p, unsigned long n) override;
    uint64_t readBytes(void* p, unsigned long n) override;
    uint64_t writeBytes(void const* p, unsigned long n) override;
    // Write mode: finishes the compressed data.
    void flush() override;
    void close() override;
    void rewind() override;

    uint64_t startPosition = 0;
    int mode;
    int level;
    void* zstream = nullptr;
    // The compressed data has been finished (write mode).
    bool finished = false;
    unsigned char transfer[transferSize];

protected:
    struct DeferInit {};
    cext_szip(cext_object* inner, int mode, int level, DeferInit);
    // Remembers where the compressed data starts and creates the zlib stream.
    void init();
    void finishData();
    zlibm* zm = nullptr;
};

class cext_7zip : public cext_rewind_seek<cext_opipe_n<cext_object>> {
public:
    // The largest dictionary a reading layer allocates (64 MB, far above what our packer
    // writes); data claiming more is refused as damaged.
    static constexpr uint32_t maxDictionary = 64u << 20;

    enum { inputSize = 65536 };

    cext_7zip(cext_object* inner, int mode, int level);
    ~cext_7zip() override;

    uint64_t readBytesPart(void* p, unsigned long n) override;
    uint64_t readBytes(void* p, unsigned long n) override;
    // Accepts the bytes; the whole data is encoded as one LZMA stream when the
    // layer is finished (flush, close or destruction), so that data written in
    // several calls reads back as one.
    uint64_t writeBytes(void const* p, unsigned long n) override;
    // Ends the coder: write mode encodes what was written, read mode frees the decoder.
    void flush() override;
    void close() override;
    void rewind() override;

    uint64_t startPosition = 0;
    int mode;
    int level;
    CLzmaEncHandle encoder = nullptr;
    bool hasDecoder = false;
    CLzmaDec decoder;
    unsigned char* input = nullptr;
    unsigned long inputPos = 0;
    unsigned long inputFill = 0;
    // Data written and not yet encoded.
    unsigned char* pending = nullptr;
    uint64_t pendingLength = 0;
    uint64_t pendingCapacity = 0;
    bool writeFailed = false;

protected:
    struct DeferInit {};
    cext_7zip(cext_object* inner, int mode, int level, DeferInit);
    void init();
    void createZStream();
    void endCoder();
};

// The container form: the uncompressed length before the compressed data.
template <class Z> class cext_sozip_t : public Z {
public:
    // Read mode takes the length from the inner stream; write mode writes a
    // placeholder that close() fills in.
    cext_sozip_t(cext_object* inner, int mode, int level);
    // A container still open for writing is closed, so that its length is written.
    ~cext_sozip_t() override;
    // Write mode: finishes the data and writes the length; the inner stream is
    // left just after the length field.
    void close() override;
};

extern template class cext_sozip_t<cext_szip>;
extern template class cext_sozip_t<cext_7zip>;

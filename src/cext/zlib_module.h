// The zlib module: the compression library as a module of the registry (zlib
// slot), through which the zlib stream layer compresses and decompresses.
#pragma once

#include "core/module.h"

class zlibm : public ::module {
public:
    void destroy() override;
    char const* name() override;
    char const* description(char* buffer) override;

    // One-shot calls; the length is updated and zlib's result code returned.
    // A negative level is zlib's default, a level above 9 is 9.
    virtual int uncompress(unsigned char* dest, unsigned long* destLength, unsigned char const* source,
                           unsigned long sourceLength);
    virtual int compress(unsigned char* dest, unsigned long* destLength, unsigned char const* source,
                         unsigned long sourceLength, int level);
    // A compressor (deflate set) or decompressor; null on failure.
    virtual void* createStream(int deflate, int level);
    virtual void releaseStream(void* stream, int deflate);
    // At most 4 GiB - 1 bytes of input at a time.
    virtual void streamLoadInput(void* stream, void const* data, unsigned long size);
    // Compresses or decompresses into out (finishing when finish is set); the bytes produced.
    virtual unsigned long streamFlate(void* stream, int deflate, void* out, unsigned long outSize,
                                      int finish);
    virtual unsigned long availIn(void* stream);
    // 1 once the compressed data has reached its end (or been finished).
    virtual int streamEnded(void* stream);
};

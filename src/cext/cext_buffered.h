// A read buffer over a seekable stream.
#pragma once

#include "cext/cext_stream.h"

class cextBuffered : public cext_object {
public:
    // A null inner stream gives a buffer of size 0, which is never ok.
    cextBuffered(cext_object* inner, unsigned long size);
    ~cextBuffered() override;

    bool ok() override;
    uint64_t readBytes(void* p, unsigned long n) override;
    // The buffer only reads.
    uint64_t writeBytes(void const* p, unsigned long n) override;
    using cext_object::seek;
    int seek(unsigned long position) override;
    // The reader's place: the inner stream's place less what waits in the buffer.
    uint64_t tell() override;
    uint64_t length() override;

    cext_object* inner;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    unsigned long fill = 0;
    unsigned long readPos = 0;
};

// A byte stream over a text stream, for code that reads and writes byte
// streams: reading delivers the lines the text stream's getLine returns, each
// followed by a suffix; writing sends complete lines to the text stream.
#pragma once

#include "cext/cext_stream.h"
#include "core/t_string.h"
#include "platform/pg_string.h"

class PGTextStream;

class cext_pgtext_wrapper : public cext_stream {
public:
    // Takes one use of the text stream and copies the suffix.
    cext_pgtext_wrapper(PGTextStream* textStream, const char* suffix);
    ~cext_pgtext_wrapper() override;

    // Shows the text stream's pending text and gives the text stream back.
    void close() override;
    uint64_t readBytes(void* p, unsigned long n) override;
    uint64_t writeBytes(void const* p, unsigned long n) override;

    PGTextStream* textStream() const { return text_; }

private:
    void release();

    PGTextStream* text_;
    pgString line_;
    t_string suffix_;
    unsigned long suffixLength_;
    unsigned long lineLength_ = 0;
    // Position within the line followed by its suffix.
    unsigned long position_;
    // Text of a write after its last line end, sent with the next line.
    t_string pending_;
};

// A text stream that keeps what is written to it, one "\n" per line end, for the tests to read.
#pragma once

#include <string>

#include "platform/text_stream.h"

class Lines : public PGTextStream {
public:
    void concat(const char* t) override { text += t; }
    void concatSpecial(PGTextStreamSpecial code) override {
        if (code == pgtsEndLine) text += "\n";
    }
    std::string text;
};

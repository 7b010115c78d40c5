// The name of a script symbol: a fixed buffer of at most 127 characters and
// the terminating NUL.
#pragma once

#include <cstddef>

class SymbolName {
public:
    static constexpr size_t kSize = 128;
    static constexpr size_t kMaxLength = kSize - 1;

    char name[kSize];

    SymbolName() { name[0] = 0; }
    explicit SymbolName(const char* text) { copyName(text); }

    // Copies at most 127 characters of text (null counts as "") and always
    // terminates the buffer.
    void copyName(const char* text);

    const char* get() const { return name; }
    bool isEmpty() const { return name[0] == 0; }
};

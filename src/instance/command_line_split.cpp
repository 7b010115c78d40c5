// Splitting a parameter text into an argument vector, as a command line would be.
#include "instance/command_line_split.h"

#include <cstring>

CommandLineArgsSplit::~CommandLineArgsSplit() {
    for (int i = 0; i < count; i++)
        delete[] pieces[i];
}

void CommandLineArgsSplit::append(const char* begin, unsigned long length) {
    if (count >= maxPieces) return;
    // The extra byte holds the terminating zero, which a piece cut from the middle of the text
    // lacks.
    char* piece = new char[length + 1];
    std::memcpy(piece, begin, length);
    piece[length] = 0;
    pieces[count++] = piece;
}

void CommandLineArgsSplit::parse(const char* text, const char* name) {
    // The name becomes one piece as it stands, even with spaces or quotes in it.
    if (name) append(name, std::strlen(name));
    if (!text) return;
    const char* p = text;
    for (;;) {
        while (*p == ' ')
            p++;
        if (!*p) return;
        if (*p == '"') {
            const char* begin = ++p;
            const char* end = std::strchr(begin, '"');
            if (!end) {
                append(begin, std::strlen(begin));
                return;
            }
            append(begin, static_cast<unsigned long>(end - begin));
            // Scanning resumes right behind the closing quote, no space needed, so "q"tail gives q
            // and tail.
            p = end + 1;
        } else {
            const char* begin = p;
            // A quote after the first character is plain text here: a"b stays one piece.
            while (*p && *p != ' ')
                p++;
            append(begin, static_cast<unsigned long>(p - begin));
        }
    }
}

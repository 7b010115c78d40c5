// Splitting a parameter text into an argument vector, as a command line would be: pieces are
// separated by spaces; a piece that begins with a double quote runs to the next double quote.
#pragma once

class CommandLineArgsSplit {
public:
    enum { maxPieces = 100 };

    CommandLineArgsSplit() = default;
    ~CommandLineArgsSplit();
    CommandLineArgsSplit(const CommandLineArgsSplit&) = delete;
    CommandLineArgsSplit& operator=(const CommandLineArgsSplit&) = delete;

    // Appends name (when not null) and then the pieces of text (when not null). At most 100
    // pieces are kept, name included; further pieces are scanned and dropped. Only the space
    // separates pieces; there is no escape character; an unterminated quote takes the rest of
    // the text.
    void parse(const char* text, const char* name);

    int argc() const { return count; }
    const char** argv() { return const_cast<const char**>(pieces); }

    char* pieces[maxPieces] = {};
    int count = 0;

private:
    void append(const char* begin, unsigned long length);
};

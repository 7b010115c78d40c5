// The console of this platform: the terminal. Text goes to standard output as on the plain
// standard-output stream; reading a line shows the prompt and, on a terminal, edits the line
// in place with a history of the last 256 lines browsed by the up and down arrows. Control-C
// interrupts the program (code 1) without ending the wait; end of input is the console being
// closed: the line comes back empty and the stream stays interrupted for good (code 2).
#pragma once

#include "platform/text_stream.h"

#include <cstdio>
#include <string>

// The input history: a ring of entries, the newest entry and a browse cursor.
class pgInputHistory {
public:
    explicit pgInputHistory(int entries = 256) { resize(entries); }
    ~pgInputHistory();
    pgInputHistory(pgInputHistory const&) = delete;
    pgInputHistory& operator=(pgInputHistory const&) = delete;

    // Entries without text; newest and cursor 0.
    void resize(int entries);
    // Stores a line as the newest entry (an empty newest entry is replaced, not kept); null
    // only moves the cursor to the newest entry.
    void keyEnter(char const* text);
    // The entry under the cursor, moving back; null at the end of the history.
    char const* keyUp();
    // The entry after the cursor, moving forward; null at the newest entry.
    char const* keyDown();
    // The newest entry's text ("" when it has none).
    char const* newest() const;

private:
    struct Entry {
        bool set = false;
        std::string text;
    };
    Entry* entries_ = nullptr;
    int count_ = 0;
    int newest_ = 0;
    int cursor_ = 0;
};

// Turns the bytes a terminal sends in raw mode into an edited line.
class pgLineEditor {
public:
    enum Result { editing, done, endOfInput, interrupt };

    pgLineEditor(pgInputHistory& history, FILE* echo) : history_(history), echo_(echo) {}

    // Starts a line after showing the prompt.
    void start(char const* prompt);
    // One byte of input: printable text, Backspace or Delete, Enter, Control-C, Control-D
    // (end of input on an empty line), and the arrow keys' escape sequences.
    Result feed(unsigned char byte);
    std::string const& line() const { return line_; }

private:
    void show();
    void arrow(char code);

    pgInputHistory& history_;
    FILE* echo_;
    std::string prompt_, line_;
    int escape_ = 0; // bytes of an escape sequence seen so far
};

class PGTerminalStream : public PGStdioStream {
public:
    explicit PGTerminalStream(PTBase* owner = nullptr, FILE* in = stdin, FILE* out = stdout);

    bool getLine(pgString& line, char const* prompt) override;

    pgInputHistory& history() { return history_; }

private:
    bool readLine(std::string& line, char const* prompt);

    pgInputHistory history_{256};
};

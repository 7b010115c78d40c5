// Text that came from elsewhere (a script inside a downloaded scene file, a line of a file quoted
// in an error report) must not drive the terminal that shows it: an escape sequence could clear
// the screen, retitle the window or write the clipboard, and a carriage return could hide what
// the line really says. shownText keeps such text printable; PGMarkedTextStream passes everything
// written to it on to another stream that way, every line starting with a mark, so that its lines
// cannot pass for the program's own.
#pragma once

#include <cstddef>
#include <string>

#include "platform/text_stream.h"

// Appends length bytes of text to out, with every control character but the tab (C0, DEL, and
// the C1 controls written in UTF-8) and every byte that is not part of a well-formed UTF-8
// character replaced by '?'.
void appendShownText(std::string& out, const char* text, size_t length);

// A name or text read from a file, quoted into a message: written to a stream, it shows as
// appendShownText makes it, whichever stream and whenever the message is printed.
struct ShownText {
    const char* text;
};
inline ShownText shownText(const char* text) {
    return ShownText{text};
}
PGTextStream& operator<<(PGTextStream& stream, ShownText quoted);

class PGMarkedTextStream : public PGTextStream {
public:
    // Writes to inner (holding one use of it); mark is a text that outlives the stream.
    PGMarkedTextStream(PGTextStream* inner, const char* mark);
    ~PGMarkedTextStream() override;
    PGMarkedTextStream(const PGMarkedTextStream&) = delete;
    PGMarkedTextStream& operator=(const PGMarkedTextStream&) = delete;

    PGTextStream* inner() const { return inner_; }

    // Line feeds end lines; every other control character shows as '?'.
    void concat(const char* text) override;
    void concatSpecial(PGTextStreamSpecial code) override;

    // Input, interrupts and the rest are the inner stream's.
    bool supportsUnicode() const override;
    bool interrupted() override;
    bool getLine(pgString& line, const char* prompt) override;
    void waitInterrupted() override;
    void getStream(autopointer& stream, char input) override;
    int wCharLengthAt(const char* text) override;
    int wStringLength(const char* text) override;
    void interrupt(si_code code) override;

private:
    // Passes a piece of one line on, the mark first where a line of the inner stream begins.
    void pass(const char* text, size_t length);

    PGTextStream* inner_ = nullptr;
    const char* mark_;
    // Characters given to the inner stream's current line; a buffered inner stream starts a new
    // line of its own once a line fills its buffer, and that line is marked as well.
    size_t column_ = 0;
    bool lineStart_ = true;
    std::string shown_;
};

// Text made safe for a terminal, and the stream that marks the lines it passes on.
#include "platform/marked_text_stream.h"

#include <cstring>

namespace {

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at text (at most length bytes), 0 when the bytes
// there are none. Overlong forms, surrogates and code points past U+10FFFF are not well formed.
size_t utf8Length(const unsigned char* text, size_t length) {
    const unsigned char c = text[0];
    if (c < 0x80) return 1;
    size_t n;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (length < n || text[1] < low || text[1] > high) return 0;
    for (size_t i = 2; i < n; ++i)
        if (!continuation(text[i])) return 0;
    return n;
}

} // namespace

void appendShownText(std::string& out, const char* text, size_t length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end) {
        const size_t n = utf8Length(p, static_cast<size_t>(end - p));
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
        const bool control = n == 0 || (n == 1 && ((*p < 0x20 && *p != '\t') || *p == 0x7F)) ||
                             (n == 2 && p[0] == 0xC2 && p[1] < 0xA0);
        if (control) {
            out += '?';
            p += n ? n : 1;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
}

PGTextStream& operator<<(PGTextStream& stream, ShownText quoted) {
    if (!quoted.text) return stream;
    std::string shown;
    appendShownText(shown, quoted.text, std::strlen(quoted.text));
    return stream << shown.c_str();
}

PGMarkedTextStream::PGMarkedTextStream(PGTextStream* inner, const char* mark)
    : PGTextStream(inner ? inner->owner() : nullptr), mark_(mark ? mark : "") {
    pgReplace(inner_, inner);
}

PGMarkedTextStream::~PGMarkedTextStream() {
    pgDrop(inner_);
    inner_ = nullptr;
}

void PGMarkedTextStream::pass(const char* text, size_t length) {
    if (!inner_) return;
    const size_t room = PGTextStreamBuffer::lineRoom;
    const size_t markLength = std::strlen(mark_);
    // A piece of the line (text need not end where the piece does).
    std::string piece;
    do {
        if (lineStart_ || column_ >= room) {
            inner_->concat(mark_);
            column_ = markLength;
            lineStart_ = false;
        }
        size_t n = length < room - column_ ? length : room - column_;
        // The inner stream moves a character that its full buffer would cut whole to its next
        // line: the piece ends before it, and that line is shown now, so that the mark comes first.
        if (n < length)
            while (n > 0 && continuation(static_cast<unsigned char>(text[n])))
                n--;
        piece.assign(text, n);
        if (n) inner_->concat(piece.c_str());
        column_ += n;
        text += n;
        length -= n;
        if (length > 0 && column_ < room) {
            inner_->concatSpecial(pgtsFlush);
            column_ = room;
        }
    } while (length > 0);
}

void PGMarkedTextStream::concat(const char* text) {
    if (!text) text = "<null pointer>";
    for (;;) {
        const char* lineEnd = std::strchr(text, '\n');
        const size_t length = lineEnd ? static_cast<size_t>(lineEnd - text) : std::strlen(text);
        if (length) {
            shown_.clear();
            appendShownText(shown_, text, length);
            pass(shown_.data(), shown_.size());
        }
        if (!lineEnd) return;
        concatSpecial(pgtsEndLine);
        text = lineEnd + 1;
    }
}

void PGMarkedTextStream::concatSpecial(PGTextStreamSpecial code) {
    if (!inner_) return;
    // An empty line shows nothing to tell apart from the program's own: it stays unmarked (an
    // error report's separating line would otherwise read as an empty message of the file).
    inner_->concatSpecial(code);
    // After a line end, and after a line shown to be replaced by its next version, the next text
    // begins a line.
    if (code == pgtsEndLine || code == pgtsFlush) {
        lineStart_ = true;
        column_ = 0;
    }
}

bool PGMarkedTextStream::supportsUnicode() const {
    return inner_ ? inner_->supportsUnicode() : false;
}

bool PGMarkedTextStream::interrupted() {
    return inner_ ? inner_->interrupted() : false;
}

bool PGMarkedTextStream::getLine(pgString& line, const char* prompt) {
    return inner_ ? inner_->getLine(line, prompt) : false;
}

void PGMarkedTextStream::waitInterrupted() {
    if (inner_) inner_->waitInterrupted();
}

void PGMarkedTextStream::getStream(autopointer& stream, char input) {
    if (inner_) inner_->getStream(stream, input);
}

int PGMarkedTextStream::wCharLengthAt(const char* text) {
    return inner_ ? inner_->wCharLengthAt(text) : PGTextStream::wCharLengthAt(text);
}

int PGMarkedTextStream::wStringLength(const char* text) {
    return inner_ ? inner_->wStringLength(text) : PGTextStream::wStringLength(text);
}

void PGMarkedTextStream::interrupt(si_code code) {
    if (inner_) inner_->interrupt(code);
}

// Text streams: output of numbers and text, the null stream, the line buffer, and standard
// input and output.
#include "platform/text_stream.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

#include "cext/cext_stdio_file.h"
#include "cext/utf8_codec.h"
#include "core/number_text.h"
#include "platform/autopointer.h"
#include "platform/cext_pgtext_wrapper.h"
#include "platform/marked_text_stream.h"
#include "platform/mult_base.h"
#include "platform/pg_string.h"
#include "platform/pt_base.h"

namespace {

// Room for one formatted number.
constexpr unsigned int numberRoom = 512;

bool outOfFloatRange(double v) {
    return std::isnan(v) || std::fabs(v) > 3.4028235e38;
}

int canonicalUtf8Length(int c) {
    unsigned int u = static_cast<unsigned int>(c);
    if (u < 0x80) return 1;
    if (u < 0x800) return 2;
    if (u < 0x10000) return 3;
    if (u < 0x200000) return 4;
    if (u < 0x4000000) return 5;
    return 6;
}

} // namespace

// ---------------------------------------------------------------------------
// The null stream

bool PGTextStream::supportsUnicode() const {
    return owner_ ? owner_->supportsUnicode() : false;
}

bool PGTextStream::interrupted() {
    return false;
}

bool PGTextStream::getLine(pgString&, const char*) {
    return false;
}

void PGTextStream::waitInterrupted() {
    while (!interrupted()) {
        if (MultBase* root = MultNativeBase())
            root->wait(142);
        else
            usleep(142 * 1000);
    }
}

void PGTextStream::getStream(autopointer& stream, char) {
    stream.set(new cext_pgtext_wrapper(this, "\n"));
}

void PGTextStream::freeStream(autopointer& stream) {
    if (!stream) return;
    stream->close();
    stream.release();
}

void PGTextStream::init() {}
void PGTextStream::concat(const char*) {}
void PGTextStream::concatSpecial(PGTextStreamSpecial) {}
void PGTextStream::interrupt(si_code) {}
void PGTextStream::printHunkId(long) {}

int PGTextStream::wCharLengthAt(const char* text) {
    if (!supportsUnicode()) return 1;
    int c = 0;
    int n = UTF8Codec::decodeUnsafe(text, c);
    return n > 0 && n == canonicalUtf8Length(c) ? n : 0;
}

int PGTextStream::wStringLength(const char* text) {
    if (!text) return 0;
    if (!supportsUnicode()) return static_cast<int>(strlen(text));
    int count = 0;
    while (*text) {
        int c = 0;
        int n = UTF8Codec::decodeUnsafe(text, c);
        if (n <= 0 || n != canonicalUtf8Length(c)) return -1;
        text += n;
        count++;
    }
    return count;
}

PGTextStream& PGTextStream::operator<<(const char* text) {
    concat(text);
    return *this;
}

PGTextStream& PGTextStream::operator<<(const void* pointer) {
    char buffer[numberRoom];
    unsigned int room = numberRoom;
    size_t_2_modulo(reinterpret_cast<uintptr_t>(pointer), buffer, room, 0, 16);
    concat(buffer);
    return *this;
}

void PGTextStream::outChar(char c) {
    char text[2] = {c, 0};
    concat(text);
}

PGTextStream& PGTextStream::operator<<(float value) {
    if (outOfFloatRange(value)) {
        concat("NaN");
        return *this;
    }
    char buffer[numberRoom];
    unsigned int room = numberRoom;
    double_2_decimal(value, buffer, room, 3);
    concat(buffer);
    return *this;
}

PGTextStream& PGTextStream::operator<<(double value) {
    if (outOfFloatRange(value)) {
        concat("NaN");
        return *this;
    }
    char buffer[numberRoom];
    unsigned int room = numberRoom;
    double_2_natural(value, buffer, room, 5);
    concat(buffer);
    return *this;
}

PGTextStream& PGTextStream::operator<<(int value) {
    char buffer[numberRoom];
    unsigned int room = numberRoom;
    int_2_modulo(value, buffer, room, 0, 10);
    concat(buffer);
    return *this;
}

PGTextStream& PGTextStream::operator<<(unsigned long value) {
    char buffer[numberRoom];
    unsigned int room = numberRoom;
    size_t_2_modulo(value, buffer, room, 0, 10);
    concat(buffer);
    return *this;
}

PGTextStream& PGTextStream::operator<<(PGTextStreamSpecial code) {
    concatSpecial(code);
    return *this;
}

PGTextStream& PGTextStream::operator<<(short value) {
    return *this << static_cast<int>(value);
}

PGTextStream& PGTextStream::operator<<(long value) {
    return *this << static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

void PGTextStream::printMemDetail(unsigned long bytes) {
    printMem(bytes);
    *this << " (" << bytes << ")";
}

void PGTextStream::printMem(unsigned long bytes) {
    if (bytes == 0) {
        *this << "zero";
    } else if (bytes < 1024) {
        *this << "<1 KB";
    } else if (bytes <= 1048575) {
        *this << static_cast<float>(bytes) / 1024.0f << " KB";
    } else if (bytes <= 1073741823) {
        *this << static_cast<float>(bytes) / 1048576.0f << " MB";
    } else {
        *this << static_cast<float>(bytes) / 1073741824.0f << " GB";
    }
}

// ---------------------------------------------------------------------------
// The line buffer

PGTextStreamBuffer::PGTextStreamBuffer(PTBase* owner) : PGTextStream(owner) {
    line_[0] = 0;
}

void PGTextStreamBuffer::interrupt(si_code code) {
    // An input that was closed stays closed: a later Control-C must not turn
    // the lasting code into one that is reported only once.
    unsigned char current = interruptCode_.load();
    while (current != si_closed && !interruptCode_.compare_exchange_weak(current, code)) {
    }
}

bool PGTextStreamBuffer::interrupted() {
    unsigned char code = interruptCode_.load();
    while (code == si_user && !interruptCode_.compare_exchange_weak(code, si_none)) {
    }
    return code != si_none;
}

namespace {

// The bytes of the UTF-8 character that begins with lead (2 to 4), 0 when it is no lead byte of a
// well-formed character.
int utf8Size(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether c may follow the held bytes of a character: overlong forms, surrogates and code points
// past U+10FFFF are not well formed.
bool utf8Follows(const unsigned char* held, int length, unsigned char c) {
    unsigned char low = 0x80, high = 0xBF;
    if (length == 1) {
        if (held[0] == 0xE0) low = 0xA0;
        if (held[0] == 0xED) high = 0x9F;
        if (held[0] == 0xF0) low = 0x90;
        if (held[0] == 0xF4) high = 0x8F;
    }
    return c >= low && c <= high;
}

} // namespace

void PGTextStreamBuffer::makeRoom(int bytes) {
    if (length_ + bytes <= lineRoom) return;
    line_[length_] = 0;
    onFlush(line_, flushFull);
    length_ = 0;
}

void PGTextStreamBuffer::put(char c) {
    makeRoom(1);
    line_[length_++] = c;
}

void PGTextStreamBuffer::putHeld() {
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
    if (held_[0] == 0xC2 && held_[1] < 0xA0) {
        put('?');
    } else {
        // A character the full line would cut goes whole into the next piece: the halves of one
        // are no characters, on the terminal or in the log.
        makeRoom(heldLength_);
        for (int i = 0; i < heldLength_; ++i)
            line_[length_++] = static_cast<char>(held_[i]);
    }
    heldLength_ = 0;
}

void PGTextStreamBuffer::dropHeld() {
    if (heldLength_ == 0) return;
    heldLength_ = 0;
    // A carriage return that ends a line (a text file's CR LF) hides nothing.
    if (held_[0] != '\r') put('?');
}

void PGTextStreamBuffer::concat(const char* text) {
    if (!text) text = "<null pointer>";
    // Every text shown passes here, whatever wrote it and whatever it quotes: a control character
    // (but the tab and the line end), and a byte that is no part of a well-formed UTF-8
    // character, shows as '?', so that no escape sequence, bell or carriage return in a name read
    // from a file drives the terminal. A character may come in pieces over several texts; a
    // carriage return right before a line end (CR LF) is part of the line end.
    for (; *text; text++) {
        const unsigned char c = static_cast<unsigned char>(*text);
        if (heldLength_ > 0 && held_[0] == '\r') {
            heldLength_ = 0;
            if (c != '\n') put('?');
        } else if (heldLength_ > 0) {
            if (utf8Follows(held_, heldLength_, c)) {
                held_[heldLength_++] = c;
                if (heldLength_ == utf8Size(held_[0])) putHeld();
                continue;
            }
            dropHeld();
        }
        if (c == '\n') {
            concatSpecial(pgtsEndLine);
        } else if (c == '\r' || utf8Size(c) > 0) {
            held_[0] = c;
            heldLength_ = 1;
        } else if (c < 0x80) {
            put((c < 0x20 && c != '\t') || c == 0x7F ? '?' : static_cast<char>(c));
        } else {
            put('?');
        }
    }
}

namespace {

bool startsWithMarker(const char* line) {
    for (const char* marker : {"*** ", "**! ", "!!! ", "DBG ", "--- "})
        if (strncmp(line, marker, 4) == 0) return true;
    return false;
}

} // namespace

void PGTextStreamBuffer::noteLineHead() {
    if (headSeen_ || length_ == 0) return;
    headSeen_ = true;
    line_[length_] = 0;
    if (!startsWithMarker(line_)) ++plainLines_;
}

void PGTextStreamBuffer::concatSpecial(PGTextStreamSpecial code) {
    // A character cut short by the line's end is no character.
    dropHeld();
    switch (code) {
    case pgtsFlush:
        noteLineHead();
        line_[length_] = 0;
        onFlush(line_, flushReturn);
        length_ = 0;
        break;
    case pgtsEndLine:
        noteLineHead();
        headSeen_ = false;
        line_[length_] = 0;
        onFlush(line_, flushEndLine);
        length_ = 0;
        shown_ = 0;
        line_[0] = 0;
        onNewLine(line_);
        break;
    case pgtsBreakLine:
        shown_ = 0;
        line_[length_] = 0;
        onNewLine(line_);
        break;
    default:
        break;
    }
}

void PGTextStreamBuffer::onFlush(const char* line, int reason) {
    int32_t n = static_cast<int32_t>(strlen(line));
    if (n > lineRoom) n = lineRoom;
    if (line != line_) {
        memmove(line_, line, static_cast<size_t>(n));
        line_[n] = 0;
    }
    int32_t filled = n;
    if (shown_ > n) {
        memset(line_ + n, ' ', static_cast<size_t>(shown_ - n));
        filled = shown_;
    }
    line_[filled] = 0;
    shown_ = n;
    onFlushSpaces(line_, reason);
    line_[n] = 0;
}

void PGTextStreamBuffer::onNewLine(const char*) {}

void PGTextStreamBuffer::onFlushSpaces(const char*, int) {}

// ---------------------------------------------------------------------------
// Standard input and output

PGStdioStream::PGStdioStream(PTBase* owner, FILE* in, FILE* out)
    : PGTextStreamBuffer(owner), in_(in), out_(out) {}

bool PGStdioStream::interrupted() {
    // The interrupt signal only raises a flag; the main stream picks it up here.
    if (owner_ && owner_->currentMainStream() == this) {
        unsigned char pending = takePendingSignalInterrupt();
        if (pending != si_none) interrupt(static_cast<si_code>(pending));
    }
    return PGTextStreamBuffer::interrupted();
}

void PGStdioStream::getStream(autopointer& stream, char input) {
    cextStdioFile* file = new cextStdioFile();
    file->handle = input ? in_ : out_;
    file->notOwned = 1;
    file->textSeparator = " ";
    file->lineSeparator = "\n";
    stream.set(file);
}

void PGStdioStream::flushOutput() {
    if (fflush(out_) == 0 && !ferror(out_)) return;
    // A reader that went away does not come back: the console goes quiet, with no retries and no
    // complaints, while the work goes on. Other failures leave the next line its chance.
    if (errno == EPIPE) outputClosed_ = true;
    clearerr(out_);
}

void PGStdioStream::onFlushSpaces(const char* line, int) {
    if (!out_ || outputClosed_) return;
    PTBase::StdioLock lock(owner_);
    errno = 0;
    fputc('\r', out_);
    fputs(line, out_);
    flushOutput();
}

void PGStdioStream::onNewLine(const char*) {
    if (!out_ || outputClosed_) return;
    PTBase::StdioLock lock(owner_);
    errno = 0;
    fputc('\n', out_);
    flushOutput();
}

bool PGStdioStream::getLine(pgString& line, const char* prompt) {
    // The prompt is shown as every text is (it may quote a name a file gave).
    std::string shownPrompt;
    if (prompt) appendShownText(shownPrompt, prompt, strlen(prompt));
    if (prompt) prompt = shownPrompt.c_str();
    concatSpecial(pgtsFlush);
    if (out_ && !outputClosed_) {
        PTBase::StdioLock lock(owner_);
        errno = 0;
        fputc('\r', out_);
        if (prompt) fputs(prompt, out_);
        flushOutput();
    }
    if (!in_ || feof(in_) || ferror(in_)) return false;
    char buffer[1024];
    if (!fgets(buffer, sizeof buffer, in_)) return false;
    size_t n = strlen(buffer);
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r'))
        buffer[--n] = 0;
    line = buffer;
    return true;
}

// The terminal console: input history, line editing on a terminal and text output.
#include "platform/console/terminal_console.h"

#include "platform/marked_text_stream.h"
#include "platform/pg_string.h"
#include "platform/pt_base.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// ---------------------------------------------------------------------------
// History

pgInputHistory::~pgInputHistory() {
    delete[] entries_;
}

void pgInputHistory::resize(int entries) {
    delete[] entries_;
    count_ = entries > 0 ? entries : 1;
    entries_ = new Entry[count_];
    newest_ = cursor_ = 0;
}

void pgInputHistory::keyEnter(char const* text) {
    if (text) {
        if (entries_[newest_].set && !entries_[newest_].text.empty()) newest_ = (newest_ + 1) % count_;
        entries_[newest_].set = true;
        entries_[newest_].text = text;
    }
    cursor_ = newest_;
}

char const* pgInputHistory::keyUp() {
    Entry const& e = entries_[cursor_];
    if (!e.set) return nullptr;
    const int back = (cursor_ + count_ - 1) % count_;
    if (back == newest_) return nullptr; // the whole ring has been offered
    cursor_ = back;
    return e.text.c_str();
}

char const* pgInputHistory::keyDown() {
    if (cursor_ == newest_) return nullptr;
    const int forward = (cursor_ + 1) % count_;
    if (!entries_[forward].set) return nullptr;
    cursor_ = forward;
    return entries_[forward].text.c_str();
}

char const* pgInputHistory::newest() const {
    return entries_[newest_].text.c_str();
}

// ---------------------------------------------------------------------------
// Line editor

void pgLineEditor::start(char const* prompt) {
    prompt_ = prompt ? prompt : "";
    line_.clear();
    escape_ = 0;
    show();
}

void pgLineEditor::show() {
    if (!echo_) return;
    // Back to the start of the row, prompt and line, then erase what an older, longer
    // version left behind.
    fprintf(echo_, "\r%s%s\x1b[K", prompt_.c_str(), line_.c_str());
    fflush(echo_);
}

void pgLineEditor::arrow(char code) {
    char const* text = nullptr;
    if (code == 'A') {
        text = history_.keyUp();
        if (!text) return;
    } else if (code == 'B') {
        text = history_.keyDown();
        if (!text) return; // the line stays as typed
    } else {
        return;
    }
    line_ = text;
    show();
}

pgLineEditor::Result pgLineEditor::feed(unsigned char byte) {
    if (escape_ == 1) {
        escape_ = (byte == '[' || byte == 'O') ? 2 : 0;
        return editing;
    }
    if (escape_ == 2) {
        // Parameters of a longer sequence are skipped up to its final byte.
        if (byte >= 0x40 && byte <= 0x7e) {
            escape_ = 0;
            arrow(char(byte));
        }
        return editing;
    }
    switch (byte) {
    case 0x1b:
        escape_ = 1;
        return editing;
    case '\r':
    case '\n':
        history_.keyEnter(line_.c_str());
        if (echo_) {
            fputc('\n', echo_);
            fflush(echo_);
        }
        return done;
    case 3: // Control-C
        return interrupt;
    case 4: // Control-D
        return line_.empty() ? endOfInput : editing;
    case 8:
    case 127:
        if (!line_.empty()) {
            // Remove a whole UTF-8 character.
            size_t n = line_.size() - 1;
            while (n > 0 && (static_cast<unsigned char>(line_[n]) & 0xc0) == 0x80)
                --n;
            line_.erase(n);
            show();
        }
        return editing;
    default:
        if (byte >= 0x20) {
            line_ += char(byte);
            if (echo_) {
                fputc(byte, echo_);
                fflush(echo_);
            }
        }
        return editing;
    }
}

// ---------------------------------------------------------------------------
// Terminal stream

PGTerminalStream::PGTerminalStream(PTBase* owner, FILE* in, FILE* out) : PGStdioStream(owner, in, out) {}

namespace {
// Raw input for the time of one line: bytes arrive as typed, unechoed, and Control-C comes
// as a byte instead of a signal.
class RawMode {
public:
    explicit RawMode(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG);
        raw.c_iflag &= ~tcflag_t(ICRNL | IXON);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(fd_, TCSAFLUSH, &raw) == 0;
    }
    ~RawMode() {
        if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    bool active() const { return active_; }

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};
} // namespace

bool PGTerminalStream::readLine(std::string& line, char const* prompt) {
    FILE* in = inputFile();
    FILE* out = outputFile();
    const int fd = in ? fileno(in) : -1;
    if (fd >= 0 && isatty(fd)) {
        RawMode raw(fd);
        if (raw.active()) {
            pgLineEditor editor(history_, outputClosed() ? nullptr : out);
            editor.start(prompt);
            for (;;) {
                unsigned char byte;
                const ssize_t n = read(fd, &byte, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                switch (editor.feed(byte)) {
                case pgLineEditor::done:
                    line = editor.line();
                    return true;
                case pgLineEditor::endOfInput:
                    return false;
                case pgLineEditor::interrupt:
                    interrupt(si_user); // reported by the next interrupted(); the wait goes on
                    break;
                default:
                    break;
                }
            }
        }
    }
    // Not a terminal: the prompt, then a plain line.
    if (out && !outputClosed()) {
        PTBase::StdioLock lock(owner_);
        errno = 0;
        fputc('\r', out);
        if (prompt) fputs(prompt, out);
        flushOutput();
    }
    if (!in) return false;
    line.clear();
    for (int c; (c = fgetc(in)) != EOF;) {
        if (c == '\n') break;
        line += char(c);
    }
    if (line.empty() && feof(in)) return false;
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    history_.keyEnter(line.c_str());
    return true;
}

bool PGTerminalStream::getLine(pgString& line, char const* prompt) {
    if (interrupted()) return false;
    // The prompt is shown as every text is (it may quote a name a file gave).
    std::string shownPrompt;
    if (prompt) appendShownText(shownPrompt, prompt, std::strlen(prompt));
    if (prompt) prompt = shownPrompt.c_str();
    concatSpecial(pgtsFlush);
    std::string text;
    if (!readLine(text, prompt)) {
        // End of input closes the console: an empty line now, and interrupted for good.
        interrupt(si_closed);
        history_.keyEnter("");
        line = "";
        return true;
    }
    line = history_.newest();
    return true;
}

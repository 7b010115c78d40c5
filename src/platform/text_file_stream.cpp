// The file text stream, optionally time-stamped, and the splitter that copies text to two streams.
#include "platform/text_file_stream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cext/cext_file_replacer.h"
#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "platform/autopointer.h"
#include "platform/cext_pgtext_wrapper.h"
#include "platform/mult_base.h"
#include "platform/pt_base.h"

// Writes text to a log file line by line, and copies text to several streams at once. The
// buffering base collects characters and hands lines to onFlush(); writeLine() then adds the
// optional elapsed time and the separator, and flushes. A failed write keeps its error code and
// closes the file, after which interrupted() is true, further lines are dropped, and a line end
// reports the stop once on the notice stream. The splitter reads from its input stream, which also
// decides interruption when set; otherwise the first output does.
PGTextFileStream::PGTextFileStream(PTBase* owner, const char* name, char append) : PGTextStreamBuffer(owner) {
    init();
    file_ = cext_fopen(name, append ? "a" : "w");
    if (file_) file_->addUse();
}

PGTextFileStream::~PGTextFileStream() {
    // Text that was never shown (no line end yet) still belongs in the log.
    if (length_ > 0) {
        line_[length_] = 0;
        writeLine(line_);
        length_ = 0;
    }
    if (file_) file_->releaseUse();
    file_ = nullptr;
    pgDrop(notice_);
    notice_ = nullptr;
}

uint32_t PGTextFileStream::now() const {
    MultBase* root = owner_ ? &owner_->root() : MultNativeBase();
    return root ? root->clock() : 0;
}

// Zero doubles as the mark for no time stamps. Switching on again restarts the elapsed time from
// the present moment.
void PGTextFileStream::setLogTime(char on) {
    logTimeStart_ = on ? now() : 0;
}

bool PGTextFileStream::interrupted() {
    return file_ && !file_->ok();
}

bool PGTextFileStream::getLine(pgString&, const char*) {
    return false;
}

void PGTextFileStream::getStream(autopointer& stream, char input) {
    if (input)
        stream.set(new cext_pgtext_wrapper(this, "\n"));
    else
        stream.set(file_);
}

// The reason is ignored, so a progress flush also becomes a full line in the log.
void PGTextFileStream::onFlush(const char* line, int) {
    writeLine(line);
}

void PGTextFileStream::onNewLine(const char*) {}

void PGTextFileStream::setStopNotice(PGTextStream* console, const char* name) {
    pgReplace(notice_, console);
    noticeName_ = name ? name : "";
}

void PGTextFileStream::concatSpecial(PGTextStreamSpecial code) {
    PGTextStreamBuffer::concatSpecial(code);
    // Said at a line end: a splitter has then finished the same line on the console before it.
    if (code != pgtsEndLine || !error_ || !notice_ || stopSaid_) return;
    // Set before printing, so that a notice stream leading back to this file cannot start the
    // notice again.
    stopSaid_ = true;
    char buffer[128];
    *notice_ << "**! Log file '" << noticeName_.c_str()
             << "' stopped: " << cextErrorText(error_, buffer, sizeof buffer) << pgtsEndLine;
}

void PGTextFileStream::writeLine(const char* line) {
    if (!file_ || !file_->ok()) return;
    // Clears a stale code, so a failure that sets no errno is recorded as EIO below.
    errno = 0;
    bool written = true;
    if (logTimeStart_ != 0) {
        // Unsigned subtraction survives a clock wrap: from 0xfffffff0 to 0x10 gives 32 ms, printed
        // as 0.03.
        uint32_t elapsed = now() - logTimeStart_;
        char prefix[32];
        int n = std::snprintf(prefix, sizeof prefix, "%7.2f ", elapsed / 1000.0);
        written = file_->writeBytes(prefix, static_cast<unsigned long>(n)) == static_cast<uint64_t>(n);
    }
    const unsigned long length = static_cast<unsigned long>(std::strlen(line));
    if (written && length) written = file_->writeBytes(line, length) == length;
    const char* separator = file_->lineSeparator ? file_->lineSeparator : "\n";
    unsigned long sepLength = static_cast<unsigned long>(std::strlen(separator));
    if (written) written = file_->writeBytes(separator, sepLength) == sepLength;
    // Every line is delivered at once, so a full disk shows at this line's flush at the latest.
    if (written) {
        file_->flush();
        written = file_->ok();
    }
    if (!written) {
        error_ = errno != 0 ? errno : EIO;
        file_->close(); // shows as interrupted()
    }
}

// ---------------------------------------------------------------------------

PGTextStreamSplitter::~PGTextStreamSplitter() {
    setOutputCount(0);
    setInput(nullptr);
}

// Existing outputs are dropped even when the count grows, so set the count first and the streams
// afterwards. New slots start null and are skipped when text is passed on.
void PGTextStreamSplitter::setOutputCount(int count) {
    for (int i = 0; i < count_; i++)
        pgDrop(outputs_[i]);
    delete[] outputs_;
    outputs_ = nullptr;
    count_ = 0;
    if (count <= 0) return;
    outputs_ = new PGTextStream*[count]();
    count_ = count;
}

void PGTextStreamSplitter::setOutput(int index, PGTextStream* stream) {
    if (index < 0 || index >= count_) return;
    pgReplace(outputs_[index], stream);
}

void PGTextStreamSplitter::setInput(PGTextStream* stream) {
    pgReplace(input_, stream);
}

PGTextStream* PGTextStreamSplitter::control() const {
    if (input_) return input_;
    return count_ > 0 ? outputs_[0] : nullptr;
}

bool PGTextStreamSplitter::supportsUnicode() const {
    if (count_ > 0 && outputs_[0]) return outputs_[0]->supportsUnicode();
    if (input_) return input_->supportsUnicode();
    return false;
}

bool PGTextStreamSplitter::interrupted() {
    PGTextStream* s = control();
    return s ? s->interrupted() : false;
}

void PGTextStreamSplitter::waitInterrupted() {
    if (PGTextStream* s = control()) s->waitInterrupted();
}

bool PGTextStreamSplitter::getLine(pgString& line, const char* prompt) {
    return input_ ? input_->getLine(line, prompt) : false;
}

void PGTextStreamSplitter::getStream(autopointer& stream, char input) {
    PGTextStream* first = count_ > 0 ? outputs_[0] : nullptr;
    // Each direction prefers its own stream and falls back to the other; with neither, the
    // caller's pointer is left untouched.
    PGTextStream* target = input ? (input_ ? input_ : first) : (first ? first : input_);
    if (target) target->getStream(stream, input);
}

void PGTextStreamSplitter::concat(const char* text) {
    for (int i = 0; i < count_; i++)
        if (outputs_[i]) outputs_[i]->concat(text);
}

void PGTextStreamSplitter::concatSpecial(PGTextStreamSpecial code) {
    // Index order matters: a console placed before the log file finishes its line before the log
    // can print a stop notice there.
    for (int i = 0; i < count_; i++)
        if (outputs_[i]) outputs_[i]->concatSpecial(code);
}

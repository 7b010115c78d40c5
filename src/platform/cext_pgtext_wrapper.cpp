// The byte stream over a text stream: reads deliver its lines, writes go out as text.
#include "platform/cext_pgtext_wrapper.h"

#include "platform/text_stream.h"

cext_pgtext_wrapper::cext_pgtext_wrapper(PGTextStream* textStream, const char* suffix)
    : text_(textStream), suffix_(suffix), suffixLength_(suffix_.length()), position_(suffixLength_) {
    pgTake(text_);
}

cext_pgtext_wrapper::~cext_pgtext_wrapper() {
    if (text_) cext_pgtext_wrapper::close();
}

void cext_pgtext_wrapper::release() {
    PGTextStream* t = text_;
    text_ = nullptr;
    pgDrop(t);
}

void cext_pgtext_wrapper::close() {
    if (text_) {
        // Nothing written is lost: a last line without its line end is shown.
        if (!pending_.isEmpty()) *text_ << pending_.get();
        pending_.free();
        *text_ << pgtsFlush;
        release();
    }
    okFlag = 0;
}

uint64_t cext_pgtext_wrapper::readBytes(void* p, unsigned long n) {
    if (!text_ || n == 0) return 0;
    char* out = static_cast<char*>(p);
    unsigned long done = 0;
    while (done < n) {
        if (text_ && text_->interrupted()) close();
        if (!ok()) return done;
        if (position_ >= lineLength_ + suffixLength_) {
            if (!text_->getLine(line_, "")) {
                // End of input: one NUL ends what was read.
                close();
                out[done++] = 0;
                continue;
            }
            lineLength_ = line_.length();
            position_ = 0;
        }
        out[done++] =
            position_ < lineLength_ ? line_.get()[position_] : suffix_.get()[position_ - lineLength_];
        position_++;
    }
    return n;
}

uint64_t cext_pgtext_wrapper::writeBytes(void const* p, unsigned long n) {
    if (!text_) return 0;
    const char* in = static_cast<const char*>(p);
    unsigned long start = 0; // first byte of the text collected in this call
    for (unsigned long i = 0; i < n; i++) {
        if (text_ && text_->interrupted()) close();
        char c = in[i];
        if (c != '\r' && c != '\n') {
            lastLineEnd = 0;
            continue;
        }
        if (c != lastLineEnd && text_) {
            t_string text(pending_);
            t_string piece;
            piece.cloneLimited(in + start, in + i);
            text += piece;
            pending_.free();
            *text_ << text.c_str() << pgtsEndLine;
            lastLineEnd = c;
        }
        start = i + 1;
    }
    if (text_ && start < n) {
        t_string piece;
        piece.cloneLimited(in + start, in + n);
        pending_ += piece;
    }
    return n;
}

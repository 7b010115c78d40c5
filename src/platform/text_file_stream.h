// Two more text streams: PGTextFileStream writes each shown line into a file, optionally with the
// seconds elapsed since time stamping began, and PGTextStreamSplitter copies everything written to
// it into several streams while it takes input and interrupts from one. The instance mirrors its
// console into its log file with these two.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text_stream.h"

class cext_object;

class PGTextFileStream : public PGTextStreamBuffer {
public:
    // Opens the file with mode "a" when appending, else "w". A file that cannot be opened leaves a
    // stream that discards everything.
    PGTextFileStream(PTBase* owner, const char* name, char append);
    ~PGTextFileStream() override;

    // On: lines carry the seconds elapsed from now; off: no prefix.
    virtual void setLogTime(char on);

    bool supportsUnicode() const override { return unicode_ != 0; }
    // True once a write to the file failed.
    bool interrupted() override;
    // A log file has no input.
    bool getLine(pgString& line, const char* prompt) override;
    // With input set, a byte stream over this text stream; otherwise the file itself.
    void getStream(autopointer& stream, char input) override;
    // Every version of a line is written at once, unpadded.
    void onFlush(const char* line, int reason) override;
    void onNewLine(const char* line) override;
    // After a line end, says a write failure that was not said yet (see setStopNotice).
    void concatSpecial(PGTextStreamSpecial code) override;

    // Once a write to the file fails, the first line end after it says on console (holding one use
    // of it) that the log file of that name stopped, and why. Without a console nothing is said.
    void setStopNotice(PGTextStream* console, const char* name);
    // True once the stop was said.
    bool stopSaid() const { return stopSaid_; }

    cext_object* file() const { return file_; }
    // The system's error number of the first write or flush that failed (EIO when the system gave
    // none), 0 while every line has reached the file.
    int writeError() const { return error_; }

private:
    uint32_t now() const;
    void writeLine(const char* line);

    cext_object* file_ = nullptr;
    int error_ = 0;
    PGTextStream* notice_ = nullptr;
    std::string noticeName_;
    bool stopSaid_ = false;
    unsigned char unicode_ = 0;
    uint32_t logTimeStart_ = 0;
};

class PGTextStreamSplitter : public PGTextStream {
public:
    explicit PGTextStreamSplitter(PTBase* owner = nullptr) : PGTextStream(owner) {}
    ~PGTextStreamSplitter() override;

    // Releases every output and makes that many empty slots.
    virtual void setOutputCount(int count);
    // Ignored for an index outside 0 .. count - 1.
    virtual void setOutput(int index, PGTextStream* stream);
    virtual void setInput(PGTextStream* stream);

    bool supportsUnicode() const override;
    bool interrupted() override;
    bool getLine(pgString& line, const char* prompt) override;
    void waitInterrupted() override;
    void getStream(autopointer& stream, char input) override;
    void concat(const char* text) override;
    void concatSpecial(PGTextStreamSpecial code) override;

    PGTextStream* output(int index) const { return index >= 0 && index < count_ ? outputs_[index] : nullptr; }
    PGTextStream* input() const { return input_; }

private:
    // The stream that answers for input and interrupts: the input, else the output in slot 0.
    PGTextStream* control() const;

    PGTextStream* input_ = nullptr;
    int count_ = 0;
    PGTextStream** outputs_ = nullptr;
};

// The text-stream factory of the platform root, with the main text stream and
// the interrupt signal.
#pragma once

#include <mutex>

#include "platform/pg_object.h"
#include "platform/text_stream.h"

class MultBase;
class PGString;

class PGTextFileStream;
class PGTextStreamSplitter;

class PTBase : public PGObject {
public:
    explicit PTBase(MultBase& root);
    ~PTBase() override;

    MultBase& root() const { return root_; }

    // A new standard-output stream.
    virtual PGTextStream* createStream();
    // The main stream, created with createStream() on first request.
    virtual PGTextStream* getMainStream();
    // A stream that discards everything.
    virtual PGTextStream* createNullStream();
    // A log-file stream over the named host file (append or rewrite).
    virtual PGTextFileStream* createPGTextFileStream(const char* name, char append);
    // A stream that copies what it receives into several streams.
    virtual PGTextStreamSplitter* createPGTextStreamSplitter();
    virtual PGString* createPGString();
    virtual void freeMainStream();
    virtual bool supportsUnicode() const;

    // Makes a new standard-output stream the main stream and routes the
    // interrupt signal (Control-C) to it.
    void setMainStdStream();
    // The main stream as it stands, without creating one.
    PGTextStream* currentMainStream() const { return main_; }

    // Serialises the writes of all standard-output streams of one base; a
    // stream without owner writes unlocked.
    class StdioLock {
    public:
        explicit StdioLock(PTBase* base) : base_(base) {
            if (base_) base_->stdioMutex_.lock();
        }
        ~StdioLock() {
            if (base_) base_->stdioMutex_.unlock();
        }
        StdioLock(const StdioLock&) = delete;
        StdioLock& operator=(const StdioLock&) = delete;

    private:
        PTBase* base_;
    };

protected:
    void setMainStream(PGTextStream* stream) { pgReplace(main_, stream); }

private:
    MultBase& root_;
    PGTextStream* main_ = nullptr;
    std::mutex stdioMutex_;
};

// The interrupt signal handler: it only records the signal (code 1 for SIGINT,
// 2 for any other signal); the main standard-output stream picks the code up
// in interrupted(). Safe to run in a signal context.
void sigIntHandler(int signal);
// Installs sigIntHandler for SIGINT (kept installed across signals) and for SIGTERM (once: the
// default action ends the process at a second SIGTERM).
void installSigIntHandler();
// The recorded signal code, cleared by this reading (0 when none).
unsigned char takePendingSignalInterrupt();

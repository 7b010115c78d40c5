// The text-stream factory of the platform root: the main stream and the interrupt signal.
#include "platform/pt_base.h"
#include "platform/text_file_stream.h"

#include <atomic>
#include <csignal>

#include "core/terminate_request.h"
#include "platform/pg_string.h"

namespace {

// Set by the signal handler, taken by the main stream. Lock-free, so that the
// handler does nothing but an atomic store.
std::atomic<unsigned char> pendingSignal{0};
static_assert(std::atomic<unsigned char>::is_always_lock_free, "the signal flag must be lock-free");

} // namespace

void sigIntHandler(int signal) {
    pendingSignal.store(signal == SIGINT ? PGTextStream::si_user : PGTextStream::si_closed);
    // Readers without a text stream see a terminate request here.
    if (signal != SIGINT) terminate_request::request();
}

void installSigIntHandler() {
    struct sigaction action = {};
    action.sa_handler = sigIntHandler;
    sigemptyset(&action.sa_mask);
    // Restart interrupted reads (a pending console line keeps waiting), and
    // stay installed after the signal.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    // A terminate request stops the work for good, like closing the console; a second one
    // (the first went unheard, say in a blocking read) ends the process at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGTERM, &action, nullptr);
}

unsigned char takePendingSignalInterrupt() {
    return pendingSignal.exchange(0);
}

PTBase::PTBase(MultBase& root) : root_(root) {}

PTBase::~PTBase() {
    freeMainStream();
}

PGTextStream* PTBase::createStream() {
    return new PGStdioStream(this);
}

PGTextStream* PTBase::getMainStream() {
    if (!main_) {
        setMainStream(createStream());
        // The terminal's Control-C interrupts scripts whatever kind of main stream takes it.
        takePendingSignalInterrupt();
        installSigIntHandler();
    }
    return main_;
}

PGTextStream* PTBase::createNullStream() {
    return new PGTextStream(this);
}

PGString* PTBase::createPGString() {
    return new PGString();
}

void PTBase::freeMainStream() {
    PGTextStream* old = main_;
    main_ = nullptr;
    pgDrop(old);
}

bool PTBase::supportsUnicode() const {
    return false;
}

void PTBase::setMainStdStream() {
    setMainStream(new PGStdioStream(this));
    // A signal that arrived before this stream existed belongs to nobody.
    takePendingSignalInterrupt();
    installSigIntHandler();
}

PGTextFileStream* PTBase::createPGTextFileStream(const char* name, char append) {
    return new PGTextFileStream(this, name, append);
}

PGTextStreamSplitter* PTBase::createPGTextStreamSplitter() {
    return new PGTextStreamSplitter(this);
}

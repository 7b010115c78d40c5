// The text base of this platform: the terminal console or plain standard output.
#include "platform/pt_linux_base.h"

#include "platform/console/terminal_console.h"
#include "platform/mult_base.h"

PTLinuxBase::PTLinuxBase(MultLinux& root) : PTBase(root), linuxRoot_(root) {}

PGTextStream* PTLinuxBase::getMainStream() {
    if (PGTextStream* s = currentMainStream()) return s;
    if (linuxRoot_.stdioFlag()) {
        setMainStdStream();
        return currentMainStream();
    }
    setMainStream(createStream());
    // A signal that arrived before this stream existed belongs to nobody.
    takePendingSignalInterrupt();
    installSigIntHandler();
    return currentMainStream();
}

PGTextStream* PTLinuxBase::createStream() {
    return new PGTerminalStream(this);
}

// Terminals of this platform take UTF-8.
bool PTLinuxBase::supportsUnicode() const {
    return true;
}

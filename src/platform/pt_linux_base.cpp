#include "platform/pt_linux_base.h"

#include "platform/mult_base.h"

PTLinuxBase::PTLinuxBase(MultLinux& root) : PTBase(root), linuxRoot_(root) {}

PGTextStream* PTLinuxBase::getMainStream() {
    if (PGTextStream* s = currentMainStream()) return s;
    if (linuxRoot_.stdioFlag()) {
        setMainStdStream();
        return currentMainStream();
    }
    return PTBase::getMainStream();
}

// Terminals of this platform take UTF-8.
bool PTLinuxBase::supportsUnicode() const {
    return true;
}

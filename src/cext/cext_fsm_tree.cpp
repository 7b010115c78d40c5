// Where the file-system module meets the in-memory directory tree and the buffering layer.
#include "cext/cext_fsm.h"

#include "cext/cext_stream.h"

cextDir* cextfsm::getRootDir(int) {
    // The in-memory tree is not linked in yet: there is no root to be had.
    return rootDir;
}

void cextfsm::changeRootDir(cextDir* directory) {
    if (directory == rootDir) return;
    rootDir = directory;
}

cext_object* cextfsm::openInTree(char const*, int, cextFileOpMetaData const&) {
    if (!getRootDir(0)) return nullptr;
    return nullptr;
}

cext_object* cextfsm::createFileBuffer(cext_object*, unsigned long) { return nullptr; }

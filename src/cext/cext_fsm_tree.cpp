// Where the file-system module meets the in-memory directory tree and the buffering layer.
#include "cext/cext_fsm.h"

#include "cext/cext_buffered.h"
#include "cext/cext_dir.h"
#include "cext/cext_stream.h"

// The root is created on first request, and the module holds one use of it until changeRootDir
// replaces it.
cextDir* cextfsm::getRootDir(int) {
    if (!rootDir) {
        rootDir = new cextDir(nullptr, nullptr, this, 0);
        rootDir->addUse();
    }
    return rootDir;
}

// The new root gains its use before the old one loses its own, so releasing the old tree cannot
// destroy a new root that depended on it.
void cextfsm::changeRootDir(cextDir* directory) {
    if (directory == rootDir) return;
    if (directory) directory->addUse();
    cextDir* old = rootDir;
    rootDir = directory;
    if (old) old->releaseUse();
}

cext_object* cextfsm::openInTree(char const* rest, int type, cextFileOpMetaData const& metadata) {
    cextDir* root = getRootDir(0);
    if (!root) return nullptr;
    return root->createStream(rest, type, metadata);
}

cext_object* cextfsm::createFileBuffer(cext_object* object, unsigned long size) {
    return new cextBuffered(object, size);
}

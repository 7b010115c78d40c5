// Archive mounting, then every entry read to its end through its layers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cext/cext_dir.h"
#include "cext/cext_stream.h"
#include "fuzz_support.h"

namespace {

void readAll(cextDir* dir) {
    struct NoMetadata : cextFileOpMetaData {
    } metadata;
    unsigned char buffer[4096];
    for (cextDirEntry* e = dir->first; e; e = e->next) {
        if (cextDir* sub = e->isDir()) {
            readAll(sub);
            continue;
        }
        cext_object* s = e->createStream("", 1, metadata);
        if (!s) continue;
        s->addUse();
        // Bounded: a layer that claims a huge length must still end.
        for (int i = 0; i < 4096 && s->readBytes(buffer, sizeof buffer) > 0; ++i) {
        }
        s->releaseUse();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cextfsm* fs = fuzzFileSystem();
    std::vector<uint8_t> bytes(data, data + size);
    cextDir* dir = new cextDir(nullptr, nullptr, fs, 0);
    dir->addUse();
    if (dir->addArchive(bytes.data(), bytes.size())) readAll(dir);
    dir->releaseUse();
    return 0;
}

// The compression and scrambled layers reading outside data: the first byte picks the layers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cext/cext_ram.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzFileSystem();
    if (size < 1) return 0;
    const int flags = data[0] & 0x1B; // scrambled 0x01, zlib 0x02, LZMA 0x08, password 0x10
    std::vector<uint8_t> bytes(data + 1, data + size);
    cext_ram* ram = new cext_ram(bytes.data(), static_cast<unsigned long>(bytes.size()));
    static const char passText[] = "key";
    cext_object* s = ram->addFlags(flags, 1, passText, 12345, -1, sizeof passText);
    if (!s) {
        delete ram;
        return 0;
    }
    s->addUse();
    unsigned char buffer[4096];
    for (int i = 0; i < 4096 && s->readBytes(buffer, sizeof buffer) > 0; ++i) {
    }
    s->releaseUse();
    return 0;
}

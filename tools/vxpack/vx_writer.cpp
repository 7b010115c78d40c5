/*
 * Builds one archive entry in memory, then appends it to the output stream. The data passes
 * through its layers into a memory stream first, because the header before it carries the stored
 * length, which is known only when the layers have finished. An error up to that point leaves the
 * output untouched, while a failed write can leave part of an entry behind.
 */
#include "vxpack/vx_writer.h"

#include <cstring>

#include "cext/cext_ram.h"
#include "cext/cext_scrypt.h"
#include "cext/cext_stream.h"

// FNV-1a over the bytes of the path, folded into 1 to 65521, so the result is never 0. An empty
// path gives 12002.
uint32_t vxDefaultValue(char const* path) {
    uint32_t h = 2166136261u;
    for (char const* c = path; *c; c++)
        h = (h ^ uint8_t(*c)) * 16777619u;
    return 1 + h % 65521u;
}

bool vxAppendEntry(cext_stream* out, char const* path, void const* data, uint64_t size,
                   VxEntryOptions const& options, t_string& error) {
    int flags = options.flags & (0x01 | 0x02 | 0x08 | 0x10);
    // When both compressors are asked for, zlib wins: flags 0x0B become 0x03.
    if ((flags & 0x02) && (flags & 0x08)) flags &= ~0x08;
    // The value is stored only with flag 0x01, so a name scrambled without it has to start from a
    // fixed value, 0.
    uint32_t value = (flags & 0x01) ? options.value : 0;
    if (!path || !path[0]) {
        error = "empty entry name";
        return false;
    }

    // The stored name: the path with its NUL, scrambled from the entry value.
    size_t nameSize = std::strlen(path) + 1;
    t_string storedName;
    char* stored = storedName.alloc(nameSize);
    std::memcpy(stored, path, nameSize);
    // Plain characters are never NUL, so the scrambled name ends exactly at its NUL.
    if (flags & 0x10) cext_scrypt::decrypt(stored, value, (unsigned long)nameSize);

    // The data through the layers, into memory.
    char empty = 0;
    cext_ram* ram = new cext_ram(&empty, 0);
    // Held until the buffer has been read for the last time; both ways out below release it.
    ram->addUse();
    cext_object* w = ram->addFlags(flags, 2, stored, int(value), options.level);
    bool good = w != nullptr;
    if (good && size) good = w->writeBytes(data, (unsigned long)size) == size;
    if (w && w != ram) {
        // The layers are closed before the length and bytes of the memory stream are used.
        w->close();
        delete w;
    }
    good = good && ram->ok();
    if (!good) {
        ram->releaseUse();
        error = "cannot store the data (no zlib module or out of memory)";
        return false;
    }

    bool ok = out->writeBytes("VXAR", 4) == 4 && out->write(flags);
    if (ok && (flags & 0x01)) ok = out->write(int(value));
    ok = ok && out->write((unsigned long long)ram->dataLength);
    ok = ok && out->writeBytes(stored, (unsigned long)nameSize) == nameSize;
    ok = ok && out->writeBytes(ram->data, (unsigned long)ram->dataLength) == ram->dataLength;
    ram->releaseUse();
    if (!ok) error = "cannot write the archive";
    return ok;
}

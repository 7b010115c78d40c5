// Writing packed archives: a sequence of "VXAR" entries, each with its flags,
// its key value (scrambled entries), its data length, its stored name and its
// data stored through the same layers that the in-memory disk reads them with.
#pragma once

#include <cstdint>

#include "core/t_string.h"

class cext_stream;

struct VxEntryOptions {
    // Entry flags: 0x01 scrambled data, 0x02 zlib, 0x08 LZMA, 0x10 scrambled name.
    int flags = 0;
    // Keystream start of scrambled entries.
    uint32_t value = 0;
    // zlib level (-1 default, 0..9).
    int level = -1;
};

// The key value vxpack gives a scrambled entry when none is asked for: small
// (cheap to skip to), and different between names.
uint32_t vxDefaultValue(char const* path);

// Appends one entry to out; false with a message in error when it fails.
bool vxAppendEntry(cext_stream* out, char const* path, void const* data, uint64_t size,
                   VxEntryOptions const& options, t_string& error);

// Raw pixel streams read into a bitmap, as a script reaches them: the input's first bytes choose
// the bitmap's kind and size and the flag word (number form, byte order, channel order, alpha
// placement; reading, never writing), the rest is the file that "bitmapOp ..., loadRaw" reads.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "script/keyword_tables.h"
#include "script_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    fuzzFileSystem();
    // The bitmap kinds that make pixels of their own (places in the bitmap command's table).
    static const int kinds[] = {2, 3, 4, 5, 6, 12};
    const char* kind = __s_bmps[kinds[data[0] % 6] - 1];
    const int width = 1 + data[1] % 32, height = 1 + data[2] % 32;
    // The direction bit cleared: the stream is read.
    const uint32_t flags =
        (uint32_t(data[3]) << 24 | uint32_t(data[4]) << 16 | uint32_t(data[5]) << 8 | data[6]) & ~uint32_t(1);
    static const std::string path = "/tmp/vorn_raw_fuzz_" + std::to_string(getpid()) + ".raw";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 7, 1, size - 7, f);
    std::fclose(f);
    const std::string script = std::string("bitmap b, ") + kind + ", (" + std::to_string(width) + ", " +
                               std::to_string(height) + ");\nbitmapOp b, loadRaw, \"" + path + "\", " +
                               std::to_string(flags) + ";\n";
    runScript([&](VornScriptParser& parser) { parser.parseScene(script.c_str(), "fuzz", 0); });
    return 0;
}

// The interpreter reading a script text in each parse mode.
#include <cstddef>
#include <cstdint>
#include <string>

#include "script_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int mode = data[0] % 3;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    runScript([&](VornScriptParser& parser) { parser.parseScene(text.c_str(), "fuzz", mode); });
    return 0;
}

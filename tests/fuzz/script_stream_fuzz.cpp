// The interpreter reading a script file through a stream, statement by statement.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cext/cext_ram.h"
#include "script_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    runScript([&](VornScriptParser& parser) {
        cext_ram* stream = new cext_ram(bytes.data(), static_cast<unsigned long>(bytes.size()));
        stream->addUse();
        parser.parseScene(stream, "fuzz", 0);
        stream->releaseUse();
    });
    return 0;
}

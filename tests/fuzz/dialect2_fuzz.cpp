// The 2.x dialect interpreter reading a "w2" block. A byte of the input with its high bit set
// stands, with the byte after it, for a command word of the dialect's own keyword table, so that
// every 2.x command is a step away; the other bytes are the block's text. The block runs through
// an instance with the scene commands and the threads module registered, then a small render.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands/script_commands.h"
#include "dialect2/dialect2_interpreter.h"
#include "dialect2/dialect2_keywords.h"
#include "instance/modules.h"
#include "script_run.h"

namespace {

size_t commandCount() {
    size_t n = 0;
    while (w2::commandWords[n])
        ++n;
    return n;
}

// Once per process: the modules and the scene commands, and a folder of our own for the files
// that the block's output commands write.
bool setUp() {
    char folder[] = "/tmp/vorn_dialect2_fuzz_XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) std::abort();
    winstance::mods.init(nullptr);
    registerScriptCommands();
    registerDialect2();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    (void)ready;
    static const size_t count = commandCount();
    std::string block;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] < 0x80) {
            // A zero would end the text early: it stands for a line end.
            block += data[i] ? static_cast<char>(data[i]) : '\n';
            continue;
        }
        const size_t word = ((data[i] & 0x7f) << 8 | (i + 1 < size ? data[i + 1] : 0)) % count;
        ++i;
        block += w2::commandWords[word];
        block += ' ';
    }
    // The block's camera may ask for a picture of any size: the render after it is made small
    // again, so that an input's time goes to what the dialect reads and sets up, not to the
    // samples and filter splats of a large picture.
    const std::string script =
        "threads 2; view size (16, 12);\nw2 {\n" + block + "\n}\nview size (16, 12);\nrender;\n";
    runScript([&](VornScriptParser& parser) { parser.parseScene(script.c_str(), "fuzz", 0); });
    return 0;
}

// GI cache files: the input is written to a file and loaded into a fresh scene, whose every
// hunk reader (irradiance cache, photon maps) must refuse what is malformed without running
// past its data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "fuzz_support.h"
#include "script_run.h"
#include "render/render_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzFileSystem();
    static std::string path = "/tmp/vorn_gi_fuzz_" + std::to_string(getpid()) + ".gi";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    runScript([&](VornScriptParser& parser) {
        Scene& scene = parser.sc();
        scene.loadGis(path.c_str(), *scene.getDefaultView());
    });
    return 0;
}

// Photometric profiles: the input is written to a file and loaded as a profile; one that loads is
// looked up in many directions and summarised, so that its counts and table must hold together.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "fuzz_support.h"
#include "script_run.h"
#include "lights/ies_light_data.h"
#include "scene/named_object_holder.h"
#include "script/script_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzFileSystem();
    static std::string path = "/tmp/vorn_ies_fuzz_" + std::to_string(getpid()) + ".ies";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    runScript([&](VornScriptParser& parser) {
        Scene& scene = parser.sc();
        IESLightData* p = scene.sharedObjects().findOrLoadIes(parser.ki(), nullptr, path.c_str());
        if (!p) return;
        for (int flags : {0, int(IESLightData::flagLoopH), int(IESLightData::flagLoopV)}) {
            auto* t = static_cast<TextureIES*>(p->getTexture(flags ? scene.defaultHolder() : nullptr, flags));
            if (!t) continue;
            for (int i = 0; i < 64; ++i) {
                float a = 0.1f * static_cast<float>(i), b = 0.37f * static_cast<float>(i);
                (void)t->candela(vec(std::sin(a) * std::cos(b), std::cos(a), std::sin(a) * std::sin(b)));
            }
        }
        CollectStream out;
        Parser any;
        p->info(any, out, 0, 0);
    });
    return 0;
}

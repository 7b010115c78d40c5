// LightWave scene text: the first byte picks the form (bit 0: a command line added to the scene
// as it is, else a whole file; bit 1: the reader's debug lines), the rest is the text. Items of
// every kind record what the reader hands them; the script chunks are collected (not run: running
// scripts is the scene-script target's work) and must lie inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lightwave/scene/test_support/lwsc_writer.h"
#include "instance/winstance.h"
#include "lightwave/lightwave_registration.h"
#include "platform/mult_base.h"
#include "platform/text_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static MultLinux root;
    static FILE* sink = std::fopen("/dev/null", "w");
    static PGStdioStream* stream = [] {
        PGStdioStream* s = new PGStdioStream(nullptr, nullptr, sink);
        s->increaseUseCount();
        return s;
    }();
    static winstance* w = [] {
        registerLightWave();
        winstance* i = new winstance(root, nullptr, stream, nullptr, nullptr, nullptr);
        i->reset(1);
        return i;
    }();
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    w->debugFlags = data[0] & 0x2;
    {
        RecordingLwScene scene(*w);
        if (data[0] & 1) {
            scene.parseLwscCommand(text.c_str());
            scene.parseLwscCommand(text.c_str());
        } else {
            scene.parseLwsc(text.c_str(), "fuzz/f.lws", 0);
        }
        for (RecordingItem* item : scene.items())
            if (!item->scene || item->getId() >> 28 == 0 || item->getId() >> 28 > 4) __builtin_trap();
    }
    AnimSceneLW::ScriptMap map;
    AnimSceneLW::parseVornLwPlugin(text.c_str(), &map);
    for (auto const& e : map.entries)
        if (e.text < text.c_str() || e.length <= 0 || e.text + e.length > text.c_str() + text.size())
            __builtin_trap();
    return 0;
}

// A program instance for the benchmarks: the threads module registered, the text stream going to
// /dev/null, reset for the thread count. Released in reverse order; whatever the instance's
// groups link to must be declared before it.
#pragma once

#include <cstdio>

#include "core/threads.h"
#include "instance/modules.h"
#include "instance/winstance.h"
#include "platform/mult_base.h"
#include "platform/text_stream.h"

struct BenchInstance {
    explicit BenchInstance(int threads) {
        module = new EasyThreadsModule;
        winstance::mods.slots[ModulesList::slotThreads] = module;
        module->initialize(&winstance::mods);
        sink = std::fopen("/dev/null", "w");
        stream = new PGStdioStream(nullptr, nullptr, sink);
        stream->increaseUseCount();
        w = new winstance(root, nullptr, stream, nullptr, nullptr, nullptr);
        w->reset(threads);
    }
    ~BenchInstance() {
        delete w;
        stream->decreaseUseCount();
        std::fclose(sink);
        winstance::mods.slots[ModulesList::slotThreads] = nullptr;
        module->destroy();
    }
    BenchInstance(BenchInstance const&) = delete;
    BenchInstance& operator=(BenchInstance const&) = delete;

    EasyThreadsModule* module;
    FILE* sink;
    MultLinux root;
    PGStdioStream* stream;
    winstance* w;
};

// Test helper: an instance (reset once) over a memory text stream and a root whose clock and
// waits are under the test's control, with the scene it builds.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "instance/winstance.h"
#include "platform/mult_base.h"
#include "platform/text_stream.h"
#include "render/scene.h"

// Time moves only when the test sets it or something waits.
class ManualClockRoot : public MultLinux {
public:
    uint32_t clock() override { return now; }
    int wait(int milliseconds) override {
        now += static_cast<uint32_t>(milliseconds);
        ++waits;
        if (onWait) onWait(*this);
        return 0;
    }
    uint32_t now = 100000;
    int waits = 0;
    void (*onWait)(ManualClockRoot&) = nullptr;
    void* user = nullptr;
};

class RenderInstance {
public:
    explicit RenderInstance(PXBase* pixels = nullptr, int threads = 1) {
        stream = new PGStdioStream(nullptr, nullptr, out.file());
        stream->increaseUseCount();
        w = new winstance(root, nullptr, stream, pixels, nullptr, nullptr);
        w->reset(threads);
    }
    ~RenderInstance() {
        delete w;
        stream->decreaseUseCount();
    }
    RenderInstance(RenderInstance const&) = delete;
    RenderInstance& operator=(RenderInstance const&) = delete;

    Scene& scene() const { return *w->scene(); }

    ManualClockRoot root;
    MemoryOutput out;
    PGStdioStream* stream = nullptr;
    winstance* w = nullptr;
};

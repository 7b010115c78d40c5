// Test helper: an instance (reset once) over a memory text stream and a root whose clock and
// waits are under the test's control, with the scene it builds.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "instance/winstance.h"
#include "platform/mult_base.h"
#include "platform/text_stream.h"
#include "render/scene.h"

// Time moves only when the test sets it or something waits. Render threads read the clock and
// wait while the test's thread sets it, so the time and the wait count are atomic; the callback
// is set before any thread runs.
class ManualClockRoot : public MultLinux {
public:
    uint32_t clock() override { return now.load(); }
    int wait(int milliseconds) override {
        now.fetch_add(static_cast<uint32_t>(milliseconds));
        waits.fetch_add(1);
        if (onWait) onWait(*this);
        return 0;
    }
    std::atomic<uint32_t> now{100000};
    std::atomic<int> waits{0};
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

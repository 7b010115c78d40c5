// Progress lines of long tasks: "*** Done NN%", with pass, text and times, at most one line every
// half second. A task announces its start with a fraction below 0.
#pragma once

#include <atomic>
#include <cstdint>

class RenderHost;
class PGTextStream;

// One progress report.
struct progress {
    enum : uint32_t { printRemaining = 1, printElapsed = 2 };
    float fraction; // 0 to 1
    int32_t pass;
    int32_t passes; // 0: the task has no passes
    uint32_t flags;
    const char* text; // may be null
};

class ProgressPercent {
public:
    explicit ProgressPercent(RenderHost const* instance = nullptr) : w(instance) {}
    void bind(RenderHost const* instance) { w = instance; }

    // True when this call began a new task or more than 500 ms passed since the last line (a line
    // is then printed).
    bool donePercent(PGTextStream& stream, progress const& p);
    // The clock value of the latest report (milliseconds); other threads may read it at any time.
    std::atomic<uint32_t> const* clockSource() const { return &now; }

private:
    RenderHost const* w;
    float lastFraction = 0.0f;
    uint32_t lastPrint = 0;
    uint32_t start = 0;
    std::atomic<uint32_t> now{0};
};

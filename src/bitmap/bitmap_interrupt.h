// Pixel loops over large bitmaps (fills, copies, conversions, loads) listen for a request to end
// the program between rows: a bitmap of 16383 x 16383 pixels takes seconds to fill or convert, and
// one terminate signal must end the program within moments, not after work nobody will see.
//
// A loop that stops leaves its result unusable (the operation frees it, or reports failure), and
// the statement that ran it fails as an interrupted one. Loops over fewer pixels than
// listenFromPixels never stop: they end at once anyway, and what runs while the program ends (a
// report, a small copy) still completes.
#pragma once

#include <cstdint>

#include "core/terminate_request.h"

class RowInterruptPoll {
public:
    static constexpr uint64_t listenFromPixels = uint64_t(1) << 20;

    RowInterruptPoll(int width, int height)
        : listens_(width > 0 && height > 0 &&
                   static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >= listenFromPixels) {}

    // Asked once per row: one relaxed load of the request flag for a large loop, nothing otherwise.
    bool stop() const { return listens_ && terminate_request::pending(); }

private:
    bool listens_;
};

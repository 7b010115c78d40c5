// The frame range of a LightWave scene: first, last and step, and the arbitrary ranges a scene
// file may list.
#include "lightwave/scene/frame_server.h"

#include <climits>

namespace {
// A decimal number at the cursor (optional "-"), saturated to the int range; the cursor moves past
// the digits.
int32_t readFrame(const char*& p) {
    bool negative = false;
    if (*p == '-') negative = true, ++p;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < INT32_MAX) v = v * 10 + (*p - '0');
        ++p;
    }
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(negative ? -v : v);
}
} // namespace

void FrameServer::initRenderRanges(const char* text) {
    if (!text || !*text || rangeType != 1) return;
    const char* p = text;
    while (*p && ranges.size() < maxRanges) {
        const char* pieceEnd = p;
        while (*pieceEnd && *pieceEnd != ',')
            ++pieceEnd;
        const char* q = p;
        while (q < pieceEnd && (*q == ' ' || *q == '\t'))
            ++q;
        int32_t first = readFrame(q), last = first;
        const char* dash = p;
        while (dash < pieceEnd && *dash != '-')
            ++dash;
        if (dash < pieceEnd) {
            const char* r = dash + 1;
            while (r < pieceEnd && (*r == ' ' || *r == '\t'))
                ++r;
            last = readFrame(r);
        }
        if (last < first) {
            int32_t t = first;
            first = last, last = t;
        }
        ranges.push_back({first, last});
        p = *pieceEnd ? pieceEnd + 1 : pieceEnd;
    }
    if (ranges.empty()) return;
    firstFrame = ranges[0].first, lastFrame = ranges[0].last;
    for (SubRange const& r : ranges) {
        if (r.first < firstFrame) firstFrame = r.first;
        if (r.last > lastFrame) lastFrame = r.last;
    }
    frameStep = 1;
}

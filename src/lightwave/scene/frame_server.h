// The frame range of a LightWave scene: first, last and step, and the arbitrary ranges a scene
// file may list ("1-10,20-30").
#pragma once

#include <cstdint>
#include <vector>

class FrameServer {
public:
    struct SubRange {
        int32_t first;
        int32_t last; // first <= last
    };
    // Ranges one text may add; further pieces are ignored.
    enum { maxRanges = 65536 };

    // Reads ranges from the text while the range type is 1; then first and last frame span every
    // range and the step becomes 1.
    void initRenderRanges(const char* text);
    void setRangeType(int32_t type) {
        ranges.clear();
        rangeType = type;
    }
    void setFrameStep(int32_t step) { frameStep = step == 0 ? 1 : step; }

    std::vector<SubRange> ranges;
    int32_t rangeType = 0;
    int32_t frameStep = 1;
    int32_t firstFrame = 0;
    int32_t lastFrame = 0;
};

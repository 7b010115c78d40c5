// Points whose positions change over the frame's exposure, as a moving mesh's vertex map holds
// them: what motion-blurred shapes read to rebuild themselves at a ray's time. The mesh's
// position maps implement it; shapes know nothing more of them.
#pragma once

#include "core/cube.h"
#include "core/vec.h"

#include <cstdint>

class TimedPoints {
public:
    // The position of a point at a time of the exposure (0 to 1).
    virtual void getVecTime(float time, uint64_t index, vec* value) const = 0;
    // A box around every position the point takes from start to end.
    virtual void pathBox(uint64_t index, float start, float end, Cube* box) const = 0;
    // Whether the point moves at all.
    virtual bool pointAnimated(uint64_t index) const = 0;

protected:
    ~TimedPoints() = default;
};

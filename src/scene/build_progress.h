// Where a long build of the scene store (an octree over many shapes) reports its progress and
// asks whether the user stopped it: the preview of the view being rendered implements it. Asked
// between pieces of the build, never per ray.
#pragma once

#include <cstdint>

class BuildProgress {
public:
    // True to go on; false when the user asked to stop.
    virtual bool checkKeys() = 0;
    // The fraction done (negative: the build starts); flags as the preview's progress flags.
    // True to go on.
    virtual bool donePercent(float fraction, uint32_t flags) = 0;

protected:
    ~BuildProgress() = default;
};

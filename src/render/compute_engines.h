// The instance's table of compute engines, keyed by engine id. Minimal form: an empty table that
// the instance creates and drops; engines, listings and OpenCL come with frame rendering.
#pragma once

class ComputeEngines {
public:
    ComputeEngines() = default;
    ComputeEngines(const ComputeEngines&) = delete;
    ComputeEngines& operator=(const ComputeEngines&) = delete;

    // Empties the table.
    void clear() {}
};

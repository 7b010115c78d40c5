// A piecewise-linear map from an angle (radians) to a position in [0, 1] along a photometric
// table's axis. Tables need not be evenly spaced and often cover a quarter or half circle only:
// the map unfolds them over a full period by mirroring, and runs of collinear points collapse to
// their ends.
#pragma once

#include <cstddef>

class SampleDeUniformizer {
public:
    // Input points: (x, y) pairs, or separate x and y arrays where a missing one is index x step.
    struct InitialData {
        float const* pairs = nullptr;
        float const* xs = nullptr;
        float const* ys = nullptr;
        float xStep = 1.0f;
        float yStep = 1.0f;
    };

    SampleDeUniformizer() = default;
    SampleDeUniformizer(const SampleDeUniformizer&) = delete;
    SampleDeUniformizer& operator=(const SampleDeUniformizer&) = delete;
    ~SampleDeUniformizer() { delete[] points_; }

    // Builds the breakpoints from n points; fewer than 2 leave the map as it was.
    void initRanges(unsigned long n, InitialData const& data);
    // y for x, clamped to the end values outside the breakpoints.
    float transform(float x) const;
    // Moves the breakpoints from the seam on to the front (shifted by shiftAbove), then those
    // before it (shifted by shiftBelow), so that a map over [0, 2 pi) covers [-pi, pi].
    void reSeamLoop(float shiftBelow, float seam, float shiftAbove);

    unsigned long count() const { return count_; }
    float const* points() const { return points_; } // x0, y0, x1, y1, ...

private:
    float* points_ = nullptr;
    unsigned long count_ = 0;
};

// The map of an ascending angle table (degrees): unfolded by mirroring over the period (degrees;
// 0 keeps the table as it is), each angle mapped to its index / (n - 1).
void buildReSampler(SampleDeUniformizer& map, float const* anglesDegrees, unsigned long n, int periodDegrees);

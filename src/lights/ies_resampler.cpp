// The map from an angle to a position along a photometric table's axis, unfolded by mirroring.
#include "lights/ies_resampler.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include "core/math_constants.h"

namespace {

// Two values differ when their relative difference reaches 1e-5.
bool differ(float a, float b) {
    // For two zeros the comparison alone would read 0 >= 0 and report a difference, hence the
    // extra test of the sum.
    float const sum = std::fabs(a) + std::fabs(b);
    return std::fabs(a - b) >= 1e-5f * sum && sum != 0.0f;
}

constexpr float degreesToRadians = math::pi / 180.0f;

} // namespace

// The input is copied out first, and the old breakpoints are freed only once the new list is
// complete, so the input may lie in the map's own array.
void SampleDeUniformizer::initRanges(unsigned long n, InitialData const& data) {
    if (n < 2) return;
    std::vector<float> px(n), py(n);
    for (unsigned long i = 0; i < n; ++i) {
        if (data.pairs) {
            px[i] = data.pairs[2 * i];
            py[i] = data.pairs[2 * i + 1];
        } else {
            px[i] = data.xs ? data.xs[i] : static_cast<float>(i) * data.xStep;
            py[i] = data.ys ? data.ys[i] : static_cast<float>(i) * data.yStep;
        }
    }
    std::vector<float> kept;
    kept.reserve(2 * n);
    unsigned long k = 0;
    // Point k starts a run, which grows while the slope from k to l equals the slope from k to l -
    // 1. At a bend the point before l is kept and starts the next run: with 0, 0.5, 1, 0.5 at 0,
    // 45, 90, 135 the next start is 90.
    while (k < n - 1) {
        kept.push_back(px[k]);
        kept.push_back(py[k]);
        unsigned long l = k + 2;
        for (; l < n; ++l) {
            float const dx = px[l - 1] - px[k];
            // A neighbour at the same x has no slope, so the run passes over it; this drops the
            // doubled seam point that reSeamLoop can produce.
            if (differ(px[k], px[l - 1]) && dx != 0.0f) {
                float const ex = px[l] - px[k];
                if (ex == 0.0f) break;
                if (differ((py[l - 1] - py[k]) / dx, (py[l] - py[k]) / ex)) break;
            }
        }
        // As l starts at k + 2, k moves on by at least one point and the loop ends.
        k = l - 1;
    }
    kept.push_back(px[n - 1]);
    kept.push_back(py[n - 1]);
    delete[] points_;
    count_ = kept.size() / 2;
    points_ = new float[kept.size()];
    for (size_t i = 0; i < kept.size(); ++i)
        points_[i] = kept[i];
}

// The binary search needs breakpoints in ascending x.
float SampleDeUniformizer::transform(float x) const {
    if (count_ == 0) return 0.0f;
    // The first breakpoint whose x is not below the argument.
    unsigned long lo = 0, hi = count_;
    while (lo < hi) {
        unsigned long mid = (lo + hi) / 2;
        if (points_[2 * mid] < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return points_[1];
    if (lo >= count_) return points_[2 * count_ - 1];
    float const x0 = points_[2 * lo - 2], y0 = points_[2 * lo - 1];
    float const x1 = points_[2 * lo], y1 = points_[2 * lo + 1];
    if (x1 == x0) return y1;
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}

void SampleDeUniformizer::reSeamLoop(float shiftBelow, float seam, float shiftAbove) {
    if (count_ == 0) return;
    // Read before the rebuild and used at both ends, so the loop closes without a jump.
    float const atSeam = transform(seam);
    unsigned long first = 0;
    while (first < count_ && points_[2 * first] < seam)
        ++first;
    std::vector<float> pairs;
    pairs.reserve(2 * (count_ + 2));
    pairs.push_back(seam + shiftAbove);
    pairs.push_back(atSeam);
    for (unsigned long i = first; i < count_; ++i) {
        pairs.push_back(points_[2 * i] + shiftAbove);
        pairs.push_back(points_[2 * i + 1]);
    }
    for (unsigned long i = 0; i < first; ++i) {
        pairs.push_back(points_[2 * i] + shiftBelow);
        pairs.push_back(points_[2 * i + 1]);
    }
    pairs.push_back(seam);
    pairs.push_back(atSeam);
    InitialData data;
    data.pairs = pairs.data();
    initRanges(pairs.size() / 2, data);
}

void buildReSampler(SampleDeUniformizer& map, float const* angles, unsigned long n, int period) {
    // An empty table has no last angle to read. A last angle that is not finite or is huge would
    // not convert to int, so it counts as 0 and gives the flat map.
    float const last = n ? angles[n - 1] : 0.0f;
    // The last angle rounded; a table that ends below 2 degrees maps everything to its start.
    int const b = (n && std::isfinite(last) && last < 1e6f) ? static_cast<int>(last + 0.5f) : 0;
    SampleDeUniformizer::InitialData data;
    if (b < 2 || n < 2) {
        float const pairs[4] = {0.0f, 0.0f, static_cast<float>(period) * degreesToRadians, 0.0f};
        data.pairs = pairs;
        map.initRanges(2, data);
        return;
    }
    unsigned long const c = n - 1;
    // Whole copies only: 360 / 90 gives 4, 360 / 180 gives 2, and a period of 0 is raised to one
    // copy. Neighbouring copies share their border point, hence r * c + 1 points.
    unsigned long const r = std::max(1, period / b);
    unsigned long const count = r * c + 1;
    std::vector<float> pairs(2 * count);
    for (unsigned long i = 0; i < count; ++i) {
        unsigned long const q = i / c;
        unsigned long index;
        float x;
        if (q % 2 == 0) {
            index = i % c;
            x = static_cast<float>(b) * static_cast<float>(q) + angles[index];
        } else {
            // Odd copies run backwards: for 0, 45, 90, i = 3 gives q = 1 and index 1, so x is 90 +
            // 90 - 45 = 135 at position 0.5.
            index = c - (i % c);
            x = static_cast<float>(b) + static_cast<float>(b) * static_cast<float>(q) - angles[index];
        }
        pairs[2 * i] = x * degreesToRadians;
        pairs[2 * i + 1] = static_cast<float>(index) / static_cast<float>(c);
    }
    data.pairs = pairs.data();
    map.initRanges(count, data);
}

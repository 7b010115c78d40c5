// A kd importance distribution over a bitmap's filtered brightness, cut where the boxes are flat.
#include "sampling/mss_bitmap.h"

#include <cstdio>

#include "bitmap/bitmap.h"
#include "platform/text_stream.h"

MSSBitmap::MSSBitmap(Bitmap const& bitmap) : bitmap_(&bitmap) {
    info.defaults();
    info.powerMax = 0.3f;
    info.dynamicMax = 0.03f;
    info.minGridSize = 7;
    int wh[2];
    bitmap.size(wh);
    width = wh[0];
    height = wh[1];
}

MSSBitmap::~MSSBitmap() = default;

float MSSBitmap::doSample(float const* pos, float const* size, int mode) {
    (void)mode;
    if (width <= 0 || height <= 0) return 0.0f;
    float W = static_cast<float>(width), H = static_cast<float>(height);
    // The lookup takes positions and extents as fractions of the bitmap, and half the cell size
    // along each axis: a cell 64 pixels wide on a 640 pixel bitmap gives 0.05. The zeros keep the
    // footprint parallel to the axes.
    MappingDifferentialPosition at{pos[0] / W, pos[1] / H, size[0] / W * 0.5f,
                                   0.0f,       0.0f,       size[1] / H * 0.5f};
    rgb c;
    bitmap_->getcol(at, &c, filter_);
    return (c.r + c.g + c.b) * 0.33333334f;
}

void MSSBitmap::draw(KdOrtoSpace const&, uint32_t) {}
void MSSBitmap::drawCross(KdOrtoSpace const&, uint32_t) {}
PGTextStream* MSSBitmap::poutPtr() const {
    return nullptr;
}

float MSSBitmap::build(float a, float b, int levels) {
    info.powerMax = b;
    // Both thresholds replace the constructor's values on each build, while minGridSize keeps what
    // info holds.
    info.dynamicMax = a;
    depth = levels;
    remaining_ = levels;
    total = 0.0f;
    // The old distribution is dropped before its node memory is freed, so a bitmap without area
    // leaves an empty distribution.
    distribution = Dist();
    nodes_.free();
    builder_.rects.clear();
    builder_.setup(&nodes_, nullptr, &distribution);
    if (width <= 0 || height <= 0) return 0.0f;
    KdOrtoSpace whole{{0.0f, 0.0f, 0.0f}, {static_cast<float>(width), static_cast<float>(height), 0.0f}, 2};
    Dist::Node* root = split(whole, true);
    total = builder_.finalize(root);
    return total;
}

namespace {

void writeNumber(PGTextStream& out, char const* label, double v) {
    char text[48];
    std::snprintf(text, sizeof text, "%s%g", label, v);
    out << text;
}

} // namespace

// Measures the box on a grid, then cuts it and recurses or closes it as a leaf. The samples are
// shared by all levels and cleared on each call, so the statistics and the cut position must be
// taken before the children are split. With 3 levels, remaining_ is 2 at the root and 0 two cuts
// below, where every box becomes a leaf.
MSSBitmap::Dist::Node* MSSBitmap::split(KdOrtoSpace const& box, bool first) {
    remaining_--;
    float V = box.volume();
    int n = info.getGridSizeOld(V / (static_cast<float>(width) * static_cast<float>(height)));
    if (n < info.minGridSize) n = info.minGridSize;
    uint64_t counts[3] = {1, 1, 1};
    splitSamplesUniformly(box, static_cast<uint64_t>(n) * static_cast<uint64_t>(n), counts);
    clearSamples();
    addUniformSamples(box, counts);
    MinMaxAvgVar stats;
    computeStats(stats, 0, sampleCount());
    uint64_t count = sampleCount();
    float mean = count ? static_cast<float>(stats.sum / static_cast<double>(count)) : 0.0f;
    float share = V * mean;
    // The root's brightness integral is the unit for all shares: a box with half the area and half
    // the mean holds 0.25. A black bitmap uses 1 to avoid dividing by zero, and its share stays 0.
    if (first) reference_ = share > 0.0f ? share : 1.0f;
    share /= reference_;
    float dl = mean > 0.0f ? stats.maximum / mean : 0.0f;
    PGTextStream* out = poutPtr();
    if (out)
        for (int i = 30 - remaining_; i > 0; i--)
            *out << " ";
    Dist::Node* result = nullptr;
    if (dl > info.dynamicMax && share > info.powerMax && remaining_ != 0 && count >= 2) {
        int axis = 0;
        float position = findGridMinMaxSplit(2, counts, axis, 0.2f);
        if (out) {
            *out << axis + 120;
            writeNumber(*out, " v=", position);
            writeNumber(*out, " dl=", dl);
            writeNumber(*out, " contr=", share);
            *out << pgtsEndLine;
        }
        result = builder_.addInner(axis, position);
        if (result) {
            KdOrtoSpace low = box, high = box;
            low.upper[axis] = position;
            high.lower[axis] = position;
            result->left = split(low, false);
            draw(low, 0xffff00ffu);
            result->right = split(high, false);
            draw(high, 0xffff00ffu);
        }
    } else {
        // Averaging mean and maximum lifts a box with a small bright spot above its plain
        // integral: mean 0.2, maximum 0.6 and area 100 give 40 instead of 20.
        result = builder_.addLeaf(box, (mean + stats.maximum) * 0.5f * V);
        char const* text;
        if (share <= info.powerMax) {
            drawCross(box, dl > info.dynamicMax ? 0xffffff00u : 0xffffffffu);
            text = "low (yellow)";
        } else if (dl > info.dynamicMax) {
            // The box still holds enough and varies enough to be cut, so the depth or the sample
            // count stopped it.
            text = "limit(blank)";
        } else {
            drawCross(box, 0xff0000ffu);
            text = "even  (blue)";
        }
        if (out) {
            *out << text;
            writeNumber(*out, " dl=", dl);
            writeNumber(*out, " contr=", share);
            *out << pgtsEndLine;
        }
    }
    // Undoes the decrement at entry, so that the sibling box starts with the same depth left.
    remaining_++;
    return result;
}

// The sampling diagnostics that draw: the kd importance split of a bitmap shown step by step,
// the effect of importance scaling on the adaptive sampler, and sampler plots.
#include "render/sampling_diagnostics_display.h"

#include <cmath>
#include <cstdio>

#include "bitmap/bitmap.h"
#include "platform/mult_base.h"
#include "platform/pg_object.h"
#include "platform/pgui/pg_raster.h"
#include "platform/px_base.h"
#include "platform/text_stream.h"
#include "render/preview.h"
#include "shapes/sampler.h"
#include "sampling/sampling_diagnostics.h"
#include "core/math_constants.h"

namespace {

// Fixed seeds make each demonstration draw the same points on every run.
void standardSeeds(prand_ctx* g) {
    g->init(35, 155, 24, 80);
}

// Coordinates are cut toward zero, not rounded: 2.9 lands on pixel 2.
pgPoint point(float x, float y) {
    return pgPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

// A new frame of the size, placed and opened; null (and nothing kept) when it cannot be opened.
PXFrame* openFrame(PXBase& base, int width, int height, int x, char const* title) {
    PXFrame* frame = base.createFrame();
    if (!frame) return nullptr;
    // This reference belongs to the caller once the frame is returned, and releaseFrame gives it
    // back; the failure path below drops it here.
    pgTake(frame);
    frame->setSize(pgSize{width, height});
    frame->setPosition(pgPoint{x, 0});
    // A frame without a raster counts as a failure too, because the callers draw into the raster
    // without checking it.
    if (!frame->open() || !frame->getFrameRaster()) {
        pgDrop(frame);
        return nullptr;
    }
    frame->title(title);
    return frame;
}

void releaseFrame(PXFrame* frame) {
    // Null is accepted so that a caller can release a set of frames of which some failed to open.
    if (!frame) return;
    frame->close();
    pgDrop(frame);
}

} // namespace

// ---------------------------------------------------------------- bitmap split

MSSBitmapDebug::MSSBitmapDebug(Bitmap const& bitmap, Preview& p, char m)
    : MSSBitmap(bitmap), preview(p), mode(m) {
    standardSeeds(&generator);
    preview.previewBitmap(&bitmap, 1.0f, nullptr, 0);
}

// Draws the cell as a side effect and returns the base class's value unchanged, so drawing does
// not alter the split. Here pos is the centre of the cell and size its full extent.
float MSSBitmapDebug::doSample(float const* pos, float const* size, int m) {
    float value = MSSBitmap::doSample(pos, size, m);
    PGRaster* raster = preview.frameRaster();
    if (!raster) return value;
    // The cell's brightness as grey (values above 1 white).
    uint32_t g = value > 1.0f ? 255u : static_cast<uint32_t>(static_cast<int>(value * 3.0f * 85.0f)) % 256u;
    // Multiplying by 0x010101 copies the grey into all three colour bytes: a value of 0.5 gives
    // 127, hence 0x7f7f7f under an opaque alpha.
    pgColor colour = 0xff000000u | g * 0x010101u;
    int x = static_cast<int>(pos[0]), y = static_cast<int>(pos[1]);
    int hx = static_cast<int>(size[0] * 0.5f), hy = static_cast<int>(size[1] * 0.5f);
    if (mode & fillCells) raster->rectangleFill(pgRect{x - hx, y - hy, 2 * hx, 2 * hy}, colour);
    // Draws a diamond through the middles of the cell's four sides plus its horizontal diagonal. A
    // cell centred on (10, 10) of size 8 x 4 has its corners at (6, 10), (14, 10), (10, 8) and
    // (10, 12).
    if (mode & outlineCells) {
        raster->line(pgPoint{x - hx, y}, pgPoint{x + hx, y}, colour);
        raster->line(pgPoint{x, y - hy}, pgPoint{x + hx, y}, colour);
        raster->line(pgPoint{x, y + hy}, pgPoint{x + hx, y}, colour);
        raster->line(pgPoint{x, y + hy}, pgPoint{x - hx, y}, colour);
        raster->line(pgPoint{x, y - hy}, pgPoint{x - hx, y}, colour);
    }
    return value;
}

void MSSBitmapDebug::draw(KdOrtoSpace const& s, uint32_t colour) {
    PGRaster* raster = preview.frameRaster();
    if (!raster) return;
    pgPoint a = point(s.lower[0], s.lower[1]), b = point(s.upper[0], s.lower[1]);
    pgPoint c = point(s.upper[0], s.upper[1]), d = point(s.lower[0], s.upper[1]);
    raster->line(a, b, colour);
    raster->line(b, c, colour);
    raster->line(c, d, colour);
    raster->line(d, a, colour);
}

void MSSBitmapDebug::drawCross(KdOrtoSpace const& s, uint32_t colour) {
    PGRaster* raster = preview.frameRaster();
    if (!raster) return;
    raster->line(point(s.lower[0], s.lower[1]), point(s.upper[0], s.upper[1]), colour);
    raster->line(point(s.upper[0], s.lower[1]), point(s.lower[0], s.upper[1]), colour);
}

PGTextStream* MSSBitmapDebug::poutPtr() const {
    return &preview.pout();
}

// Needs a finished build, as an empty distribution plots nothing. The generator runs on between
// calls, so each depth of the demonstration gets fresh points.
void MSSBitmapDebug::testSamples(unsigned long n, uint32_t colour) {
    PGRaster* raster = preview.frameRaster();
    if (!raster || distribution.empty()) return;
    for (unsigned long i = 0; i < n; i++) {
        float u1 = rand(&generator), u2 = rand(&generator);
        float p[2];
        distribution.sample(u1, u2, p);
        raster->plot(point(p[0], p[1]), colour);
    }
}

void bitmapSplitDemonstration(Bitmap& bitmap, Preview& preview, int maxDepth) {
    // Shrinks the caller's own bitmap, which stays reduced after the call.
    while (bitmap.width() > 1200 || bitmap.height() > 600)
        bitmap.halve();
    // Comes after the halving so that the mip levels belong to the final size.
    bitmap.initMipMap();
    {
        MSSBitmapDebug demo(bitmap, preview, MSSBitmapDebug::outlineCells | MSSBitmapDebug::fillCells);
        for (int depth = 1; depth <= maxDepth; depth++) {
            // Repaints the bitmap to remove the cells and points of the previous depth.
            preview.previewBitmap(&bitmap, 1.0f, nullptr, 0);
            demo.build(0.6f, 0.001f, depth);
            demo.testSamples(5000, 0xffff0000u);
            char title[48];
            std::snprintf(title, sizeof title, "kd split depth %d", depth);
            preview.pause(0, title);
        }
    }
    preview.pause(0, "kd split done");
}

// ---------------------------------------------------------------- frames

void waitForFrames(MultBase& root, PXFrame* const* frames, int count, long ticks) {
    // One tick is one vertical blank. The wait ends early as soon as any single frame is null, no
    // longer open or has its close button pressed; the frames are left for the caller to release.
    for (long t = 0; t < ticks; t++) {
        for (int i = 0; i < count; i++) {
            PXFrame* f = frames[i];
            if (!f || !(f->stateFlags & pgStateOpen) || f->closePressed()) return;
        }
        root.waitVBL();
    }
}

// Each of the 800 columns has a weight falling from 1 toward 0, and its square root is passed to
// the samplers as their scale. Every pixel estimates the same integral, so the picture shows how
// the noise changes with the scale, while every 40th column also prints its figures.
bool importanceScaleSamplesTest(PGTextStream& out, PXBase& base, MultBase& root, long waitTicks) {
    constexpr int W = 800, H = 400;
    PXFrame* frame = openFrame(base, W, H, 0, "Importance scaling");
    if (!frame) {
        out << "!!! Cannot open a pixel frame for the importance scaling test" << pgtsEndLine;
        return false;
    }
    PGRaster* raster = frame->getFrameRaster();
    prand_ctx g;
    standardSeeds(&g);
    VisualNoiseHandler noise = noiseDefaults();
    AdaptiveVarianceInfo outerInfo = fixedCount(H), blockInfo = fixedCount(20), probeInfo = fixedCount(100);
    unsigned long totalSamples = 0;
    for (int j = 0; j < W; j++) {
        // Column 400 gives 0.5^4 = 0.0625, hence a scale of 0.25.
        float w = std::pow(1.0f - 0.00125f * static_cast<float>(j), 4.0f);
        float scale = std::sqrt(w);
        // Started anew for each column, so the printed deviation and average cover that column's
        // 400 pixels alone.
        SamplerVarianceTester outer;
        outer.init(outerInfo, noise, 1.0f, 0.0f);
        for (int k = 0; k < H; k++) {
            Sampler2dQmc block(blockInfo, noise, scale, &g, true);
            while (block.condition()) {
                // The positive half of 2 cos(2 pi u) has the mean 2 / pi, about 0.637, which every
                // pixel approximates.
                float v = 2.0f * std::cos(math::twoPi * block.u);
                v = v > 0.0f ? v : 0.0f;
                block.step(rgb(v, v, v));
            }
            float m = mean(block);
            // Display gamma of 1 / 2.2; the exact mean 0.637 becomes about 0.814, grey 207. A
            // negative mean is raised to 0 first because pow has no real result for it.
            float shown = std::pow(m > 0.0f ? m : 0.0f, 0.45454544f);
            uint32_t grey = static_cast<uint32_t>((shown < 1.0f ? shown : 1.0f) * 255.0f);
            raster->plot(pgPoint{j, k}, 0xff000000u | grey * 0x010101u);
            // The weight enters only the column statistics; the plotted grey stays unweighted so
            // that columns can be compared.
            float mw = m * w;
            outer.step(rgb(mw, mw, mw));
        }
        if (j % 40 == 0) {
            // This sampler is never stepped: it only reports the maximum sample count for the
            // column's scale.
            Sampler2dQmc probe(probeInfo, noise, scale, &g, false);
            unsigned long s = static_cast<unsigned long>(probe.maximum());
            double var = outer.currentVariance(), avg = mean(outer), dev = std::sqrt(var);
            char line[160];
            // Both ratios print 0 when their divisor is 0, as for a column without deviation.
            std::snprintf(line, sizeof line, "w=%g s=%lu dev=%g snr=%g nsr=%g avg=%g", static_cast<double>(w),
                          s, dev, dev > 0.0 ? avg / dev : 0.0, avg != 0.0 ? dev / avg : 0.0, avg);
            out << line << pgtsEndLine;
            // Sums only the 20 printed columns, not the samples taken for the picture.
            totalSamples += s;
        }
    }
    out << "totalSamples=" << static_cast<long>(totalSamples) << pgtsEndLine;
    waitForFrames(root, &frame, 1, waitTicks);
    releaseFrame(frame);
    return true;
}

// Returns the frame still open, and the caller must pass it to releaseFrame; null means that it
// could not be opened.
PXFrame* showSequence(PXBase& base, bool hammersley, int strata, bool random, int x) {
    constexpr int S = 400;
    PXFrame* frame = openFrame(base, S, S, x, hammersley ? "Hammersley" : "Halton");
    if (!frame) return nullptr;
    PGRaster* raster = frame->getFrameRaster();
    prand_ctx g;
    standardSeeds(&g);
    // Must precede the division below. The 2000 points are shared out in whole numbers, so 3
    // strata get 666 each.
    if (strata < 1) strata = 1;
    int count = 2000 / strata;
    static const pgColor colours[] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu,
                                      0xffffff00u, 0xffff00ffu, 0xff00ffffu};
    for (int s = 0; s < strata; s++) {
        // The first stratum is white, the next six take the table's colours and any later one is
        // white again.
        pgColor colour = s >= 1 && s <= 6 ? colours[s - 1] : 0xffffffffu;
        // The start is the middle of the stratum: the second of four begins at 1.5 / 4 = 0.375.
        float y0 = (static_cast<float>(s) + 0.5f) / static_cast<float>(strata), px = 0.5f, py = y0;
        if (random) {
            px = rand(&g);
            py = y0 = rand(&g);
        }
        for (int j = 0; j < count; j++) {
            px = feep2(&g, px);
            // x comes from feep2 in both plots; only y differs. Hammersley spaces it evenly, with
            // one stratum (j + 0.5) / 2000, and so needs the count beforehand. Halton steps y in
            // base 3 from its last value, with a random number when the step reports failure.
            if (hammersley)
                py = (static_cast<float>(j * strata) + y0) / static_cast<float>(count);
            else if (!qmcRadicalStep(py, 1.0f / 3.0f, 3.0f, 1.3333334f))
                py = rand(&g);
            raster->plot(point(px * S, py * S), colour);
        }
    }
    return frame;
}

bool quasiSamplingTest(PGTextStream& out, PXBase& base, MultBase& root, long waitTicks) {
    // The second frame starts at 420, leaving a gap of 20 beside the first, which is 400 wide.
    PXFrame* frames[2] = {showSequence(base, true, 1, false, 0), showSequence(base, false, 1, false, 420)};
    bool ok = frames[0] && frames[1];
    if (ok)
        waitForFrames(root, frames, 2, waitTicks);
    else
        out << "!!! Cannot open pixel frames for the quasi-random plots" << pgtsEndLine;
    // Both are released whatever happened, so a frame that opened is not left behind when the
    // other failed.
    releaseFrame(frames[0]);
    releaseFrame(frames[1]);
    return ok;
}

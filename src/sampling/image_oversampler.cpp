// Image oversamplers: every pixel sampled several times at its own sub-pixel and lens positions,
// each sample splatted through the pixel filter.
#include "sampling/image_oversampler.h"

#include <new>

#include "core/prand.h"
#include "shapes/ray_root.h"
#include "sampling/antialiaser.h"
#include "sampling/camera.h"
#include "sampling/image_sampler.h"
#include "render/misc_buffer.h"
#include "shapes/sampler.h"
#include "sampling/sampler_view.h"

static float meanOf(rgb const& c) {
    return (c.r + c.g + c.b) / 3.0f;
}

bool ImageOversampler::traceAndSplat(RayRoot& root, RgbMulti* out, vec2d const& position,
                                     vec2d const& lensPosition, rgb const& lensColour, float countWeight,
                                     uint32_t flags) {
    SamplerView& view = sampler->view;
    // The lens colour enters twice: its mean scales the weight handed to getcol here, and the full
    // colour filters the traced result below. A lens pick of (0.5, 0.5, 0.5) halves w.
    float w = root.ungammizedWeightOfSampleNumber(countWeight) * meanOf(lensColour);
    // A miss leaves before the splat, so it adds neither colour nor weight, and the pixel is later
    // divided by the weight of the samples that did hit.
    if (!view.getcol(position, lensPosition, out, root, w, flags) || !sampleIsSet(*out)) return false;
    out->cameraFilter(lensColour);
    // The sample weight is applied to a copy, so the caller still finds the unscaled colour in
    // out.
    RgbMulti scaled;
    scaled = *out;
    scaled *= weight;
    sampler->miscBuffer->addFiltered(root.threadNumber, position, scaled, weight, sampler->splatTarget(),
                                     sampler->weightMap);
    return true;
}

void ImageOversampler::pickQuasi(RayRoot& root, opvec* state, vec2d* position, rgb* colour) const {
    if (lens) {
        lens->pick_quasi_random(&root, state, position, colour);
    } else {
        *position = vec2d(0.0f, 0.0f);
        *colour = rgb(1.0f, 1.0f, 1.0f);
    }
}

void ImageOversampler::pickRandom(RayRoot& root, vec2d* position, rgb* colour) const {
    if (lens) {
        lens->pick_random(&root, position, colour);
    } else {
        *position = vec2d(0.0f, 0.0f);
        *colour = rgb(1.0f, 1.0f, 1.0f);
    }
}

// Sub-pixel k of count spread over the motion span; a single sub-pixel sits at its start.
static float passTime(int k, int count, uint8_t motion) {
    // The last pass lands on the end of the span, hence the division by count - 1: three passes
    // with motion 1 give 0, 0.5 and 1. The test on count keeps a single pass from dividing by
    // zero.
    return count > 1 ? static_cast<float>(k) * static_cast<float>(motion) / static_cast<float>(count - 1)
                     : 0.0f;
}

static float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

iovs_grid::iovs_grid(int nIn, bool rotated, bool m) {
    int n = nIn < 1 ? 1 : nIn;
    range = n - 1;
    count = n * n;
    weight = 1.0f / static_cast<float>(count);
    gridBasis(n, rotated, &a, &b);
    motion = m ? 1 : 0;
    // i and j run from -range to range in steps of 2, which gives n values each, symmetric about
    // 0: -1 and 1 for n = 2, and -2, 0 and 2 for n = 3.
    i = j = -range;
    index = 0;
    lensState = opvec{0.5f, 0.5f, 0};
    lensPosition = vec2d(0.0f, 0.0f);
    lensColour = rgb(1.0f, 1.0f, 1.0f);
    setOffsets();
}

void iovs_grid::setOffsets() {
    float fi = static_cast<float>(i), fj = static_cast<float>(j);
    // The grid is scaled, and turned when b is not 0, about the pixel centre 0.5. With a = 0.25
    // and b = 0, i = -1 gives 0.25 and i = 1 gives 0.75. The clamp keeps a turned corner from
    // leaving the pixel.
    xOffset = clamp01(a * fi - b * fj + 0.5f);
    yOffset = clamp01(a * fj + b * fi + 0.5f);
}

void iovs_grid::init_subpass(RayRoot& root) {
    // The lens state restarts from the same fixed value for each pixel, whereas iovs_quasimc draws
    // a new one from root.
    lensState = opvec{0.5f, 0.5f, 0};
    i = j = -range;
    setOffsets();
    index = 0;
    pickQuasi(root, &lensState, &lensPosition, &lensColour);
}

// Steps i fastest and j at the end of each row. After the last sub-pixel j lies beyond range and
// the call returns false, so init_subpass must run before the next sample.
bool iovs_grid::new_subpixel(RayRoot& root) {
    pickQuasi(root, &lensState, &lensPosition, &lensColour);
    i += 2;
    if (i > range) {
        j += 2;
        i = -range;
    }
    setOffsets();
    index++;
    return index < count;
}

void iovs_grid::sample(RayRoot& root, RgbMulti* out) {
    vec2d p(static_cast<float>(column) + xOffset, static_cast<float>(row) + yOffset);
    traceAndSplat(root, out, p, lensPosition, lensColour, static_cast<float>(count),
                  index == 0 ? sampleFlagsFirst : sampleFlagsSecondary);
}

void iovs_grid::subprogress(int* pass, int* passes) const {
    *pass = index + 1;
    *passes = count;
}

float iovs_grid::motion_pass_time() const {
    return passTime(index, count, motion);
}

void iovs_grid::clone(ImageOversampler const* source) {
    // The cast is unchecked: source must be an iovs_grid. Only the moving state is copied, not
    // range, count, weight or the basis, so both grids must have been built with the same
    // arguments.
    iovs_grid const* s = static_cast<iovs_grid const*>(source);
    lensState = s->lensState;
    lensPosition = s->lensPosition;
    lensColour = s->lensColour;
    i = s->i;
    j = s->j;
    xOffset = s->xOffset;
    yOffset = s->yOffset;
    index = s->index;
}

// remaining is initialised from n, which works because n is declared before it in the class. A
// count below 1 becomes 1, so weight is finite.
iovs_counted::iovs_counted(int count, bool m) : n(count < 1 ? 1 : count), remaining(n), motion(m ? 1 : 0) {
    weight = 1.0f / static_cast<float>(n);
}

void iovs_counted::subprogress(int* pass, int* passes) const {
    *pass = n - remaining + 1;
    *passes = n;
}

float iovs_counted::motion_pass_time() const {
    return passTime(n - remaining, n, motion);
}

iovs_quasimc::iovs_quasimc(int count, bool m) : iovs_counted(count, m) {
    lensState = opvec{0.5f, 0.5f, 0};
    lensPosition = vec2d(0.0f, 0.0f);
    lensColour = rgb(1.0f, 1.0f, 1.0f);
}

void iovs_quasimc::init_subpass(RayRoot& root) {
    remaining = n;
    // Each pixel starts its lens sequence from a freshly drawn state, and the picks that follow
    // advance from there.
    lensState.frand(&root);
    pickQuasi(root, &lensState, &lensPosition, &lensColour);
}

bool iovs_quasimc::new_subpixel(RayRoot& root) {
    pickQuasi(root, &lensState, &lensPosition, &lensColour);
    remaining--;
    return remaining > 0;
}

vec2d iovs_pixel::randomPosition(RayRoot& root) const {
    // Two separate statements fix the order of the draws, x before y; as arguments of one call
    // their order would be left to the compiler.
    float r1 = rand(&root);
    float r2 = rand(&root);
    return vec2d(static_cast<float>(column) + r1, static_cast<float>(row) + r2);
}

void iovs_quasimc::sample(RayRoot& root, RgbMulti* out) {
    traceAndSplat(root, out, randomPosition(root), lensPosition, lensColour, static_cast<float>(n),
                  sampleFlagsFirst);
}

void iovs_quasimc::clone(ImageOversampler const* source) {
    iovs_quasimc const* s = static_cast<iovs_quasimc const*>(source);
    lensState = s->lensState;
    lensPosition = s->lensPosition;
    lensColour = s->lensColour;
    remaining = s->remaining;
}

void iovs_random::init_subpass(RayRoot&) {
    remaining = n;
}

bool iovs_random::new_subpixel(RayRoot&) {
    remaining--;
    return remaining > 0;
}

void iovs_random::sample(RayRoot& root, RgbMulti* out) {
    vec2d p = randomPosition(root);
    vec2d lp;
    rgb lc;
    pickRandom(root, &lp, &lc);
    traceAndSplat(root, out, p, lp, lc, static_cast<float>(n),
                  remaining == n ? sampleFlagsFirst : sampleFlagsSecondary);
}

void iovs_random::clone(ImageOversampler const* source) {
    // The countdown is the whole state here, since sample() draws position and lens anew.
    remaining = static_cast<iovs_random const*>(source)->remaining;
}

iovs_quasimcadaptive::iovs_quasimcadaptive(int minS, int maxS, float thr) {
    minSamples = minS < 1 ? 1 : minS;
    maxSamples = maxS > minSamples ? maxS : minSamples;
    threshold = thr * thr;
    // The array is sized for the largest possible run of one pixel. If the allocation fails,
    // ready() is false and ImageSampler::newOversampler discards the object.
    records = new (std::nothrow) Record[maxSamples];
    lensState = opvec{0.5f, 0.5f, 0};
    lensPosition = vec2d(0.0f, 0.0f);
}

iovs_quasimcadaptive::~iovs_quasimcadaptive() {
    delete[] records;
}

void iovs_quasimcadaptive::sample(RayRoot& root, RgbMulti* out) {
    if (!records) return;
    SamplerView& view = sampler->view;
    AdaptiveVarianceInfo info;
    info.set(minSamples, maxSamples, threshold);
    Sampler2dQmc smp(info, root.vnh, 1.0f, &root, true);
    lensState.frand(&root);
    out->clear();
    // The final number of samples is not known yet, so the ray weight is based on the minimum.
    float w = root.ungammizedWeightOfSampleNumber(static_cast<float>(minSamples));
    int n = 0;
    // The second condition bounds the writes into records, whatever the variance test decides.
    while (smp.condition() && n < maxSamples) {
        rgb lensColour;
        pickQuasi(root, &lensState, &lensPosition, &lensColour);
        Record& r = records[n];
        r.x = static_cast<float>(column) + smp.u;
        r.y = static_cast<float>(row) + smp.v;
        // The record takes its channel layout from out before the trace fills it.
        r.colour.h = out->h;
        view.getcol(vec2d(r.x, r.y), lensPosition, &r.colour, root, w * meanOf(lensColour),
                    n == 0 ? sampleFlagsFirst : sampleFlagsSecondary);
        // Misses are counted too, so they darken the mean in out, while only set records are
        // splatted. With one miss in four samples, out is the sum over 4 and the weight splatted
        // is 3/4.
        n++;
        if (sampleIsSet(r.colour)) {
            r.colour.cameraFilter(lensColour);
            *out += r.colour;
            smp.step(r.colour.c[0]);
        } else {
            // No ray: nothing to add; the test counts it as black.
            smp.step(rgb(0.0f, 0.0f, 0.0f));
        }
    }
    if (n == 0) return;
    float inv = 1.0f / static_cast<float>(n);
    *out *= inv;
    // The splats wait until the loop has ended because each sample's weight is 1/n, and n is only
    // known then.
    for (int k = 0; k < n; k++) {
        Record& r = records[k];
        if (!sampleIsSet(r.colour)) continue;
        r.colour *= inv;
        sampler->miscBuffer->addFiltered(root.threadNumber, vec2d(r.x, r.y), r.colour, inv,
                                         sampler->splatTarget(), sampler->weightMap);
    }
}

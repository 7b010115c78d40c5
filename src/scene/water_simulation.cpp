// The water surface simulation: a damped wave equation over a grey height map.
#include "scene/water_simulation.h"

#include <algorithm>

#include "core/interruptable.h"

namespace {

// Copies a grey grid without the per-pixel colour round trip (and without reallocating when the
// sizes already match, as they do step after step).
void copyGrey(BitmapFloatGray& to, BitmapFloatGray const& from) {
    // The raw copy below needs equal sizes and usable storage on both sides; in every other case
    // copy() takes over.
    if (to.width() != from.width() || to.height() != from.height() || !to.ok() || !from.ok()) {
        to.copy(from);
        return;
    }
    std::copy(from.bits(),
              from.bits() + static_cast<size_t>(from.width()) * static_cast<size_t>(from.height()),
              to.bits());
}

} // namespace

SimpleWaterHeightMapSimulation::~SimpleWaterHeightMapSimulation() {
    buffers_[0].free();
    buffers_[1].free();
    bounds_.release();
}

// A call that allocates nothing keeps the running waves. phase_ and current_ stay as they are in
// either case.
void SimpleWaterHeightMapSimulation::setSize(int width, int height) {
    for (BitmapFloatGray& b : buffers_)
        if (b.allocIfNeeded(width, height) && b.ok()) b.set(0.0f);
}

void SimpleWaterHeightMapSimulation::setBounds(SharedLinkAuto<Bitmap> const& mask) {
    bounds_.assign(mask);
}

void SimpleWaterHeightMapSimulation::disturb(Bitmap const& source, float strength) {
    buffers_[current_].waterSource(source, strength);
}

void SimpleWaterHeightMapSimulation::iterateOnce(BitmapFloatGray* out, float damping) {
    // The mask goes on before the step so that wall cells enter it as 0. The step's own result
    // stays unmasked until the next call.
    if (Bitmap* mask = bounds_.get()) buffers_[0].waterBounds(&buffers_[1], *mask);
    BitmapFloatGray& older = buffers_[1 - current_];
    buffers_[current_].waterIterate(older, out, damping);
    // The step still reads the older heights, so they are overwritten only now. Swapping the index
    // afterwards makes this buffer the newest state.
    copyGrey(older, *out);
    current_ = 1 - current_;
}

int SimpleWaterHeightMapSimulation::iterateFraction(BitmapFloatGray* out, float steps, float attenuation,
                                                    Interruptable* check) {
    BitmapFloatGray& older = buffers_[1 - current_];
    out->allocIfNeeded(older.width(), older.height());
    // Written as a negation so that NaN also ends up here.
    if (!(steps > 0.0f)) {
        phase_ = 0.0f;
        copyGrey(*out, older);
        return 1;
    }
    // No whole count is read beyond what a long long holds.
    steps = std::min(steps, 1e15f);
    // Fractions of successive calls add up to whole steps.
    float const whole = static_cast<float>(static_cast<long long>(steps));
    // The old phase and the new fraction are each below 1, so at most one extra step is carried.
    // With phase_ 0.5 and steps 2.75: whole 2, phase_ 1.25, carried 1, phase_ 0.25, count 3.
    phase_ += steps - whole;
    float const carried = static_cast<float>(static_cast<long long>(phase_));
    phase_ -= carried;
    long long const count = static_cast<long long>(whole) + static_cast<long long>(carried);
    if (count != 0) {
        float const damping = std::clamp(1.0f - attenuation, 0.0f, 1.0f);
        for (long long i = 0; i < count; ++i) {
            iterateOnce(out, damping);
            // The check comes after a step, so at least one is done. On a stop, out holds the
            // newest state, not the blend, and the remaining steps are dropped.
            if (check && check->interrupted()) return 0;
        }
    }
    // Looked up again because an odd number of steps has swapped the two buffers.
    BitmapFloatGray const& older2 = buffers_[1 - current_];
    if (phase_ == 0.0f)
        copyGrey(*out, older2);
    else
        out->copyBlend(older2, buffers_[current_], phase_);
    return 1;
}

int SimpleWaterHeightMapSimulation::iterateFraction(Bitmap* out, float steps, float attenuation,
                                                    Interruptable* check) {
    out->flushCaches();
    if (BitmapFloatGray* grey = out->is_bmp_fp_mono())
        return iterateFraction(grey, steps, attenuation, check);
    // When interrupted, the temporary is discarded and no heights are copied to out.
    BitmapFloatGray temporary;
    if (!iterateFraction(&temporary, steps, attenuation, check)) return 0;
    out->copy(temporary);
    return 1;
}

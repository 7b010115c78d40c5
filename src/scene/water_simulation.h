// Waves on a water surface as a grey height map: a damped discrete wave equation over two height
// buffers (the newest state and the one a step older). Scripts disturb it with a bitmap, give it
// an obstacle mask and advance it by a (fractional) number of steps into a bitmap that textures or
// displaces a surface.
#pragma once

#include "bitmap/bitmap_types.h"
#include "script/misc_shared_object.h"

class Interruptable;

class SimpleWaterHeightMapSimulation : public MiscSharedObject {
public:
    SimpleWaterHeightMapSimulation() = default;
    ~SimpleWaterHeightMapSimulation() override;

    const char* getTypeName() const override { return "water"; }
    SimpleWaterHeightMapSimulation* getWater() override { return this; }

    // Sizes both height buffers (all heights 0 when they change size).
    void setSize(int width, int height);
    // The obstacle mask (1 free water, 0 wall) multiplies both buffers before every step; an
    // empty link removes it.
    void setBounds(SharedLinkAuto<Bitmap> const& mask);
    // Adds strength x the source's grey value to the newest state.
    void disturb(Bitmap const& source, float strength);
    // One time step written into out; the result becomes the newest state.
    void iterateOnce(BitmapFloatGray* out, float damping);
    // Advances by steps (fractions carried to the next call) with damping 1 - attenuation and
    // leaves in out the state between the last two steps that the carried fraction points to.
    // Returns 0 when the check asked to stop (the steps done stay), else 1.
    int iterateFraction(BitmapFloatGray* out, float steps, float attenuation, Interruptable* check);
    // The same into a bitmap of any format (through a float grey bitmap when it is another).
    int iterateFraction(Bitmap* out, float steps, float attenuation, Interruptable* check);

    float phase() const { return phase_; }
    BitmapFloatGray const& newest() const { return buffers_[current_]; }
    BitmapFloatGray const& older() const { return buffers_[1 - current_]; }

private:
    float phase_ = 0.0f;
    SharedLinkAuto<Bitmap> bounds_;
    BitmapFloatGray buffers_[2];
    float rate_ = 1.0f;
    int current_ = 0;
};

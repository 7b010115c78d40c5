// The motion block of an animated light and the one allocation template every light kind is
// made through. The block sits right behind the light object in the same allocation, so that
// interpolating at render time touches one piece of memory; constant rows are stored as one key,
// which the interpolation returns at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "core/direction_gen.h"
#include "core/multi_allocator.h"
#include "lights/light.h"
#include "lights/low_level_anim_info.h"

// One channel: a 32-bit count followed by that many packed keys.
template <class T, int N> struct interpolator;

template <> struct interpolator<vec, 1> {
    int32_t count;

    vec* keys() { return reinterpret_cast<vec*>(reinterpret_cast<char*>(this) + sizeof(int32_t)); }
    vec const* keys() const {
        return reinterpret_cast<vec const*>(reinterpret_cast<char const*>(this) + sizeof(int32_t));
    }
    // The channel at time, which is held to the frame's shutter [0, 1]: a sample outside it sees
    // the nearest end of the motion rather than an extrapolation.
    void get(float time, vec* out) const {
        float t = time < 0.0f ? 0.0f : (time > 1.0f ? 1.0f : time);
        InterpolatorBase<vec>::get(t, keys(), count, out);
    }
};
static_assert(sizeof(interpolator<vec, 1>) == 4, "channel keys follow the count directly");

// Header of the motion block: byte offsets of the three channels from the block's start
// (positions, orientations, scales or directions); the channels begin at byte 16.
struct LightInterpolatorSlot {
    int32_t offset[3];
    int32_t unused;

    interpolator<vec, 1>* channel(int c) {
        return reinterpret_cast<interpolator<vec, 1>*>(reinterpret_cast<char*>(this) + offset[c]);
    }
    interpolator<vec, 1> const* channel(int c) const {
        return reinterpret_cast<interpolator<vec, 1> const*>(reinterpret_cast<char const*>(this) + offset[c]);
    }
};
static_assert(sizeof(LightInterpolatorSlot) == 16, "channel data begins at byte 16");

// Places a default-built T (operations set, fields zero) in memory from alloc (the heap when
// alloc is null) with, when anim really moves, the motion block behind it: flag 2 is set and the
// position field holds the block's address. T's own init is the caller's. Null when no memory can
// be had.
template <class T> T* lowLevelAnimAlloc(MultiAllocatorSmallBase* alloc, LowLevelAnimInfo const* anim) {
    bool animated = anim && anim->anim();
    unsigned long size = sizeof(T);
    if (animated)
        size += sizeof(LightInterpolatorSlot) + anim->channelRoom(0) + anim->channelRoom(1) +
                anim->channelRoom(2);
    void* mem = alloc ? alloc->allocAligned(size, alloc->getAlignment()) : ::operator new(size, std::nothrow);
    if (!mem) return nullptr;
    T* light = new (mem) T();
    if (!animated) return light;

    auto* block = reinterpret_cast<LightInterpolatorSlot*>(reinterpret_cast<char*>(mem) + sizeof(T));
    block->offset[0] = static_cast<int32_t>(sizeof(LightInterpolatorSlot));
    block->unused = 0;
    for (int c = 0; c < 3; c++) {
        if (anim->rows[c].count) anim->copyto(c, block->channel(c));
        if (c < 2) block->offset[c + 1] = block->offset[c] + static_cast<int32_t>(anim->channelRoom(c));
    }
    light->flags |= LIGHTF_ANIMATED;
    light->motion = block;
    return light;
}

template <class T>
void LowLevelAnimTools<T>::getAxisScaled(int c, axis* out, axis const& base, float time) const {
    if (!(this->flags & LIGHTF_ANIMATED)) {
        *out = base;
        return;
    }
    vec a, s;
    this->motion->channel(c)->get(time, &a);
    this->motion->channel(c + 1)->get(time, &s);
    axis r;
    HPBrad2axis(a.x, a.y, a.z, &r);
    r.dot_multiply(s);
    *out = base * r;
}

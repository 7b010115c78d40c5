// Multi-channel sample colour: what a traced sample carries from the surfaces through the image
// sampler into a view's screen buffers. Only the channels the screen stores are active; every
// record lists them in a small header, and all arithmetic walks that list, so a render that keeps
// only the colour pays for one slot.
#pragma once

#include <cfloat>
#include <cstdint>

#include "bitmap/bitmap_multi_channel.h"
#include "core/rgb.h"
#include "shapes/ray.h"

// Colour slots of a sample.
enum MultiBufferRgbChannels : uint8_t {
    mbc_rgb = 0,      // final colour
    mbc_texture = 1,  // texture (diffuse filter) colour
    mbc_direct = 2,   // direct light
    mbc_indirect = 3, // indirect light
    mbc_caustics = 4,
    mbc_reflection = 5,
    mbc_refraction = 6,
    mbc_luminosity = 7, // emission
    mbc_other = 8,      // other light; the background colour at the recursion limit
    mbc_surfaceId = 9,
    mbc_objectId = 10,
    mbc_normal = 11, // shading normal as a colour, n * 0.5 + 0.5
    mbc_shadow = 12, // shadow density
    mbc_position = 13,
    mbc_count = 14
};

// The normal slot and the normal buffer keep a unit normal as a colour, n * 0.5 + 0.5; a pixel
// without a hit keeps (0, 0, 0), which no unit normal gives.
inline rgb normalToColour(float x, float y, float z) {
    return rgb(x * 0.5f + 0.5f, y * 0.5f + 0.5f, z * 0.5f + 0.5f);
}
// The normal back from its colour; the zero vector for a pixel without a hit.
inline rgb normalFromColour(rgb const& c) {
    if (c.r == 0.0f && c.g == 0.0f && c.b == 0.0f) return c;
    return rgb(c.r * 2.0f - 1.0f, c.g * 2.0f - 1.0f, c.b * 2.0f - 1.0f);
}

// Float channels of a sample.
enum MultiBufferFloatChannels : uint8_t { mbf_alpha = 0, mbf_distance = 1, mbf_count = 2 };

// The active channels of a sample, in activation order: the record that describes a buffer set.
using MultiBuffersIndices = MultiBuffersCounters;

struct RgbMulti {
    rgb c[mbc_count];
    float alpha;
    float distance; // FLT_MAX: nothing hit
    MultiBuffersIndices h;

    // Activates a colour slot; a slot that was not active starts black.
    void addChannel(uint8_t channel) {
        uint8_t before = h.rgbCount;
        h.addRgb(channel);
        if (h.rgbCount != before) c[channel] = rgb(0.0f, 0.0f, 0.0f);
    }

    float& floatChannel(int i) { return i == mbf_alpha ? alpha : distance; }
    float floatChannel(int i) const { return i == mbf_alpha ? alpha : distance; }

    void clear() {
        for (int i = 0; i < h.rgbCount; ++i)
            c[h.rgbSlots[i]] = rgb(0.0f, 0.0f, 0.0f);
        for (int i = 0; i < h.floatCount; ++i)
            floatChannel(h.floatSlots[i]) = 0.0f;
    }
    void clearAlpha(float a) {
        clear();
        alpha = a;
    }
    // Ready for diffuse light: a white filter and no light in the three light slots, active or
    // not, since fillDiffuse() reads them all.
    void clearDiffuse() {
        clear();
        alpha = 1.0f;
        c[mbc_texture] = rgb(1.0f, 1.0f, 1.0f);
        c[mbc_direct] = c[mbc_indirect] = c[mbc_caustics] = rgb(0.0f, 0.0f, 0.0f);
    }
    void clearDiffuse(int channel) {
        clear();
        alpha = 1.0f;
        c[mbc_texture] = rgb(1.0f, 1.0f, 1.0f);
        c[channel] = rgb(0.0f, 0.0f, 0.0f);
    }

    // Normal, distance and position of the ray's hit.
    void fillRay(Ray const& ray);
    void fillDiffuse(Ray const& ray) {
        rgb const& f = c[mbc_texture];
        c[mbc_rgb] = rgb((c[mbc_direct].r + c[mbc_indirect].r + c[mbc_caustics].r) * f.r,
                         (c[mbc_direct].g + c[mbc_indirect].g + c[mbc_caustics].g) * f.g,
                         (c[mbc_direct].b + c[mbc_indirect].b + c[mbc_caustics].b) * f.b);
        fillRay(ray);
    }
    void fillDiffuse(Ray const& ray, int channel) {
        rgb const& f = c[mbc_texture];
        c[mbc_rgb] = rgb(c[channel].r * f.r, c[channel].g * f.g, c[channel].b * f.b);
        fillRay(ray);
    }
    void fillSingleChannel(Ray const& ray, rgb const& colour, int channel, float a) {
        clear();
        alpha = a;
        c[mbc_rgb] = colour;
        c[channel] = colour;
        fillRay(ray);
    }
    // Surfaces that pass the ray on unseen add their own distance to what lies behind them.
    void addRayInvisibleRecursion(Ray const& ray);

    // Light slots 0 to 8 added whether active or not; alphas multiply.
    void addHybrid(RgbMulti const& o) {
        for (int i = 0; i <= mbc_other; ++i) {
            c[i].r += o.c[i].r;
            c[i].g += o.c[i].g;
            c[i].b += o.c[i].b;
        }
        alpha *= o.alpha;
    }

    RgbMulti() = default;
    // A copy is whole (every slot, active or not); an assignment copies the active slots only.
    RgbMulti(RgbMulti const&) = default;
    RgbMulti& operator=(RgbMulti const& o) {
        h = o.h;
        for (int i = 0; i < h.rgbCount; ++i)
            c[h.rgbSlots[i]] = o.c[h.rgbSlots[i]];
        for (int i = 0; i < h.floatCount; ++i)
            floatChannel(h.floatSlots[i]) = o.floatChannel(h.floatSlots[i]);
        return *this;
    }
    RgbMulti& operator+=(RgbMulti const& o) {
        for (int i = 0; i < h.rgbCount; ++i) {
            rgb& d = c[h.rgbSlots[i]];
            rgb const& s = o.c[h.rgbSlots[i]];
            d.r += s.r;
            d.g += s.g;
            d.b += s.b;
        }
        for (int i = 0; i < h.floatCount; ++i)
            floatChannel(h.floatSlots[i]) += o.floatChannel(h.floatSlots[i]);
        return *this;
    }
    RgbMulti& operator*=(float s) {
        for (int i = 0; i < h.rgbCount; ++i) {
            rgb& d = c[h.rgbSlots[i]];
            d.r *= s;
            d.g *= s;
            d.b *= s;
        }
        for (int i = 0; i < h.floatCount; ++i)
            floatChannel(h.floatSlots[i]) *= s;
        return *this;
    }

    // Filters scale what the camera or a texture lets through; the light slots 2 to 4 hold light
    // before the texture and stay.
    void cameraFilter(rgb const& f) { filterSeen(f); }
    void textureFilter(rgb const& f) { filterSeen(f); }

    void limitl(float x) {
        for (rgb& s : c) {
            if (s.r < x) s.r = x;
            if (s.g < x) s.g = x;
            if (s.b < x) s.b = x;
        }
        if (alpha < 0.0f) alpha = 0.0f;
        if (distance < 0.0f) distance = 0.0f;
    }

private:
    void filterSeen(rgb const& f) {
        static constexpr uint8_t seen[] = {mbc_rgb,        mbc_texture,    mbc_reflection,
                                           mbc_refraction, mbc_luminosity, mbc_other};
        for (uint8_t i : seen) {
            c[i].r *= f.r;
            c[i].g *= f.g;
            c[i].b *= f.b;
        }
    }
};

// Samples kept side by side, all with one header.
struct RgbMultiArrayable : RgbMulti {
    // count records with the header written into each; null when memory runs out.
    static RgbMultiArrayable* allocArray(long count, MultiBuffersIndices const& header);
    static void freeArray(RgbMultiArrayable* array);
    static void setupArray(RgbMultiArrayable* array, long count, MultiBuffersIndices const& header) {
        for (long i = 0; i < count; ++i)
            array[i].h = header;
    }
};

// The channel lists a buffers mask asks for, in bit order: bits 1 and 3 the alpha and distance
// channels, bit 5 the shadow slot, bit 7 the position slot, the odd bits 9 to 21 nothing, every
// other bit b slot b / 2.
void buffersMaskToIndices(uint32_t mask, MultiBuffersIndices& out);

// The ray's channels: shading normal, distance and hit position (none when nothing was hit).
// Inline, since the surface interface's defaults, below the renderer, fill colours with it.
inline void RgbMulti::fillRay(Ray const& ray) {
    c[mbc_normal] = normalToColour(ray.Ns.x, ray.Ns.y, ray.Ns.z);
    distance = ray.dist;
    if (ray.dist < FLT_MAX)
        c[mbc_position] = rgb(ray.hitPoint.x, ray.hitPoint.y, ray.hitPoint.z);
    else
        c[mbc_position] = rgb(0.0f, 0.0f, 0.0f);
}

// The multi-channel sample colour: the main colour and the colours a render splits it into
// (diffuse filter, direct, indirect, caustics, reflection, refraction, luminous, other, surface
// and object ids, normal, shadow), an alpha and the distance.
// Stand-in: every channel is stored; the list of active channels is carried so that code that
// adds a channel can say so, and the clears work on the listed channels. Frame rendering brings
// the buffers these records are written into.
#pragma once

#include <cfloat>
#include <cstdint>

#include "core/rgb.h"
#include "render/ray_core.h"

// Channel numbers.
enum MultiBufferRgbChannels : unsigned char {
    MBC_MAIN = 0,
    MBC_TXTR = 1, // diffuse filter
    MBC_DIRE = 2, // direct light
    MBC_INDI = 3, // indirect light
    MBC_CAUS = 4, // caustics
    MBC_REFL = 5,
    MBC_REFR = 6,
    MBC_LUMI = 7,
    MBC_OTHR = 8,
    MBC_SURFACE_ID = 9,
    MBC_OBJECT_ID = 10,
    MBC_NORMAL = 11,
    MBC_SHADOW = 12,
    MBC_COUNT = 13,
};

struct MultiBuffersIndices {
    // Appends channel to the list unless it is there.
    static void addChannel(unsigned char* list, unsigned char& count, unsigned char channel) {
        for (unsigned i = 0; i < count; i++)
            if (list[i] == channel) return;
        list[count++] = channel;
    }
};

struct RgbMulti {
    rgb ch[MBC_COUNT];
    float alpha;
    float distance;        // accumulated distance of the hits behind invisible surfaces
    uint32_t hitFlags;     // the flags of the ray whose hit was filed
    unsigned char active[MBC_COUNT];
    unsigned char activeCount;

    // Only the main channel is active.
    RgbMulti() : alpha(1.0f), distance(FLT_MAX), hitFlags(0), activeCount(1) {
        active[0] = MBC_MAIN;
        for (auto& c : ch) c = rgb(0.0f, 0.0f, 0.0f);
    }
    RgbMulti(RgbMulti const& o) { *this = o; }
    // Copies the active channels, the channel list and the trailing values.
    RgbMulti& operator=(RgbMulti const& o) {
        activeCount = o.activeCount;
        for (unsigned i = 0; i < activeCount; i++) {
            active[i] = o.active[i];
            ch[active[i]] = o.ch[active[i]];
        }
        alpha = o.alpha;
        distance = o.distance;
        hitFlags = o.hitFlags;
        return *this;
    }

    rgb& main() { return ch[MBC_MAIN]; }
    // A newly added channel starts black.
    void addChannel(unsigned char c) {
        unsigned char before = activeCount;
        MultiBuffersIndices::addChannel(active, activeCount, c);
        if (activeCount != before) ch[c] = rgb(0.0f, 0.0f, 0.0f);
    }

    // Zero the active channels; alpha as given.
    void clearAlpha(float a) {
        for (unsigned i = 0; i < activeCount; i++) ch[active[i]] = rgb(0.0f, 0.0f, 0.0f);
        alpha = a;
    }
    void clear() { clearAlpha(0.0f); }
    // Zero the active channels, alpha 1, diffuse filter 1; the named channel (or direct,
    // indirect and caustics) zero.
    void clearDiffuse() {
        clearAlpha(1.0f);
        ch[MBC_TXTR] = rgb(1.0f, 1.0f, 1.0f);
        ch[MBC_DIRE] = ch[MBC_INDI] = ch[MBC_CAUS] = rgb(0.0f, 0.0f, 0.0f);
    }
    void clearDiffuse(MultiBufferRgbChannels c) {
        clearAlpha(1.0f);
        ch[MBC_TXTR] = rgb(1.0f, 1.0f, 1.0f);
        ch[c] = rgb(0.0f, 0.0f, 0.0f);
    }
    // Files the ray's hit: its distance and flags.
    void fillRay(RayCore const& r) {
        distance = r.dist;
        hitFlags = r.flags;
    }
    // main = (direct + indirect + caustics) x diffuse filter.
    void fillDiffuse(RayCore const& r) {
        rgb const& f = ch[MBC_TXTR];
        rgb s(ch[MBC_DIRE].r + ch[MBC_INDI].r + ch[MBC_CAUS].r, ch[MBC_DIRE].g + ch[MBC_INDI].g + ch[MBC_CAUS].g,
              ch[MBC_DIRE].b + ch[MBC_INDI].b + ch[MBC_CAUS].b);
        ch[MBC_MAIN] = rgb(s.r * f.r, s.g * f.g, s.b * f.b);
        fillRay(r);
    }
    // main = that channel x diffuse filter.
    void fillDiffuse(RayCore const& r, MultiBufferRgbChannels c) {
        rgb const& f = ch[MBC_TXTR];
        ch[MBC_MAIN] = rgb(ch[c].r * f.r, ch[c].g * f.g, ch[c].b * f.b);
        fillRay(r);
    }
    // Everything cleared with alpha a; colour to the main channel and to channel c.
    void fillSingleChannel(RayCore const& r, rgb const& colour, int c, float a) {
        clearAlpha(a);
        ch[MBC_MAIN] = colour;
        ch[c] = colour;
        fillRay(r);
    }
    // Multiplies the colour channels 0 to 8 by c.
    void textureFilter(rgb const& c) {
        for (int i = 0; i <= MBC_OTHR; i++) ch[i] = rgb(ch[i].r * c.r, ch[i].g * c.g, ch[i].b * c.b);
    }
    // Adds the colour channels 0 to 8 of o; alpha times o's.
    void addHybrid(RgbMulti const& o) {
        for (int i = 0; i <= MBC_OTHR; i++) ch[i] = rgb(ch[i].r + o.ch[i].r, ch[i].g + o.ch[i].g, ch[i].b + o.ch[i].b);
        alpha *= o.alpha;
    }
    // Adds the ray's hit distance to the accumulated distance unless that is FLT_MAX.
    void addRayInvisibleRecursion(RayCore const& r) {
        if (distance != FLT_MAX) distance += r.dist;
    }
};

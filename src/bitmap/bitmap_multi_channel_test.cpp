#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "bitmap/bitmap_multi_channel.h"

namespace {

// A multi-channel sample as the renderer has it: 14 colour slots, alpha and distance, and the
// list of active channels that clear() walks.
struct Sample {
    rgb c[14];
    float alpha;
    float distance;
    MultiBuffersCounters h;

    float& floatChannel(int i) { return i == 0 ? alpha : distance; }
    float floatChannel(int i) const { return i == 0 ? alpha : distance; }
    void clear() {
        for (int i = 0; i < h.rgbCount; ++i)
            c[h.rgbSlots[i]] = rgb(0, 0, 0);
        for (int i = 0; i < h.floatCount; ++i)
            floatChannel(h.floatSlots[i]) = 0;
    }
};

Sample sampleWithEverySlot() {
    Sample s;
    for (int i = 0; i < 14; ++i)
        s.c[i] = rgb(float(i), float(i) + 0.25f, float(i) + 0.5f);
    s.alpha = 0.75f;
    s.distance = 42.0f;
    s.h.rgbCount = 0;
    s.h.floatCount = 0;
    return s;
}

std::vector<int> colourSlots(BitmapMultiChannel const& m) {
    return std::vector<int>(m.counters.rgbSlots, m.counters.rgbSlots + m.counters.rgbCount);
}
std::vector<int> floatSlots(BitmapMultiChannel const& m) {
    return std::vector<int>(m.counters.floatSlots, m.counters.floatSlots + m.counters.floatCount);
}

TEST(MultiChannel, MasksLayOutChannelsInIdOrder) {
    struct Case {
        unsigned mask;
        std::vector<int> colour, floats;
        unsigned allocated;
    } cases[] = {
        {1u << 3, {}, {1}, 1u << 3},
        {(1u << 0) | (1u << 5) | (1u << 6), {0, 12, 3}, {}, (1u << 0) | (1u << 5) | (1u << 6)},
        {0x1 | 0x2 | 0x8, {0}, {0, 1}, 0xb},
        // The empty ids 9, 11, ..., 21 and bits above 22 allocate nothing.
        {0x2aa200u | 0xff800000u, {}, {}, 0},
        {(1u << 22) | (1u << 7) | (1u << 2) | (1u << 1),
         {1, 13, 11},
         {0},
         (1u << 22) | (1u << 7) | (1u << 2) | (1u << 1)},
        {0x7fffffu, {0, 1, 2, 12, 3, 13, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 1}, 0x5555ffu},
    };
    for (Case const& c : cases) {
        BitmapMultiChannel m;
        m.allocBuffersFromFlags(c.mask);
        EXPECT_EQ(colourSlots(m), c.colour) << std::hex << c.mask;
        EXPECT_EQ(floatSlots(m), c.floats) << std::hex << c.mask;
        EXPECT_EQ(m.allocatedBuffersFlags(), c.allocated) << std::hex << c.mask;
        EXPECT_FALSE(m.ok() && (c.colour.size() + c.floats.size()) > 0) << "no pixels yet";
    }
    // Depth only: its buffer is the float buffer; alpha and colour are absent.
    BitmapMultiChannel m;
    m.allocBuffersFromFlags(1u << 3);
    ASSERT_NE(m.getBufferId(3), nullptr);
    EXPECT_EQ(m.getBufferId(3), m.floats[0]);
    EXPECT_EQ(m.getBufferId(1), nullptr);
    EXPECT_EQ(m.getBufferId(0), nullptr);
    EXPECT_EQ(m.getBufferId(23), nullptr);
    EXPECT_EQ(m.getBufferId(-1), nullptr);
    EXPECT_EQ(m.is_bmp_multibuffers(), &m);
}

TEST(MultiChannel, EmptySetAndLifecycle) {
    BitmapMultiChannel m;
    EXPECT_EQ(m.counters.rgbCount, 0);
    EXPECT_EQ(m.counters.rgbSlots[0], 14);
    EXPECT_EQ(m.counters.floatSlots[0], 2);
    EXPECT_TRUE(m.ok());
    rgb c;
    m.getcol(0, 0, &c); // no colour buffer: black, writes ignored
    EXPECT_EQ(c.r, 0.0f);
    m.putcol(0, 0, rgba(1, 1, 1, 1));

    m.allocBuffersFromFlags(0xb);
    m.alloc(4, 3);
    EXPECT_TRUE(m.ok());
    EXPECT_EQ(m.width(), 4);
    EXPECT_EQ(m.height(), 3);
    EXPECT_EQ(m.getBufferId(1)->width(), 4);
    m.free();
    EXPECT_EQ(m.counters.rgbCount, 0);
    EXPECT_EQ(m.colour, nullptr);
    EXPECT_EQ(m.counters.rgbSlots[0], 14);
    EXPECT_EQ(m.width(), 4); // the size stays
    EXPECT_EQ(m.allocatedBuffersFlags(), 0u);
}

TEST(MultiChannel, PixelsPerChannel) {
    BitmapMultiChannel m;
    m.allocBuffersFromFlags(0x1 | 0x2 | 0x8 | 0x10); // rgb, alpha, depth, direct
    m.alloc(3, 2);
    // Fresh pixels and clear(): colour black, alpha and depth 0 (not 1).
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(m.getBufferId(1)->getgray(2, 1), 0.0f);
        EXPECT_EQ(m.getBufferId(3)->getgray(2, 1), 0.0f);
        rgb c;
        m.getcol(2, 1, &c);
        EXPECT_EQ(c.g, 0.0f);
        m.putcol(2, 1, rgba(0.5f, 0.25f, 1.0f, 0.125f));
        m.getBufferId(3)->putcol(2, 1, 9.0f);
        m.clear();
    }

    // rgba writes colour and alpha; rgb only colour.
    m.putcol(1, 0, rgba(0.5f, 0.25f, 1.0f, 0.125f));
    m.putcol(1, 1, rgb(2, 3, 4));
    rgb c;
    m.getcol(1, 0, &c);
    EXPECT_EQ(c.g, 0.25f);
    EXPECT_EQ(m.getBufferId(1)->getgray(1, 0), 0.125f);
    EXPECT_EQ(m.getBufferId(1)->getgray(1, 1), 0.0f);
    // The base view of the set reads the colour image.
    Bitmap const& plain = m;
    rgba ca;
    plain.getcol(1, 1, &ca);
    EXPECT_EQ(ca.b, 4.0f);

    // Whole samples: each buffer takes its slot; other slots of the sample are ignored.
    Sample s = sampleWithEverySlot();
    m.putcol(0, 1, s);
    m.addcol(0, 1, s);
    m.getBufferId(4)->getcol(0, 1, &c);
    EXPECT_EQ(c.r, 4.0f); // direct light is slot 2: 2 + 2
    EXPECT_EQ(c.b, 5.0f);
    EXPECT_EQ(m.getBufferId(3)->getgray(0, 1), 84.0f);
    EXPECT_EQ(m.getBufferId(1)->getgray(0, 1), 1.5f);

    Sample back = sampleWithEverySlot();
    back.h.rgbCount = 1; // the sample's own active list: slot 7, cleared before reading
    back.h.rgbSlots[0] = 7;
    back.h.floatCount = 0;
    m.getcol(0, 1, &back);
    EXPECT_EQ(back.c[7].r, 0.0f);
    EXPECT_EQ(back.c[2].g, 4.5f);
    EXPECT_EQ(back.c[0].r, 0.0f);
    EXPECT_EQ(back.alpha, 1.5f);
    EXPECT_EQ(back.distance, 84.0f);
    EXPECT_EQ(back.c[5].r, 5.0f); // not in the set: untouched
}

// Records what the pixel filter set would splat.
struct FakeFilters {
    struct Call {
        Bitmap const* target;
        vec2d pos;
        float first;
    };
    void addRgb(BitmapFloatRGB& b, vec2d const& p, rgb const& v) const { calls.push_back({&b, p, v.r}); }
    void addGray(BitmapFloatGray& b, vec2d const& p, float v) const { calls.push_back({&b, p, v}); }
    mutable std::vector<Call> calls;
};

TEST(MultiChannel, FilteredSplatRoutesSlotsAndSkipsEdgePositions) {
    BitmapMultiChannel m;
    m.allocBuffersFromFlags(0x1 | 0x2 | 0x40); // rgb, alpha, indirect (slot 3)
    m.alloc(8, 8);
    Sample s = sampleWithEverySlot();
    FakeFilters f;
    m.addPointFiltered(f, vec2d(0.0f, 5.0f), s);
    m.addPointFiltered(f, vec2d(5.0f, 0.0f), s);
    m.addPointFiltered(f, vec2d(-1.0f, 5.0f), s);
    EXPECT_TRUE(f.calls.empty());
    m.addPointFiltered(f, vec2d(2.5f, 3.5f), s);
    ASSERT_EQ(f.calls.size(), 3u);
    EXPECT_EQ(f.calls[0].target, m.getBufferId(0));
    EXPECT_EQ(f.calls[0].first, 0.0f);
    EXPECT_EQ(f.calls[1].target, m.getBufferId(6));
    EXPECT_EQ(f.calls[1].first, 3.0f);
    EXPECT_EQ(f.calls[2].target, m.getBufferId(1));
    EXPECT_EQ(f.calls[2].first, 0.75f);
    EXPECT_EQ(f.calls[2].pos.x, 2.5f);
}

TEST(MultiChannel, CopyReconnectAndReplacedColour) {
    BitmapMultiChannel a;
    a.allocBuffersFromFlags(0x1 | 0x8 | 0x20);
    a.alloc(5, 4);
    a.putcol(1, 1, rgb(1, 1, 1));
    a.getBufferId(3)->putcol(1, 1, 7.0f);

    BitmapMultiChannel b(a);
    EXPECT_EQ(b.allocatedBuffersFlags(), a.allocatedBuffersFlags());
    EXPECT_EQ(colourSlots(b), colourSlots(a));
    EXPECT_EQ(b.width(), 5);
    EXPECT_EQ(b.height(), 4);
    EXPECT_TRUE(b.ok());
    EXPECT_NE(b.getBufferId(0), a.getBufferId(0));
    EXPECT_EQ(b.getBufferId(0)->getgray(1, 1), 0.0f); // cleared, not copied
    EXPECT_EQ(b.getBufferId(3)->getgray(1, 1), 0.0f);

    BitmapMultiChannel c;
    c.allocBuffersFromFlags(0x2);
    Bitmap* depth = a.getBufferId(3);
    unsigned flags = a.allocatedBuffersFlags();
    c.reconnect(&a);
    EXPECT_EQ(c.allocatedBuffersFlags(), flags);
    EXPECT_EQ(c.getBufferId(3), depth);
    EXPECT_EQ(c.getBufferId(3)->getgray(1, 1), 7.0f);
    EXPECT_EQ(c.width(), 5);
    EXPECT_EQ(a.allocatedBuffersFlags(), 0u);
    EXPECT_EQ(a.counters.rgbCount, 0);
    EXPECT_EQ(a.colour, nullptr);
    a.allocBuffersFromFlags(0x1); // laid out again
    a.alloc(2, 2);
    EXPECT_TRUE(a.ok());

    // setMap swaps the colour image out and back; the replaced buffer is not released.
    BitmapFloatRGB aside;
    aside.alloc(5, 4);
    aside.putcol(0, 0, rgb(0.5f, 0.5f, 0.5f));
    BitmapFloatRGB* original = c.colourBuffer(0);
    EXPECT_TRUE(c.setMap(0, &aside));
    rgb px;
    c.getcol(0, 0, &px);
    EXPECT_EQ(px.r, 0.5f);
    EXPECT_FALSE(c.setMap(4, &aside));
    EXPECT_TRUE(c.setMap(0, original));
    c.getcol(1, 1, &px);
    EXPECT_EQ(px.r, 1.0f);
}

TEST(MultiChannel, ExternalSetKeepsCallerBuffers) {
    MultiBuffersCounters layout{};
    layout.rgbCount = 1;
    layout.floatCount = 1;
    BitmapFloatRGB mine;
    BitmapFloatRGB* created;
    {
        BitmapMultiChannelExternal e(layout);
        // Created empty; the slot entries are the creator's to set.
        ASSERT_NE(e.colour[0], nullptr);
        ASSERT_NE(e.floats[0], nullptr);
        EXPECT_EQ(e.counters.rgbSlots[0], 14);
        e.counters.rgbSlots[0] = 0;
        e.counters.floatSlots[0] = 0;
        e.alloc(2, 2);
        e.putcol(1, 1, rgba(1, 0, 0, 0.5f));
        EXPECT_EQ(e.getBufferId(1)->getgray(1, 1), 0.5f);
        created = e.colour[0];
        e.colour[0] = &mine; // the caller's buffer: not deleted with the set
    }
    mine.alloc(1, 1);
    EXPECT_TRUE(mine.ok());
    delete created; // taken out of the set: the caller's now
}

} // namespace

/*
 * Checks the multi-channel sample colour and the extra per-pixel buffers by filling a record with
 * known values, calling one operation and comparing exact results. The sample tests start from
 * colourAndAlpha, whose header marks only slot 0 and alpha as active, so a changed or unchanged
 * value elsewhere shows whether an operation obeys the header. hitRay supplies the ray, with
 * FLT_MAX as the distance of a miss. The later tests turn buffer masks into channel lists, then
 * store hits, misses and edge marks in a small extra_buffers object.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "render/extra_buffers.h"
#include "shapes/ray.h"
#include "shapes/rgb_multi.h"
#include "shapes/shape_object.h"
#include "surfaces/surface.h"

namespace {

// Every slot and channel filled with a recognisable value, header listing slot 0 and alpha.
RgbMulti colourAndAlpha() {
    // Slot i holds (i + 0.5, i + 0.25, i + 0.125), so slot 3 has g = 3.25 and a mix-up of slots or
    // components shows in the number.
    RgbMulti s;
    for (int i = 0; i < mbc_count; ++i)
        s.c[i] = rgb(float(i) + 0.5f, float(i) + 0.25f, float(i) + 0.125f);
    s.alpha = 0.5f;
    s.distance = 42.0f;
    s.h.clear();
    s.h.addRgb(mbc_rgb);
    s.h.addFloat(mbf_alpha);
    return s;
}

// The hit point and normal are filled in even for a distance of FLT_MAX, so a test of a miss can
// tell that they are ignored.
Ray hitRay(float dist) {
    Ray r{};
    r.dist = dist;
    r.hitPoint = vec(1.0f, 2.0f, 3.0f);
    r.Ns = vec(0.0f, -1.0f, 1.0f);
    return r;
}

TEST(SampleColours, OnlyActiveChannelsAreTouched) {
    RgbMulti s = colourAndAlpha();
    s.clear();
    EXPECT_EQ(s.c[0].r, 0.0f);
    EXPECT_EQ(s.alpha, 0.0f);
    // Slots 1 and up are not in the header, so clear leaves them as they were.
    for (int i = 1; i < mbc_count; ++i)
        EXPECT_EQ(s.c[i].r, float(i) + 0.5f) << i;
    EXPECT_EQ(s.distance, 42.0f);

    RgbMulti a = colourAndAlpha(), b = colourAndAlpha();
    a += b;
    EXPECT_EQ(a.c[0].g, 0.5f);
    EXPECT_EQ(a.alpha, 1.0f);
    // Slot 3 is inactive: it keeps 3.25 rather than doubling to 6.5, while the active alpha goes
    // 0.5 + 0.5 = 1.
    EXPECT_EQ(a.c[3].g, 3.25f);
    EXPECT_EQ(a.distance, 42.0f);
    a *= 2.0f;
    EXPECT_EQ(a.c[0].g, 1.0f);
    EXPECT_EQ(a.alpha, 2.0f);
    EXPECT_EQ(a.c[5].r, 5.5f);

    // Assignment takes the other's header and only its active values.
    RgbMulti d = colourAndAlpha();
    RgbMulti e;
    e.h.clear();
    e.h.addRgb(mbc_direct);
    e.c[mbc_direct] = rgb(9.0f, 9.0f, 9.0f);
    // Set but not listed in e's header, so the 7 must not reach d, which keeps its own 0.5.
    e.c[mbc_rgb] = rgb(7.0f, 7.0f, 7.0f);
    d = e;
    EXPECT_EQ(d.h.rgbCount, 1);
    EXPECT_EQ(d.h.rgbSlots[0], mbc_direct);
    EXPECT_EQ(d.h.floatCount, 0);
    EXPECT_EQ(d.c[mbc_direct].r, 9.0f);
    EXPECT_EQ(d.c[mbc_rgb].r, 0.5f);
}

TEST(SampleColours, DiffuseLightAndFilters) {
    RgbMulti s = colourAndAlpha();
    s.clearDiffuse();
    EXPECT_EQ(s.c[mbc_direct].r, 0.0f) << "inactive light slots are cleared too";
    EXPECT_EQ(s.c[mbc_caustics].b, 0.0f);
    EXPECT_EQ(s.alpha, 1.0f);
    s.c[mbc_direct] = rgb(0.25f, 0.5f, 1.0f);
    s.c[mbc_indirect] = rgb(0.5f, 0.0f, 1.0f);
    s.c[mbc_caustics] = rgb(0.25f, 0.0f, 0.5f);
    Ray r = hitRay(3.0f);
    // The three lights are summed per component and filtered by the texture: red 0.25 + 0.5 + 0.25
    // = 1, blue 1 + 1 + 0.5 = 2.5. The normal is stored as a colour, with -1 becoming 0 and 1
    // staying 1.
    s.fillDiffuse(r);
    EXPECT_FLOAT_EQ(s.c[mbc_rgb].r, 1.0f);
    EXPECT_FLOAT_EQ(s.c[mbc_rgb].g, 0.5f);
    EXPECT_FLOAT_EQ(s.c[mbc_rgb].b, 2.5f);
    EXPECT_FLOAT_EQ(s.c[mbc_normal].g, 0.0f);
    EXPECT_FLOAT_EQ(s.c[mbc_normal].b, 1.0f);
    EXPECT_FLOAT_EQ(s.c[mbc_position].b, 3.0f);
    EXPECT_EQ(s.distance, 3.0f);

    s.c[mbc_texture] = rgb(0.5f, 0.5f, 0.5f);
    // With a channel named only that light counts: indirect red 0.5 times texture 0.5 is 0.25,
    // without direct or caustics.
    s.fillDiffuse(r, mbc_indirect);
    EXPECT_FLOAT_EQ(s.c[mbc_rgb].r, 0.25f);

    RgbMulti f = colourAndAlpha();
    f.textureFilter(rgb(2.0f, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(f.c[mbc_rgb].r, 1.0f);
    EXPECT_FLOAT_EQ(f.c[mbc_texture].g, 0.0f);
    // The filter reaches slots outside the header: 8.5 x 2 = 17.
    EXPECT_FLOAT_EQ(f.c[mbc_other].r, 17.0f);
    EXPECT_FLOAT_EQ(f.c[mbc_direct].r, 2.5f) << "light before the texture stays";
    EXPECT_FLOAT_EQ(f.c[mbc_normal].r, 11.5f);
}

TEST(SampleColours, MissesDistancesAndLimits) {
    RgbMulti s = colourAndAlpha();
    Ray miss = hitRay(FLT_MAX);
    s.fillSingleChannel(miss, rgb(1.0f, 2.0f, 3.0f), mbc_luminosity, 0.75f);
    EXPECT_EQ(s.c[mbc_luminosity].g, 2.0f);
    EXPECT_EQ(s.c[mbc_rgb].b, 3.0f);
    EXPECT_EQ(s.alpha, 0.75f);
    EXPECT_EQ(s.c[mbc_position].r, 0.0f) << "no position without a hit";
    EXPECT_EQ(s.distance, FLT_MAX);
    // FLT_MAX marks a sample without a hit and has to survive the addition; a real distance
    // accumulates, 1.5 + 2 = 3.5.
    s.addRayInvisibleRecursion(hitRay(2.0f));
    EXPECT_EQ(s.distance, FLT_MAX);
    s.distance = 1.5f;
    s.addRayInvisibleRecursion(hitRay(2.0f));
    EXPECT_EQ(s.distance, 3.5f);

    RgbMulti l = colourAndAlpha();
    l.c[mbc_shadow] = rgb(-1.0f, 0.5f, -0.0001f);
    l.alpha = -0.1f;
    l.distance = -3.0f;
    // The lower limit also applies to the shadow slot and the distance, though neither is in the
    // header.
    l.limitl(0.0f);
    EXPECT_EQ(l.c[mbc_shadow].r, 0.0f);
    EXPECT_EQ(l.c[mbc_shadow].g, 0.5f);
    EXPECT_EQ(l.c[mbc_shadow].b, 0.0f);
    EXPECT_EQ(l.alpha, 0.0f);
    EXPECT_EQ(l.distance, 0.0f);

    RgbMulti a = colourAndAlpha(), b = colourAndAlpha();
    b.alpha = 0.5f;
    // Colours add, 8.5 + 8.5 = 17, whereas alphas multiply, 0.5 x 0.5 = 0.25.
    a.addHybrid(b);
    EXPECT_EQ(a.c[mbc_other].r, 17.0f);
    EXPECT_EQ(a.c[mbc_surfaceId].r, 9.5f) << "identifiers are not added";
    EXPECT_EQ(a.alpha, 0.25f);
}

TEST(SampleColours, BuffersMasksBecomeChannelLists) {
    struct Case {
        uint32_t mask;
        std::vector<int> slots;
        std::vector<int> floats;
    } cases[] = {
        {0x1 | 0x2 | 0x8, {0}, {0, 1}},
        {0x4 | 0x10 | 0x20 | 0x80, {1, 2, 12, 13}, {}},
        {0x200 | 0x800 | 0x200000, {}, {}}, // odd bits 9 to 21 select nothing
        {0x400000 | 0x100000 | 0x1000000, {10, 11}, {}},
        {0x40000, {9}, {}},
    };
    for (Case const& c : cases) {
        MultiBuffersIndices h;
        // Colour slots come out in ascending order and the float channels go to a list of their
        // own. Bit 18 gives slot 9, while bits 20, 22 and 24 together give only slots 10 and 11.
        buffersMaskToIndices(c.mask, h);
        SCOPED_TRACE(c.mask);
        // The sizes must match before the loop, which indexes both lists by the expected count.
        ASSERT_EQ(h.rgbCount, c.slots.size());
        for (size_t i = 0; i < c.slots.size(); ++i)
            EXPECT_EQ(h.rgbSlots[i], c.slots[i]);
        ASSERT_EQ(h.floatCount, c.floats.size());
        for (size_t i = 0; i < c.floats.size(); ++i)
            EXPECT_EQ(h.floatSlots[i], c.floats[i]);
    }
    MultiBuffersIndices h;
    h.clear();
    h.addRgb(3);
    // Adding a listed slot again changes nothing, so the count stays 1.
    h.addRgb(3);
    EXPECT_EQ(h.rgbCount, 1);

    RgbMultiArrayable* array = RgbMultiArrayable::allocArray(3, h);
    ASSERT_NE(array, nullptr);
    // The last of the three elements is checked, since each one needs the header passed to
    // allocArray.
    EXPECT_EQ(array[2].h.rgbSlots[0], 3);
    RgbMultiArrayable::freeArray(array);
}

TEST(ExtraBuffers, IdentifierBytesAreCapped) {
    struct {
        uint8_t in, out;
    } cases[] = {{0, 0}, {15, 15}, {16, 16}, {17, 15}, {255, 15}};
    for (auto const& c : cases) {
        extra_buf_flags f{c.in};
        // Values up to 16 pass unchanged; anything larger becomes 15, so 17 and 255 both end as
        // 15.
        f.validate();
        EXPECT_EQ(f.v, c.out) << int(c.in);
    }
}

// Writes a fixed 7, so a test can see that the surface of the hit object was asked for its flags.
struct Marker : Surface {
    void storeExtras(ShapeObject const*, extra_buf_flags& out) const override { out.v = 7; }
};

TEST(ExtraBuffers, StoreAndEdges) {
    extra_buffers x(extra_buffers::bufDepth | extra_buffers::bufNormal | extra_buffers::bufFlags |
                        extra_buffers::bufEdges,
                    4, 3);
    ASSERT_TRUE(x.depth.ok() && x.normal.ok() && x.edges.ok() && x.surfaceFlags.ok());
    Marker m;
    ShapeObject o{nullptr, 0.0f, &m, nullptr, nullptr};
    RgbMulti s;
    s.h.clear();
    // The header is empty, yet store_xtras still takes the normal from this slot.
    s.c[mbc_normal] = rgb(0.5f, 1.0f, 0.5f);
    Ray hit = hitRay(2.0f);
    hit.obj = &o;
    s.distance = 2.0f;
    x.store_xtras(1, 2, hit, s);
    EXPECT_EQ(x.depth.at(1, 2).v, 2.0f);
    EXPECT_EQ(x.normal.at(1, 2).g, 1.0f);
    EXPECT_EQ(x.surfaceFlags.at(1, 2).v, 7);

    Ray miss = hitRay(FLT_MAX);
    // The miss keeps its object and the sample its old normal, so the zeros below must come from
    // the distance, not from a null pointer.
    miss.obj = &o;
    s.distance = FLT_MAX;
    x.store_xtras(1, 2, miss, s);
    EXPECT_EQ(x.depth.at(1, 2).v, FLT_MAX);
    EXPECT_EQ(x.normal.at(1, 2).g, 0.0f);
    EXPECT_EQ(x.surfaceFlags.at(1, 2).v, 0);

    // Bounds are x from, x to, y from, y to, with the upper ones excluded: part covers x 1 and 2
    // in row 1 only.
    ScreenWindow all{0, 4, 0, 3}, part{1, 3, 1, 2};
    x.setedges_all(1);
    x.setedges_window(part, 5);
    EXPECT_EQ(x.getedge_safe(all, 0, 0), 1);
    EXPECT_EQ(x.getedge_safe(all, 2, 1), 5);
    EXPECT_EQ(x.getedge_safe(all, 3, 1), 1);
    EXPECT_EQ(x.getedge_safe(part, 0, 0), 0) << "outside the window";
    EXPECT_EQ(x.getedge_safe(all, 4, 0), 0);
    // A window past the buffer marks only what is inside.
    x.setedges_window(ScreenWindow{-5, 100, 2, 50}, 9);
    EXPECT_EQ(x.getedge_safe(all, 3, 2), 9);
    EXPECT_EQ(x.getedge_safe(all, 3, 1), 1);

    // A new mask replaces the whole set: the edge buffer goes, after which reads give 0 and
    // marking does nothing.
    x.alloc(extra_buffers::bufDepth);
    EXPECT_TRUE(x.depth.ok());
    EXPECT_FALSE(x.edges.ok());
    EXPECT_EQ(x.getedge_safe(all, 0, 0), 0) << "no edge buffer";
    x.setedges_all(3); // nothing to mark

    extra_buffers empty(extra_buffers::bufFlags, 0, 5);
    EXPECT_FALSE(empty.surfaceFlags.ok());
    EXPECT_EQ(empty.surfaceFlags.width(), 0);

    extra_buf_flags outside[6] = {};
    x.surfaceFlags.setExternalMemory(outside, 3, 2);
    // In a 3 by 2 buffer (2, 1) is element 1 x 3 + 2 = 5, the one read after the free.
    x.surfaceFlags.at(2, 1).v = 4;
    x.free(); // external memory is not freed
    EXPECT_EQ(outside[5].v, 4);
}

} // namespace

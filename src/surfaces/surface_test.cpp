/*
 * Checks the behaviour surfaces inherit from their base class, without any real material. A probe
 * surface logs the calls that the ray entries make and copies the hit record at the bump and at
 * the lookup, so both the order of calls and the state passed between them can be compared. Other
 * tests cover the default answers, the arithmetic on the flags word and the hit record made for
 * background rays. The energy grid tests write a grid to a memory stream and read it back into
 * another object of the same group.
 */
#include "surfaces/surface.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cext/cext_ram.h"
#include "scene/object_holder.h"
#include "scene/test_support/test_shape.h"
#include "surfaces/surface_filter.h"
#include "surfaces/test_support/surface_scene.h"

using namespace surftest;

namespace {

// Records the hit record as countBump and the lookups see it.
class PreparationProbe : public Surface {
public:
    // The record is copied before Ns changes, so seenAtBump keeps what the entry prepared and
    // seenAtLookup shows what the bump left behind.
    void countBump(RayCore* r) const override {
        seenAtBump = *r;
        r->Ns = vec(0, 1, 0); // a bump the lookup must see
        log += "b";
    }
    void getcol(Ray const& r, rgb& c) const override {
        seenAtLookup = r;
        log += "g";
        c = rgb(0.5f, 0.5f, 0.5f);
    }
    void storePhoton(Ray const&, rgb const&) const override { log += "s"; }
    void putcol(Ray const&, rgb const&) const override { log += "p"; }
    // Mutable because the overrides that fill them are const.
    mutable RayCore seenAtBump{}, seenAtLookup{};
    mutable std::string log;
};

TEST(SurfaceInterface, DefaultsShadeBlackAndFileTheColourAsOther) {
    Surface plain;
    SurfaceFlagged flagged(0x200);
    TestScene scene;
    Ray r = scene.ray(vec(0, 0, 1), vec(0, 0, -1));
    for (Surface const* s : {static_cast<Surface const*>(&plain), static_cast<Surface const*>(&flagged)}) {
        rgb c(7, 7, 7);
        s->getcol(r, c);
        EXPECT_TRUE(near(c, rgb(0, 0, 0), 0.0f));
        // The channels and alpha start at values a lookup must overwrite, so a default that left
        // the sample untouched would fail.
        RgbMulti m = colourSample();
        m.addChannel(mbc_other);
        m.c[mbc_rgb] = m.c[mbc_other] = rgb(3, 3, 3);
        m.alpha = 0.25f;
        s->getcol(r, m);
        EXPECT_TRUE(near(m.c[mbc_rgb], rgb(0, 0, 0), 0.0f));
        EXPECT_TRUE(near(m.c[mbc_other], rgb(0, 0, 0), 0.0f));
        EXPECT_EQ(m.alpha, 1.0f);
    }
    EXPECT_EQ(plain.pathFlags(), 11);
    EXPECT_EQ(plain.usesMap(nullptr), 0);
    EXPECT_FALSE(plain.isBlack());
    EXPECT_EQ(plain.isLight(), nullptr);
    EXPECT_EQ(plain.setFlags(0x200, 1), 0);
    s_black b;
    EXPECT_TRUE(b.isBlack());
}

// setFlags both stores and returns the new word. In the first case the mask bits 0x200 and
// 0x200000 go, 0x1 lies outside the mask and stays, and 0x8000 comes in, giving 0x8001.
TEST(SurfaceInterface, FlagsWordModes) {
    struct Case {
        int word, bits;
        char mode;
        int expected;
    } cases[] = {
        {0x200 | 0x200000 | 0x1, 0x8000, 2, 0x8001}, // only the mask bits are replaced
        {0x408200, 0, 1, 0x408200},                  // read only
        {0x408200, 0x200, 0, 0x408000},              // clear
        {0x8000, 0x200000, 1, 0x208000},             // set
        {0x8000, 0x200000, 7, 0x208000},             // any other mode sets
        {0x40000 | 0x8000, 0x200, 2, 0x40200},       // 0x40000 lies outside the mask
    };
    for (Case const& c : cases) {
        SurfaceFlagged s(c.word);
        EXPECT_EQ(s.setFlags(c.bits, c.mode), c.expected) << std::hex << c.word << " " << c.bits;
        EXPECT_EQ(s.flags, c.expected);
    }
}

TEST(SurfaceInterface, EntriesPrepareTheHitThenLookUpOrStoreAndScatter) {
    PreparationProbe s;
    TestScene scene;
    // The side bits, an Ns unlike N and a nonzero bump are leftovers that getRay must reset before
    // countBump runs; 0x30000 and 0x1 must survive.
    Ray r = scene.ray(vec(0, 0, 1), vec(0, 0, -1), 1.0f, 0x30000 | RAYF_SIDES | 0x1);
    r.N = vec(0, 0, 1);
    r.Ns = vec(1, 0, 0);
    r.bump = 0.75f;
    rgb c;
    s.getRay(&r, c);
    EXPECT_EQ(s.log, "bg");
    EXPECT_EQ(s.seenAtBump.bump, 0.0f);
    EXPECT_EQ(s.seenAtBump.Ns, vec(0, 0, 1));
    EXPECT_EQ(s.seenAtBump.flags, 0x30001u);
    EXPECT_EQ(s.seenAtLookup.Ns, vec(0, 1, 0));
    RgbMulti m = colourSample();
    s.getRay(&r, m);
    // The probe overrides only the single-colour getcol, so the second "g" shows that the
    // multi-channel lookup ends up there.
    EXPECT_EQ(s.log, "bgbg");
    s.log.clear();
    s.putRay(&r, rgb(1, 1, 1));
    // The photon is stored before it is scattered, and both come after the bump.
    EXPECT_EQ(s.log, "bsp");
}

TEST(SurfaceInterface, BackgroundRayTakesTheDirectionAndDropsPositionDerivatives) {
    Surface s;
    TestScene scene;
    Ray r = scene.ray(vec(1, 2, 3), vec(0, 1, 0), 1.0f, 0x30000 | RAYF_DIFFERENTIALS);
    // Four different vectors make a mix-up visible: those holding 1 and 3 remain as the direction
    // derivatives, those holding 2 and 4 disappear.
    r.rd = ray_diff{vec(1, 0, 0), vec(2, 0, 0), vec(0, 3, 0), vec(0, 4, 0)};
    r.bump = 0.5f;
    s.setupBackgroundRay(&r);
    EXPECT_EQ(r.hitPoint, vec(0, 1, 0));
    EXPECT_EQ(r.Ng, vec(0, 1, 0));
    EXPECT_EQ(r.N, vec(0, 1, 0));
    EXPECT_EQ(r.Ns, vec(0, 1, 0));
    EXPECT_EQ(r.bump, 0.0f);
    EXPECT_EQ(r.rd.dPdx, vec(0, 0, 0));
    EXPECT_EQ(r.rd.dPdy, vec(0, 0, 0));
    EXPECT_EQ(r.rd.dDdx, vec(1, 0, 0));
    EXPECT_EQ(r.rd.dDdy, vec(0, 3, 0));
}

// Energy grids go to a stream and come back into another object of a group.
class EnergyGridIo : public ::testing::Test {
protected:
    ShapeObject* object(TestShape& shape) { return group.addObject(&shape, &surface, nullptr, 0); }
    int io(int mode, ShapeObject* o, cext_object* s) {
        NrgHandleInfo info{mode, &group, s, o};
        return Surface::nrgHandleDefaultIo(info);
    }
    ObjectHolder group;
    Surface surface;
    TestShape a, b, c;
};

TEST_F(EnergyGridIo, GridRoundTripsThroughTheStream) {
    ShapeObject* from = object(a);
    EXPECT_EQ(io(NrgHandleInfo::opHasData, from, nullptr), 0);
    ASSERT_EQ(group.allocObjectExtras(from, 0x80, nullptr), 1);
    EnergyRecord* e = static_cast<ShapeObjectExtras*>(from->extras)->energy;
    rgb cells[6];
    for (int i = 0; i < 6; i++)
        cells[i] = rgb(i * 1.0f, i * 0.5f, -i * 0.25f);
    e->width = 3;
    e->height = 2;
    e->colours = cells;
    EXPECT_EQ(io(NrgHandleInfo::opHasData, from, nullptr), 1);

    char buf[256];
    cext_ram out(buf, sizeof buf);
    ASSERT_EQ(io(NrgHandleInfo::opWrite, from, &out), 1);
    // 81 bytes: one for the marker, four each for width and height, and three 4-byte floats for
    // each of the six cells.
    ASSERT_EQ(out.tell(), 1u + 4u + 4u + 6u * 12u);
    // Marker, then width and height high byte first.
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(std::memcmp(buf + 1, "\0\0\0\3\0\0\0\2", 8), 0);

    cext_ram in(buf, out.tell());
    // The target starts without extras, so the read itself has to allocate the energy record.
    ShapeObject* to = object(b);
    ASSERT_EQ(io(NrgHandleInfo::opRead, to, &in), 1);
    EnergyRecord* g = static_cast<ShapeObjectExtras*>(to->extras)->energy;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->width, 3);
    EXPECT_EQ(g->height, 2);
    rgb const* got = static_cast<rgb const*>(g->colours);
    for (int i = 0; i < 6; i++)
        EXPECT_TRUE(near(got[i], cells[i], 0.0f)) << i;
    EXPECT_EQ(io(7, to, &in), 0);
}

TEST_F(EnergyGridIo, BadInputIsRefused) {
    // Width and height are a valid 1 by 1, and the marker is 0 where a written grid has 1.
    char zero[9] = {0, 0, 0, 0, 1, 0, 0, 0, 1};
    cext_ram in(zero, sizeof zero);
    ShapeObject* o = object(a);
    EXPECT_EQ(io(NrgHandleInfo::opRead, o, &in), 0);
    EXPECT_EQ(o->extras, nullptr); // nothing allocated for a wrong marker

    // A grid larger than what follows in the stream, and a grid cut short.
    char huge[9] = {1, 0x7f, 0, 0, 0, 0x7f, 0, 0, 0};
    cext_ram in2(huge, sizeof huge);
    EXPECT_EQ(io(NrgHandleInfo::opRead, object(b), &in2), 0);
    // A 2 by 1 grid needs 24 bytes of cells, but only 12 follow the header.
    char shortGrid[9 + 12] = {1, 0, 0, 0, 2, 0, 0, 0, 1};
    cext_ram in3(shortGrid, sizeof shortGrid);
    EXPECT_EQ(io(NrgHandleInfo::opRead, object(c), &in3), 0);
}

TEST(SurfaceInterface, ColouredSurfaceShowsItsTextureAsLuminous) {
    ConstTexture t(rgba(0.25f, 0.5f, 1.0f, 0.1f));
    SurfaceColored s(&t);
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &s);
    EXPECT_TRUE(near(scene.trace(vec(0, 0, 1), vec(0, 0, -1)), rgb(0.25f, 0.5f, 1.0f), 0.0f));
    Ray r = scene.ray(vec(0, 0, 1), vec(0, 0, -1));
    RgbMulti m = colourSample();
    m.addChannel(mbc_luminosity);
    r.tracecol(m);
    EXPECT_TRUE(near(m.c[mbc_luminosity], rgb(0.25f, 0.5f, 1.0f), 0.0f));
    EXPECT_TRUE(near(m.c[mbc_rgb], rgb(0.25f, 0.5f, 1.0f), 0.0f));
    // The texture's alpha of 0.1 does not reach the sample; the surface counts as opaque.
    EXPECT_EQ(m.alpha, 1.0f);
}

} // namespace

/*
 * Builds small LWO2 and LWOB object files in memory, loads them and checks what the surface and
 * texture block code makes of them. Byte writers assemble sub-chunks, the two form builders wrap
 * these in a loadable one-triangle object, and Loaded keeps the loader whose surface table is then
 * inspected. Other tests skip the file and fill surfaces, blocks or scene texture lists by hand,
 * to reach the comment parser, the gradient text parsers, envelope evaluation or the mesh flags
 * directly. Expected values are mostly worked out from the bytes written, so a change to a
 * reader's scale, default or order shows up here.
 */
#include "lightwave/object/lwo2_surface.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "cext/cext_ram.h"
#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/lwo2_loader.h"
#include "lightwave/object/plugin_records.h"
#include "lightwave/object/surface_ext.h"
#include "lightwave/object/test_support/lines_stream.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "shapes/oset_render_info.h"
#include "platform/text_stream.h"
#include "script/parse_tools.h"

namespace {

// An LWO2 object of one triangle whose surfaces are the given SURF bodies (names in order S0,
// S1, ...).
std::string lwo2WithSurfaces(const std::vector<LwoBytes>& surfaceSubChunks,
                             const LwoBytes& extraChunks = LwoBytes()) {
    // The extra chunks go in ahead of the SURF chunks, which lets a test supply the envelopes its
    // surfaces refer to. TAGS names only S0 however many surfaces follow; the further ones are
    // found through the loader's surface table, not through a polygon.
    LwoBytes c;
    c.chunk("TAGS", lwoStrings({"S0"}));
    c.chunk("LAYR", lwoLayer(1, "l"));
    c.chunk("PNTS", lwoPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    c.chunk("POLS", lwoPolygons("FACE", {{0, 1, 2}}));
    c.raw(extraChunks);
    for (size_t i = 0; i < surfaceSubChunks.size(); ++i) {
        LwoBytes surf = lwoSurface("S" + std::to_string(i));
        surf.raw(surfaceSubChunks[i]);
        c.chunk("SURF", surf);
    }
    return lwoForm("LWO2", c);
}

// The older form keeps its surface names in SRFS, and its polygons count them from 1, so the 1
// after the corner list picks "Old". The SURF chunk must start with that same name before its
// sub-chunks.
std::string lwobWithSurface(const LwoBytes& subChunks) {
    LwoBytes c;
    c.chunk("SRFS", lwoStrings({"Old"}));
    c.chunk("PNTS", lwoPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    c.chunk("POLS", lwobPolygons({{{0, 1, 2}, 1}}));
    LwoBytes surf;
    surf.s0("Old").raw(subChunks);
    c.chunk("SURF", surf);
    return lwoForm("LWOB", c);
}

int loadBytes(OsLwo2Loader& loader, const std::string& bytes) {
    return loader.load(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 1);
}

// A block header sub-chunk: ordinal, then CHAN, ENAB and OPAC when given.
LwoBytes header(const char* kind, const std::string& ordinal, const char* channel, int enable = -1) {
    LwoBytes h;
    h.s0(ordinal);
    // A null channel leaves CHAN out and a negative enable leaves ENAB out, so a test can see what
    // the reader assumes when a sub-chunk is absent. An enable of 0 is written and switches the
    // block off.
    if (channel) h.sub("CHAN", LwoBytes().id(channel));
    if (enable >= 0) h.sub("ENAB", LwoBytes().u2(static_cast<uint32_t>(enable)));
    return LwoBytes().sub(kind, h);
}

LwoBytes blok(const LwoBytes& body) {
    return LwoBytes().sub("BLOK", body);
}

// Holds the loader together with its result, so the surfaces a test looks at stay reachable
// through a loader that is still alive. surface() gives null both when the load left no surface
// info and when the index is past the table, which is why tests compare it with null before going
// on.
struct Loaded {
    OsLwo2Loader loader{nullptr, nullptr};
    int result = 0;
    OsLwo2Surface* surface(uint64_t i = 0) const {
        Lwo2SurfaceInfo* info = loader.surfaceInfo();
        return info && i < info->surfaceTable.size() ? info->surfaceTable[i] : nullptr;
    }
};

void load(Loaded& l, const std::string& file) {
    l.result = loadBytes(l.loader, file);
}

// No shift, unit scale and identity axes, for envelope tests in which the object's placement must
// not influence the values.
OsetRenderInfo unitPlacement() {
    OsetRenderInfo p;
    p.position = vec(0, 0, 0);
    p.scale = vec(1, 1, 1);
    p.axes = axis::identity();
    return p;
}

} // namespace

TEST(Lwo2Surface, ASurfaceWithoutSubChunksHasTheDefaults) {
    Loaded l;
    load(l, lwo2WithSurfaces({LwoBytes()}));
    ASSERT_EQ(l.result, OsLwo2Loader::loadOk);
    const OsLwo2Surface* s = l.surface();
    ASSERT_NE(s, nullptr);
    // Indexed by channel number. The entries that are not zero are diffuse (0) at 1, glossiness
    // (3) at 0.4, refraction index (6) at 1 and bump (13) at 1; anything that reorders the channel
    // numbers has to reorder this table too.
    const float expected[OsLwo2Surface::channelCount] = {1.0f, 0, 0, 0.4f, 0, 0, 1.0f,
                                                         0,    0, 0, 0,    0, 0, 1.0f};
    for (int i = 0; i < OsLwo2Surface::channelCount; ++i) {
        EXPECT_FLOAT_EQ(s->channels[i].value, expected[i]) << "channel " << i;
        EXPECT_EQ(s->channels[i].envelope, 0);
        EXPECT_EQ(s->channels[i].bloks.count, 0);
    }
    EXPECT_EQ(s->sides, 1);
    EXPECT_EQ(s->alphaMode, 2);
    EXPECT_FLOAT_EQ(s->alphaValue, 1.0f);
    EXPECT_EQ(s->color, vec(0, 0, 0));
    EXPECT_EQ(s->smoothingAngle, 0.0f);
    EXPECT_EQ(s->blokCount(), 0u);
    EXPECT_EQ(s->lwFlags(), 0);
    EXPECT_FALSE(s->visibleOnBothSides(false));
}

TEST(Lwo2Surface, ReadsEveryLwo2SubChunk) {
    LwoBytes b;
    // The negative red is there on purpose: it must arrive as 0, while green and blue pass
    // unchanged. The 4 behind the vector is the colour's envelope index.
    b.sub("COLR", LwoBytes().vec(-0.5f, 0.2f, 0).vx(4));
    const char* channelIds[] = {"DIFF", "LUMI", "SPEC", "GLOS", "REFL", "TRAN", "RIND",
                                "TRNL", "RBLR", "TBLR", "CLRF", "CLRH", "BUMP"};
    // Jumps from 11 to 13 because no sub-chunk in the list above feeds channel 12; the additive
    // transparency check further down expects that value to remain 0.
    const int channelOf[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13};
    // Every channel gets its own value and envelope, so two swapped channels cannot pass: DIFF
    // carries 0.125 with envelope 10, LUMI 0.25 with 11, and BUMP 1.625 with 22. Multiples of
    // 0.125 are exact in a float.
    for (int i = 0; i < 13; ++i)
        b.sub(channelIds[i], LwoBytes().f4(0.125f * (i + 1)).vx(static_cast<uint32_t>(10 + i)));
    b.sub("SIDE", LwoBytes().u2(3));
    b.sub("SMAN", LwoBytes().f4(1.25f));
    b.sub("ALPH", LwoBytes().u2(1).f4(0.5f));
    b.sub("VCOL", LwoBytes().f4(0.75f).vx(9).id("RGBA").s0("paint"));
    b.sub("NORM", LwoBytes().s0("normals"));
    b.sub("CMNT", LwoBytes().s0("matte vorn(glassA,fast) end"));
    b.sub("CMAP", LwoBytes().u4(1));
    b.sub("GLOW", LwoBytes().u2(1)); // not read
    Loaded l;
    load(l, lwo2WithSurfaces({b}));
    ASSERT_EQ(l.result, OsLwo2Loader::loadOk);
    const OsLwo2Surface* s = l.surface();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->color, vec(0, 0.2f, 0));
    EXPECT_EQ(s->colorEnvelope, 4);
    for (int i = 0; i < 13; ++i) {
        EXPECT_FLOAT_EQ(s->channels[channelOf[i]].value, 0.125f * (i + 1)) << channelIds[i];
        EXPECT_EQ(s->channels[channelOf[i]].envelope, 10 + i) << channelIds[i];
    }
    EXPECT_EQ(s->channels[OsLwo2Surface::chAdditiveTransparency].value, 0.0f);
    EXPECT_EQ(s->sides, 3);
    EXPECT_FLOAT_EQ(s->smoothingAngle, 1.25f);
    EXPECT_EQ(s->alphaMode, 1);
    EXPECT_FLOAT_EQ(s->alphaValue, 0.5f);
    EXPECT_FLOAT_EQ(s->vcolOpacity, 0.75f);
    EXPECT_EQ(s->vcolEnvelope, 9);
    EXPECT_EQ(s->vcolType, lwoId("RGBA"));
    EXPECT_STREQ(s->vcolName.c_str(), "paint");
    EXPECT_STREQ(s->normalMapName.c_str(), "normals");
    // The sub-chunk body holds only the map's name, so the type stored beside it is the
    // sub-chunk's own id.
    EXPECT_EQ(s->normalMapType, lwoId("NORM"));
    EXPECT_STREQ(s->replacementName.c_str(), "glassA");
    EXPECT_STREQ(s->replacementOption.c_str(), "fast");
    // The argument true takes away the effect of transparency, as the transparency test below
    // shows, so it is the SIDE value of 3 that makes this hold.
    EXPECT_TRUE(s->visibleOnBothSides(true));
}

// readComment looks for vorn(name) or vorn(name,option) anywhere in the text. Without a closing
// bracket nothing is stored; without a comma inside the brackets only the name is. A comma with
// nothing behind it does store an option, the empty one.
TEST(Lwo2Surface, CommentsNameAReplacementOnlyThroughACompleteCall) {
    struct Case {
        const char* text;
        const char* name;
        const char* option;
    } cases[] = {
        {"vorn(abc)", "abc", "keep"}, {"vorn(abc", "old", "keep"},
        {"x, vorn(a)", "a", "keep"},  {"vorn(a) b,c", "a", "keep"}, // a comma after the call does not count
        {"vorn(n,)", "n", ""},        {"no call here", "old", "keep"},
    };
    for (const Case& c : cases) {
        OsLwo2Surface s;
        // Preset so that a field left alone can be told from one overwritten with an empty string:
        // "vorn(a)" keeps "keep", while "vorn(n,)" clears it.
        s.replacementName = "old";
        s.replacementOption = "keep";
        s.readComment(c.text);
        EXPECT_STREQ(s.replacementName.c_str(), c.name) << c.text;
        EXPECT_STREQ(s.replacementOption.c_str(), c.option) << c.text;
    }
}

TEST(Lwo2Surface, ReadsLwobSurfaceFieldsAndTheirScales) {
    LwoBytes b;
    // Colour components are bytes divided by 255, so 51 becomes 0.2. The fourth byte, 7, has no
    // effect on the colour.
    b.sub("COLR", LwoBytes().u1(255).u1(51).u1(0).u1(7));
    b.sub("FLAG", LwoBytes().u2(0x0104));
    // 256 here and 255 in LUMI must both come out as exactly 1.0, so a value one step over 255 may
    // not produce a channel above 1.
    b.sub("DIFF", LwoBytes().u2(256));
    b.sub("LUMI", LwoBytes().u2(255));
    // Only the first byte counts, giving 128/255, or about 0.502. Read as one 16-bit number these
    // bytes would be 0x8000 and far out of range.
    b.sub("SPEC", LwoBytes().u1(0x80).u1(0));
    b.sub("RIND", LwoBytes().f4(1.5f));
    b.sub("ALPH", LwoBytes().u2(3).u2(51));
    b.sub("TFLG", LwoBytes().u2(0x0002)); // before any texture: a scratch block, nothing lasts
    // A texture header such as CTEX or BTEX opens a new block for its channel, and the T
    // sub-chunks after it fill that block until the next header. The order of these lines
    // therefore decides which block receives which flags, size and image.
    b.sub("CTEX", LwoBytes().s0("Planar Image Map"));
    b.sub("TFLG", LwoBytes().u2(0x0006));
    b.sub("TSIZ", LwoBytes().vec(2, 3, 4));
    b.sub("TCTR", LwoBytes().vec(1, 0, -1));
    b.sub("TOPC", LwoBytes().f4(0.5f));
    // LWOB names image files directly instead of numbering clips, so the loader makes a still clip
    // for each TIMG here. wood.iff becomes clip 0 and bump.iff clip 1, and the blocks refer to
    // them by those zero-based indices.
    b.sub("TIMG", LwoBytes().s0("wood.iff"));
    b.sub("BTEX", LwoBytes().s0("Bumpy"));
    b.sub("TFLG", LwoBytes().u2(0x0008));
    b.sub("TIMG", LwoBytes().s0("bump.iff"));
    Loaded l;
    load(l, lwobWithSurface(b));
    ASSERT_EQ(l.result, OsLwo2Loader::loadOk);
    const OsLwo2Surface* s = l.surface();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->color, vec(1.0f, 0.2f, 0.0f));
    EXPECT_EQ(s->sides, 3);
    EXPECT_FLOAT_EQ(s->channels[OsLwo2Surface::chDiffuse].value, 1.0f);
    EXPECT_FLOAT_EQ(s->channels[OsLwo2Surface::chLuminosity].value, 1.0f);
    EXPECT_FLOAT_EQ(s->channels[OsLwo2Surface::chSpecularity].value, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(s->channels[OsLwo2Surface::chRefractionIndex].value, 1.5f);
    EXPECT_EQ(s->alphaMode, 3);
    EXPECT_FLOAT_EQ(s->alphaValue, 0.2f);
    ASSERT_EQ(s->blokCount(), 2u);
    const OsLwo2BlokElement* colour = s->blok(0);
    EXPECT_EQ(colour->channel, lwoId("COLR"));
    EXPECT_EQ(colour->kind, OsLwo2BlokElement::kindImageMap);
    EXPECT_EQ(colour->projection, OsLwo2BlokElement::projPlanar);
    EXPECT_EQ(colour->textureFlags, 6);
    EXPECT_EQ(colour->axisIndex, 1);
    EXPECT_EQ(colour->coordinateSystem, 0);
    EXPECT_EQ(colour->size, vec(2, 3, 4));
    EXPECT_EQ(colour->center, vec(1, 0, -1));
    EXPECT_FLOAT_EQ(colour->opacity, 0.5f);
    EXPECT_EQ(colour->imageIndex, 0);
    const OsLwo2BlokElement* bump = s->blok(1);
    EXPECT_EQ(bump->channel, lwoId("BUMP"));
    EXPECT_EQ(bump->axisIndex, 0);
    EXPECT_EQ(bump->coordinateSystem, 1);
    EXPECT_EQ(bump->imageIndex, 1);
    EXPECT_EQ(s->colorBloks.count, 1);
    EXPECT_EQ(s->channels[OsLwo2Surface::chBump].bloks.count, 1);
    ASSERT_EQ(l.loader.clips.count(), 2u);
    EXPECT_STREQ(l.loader.clips.at(1)->fileName.c_str(), "bump.iff");
    EXPECT_EQ(l.loader.clips.at(1)->kind, lwoId("STIL"));
}

// Only the 0x0100 bit of FLAG gives two sides; 0x0004 alone leaves 1. In TFLG the bit 0x2 picks
// axis 1 and 0x4 picks axis 2, with 0x2 winning when both are set, as 6 shows. 0x8 selects world
// coordinates and leaves the axis at 0.
TEST(Lwo2Surface, LwobFlagsAndTextureFlagsPickSidesAxisAndCoordinates) {
    struct Case {
        uint32_t flag, tflg;
        int sides, axis, world;
    } cases[] = {
        {0x0100, 0x0006, 3, 1, 0},
        {0x0004, 0x0004, 1, 2, 0},
        {0x0000, 0x0008, 1, 0, 1},
        {0x0000, 0x0001, 1, 0, 0},
    };
    for (const Case& c : cases) {
        LwoBytes b;
        // TFLG needs the DTEX header before it: without an open texture the flags would go to a
        // scratch block and blok(0) would have nothing to show.
        b.sub("FLAG", LwoBytes().u2(c.flag))
            .sub("DTEX", LwoBytes().s0("t"))
            .sub("TFLG", LwoBytes().u2(c.tflg));
        Loaded l;
        load(l, lwobWithSurface(b));
        ASSERT_EQ(l.result, OsLwo2Loader::loadOk);
        const OsLwo2Surface* s = l.surface();
        EXPECT_EQ(s->sides, c.sides) << c.flag;
        EXPECT_EQ(s->blok(0)->axisIndex, c.axis) << c.tflg;
        EXPECT_EQ(s->blok(0)->coordinateSystem, c.world) << c.tflg;
    }
}

TEST(Lwo2Blok, ReadsEveryBlockAndMappingSubChunk) {
    LwoBytes head;
    head.s0("\x80")
        .sub("CHAN", LwoBytes().id("COLR"))
        .sub("ENAB", LwoBytes().u2(1))
        .sub("NEGA", LwoBytes().u2(1));
    // The header's AXIS says 1 and the block's own AXIS, written later in the body, says 2.
    // Finding 2 at the end goes with the rule that this sub-chunk belongs to the body.
    head.sub("OPAC", LwoBytes().u2(3).f4(0.25f).vx(2)).sub("AXIS", LwoBytes().u2(1)); // AXIS here is skipped
    LwoBytes tmap;
    tmap.sub("CNTR", LwoBytes().vec(1, 2, 3).vx(0)).sub("SIZE", LwoBytes().vec(4, 5, 6).vx(7));
    tmap.sub("ROTA", LwoBytes().vec(0.5f, 0, 0).vx(0)).sub("OREF", LwoBytes().s0("Camera"));
    tmap.sub("FALL", LwoBytes().u2(0).vec(0, 0, 0)).sub("CSYS", LwoBytes().u2(1));
    LwoBytes body;
    body.sub("IMAP", head).sub("TMAP", tmap).sub("PROJ", LwoBytes().u2(3)).sub("AXIS", LwoBytes().u2(2));
    // An index this large does not fit the two-byte form of a variable-length index, which ends
    // below 0xFF00, so this also exercises the four-byte form, whose leading 0xFF must not end up
    // in the result.
    body.sub("IMAG", LwoBytes().vx(0x12345)).sub("WRAP", LwoBytes().u2(2).u2(3));
    body.sub("WRPW", LwoBytes().f4(2).vx(5)).sub("WRPH", LwoBytes().f4(3).vx(6));
    // The flags are written as 0x102 but read back as 2: the 0x100 bit is dropped while the
    // strength behind it still reads as 0.5.
    body.sub("VMAP", LwoBytes().s0("uvs")).sub("AAST", LwoBytes().u2(0x102).f4(0.5f));
    body.sub("STCK", LwoBytes().u2(1).f4(2.5f)).sub("TAMP", LwoBytes().f4(0.75f).vx(8));
    body.sub("INAM", LwoBytes().s0("Light")).sub("PIXB", LwoBytes().u2(1));
    Loaded l;
    load(l, lwo2WithSurfaces({blok(body)}));
    ASSERT_EQ(l.result, OsLwo2Loader::loadOk);
    const OsLwo2BlokElement* k = l.surface()->blok(0);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->kind, OsLwo2BlokElement::kindImageMap);
    EXPECT_STREQ(k->ordinal.c_str(), "\x80");
    EXPECT_EQ(k->channel, lwoId("COLR"));
    EXPECT_EQ(k->negative, 1);
    EXPECT_EQ(k->opacityType, 3);
    EXPECT_FLOAT_EQ(k->opacity, 0.25f);
    EXPECT_EQ(k->opacityEnvelope, 2);
    EXPECT_EQ(k->center, vec(1, 2, 3));
    EXPECT_EQ(k->size, vec(4, 5, 6));
    EXPECT_EQ(k->sizeEnvelope, 7);
    EXPECT_EQ(k->rotation, vec(0.5f, 0, 0));
    EXPECT_STREQ(k->referenceObject.c_str(), "Camera");
    EXPECT_EQ(k->coordinateSystem, 1);
    EXPECT_EQ(k->projection, OsLwo2BlokElement::projCubic);
    EXPECT_EQ(k->axisIndex, 2);
    EXPECT_EQ(k->imageIndex, 0x12345);
    EXPECT_EQ(k->widthWrapMode, 2);
    EXPECT_EQ(k->heightWrapMode, 3);
    EXPECT_FLOAT_EQ(k->widthWrapAmount, 2);
    EXPECT_EQ(k->widthWrapEnvelope, 5);
    EXPECT_FLOAT_EQ(k->heightWrapAmount, 3);
    EXPECT_EQ(k->heightWrapEnvelope, 6);
    EXPECT_STREQ(k->uvMapName.c_str(), "uvs");
    EXPECT_EQ(k->aaFlags, 2);
    EXPECT_FLOAT_EQ(k->aaStrength, 0.5f);
    EXPECT_EQ(k->stickFlag, 1);
    EXPECT_FLOAT_EQ(k->stickTime, 2.5f);
    EXPECT_FLOAT_EQ(k->amplitude, 0.75f);
    EXPECT_EQ(k->amplitudeEnvelope, 8);
    EXPECT_STREQ(k->itemName.c_str(), "Light");
    EXPECT_EQ(k->owner, l.surface());
    // Reading the block is not enough; it is also filed in the colour list, because it is enabled
    // and its CHAN is COLR.
    EXPECT_EQ(l.surface()->colorBloks.count, 1);
}

TEST(Lwo2Blok, ChannelListsHoldOnlyEnabledBlocksOfTheirChannelInOrdinalOrder) {
    LwoBytes surf;
    // Three DIFF blocks in the file order 0x81, 0x80 0x80, 0x80.
    for (const char* ordinal : {"\x81", "\x80\x80", "\x80"}) {
        LwoBytes body = header("IMAP", ordinal, "DIFF");
        body.sub("IMAG",
                 LwoBytes().vx(static_cast<uint32_t>(std::string(ordinal).size() * 10 + (ordinal[0] & 1))));
        surf.raw(blok(body));
    }
    surf.raw(blok(header("PROC", "\x80", nullptr)));   // no CHAN: channel 0, in no list
    surf.raw(blok(header("GRAD", "\x80", "LUMI", 0))); // disabled
    surf.raw(blok(header("IMAP", "\x80", "CMAP")));    // the clip map list
    LwoBytes sphere = header("IMAP", "\x80", "SPEC");
    // A spherical projection with both wrap modes 0 is given mode 1 in each direction. PROJ comes
    // first here and WRAP comes first in the cylindrical block below, so the adjustment may not
    // depend on the order of the two sub-chunks.
    sphere.sub("PROJ", LwoBytes().u2(2)).sub("WRAP", LwoBytes().u2(0).u2(0));
    surf.raw(blok(sphere));
    LwoBytes tube = header("IMAP", "\x80", "REFL");
    // A cylinder closes on itself only around its width, so the width mode turns from 0 to 1 and
    // the height mode stays 0.
    tube.sub("WRAP", LwoBytes().u2(0).u2(0)).sub("PROJ", LwoBytes().u2(1));
    surf.raw(blok(tube));
    Loaded l;
    load(l, lwo2WithSurfaces({surf}));
    ASSERT_EQ(l.result, OsLwo2Loader::loadOk);
    const OsLwo2Surface* s = l.surface();
    // Three DIFF blocks plus PROC, GRAD, the clip map, SPEC and REFL. Blocks that are disabled or
    // have no channel still count here; they are only kept out of the channel lists.
    EXPECT_EQ(s->blokCount(), 8u);
    const OsLwo2Bloks& diffuse = s->channels[OsLwo2Surface::chDiffuse].bloks;
    ASSERT_EQ(diffuse.count, 3);
    // Ordinals sort byte by byte, and a string that is the beginning of another comes first: 0x80,
    // then 0x80 0x80, then 0x81. The comparison has to treat bytes as unsigned, as strcmp does, or
    // the terminating zero would sort after 0x80.
    EXPECT_STREQ(diffuse.blocks[0]->ordinal.c_str(), "\x80");
    EXPECT_STREQ(diffuse.blocks[1]->ordinal.c_str(), "\x80\x80");
    EXPECT_STREQ(diffuse.blocks[2]->ordinal.c_str(), "\x81");
    EXPECT_EQ(s->blok(3)->channel, 0);
    EXPECT_EQ(s->blok(3)->kind, OsLwo2BlokElement::kindProcedural);
    EXPECT_EQ(s->channels[OsLwo2Surface::chLuminosity].bloks.count, 0);
    EXPECT_EQ(s->blok(4)->kind, OsLwo2BlokElement::kindGradient);
    EXPECT_EQ(s->further[OsLwo2Surface::furtherClipMap].count, 1);
    const OsLwo2Bloks& spec = s->channels[OsLwo2Surface::chSpecularity].bloks;
    ASSERT_EQ(spec.count, 1);
    EXPECT_EQ(spec.blocks[0]->widthWrapMode, 1);
    EXPECT_EQ(spec.blocks[0]->heightWrapMode, 1);
    const OsLwo2Bloks& refl = s->channels[OsLwo2Surface::chReflection].bloks;
    ASSERT_EQ(refl.count, 1);
    EXPECT_EQ(refl.blocks[0]->widthWrapMode, 1);
    EXPECT_EQ(refl.blocks[0]->heightWrapMode, 0);
    // Adding up the lists also catches a block filed twice or under a wrong channel, which the
    // separate counts above could miss.
    int listed = s->colorBloks.count;
    for (const OsLwo2Channel& c : s->channels)
        listed += c.bloks.count;
    EXPECT_EQ(listed, 5); // three DIFF, SPEC, REFL; the clip map is in its further list
}

TEST(Lwo2Blok, GradientKeysKeepColourOnlyInColourChannelsAndTakeTheirShapes) {
    for (const char* channel : {"COLR", "DIFF"}) {
        LwoBytes body = header("GRAD", "\x80", channel);
        body.sub("IKEY", LwoBytes().u2(2)); // before any key: nothing
        body.sub("PNAM", LwoBytes().s0("Slope"));
        LwoBytes keys;
        // A key is five floats: its time, then red, green, blue and alpha. The three keys take 60
        // bytes, and the two bytes put after them are too few for another key and must be ignored
        // without failing the load.
        keys.f4(0.5f).f4(1).f4(0.5f).f4(0.25f).f4(1);
        keys.f4(0.75f).f4(0).f4(0).f4(0).f4(0.5f);
        keys.f4(1.0f).f4(2).f4(2).f4(2).f4(1);
        keys.u2(0xABCD); // a remainder shorter than a key
        body.sub("FKEY", keys);
        body.sub("IKEY", LwoBytes().u2(0).u2(1).u2(2));
        Loaded l;
        load(l, lwo2WithSurfaces({blok(body)}));
        ASSERT_EQ(l.result, OsLwo2Loader::loadOk) << channel;
        const OsLwo2BlokElement* k = l.surface()->blok(0);
        EXPECT_EQ(k->gradientInput, 2);
        ASSERT_NE(k->gradient, nullptr);
        const bool colour = std::string(channel) == "COLR";
        // Outside a colour channel the three colour parts are replaced by 1, so for DIFF the first
        // key reads 1, 1, 1, 1 instead of 1, 0.5, 0.25, 1. The fourth part is taken from the file
        // in both cases.
        const float expected[4] = {1, colour ? 0.5f : 1.0f, colour ? 0.25f : 1.0f, 1};
        const int shapes[3] = {EnvelopeKey::shapeLinear, EnvelopeKey::shapeTcb, EnvelopeKey::shapeStepped};
        for (int ch = 0; ch < 4; ++ch) {
            const EnvelopeCore* core = k->gradient->channel(ch);
            ASSERT_EQ(core->count, 3) << channel;
            EXPECT_FLOAT_EQ(core->first->time, 0.5f);
            EXPECT_FLOAT_EQ(core->first->value, expected[ch]) << channel << " channel " << ch;
            int i = 0;
            // The codes 0, 1 and 2 in IKEY go to the keys in file order, and all four envelopes of
            // the gradient must carry the same shape for the same key.
            for (const EnvelopeKey* key = core->first; key; key = key->next, ++i)
                EXPECT_EQ(key->shape, shapes[i]) << channel << " key " << i;
        }
    }
}

TEST(Lwo2Blok, SceneFilesWriteGradientKeysAsText) {
    BasicParseTools tools;
    for (int colour : {1, 0}) {
        OsLwo2BlokElement b;
        b.channel = colour ? lwoId("COLR") : lwoId("DIFF");
        const char* text = "0.5 1 0.5 0.25 1  0.75 0 0 0 0.5 end";
        // Keys are read five numbers at a time until something that is not a number turns up. The
        // caller's pointer moves along and stops at "end", so the scene parser can go on from
        // there.
        ASSERT_TRUE(OsLwo2Loader::parse_fkeys(&b, &text, tools));
        EXPECT_STREQ(text, "end");
        ASSERT_NE(b.gradient, nullptr);
        const EnvelopeCore* green = b.gradient->channel(1);
        ASSERT_EQ(green->count, 2);
        EXPECT_FLOAT_EQ(green->first->time, 0.5f);
        // The same colour rule as for the binary keys: green keeps its 0.5 for COLR and becomes 1
        // for DIFF, while the last key's alpha of 0.5 survives for both.
        EXPECT_FLOAT_EQ(green->first->value, colour ? 0.5f : 1.0f);
        EXPECT_FLOAT_EQ(b.gradient->channel(3)->last->value, 0.5f);
        // Shapes for the keys in order; a third code finds no key left.
        const char* shapes = "2 0 1 rest";
        OsLwo2Loader::parse_ikeys(&b, &shapes, tools);
        EXPECT_EQ(green->first->shape, EnvelopeKey::shapeStepped);
        EXPECT_EQ(green->last->shape, EnvelopeKey::shapeLinear);
        // One code sets the shape in the key's other envelopes too, so red's first key is stepped
        // just as green's is.
        EXPECT_EQ(b.gradient->channel(0)->first->shape, EnvelopeKey::shapeStepped);
    }
    // Shapes before any key change nothing.
    OsLwo2BlokElement none;
    const char* shapes = "2 0";
    OsLwo2Loader::parse_ikeys(&none, &shapes, tools);
    EXPECT_EQ(none.gradient, nullptr);
}

TEST(Lwo2Blok, GradientInputNamesAreExact) {
    // The position in this table is the number stored as gradientInput, so "Slope" is 2 and "X
    // Distance to Pivot Point" is 11, numbers that other tests here use directly. Entries must not
    // be reordered.
    const char* names[] = {"Previous Layer",
                           "Bump",
                           "Slope",
                           "Incidence Angle",
                           "Light Incidence",
                           "Distance to Camera",
                           "Distance to Object",
                           "X Distance to Object",
                           "Y Distance to Object",
                           "Z Distance to Object",
                           "Distance to Pivot Point",
                           "X Distance to Pivot Point",
                           "Y Distance to Pivot Point",
                           "Z Distance to Pivot Point",
                           "Weight Map",
                           "Surface Thickness"};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(OsLwo2Loader::string2pnam(names[i]), i) << names[i];
    // Matching takes account of case and of trailing spaces. An unknown or empty name yields -1,
    // which cannot be mistaken for input 0, "Previous Layer".
    EXPECT_EQ(OsLwo2Loader::string2pnam("slope"), -1);
    EXPECT_EQ(OsLwo2Loader::string2pnam("Slope "), -1);
    EXPECT_EQ(OsLwo2Loader::string2pnam(""), -1);
}

TEST(Lwo2Blok, TheFirstPluginRecordOfAKindForASurfaceWins) {
    // Saves a record into a memory stream and returns the raw bytes. The string is built with an
    // explicit length because the binary data may contain zero bytes, at which a C string would
    // end.
    auto recordBytes = [](double desaturate) {
        GIDesaturateData r;
        r.desaturate.value = desaturate;
        cext_ram s(nullptr, 0);
        r.save(&s);
        return std::string(reinterpret_cast<const char*>(s.data), s.dataLength);
    };
    LwoBytes surf;
    // Both blocks carry the same kind of record for the same surface, with 0.25 first. The value
    // must remain 0.25 afterwards, so the second record neither replaces the first nor adds to the
    // holder's count.
    for (double d : {0.25, 0.75}) {
        LwoBytes body = header("SHDR", "\x80", "COLR");
        body.sub("FUNC", LwoBytes().s0("Vorn3IndirectRays").raw(recordBytes(d)));
        surf.raw(blok(body));
    }
    LwoBytes unknown = header("SHDR", "\x81", "COLR");
    unknown.sub("FUNC", LwoBytes().s0("SomeoneElses").u4(0));
    surf.raw(blok(unknown));
    // The holder and the trace are declared before the loader, which only gets pointers to them,
    // so they are destroyed after it.
    SurfaceExtHolder holder;
    Lines trace;
    Loaded l;
    l.loader.extHolder = &holder;
    l.loader.log = &trace;
    load(l, lwo2WithSurfaces({surf, surf}));
    ASSERT_EQ(l.result, OsLwo2Loader::loadOk);
    EXPECT_EQ(holder.count(SurfaceExtLinkable::typeGiDesaturate), 2u); // one for each surface
    for (uint64_t i = 0; i < 2; ++i) {
        const OsLwo2Surface* s = l.surface(i);
        ASSERT_NE(s->indirectRays, nullptr);
        // A record is tied to its surface by extKey and not by the surface's address; the next
        // test shows why the address would not do.
        EXPECT_EQ(s->indirectRays->owner, s->extKey);
        EXPECT_DOUBLE_EQ(s->indirectRays->desaturate.value, 0.25);
        EXPECT_STREQ(s->blok(0)->functionName.c_str(), "Vorn3IndirectRays");
    }
    // A shader name nobody knows is reported in the log and skipped; the load itself still
    // succeeds.
    EXPECT_NE(trace.text.find(" unrecognized shader"), std::string::npos);

    // Without a holder the plug-in data is not read.
    Lines quiet;
    Loaded bare;
    bare.loader.log = &quiet;
    load(bare, lwo2WithSurfaces({surf}));
    ASSERT_EQ(bare.result, OsLwo2Loader::loadOk);
    EXPECT_EQ(bare.surface()->indirectRays, nullptr);
    EXPECT_NE(quiet.text.find(" disabled"), std::string::npos);
}

// A plug-in data record stays with the surface it was read for. A surface made where a freed one
// lay (the allocator hands freed places out again) finds none of the freed one's records; after
// the holder's reset (what a scene's reset does to it) a surface that lived on finds nothing, and
// the object read again gets records of its own, with the file's values.
TEST(Lwo2Blok, APluginRecordStaysWithTheSurfaceItWasReadFor) {
    SurfaceExtHolder holder;
    // Raw storage for one surface, so that placement new can build two surfaces one after the
    // other at exactly the same address. Nothing frees them automatically, hence the explicit
    // destructor calls.
    alignas(OsLwo2Surface) unsigned char place[sizeof(OsLwo2Surface)];
    auto* freed = new (place) OsLwo2Surface;
    auto* record = new GIDesaturateData(&holder);
    holder.add(freed->extKey, record, SurfaceExtLinkable::typeGiDesaturate);
    // Fetches the surface's record pointers from the holder by key. The first call proves that the
    // record can be found, so the null after the second one really comes from the new surface
    // having another key.
    freed->getSurfaceExtenstions(&holder, 0, freed->extKey);
    EXPECT_EQ(freed->indirectRays, record);
    freed->~OsLwo2Surface();
    auto* later = new (place) OsLwo2Surface;
    later->getSurfaceExtenstions(&holder, 0, later->extKey);
    EXPECT_EQ(later->indirectRays, nullptr);
    EXPECT_EQ(holder.find(later->extKey, SurfaceExtLinkable::typeGiDesaturate), nullptr);
    later->~OsLwo2Surface();
    // Empties the holder before the second half, which uses it again; a leftover record would
    // upset the final count of 1.
    holder.free();

    GIDesaturateData saved;
    saved.desaturate.value = 0.25;
    cext_ram bytes(nullptr, 0);
    saved.save(&bytes);
    LwoBytes body = header("SHDR", "\x80", "COLR");
    body.sub("FUNC", LwoBytes()
                         .s0("Vorn3IndirectRays")
                         .raw(std::string(reinterpret_cast<const char*>(bytes.data), bytes.dataLength)));
    const std::string object = lwo2WithSurfaces({blok(body)});
    Loaded lives;
    lives.loader.extHolder = &holder;
    load(lives, object);
    ASSERT_EQ(lives.result, OsLwo2Loader::loadOk);
    const OsLwo2Surface* kept = lives.surface();
    ASSERT_NE(kept->indirectRays, nullptr);
    // The first loader and its surface are still alive here, as when a scene is reset around a
    // surface that lives on. From now on its key must find nothing.
    holder.free();
    EXPECT_EQ(holder.find(kept->extKey, SurfaceExtLinkable::typeGiDesaturate), nullptr);
    // A second loader reads the same bytes. Its surface has to get a record of its own under its
    // own key, and the count of 1 shows that nothing came back for the surface that lived on.
    Loaded again;
    again.loader.extHolder = &holder;
    load(again, object);
    ASSERT_EQ(again.result, OsLwo2Loader::loadOk);
    const OsLwo2Surface* fresh = again.surface();
    ASSERT_NE(fresh->indirectRays, nullptr);
    EXPECT_EQ(fresh->indirectRays->owner, fresh->extKey);
    EXPECT_DOUBLE_EQ(fresh->indirectRays->desaturate.value, 0.25);
    EXPECT_EQ(holder.count(SurfaceExtLinkable::typeGiDesaturate), 1u);
}

TEST(Lwo2Surface, TransparencyAndUvBlocksDecideSidesAndFlags) {
    LwoBytes tran = header("IMAP", "\x80", "TRAN");
    LwoBytes uv = header("IMAP", "\x80", "COLR");
    uv.sub("PROJ", LwoBytes().u2(5));
    LwoBytes disabledUv = header("IMAP", "\x80", "COLR", 0);
    disabledUv.sub("PROJ", LwoBytes().u2(5));
    Loaded l;
    // Four surfaces: a transparency texture without any transparency value, an enabled UV
    // projection, the same one disabled, and a plain transparency of 0.5 without a texture.
    load(l, lwo2WithSurfaces(
                {blok(tran), blok(uv), blok(disabledUv), LwoBytes().sub("TRAN", LwoBytes().f4(0.5f).vx(0))}));
    ASSERT_EQ(l.result, OsLwo2Loader::loadOk);
    EXPECT_TRUE(l.surface(0)->visibleOnBothSides(false));
    // With the argument true, transparency alone no longer opens the back side; only the number of
    // sides can do that.
    EXPECT_FALSE(l.surface(0)->visibleOnBothSides(true));
    EXPECT_EQ(l.surface(0)->lwFlags(), 0);
    EXPECT_FALSE(l.surface(1)->visibleOnBothSides(false));
    EXPECT_EQ(l.surface(1)->lwFlags(), 0x20000);
    EXPECT_EQ(l.surface(2)->lwFlags(), 0); // a disabled block is in no list
    EXPECT_TRUE(l.surface(3)->visibleOnBothSides(false));
    OsLwo2Surface host;
    // A negative count marks a handle instead of a list of blocks, so code that walks these lists
    // must not use it as a length. It raises the same flag as a UV projection.
    host.further[4].count = -2; // a host node texture handle
    EXPECT_EQ(host.lwFlags(), 0x20000);
}

// Blocks that read the hit triangle's corners in a vertex map make the surface's triangles carry
// their number, as UV projections do: weight-map gradients and vertex colours. Other gradients
// read no map.
TEST(Lwo2Surface, WeightGradientsAndVertexColoursNeedTheTriangleNumbers) {
    LwoBytes weight = header("GRAD", "\x80", "COLR");
    // The flag comes from the gradient's input and not from its being a gradient: the slope block
    // below has the same kind and channel and leaves the flag clear.
    weight.sub("PNAM", LwoBytes().s0("Weight Map")).sub("INAM", LwoBytes().s0("w"));
    LwoBytes slope = header("GRAD", "\x80", "COLR");
    slope.sub("PNAM", LwoBytes().s0("Slope"));
    const LwoBytes paint = LwoBytes().sub("VCOL", LwoBytes().f4(1.0f).vx(0).id("RGB ").s0("paint"));
    Loaded l;
    load(l, lwo2WithSurfaces({blok(weight), blok(slope), paint}));
    ASSERT_EQ(l.result, OsLwo2Loader::loadOk);
    EXPECT_EQ(l.surface(0)->lwFlags(), 0x20000);
    EXPECT_EQ(l.surface(1)->lwFlags(), 0);
    EXPECT_EQ(l.surface(2)->lwFlags(), 0x20000);
}

TEST(Lwo2Surface, EnvelopesDriveTheirValuesAndMissingOnesKeepTheFile) {
    // Envelopes 4, 5, 6 hold constant 0.1, 0.2, 0.3; 7 holds 0.9; 8 a ramp from 0 at t=0 to 2 at t=1.
    LwoBytes envs;
    auto constant = [&](uint32_t index, float v) {
        // A single key at time 0 makes the envelope hold its value at whatever time it is asked
        // for.
        envs.chunk("ENVL", LwoBytes().vx(index).sub("KEY ", LwoBytes().f4(0).f4(v)));
    };
    constant(4, 0.1f);
    constant(5, 0.2f);
    constant(6, 0.3f);
    constant(7, 0.9f);
    envs.chunk("ENVL", LwoBytes()
                           .vx(8)
                           .sub("KEY ", LwoBytes().f4(0).f4(0))
                           .sub("KEY ", LwoBytes().f4(1).f4(2))
                           .sub("SPAN", LwoBytes().id("LINE")));
    LwoBytes surf;
    // A vector's index names the first of three envelopes in a row, so 4 drives red, 5 green and 6
    // blue. The block's centre below uses the same rule for x, y and z.
    surf.sub("COLR", LwoBytes().vec(1, 1, 1).vx(4));
    surf.sub("DIFF", LwoBytes().f4(0.5f).vx(7));
    surf.sub("SPEC", LwoBytes().f4(0.6f).vx(99)); // no such envelope: the file value stays
    LwoBytes body = header("IMAP", "\x80", "COLR");
    body.sub(
        "TMAP",
        LwoBytes().sub("CNTR", LwoBytes().vec(5, 5, 5).vx(4)).sub("SIZE", LwoBytes().vec(1, 1, 1).vx(0)));
    body.sub("TAMP", LwoBytes().f4(3).vx(8));
    surf.raw(blok(body));
    Loaded l;
    // The second surface uses index 0, which means no envelope, so its colour must come through
    // the evaluation unchanged.
    load(l, lwo2WithSurfaces({surf, LwoBytes().sub("COLR", LwoBytes().vec(0.5f, 0.5f, 0.5f).vx(0))}, envs));
    ASSERT_EQ(l.result, OsLwo2Loader::loadOk);
    Lwo2SurfaceInfo* info = l.loader.surfaceInfo();
    // Evaluation overwrites the values read from the file. At 0.25 the ramp of envelope 8 gives 0
    // + 2 * 0.25 = 0.5, which replaces the amplitude of 3.
    info->countEnvelope(0.25f, unitPlacement(), nullptr);
    const OsLwo2Surface* s = l.surface(0);
    EXPECT_FLOAT_EQ(s->color.x, 0.1f);
    EXPECT_FLOAT_EQ(s->color.y, 0.2f);
    EXPECT_FLOAT_EQ(s->color.z, 0.3f);
    EXPECT_FLOAT_EQ(s->channels[OsLwo2Surface::chDiffuse].value, 0.9f);
    EXPECT_FLOAT_EQ(s->channels[OsLwo2Surface::chSpecularity].value, 0.6f);
    const OsLwo2BlokElement* k = s->blok(0);
    EXPECT_FLOAT_EQ(k->center.x, 0.1f);
    EXPECT_FLOAT_EQ(k->center.z, 0.3f);
    EXPECT_FLOAT_EQ(k->amplitude, 0.5f); // the linear ramp at a quarter
    EXPECT_EQ(l.surface(1)->color, vec(0.5f, 0.5f, 0.5f));
}

TEST(Lwo2Blok, PivotDistanceGradientsMeasureFromTheObjectsPlacement) {
    OsLwo2Surface s;
    OsLwo2BlokElement* k = s.allocBlok();
    ASSERT_NE(k, nullptr);
    // 11 is the X distance to the pivot point, one of the inputs that need the object's position
    // and axes. The call fills them in although the surface info is empty and there are no
    // envelopes at all.
    k->gradientInput = 11;
    OsetRenderInfo p;
    p.position = vec(1, 2, 3);
    p.scale = vec(2, 3, 4);
    p.axes = axis(vec(0, 1, 0), vec(-1, 0, 0), vec(0, 0, 1));
    Lwo2SurfaceInfo info;
    k->countEnvelopes(0.0f, info, p, nullptr);
    EXPECT_EQ(k->refPosition, vec(1, 2, 3));
    // Each row is an axis of the object multiplied by that axis's scale: (0,1,0) by 2, (-1,0,0) by
    // 3 and (0,0,1) by 4. Unequal factors reveal a scale applied to the wrong row.
    EXPECT_EQ(k->refTransform.r[0], vec(0, 2, 0));
    EXPECT_EQ(k->refTransform.r[1], vec(-3, 0, 0));
    EXPECT_EQ(k->refTransform.r[2], vec(0, 0, 4));
    k->gradientInput = 2; // any other input: no reference
    // The same block is evaluated again, so the position left by the first call has to be cleared
    // and not merely left unset.
    k->countEnvelopes(0.0f, info, p, nullptr);
    EXPECT_EQ(k->refPosition, vec(0, 0, 0));
}

TEST(Lwo2Surface, HostileSurfaceAndBlockSubChunksLoadNothing) {
    struct Case {
        const char* what;
        LwoBytes surf;
    };
    // Writes a sub-chunk whose length field claims more than its body holds. The DIFF body, for
    // example, is 6 bytes (a float and a two-byte index) but claims 200, so the reader has to
    // check the claim against the enclosing chunk.
    auto cut = [](const char* id, const LwoBytes& body, uint32_t claimed) {
        return LwoBytes().id(id).u2(claimed).raw(body);
    };
    std::vector<Case> cases;
    cases.push_back({"surface sub-chunk past its chunk", cut("DIFF", LwoBytes().f4(1).vx(0), 200)});
    cases.push_back({"colour cut short", LwoBytes().sub("COLR", LwoBytes().f4(1).f4(1))});
    cases.push_back({"block sub-chunk past its block", blok(cut("PROJ", LwoBytes().u2(1), 40))});
    cases.push_back(
        {"header sub-chunk past its header",
         blok(LwoBytes().sub("IMAP", LwoBytes().s0("\x80").raw(cut("CHAN", LwoBytes().id("COLR"), 30))))});
    cases.push_back({"mapping sub-chunk past its mapping",
                     blok(LwoBytes().sub("TMAP", cut("CNTR", LwoBytes().vec(0, 0, 0).vx(0), 99)))});
    cases.push_back({"unterminated ordinal", blok(LwoBytes().sub("IMAP", LwoBytes().u1(0x80).u1(0x81)))});
    cases.push_back({"opacity cut short",
                     blok(LwoBytes().sub("IMAP", LwoBytes().s0("\x80").sub("OPAC", LwoBytes().u2(0))))});
    cases.push_back({"wrap cut short", blok(LwoBytes().sub("WRAP", LwoBytes().u2(1)))});
    cases.push_back({"unterminated function name", blok(LwoBytes().sub("FUNC", LwoBytes().u1('a').u1('b')))});
    for (Case& c : cases) {
        Lines messages;
        Loaded l;
        l.loader.messages = &messages;
        load(l, lwo2WithSurfaces({c.surf}));
        // A bad length or a missing terminator fails the whole load: the result is negative, no
        // surface info remains, and the mesh is either absent or without polygons. A half-read
        // surface must never be handed out.
        EXPECT_LT(l.result, 0) << c.what;
        EXPECT_EQ(l.loader.surfaceInfo(), nullptr) << c.what;
        EXPECT_EQ(l.loader.getMesh() ? l.loader.getMesh()->polyCount : 0u, 0u) << c.what;
        // rfind with start 0 can only match at the very beginning, so this checks that the message
        // starts with the error mark.
        EXPECT_EQ(messages.text.rfind("!!! ", 0), 0u) << c.what << ": " << messages.text;
    }
    // LWOB: a texture sub-chunk cut short after a header.
    Lines messages;
    Loaded l;
    l.loader.messages = &messages;
    // TSIZ holds 4 of the 12 bytes of a vector. The header before it matters, since it makes the
    // failure occur while a real texture block is being filled.
    load(l, lwobWithSurface(LwoBytes().sub("CTEX", LwoBytes().s0("t")).sub("TSIZ", LwoBytes().f4(1))));
    EXPECT_LT(l.result, 0);
    EXPECT_EQ(messages.text.rfind("!!! ", 0), 0u);
}

TEST(Lwo2Surface, DeeplyNestedBlocksAreReadOneLevelDeepAndCostTheirSize) {
    // Blocks inside blocks inside blocks: only the outer one is a block, the rest is skipped.
    LwoBytes inner = header("IMAP", "\x80", "COLR");
    // Each round adds 6 bytes, a four-byte id and a two-byte length. From 18 bytes the 2000 rounds
    // lead to 12018, and the size limit keeps the result within what a 16-bit length can express
    // should the depth be raised.
    for (int depth = 0; depth < 2000 && inner.b.size() < 60000; ++depth)
        inner = LwoBytes().sub("BLOK", inner);
    Loaded l;
    load(l, lwo2WithSurfaces({blok(inner)}));
    ASSERT_EQ(l.result, OsLwo2Loader::loadOk);
    EXPECT_EQ(l.surface()->blokCount(), 1u);
    EXPECT_EQ(l.surface()->colorBloks.count, 0); // its header was never reached
}

TEST(Lwo2Surface, FillsMeshSurfaceSlots) {
    struct Case {
        const char* what;
        float smoothing;
        int sides;
        float transparency;
        int projection;
        int visible; // -1: no surface options
        bool air;
        float cosine;
        uint32_t flags;
    } cases[] = {
        {"plain", 0.0f, 1, 0, 0, -1, false, 1.0f, 0},
        {"smoothed", 1.0f, 1, 0, 0, -1, false, std::cos(1.0f), 0},
        {"double sided", 0.0f, 3, 0, 0, -1, true, 1.0f, 0x20},
        {"transparent", 0.0f, 1, 0.5f, 0, -1, false, 1.0f, 0x20},
        {"transparent air", 0.0f, 1, 0.5f, 0, -1, true, 1.0f, 0},
        {"uv", 0.0f, 1, 0, 5, -1, false, 1.0f, 0x2},
        {"hidden", 0.0f, 1, 0, 0, 0, false, 1.0f, 0x10},
        {"visible", 0.0f, 1, 0, 0, 1, false, 1.0f, 0},
    };
    for (const Case& c : cases) {
        OsLwo2Surface s;
        s.smoothingAngle = c.smoothing;
        s.sides = static_cast<int16_t>(c.sides);
        s.channels[OsLwo2Surface::chTransparency].value = c.transparency;
        OsLwo2BlokElement* b = s.allocBlok();
        b->channel = lwoId("COLR");
        b->projection = static_cast<int16_t>(c.projection);
        // Sorts the hand-made block into its channel list, a step the loader does for surfaces
        // from a file. It must come after the channel is set, since the channel decides the list,
        // and before the flags are asked for.
        ASSERT_TRUE(s.loadBloks());
        SurfaceOptionsData options;
        // -1 leaves surfaceOptions null, so those rows cover surfaces without an options record.
        // With one, a visible value of 0 sets 0x10 and 1 sets nothing.
        if (c.visible >= 0) {
            options.visible.value = c.visible;
            s.surfaceOptions = &options;
        }
        Mesh::TagInfo tag;
        s.toMeshTagInfo(&tag, c.air, nullptr);
        EXPECT_FLOAT_EQ(tag.smoothingCos, c.cosine) << c.what;
        EXPECT_EQ(tag.flags, c.flags) << c.what;
    }
}

TEST(Lwo2Blok, SceneTextureBlocksKeepTheEnabledOnesInLayerOrderWhenAllHaveOrdinals) {
    // Added in falling order, so a list that was not sorted would fail. The disabled block gets
    // the ordinal 0x7f, which would place it first if init() let it in.
    OsLwo2TextureBloks t;
    for (const char* ordinal : {"\x82", "\x81", "\x80"})
        t.add()->ordinal = ordinal;
    t.add()->enable = 0;
    t.list[3]->ordinal = "\x7f";
    ASSERT_TRUE(t.init());
    ASSERT_EQ(t.count, 3);
    EXPECT_STREQ(t.enabled[0]->ordinal.c_str(), "\x80");
    EXPECT_STREQ(t.enabled[2]->ordinal.c_str(), "\x82");
    EXPECT_EQ(t.flags(), 0);
    t.list[3]->projection = OsLwo2BlokElement::projUv; // disabled blocks count for the flags
    EXPECT_EQ(t.flags(), 0x20000);
    // One enabled block without an ordinal: list order stays.
    t.list[1]->ordinal.free();
    // init() has to run again after an ordinal or an enable changes, as it rebuilds the enabled
    // array. With one ordinal missing there is no full order to sort by, so the blocks stay as
    // they were added: 0x82 first and 0x80 last.
    ASSERT_TRUE(t.init());
    EXPECT_EQ(t.enabled[0], t.list[0].get());
    EXPECT_EQ(t.enabled[2], t.list[2].get());
}

#include "shading/standard_texture_node.h"

#include <gtest/gtest.h>

#include "bitmap/bitmap_types.h"
#include "bitmap/test_support/one_bitmap_entry.h"
#include "scene/os_base.h"
#include "scene/vmap_kinds.h"
#include "render/settings_snapshots.h"
#include "render/wsettings.h"
#include "scene/object_holder.h"
#include "shading/shader_compile_context.h"
#include "shading/test_support/borrowed_vmap.h"
#include "shading/test_support/same_kind.h"
#include "shading/texture.h"
#include "shading/texture_bitmap.h"
#include "shading/texture_corners.h"
#include "shading/tone_mapper_nodes.h"

namespace {

// A context whose group has one static vertex map of colours, "rgb".
class VmapContext : public MShaderCompileContextWithHolder {
public:
    using MShaderCompileContextWithHolder::MShaderCompileContextWithHolder;
    VmapNDim const* findStaticVmap(char const* name, int) const override {
        return std::string(name) == "rgb" ? &colours : nullptr;
    }
    float values[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    BorrowedVmap colours{3, 3, 1, values};
};

class StandardTexture : public ::testing::Test {
protected:
    StandardTexture() : config(settings), entry(makeImage()) {}
    static Bitmap* makeImage() {
        auto* b = new BitmapFloatRGB;
        b->alloc(4, 4);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                b->putcol(x, y, rgb(0.25f * x, 0.25f * y, 0.5f));
        return b;
    }
    // A gamma tone mapper that squares (one use held by the caller).
    static MToneMapperSingle* squaringTone() {
        MToneMapDescription square;
        square.kind = MToneMapDescription::kindGamma;
        square.a = 1.0f;
        square.b = 2.0f;
        auto* tone = new MToneMapperSingle(square);
        tone->addUse();
        return tone;
    }
    // A node showing the image through a rect mapping in the plane z = 0.
    MStandardTexture* imageNode() {
        auto* t = new MStandardTexture;
        t->addUse();
        t->setBitmap(held);
        MMapping m;
        m.kind = MMapping::kindRect;
        t->setMapping(m);
        return t;
    }

    wsettings settings;
    OsMeshConfig config;
    OneBitmapEntry entry;
    SharedLinkAuto<Bitmap> held = entry.link();
    VmapContext ctx{config, 0};
};

// The sources in their order: an image through a mapping, a vertex colour map, the solid colour,
// and with none of them the error texture.
TEST_F(StandardTexture, SourcesInOrderOfPreference) {
    MStandardTexture none;
    TextureError error;
    EXPECT_TRUE(sameKind(ctx.getTexture(&none), error));
    EXPECT_FALSE(none.hasAlphaChannel(ctx));
    EXPECT_EQ(none.flags(config.mesh), 0);

    MStandardTexture solid;
    solid.setColor(rgba(0.1f, 0.2f, 0.3f, 0.5f));
    rgb c;
    Texture* t = ctx.getTexture(&solid);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->color(&c));
    EXPECT_FLOAT_EQ(c.g, 0.2f);
    EXPECT_TRUE(solid.hasAlphaChannel(ctx));
    solid.setColor(rgba(0.1f, 0.2f, 0.3f, 1.0f));
    EXPECT_FALSE(solid.hasAlphaChannel(ctx));

    solid.setColorVmap("rgb");
    EXPECT_EQ(solid.flags(config.mesh), 0x20000) << "vertex colours need the uv data";
    t = ctx.getTexture(&solid);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->color(&c)) << "the vertex map comes before the colour";
    EXPECT_EQ(t->usesMapping() & USES_MAPPING_CORNERS, USES_MAPPING_CORNERS);
    solid.setColorVmap("other");
    ASSERT_TRUE(ctx.getTexture(&solid)->color(&c)) << "a missing map falls back to the colour";

    MStandardTexture* image = imageNode();
    rgba seen;
    t = ctx.getTexture(image);
    ASSERT_NE(t, nullptr);
    t->getcol(&seen, vec(0.625f, 0.125f, 0.0f));
    EXPECT_FLOAT_EQ(seen.r, 0.5f) << "the centre of pixel (2, 0)";
    EXPECT_EQ(ctx.ownLinks.count(), 1u) << "the image stays loaded with the products";
    image->setColor(rgba(1, 1, 1, 1));
    ASSERT_TRUE(ctx.getTexture(image)->color(&c)) << "a colour replaces the image mapping";
    image->dropUse();
}

// The image texture's kind follows level of detail, wrap modes and the bump and normal-map
// variants of the context.
TEST_F(StandardTexture, ImageKindFollowsLodWrapAndVariant) {
    Mapping* m = nullptr;
    Bitmap* b = held.get();
    AnisotropicBitmapFilterOptions o{0, 1};
    TextureBitmapLod lod(m, b, o);
    TextureBitmap plain(m, b);
    TextureBitmapWrapped<TextureBitmapLod> wrappedLod(rgba(0, 0, 0, 0), 0, 1, m, b, o);
    TextureBitmapWrapped<TextureBitmap> wrappedPlain(rgba(0, 0, 0, 0), 2, 2, m, b);
    TextureBitmapNormalMap<TextureBitmapLod> normal(m, b, o);
    const struct {
        const char* what;
        int lodOn, u, v, flags;
        Texture const* probe;
    } cases[] = {
        {"lod", 1, 1, 1, 0, &lod},
        {"lod wrapped", 1, 0, 1, 0, &wrappedLod},
        {"plain wrapped", 0, 2, 2, 0, &wrappedPlain},
        {"plain", 0, 1, 1, 0, &plain},
        {"normal map", 1, 1, 1, MShaderCompileContext::flagBump | MShaderCompileContext::flagNormalMap,
         &normal},
        {"bump", 0, 1, 1, MShaderCompileContext::flagBump | MShaderCompileContext::flagBumpTexture, &plain},
    };
    for (auto const& c : cases) {
        MStandardTexture* n = imageNode();
        n->setLod(c.lodOn);
        n->setWraping(c.u, c.v);
        ctx.flags = c.flags;
        Texture* t = ctx.getTexture(n);
        ctx.flags = 0;
        ASSERT_NE(t, nullptr) << c.what;
        EXPECT_EQ(*reinterpret_cast<void* const*>(t), *reinterpret_cast<void* const*>(c.probe)) << c.what;
        if (c.probe == &wrappedLod) {
            auto* w = static_cast<TextureBitmapWrapped<TextureBitmapLod>*>(t);
            EXPECT_EQ(w->wrapU, 0);
            EXPECT_EQ(w->wrapV, 1);
        }
        if (c.flags & MShaderCompileContext::flagBumpTexture) {
            EXPECT_EQ(static_cast<TextureBitmap*>(t)->bitmap, b->getBumpMap())
                << "bumps read the slope image";
        }
        n->dropUse();
    }
}

// The input tone mapper's inverse is applied to the result, and every attribute comes back with clear().
TEST_F(StandardTexture, ToneMapperAndClear) {
    MToneMapperSingle* tone = squaringTone();
    MStandardTexture t;
    t.setColor(rgba(0.25f, 0.25f, 0.25f, 1));
    t.setInputTone(tone);
    EXPECT_EQ(tone->getUseCount(), 2u);
    rgb plain, mapped(0.25f, 0.25f, 0.25f);
    ASSERT_TRUE(ctx.compileToneMapper(tone) != nullptr);
    // The texture's colours are display colours, taken back to linear ones.
    ctx.compileToneMapper(tone)->unmap(&mapped);
    ASSERT_NE(mapped.r, 0.25f);
    ASSERT_TRUE(ctx.getTexture(&t)->color(&plain));
    EXPECT_FLOAT_EQ(plain.r, mapped.r);

    t.setLod(0);
    t.setWraping(3, 0);
    t.setWorldCoords(true);
    t.setColorVmap("rgb");
    t.setBitmapFilename("x.png");
    t.clear();
    EXPECT_EQ(tone->getUseCount(), 1u);
    EXPECT_EQ(t.inputTone.get(), nullptr);
    EXPECT_EQ(t.mapping.kind, 0);
    EXPECT_EQ(t.mapping.flags, 0);
    EXPECT_EQ(t.lod, 1);
    EXPECT_EQ(t.wrapU, 1);
    EXPECT_EQ(t.wrapV, 1);
    EXPECT_TRUE(t.fileName.isEmpty());
    EXPECT_EQ(t.colorVmap.length(), 0u);
    EXPECT_FLOAT_EQ(t.colour.r, 0.8f);
    tone->dropUse();
}

// An object set with a tone mapper for its textures and a colour map of its own ("paint").
class TonedSet : public OsBase {
public:
    explicit TonedSet(MShaderNode* t) : tone(t) {
        VmapNDim* m = new VmapNDim;
        m->resize(3, 3);
        vmapLinkTo(paint, m);
    }
    MShaderNode* getTextureToneMapper() const override { return tone; }
    VmapLink findVmap(const char* name) const override {
        VmapLink out;
        if (std::string(name) == "paint") out.assign(paint);
        return out;
    }
    MShaderNode* tone;
    VmapLink paint;
};

// Compiled for a group with such a set, a colour comes through the set's tone mapper as well, and a
// colour map the group's statics lack is found among the set's maps and kept by the group's links.
TEST_F(StandardTexture, TheGroupsObjectSetTonesColoursAndLendsItsMaps) {
    MToneMapperSingle* tone = squaringTone();
    ObjectHolder group;
    TonedSet* set = new TonedSet(tone);
    group.attachObjectSet(set);
    MShaderCompileContext onGroup(&group, config, 0, nullptr);

    MStandardTexture solid;
    solid.setColor(rgba(0.25f, 0.25f, 0.25f, 1));
    rgb got, want(0.25f, 0.25f, 0.25f);
    ASSERT_TRUE(onGroup.getTexture(&solid)->color(&got));
    onGroup.compileToneMapper(tone)->unmap(&want);
    ASSERT_NE(want.r, 0.25f);
    EXPECT_FLOAT_EQ(got.r, want.r);

    MStandardTexture painted;
    painted.setColorVmap("paint");
    Texture* fromMap = onGroup.getTexture(&painted);
    ASSERT_NE(fromMap, nullptr);
    EXPECT_EQ(fromMap->usesMapping() & USES_MAPPING_CORNERS, USES_MAPPING_CORNERS) << "read from the corners";
    EXPECT_NE(group.secondLinks.find(vmapOf(set->paint)), nullptr);
    group.free();
    tone->dropUse();
}

} // namespace

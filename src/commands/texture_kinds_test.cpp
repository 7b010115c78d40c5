/*
 * Runs short texture and blend declarations through the script parser and then inspects the
 * objects they leave in the scene's default group. The fixture prepares the symbols that the
 * statements refer to: a mapping, a grey texture, a number, a bitmap behind a counted entry, and a
 * texture that belongs to a second group. A test passes statements to ok or run, fetches the
 * result by name with held, and checks its fields, its lookups or the use count of the bitmap
 * entry. One test also reads the same textures from several threads and compares each result with
 * a single-threaded baseline.
 */
#include "commands/texture_kinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "commands/blend_kinds.h"
#include "commands/scene_content_commands.h"
#include "instance/test_support/script_run_fixture.h"
#include "render/wsettings.h"
#include "shapes/ray_core.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "script/test_support/kept_entry.h"
#include "script/symbols_stack.h"
#include "script/vertex_map_base.h"
#include "shading/texture.h"
#include "shading/scene_nodes.h"
#include "shading/texture_bitmap.h"
#include "shading/texture_filters.h"
#include "shading/blend.h"

namespace {

// State shared by the tests. Google Test builds a new fixture for each test, so use counts and
// declared names never carry over from one test to the next.
class TextureCommands : public ScriptRunTest {
protected:
    void SetUp() override {
        ScriptRunTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // tested here before w and parser are used.
        if (HasFatalFailure()) return;
        registerSceneContentCommands();
        auto* bm = new sl_bitmap;
        // The symbol's link is a counted use of entry. This is the first of the two uses that the
        // image texture test expects.
        bm->setsharedlink(SharedHolderLinkBase(&entry));
        parser->replace_symbol(nullptr, SymbolName("bm"), new ScriptSymbol(bm));
        // A second group with its own handle. The symbol foreign is visible to scripts by name,
        // but its texture is held by this group, which is what makes a reference from the default
        // group fail as a cross group reference.
        ObjectHolder* other = w->scene()->sh().add_oh("other", nullptr, 0);
        auto* foreign = new sl_texture;
        foreign->setdata(&foreignTexture);
        foreign->setHolder(other, other->handle);
        parser->symbh()->replace("foreign", new ScriptSymbol(foreign));
        // Runs after the registration above, because mapping and texture are themselves commands
        // under test. The variable n is a plain number, used by the failure cases wherever an
        // object of some kind is required.
        ok("mapping m rect (1, 0, 0), (0, 1, 0), (0, 0, 0); texture grey color 0.5; var n = 1;");
    }
    void TearDown() override {
        // The holder is reset while w still exists and before the fixture's members are destroyed.
        // The symbols and groups refer to entry, bitmap and foreignTexture, which the fixture
        // owns.
        w->scene()->sh().initHolder();
        setSceneContentParsers(nullptr);
        ScriptRunTest::TearDown();
    }
    ObjectHolder* group() { return w->scene()->defaultHolder(); }
    void ok(const std::string& statements) {
        // Starts as a failure, so a run that never writes the result is not taken for success. The
        // assertion below leaves only this helper, not the calling test, which is why callers
        // still check held for null.
        int result = 1;
        std::string out = run(statements, &result);
        ASSERT_EQ(result, 0) << statements << "\n" << out;
    }
    // The object of kind T that the group's symbol holds (null when none).
    template <class T> T* held(const char* name) {
        // A missing symbol and a refused get both end as null, so callers need a single check. The
        // pointer is borrowed from the group and must be fetched again once the name is
        // redeclared.
        ScriptSymbol* s = group()->findSymbol(name);
        T* object = nullptr;
        return s && s->core->get(object, group()) ? object : nullptr;
    }

    // Declared before entry, which points to it. Members are destroyed in reverse order, so the
    // entry goes first.
    BitmapFloatGray bitmap;
    KeptEntry entry{&bitmap};
    TextureWhite foreignTexture;
};

rgba colourOf(Texture const* t) {
    // No expected colour has a negative component, so a getcol that writes nothing shows up as a
    // mismatch.
    rgba c(-1.0f, -1.0f, -1.0f, -1.0f);
    t->getcol(&c, vec(0, 0, 0));
    return c;
}

TEST_F(TextureCommands, ColourTexturesTakeOneThreeOrFourComponents) {
    struct Case {
        const char* statement;
        rgba colour;
    };
    // One number fills red, green and blue and leaves alpha at 1, so 0.25 gives (0.25, 0.25, 0.25,
    // 1). Three components also get alpha 1, and only the four-component form sets it.
    const Case cases[] = {
        {"texture t color 0.25;", rgba(0.25f, 0.25f, 0.25f, 1.0f)},
        {"texture t color (0.1, 0.2, 0.3);", rgba(0.1f, 0.2f, 0.3f, 1.0f)},
        {"texture t color (0.1, 0.2, 0.3, 0.4);", rgba(0.1f, 0.2f, 0.3f, 0.4f)},
    };
    for (const Case& c : cases) {
        ok(c.statement);
        Texture* t = held<Texture>("t");
        ASSERT_NE(t, nullptr) << c.statement;
        rgba got = colourOf(t);
        EXPECT_FLOAT_EQ(got.r, c.colour.r) << c.statement;
        EXPECT_FLOAT_EQ(got.g, c.colour.g) << c.statement;
        EXPECT_FLOAT_EQ(got.b, c.colour.b) << c.statement;
        EXPECT_FLOAT_EQ(got.a, c.colour.a) << c.statement;
    }
}

// Image textures read the mapping and bitmap they are given; the group keeps the bitmap for as
// long as its content lives, marked for filtered lookups when the texture filters.
TEST_F(TextureCommands, ImageTexturesKeepTheirBitmapInTheGroup) {
    ok("texture t bitmap m, bm;");
    // The static cast is not checked at run time. It relies on the kind word in the statement just
    // run, so the two must be changed together.
    auto* t = static_cast<TextureBitmap*>(held<Texture>("t"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mapping, held<Mapping>("m"));
    EXPECT_EQ(t->bitmap, &bitmap);
    EXPECT_EQ(entry.useCount, 2); // the symbol's and the group's
    SharedHolderLinkBase* kept = group()->secondLinks.find(&entry);
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(kept->flags & 0x100);

    // Set before the declaration below, whose texture is expected to carry both values in its
    // options.
    w->settings()->mipMapShift = 0.5f;
    w->settings()->mipMapMaxSamples = 12;
    ok("texture lod lodBitmap m, bm;");
    auto* lod = static_cast<TextureBitmapLod*>(held<Texture>("lod"));
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->bitmap, &bitmap);
    EXPECT_FLOAT_EQ(lod->options.levelShift, 0.5f);
    EXPECT_EQ(lod->options.maxSamples, 12);
    EXPECT_EQ(entry.useCount, 2); // one use per set, whatever uses it
    kept = group()->secondLinks.find(&entry);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->flags & 0x100);

    // Freeing the group's content gives back its use of the bitmap entry, which leaves the
    // symbol's alone: 2 becomes 1.
    group()->free();
    EXPECT_EQ(entry.useCount, 1);
}

// What a blend lets through a shadow ray that crosses its object.
TEST_F(TextureCommands, BlendsPassBlockOrFilterTheLight) {
    ok("blend total total; blend def default; blend none none;"
       "blend part partial (1, 2, 3), 5; blend part0 partial (1, 2, 3);"
       "blend sup superficial grey, 3; blend sup0 superficial grey;");
    RayCore ray{};
    for (const char* name : {"total", "def", "none"}) {
        Blend* b = held<Blend>(name);
        ASSERT_NE(b, nullptr) << name;
        // Starts as full light, so a blend that blocks must actively bring it to 0, while an open
        // one must leave the 1 untouched. The return value and the filter are checked separately
        // because a caller can see both.
        rgb filter(1.0f, 1.0f, 1.0f);
        OctTraversBlend crossing{&ray, &filter};
        bool passes = b->smodifycol(crossing, 0.0f);
        bool open = std::string(name) == "none";
        EXPECT_EQ(passes, open) << name;
        EXPECT_EQ(filter.r, open ? 1.0f : 0.0f) << name;
    }
    auto* part = static_cast<b_partial*>(held<Blend>("part"));
    ASSERT_NE(part, nullptr);
    // The trailing number of partial and superficial lands here. It is optional, and leaving it
    // out gives 0, as part0 and sup0 show.
    EXPECT_EQ(part->surfaceUsesMapsFlags, 5);
    EXPECT_EQ(part->colour.b, 3.0f);
    EXPECT_EQ(static_cast<b_partial*>(held<Blend>("part0"))->surfaceUsesMapsFlags, 0);
    auto* sup = static_cast<b_superficial*>(held<Blend>("sup"));
    ASSERT_NE(sup, nullptr);
    EXPECT_EQ(sup->texture, held<Texture>("grey"));
    EXPECT_EQ(sup->surfaceUsesMapsFlags, 3);
    EXPECT_EQ(static_cast<b_superficial*>(held<Blend>("sup0"))->surfaceUsesMapsFlags, 0);
}

TEST_F(TextureCommands, BadArgumentsAreReported) {
    struct Case {
        const char* statement;
        const char* message;
    };
    // Each row breaks one argument: a wrong component count, a symbol of the wrong kind, an
    // unknown name or kind word, a texture of another group, or a list that ends early. The
    // messages are fragments searched for in the output, so the surrounding text may change
    // freely.
    const Case cases[] = {
        {"texture t color (1, 2);", "Vector of length 1, 3 or 4 required"},
        {"texture t bitmap bm, bm;", "!!! Mapping required"},
        {"texture t bitmap m, m;", "!!! Bitmap required"},
        {"texture t lodBitmap m, n;", "!!! Bitmap required"},
        {"texture t bitmap nothing, bm;", "Unknown symbol"},
        {"texture t noise;", "Unknown enum string"},
        {"texture t toneMap grey, n;", "!!! Tonemaper required"},
        {"texture t toneMap m, n;", "!!! Texture required"},
        {"texture t toneMap foreign, n;", "!!! Cross group reference"},
        {"texture t wire 1, (1, 0, 0);", "Unexpected end of"},
        {"texture t fromShader n;", "!!! ShaderNode required"},
        {"blend t partial (1, 1, 1, 1);", "Vector of length 3 required"},
        {"blend t superficial m;", "!!! Texture required"},
        {"blend t superficial foreign;", "!!! Cross group reference"},
        {"blend t fromShader n;", "!!! ShaderNode required"},
        {"blend t glass;", "Unknown enum string"},
    };
    for (const Case& c : cases) {
        // Starts as success, the opposite of the value expected, so the check below proves that
        // the run reported an error.
        int result = 0;
        std::string out = run(c.statement, &result);
        EXPECT_EQ(result, 1) << c.statement;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.statement << "\n" << out;
        // The declared symbol holds nothing.
        EXPECT_EQ(held<Texture>("t"), nullptr) << c.statement;
        EXPECT_EQ(held<Blend>("t"), nullptr) << c.statement;
    }
    // Some of the failing statements name the valid bitmap bm, for example with an unknown
    // mapping. None of them may leave a link to it in the group.
    EXPECT_EQ(group()->secondLinks.find(&entry), nullptr);
}

// The colours of a 16 x 16 grid of points across the image, through a ray with footprints (the
// filtered lookup) and through a plain point.
std::vector<rgba> lookups(Texture const& t) {
    std::vector<rgba> out;
    RayCore ray{};
    // The flag goes with the two footprint vectors below. A step of 0.05 across the unit image
    // covers 1.6 pixels of a 32-pixel bitmap, so the filtered lookup has more than one pixel to
    // weigh.
    ray.flags = RAYF_DIFFERENTIALS;
    ray.rd.dPdx = vec(0.05f, 0.0f, 0.0f);
    ray.rd.dPdy = vec(0.0f, 0.05f, 0.0f);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Samples sit at cell centres, from 0.03125 to 0.96875, and so stay off the image
            // border.
            vec p((x + 0.5f) / 16.0f, (y + 0.5f) / 16.0f, 0.0f);
            ray.hitPoint = p;
            rgba filtered, plain;
            t.getcol(&filtered, ray);
            t.getcol(&plain, p);
            // The order matters to callers that index the result: point (x, y) has its filtered
            // colour at 2 * (y * 16 + x) and its plain colour one place later, 512 colours in all.
            out.push_back(filtered);
            out.push_back(plain);
        }
    return out;
}

// Compares exactly, without a tolerance, because every thread repeats the same computation on the
// same data. A component that is not a number makes the sets differ.
bool same(std::vector<rgba> const& a, std::vector<rgba> const& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].r == b[i].r && a[i].g == b[i].g && a[i].b == b[i].b && a[i].a == b[i].a)) return false;
    return true;
}

// Image textures over a bitmap that the bitmap commands make: once the group is prepared for
// rendering, render threads look the image up at once, each seeing what one thread alone sees
// (run under ThreadSanitizer in its own build).
TEST_F(TextureCommands, RenderThreadsShareAnImageMadeByTheBitmapCommands) {
    // The order of the operations shapes the picture. The circle must be there before the fill,
    // which starts at its centre and is stopped by its edge; the disc becomes yellow and the
    // cleared blue remains outside.
    ok("bitmap img, floatRgba, (32, 32); bitmapOp img, clear, (0, 0, 1);"
       "bitmapOp img, circle, (16, 16), 9, (1, 0, 0); bitmapOp img, fill, (16, 16), (1, 1, 0);"
       "bitmapOp img, line, (0, 31), (31, 0), (0, 1, 0, 0.5);"
       "mapping m rect (1, 0, 0), (0, 1, 0), (0, 0, 0);"
       "texture plain bitmap m, img; texture lod lodBitmap m, img;");
    // The preparation of a frame: the filtered lookups get their mip maps.
    ASSERT_EQ(group()->secondLinks.processElements(1), 1);

    for (const char* name : {"plain", "lod"}) {
        Texture const* t = held<Texture>(name);
        ASSERT_NE(t, nullptr) << name;
        // The baseline is taken before any worker starts. Index 2 * (8 * 16 + 8) + 1 = 273 is the
        // plain colour at (8.5/16, 8.5/16), pixel position 17 of 32, and index 1 is the plain
        // colour of the first grid point.
        const std::vector<rgba> alone = lookups(*t);
        // The middle of the image lies in the filled yellow disc, a corner in the blue.
        rgba centre = alone[2 * (8 * 16 + 8) + 1], corner = alone[1];
        EXPECT_GT(centre.r, 0.9f) << name;
        EXPECT_GT(centre.g, 0.9f) << name;
        EXPECT_LT(centre.b, 0.1f) << name;
        EXPECT_GT(corner.b, 0.9f) << name;
        EXPECT_LT(corner.r, 0.1f) << name;

        constexpr int threads = 4;
        // Sized before the threads start, so the outer vector never reallocates and each worker
        // writes only to its own element.
        std::vector<std::vector<rgba>> seen(threads);
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([&, i] {
                // Repeating the lookups gives the threads more chance to overlap. Only the last
                // round's colours are kept for the comparison.
                for (int round = 0; round < 8; ++round)
                    seen[i] = lookups(*t);
            });
        // All workers are joined before seen is read, which orders their writes before the
        // comparisons.
        for (std::thread& worker : workers)
            worker.join();
        for (int i = 0; i < threads; ++i)
            EXPECT_TRUE(same(seen[i], alone)) << name << " thread " << i;
    }
}

TEST_F(TextureCommands, WireAndToneMapTexturesAreMade) {
    // A gamma-2 tone-mapper node: the texture takes its colour back through it.
    parser->symbh()->replace("gamma",
                             new ScriptSymbol(new sl_shaderNode(new MToneMapperSingle(
                                 MToneMapDescription{1.0f, 2.0f, MToneMapDescription::kindGammaAlpha}))));
    // The wire arguments are line width, wire colour, fade and fill colour. The texture twice
    // takes g as its input, so g has to be declared first.
    ok("texture w wire 1.5, (1, 0, 0), 2, (0, 0, 1, 0.5);"
       "texture g toneMap grey, gamma;"
       "texture twice toneMap g, gamma;");
    // This local hides the fixture's w for the rest of the test. Calls to held are unaffected,
    // since they reach the scene through the member.
    auto* w = static_cast<t_uv_wire*>(held<Texture>("w"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->lineWidth, 1.5f);
    EXPECT_EQ(w->fade, 2.0f);
    EXPECT_EQ(w->wire.r, 1.0f);
    EXPECT_EQ(w->wire.a, 1.0f);
    EXPECT_EQ(w->fill.b, 1.0f);
    EXPECT_EQ(w->fill.a, 0.5f);
    EXPECT_EQ(w->usesMapping(), 0x10);

    Texture* g = held<Texture>("g");
    ASSERT_NE(g, nullptr);
    rgba c = colourOf(g);
    // 0.5 unmapped through the power 2 is the square root; alpha stays.
    EXPECT_NEAR(c.r, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(c.b, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(c.a, 1.0f, 1e-6f);
    // A tone-mapped texture nests one level deeper than its input: 2 for g over the plain grey,
    // and 3 for twice over g.
    EXPECT_EQ(g->nesting(), 2);
    EXPECT_EQ(held<Texture>("twice")->nesting(), 3);
}

} // namespace

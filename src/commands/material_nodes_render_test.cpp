// Materials described by the standard surface node, compiled through "surface ... fromShader" and
// rendered: what the picture shows is compared with plain low-level surfaces of the same scene
// and with what the material's amounts say it must be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "commands/test_support/scene_commands_run.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/bitmap_holder.h"
#include "script/symbol_objects.h"
#include "shading/standard_surface_node.h"
#include "shading/standard_texture_node.h"
#include "shading/test_support/colour_node.h"

namespace {

constexpr int W = 24, H = 24;

// A floor y = 0 seen straight down from (0, 4, 0): picture columns grow along +x, rows along +z.
const char* const camera =
    "camera perspective (24, 24), 24, (0, 4, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n"
    "sett outputTo '';\n";

using Picture = std::vector<rgb>;

class MaterialRenders : public SceneCommandsRun {
protected:
    void TearDown() override {
        w->scene()->sh().initHolder();
        SceneCommandsRun::TearDown();
    }
    // Stores the node under the name (the symbol takes a use).
    void define(const char* name, MShaderNode* node) {
        parser->replace_symbol(nullptr, SymbolName(name), new ScriptSymbol(new sl_shaderNode(node)));
    }
    // Empties the group, builds the floor with the surface statement (defining "s") under the
    // light, renders and reads the picture back.
    Picture render(const std::string& surface,
                   const std::string& light = "lightAdd fadePoint (0, 2, 0), (40, 40, 40);") {
        std::string script = "group clear;\n" + surface + "\nblend opaque total;\n" +
                             "objectAdd wall (0, 0, 0), (0, 1, 0), s, opaque;\n" + light + "\n" + camera +
                             "render;";
        return renderPicture(script, W, H);
    }
    Picture renderNode(MStandardSurface* node,
                       const std::string& light = "lightAdd fadePoint (0, 2, 0), (40, 40, 40);") {
        define("mat", node);
        return render("surface s fromShader mat;", light);
    }
    static float mean(Picture const& p, int x0, int y0, int x1, int y1) {
        double sum = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                rgb const& c = p[size_t(y * W + x)];
                sum += (c.r + c.g + c.b) / 3.0;
            }
        return float(sum / ((x1 - x0) * (y1 - y0)));
    }
    static float brightest(Picture const& p) {
        float best = 0;
        for (rgb const& c : p)
            best = std::max({best, c.r, c.g, c.b});
        return best;
    }
};

void expectSamePicture(Picture const& got, Picture const& want, const char* what) {
    int bad = 0;
    for (size_t i = 0; i < got.size() && bad < 5; i++) {
        float const g[3] = {got[i].r, got[i].g, got[i].b}, e[3] = {want[i].r, want[i].g, want[i].b};
        for (int k = 0; k < 3; k++)
            if (std::fabs(g[k] - e[k]) > 1e-4f + 1e-3f * std::fabs(e[k])) {
                ADD_FAILURE() << what << ": pixel " << i << " channel " << k << " is " << g[k] << ", want "
                              << e[k];
                ++bad;
            }
    }
}

MStandardSurface* material(std::initializer_list<std::pair<int, double>> values) {
    auto* m = new MStandardSurface;
    for (auto const& v : values)
        EXPECT_TRUE(m->setValue(v.first, v.second)) << v.first;
    return m;
}

// A diffuse material shades exactly like the plain shaded surface of its colour times its amount,
// whichever way the amount is given: the default amount 0.8, the colour, a grey input texture.
TEST_F(MaterialRenders, DiffuseMaterialRendersLikeTheShadedSurfaceOfItsAmount) {
    using S = MStandardSurface;
    struct Case {
        const char* what;
        MStandardSurface* node;
        const char* reference;
    } cases[] = {
        {"default amount 0.8", material({}), "texture t color (0.8, 0.8, 0.8); surface s shaded t;"},
        {"amount 1, colour 0.8",
         material(
             {{S::attrDiffuse, 1}, {S::attrColor, 0.8}, {S::attrColor + 1, 0.8}, {S::attrColor + 2, 0.8}}),
         "texture t color (0.8, 0.8, 0.8); surface s shaded t;"},
        {"amount 0.5, coloured",
         material(
             {{S::attrDiffuse, 0.5}, {S::attrColor, 1}, {S::attrColor + 1, 0.5}, {S::attrColor + 2, 0.25}}),
         "texture t color (0.5, 0.25, 0.125); surface s shaded t;"},
        {"grey input 0.5 under amount 0.8", material({}),
         "texture t color (0.4, 0.4, 0.4); surface s shaded t;"},
    };
    cases[3].node->setInput(S::inputDiffuse, new ColourNode(rgba(0.5f, 0.5f, 0.5f, 1.0f)));
    for (Case const& c : cases) {
        Picture reference = render(c.reference);
        ASSERT_GT(brightest(reference), 0.1f) << "the floor is lit";
        Picture got = renderNode(c.node);
        expectSamePicture(got, reference, c.what);
    }
}

// With "transparencyAffects" the diffuse layer lies under the transparency: half transparent, the
// floor shows half its diffuse light (amount 0.8) and half the white behind it, so nothing gets brighter than
// the brighter of the two (at most 1 where the lit floor stays at or below 1). Without it the
// layers add and the floor glows above 1.
TEST_F(MaterialRenders, TransparencyOverTheLayersKeepsTheLightAtOrBelowOne) {
    using S = MStandardSurface;
    ok("background color (1, 1, 1);");
    Picture diffuse = renderNode(material({{S::attrDiffuse, 1}}));
    Picture clear = renderNode(material({{S::attrDiffuse, 0}, {S::attrTransparency, 1}}));
    float top = brightest(diffuse);
    ASSERT_GT(top, 0.6f) << "the light nearly whitens the floor under it";
    ASSERT_LE(top, 1.0f);
    for (rgb const& c : clear)
        ASSERT_NEAR(c.g, 1.0f, 1e-4f) << "a fully transparent floor shows the white behind it";

    Picture under = renderNode(material({{S::attrDiffuse, 0.8}, {S::attrTransparency, 0.5}}));
    Picture added = renderNode(
        material({{S::attrDiffuse, 0.8}, {S::attrTransparency, 0.5}, {S::attrTransparencyAffects, 0}}));
    for (size_t i = 0; i < under.size(); i++) {
        float d = 0.8f * diffuse[i].g, b = clear[i].g;
        EXPECT_NEAR(under[i].g, 0.5f * d + 0.5f * b, 1e-3f) << i;
        EXPECT_LE(under[i].g, 1.0f + 1e-4f) << i;
        EXPECT_NEAR(added[i].g, d + 0.5f * b, 1e-3f) << i;
    }
    EXPECT_GT(brightest(added), 1.02f) << "without it the layers add up past 1";
}

// A height map rising toward +x tilts the shading normal away from the slope, toward -x: under a
// light on the -x side the bumped floor is brighter than the flat one, under a light on the +x
// side darker, the more so the deeper the bump; a depth of 0 leaves the floor flat.
TEST_F(MaterialRenders, BumpMapTiltsTheNormalDownTheHeightGradient) {
    using S = MStandardSurface;
    auto* ramp = new BitmapFloatRGB;
    ramp->alloc(16, 2);
    ASSERT_TRUE(ramp->ok());
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 16; x++)
            ramp->putcol(x, y, rgb(float(x) / 16.0f, float(x) / 16.0f, float(x) / 16.0f));
    SharedLinkAuto<Bitmap> image = w->scene()->bitmaps().addSymbol(ramp, "ramp");
    // u = x / 8 + 0.5: the image spans x from -4 to 4, its middle under the camera.
    MMapping rect;
    rect.kind = MMapping::kindRect;
    rect.frame = axis(vec(0.125f, 0, 0), vec(0, 0, 0.125f), vec(0, 1, 0));
    rect.position = vec(-4, 0, -4);
    auto heightNode = [&]() {
        auto* t = new MStandardTexture;
        t->setBitmap(image);
        t->setMapping(rect);
        t->setLod(0);
        return t;
    };

    // The mapping's own check: the height shown as a colour grows along the picture's columns.
    auto* shown = new MStandardSurface;
    shown->setValue(S::attrDiffuse, 1);
    shown->setInput(S::inputColor, heightNode());
    Picture heights = renderNode(shown, "lightAdd fadePoint (0, 100, 0), (100000, 100000, 100000);");
    ASSERT_LT(mean(heights, 4, 10, 8, 14), mean(heights, 16, 10, 20, 14)) << "height rises toward +x";

    auto bumped = [&](double depth) {
        auto* m = new MStandardSurface;
        m->setValue(S::attrDiffuse, 1);
        m->setValue(S::attrBumpDepth, depth);
        m->setInput(S::inputBump, heightNode());
        return m;
    };
    const char* lights[] = {"lightAdd fadePoint (-3, 1, 0), (30, 30, 30);",
                            "lightAdd fadePoint (3, 1, 0), (30, 30, 30);"};
    for (int side = 0; side < 2; side++) {
        float flat = mean(renderNode(material({{S::attrDiffuse, 1}}), lights[side]), 9, 9, 15, 15);
        float none = mean(renderNode(bumped(0), lights[side]), 9, 9, 15, 15);
        float once = mean(renderNode(bumped(1), lights[side]), 9, 9, 15, 15);
        float twice = mean(renderNode(bumped(2), lights[side]), 9, 9, 15, 15);
        ASSERT_GT(flat, 0.05f);
        EXPECT_NEAR(none, flat, 1e-5f) << "depth 0 is flat";
        if (side == 0) {
            EXPECT_GT(once, flat * 1.01f) << "lit from downhill";
            EXPECT_GT(twice, once);
        } else {
            EXPECT_LT(once, flat * 0.99f) << "lit from uphill";
            EXPECT_LT(twice, once);
        }
    }
}

} // namespace

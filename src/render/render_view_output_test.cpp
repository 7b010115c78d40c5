/*
 * Checks how a view names, processes, saves and restores its finished image. Each test runs in a
 * fixture that starts a script instance, takes the scene's default view and, where pixels matter,
 * gives it a small screen of known colour. Settings are changed either through script text or
 * directly, then the tests call saveScreen or the store and restore pair and compare pixels and
 * buffer pointers. The pointers show whether the screen holds the rendered buffer or a processed
 * copy, so a test that stores by hand also restores.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "cext/cext_dir.h"
#include "cext/cext_fsm.h"
#include "core/test_support/temp_dir.h"
#include "instance/modules.h"
#include "instance/test_support/script_run_fixture.h"
#include "platform/pgui/default_font_data.h"
#include "render/render_view.h"
#include "render/scene.h"

namespace {

// A program registry with every built-in module (file system, image module), an instance over
// it, and a view whose screen holds one colour channel.
class ViewOutput : public ::testing::Test, public ScriptRun {
protected:
    // The modules have to be initialised before the instance starts, and the view exists only once
    // there is a scene. A failed ASSERT leaves the rest undone, so view may still be null in
    // TearDown.
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        mods.init(nullptr);
        ASSERT_TRUE(startInstance());
        view = w->scene()->getDefaultView();
        ASSERT_NE(view, nullptr);
    }
    // Runs backwards through the setup: the view lets go of the screen before the fixture frees
    // it, and the instance stops before the modules exit.
    void TearDown() override {
        if (view) view->swapScreen(nullptr);
        screen.reset();
        stopInstance();
        mods.exit();
    }

    // A w x h screen filled with the colour, handed to the view.
    void makeScreen(int width, int height, rgb const& fill) {
        screen.reset(new BitmapMultiChannel);
        screen->allocBuffersFromFlags(1);
        screen->alloc(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                screen->colourBuffer(0)->at(x, y) = fill;
        view->swapScreen(screen.get());
        // postMark fits the text to cd.renderWidth and not to the image width, so the two are kept
        // equal here; a test that wants them to differ changes it afterwards.
        view->cd.renderWidth = width;
        view->cd.renderHeight = height;
    }
    // The built-in font's strip with every glyph column fully inked, mounted where the stamp
    // looks for its font.
    void mountWhiteFont() {
        // Full ink makes every covered pixel exactly 1, so expected values need no knowledge of
        // glyph shapes. The strip goes through a real BMP file because the stamp loads its font as
        // an image file.
        BitmapCharGray strip;
        strip.alloc(pgDefaultFontStripWidth, pgDefaultFontStripHeight);
        strip.set(1.0f);
        std::string file = tmp.path() + "/font.bmp";
        ASSERT_TRUE(strip.saveBMP(file.c_str(), 0));
        std::ifstream in(file, std::ios::binary);
        fontBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        cextDir* root = cextfsm::module()->getRootDir(0);
        ASSERT_NE(root, nullptr);
        cextDir* disk = root->createSubDir("wRomDisk");
        ASSERT_NE(disk, nullptr);
        ASSERT_NE(disk->createRomEntry("font", fontBytes.data(), fontBytes.size(), 0, 0), nullptr);
    }
    // The columns the text's glyphs cover, laid out from the font's table.
    static std::vector<bool> inkedColumns(char const* text) {
        // Each glyph adds its advance in columns and inks the first g[1] of them: a count of 3
        // with an advance of 5 adds three true and two false entries.
        std::vector<bool> inked;
        for (char const* c = text; *c; ++c) {
            short const* g = pgDefaultFontGlyphs[*c & 127];
            size_t pen = inked.size();
            inked.resize(pen + static_cast<size_t>(g[2]), false);
            for (int k = 0; k < g[1] && k < g[2]; ++k)
                inked[pen + static_cast<size_t>(k)] = true;
        }
        return inked;
    }
    // Reads whatever buffer stands in the screen at that moment: the processed copy between store
    // and restore, the rendered image otherwise.
    rgb at(int x, int y) const { return screen->colourBuffer(0)->at(x, y); }

    TempDir tmp{"post_output"};
    Modules mods;
    RenderView* view = nullptr;
    // Owned by the fixture; the view only gets the raw pointer, which TearDown takes back before
    // the reset.
    std::unique_ptr<BitmapMultiChannel> screen;
    // A member, so the bytes behind the mounted font entry last beyond mountWhiteFont and until
    // after TearDown has shut the modules down.
    std::vector<char> fontBytes;
};

// The frame number is padded to five digits, %view% expands to nothing for this view, and a suffix
// takes the place of the pattern's extension. A pattern without fields comes out unchanged.
TEST_F(ViewOutput, OutputNamesFollowTheSettings) {
    run("sett outputTo 'frames/a%frame%_%view%.png';");
    t_string name;
    view->getOutputName(name, 4, nullptr);
    EXPECT_STREQ(name.c_str(), "frames/a00004_.png");
    view->getOutputName(name, 4, ".tga");
    EXPECT_STREQ(name.c_str(), "frames/a00004_.tga");
    run("sett outputTo 'plain.png';");
    view->getOutputName(name, 0, nullptr);
    EXPECT_STREQ(name.c_str(), "plain.png");
}

TEST_F(ViewOutput, FormatFollowsTheExtension) {
    struct Case {
        char const* extension;
        image_format format; // what the settings keep
        char const* notice;  // the fallback line, if any
        // Largest allowed error per channel; half of an 8-bit step, 0.5 / 255, for the formats
        // that should round cleanly. A negative value means the file is written but not read back.
        float tolerance;
    } const cases[] = {
        {"bmp", image_format_bmp, nullptr, 0.5f / 255},
        {"png", image_format_png, nullptr, 0.5f / 255},
        {"hdr", image_format_hdr, nullptr, 0.0f},
        {"jpg", image_format_jpg, nullptr, 0.1f},
        {"tga", image_format_tga, nullptr, 0.5f / 255},
        // Written as asked; the program reads neither back (the image module's tests do).
        {"tif", image_format_tif, nullptr, -1.0f},
        {"exr", image_format_exr, nullptr, -1.0f},
    };
    // Left half red, right half blue: wide enough that lossy coding keeps the halves apart.
    makeScreen(32, 16, rgb(0.0f, 0.0f, 1.0f));
    // Columns 0 to 15 turn red; the fill from makeScreen leaves 16 to 31 blue.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            screen->colourBuffer(0)->at(x, y) = rgb(1.0f, 0.0f, 0.0f);
    BitmapFloatRGB* rendered = screen->colourBuffer(0);
    for (Case const& c : cases) {
        std::string file = tmp.path() + "/shot." + c.extension;
        // Setting the output name also selects the format, which is what the type check below
        // relies on. Anything the script prints comes back as the result and should be empty here.
        std::string said = run("sett outputTo '" + file + "';");
        EXPECT_EQ(said, c.notice ? c.notice : "") << c.extension;
        wsettings& s = w->scene()->sett();
        EXPECT_EQ(s.outputOptions.format.type, c.format) << c.extension;
        EXPECT_TRUE(view->saveScreen(s.outputName.c_str(), s.outputOptions, 1)) << c.extension;
        EXPECT_EQ(screen->colourBuffer(0), rendered) << "the rendered buffer is back in the screen";
        if (c.tolerance < 0.0f) continue;

        BitmapFloatRGBA back;
        back.load(file.c_str(), 1.0f);
        ASSERT_TRUE(back.ok()) << c.extension;
        ASSERT_EQ(back.width(), 32);
        ASSERT_EQ(back.height(), 16);
        // Two columns from each half, none next to the edge between 15 and 16, where lossy coding
        // may mix the colours.
        for (int x : {2, 13, 18, 29}) {
            rgba p;
            back.getcol(x, 8, &p);
            float red = x < 16 ? 1.0f : 0.0f;
            EXPECT_NEAR(p.r, red, c.tolerance + 1e-6f) << c.extension << " column " << x;
            EXPECT_NEAR(p.g, 0.0f, c.tolerance + 1e-6f) << c.extension << " column " << x;
            EXPECT_NEAR(p.b, 1.0f - red, c.tolerance + 1e-6f) << c.extension << " column " << x;
        }
    }
}

// With 30 rows and a bar of 22 the first dark row is 30 - 22 = 8, so rows 7 and 8 lie on either
// side of the edge. The blur turns 0.8 into 0.2.
TEST_F(ViewOutput, TheSavedFileCarriesTheBarTheScreenDoesNot) {
    makeScreen(8, 30, rgb(0.8f, 0.8f, 0.8f));
    wsettings& s = w->scene()->sett();
    s.renderInfo = "%ver%"; // no font mounted: the bar alone, 22 rows high
    std::string file = tmp.path() + "/stamped.hdr";
    run("sett outputTo '" + file + "';");
    ASSERT_TRUE(view->saveScreen(s.outputName.c_str(), s.outputOptions, 1));
    BitmapFloatRGB back;
    back.load(file.c_str(), 1.0f);
    ASSERT_TRUE(back.ok());
    // The tolerances follow the shared-exponent coding of .hdr files: near 0.8 a step is 1/256,
    // about 0.0039, and near 0.2 it is 1/1024, about 0.00098.
    EXPECT_NEAR(back.at(3, 7).g, 0.8f, 0.004f);
    EXPECT_NEAR(back.at(3, 8).g, 0.2f, 0.001f);
    EXPECT_NEAR(back.at(3, 29).g, 0.2f, 0.001f);
    EXPECT_EQ(at(3, 8).g, 0.8f);
}

TEST_F(ViewOutput, AFileThatCannotBeWrittenFailsAndTheScreenIsRestored) {
    makeScreen(8, 8, rgb(0.5f, 0.5f, 0.5f));
    BitmapFloatRGB* rendered = screen->colourBuffer(0);
    wsettings& s = w->scene()->sett();
    s.renderInfo = "stamp"; // forces a processed copy into the screen during the save
    run("sett outputTo '" + tmp.path() + "/no/such/folder/x.png';");
    // The bar would cover all 8 rows of this image, so the unchanged value in row 7 below shows
    // that the stamp went only to the copy.
    EXPECT_FALSE(view->saveScreen(s.outputName.c_str(), s.outputOptions, 1));
    EXPECT_EQ(screen->colourBuffer(0), rendered);
    EXPECT_EQ(at(3, 7).r, 0.5f) << "the rendered pixels are not stamped";

    // Without a screen and without a window there is nothing to save.
    view->swapScreen(nullptr);
    run("sett outputTo '" + tmp.path() + "/y.png';");
    // With the screen gone, saveScreen turns to the preview's raster; finding no image there, it
    // returns before any file is opened.
    EXPECT_FALSE(view->saveScreen(s.outputName.c_str(), s.outputOptions, 1));
    EXPECT_FALSE(std::ifstream(tmp.path() + "/y.png").good());
}

TEST_F(ViewOutput, StampDarkensTheBarAndDrawsTheText) {
    mountWhiteFont();
    makeScreen(64, 40, rgb(0.8f, 0.8f, 0.8f));
    BitmapFloatRGB* rendered = screen->colourBuffer(0);
    wsettings& s = w->scene()->sett();
    s.renderInfo = "%buffer%I"; // no buffer: the text is "I"
    s.renderInfoHeight = 1.0f;  // no scaling
    s.renderInfoBorder = 22;
    *w->scene()->debug() |= 0x4;
    // Empties the text collected so far, so that the comparison below sees only the two debug
    // lines of this stamp.
    output();

    RenderView::PostProcessBufferInfo info{view, nullptr, nullptr};
    view->storeRgbToneDitherAndStamp(info, 0);
    // The rendered buffer moved into info.kept, and a different one now stands in the screen.
    EXPECT_EQ(info.kept, rendered);
    ASSERT_NE(screen->colourBuffer(0), rendered);
    EXPECT_EQ(output(), "DBG render info\nDBG render info exits\n");

    // Bar rows 18 to 39, darkened to 25 x 0.01 x 0.8; the 18-row text starts at
    // 40 - 18 - (22 - 18) / 2 = 20 and lights its glyph columns to exactly 1.
    std::vector<bool> inked = inkedColumns(" I ");
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) {
            float want = 0.8f;
            if (y >= 18) want = 0.2f;
            if (y >= 20 && y < 38 && static_cast<size_t>(x) < inked.size() && inked[static_cast<size_t>(x)])
                want = 1.0f;
            // The small tolerance allows for rounding in the sum of 25 float products.
            ASSERT_NEAR(at(x, y).g, want, 1e-5f) << x << "," << y;
        }

    // A result of 1 reports that the buffer was put back; the cleared kept pointer means a further
    // call would do nothing.
    EXPECT_EQ(view->restoreRgbMap(info), 1);
    EXPECT_EQ(screen->colourBuffer(0), rendered);
    EXPECT_EQ(info.kept, nullptr);
    EXPECT_EQ(at(5, 25).g, 0.8f) << "the rendered buffer was never stamped";
    *w->scene()->debug() &= ~0x4;
}

TEST_F(ViewOutput, WideTextIsScaledToTheRenderWidth) {
    mountWhiteFont();
    makeScreen(160, 40, rgb(0.0f, 0.0f, 0.0f));
    // The drawing loop stops only at the image's 160 columns, so it is the scaling alone that must
    // keep the text within 64.
    view->cd.renderWidth = 64; // the image is wider than the render width
    wsettings& s = w->scene()->sett();
    s.renderInfo = "IIIIIIIIIIIIIIIIIIIIIIII";
    s.renderInfoHeight = 0.66f;
    RenderView::PostProcessBufferInfo info{view, nullptr, nullptr};
    view->storeRgbToneDitherAndStamp(info, 0);
    bool litNearTheEnd = false;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 160; ++x) {
            float g = at(x, y).g;
            if (x >= 64) {
                // An exact zero is fair because the black image stays black under the bar, so any
                // light must come from the text.
                ASSERT_EQ(g, 0.0f) << "text past the render width at " << x << "," << y;
            }
            // Looks at the last quarter of the render width, so text scaled down too far would
            // fail as well.
            if (x >= 48 && x < 64 && g > 0.3f) litNearTheEnd = true;
        }
    EXPECT_TRUE(litNearTheEnd) << "the text fills the render width";
    view->restoreRgbMap(info);
}

// No font is mounted, so the label has no size and the bar keeps its border height of 22. In the
// 40-row image it starts at row 18; the 10-row image is shorter than the border and is darkened
// entirely.
TEST_F(ViewOutput, WithoutTheFontOnlyTheBarRemains) {
    struct Case {
        int height;
        int firstBarRow;
    } const cases[] = {{40, 18}, {10, 0}};
    wsettings& s = w->scene()->sett();
    s.renderInfo = "text";
    s.renderInfoBorder = 22;
    for (Case const& c : cases) {
        makeScreen(12, c.height, rgb(0.8f, 0.8f, 0.8f));
        RenderView::PostProcessBufferInfo info{view, nullptr, nullptr};
        view->storeRgbToneDitherAndStamp(info, 0);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < 12; ++x)
                ASSERT_NEAR(at(x, y).r, y >= c.firstBarRow ? 0.2f : 0.8f, 1e-5f)
                    << c.height << ": " << x << "," << y;
        // Puts the rendered buffer back and frees the copy before the next makeScreen replaces the
        // whole screen.
        view->restoreRgbMap(info);
    }
}

// With default settings there is no text, no dithering and a linear tone mapper, so no copy is
// made. Even the blue of 2.0, above the display range, stays as it is.
TEST_F(ViewOutput, NothingToDoLeavesTheScreenAlone) {
    makeScreen(4, 4, rgb(0.25f, 0.5f, 2.0f));
    BitmapFloatRGB* rendered = screen->colourBuffer(0);
    RenderView::PostProcessBufferInfo info{view, nullptr, nullptr};
    view->storeRgbToneDitherAndStamp(info, 0);
    EXPECT_EQ(screen->colourBuffer(0), rendered);
    EXPECT_EQ(info.kept, nullptr);
    EXPECT_EQ(info.toneMapper, nullptr);
    EXPECT_EQ(view->restoreRgbMap(info), 0);

    // Nor for display: a linear tone mapper needs no consumer either.
    view->storeRgbToneDitherAndStamp(info, 1);
    // The nothing-to-do check comes before the display case, so asking for display makes no
    // difference here.
    EXPECT_EQ(info.kept, nullptr);
    EXPECT_EQ(screen->colourBuffer(0), rendered);
}

} // namespace

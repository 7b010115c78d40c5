// The bitmap commands run through scripts: what they make and change is compared with the same
// operations done directly on bitmaps, files they write are compared byte for byte and read back,
// and every failure names its cause and leaves the symbols as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "bitmap/bitmap_bitplane.h"
#include "bitmap/bitmap_types.h"
#include "bitmap/image_module.h"
#include "instance/modules.h"
#include "instance/test_support/script_run_fixture.h"
#include "render/post_processors.h"
#include "render/scene.h"
#include "scene/bitmap_holder.h"
#include "script/shader_node.h"
#include "script/symbols_stack.h"
#include "script/symbol_objects.h"

namespace {

class BitmapCommands : public ScriptFilesTest {
protected:
    void SetUp() override {
        ScriptFilesTest::SetUp();
        if (HasFatalFailure()) return;
        // png needs the image module, and its reader the core module that makes bitmaps; the
        // registry keeps them only for this test.
        registry->slots[ImageIoModule::slot] = &imageModule;
        registry->slots[ModulesList::slotCore] = &coreModule;
    }
    void TearDown() override {
        registry->slots[ImageIoModule::slot] = nullptr;
        registry->slots[ModulesList::slotCore] = nullptr;
        ScriptFilesTest::TearDown();
    }

    void ok(const std::string& script) {
        int result = -1;
        std::string printed = run(script, &result);
        ASSERT_EQ(result, 0) << script << "\n" << printed;
    }
    // The bitmap a symbol holds, null when it holds none.
    Bitmap* bitmap(const char* name) {
        ScriptSymbol* s = parser->findSymbol(name);
        SharedLinkAuto<Bitmap> link;
        if (!s || !s->core || !s->core->get(link)) return nullptr;
        return link.get();
    }
    // Registry entries: named (loaded files) and unnamed (made by scripts).
    int entries(bool named) {
        int n = 0;
        BitmapHolder& b = w->scene()->bitmaps();
        for (NamedObjectInfo* e = named ? b.names.firstNamed() : b.names.firstUnnamed(); e; e = e->next)
            ++n;
        return n;
    }
    std::string file(const char* name) { return dir + "/" + name; }
    std::string readFile(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    imageio imageModule;
    VornCoreModule coreModule;
};

// A bitmap of the class at a size.
template <class T> struct Sized : T {
    Sized(int w, int h) { this->alloc(w, h); }
};

// Pixel for pixel, all four channels (within the tolerance).
void expectSamePixels(Bitmap const* got, Bitmap const& want, const std::string& what,
                      float tolerance = 0.0f) {
    ASSERT_NE(got, nullptr) << what;
    ASSERT_EQ(got->width(), want.width()) << what;
    ASSERT_EQ(got->height(), want.height()) << what;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            rgba a, b;
            got->getcol(x, y, &a);
            want.getcol(x, y, &b);
            EXPECT_TRUE(std::fabs(a.r - b.r) <= tolerance && std::fabs(a.g - b.g) <= tolerance &&
                        std::fabs(a.b - b.b) <= tolerance && std::fabs(a.a - b.a) <= tolerance)
                << what << " at " << x << "," << y << ": (" << a.r << "," << a.g << "," << a.b << "," << a.a
                << ") against (" << b.r << "," << b.g << "," << b.b << "," << b.a << ")";
        }
}

TEST_F(BitmapCommands, DeclarationsMakeThePixelFormatAndSizeAsked) {
    struct Case {
        const char* script;
        _VornPixelFormat format;
        int width, height;
    } cases[] = {
        {"bitmap b;", vpf_floatRgba, 1, 1},
        {"bitmap b, floatRgba;", vpf_floatRgba, 1, 1},
        {"bitmap b, charGray, (3, 2);", vpf_charGray, 3, 2},
        {"bitmap b, charRgba, (3, 2);", vpf_charRgba, 3, 2},
        {"bitmap b, floatGray, (3, 2);", vpf_floatGray, 3, 2},
        {"bitmap b, floatRgb, (3, 2);", vpf_floatRgb, 3, 2},
        {"bitmap b, bitPlane, (70, 3);", vpf_bitPlane, 70, 3},
        // Each side at least 1, then truncated.
        {"bitmap b, floatRgb, (0.5, 0);", vpf_floatRgb, 1, 1},
        {"bitmap b, floatRgb, (-7, 2.9);", vpf_floatRgb, 1, 2},
        {"bitmap b, floatGray, (640.7, 480.2);", vpf_floatGray, 640, 480},
    };
    for (const Case& c : cases) {
        ok(c.script);
        Bitmap* b = bitmap("b");
        ASSERT_NE(b, nullptr) << c.script;
        EXPECT_EQ(b->pixelFormat(), c.format) << c.script;
        EXPECT_EQ(b->width(), c.width) << c.script;
        EXPECT_EQ(b->height(), c.height) << c.script;
    }
    // Every declaration made its own unnamed registry entry; the replaced ones went with their
    // last link.
    EXPECT_EQ(entries(false), 1);
    EXPECT_EQ(entries(true), 0);
}

// Each operation runs through the command on one bitmap and directly on another; after every
// step the two must hold the same pixels.
TEST_F(BitmapCommands, OperationsDoWhatTheBitmapDoesDirectly) {
    ok("bitmap a, floatRgba, (9, 7); bitmap src, floatRgba, (4, 4);"
       "bitmapOp src, clear, (0.9, 0.1, 0.4, 0.5);");
    Sized<BitmapFloatRGBA> d(9, 7), src(4, 4);
    src.set(rgba(0.9f, 0.1f, 0.4f, 0.5f));
    struct Step {
        const char* op;
        std::function<void(Bitmap&)> direct;
    } steps[] = {
        {"clear", [](Bitmap& b) { b.set(rgba(0, 0, 0, 1)); }},
        {"clear, (0.25, 0.5, 0.75)", [](Bitmap& b) { b.set(rgba(0.25f, 0.5f, 0.75f, 1)); }},
        {"plot, (2.9, 1.2), (1, 0, 0)", [](Bitmap& b) { b.putcol(2, 1, rgba(1, 0, 0, 1)); }},
        // Outside the bitmap: nothing.
        {"plot, (9, 0), 1", [](Bitmap&) {}},
        {"plot, (-1, 3), 1", [](Bitmap&) {}},
        {"line, (0, 6), (8, 0), (0, 1, 0, 0.5)",
         [](Bitmap& b) { b.drawLine(0, 6, 8, 0, rgba(0, 1, 0, 0.5f)); }},
        {"circle, (4, 3), 2.7, (0, 0, 1)", [](Bitmap& b) { b.drawCircle(4, 3, 2, rgba(0, 0, 1, 1)); }},
        // Without a tolerance only pixels of exactly the seed's colour.
        {"fill, (0, 0), (1, 1, 0)", [](Bitmap& b) { b.drawFill(0, 0, rgba(1, 1, 0, 1), 0.0f); }},
        {"fill, (8, 6), 0.3, 2", [](Bitmap& b) { b.drawFill(8, 6, rgba(0.3f, 0.3f, 0.3f, 1), 2.0f); }},
        // Blits lay the source over by its alpha, clipped to both bitmaps.
        {"blit, src", [&](Bitmap& b) { b.blitBitmap(src, 0, 0, 0, 0, 4, 4, 1); }},
        {"blit, src, (7, 5)", [&](Bitmap& b) { b.blitBitmap(src, 7, 5, 0, 0, 2, 2, 1); }},
        {"blit, src, (1, 2), (1, 0), (2, 9)", [&](Bitmap& b) { b.blitBitmap(src, 1, 2, 1, 0, 2, 4, 1); }},
        {"blit, src, (-2, 0)", [&](Bitmap& b) { b.blitBitmap(src, -2, 0, 0, 0, 4, 4, 1); }},
        {"flush", [](Bitmap& b) { b.flushCaches(); }},
        {"resize, (12.6, 3)", [](Bitmap& b) { b.resize(12, 3); }},
        {"copy, src", [&](Bitmap& b) { b.copy(src); }},
        {"resize, (5, 6)", [](Bitmap& b) { b.resize(5, 6); }},
    };
    for (const Step& s : steps) {
        ok(std::string("bitmapOp a, ") + s.op + ";");
        s.direct(d);
        expectSamePixels(bitmap("a"), d, s.op);
    }
    // Saved by the command and directly: the same bytes, and the file reads back as the pixels.
    ok("bitmapOp a, save, \"" + file("a.bmp") + "\"; bitmapOp a, save, \"" + file("a.png") + "\";");
    ASSERT_TRUE(d.save(file("d.bmp").c_str(), [] {
        bmp_save_options o;
        o.defaults();
        o.format.type = image_format_bmp;
        return o;
    }()));
    std::string saved = readFile(file("a.bmp"));
    EXPECT_FALSE(saved.empty());
    EXPECT_EQ(saved, readFile(file("d.bmp")));
    ok("bitmap back, floatRgba; bitmapOp back, load, \"" + file("a.png") + "\";");
    Bitmap* back = bitmap("back");
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->width(), 5);
    ASSERT_EQ(back->height(), 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 5; ++x) {
            rgb a, b;
            back->getcol(x, y, &a);
            d.getcol(x, y, &b);
            EXPECT_NEAR(a.r, b.r, 0.5 / 255) << x << "," << y;
            EXPECT_NEAR(a.g, b.g, 0.5 / 255) << x << "," << y;
            EXPECT_NEAR(a.b, b.b, 0.5 / 255) << x << "," << y;
        }
}

// The script text a bitmap saves declares it and fills it with bitmapData; run again it gives
// the same pixels in the same format. Raw pixels go out and come back the same way.
TEST_F(BitmapCommands, SavedScriptsAndRawFilesReadBack) {
    struct Case {
        const char* kind;
        _VornPixelFormat format;
        float scriptTolerance; // the text keeps five digits: a byte may come back one lower
    } cases[] = {{"floatRgba", vpf_floatRgba, 0.0f},
                 {"floatRgb", vpf_floatRgb, 0.0f},
                 {"charGray", vpf_charGray, 1.0f / 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ok(std::string("bitmap a, ") + c.kind +
           ", (5, 3); bitmapOp a, clear, (0.2, 0.4, 0.6, 0.8); bitmapOp a, plot, (4, 2), 1;"
           "bitmapOp a, line, (0, 0), (4, 2), (1, 0.5, 0);"
           "bitmapOp a, saveScript, \"" +
           file("a.vs") + "\", \"copied\";");
        ok(readFile(file("a.vs")));
        Bitmap* copied = bitmap("copied");
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->pixelFormat(), c.format);
        expectSamePixels(copied, *bitmap("a"), "script text", c.scriptTolerance);

        // Binary floats, little-endian, with alpha: exact.
        ok("bitmapOp a, saveRaw, \"" + file("a.raw") + "\", 0x40016;" + "bitmap r, " + c.kind +
           ", (5, 3); bitmapOp r, loadRaw, \"" + file("a.raw") + "\", 0x40016;");
        expectSamePixels(bitmap("r"), *bitmap("a"), "raw");
    }
    // The default variable name.
    ok("bitmapOp a, saveScript, \"" + file("b.vs") + "\";");
    EXPECT_EQ(readFile(file("b.vs")).rfind("bitmap bmp,charGray,(5,3);", 0), 0u) << readFile(file("b.vs"));
}

TEST_F(BitmapCommands, BitmapDataFillsRowByRowUpToTheLastPixel) {
    ok("bitmap b, floatRgba, (3, 2); bitmapData b, (1, 0), {0.5, (1, 0, 0), (0, 1, 0, 0.25), 1, 0.75};");
    Sized<BitmapFloatRGBA> want(3, 2);
    want.set(rgba(0, 0, 0, 1));
    want.putcol(0, 0, rgba(0, 0, 0, 0));
    want.putcol(1, 0, rgba(0.5f, 0.5f, 0.5f, 1));
    want.putcol(2, 0, rgba(1, 0, 0, 1));
    want.putcol(0, 1, rgba(0, 1, 0, 0.25f));
    want.putcol(1, 1, rgba(1, 1, 1, 1));
    want.putcol(2, 1, rgba(0.75f, 0.75f, 0.75f, 1));
    // A new float bitmap starts transparent black; bitmapData keeps (0, 0).
    rgba first;
    bitmap("b")->getcol(0, 0, &first);
    want.putcol(0, 0, first);
    expectSamePixels(bitmap("b"), want, "bitmapData");

    int result = 0;
    std::string printed = run("bitmapData b, (2, 1), {0.1, 0.2};", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find("!!! Pixels does not fit on bitmap"), std::string::npos) << printed;
    rgba last;
    bitmap("b")->getcol(2, 1, &last);
    EXPECT_FLOAT_EQ(last.r, 0.1f) << "what fitted was written";
}

// Every failure says why and leaves the symbol b as it was: a 2 x 2 float RGB bitmap.
TEST_F(BitmapCommands, FailuresNameTheirCauseAndBindNothing) {
    ASSERT_TRUE(tmp.write("empty.png", ""));
    ASSERT_TRUE(tmp.write("corrupt.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not really an image at all"));
    ASSERT_TRUE(tmp.write("corrupt.bmp", "BM\x10\x00\x00\x00garbage"));
    ok("bitmap b, floatRgb, (2, 2); var n = 1;");
    Bitmap* before = bitmap("b");
    const std::string missingDir = file("no_such_dir") + "/x";
    struct Case {
        std::string script;
        std::string message;
    } cases[] = {
        {"bitmap b, load, \"missing.png\";", "!!! Unable to load bitmap 'missing.png': not found"},
        {"bitmap b, load, \"" + file("empty.png") + "\";", "': not a readable image"},
        {"bitmap b, load, \"" + file("corrupt.png") + "\";", "': not a readable image"},
        {"bitmap b, load, \"" + file("corrupt.bmp") + "\";", "': not a readable image"},
        {"bitmap b, load, \"\";", "!!! Unable to load bitmap '': not found"},
        {"bitmap b, copy, nosuch;", "!!! Unknown symbol"},
        {"bitmap b, copy, n;", "!!! Bitmap required"},
        {"bitmap b, alphaMap, n;", "!!! Bitmap required"},
        {"bitmap b, nosuch;", "!!! Unknown enum string"},
        {"bitmap b, floatRgb, 3;", "!!! Vector of length 2 required"},
        {"bitmap b, floatRgb, (1e9, 1e9);",
         "!!! Bitmap size (1e+09, 1e+09) is too large: each side must be below 65536"},
        {"bitmap b, floatRgb, (70000, 1);", "!!! Bitmap size (70000, 1) is too large"},
        {"bitmap b, copyView;", "!!! Failed to copy render buffer"},
        {"bitmap b, copyView, zbuf;", "!!! Failed to copy render buffer"},
        // A preview raster that was never drawn gives no copy either.
        {"bitmap b, copyView, preview;", "!!! Failed to copy render buffer"},
        {"bitmap b, copyView, nosuch;", "!!! Unknown enum string"},
        {"bitmapOp n, clear;", "!!! Bitmap required"},
        {"bitmapOp b, nosuch;", "!!! Unknown enum string"},
        {"bitmapOp b, plot, (0, 0), (1, 1);", "!!! Vector of length 1, 3 or 4 required"},
        {"bitmapOp b, save, \"" + missingDir + ".bmp\";",
         "!!! Failed to save image '" + missingDir + ".bmp': No such file or directory"},
        {"bitmapOp b, save, \"" + missingDir + ".png\";",
         "!!! Failed to save image '" + missingDir + ".png'"},
        {"bitmapOp b, saveScript, \"" + missingDir + "\";",
         "!!! Failed to save bitmap '" + missingDir + "': No such file or directory"},
        {"bitmapOp b, saveRaw, \"" + missingDir + "\", 2;", "!!! Failed to save bitmap '" + missingDir + "'"},
        {"bitmapOp b, loadRaw, \"" + missingDir + "\", 2;", "!!! Failed to load bitmap '" + missingDir + "'"},
        {"bitmapOp b, load, \"missing.png\";", "!!! Unable to load bitmap 'missing.png': not found"},
        {"bitmapOp b, process, n;", "!!! Postprocessor required"},
        {"bitmapOp b, copyView;", "!!! Failed to copy render buffer"},
        {"bitmapOp b, resize, (1e6, 1e6);", "!!! Bitmap size (1e+06, 1e+06) is too large: each side must be "
                                            "below 65536 and the picture at most 268435456 pixels"},
        {"bitmapData b, (2, 0), {1};", "!!! Pixels does not fit on bitmap"},
        {"bitmapData b, (0, -1), {1};", "!!! Pixels does not fit on bitmap"},
        {"bitmapData b, (0, 0), {(1, 2)};", "!!! Vector of length 1, 3 or 4 required"},
    };
    for (const Case& c : cases) {
        int result = 0;
        std::string printed = run(c.script, &result);
        EXPECT_EQ(result, 1) << c.script;
        EXPECT_NE(printed.find(c.message), std::string::npos) << c.script << "\n" << printed;
        EXPECT_EQ(bitmap("b"), before) << c.script;
        ASSERT_EQ(before->width(), 2) << c.script;
        ASSERT_EQ(before->height(), 2) << c.script;
        EXPECT_EQ(before->pixelFormat(), vpf_floatRgb) << c.script;
    }
    EXPECT_EQ(entries(true), 0) << "no failed load stays in the registry";
    EXPECT_EQ(entries(false), 1);
}

TEST_F(BitmapCommands, LoadsGoThroughTheRegistryCacheAndItsReplacement) {
    Sized<BitmapFloatRGB> image(3, 2);
    image.set(rgba(51 / 255.0f, 153 / 255.0f, 1.0f, 1));
    ASSERT_TRUE(image.saveBMP(file("pic.bmp").c_str(), 0));
    const std::string path = file("pic.bmp");
    ok("bitmap one, load, \"" + path + "\"; bitmap two, load, \"" + path + "\", 0.5;");
    ASSERT_NE(bitmap("one"), nullptr);
    EXPECT_EQ(bitmap("one"), bitmap("two")) << "the second load is the cached bitmap";
    EXPECT_EQ(entries(true), 1);
    NamedObjectInfo* entry = w->scene()->bitmaps().names.firstNamed();
    EXPECT_EQ(std::string(entry->displayName.c_str()), "symbol:one file:" + path);
    expectSamePixels(bitmap("one"), image, "loaded", 1e-6f);

    // The replacement stands in for a file that does not load, with a warning naming it;
    // without an argument the replacement goes and a failed load fails again.
    ok("bitmap grey, floatGray, (2, 2); sett failBitmap grey; bitmap m, load, \"missing.png\";");
    EXPECT_EQ(bitmap("m"), bitmap("grey"));
    int result = 0;
    std::string printed = run("bitmap m2, load, \"gone.png\";", &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(printed.find("**! Bitmap 'gone.png' not found; the replacement bitmap stands in"),
              std::string::npos)
        << printed;
    printed = run("sett failBitmap; bitmap m3, load, \"gone.png\";", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find("!!! Unable to load bitmap 'gone.png': not found"), std::string::npos) << printed;
    EXPECT_EQ(bitmap("m3"), nullptr);
}

TEST_F(BitmapCommands, CopiesCompressedCopiesAndViews) {
    ok("bitmap a, floatRgba, (4, 2); bitmapOp a, clear, (0.5, 0.25, 1, 0.25); bitmapOp a, plot, (3, 1), 2;"
       "bitmap c, copy, a; bitmap k, compress, a, 3, 3, 3, 1; bitmap k0, compress, a;"
       "bitmap al, alphaMap, a; bitmap ar, alphaMap, a, 0.5, 1; bitmap bu, bumpMap, a;");
    Bitmap* a = bitmap("a");
    ASSERT_NE(a, nullptr);
    expectSamePixels(bitmap("c"), *a, "copy");
    EXPECT_NE(bitmap("c"), a);
    EXPECT_EQ(bitmap("c")->pixelFormat(), vpf_floatRgba);
    // Compression decided by content (3: flags set by the test) with one halving: 2 x 1.
    ASSERT_NE(bitmap("k"), nullptr);
    EXPECT_EQ(bitmap("k")->width(), 2);
    EXPECT_EQ(bitmap("k")->height(), 1);
    // The instance's default settings keep the pixels.
    ASSERT_NE(bitmap("k0"), nullptr);
    EXPECT_EQ(bitmap("k0")->width(), 4);
    EXPECT_NE(bitmap("k0"), a);

    // The bump view shows the source's gradient map, filled for it.
    ASSERT_NE(bitmap("bu"), nullptr);
    EXPECT_EQ(bitmap("bu")->width(), 4);
    EXPECT_EQ(bitmap("bu")->height(), 2);
    // Alpha views: alpha 0.25 shows as grey 0.25 without a range, 0.5 * 0.25 + 0.5 with (0.5, 1).
    struct View {
        const char* name;
        float grey;
    } views[] = {{"al", 0.25f}, {"ar", 0.625f}};
    for (const View& v : views) {
        rgb c;
        ASSERT_NE(bitmap(v.name), nullptr) << v.name;
        bitmap(v.name)->getcol(0, 0, &c);
        EXPECT_FLOAT_EQ(c.r, v.grey) << v.name;
        EXPECT_FLOAT_EQ(c.b, v.grey) << v.name;
    }
    // The views read through: a change of the source shows.
    ok("bitmapOp a, plot, (0, 0), (1, 1, 1, 0.75);");
    rgb c;
    bitmap("al")->getcol(0, 0, &c);
    EXPECT_FLOAT_EQ(c.g, 0.75f);

    // Registry names: views name their source's entry.
    bool foundAlpha = false;
    for (NamedObjectInfo* e = w->scene()->bitmaps().names.firstUnnamed(); e; e = e->next)
        foundAlpha = foundAlpha || std::string(e->displayName.c_str()) == "symbol:al alpha(symbol:a)";
    EXPECT_TRUE(foundAlpha);
}

TEST_F(BitmapCommands, ShowingDirectionsTellsTheirForm) {
    struct Case {
        const char* fill;
        const char* form;
    } cases[] = {
        // Unit vectors with negative components are no packed vectors.
        {"(0, 0, -1)", "  * Directions map format = unpacked\n"},
        {"(0.6, -0.8, 0)", "  * Directions map format = unpacked\n"},
        // Packed ones could be plain as well: packed wins.
        {"(0.5, 0.5, 1)", "  * Directions map format = packed\n"},
        {"(3, 3, 3)", "  * Directions map format = unknown\n"},
    };
    for (const Case& c : cases) {
        ok(std::string("bitmap d, floatRgb, (3, 3); bitmapOp d, clear, ") + c.fill + ";");
        int result = -1;
        EXPECT_EQ(run("bitmapOp d, showDirections;", &result), c.form) << c.fill;
        EXPECT_EQ(result, 0);
    }
    // The other displays show quietly, also without a window.
    for (const char* show :
         {"show", "showAlpha", "showAlpha, 3", "showAlpha, 7", "showHit", "showHit, 1", "showHit, 2"}) {
        int result = -1;
        EXPECT_EQ(run(std::string("bitmapOp d, ") + show + ";", &result), "") << show;
        EXPECT_EQ(result, 0) << show;
    }
    ok("bitmap z, floatGray, (2, 1); bitmapData z, (0, 0), {1, 3};");
    int result = -1;
    std::string printed = run("bitmapOp z, showZ;", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed.rfind("--- Z preview near=1.000 avg=2.000 far=3.000\n", 0), 0u) << printed;
}

// A post-processor runs on the bitmap in place: adding (0.1, 0.2, 0.3) to a float RGB image.
TEST_F(BitmapCommands, ProcessRunsThePostProcessorOnTheBitmap) {
    parser->symbh()->replace("lift", new ScriptSymbol(new sl_shaderNode(new p_add(rgb(0.1f, 0.2f, 0.3f)))));
    ok("bitmap b, floatRgb, (3, 2); bitmapOp b, clear, 0.5; bitmapOp b, process, lift;");
    Sized<BitmapFloatRGB> want(3, 2);
    want.set(rgba(0.6f, 0.7f, 0.8f, 1));
    expectSamePixels(bitmap("b"), want, "processed", 1e-6f);
}

// The saved form follows the format arguments, else the file name's extension.
TEST_F(BitmapCommands, SavesInTheFormatAskedOrNamed) {
    ok("bitmap a, floatRgb, (3, 2); bitmapOp a, clear, (0.25, 0.5, 1);");
    struct Case {
        const char* file;
        const char* format; // arguments after the name; "" for none
        std::string magic;
    } cases[] = {
        {"x.png", "", std::string("\x89PNG", 4)},
        {"x.hdr", "", "#?RADIANCE"},
        {"x.bmp", "", "BM"},
        {"x.jpg", "", std::string("\xff\xd8", 2)},
        {"png.out", ", png", std::string("\x89PNG", 4)},
        {"hdr.out", ", hdr", "#?RADIANCE"},
        {"jpg.out", ", jpg, 0.5", std::string("\xff\xd8", 2)},
    };
    for (const Case& c : cases) {
        ok("bitmapOp a, save, \"" + file(c.file) + "\"" + c.format + ";");
        EXPECT_EQ(readFile(file(c.file)).compare(0, c.magic.size(), c.magic), 0) << c.file;
    }
}

// Writing the command reference runs the handlers without executing them.
TEST_F(BitmapCommands, TheReferenceCreatesNothing) {
    ok("bitmap keep;");
    const int before = entries(false);
    for (int id : {49, 55, 58}) {
        EXPECT_EQ(parser->displayProto(*stream, 0, 0, id), 1);
    }
    std::string reference = output();
    EXPECT_NE(reference.find("Loads bitmap from file via bitmap cache."), std::string::npos) << reference;
    EXPECT_NE(reference.find("Sets multiple pixels (in line-by-line order) on bitmap."), std::string::npos);
    EXPECT_NE(reference.find("Various operations on bitmaps"), std::string::npos);
    EXPECT_EQ(reference.find("Not available in this build"), std::string::npos) << reference;
    EXPECT_EQ(entries(false), before);
    EXPECT_EQ(entries(true), 0);
}

} // namespace

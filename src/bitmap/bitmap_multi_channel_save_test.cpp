#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_compression_settings.h"
#include "bitmap/bitmap_test_support.h"
#include "bitmap/image_io_module.h"
#include "core/t_string.h"

namespace {

// The output-name rules the render view applies: the pattern split at its extension, "%buffer%"
// and "%frame%" appended to the stem when needed, the buffer name in upper case and the frame
// in five digits.
class PatternNames : public RenderOutputNames {
public:
    // Works on the stem only and puts the extension back at the end. With "f.hdr", a ZBUF buffer
    // and frame 7, the stem grows to "f%buffer%%frame%" and the result is "fZBUF00007.hdr".
    void getFilename(t_string& out, char const* pattern, char const* buffer, int, int frame) const override {
        std::string p = pattern;
        size_t slash = p.find_last_of('/');
        size_t dot = p.find_last_of('.');
        std::string stem = p, ext;
        // A dot counts as the start of the extension only after the last slash, so a dot in a
        // folder name does not split the path.
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
            stem = p.substr(0, dot);
            ext = p.substr(dot);
        }
        // The buffer marker is appended before the frame marker, which puts the keyword ahead of
        // the digits when the pattern holds neither. A null buffer adds nothing, and a marker
        // already in the pattern is replaced by empty text.
        if (buffer && stem.find("%buffer%") == std::string::npos) stem += "%buffer%";
        // Frame 0 adds no marker of its own, but a "%frame%" written in the pattern still becomes
        // "00000", because digits are made for frames from 0 up. A negative frame leaves the
        // digits empty.
        if (frame > 0 && stem.find("%frame%") == std::string::npos) stem += "%frame%";
        std::string up = buffer ? buffer : "";
        for (char& ch : up)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        char digits[16] = "";
        if (frame >= 0) std::snprintf(digits, sizeof digits, "%05d", frame);
        replace(stem, "%buffer%", up);
        replace(stem, "%frame%", digits);
        out = (stem + ext).c_str();
        ++calls;
    }
    // Searches again from the start after each replacement, so the loop ends only if the inserted
    // text does not bring the key back.
    static void replace(std::string& s, std::string const& key, std::string const& with) {
        for (size_t at; (at = s.find(key)) != std::string::npos;)
            s.replace(at, key.size(), with);
    }
    // Number of names asked for, mutable because getFilename is const. The per-channel save asks
    // for one name per file it tries to write.
    mutable int calls = 0;
};

// Records what the whole-set save receives and returns a chosen answer, while single bitmaps are
// written as BMP files.
class ModuleWithMultiSave : public ImageIoModule {
public:
    void destroy() override {}
    char const* name() override { return "imageio"; }
    char const* description(char*) override { return "test"; }
    Bitmap* load(char const*, PGTextStream*) override { return nullptr; }
    Bitmap* loadBytes(uint8_t const*, size_t, char const*, PGTextStream*) override { return nullptr; }
    int save(char const* path, Bitmap const* bitmap, bmp_save_options const& options) override {
        return bitmap->saveBMP(path, (options.format.flags & image_format_info::flagAlpha) ? 1 : 0);
    }
    int save(char const* path, BitmapMultiChannel const* buffers, bmp_save_options const&) override {
        multiPath = path;
        multiBuffers = buffers;
        return multiAnswer;
    }
    image_format available_format(image_format f) override { return f; }

    // A negative answer declines the set and sends the caller on to one file per channel; 0 and
    // above is handed back as the result.
    int multiAnswer = -1;
    std::string multiPath;
    BitmapMultiChannel const* multiBuffers = nullptr;
};

constexpr BitmapCompressionSettings keep{0, 0, 0, 0};

class SaveOutput : public BitmapFiles {
protected:
    // 3 x 2 render output: colour, alpha, depth and direct light, one marked pixel each.
    void layOut(unsigned mask) {
        // The mask bits are buffer ids: 0x1 is colour, 0x2 alpha, 0x8 depth and 0x10 direct light.
        // The layout must come before alloc, which gives the chosen buffers their pixels.
        set.allocBuffersFromFlags(mask);
        set.alloc(3, 2);
        // An rgba write goes to both the colour image and the alpha buffer.
        set.putcol(1, 0, rgba(1.0f, 0.0f, 0.0f, 0.0f)); // red and fully transparent
        set.putcol(2, 1, rgba(0.0f, 0.0f, 1.0f, 1.0f)); // blue and opaque
        // A buffer outside the mask comes back as null, so the same function serves sets without
        // depth or direct light.
        if (Bitmap* depth = set.getBufferId(3)) depth->putcol(0, 1, 4.0f);
        if (Bitmap* direct = set.getBufferId(4)) direct->putcol(2, 0, rgb(0.0f, 1.0f, 0.0f));
    }
    bmp_save_options format(image_format code, uint32_t extraFlags = 0) {
        bmp_save_options o;
        o.defaults();
        o.format.setFormat(code);
        // Added last, on top of the flags that the format choice leaves behind.
        o.format.flags |= extraFlags;
        return o;
    }
    // The files of the folder whose names start with the prefix.
    std::set<std::string> files(std::string const& prefix = "") const {
        std::set<std::string> names;
        // A folder that cannot be opened gives an empty set. Names starting with a dot are
        // skipped, which also drops the "." and ".." entries.
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.' && std::string(e->d_name).rfind(prefix, 0) == 0)
                    names.insert(e->d_name);
            closedir(d);
        }
        return names;
    }
    // The caller owns the bitmap and checks it for null before reading pixels.
    std::unique_ptr<Bitmap> loadBack(char const* name) {
        return std::unique_ptr<Bitmap>(Bitmap::load(path(name).c_str(), keep, 0.0f));
    }
    static rgba pixel(Bitmap const& b, int x, int y) {
        rgba c;
        b.getcol(x, y, &c);
        return c;
    }

    BitmapMultiChannel set;
    PatternNames names;
};

TEST_F(SaveOutput, EveryChannelToItsOwnFile) {
    layOut(0x1 | 0x2 | 0x8 | 0x10);
    ASSERT_TRUE(
        set.saveFormatedFilenameMultiFile(names, path("out.bmp").c_str(), 0, format(image_format_bmp), 1));
    // Frame 0 adds no digits, and the colour image has no keyword.
    EXPECT_EQ(files(), (std::set<std::string>{"out.bmp", "outALPH.bmp", "outDIRE.bmp", "outZBUF.bmp"}));

    auto colour = loadBack("out.bmp");
    ASSERT_TRUE(colour && colour->width() == 3 && colour->height() == 2);
    EXPECT_EQ(pixel(*colour, 1, 0).r, 1.0f);
    EXPECT_EQ(pixel(*colour, 1, 0).b, 0.0f);
    EXPECT_EQ(pixel(*colour, 2, 1).b, 1.0f);
    EXPECT_EQ(pixel(*colour, 0, 0).r, 0.0f);
    // The set holds alpha 0 at this pixel, yet the file reads back as 1 because the alpha went to
    // its own file.
    EXPECT_EQ(pixel(*colour, 1, 0).a, 1.0f); // no alpha embedded

    auto alpha = loadBack("outALPH.bmp");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->getgray(1, 0), 0.0f);
    EXPECT_EQ(alpha->getgray(2, 1), 1.0f);
    auto direct = loadBack("outDIRE.bmp");
    ASSERT_TRUE(direct);
    EXPECT_EQ(pixel(*direct, 2, 0).g, 1.0f);
    EXPECT_EQ(pixel(*direct, 1, 0).r, 0.0f);
    auto depth = loadBack("outZBUF.bmp"); // 4 clamps to white in 8 bits
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->getgray(0, 1), 1.0f);
    EXPECT_EQ(depth->getgray(1, 1), 0.0f);
}

TEST_F(SaveOutput, DepthKeepsItsValuesInRadianceFiles) {
    layOut(0x1 | 0x8);
    ASSERT_TRUE(
        set.saveFormatedFilenameMultiFile(names, path("f.hdr").c_str(), 7, format(image_format_hdr), 1));
    // Frame 7 is above 0, so its five digits are appended even though the pattern has no marker.
    EXPECT_EQ(files(), (std::set<std::string>{"f00007.hdr", "fZBUF00007.hdr"}));
    auto depth = loadBack("fZBUF00007.hdr");
    ASSERT_TRUE(depth);
    // Radiance files keep a shared exponent for each pixel, so 4 survives here where an 8-bit file
    // clamps it to 1.
    EXPECT_FLOAT_EQ(depth->getgray(0, 1), 4.0f);
    EXPECT_FLOAT_EQ(depth->getgray(2, 0), 0.0f);
}

TEST_F(SaveOutput, EmbeddedAlpha) {
    layOut(0x1 | 0x2 | 0x8);
    ASSERT_TRUE(set.saveFormatedFilenameMultiFile(names, path("a.bmp").c_str(), 0,
                                                  format(image_format_bmp, image_format_info::flagAlpha), 1));
    // The alpha travels inside the colour image (an 8-bit RGBA copy); it gets no file of its own.
    EXPECT_EQ(files(), (std::set<std::string>{"a.bmp", "aZBUF.bmp"}));
    auto colour = loadBack("a.bmp");
    ASSERT_TRUE(colour);
    EXPECT_EQ(pixel(*colour, 1, 0).r, 1.0f);
    EXPECT_EQ(pixel(*colour, 1, 0).a, 0.0f);
    EXPECT_EQ(pixel(*colour, 2, 1).a, 1.0f);
    // This pixel was not written, so its alpha still has the cleared value 0.
    EXPECT_EQ(pixel(*colour, 0, 0).a, 0.0f);

    // Without the colour image the alpha asked to be embedded goes to its own file.
    ASSERT_TRUE(set.saveFormatedFilenameMultiFile(names, path("b.bmp").c_str(), 0,
                                                  format(image_format_bmp, image_format_info::flagAlpha), 0));
    // The prefix keeps the files of the first save, still in the folder, out of the comparison.
    EXPECT_EQ(files("b"), (std::set<std::string>{"bALPH.bmp", "bZBUF.bmp"}));
    auto alpha = loadBack("bALPH.bmp");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->getgray(2, 1), 1.0f);
    EXPECT_EQ(pixel(*alpha, 2, 1).a, 1.0f); // written without an alpha channel of its own
}

TEST_F(SaveOutput, BufferPlaceholderInThePattern) {
    layOut(0x1 | 0x8 | 0x4);
    ASSERT_TRUE(set.saveFormatedFilenameMultiFile(names, path("r%buffer%_x.bmp").c_str(), 0,
                                                  format(image_format_bmp), 1));
    // Bit 0x4 is buffer id 2, whose keyword is TXTR. The marker sits inside the stem, so the
    // keyword lands before "_x" and the colour image just loses the marker.
    EXPECT_EQ(files(), (std::set<std::string>{"r_x.bmp", "rTXTR_x.bmp", "rZBUF_x.bmp"}));
    names.calls = 0;
    ASSERT_TRUE(set.saveFormatedFilenameMultiFile(names, path("s%frame%.bmp").c_str(), 0,
                                                  format(image_format_bmp), 1));
    // The frame marker has a fixed place in this pattern, so the appended keyword follows the
    // digits.
    EXPECT_EQ(files("s"), (std::set<std::string>{"s00000.bmp", "s00000TXTR.bmp", "s00000ZBUF.bmp"}));
    // One request each for colour, TXTR and ZBUF.
    EXPECT_EQ(names.calls, 3);
}

TEST_F(SaveOutput, FailureStopsAndThroughTheModule) {
    layOut(0x1 | 0x8);
    // A folder that does not exist: the first file fails and nothing follows.
    EXPECT_FALSE(set.saveFormatedFilenameMultiFile(names, path("none/out.bmp").c_str(), 0,
                                                   format(image_format_bmp), 1));
    // Only the colour name was requested: its failed write returns before the depth buffer is
    // reached.
    EXPECT_EQ(names.calls, 1);
    // The same failure comes back as 0 here, since the int version turns the per-channel result
    // into 1 or 0.
    EXPECT_EQ(set.saveFormatedFilename(names, path("none/out.bmp").c_str(), 0, format(image_format_bmp), 1),
              0);
    EXPECT_TRUE(files().empty());

    // Without a module, and with one that declines the whole set: one file per channel.
    EXPECT_EQ(set.saveFormatedFilename(names, path("m.bmp").c_str(), 0, format(image_format_bmp), 1), 1);
    EXPECT_EQ(files(), (std::set<std::string>{"m.bmp", "mZBUF.bmp"}));
    ModuleWithMultiSave module;
    list.slots[ImageIoModule::slot] = &module;
    // The module answers -1, so the result 1 comes from the per-channel save that follows.
    EXPECT_EQ(set.saveFormatedFilename(names, path("n.bmp").c_str(), 3, format(image_format_bmp), 1), 1);
    // The module is given the finished colour name, frame digits included, not the pattern.
    EXPECT_EQ(module.multiPath, path("n00003.bmp"));
    EXPECT_TRUE(files().count("nZBUF00003.bmp"));
    // A module that takes the set: its answer, and no files of ours.
    module.multiAnswer = 0;
    // An answer of 0 also counts as taken, so it is returned as it is and the per-channel save
    // does not run.
    EXPECT_EQ(set.saveFormatedFilename(names, path("p.bmp").c_str(), 0, format(image_format_bmp), 1), 0);
    module.multiAnswer = 5;
    EXPECT_EQ(set.saveFormatedFilename(names, path("p.bmp").c_str(), 0, format(image_format_bmp), 1), 5);
    EXPECT_EQ(module.multiBuffers, &set);
    EXPECT_FALSE(files().count("p.bmp"));
    // The module is local to this test, so its slot is emptied before it goes out of scope.
    list.slots[ImageIoModule::slot] = nullptr;
}

} // namespace

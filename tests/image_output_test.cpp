// The pictures and files the built vornbench writes, and what it says and returns when a write
// fails. Pictures are read back with independent readers (libpng, libtiff, OpenEXR; TGA by its
// header here) and checked against what the scene must show and against each other.
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <png.h>
#include <tiffio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "program_run.h"

namespace {

// A red diffuse unit sphere at the origin, lit from the upper left and the front, seen from
// (0, 0, 6) along -z: 48 x 36 pixels, image rows growing along -y. The sphere covers about 10
// pixels around the centre (24, 18); the corners see nothing.
const char* const sceneText = "threads 1;\n"
                              "texture red color (0.8, 0.1, 0.1);\n"
                              "surface matte shaded red;\n"
                              "blend opaque total;\n"
                              "objectAdd sphere (0, 0, 0), 1, matte, opaque;\n"
                              "lightAdd fadePoint (-4, 4, 4), (300, 300, 300);\n"
                              "camera perspective (48, 36), 60, (0, 0, 6) @ axes((1, 0, 0), (0, -1, 0), "
                              "(0, 0, -1));\n";
constexpr int W = 48, H = 36;

struct Picture {
    int width = 0, height = 0, channels = 3;
    std::vector<double> values; // 0..1 for integer formats, as stored for float ones

    double at(int x, int y, int c) const {
        return values[(static_cast<size_t>(y) * width + x) * channels + c];
    }
};

std::string readText(std::string const& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool readPng(std::string const& path, Picture& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.channels = 3;
    out.values.clear();
    for (unsigned char b : bytes)
        out.values.push_back(b / 255.0);
    return true;
}

// Uncompressed true-colour TGA, as the file's header describes it (BGR or BGRA, top or bottom
// row first).
bool readTga(std::string const& path, Picture& out) {
    std::string f = readText(path);
    if (f.size() < 18) return false;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(f[i]); };
    if (byte(2) != 2) return false; // uncompressed true colour
    int w = byte(12) | byte(13) << 8, h = byte(14) | byte(15) << 8, bits = byte(16);
    if (bits != 24 && bits != 32) return false;
    int bpp = bits / 8;
    size_t start = 18 + byte(0);
    if (f.size() != start + static_cast<size_t>(w) * h * bpp) return false;
    bool topFirst = (byte(17) & 0x20) != 0;
    out.width = w;
    out.height = h;
    out.channels = 3;
    out.values.assign(static_cast<size_t>(w) * h * 3, 0.0);
    for (int row = 0; row < h; ++row) {
        int y = topFirst ? row : h - 1 - row;
        for (int x = 0; x < w; ++x) {
            size_t s = start + (static_cast<size_t>(row) * w + x) * bpp;
            for (int c = 0; c < 3; ++c)
                out.values[(static_cast<size_t>(y) * w + x) * 3 + c] = byte(s + 2 - c) / 255.0;
        }
    }
    return true;
}

void quietTiff(char const*, char const*, va_list) {}

// Contiguous RGB(A) of 8 or 16 bits per sample, checked against the file's own tags.
bool readTiff(std::string const& path, Picture& out, int& bits) {
    TIFFSetWarningHandler(quietTiff);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    uint32_t w = 0, h = 0;
    uint16_t samples = 0, photometric = 0, planar = 0;
    uint16_t b = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &b);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    bool ok = photometric == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG &&
              (samples == 3 || samples == 4) && (b == 8 || b == 16);
    std::vector<uint8_t> row(ok ? static_cast<size_t>(TIFFScanlineSize(tif)) : 0);
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.channels = samples;
    out.values.clear();
    for (uint32_t y = 0; ok && y < h; ++y) {
        ok = TIFFReadScanline(tif, row.data(), y, 0) == 1;
        for (uint32_t i = 0; ok && i < w * samples; ++i)
            out.values.push_back(b == 8 ? row[i] / 255.0
                                        : reinterpret_cast<uint16_t const*>(row.data())[i] / 65535.0);
    }
    TIFFClose(tif);
    bits = b;
    return ok;
}

bool readExr(std::string const& path, Picture& out, std::string& channels) {
    try {
        Imf::InputFile file(path.c_str());
        Imath::Box2i window = file.header().dataWindow();
        int w = window.max.x - window.min.x + 1, h = window.max.y - window.min.y + 1;
        channels.clear();
        for (auto c = file.header().channels().begin(); c != file.header().channels().end(); ++c)
            channels += c.name();
        std::vector<float> pixels(static_cast<size_t>(w) * h * 3);
        Imf::FrameBuffer frame;
        char const* names[3] = {"R", "G", "B"};
        for (int c = 0; c < 3; ++c)
            frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pixels.data() + c),
                                              3 * sizeof(float), 3 * sizeof(float) * w));
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
        out.width = w;
        out.height = h;
        out.channels = 3;
        out.values.assign(pixels.begin(), pixels.end());
        return true;
    } catch (std::exception const&) {
        return false;
    }
}

// What the scene must show: a red sphere in the middle, lit from the upper left, nothing in the
// corners.
void expectScene(Picture const& p, char const* what) {
    ASSERT_EQ(p.width, W) << what;
    ASSERT_EQ(p.height, H) << what;
    double r = p.at(24, 18, 0), g = p.at(24, 18, 1), b = p.at(24, 18, 2);
    EXPECT_GT(r, 0.1) << what;
    EXPECT_GT(r, 2 * g) << what << ": the sphere is red";
    EXPECT_GT(r, 2 * b) << what;
    EXPECT_GT(p.at(20, 14, 0), p.at(28, 22, 0) + 0.05) << what << ": the side towards the light is brighter";
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(p.at(0, 0, c), 0.0) << what << ": nothing is hit in the corner";
        EXPECT_EQ(p.at(W - 1, H - 1, c), 0.0) << what;
    }
}

// The largest difference of two pictures of one size, channel by channel.
double largestDifference(Picture const& a, Picture const& b) {
    double d = 0.0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c)
                d = std::max(d, std::fabs(a.at(x, y, c) - b.at(x, y, c)));
    return d;
}

class ImageOutput : public testing::Test {
protected:
    // Runs the scene followed by the statements; the run's text and status.
    // The program's notice that it runs without a display is left out of the text: these tests
    // count the warnings of the render itself.
    ProgramRun run(std::string const& statements, long fileSizeLimit = 0) {
        std::string script = dir.path("run.vs");
        std::ofstream(script) << sceneText << statements;
        ProgramRun r = runVornbench(dir.path(), script, fileSizeLimit);
        size_t notice = r.output.find("**! No windows:");
        if (notice != std::string::npos) {
            size_t end = r.output.find('\n', notice);
            r.output.erase(notice, end == std::string::npos ? std::string::npos : end - notice + 1);
        }
        return r;
    }

    // Every file of the folder but the script and the printed text.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (auto const& e : std::filesystem::directory_iterator(dir.path())) {
            std::string n = e.path().filename().string();
            if (n != "run.vs" && n != "out.txt") names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir{"vornbench_output"};
};

// Each format the settings name is written in that format and holds the rendered picture.
TEST_F(ImageOutput, SettingsWriteEachFormatTheyName) {
    ASSERT_TRUE(dir.ok());
    ProgramRun r = run("sett outputTo \"s.tga\";\nrender;\n"
                       "sett outputTo \"s.tif\";\nrender;\n"
                       "sett outputTo \"s.exr\";\nrender;\n"
                       "sett outputTo \"s16.tif\", tif, 2;\nrender;\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("not supported"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("**! "), std::string::npos) << r.output;
    Picture p;
    int bits = 0;
    std::string channels;
    ASSERT_TRUE(readTga(dir.path("s.tga"), p)) << "s.tga is no TGA file";
    expectScene(p, "tga");
    ASSERT_TRUE(readTiff(dir.path("s.tif"), p, bits)) << "s.tif is no TIFF file";
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(p.channels, 3);
    expectScene(p, "tif");
    ASSERT_TRUE(readTiff(dir.path("s16.tif"), p, bits)) << "s16.tif is no TIFF file";
    EXPECT_EQ(bits, 16);
    expectScene(p, "tif 16");
    ASSERT_TRUE(readExr(dir.path("s.exr"), p, channels)) << "s.exr is no EXR file";
    EXPECT_EQ(channels, "BGR");
    expectScene(p, "exr");
}

// One rendered screen saved in every format: the 8-bit files hold the same bytes as the PNG, the
// 16-bit TIFF and the EXR the same values to within their own precision (PNG truncates).
TEST_F(ImageOutput, OneScreenIsTheSamePictureInEveryFormat) {
    ASSERT_TRUE(dir.ok());
    ProgramRun r = run("sett outputTo \"a.png\";\nrender;\n"
                       "view save \"b.tga\";\nview save \"c.tif\";\nview save \"d.exr\";\n"
                       "view save \"e.tif\", tif, 2;\nview save \"f.bmp\";\n");
    ASSERT_EQ(r.status, 0) << r.output;
    Picture png, other;
    int bits = 0;
    std::string channels;
    ASSERT_TRUE(readPng(dir.path("a.png"), png));
    expectScene(png, "png");
    ASSERT_TRUE(readTga(dir.path("b.tga"), other));
    EXPECT_EQ(largestDifference(png, other), 0.0) << "tga";
    ASSERT_TRUE(readTiff(dir.path("c.tif"), other, bits));
    EXPECT_EQ(largestDifference(png, other), 0.0) << "tif";
    ASSERT_TRUE(readTiff(dir.path("e.tif"), other, bits));
    EXPECT_LT(largestDifference(png, other), 1.0 / 255.0) << "tif 16";
    ASSERT_TRUE(readExr(dir.path("d.exr"), other, channels));
    // A rendered value v is stored as half (relative error 2^-11) and truncated to 8 bits in
    // the PNG.
    EXPECT_LT(largestDifference(png, other), 1.0 / 255.0 + 1.0 / 1024.0) << "exr";
}

// A bitmap saved as TIFF (8 bits; 16 bits with alpha) or OpenEXR holds its colours as the
// format's own library reads them, and loads back into the program with them: the integer formats
// clamp to 0..1 and truncate to their steps, EXR keeps values beyond 0..1 as half floats.
TEST_F(ImageOutput, SavedBitmapsLoadBackWithTheirColours) {
    ASSERT_TRUE(dir.ok());
    // Three by two pixels of red, green, blue and alpha: values inside 0..1, above 1 and below 0.
    double const in[6][4] = {{0.25, 0.5, 0.75, 1.0},  {0.1, 0.2, 0.3, 0.5},   {0.0, 1.0, 0.001, 0.25},
                             {3.75, -0.5, 0.6, 0.75}, {0.9, 0.05, 0.45, 0.0}, {1.0, 0.0, 0.333, 1.0}};
    std::string values;
    for (auto const& pixel : in)
        for (double v : pixel)
            values += std::to_string(v) + " ";
    ASSERT_TRUE(dir.write("in.txt", values));
    struct Case {
        char const* file;
        char const* format; // what follows the name in the save statement
        int bits;           // 0: half floats
        bool alpha;
    } const cases[] = {{"p8.tif", "", 8, false}, {"p16.tif", ", tif, 3", 16, true}, {"p.exr", "", 0, false}};
    std::string script = "bitmap b, floatRgba, (3, 2);\nbitmapOp b, loadRaw, 'in.txt', 0x40000;\n";
    for (Case const& c : cases) {
        std::string const l = "l" + std::to_string(&c - cases);
        script += std::string("bitmapOp b, save, '") + c.file + "'" + c.format + ";\nbitmap " + l +
                  ", floatRgba;\n" + "bitmapOp " + l + ", load, '" + c.file + "';\nbitmapOp " + l +
                  ", saveRaw, '" + c.file + ".txt', 0x40000;\n";
    }
    ProgramRun r = run(script);
    ASSERT_EQ(r.status, 0) << r.output;

    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        // The file as its format's library reads it.
        Picture file;
        if (c.bits) {
            int bits = 0;
            ASSERT_TRUE(readTiff(dir.path(c.file), file, bits)) << "no TIFF file";
            EXPECT_EQ(bits, c.bits);
            EXPECT_EQ(file.channels, c.alpha ? 4 : 3);
        } else {
            std::string channels;
            ASSERT_TRUE(readExr(dir.path(c.file), file, channels)) << "no EXR file";
        }
        ASSERT_EQ(file.width, 3);
        ASSERT_EQ(file.height, 2);
        // What the program loaded, red, green, blue and alpha per pixel.
        std::istringstream text(readText(dir.path(std::string(c.file) + ".txt")));
        std::vector<double> loaded;
        for (double v; text >> v;)
            loaded.push_back(v);
        ASSERT_EQ(loaded.size(), 24u);

        double const step = c.bits ? 1.0 / ((1 << c.bits) - 1) : 0.0;
        for (int i = 0; i < 6; ++i)
            for (int k = 0; k < (c.bits ? file.channels : 3); ++k) {
                double const v = in[i][k];
                double const stored = file.at(i % 3, i / 3, k);
                if (c.bits) {
                    // Clamped, then truncated to a step.
                    double const clamped = std::min(std::max(v, 0.0), 1.0);
                    EXPECT_LE(stored, clamped + 1e-9) << "pixel " << i << " channel " << k;
                    EXPECT_GT(stored, clamped - step - 1e-9) << "pixel " << i << " channel " << k;
                } else {
                    // Half floats keep 11 significant bits.
                    EXPECT_NEAR(stored, v, std::fabs(v) / 2048.0 + 1e-9) << "pixel " << i << " channel " << k;
                }
                EXPECT_NEAR(loaded[i * 4 + k], stored, 1e-6 * std::max(1.0, std::fabs(stored)))
                    << "pixel " << i << " channel " << k << " loaded back";
            }
        for (int i = 0; i < 6 && !c.alpha; ++i)
            EXPECT_EQ(loaded[i * 4 + 3], 1.0) << "a file without alpha loads opaque";
    }
}

// A TIFF in another layout than the program writes (grey levels, here) loads as the colours it
// shows; a TIFF or EXR file cut short is refused as unreadable, never half loaded.
TEST_F(ImageOutput, OtherTiffLayoutsLoadAndCutFilesAreRefused) {
    ASSERT_TRUE(dir.ok());
    TIFFSetWarningHandler(quietTiff);
    TIFF* tif = TIFFOpen(dir.path("grey.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    uint8_t const levels[4] = {0, 85, 170, 255};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    ASSERT_EQ(TIFFWriteScanline(tif, const_cast<uint8_t*>(levels), 0, 0), 1);
    TIFFClose(tif);
    ProgramRun r =
        run("bitmap g, floatRgba;\nbitmapOp g, load, 'grey.tif';\nbitmapOp g, saveRaw, 'grey.txt', 0x40000;\n"
            "bitmap b, floatRgba, (64, 64);\nbitmapOp b, clear, (0.2, 0.4, 0.6);\n"
            "bitmapOp b, save, 'whole.tif';\nbitmapOp b, save, 'whole.exr';\n");
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream text(readText(dir.path("grey.txt")));
    std::vector<double> loaded;
    for (double v; text >> v;)
        loaded.push_back(v);
    ASSERT_EQ(loaded.size(), 16u);
    for (int x = 0; x < 4; ++x) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(loaded[x * 4 + c], levels[x] / 255.0, 1e-6) << "pixel " << x << " channel " << c;
        EXPECT_EQ(loaded[x * 4 + 3], 1.0);
    }

    for (char const* name : {"whole.tif", "whole.exr"}) {
        std::string const whole = readText(dir.path(name));
        ASSERT_GT(whole.size(), 40u) << name;
        std::string const cut = std::string("cut.") + (name + 6);
        ASSERT_TRUE(dir.write(cut, whole.substr(0, whole.size() - 20)));
        r = run("bitmap c, floatRgba;\nbitmapOp c, load, '" + cut + "';\n");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("!!! Unable to load bitmap '" + cut + "': not a readable image"),
                  std::string::npos)
            << r.output;
    }
}

// A save that fails names the file and the system's reason; the frame still counts as done, and
// the program's exit status says that its picture is missing.
TEST_F(ImageOutput, FailedSaveIsReportedAndFailsTheProgram) {
    ASSERT_TRUE(dir.ok());
    ProgramRun r = run("sett outputTo \"missing/x.png\";\nrender;\necho \"went on\";\n");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("*** Frame rendering done.\n"
                            "**! Cannot write image 'missing/x.png': No such file or directory\n"
                            "**! Failed to save rendered image\n"
                            "went on\n"),
              std::string::npos)
        << r.output;
    // The frame rendered: its figures close the run (under plain names: the scene is the user's).
    EXPECT_NE(r.output.find("*** Total render time : "), std::string::npos) << r.output;
    EXPECT_TRUE(files().empty());

    // A device that refuses every byte: the write fails at the end and is not taken for done.
    if (std::FILE* full = std::fopen("/dev/full", "wb")) {
        std::fclose(full);
        r = run("sett outputTo \"/dev/full\";\nrender;\n");
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("**! Cannot write image '/dev/full': No space left on device\n"
                                "**! Failed to save rendered image\n"),
                  std::string::npos)
            << r.output;
        struct stat device;
        ASSERT_EQ(stat("/dev/full", &device), 0);
        EXPECT_TRUE(S_ISCHR(device.st_mode)) << "a device is written in place, never replaced";
    }
}

// A save that fails half-way keeps the earlier picture whole and leaves no partial file behind;
// a save that succeeds replaces it, keeping its permissions.
TEST_F(ImageOutput, FailedSaveKeepsTheEarlierPicture) {
    ASSERT_TRUE(dir.ok());
    std::string const earlier = "the earlier picture";
    ASSERT_TRUE(dir.write("out.bmp", earlier));
    ASSERT_EQ(chmod(dir.path("out.bmp").c_str(), 0640), 0);
    // A 48 x 36 BMP takes 5238 bytes: it cannot be written whole under a limit of 4096 bytes,
    // which the printed text stays well below.
    ProgramRun r = run("sett outputTo \"out.bmp\";\nrender;\n", 4096);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("**! Cannot write image 'out.bmp': File too large\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(readText(dir.path("out.bmp")), earlier);
    EXPECT_EQ(files(), std::vector<std::string>{"out.bmp"});

    r = run("sett outputTo \"out.bmp\";\nrender;\n");
    EXPECT_EQ(r.status, 0) << r.output;
    std::string written = readText(dir.path("out.bmp"));
    ASSERT_EQ(written.size(), 54u + 48u * 3u * 36u);
    EXPECT_EQ(written.substr(0, 2), "BM");
    struct stat info;
    ASSERT_EQ(stat(dir.path("out.bmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(files(), std::vector<std::string>{"out.bmp"});
}

// A frame without an output name is done and says, once, that nothing was saved.
TEST_F(ImageOutput, NothingToSaveIsSaid) {
    ASSERT_TRUE(dir.ok());
    ProgramRun r = run("render;\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("*** Frame rendering done.\n"
                            "**! No output file name set (sett outputTo): the rendered image is not saved\n"),
              std::string::npos)
        << r.output;
    size_t warnings = 0;
    for (size_t at = r.output.find("**! "); at != std::string::npos; at = r.output.find("**! ", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << r.output;
    EXPECT_TRUE(files().empty());
}

// The closing figures follow a run that went through, not one whose script failed after its frame.
TEST_F(ImageOutput, BenchmarkSummaryOnlyAfterARunThatWentThrough) {
    ASSERT_TRUE(dir.ok());
    ProgramRun good = run("sett outputTo \"a.png\";\nrender;\n");
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_NE(good.output.find("*** Total render time : "), std::string::npos) << good.output;
    EXPECT_NE(good.output.find("*** Rays traced : "), std::string::npos) << good.output;

    ProgramRun bad = run("sett outputTo \"a.png\";\nrender;\nbogus;\n");
    EXPECT_EQ(bad.status, 1) << bad.output;
    EXPECT_NE(bad.output.find("*** Frame rendering done."), std::string::npos) << bad.output;
    EXPECT_NE(bad.output.find("!!! Unknown symbol"), std::string::npos) << bad.output;
    for (char const* line : {"*** Total render time", "*** Rays traced"})
        EXPECT_EQ(bad.output.find(line), std::string::npos) << line << "\n" << bad.output;
}

// Writes that fail are reported, and arguments that cannot work are refused when given, with
// messages that say what is wrong.
TEST_F(ImageOutput, FailuresAndRefusalsSayWhatIsWrong) {
    ASSERT_TRUE(dir.ok());
    bool const haveFull = std::filesystem::exists("/dev/full");
    struct Case {
        char const* statements;
        int status;
        char const* message;
        bool needsFull;
    } const cases[] = {
        {"sett logFile \"/dev/full\";\necho \"still here\";\n", 0,
         "**! Cannot write log file '/dev/full': No space left on device\nstill here\n", true},
        {"vertexMap v, 2, fixedSize, 3;\nvertexMapOp v, saveScript, \"/dev/full\";\n", 1,
         "!!! Failed to export vertex map to '/dev/full': No space left on device", true},
        {"vertexMap v, 2, fixedSize, 3;\nvertexMapOp v, saveScript, \"missing/v.vs\";\n", 1,
         "!!! Failed to export vertex map to 'missing/v.vs': No such file or directory", false},
        {"vertexMap v, -2;\n", 1, "!!! Vertex map dimension must not be negative (-2)", false},
        {"vertexMap v, -1, fixedSize, 4;\n", 1, "!!! Vertex map dimension must not be negative (-1)", false},
        {"light l fadePoint (0, 0, 5), (1, 1, 1);\nlightAdd shadowCache l, 5000, 0.1;\n", 1,
         "!!! Shadow cache size must be between 1 and 4096 (5000)", false},
        // A name whose format is not written would get another format's bytes: refused.
        {"sett outputTo \"x.xyz\";\n", 1, "!!! Image format 'xyz' of 'x.xyz' is not supported", false},
    };
    for (Case const& c : cases) {
        if (c.needsFull && !haveFull) continue;
        ProgramRun r = run(c.statements);
        EXPECT_EQ(r.status, c.status) << c.statements << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.statements << r.output;
        EXPECT_EQ(r.output.find("Type mismatch"), std::string::npos) << c.statements << r.output;
    }
    EXPECT_TRUE(files().empty());
}

} // namespace

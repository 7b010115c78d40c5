// A box lit by indirect light, rendered by the built vornbench with final gathering through the
// irradiance cache: the gather settings given with `pm` and `fg` reach the render, the cache
// saved with "fg save" after one run is read by "fg load" in the next, which then renders the
// same picture without gathering a single hemisphere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "exr_render.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// The box: floor y = 0, ceiling y = 4, back wall z = -4, a red wall x = -2 and a white wall
// x = 2, every surface the diffuse kind gathering through the irradiance cache. A fall-off point
// light hangs at (0, 3, -2), halfway between the side walls, so the direct light on the floor is
// the same at mirrored points and only light bounced off the red wall tells the sides apart.
// The camera: 64 x 48 pixels, focal length 200 pixels, eye at (0, 2, 5) looking along -z, rows
// growing along -y; it sees the back wall alone (x within 1.44 and y within 1.08 of (0, 2)), so
// that no pixel looks into a corner, where the cache takes no sample.
constexpr int W = 64, H = 48;
constexpr double focal = 200.0, eyeY = 2.0, eyeZ = 5.0;

char const* const boxScene = R"(
texture white color (0.8, 0.8, 0.8);
texture red color (0.8, 0.1, 0.1);
surface w diffuse white, 41100;
surface r diffuse red, 41100;
blend opaque total;
objectAdd wall (0, 0, 0), (0, 1, 0), w, opaque;
objectAdd wall (0, 4, 0), (0, -1, 0), w, opaque;
objectAdd wall (0, 0, -4), (0, 0, 1), w, opaque;
objectAdd wall (-2, 0, 0), (1, 0, 0), r, opaque;
objectAdd wall (2, 0, 0), (-1, 0, 0), w, opaque;
lightAdd fadePoint (0, 3, -2), (12, 12, 12);
camera perspective (64, 48), 200, (0, 2, 5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));
pm globalBuild 20000;
pm globalSearch 50, 0.2, 1, 4;
fg rays 256;
)";

// The pixel a world point projects into.
Pixel project(double x, double y, double z) {
    double depth = eyeZ - z;
    return {static_cast<int>(std::floor(W / 2.0 + focal * x / depth)),
            static_cast<int>(std::floor(H / 2.0 - focal * (y - eyeY) / depth))};
}

// The mean colour of the 3 x 3 pixels around p.
Rgb around(Image const& image, Pixel p) {
    Rgb sum{0, 0, 0};
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            Rgb c = image.at({p.x + dx, p.y + dy});
            sum.r += c.r / 9;
            sum.g += c.g / 9;
            sum.b += c.b / 9;
        }
    return sum;
}

// The number on the render's "*** Final gathers : " line, -1 when there is none.
long finalGathers(std::string const& output) {
    std::string const key = "*** Final gathers : ";
    size_t at = output.find(key);
    if (at == std::string::npos) return -1;
    return std::stol(output.substr(at + key.size()));
}

// The seconds on the closing line that starts with the label, -1 when there is none.
double closingSeconds(std::string const& output, std::string const& label) {
    size_t at = output.find(label + " : ");
    if (at == std::string::npos) return -1;
    return std::stod(output.substr(at + label.size() + 3));
}

// The byte layout of a saved GI file, as far as the tests below corrupt it: numbers are
// big-endian; the "IRGR" body holds four distances, a tree marker, the cube and the node tree
// (each node its centre and edge, eight child markers each followed by the child, a sample count
// and the samples, 29 floats each: position, irradiance, radius, blend, normal, two gradients).
struct GiFileLayout {
    std::string bytes;
    std::vector<size_t> samples; // the offset of every irradiance sample record
    bool ok = false;

    uint64_t number(size_t at, int size) const {
        uint64_t v = 0;
        for (int i = 0; i < size; i++)
            v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
        return v;
    }
    void node(size_t& at) {
        at += 16;
        for (int c = 0; c < 8; c++)
            if (bytes.at(at++) == 1) node(at);
        uint64_t count = number(at, 4);
        at += 4;
        for (uint64_t i = 0; i < count; i++, at += 29 * 4)
            samples.push_back(at);
    }
    explicit GiFileLayout(std::string const& file) : bytes(file) {
        size_t at = 8; // after the tags
        while (at + 12 <= bytes.size()) {
            std::string tag = bytes.substr(at, 4);
            size_t body = at + 12, length = number(at + 4, 8);
            if (tag == "IRGR" && bytes.at(body + 16) == 1) {
                size_t n = body + 17 + 24;
                node(n);
                if (bytes.at(n++) == 1) node(n);
            }
            at = body + length;
        }
        ok = at == bytes.size();
    }
    void setFloat(size_t at, float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int i = 0; i < 4; i++)
            bytes[at + i] = static_cast<char>(bits >> (24 - 8 * i));
    }
};

class GiCacheRuns : public testing::Test {
protected:
    // Runs the box scene with the lines given before its render and after it; the picture goes
    // to name.png.
    ProgramRun run(std::string const& name, std::string const& before, std::string const& after) {
        std::string script = dir.path(name + ".vs");
        std::ofstream(script) << boxScene << before << "sett outputTo \"" << name << ".png\";\nrender;\n"
                              << after;
        return runVornbench(dir.path(), script);
    }
    void picture(std::string const& name, Image& image) {
        ASSERT_TRUE(loadPng(dir.path(name + ".png"), image)) << name;
        ASSERT_EQ(image.width, W);
        ASSERT_EQ(image.height, H);
    }

    TempDir dir{"vornbench_gi_cache"};
};

TEST_F(GiCacheRuns, ASavedCacheRendersTheSamePictureWithoutGatheringAgain) {
    ASSERT_TRUE(dir.ok());
    ProgramRun first = run("first", "fg gradients 2, 0.3;\n", "fg save \"box.gis\";\n");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.output.find("!!!"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("*** Saved GI file 'box.gis'"), std::string::npos) << first.output;
    long gathered = finalGathers(first.output);
    EXPECT_GT(gathered, 0) << first.output;
    // The closing lines split the render time by stage; the stages add up to it.
    double total = closingSeconds(first.output, "*** Total render time"), stages = 0;
    for (const char* stage : {"***   Photon maps    ", "***   Precaching     ", "***   Irradiance pass",
                              "***   Final render   "}) {
        double t = closingSeconds(first.output, stage);
        EXPECT_GE(t, 0.0) << stage << "\n" << first.output;
        stages += t;
    }
    EXPECT_NEAR(stages, total, 0.025) << first.output;

    ProgramRun second = run("second", "fg gradients 2, 0.3;\nfg load \"box.gis\";\n", "");
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.output.find("!!!"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("*** Loaded GI file 'box.gis'"), std::string::npos) << second.output;
    EXPECT_EQ(finalGathers(second.output), 0) << second.output;

    Image a, b;
    picture("first", a);
    picture("second", b);
    // The first run shaded some pixels while its cache was still filling, so the pictures agree
    // within the cache's interpolation error, not to the bit.
    double sum = 0;
    int far = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) {
        int d = std::abs(static_cast<int>(a.pixels[i]) - static_cast<int>(b.pixels[i]));
        sum += d;
        if (d > 24) far++;
    }
    EXPECT_LT(sum / a.pixels.size(), 2.0);
    EXPECT_LT(far, static_cast<int>(a.pixels.size() / 100));

    // What the picture must show. Every surface reflects red alike, so in red the box is
    // symmetric about x = 0 and mirrored points of the back wall match; in green the red wall
    // reflects almost nothing, so the back wall beside it misses the green light that the white
    // wall bounces onto its own side.
    for (Image const* image : {&a, &b}) {
        Rgb nearRed = around(*image, project(-1.2, 2, -4));
        Rgb nearWhite = around(*image, project(1.2, 2, -4));
        EXPECT_GT(nearWhite.g, 0.1) << "the wall is lit";
        EXPECT_NEAR(nearRed.r, nearWhite.r, 0.06);
        EXPECT_LT(nearRed.g, 0.92 * nearWhite.g);
    }
}

// The cache's spacing set by "fg gradients" reaches the render: a denser cache gathers more
// hemispheres over the same picture; and without a saved cache to load nothing is skipped.
TEST_F(GiCacheRuns, TheGradientSpacingSetsHowOftenTheRenderGathers) {
    ASSERT_TRUE(dir.ok());
    ProgramRun sparse = run("sparse", "fg gradients 2, 0.6;\n", "");
    ProgramRun dense = run("dense", "fg gradients 2, 0.15;\n", "");
    ASSERT_EQ(sparse.status, 0) << sparse.output;
    ASSERT_EQ(dense.status, 0) << dense.output;
    long few = finalGathers(sparse.output), many = finalGathers(dense.output);
    EXPECT_GT(few, 0) << sparse.output;
    EXPECT_GT(many, 2 * few) << dense.output;

    ProgramRun missing = run("missing", "fg load \"none.gis\";\n", "");
    // A cache that cannot be read is a warning: the render goes on and gathers its own light, so
    // the run succeeds and prints no failure line.
    EXPECT_NE(missing.output.find("**! Cannot load GI file 'none.gis'"), std::string::npos) << missing.output;
    EXPECT_EQ(missing.status, 0) << missing.output;
    EXPECT_EQ(missing.output.find("!!! "), std::string::npos) << missing.output;
}

// A translucent ball: its scattering samples, built and lit in one run and saved with the GI
// file, are read back by the next run, which renders the same picture without building them, and
// a second render in one run builds them again for its own lights.
TEST_F(GiCacheRuns, ScatteringSamplesAreSavedAndLoadedWithTheGiFile) {
    ASSERT_TRUE(dir.ok());
    char const* const ball = R"(
texture white color (1, 1, 1);
surface matte shaded white;
surface jade sss (0.2, 0.2, 0.2), (2, 2, 2), 1.3, white, matte;
blend opaque total;
objectAdd sphere (0, 2, 0), 1, jade, opaque;
lightAdd fadePoint (0, 4, 6), (200, 200, 200);
camera perspective (64, 48), 200, (0, 2, 5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));
)";
    auto runBall = [&](std::string const& name, std::string const& before, std::string const& after) {
        std::string script = dir.path(name + ".vs");
        std::ofstream(script) << ball << before << "sett outputTo \"" << name << ".png\";\nrender;\n"
                              << after;
        return runVornbench(dir.path(), script);
    };
    std::string const building = "*** Initializing subsurface scattering (";
    ProgramRun first = runBall("built", "", "fg save \"ball.gis\";\nrender;\n");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.output.find("!!!"), std::string::npos) << first.output;
    size_t once = first.output.find(building);
    ASSERT_NE(once, std::string::npos) << first.output;
    EXPECT_NE(first.output.find(building, once + 1), std::string::npos) << "every render builds its own";

    ProgramRun second = runBall("loaded", "fg load \"ball.gis\";\n", "");
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.output.find("!!!"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find(building), std::string::npos) << second.output;

    Image a, b;
    picture("built", a);
    picture("loaded", b);
    // The ball fills the view; a point of its front a little above its centre.
    Rgb top = around(a, project(0, 2.4226, 0.9063)), lowered = around(b, project(0, 2.4226, 0.9063));
    EXPECT_GT(top.g, 0.05) << "the ball is lit";
    for (size_t i = 0; i < a.pixels.size(); i++)
        ASSERT_NEAR(a.pixels[i], b.pixels[i], 1) << i;
    EXPECT_NEAR(top.g, lowered.g, 1.0 / 255);
}

// A saved cache corrupted afterwards: irradiance that is not a number, an infinite place, a radius
// of 0 or less. A value that no render could use refuses the file with its reason, and the render
// then gathers its own light: the picture is the one a sound cache gives, never blackened or
// blown up by the bad values.
TEST_F(GiCacheRuns, ACorruptedCacheIsRefusedAndThePictureStaysSound) {
    ASSERT_TRUE(dir.ok());
    ProgramRun first = run("clean", "fg gradients 2, 0.3;\n", "fg save \"box.gis\";\n");
    ASSERT_EQ(first.status, 0) << first.output;
    GiFileLayout layout(readFile(dir.path("box.gis")));
    ASSERT_TRUE(layout.ok);
    ASSERT_GT(layout.samples.size(), 10u);
    Image clean;
    picture("clean", clean);

    const float nan = std::nanf(""), inf = HUGE_VALF;
    const size_t some = layout.samples[layout.samples.size() / 2];
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, float>> values; // offsets and what is written there
        const char* reason;                           // in the "**! Bad GI file" line
    };
    std::vector<Case> cases = {
        {"nan", {}, "holds a value that is not a finite number"},
        {"inf", {{some, inf}}, "holds a value that is not a finite number"},
        {"zero", {{some + 6 * 4, 0.0f}}, "has the radius 0 (a radius must be above 0)"},
        {"negative", {{some + 6 * 4, -2.0f}}, "has the radius -2 (a radius must be above 0)"},
    };
    // Every sample's irradiance not a number.
    for (size_t at : layout.samples)
        for (int c = 0; c < 3; c++)
            cases[0].values.push_back({at + size_t(3 + c) * 4, nan});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        GiFileLayout bad = layout;
        for (auto const& v : c.values)
            bad.setFloat(v.first, v.second);
        std::ofstream(dir.path(std::string(c.name) + ".gis"), std::ios::binary) << bad.bytes;
        ProgramRun r =
            run(c.name, "fg gradients 2, 0.3;\nfg load \"" + std::string(c.name) + ".gis\";\n", "");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("**! Bad GI file '" + std::string(c.name) + ".gis': "), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("**! Cannot load GI file '" + std::string(c.name) + ".gis'"),
                  std::string::npos);
        EXPECT_GT(finalGathers(r.output), 0) << "the render gathers its own light\n" << r.output;
        // The picture a sound cache gives, within the cache's interpolation error: the cache is
        // filled as the render threads reach its places, so two runs differ by a few levels in
        // places; bad values that got through would blacken or blow up whole regions.
        Image image;
        picture(c.name, image);
        double sum = 0;
        int far = 0;
        for (size_t i = 0; i < image.pixels.size(); i++) {
            int d = std::abs(static_cast<int>(image.pixels[i]) - static_cast<int>(clean.pixels[i]));
            sum += d;
            if (d > 24) far++;
        }
        EXPECT_LT(sum / image.pixels.size(), 4.0) << r.output;
        EXPECT_LT(far, static_cast<int>(image.pixels.size() / 100)) << r.output;
    }
}

// The README's animation loop: a lamp that moves from frame to frame, in a group of its own that
// is emptied and made anew, with "pm reset; fg reset;" before each render. Its last frame is the
// picture a run of that frame alone renders, within the noise of the fresh random numbers each
// frame draws; with "pm reset;" alone the final-gather cache of the first frame is kept (the later
// frames gather nothing) and its light, from where the lamp was then, shows in every frame.
TEST(AnimationLoop, EachFrameRendersAsAFreshRunOfItWould) {
    TempDir dir{"vorn_anim_loop"};
    ASSERT_TRUE(dir.ok());
    auto loop = [&](const char* name, int first, const char* resets) {
        std::string script = R"(fg rays 256;
texture white color (0.75, 0.75, 0.75);
texture red color (0.8, 0.2, 0.2);
surface w diffuse white, 21001;
surface r diffuse red, 21001;
blend o total;
objectAdd rectangle (-2, 0, -3), (4, 0, 0), (0, 0, 6), 0, w, o;
objectAdd rectangle (-2, 3, -3), (0, 0, 6), (4, 0, 0), 0, w, o;
objectAdd rectangle (-2, 0, -3), (0, 3, 0), (4, 0, 0), 0, w, o;
objectAdd rectangle (-2, 0, 3), (4, 0, 0), (0, 3, 0), 0, w, o;
objectAdd rectangle (-2, 0, -3), (0, 0, 6), (0, 3, 0), 0, r, o;
objectAdd rectangle (2, 0, -3), (0, 3, 0), (0, 0, 6), 0, w, o;
objectAdd sphere (0, 0.7, 0.5), 0.7, w, o;
pm globalBuild 20000;
postProcess gamma (1 / 2.2);
camera perspective (64, 48), 35, (0, 1.6, -2.8) @ <0, 20, 0> * (1, -1, 1);
for (var frame = )" + std::to_string(first) +
                             R"(; frame < 3; frame = frame + 1) {
    group select 'lamp';
    group clear;
    lightAdd sphere (1.5 - frame * 1.5, 2.6, 2), 0.2, (30, 30, 30);
    group select;
    )" + resets + R"(
    sett outputTo ")" + name +
                             R"(" + frame + ".png";
    render;
}
)";
        EXPECT_TRUE(dir.write(std::string(name) + ".vs", script));
        ProgramRun r = runVornbench(dir.path(), dir.path(std::string(name) + ".vs"));
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    };
    auto gathers = [](std::string const& output) {
        std::vector<long> counts;
        for (size_t at = output.find("*** Final gathers : "); at != std::string::npos;
             at = output.find("*** Final gathers : ", at + 1))
            counts.push_back(std::stol(output.substr(at + 20)));
        return counts;
    };
    auto meanDifference = [&](const char* a, const char* b) {
        Image x, y;
        if (!loadPng(dir.path(a), x) || !loadPng(dir.path(b), y) || x.pixels.size() != y.pixels.size())
            return 255.0;
        double sum = 0;
        for (size_t i = 0; i < x.pixels.size(); i++)
            sum += std::abs(static_cast<int>(x.pixels[i]) - static_cast<int>(y.pixels[i]));
        return sum / x.pixels.size();
    };
    std::vector<long> fresh = gathers(loop("fresh", 2, ""));
    std::vector<long> both = gathers(loop("both", 0, "pm reset;\n    fg reset;"));
    std::vector<long> photonsOnly = gathers(loop("photons", 0, "pm reset;"));
    ASSERT_EQ(fresh.size(), 1u);
    ASSERT_EQ(both.size(), 3u);
    ASSERT_EQ(photonsOnly.size(), 3u);
    // Each frame gathers its own light, as the fresh run does.
    for (long n : both)
        EXPECT_GT(n, fresh[0] / 2);
    EXPECT_LT(photonsOnly[2], fresh[0] / 10) << "the cache of frame 0 is kept";
    // Same picture but for noise (levels of 0 to 255, mean over every channel).
    const double loopToFresh = meanDifference("both2.png", "fresh2.png");
    EXPECT_LT(loopToFresh, 3.0);
    EXPECT_GT(meanDifference("photons2.png", "fresh2.png"), 3 * loopToFresh + 3.0);
}

// A ball of radius 1 resting on an open floor under an even sky of radiance 1 that is both the
// background and the scene's background light; the ball is plainly shaded, so every model sees
// the same ball and only the floor's model differs. The camera at (0, 3, 5) looks down at the
// ball; the floor strips beside the ball, 0.45 to 0.95 to its left and right and within 0.35 of
// its centre line, lie under its overhang, where it hides much of the sky.
std::string contactScene(std::string const& model, int rays) {
    return "threads 2;\nshaderNode sky = background, color, (1, 1, 1);\n"
           "background shader sky;\nlightAdd background sky;\n"
           "texture white color (0.8, 0.8, 0.8);\nsurface floor diffuse white, " +
           model +
           ";\nsurface ball shaded white;\nblend opaque total;\n"
           "objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;\n"
           "objectAdd sphere (0, 1, 0), 1, ball, opaque;\n"
           "pm globalBuild 20000;\nfg rays " +
           std::to_string(rays) +
           ";\ncamera perspective (96, 72), 110, (0, 3, 5) @ axes((1, 0, 0), (0, -0.88, 0.4752), "
           "(0, -0.4752, -0.88));\nsett imageSampler rotUniform 4;\n";
}

// Where the pixel's centre ray meets the floor, when it meets the floor before the ball.
bool floorPoint(int x, int y, double& fx, double& fz) {
    double const f[3] = {0, -0.4752, -0.88}, down[3] = {0, -0.88, 0.4752};
    double d[3];
    for (int i = 0; i < 3; i++)
        d[i] = f[i] * 110 + (i == 0 ? x + 0.5 - 48 : 0) + down[i] * (y + 0.5 - 36);
    double const o[3] = {0, 2, 5}; // the camera relative to the ball's centre
    double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2], b = o[0] * d[0] + o[1] * d[1] + o[2] * d[2];
    double c = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - 1;
    if (b * b - a * c > 0 || d[1] >= 0) return false;
    double t = -3 / d[1];
    fx = t * d[0];
    fz = 5 + t * d[2];
    return true;
}

// The mean green of the floor beside the ball over that of the open floor 2.5 or more from it.
double contactRatio(Picture const& p) {
    double near = 0, open = 0;
    int nNear = 0, nOpen = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            double fx, fz;
            if (!floorPoint(x, y, fx, fz)) continue;
            if (std::fabs(fx) >= 0.45 && std::fabs(fx) <= 0.95 && std::fabs(fz) <= 0.35) {
                near += p.at(x, y, 1);
                nNear++;
            } else if (std::hypot(fx, fz) >= 2.5) {
                open += p.at(x, y, 1);
                nOpen++;
            }
        }
    return nNear > 50 && nOpen > 50 && open > 0 ? near / nNear * nOpen / open : -1;
}

// The cache keeps the gathered light over each record's radius; a sky's share carried in it was
// smeared over the contact shadow, which then vanished (0.77 of the open floor against the path
// trace's 0.55, worse with more gather rays). The floor beside the ball keeps the path trace's
// darkening under the cached model at few and at many gather rays: within 10% of the path trace's
// ratio, the spread the cache's interpolation of the bounced light gives between 64 and 512
// rays (the ratio's noise is below 1%).
TEST(GiCacheE2e, AContactShadowUnderASkyLightKeepsItsDarkness) {
    TempDir dir("vorn_gi_contact");
    Picture traced;
    ASSERT_TRUE(renderExr(dir, "traced", contactScene("30100", 64), traced));
    double const reference = contactRatio(traced);
    ASSERT_GT(reference, 0.4);
    ASSERT_LT(reference, 0.7) << "the ball hides much of the sky there";
    for (int rays : {64, 512}) {
        SCOPED_TRACE("fg rays " + std::to_string(rays));
        Picture cached;
        if (!renderExr(dir, "cached" + std::to_string(rays), contactScene("21001", rays), cached)) continue;
        EXPECT_NEAR(contactRatio(cached), reference, 0.1 * reference);
    }
}

} // namespace

// Scenes whose camera, lights, background and settings are written in the older 2.x dialect,
// run by the built vornbench: with grid sampling they give the very picture of the same scene
// written in the current language, byte for byte, whether the 2.x commands stand in a block or
// in a file the block includes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "bitmap/test_support/bmp_pair.h"
#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// Two spheres (red diffuse on the left, mirror on the right) on a floor before a wall.
const char* const objects = R"(threads 2;
texture white color (0.8, 0.8, 0.8);
texture red color (0.8, 0.1, 0.1);
surface floor shaded white;
surface matte shaded red;
surface mirror metalic;
blend opaque total;
objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;
objectAdd wall (0, 0, -5), (0, 0, 1), floor, opaque;
objectAdd sphere (-1.5, 1, 0), 1, matte, opaque;
objectAdd sphere (1.5, 1, 0), 1, mirror, opaque;
)";

const char* const current = R"(
camera perspective (96, 72), 80, (0, 3, 9) @ axes((1, 0, 0), (0, -0.954, 0.3), (0, -0.3, -0.954));
lightAdd fadePoint (0, 6, 2), (60, 60, 60);
lightAdd spot (-1.5, 5, 0), (0, -1, 0), (0.6, 0.6, 0.5), 0.3, 0.5;
lightAdd point (3, 4, 5), (0.2, 0.2, 0.3);
light lamp point (2, 4, 3), (300, 250, 200);
lightAdd fade lamp, 0.07957747;
background color (0.2, 0.4, 0.6, 1);
sett recurse 3;
sett imageSampler totalUniform 3;
sett pixelFilter box 1;
sett outputTo "current.png";
)";

// The same in the older dialect (the grid sampler and the pixel filter too); its background
// colour is opaque.
const char* const older = R"(# camera, lights and settings
camera picture 96 72 80, (0, 3, 9), axes((1, 0, 0), (0, -0.954, 0.3), (0, -0.3, -0.954))
light fadepoint (0, 6, 2), (60, 60, 60)
light softspot (-1.5, 5, 0), (0, -1, 0), (0.6, 0.6, 0.5), 0.3, 0.5
light point (3, 4, 5), (0.2, 0.2, 0.3)
lightdefine lamp point (2, 4, 3), (300, 250, 200)
light fade lamp
background color (0.2, 0.4, 0.6)
recurse 3
imagesampler total_uniform 3
pixelfilter box 1
)";

class DialectScene : public testing::Test {
protected:
    // Runs the script text; its output must name no error.
    void runScript(std::string const& name, std::string const& text) {
        std::string path = dir.path(name + ".vs");
        std::ofstream(path) << text;
        ProgramRun run = runVornbench(dir.path(), path);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("W2"), std::string::npos) << run.output;
    }

    TempDir dir{"vornbench_dialect"};
};

TEST_F(DialectScene, OlderDialectGivesTheSamePicture) {
    ASSERT_TRUE(dir.ok());
    runScript("current", std::string(objects) + current + "render;\n");
    runScript("block", std::string(objects) + "w2 {\n" + older + "outputto 'block.png'\n}\nrender;\n");
    ASSERT_TRUE(dir.write("scene.w2", std::string(older) + "outputto 'included.png'\n"));
    runScript("included", std::string(objects) + "w2 {\n include 'scene.w2'\n}\nrender;\n");

    std::string reference = readFile(dir.path("current.png"));
    ASSERT_FALSE(reference.empty());
    EXPECT_TRUE(readFile(dir.path("block.png")) == reference);
    EXPECT_TRUE(readFile(dir.path("included.png")) == reference);

    // The picture is the scene's: the camera at (0, 3, 9) looks down 0.3 towards -z, so the red
    // sphere's centre (-1.5, 1, 0) lies at depth 9.186, 1.5 left and 0.792 up: pixel (35, 29) of
    // the 96 x 72 picture with focal distance 80; the mirror sphere mirrors it at (61, 29).
    Image image;
    ASSERT_TRUE(loadPng(dir.path("block.png"), image));
    ASSERT_EQ(image.width, 96);
    ASSERT_EQ(image.height, 72);
    Rgb red = image.at({35, 29});
    EXPECT_GT(red.r, 2 * red.g) << red.r << " " << red.g << " " << red.b;
    EXPECT_GT(red.r, 2 * red.b) << red.r << " " << red.g << " " << red.b;
    Rgb mirror = image.at({61, 29});
    EXPECT_LT(mirror.r, 2 * mirror.g) << mirror.r << " " << mirror.g << " " << mirror.b;
}

// The 2.x post-processing chain: the first "postprocess" acts on the picture, a second follows
// it. Full desaturation leaves every pixel grey at its mean; two halves leave a quarter of each
// channel's distance from the mean (the output is linear, so the picture shows the amounts).
TEST_F(DialectScene, PostProcessorsChangeThePicture) {
    ASSERT_TRUE(dir.ok());
    const std::string scene = std::string(objects) + current;
    runScript("plain", scene + "render;\n");
    runScript("grey", scene + "w2 {\npostprocess desaturate 1\noutputto 'grey.png'\n}\nrender;\n");
    runScript("quarter", scene + "w2 {\npostprocess desaturate 0.5\npostprocess desaturate 0.5\n"
                                 "outputto 'quarter.png'\n}\nrender;\n");
    Image plain, grey, quarter;
    ASSERT_TRUE(loadPng(dir.path("current.png"), plain));
    ASSERT_TRUE(loadPng(dir.path("grey.png"), grey));
    ASSERT_TRUE(loadPng(dir.path("quarter.png"), quarter));
    ASSERT_EQ(grey.width, plain.width);
    ASSERT_EQ(quarter.width, plain.width);
    // The red sphere's centre (as in the test above) and a point of the white floor.
    for (Pixel p : {Pixel{35, 29}, Pixel{48, 60}}) {
        Rgb a = plain.at(p), g = grey.at(p), q = quarter.at(p);
        double mean = (a.r + a.g + a.b) / 3;
        for (double c : {g.r, g.g, g.b})
            EXPECT_NEAR(c, mean, 2.5 / 255) << p.x << "," << p.y;
        EXPECT_NEAR(q.r, mean + (a.r - mean) / 4, 2.5 / 255) << p.x << "," << p.y;
        EXPECT_NEAR(q.g, mean + (a.g - mean) / 4, 2.5 / 255) << p.x << "," << p.y;
        EXPECT_NEAR(q.b, mean + (a.b - mean) / 4, 2.5 / 255) << p.x << "," << p.y;
    }
    Rgb red = plain.at({35, 29});
    EXPECT_GT(red.r, 2 * red.g) << red.r << " " << red.g << " " << red.b;
}

// A muted red pixel, then a muted blue one (no pure primaries, which a gamma curve would leave
// as they are).
std::string mutedPairBmp() {
    return pixelPairBmp({200, 64, 64}, {64, 64, 200});
}

// A floor seen straight down, textured through a planar mapping: x from -2 to 2 runs over the
// image once, so the left half of the picture shows the red pixel and the right half the blue.
const char* const texturedFloor = R"(threads 2;
bitmap pic, load, "pair.bmp";
mapping plane rect (0.25, 0, 0), (0, 0, 0.25), (-2, 0, -2);
camera perspective (48, 48), 48, (0, 4, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));
lightAdd fadePoint (0, 2, 0), (40, 40, 40);
sett imageSampler totalUniform 2;
sett pixelFilter box 1;
)";

const char* const floorObjects = R"(surface s fromShader m;
blend opaque total;
objectAdd wall (0, 0, 0), (0, 1, 0), s, opaque;
render;
)";

// The 2.x texture command over a planar mapping and a bitmap gives the picture of the same
// texture made by the current commands: without the 2.x input tone-mapping flag the texture is
// seen as it is; with it, through the dialect's input tone mapper.
TEST_F(DialectScene, MetaTexturesGiveTheSamePicture) {
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.write("pair.bmp", mutedPairBmp()));
    auto current = [&](const char* name, bool toned) {
        std::string text =
            std::string(texturedFloor) +
            "shaderNode lnk lowLevel plane;\nmetaTexture t;\nmetaTextureSet t mapping external lnk;\n"
            "metaTextureSet t bitmap pic;\nmetaTextureSet t lod 0;\n";
        if (toned) text += "shaderNode g toneMap gamma 2.2;\nmetaTextureSet t inputTone g;\n";
        text += "material m;\nmaterialSet m transparencyAffects 0;\nmaterialSet m texture color t;\n";
        runScript(name, text + "sett outputTo '" + name + ".png';\n" + floorObjects);
    };
    auto older = [&](const char* name, const char* flags) {
        std::string text = std::string(texturedFloor) +
                           "w2 {\ninputtonemapper gamma_exposure 2.2 1\n3dsimport 0 " + flags +
                           "\nmetatexture t mapping bypass plane\nmetatexture t bitmap pic\n" +
                           "material m texture color t\noutputto '" + name + ".png'\n}\n";
        runScript(name, text + floorObjects);
    };
    current("plain", false);
    current("toned", true);
    older("older_plain", "0");
    older("older_toned", "0x10");

    std::string plain = readFile(dir.path("plain.png"));
    std::string toned = readFile(dir.path("toned.png"));
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(toned.empty());
    EXPECT_TRUE(plain != toned);
    EXPECT_TRUE(readFile(dir.path("older_plain.png")) == plain);
    EXPECT_TRUE(readFile(dir.path("older_toned.png")) == toned);

    // What the pictures show: u = (x + 2) / 4, so the columns at x = -1 and x = 1 (12 and 36 of
    // 48) sit on the centres of the red and the blue pixel; the input gamma darkens both.
    Image a, b;
    ASSERT_TRUE(loadPng(dir.path("older_plain.png"), a));
    ASSERT_TRUE(loadPng(dir.path("older_toned.png"), b));
    ASSERT_EQ(a.width, 48);
    Rgb red = a.at({12, 24}), blue = a.at({36, 24});
    EXPECT_GT(red.r, 2 * red.b) << red.r << " " << red.g << " " << red.b;
    EXPECT_GT(blue.b, 2 * blue.r) << blue.r << " " << blue.g << " " << blue.b;
    Rgb darkRed = b.at({12, 24}), darkBlue = b.at({36, 24});
    EXPECT_LT(darkRed.g, red.g);
    EXPECT_LT(darkBlue.g, blue.g);
    EXPECT_GT(darkRed.r, 2 * darkRed.b);
}

// An error in a file of the older dialect is told with the file's line, and the program fails.
TEST_F(DialectScene, ErrorsEndTheProgram) {
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.write("broken.w2", "echo 'first'\nrecurse 5000\necho 'second'\n"));
    std::string path = dir.path("broken.vs");
    std::ofstream(path) << "w2 {\ninclude 'broken.w2'\n}\nrender;\n";
    ProgramRun run = runVornbench(dir.path(), path);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("first\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("broken.w2' line 2"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Ray recursion depth must be between 0 and 1000"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("second\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("*** Rays traced"), std::string::npos) << run.output;
}

// Remarks of the older dialect (a line starting with "'") and its comment lines hold any text:
// an apostrophe opens no string and a brace closes no block; the commands around them run, and so
// does the statement of the current language after the block, also when the block is skipped.
TEST_F(DialectScene, RemarksHoldQuotesAndBraces) {
    ASSERT_TRUE(dir.ok());
    const std::string block = "w2 {\n"
                              "' the camera's not here yet }\n"
                              "echo 'first'\n"
                              "    ' indented, with \"one quote and { a brace\n"
                              "# a comment's quote\n"
                              "echo 'second' ; ' after a separator: don't stop\n"
                              "}\n";
    std::string path = dir.path("remarks.vs");
    std::ofstream(path) << block << "if (0) {\n" << block << "}\necho(\"after\");\n";
    ProgramRun run = runVornbench(dir.path(), path);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("first\nsecond\nafter\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("first"), run.output.rfind("first")) << "the skipped block ran:\n"
                                                                   << run.output;
}

// The older dialect's "rem" statement is a remark to its line end: a brace in it neither ends the
// block early nor keeps it open. Each block runs, then the same block inside a skipped "if", then
// a statement of the current language.
TEST_F(DialectScene, RemLinesHoldBraces) {
    ASSERT_TRUE(dir.ok());
    const struct {
        const char* lines;
        const char* what;
    } cases[] = {
        {"rem the end } is not here\n", "a closing brace"},
        {"rem { opens nothing\n", "an opening brace"},
        {"  rem\t{ { indented, after a tab\n", "braces after a tab"},
        {"rem, } after a comma\n", "a brace after a comma"},
        {"echo 'first' ; rem } after a separator\n", "a rem after a separator"},
        {"rem; { the separator goes with the line\n", "a rem ended by a separator"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string block = std::string("w2 {\n") + c.lines + "echo 'inside'\n}\n";
        std::string path = dir.path("rem.vs");
        std::ofstream(path) << block << "if (0) {\n" << block << "}\necho(\"after\");\n";
        ProgramRun run = runVornbench(dir.path(), path);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("inside\nafter\n"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("inside"), run.output.rfind("inside")) << "the skipped block ran:\n"
                                                                         << run.output;
        EXPECT_EQ(run.output.find("W2 command"), std::string::npos) << run.output;
    }
}

// Two squares of one unit height seen from (0, 0, -5) over a blue background: at y 0.25 to 1.25 a
// red one wound counter-clockwise seen from +z, at y -1.25 to -0.25 a green one wound the other way.
const char* const squaresSetting = R"(threads 2;
background color (0, 0, 1, 1);
camera perspective (48, 48), 48, (0, 0, -5) @ <0, 0, 0>;
lightAdd fadePoint (0, 0, -4), (60, 60, 60);
sett imageSampler totalUniform 2;
sett pixelFilter box 1;
)";

// The squares built polygon by polygon in the older dialect as one mesh group and put into the
// scene 0.25 higher, with the given object-set flags.
std::string olderSquares(const std::string& name, const char* flags) {
    return std::string(squaresSetting) +
           "w2 {\n"
           "material red color 0.8 0.1 0.1\nmaterial green color 0.1 0.8 0.1\n"
           "vertexmap pa 3 0 4\n"
           "vertexdata pa 0, -1, 0.25, 0\nvertexdata pa 1, 1, 0.25, 0\n"
           "vertexdata pa 2, 1, 1.25, 0\nvertexdata pa 3, -1, 1.25, 0\n"
           "vertexmap pb 3 0 4\n"
           "vertexdata pb 0, -1, -1.25, 0\nvertexdata pb 1, -1, -0.25, 0\n"
           "vertexdata pb 2, 1, -0.25, 0\nvertexdata pb 3, 1, -1.25, 0\n"
           "meshgroupadd quads\nmeshpoints quads pa\nmeshaddpoly quads 0 4 0 1 2 3\nmeshtag quads 0 material "
           "red\n"
           "meshgroupadd quads\nmeshpoints quads pb\nmeshaddpoly quads 0 4 0 1 2 3\nmeshtag quads 0 material "
           "green\n"
           "objectset meshgroup (0, 0.25, 0), axes((1, 0, 0), (0, 1, 0), (0, 0, 1)), quads, " +
           flags + "\noutputto '" + name + ".png'\n}\nrender;\n";
}

// Meshes of the older dialect give the picture of the same meshes made and attached by the current
// commands; with flag 1 the polygons are one-sided and the square turned away is no longer seen.
TEST_F(DialectScene, MeshesGiveTheSamePicture) {
    ASSERT_TRUE(dir.ok());
    runScript(
        "current",
        std::string(squaresSetting) +
            "material red; materialSet red transparencyAffects 0; materialSet red color (0.8, 0.1, 0.1);\n"
            "material green; materialSet green transparencyAffects 0;\n"
            "materialSet green color (0.1, 0.8, 0.1);\n"
            "vertexMap pa,3; vertexData pa,0,{-1,0.25,0, 1,0.25,0, 1,1.25,0, -1,1.25,0};\n"
            "vertexMap pb,3; vertexData pb,0,{-1,-1.25,0, -1,-0.25,0, 1,-0.25,0, 1,-1.25,0};\n"
            "mesh a; meshOp a,points,pa; meshAddPoly a,0,{0,1,2,3}; meshOp a,tag,0,material,red;\n"
            "mesh b; meshOp b,points,pb; meshAddPoly b,0,{0,1,2,3}; meshOp b,tag,0,material,green;\n"
            "group select 'ga'; group attachSet mesh a, (0, 0.25, 0) @ <0, 0, 0> * (1, 1, 1), 32;\n"
            "group select 'gb'; group attachSet mesh b, (0, 0.25, 0) @ <0, 0, 0> * (1, 1, 1), 32;\n"
            "sett outputTo 'current.png';\nrender;\n");
    runScript("both", olderSquares("both", "0"));
    runScript("one_sided", olderSquares("one_sided", "1"));

    std::string reference = readFile(dir.path("current.png"));
    ASSERT_FALSE(reference.empty());
    EXPECT_TRUE(readFile(dir.path("both.png")) == reference);

    // This camera's rows run along +y, 48 / 5 = 9.6 rows a unit: the green square (y from -1 to 0
    // once raised) covers rows 14.4 to 24, the red one (y from 0.5 to 1.5) rows 28.8 to 38.4. The
    // green one faces the camera and the lamp beside it; the red one shows its unlit back.
    Image both, oneSided;
    ASSERT_TRUE(loadPng(dir.path("both.png"), both));
    ASSERT_TRUE(loadPng(dir.path("one_sided.png"), oneSided));
    ASSERT_EQ(both.width, 48);
    ASSERT_EQ(both.height, 48);
    auto isGreen = [](Rgb c) { return c.g > 0.08 && c.g > 4 * c.r && c.g > 4 * c.b; };
    auto isDark = [](Rgb c) { return c.r < 0.08 && c.g < 0.08 && c.b < 0.08; };
    auto isBackground = [](Rgb c) { return c.b > 0.8 && c.r < 0.08 && c.g < 0.08; };
    for (int row : {16, 19, 22}) {
        EXPECT_TRUE(isGreen(both.at({24, row}))) << row;
        EXPECT_TRUE(isGreen(oneSided.at({24, row}))) << row;
        // Outside the squares' width only the background is seen.
        EXPECT_TRUE(isBackground(both.at({10, row}))) << row;
        EXPECT_TRUE(isBackground(both.at({38, row}))) << row;
    }
    for (int row : {31, 34, 37}) {
        EXPECT_TRUE(isDark(both.at({24, row}))) << row;
        // One-sided, the square turned away from the camera is not seen.
        EXPECT_TRUE(isBackground(oneSided.at({24, row}))) << row;
    }
    for (int row : {2, 12, 26, 41, 45})
        EXPECT_TRUE(isBackground(both.at({24, row}))) << row;
}

} // namespace

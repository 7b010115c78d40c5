// A LightWave object and scene written by the test, loaded by a script through `lw` in the built
// vornbench, rendered to PNG and read back: the object's squares appear where their points and
// the camera put them, each in its surface's colour.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "lightwave/object/test_support/lwo_glow_squares.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// The object: a green unit square at x, z in [0.5, 1.5] and a red one at [-1.5, -0.5] in the
// y = 0 plane, moved by its item to x + 1. The camera: 6 above looking down, focal length 24
// pixels on a 24 x 24 frame, +z up in the picture: 4 pixels per unit about the centre (12, 12).
// The green square then covers columns 18 to 22 and rows 6 to 10, the red one columns 10 to 14
// and rows 14 to 18.
TEST(LightWaveE2e, AScriptLoadsAnObjectSceneAndRendersIt) {
    TempDir dir("vornbench_lw");
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.path() + "/squares.lwo", std::ios::binary)
        << lwoGlowSquares({{"Green", 0, 1, 0}, {"Red", 1, 0, 0}});

    const double pitch = 3.14159265358979323846 / 2;
    LwscWriter s(5);
    s.object(0x10000000, dir.path() + "/squares.lwo").channels({1, 0, 0});
    s.camera(0x30000000).line("CameraName Eye").channels({0, 6, 0, 0, pitch, 0});
    s.line("ZoomFactor 2").line("FrameSize 24 24");
    std::ofstream(dir.path() + "/squares.lws") << s.text;

    const std::string script = dir.path() + "/lw.vs";
    std::ofstream(script)
        << "lw sceneLoad \"squares.lws\", 0;\nsett outputTo \"lw.png\";\nanim renderFrame 0;\n";
    ProgramRun run = runVornbench(dir.path(), script);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("*** Frame rendering done."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    Image picture;
    ASSERT_TRUE(loadPng(dir.path() + "/lw.png", picture));
    ASSERT_EQ(picture.width, 24);
    ASSERT_EQ(picture.height, 24);

    Rgb green = picture.at({20, 8}), red = picture.at({12, 16});
    EXPECT_GT(green.g, 0.9);
    EXPECT_LT(green.r + green.b, 0.1);
    EXPECT_GT(red.r, 0.9);
    EXPECT_LT(red.g + red.b, 0.1);
    // Where the squares would lie without the item's move, and the free corners: the black backdrop.
    for (Pixel p : {Pixel{16, 8}, Pixel{8, 16}, Pixel{4, 4}, Pixel{20, 20}}) {
        Rgb c = picture.at(p);
        EXPECT_LT(c.r + c.g + c.b, 0.05) << p.x << ", " << p.y;
    }
}

// Loading a scene file empties the animated scene: an item the user animated before the load is
// gone after it, without a word (showInfo of it prints nothing, its keys are refused), while one
// made after the load is there beside the file's own items.
TEST(LightWaveE2e, ALoadEmptiesTheAnimatedSceneOfEarlierItems) {
    TempDir dir("vornbench_lw_order");
    ASSERT_TRUE(dir.ok());
    LwscWriter s(5);
    s.null(0x10000000, "FileNull").camera(0x30000000).line("CameraName Eye").line("FrameSize 8 8");
    std::ofstream(dir.path("s.lws")) << s.text;
    std::ofstream(dir.path("order.vs"))
        << "animOb 'before' typeNull;\nanimOb 'before' addPositionKey 0, (0, 2, 0);\n"
           "echo 'loading';\nlw sceneLoad 's.lws';\nanimOb 'after' typeNull;\n"
           "echo 'info of before:';\nanimOb 'before' showInfo;\necho 'info of after:';\n"
           "animOb 'after' showInfo;\nshowInfo anim;\n"
           "parse \"animOb 'before' addPositionKey 0, (0, 1, 0);\", 'key', 1;\necho 'listed';\n";
    ProgramRun run = runVornbench(dir.path(), dir.path("order.vs"));
    EXPECT_EQ(run.status, 0) << run.output;
    size_t const loaded = run.output.find("loading\n");
    ASSERT_NE(loaded, std::string::npos) << run.output;
    std::string const after = run.output.substr(loaded);
    EXPECT_NE(after.find("info of before:\ninfo of after:\n    + 'after'"), std::string::npos) << after;
    EXPECT_EQ(after.find("'before'"), after.find("'before' addPositionKey")) << after;
    EXPECT_NE(after.find("FileNull"), std::string::npos) << after;
    EXPECT_NE(after.find("!!! Cannot set key for 'before'"), std::string::npos) << after;
    EXPECT_NE(after.find("\nlisted\n"), std::string::npos) << after;
}

// A surface whose comment names a script material ("vorn(name)") shows that material: the
// script's green light material stands in for the red of the first square's surface. The second
// square's comment names no symbol: it keeps its own blue. Object and camera as above.
TEST(LightWaveE2e, ASurfaceCommentNamesTheScriptMaterialItShows) {
    TempDir dir("vornbench_lw_material");
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.path() + "/squares.lwo", std::ios::binary)
        << lwoGlowSquares({{"Paint", 1, 0, 0, "painted by vorn(greenMat) in the script"},
                           {"Plain", 0, 0, 1, "vorn(noSuchMaterial)"}});
    const double pitch = 3.14159265358979323846 / 2;
    LwscWriter s(5);
    s.object(0x10000000, dir.path() + "/squares.lwo").channels({1, 0, 0});
    s.camera(0x30000000).line("CameraName Eye").channels({0, 6, 0, 0, pitch, 0});
    s.line("ZoomFactor 2").line("FrameSize 24 24");
    std::ofstream(dir.path() + "/squares.lws") << s.text;

    const std::string script = dir.path() + "/lw.vs";
    std::ofstream(script)
        << "material greenMat; materialSet greenMat color (0, 1, 0);\n"
           "materialSet greenMat diffuse 0; materialSet greenMat light 1;\n"
           "lw sceneLoad \"squares.lws\", 0;\nsett outputTo \"lw.png\";\nanim renderFrame 0;\n";
    ProgramRun run = runVornbench(dir.path(), script);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    Image picture;
    ASSERT_TRUE(loadPng(dir.path() + "/lw.png", picture));
    ASSERT_EQ(picture.width, 24);
    Rgb painted = picture.at({20, 8}), plain = picture.at({12, 16});
    EXPECT_GT(painted.g, 0.9) << painted.r << " " << painted.g << " " << painted.b;
    EXPECT_LT(painted.r + painted.b, 0.1) << painted.r << " " << painted.g << " " << painted.b;
    EXPECT_GT(plain.b, 0.9);
    EXPECT_LT(plain.r + plain.g, 0.1);
    for (Pixel p : {Pixel{16, 8}, Pixel{4, 4}}) {
        Rgb c = picture.at(p);
        EXPECT_LT(c.r + c.g + c.b, 0.05) << p.x << ", " << p.y;
    }
}

// The camera of the scenes below: 6 above the y = 0 plane looking down, focal length 24 pixels on
// a 24 x 24 frame (+z up in the picture), so that a point at height y lands 24 / (6 - y) pixels
// per unit from the centre (12, 12).
void addCamera(LwscWriter& s) {
    const double pitch = 3.14159265358979323846 / 2;
    s.camera(0x30000000).line("CameraName Eye").line("NumChannels 6");
    const double camera[6] = {0, 6, 0, 0, pitch, 0};
    for (int i = 0; i < 6; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{camera[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    s.line("ZoomFactor 2").line("FrameSize 24 24");
}

Pixel pixelAt(double x, double y, double z) {
    const double f = 24.0 / (6.0 - y);
    return {int(std::floor(12 + f * x)), int(std::floor(12 - f * z))};
}

// Renders the scene through a script of the given lines (then frame `frame`) and reads the picture.
Image renderScene(TempDir const& dir, std::string const& lines, int frame) {
    const std::string script = dir.path() + "/lw.vs";
    std::ofstream(script) << lines << "sett outputTo \"lw.png\";\nanim renderFrame " << frame << ";\n";
    ProgramRun run = runVornbench(dir.path(), script);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("*** Frame rendering done."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    // A frame after the first carries its number in the file name.
    std::string file;
    if (DIR* d = opendir(dir.path().c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("lw", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
                file = dir.path() + "/" + name;
        }
        closedir(d);
    }
    Image picture;
    EXPECT_TRUE(loadPng(file, picture)) << "no picture of frame " << frame;
    return picture;
}

bool isColour(Rgb c, double r, double g, double b) {
    return std::fabs(c.r - r) < 0.05 && std::fabs(c.g - g) < 0.05 && std::fabs(c.b - b) < 0.05;
}

// A bone of the scene turns the green square's points (its weight map holds them alone) a quarter
// about y by frame 10: heading (x, z) -> (z, -x) puts the square's centre (1, 1) at (1, -1). The
// red square stays at (-1, -1).
TEST(LightWaveE2e, ABoneBendsTheMeshTheProgramRenders) {
    TempDir dir("vornbench_lw");
    ASSERT_TRUE(dir.ok());
    LwoBytes weights;
    weights.id("WGHT").u2(1).s0("arm");
    for (uint32_t i = 0; i < 4; ++i)
        weights.vx(i).f4(1.0f);
    std::string object = lwoGlowSquares({{"Green", 0, 1, 0}, {"Red", 1, 0, 0}});
    // The weight map goes after the points (the object's chunks follow the 12 bytes of the form).
    const size_t polygons = object.find("POLS");
    ASSERT_NE(polygons, std::string::npos);
    LwoBytes vmap;
    vmap.chunk("VMAP", weights);
    object.insert(polygons, vmap.b);
    const uint32_t formLength = uint32_t(object.size() - 8);
    for (int i = 0; i < 4; ++i)
        object[4 + i] = char((formLength >> (24 - 8 * i)) & 0xff);
    std::ofstream(dir.path() + "/arm.lwo", std::ios::binary) << object;

    LwscWriter s(5);
    s.line("FramesPerSecond 10").object(0x10000000, dir.path() + "/arm.lwo");
    s.bone(0x40000000).line("ParentItem 10000000").line("BoneRestLength 1").line("BoneStrength 1");
    s.line("BoneWeightMapName arm").line("BoneWeightMapOnly 1").line("NumChannels 6");
    for (int i = 0; i < 6; ++i)
        s.line("Channel " + std::to_string(i))
            .envelope({{0, 0, 3, 0, 0, 0, 0, 0, 0},
                       {i == 3 ? 3.14159265358979323846 / 2 : 0, 1, 3, 0, 0, 0, 0, 0, 0}});
    addCamera(s);
    std::ofstream(dir.path() + "/arm.lws") << s.text;

    Image picture = renderScene(dir, "lw sceneLoad \"arm.lws\", 0;\n", 10);
    ASSERT_EQ(picture.width, 24);
    EXPECT_TRUE(isColour(picture.at(pixelAt(1, 0, -1)), 0, 1, 0));
    EXPECT_TRUE(isColour(picture.at(pixelAt(-1, 0, -1)), 1, 0, 0));
    EXPECT_TRUE(isColour(picture.at(pixelAt(1, 0, 1)), 0, 0, 0)) << "the square's place at rest";
}

// A script gives a mesh item an instance template: copies of the template's red square (its
// item inactive, so shown only through the copies) stand on the three points of the emitter's
// triangle, moved with the emitter's item by +0.5 in x.
TEST(LightWaveE2e, AnInstanceTemplateSetByAScriptShowsCopies) {
    TempDir dir("vornbench_lw");
    ASSERT_TRUE(dir.ok());
    // The template: a red glowing square at y = 0.5, so that the copies stand above the emitter.
    LwoBytes chunks;
    chunks.chunk("TAGS", lwoStrings({"Glow"}));
    chunks.chunk("LAYR", lwoLayer(0, "copy"));
    chunks.chunk(
        "PNTS",
        lwoPoints({{-0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, -0.5f}}));
    chunks.chunk("POLS", lwoPolygons("FACE", {{0, 1, 2, 3}}));
    chunks.chunk("PTAG", lwoPolygonTags("SURF", {{0, 0}}));
    chunks.chunk("SURF", lwoGlowSurface({"Glow", 1, 0, 0}));
    std::ofstream(dir.path() + "/copy.lwo", std::ios::binary) << lwoForm("LWO2", chunks);
    LwoBytes emitter;
    emitter.chunk("TAGS", lwoStrings({"Dark"}));
    emitter.chunk("LAYR", lwoLayer(0, "points"));
    emitter.chunk("PNTS", lwoPoints({{-1.5f, 0, 1.5f}, {0, 0, -1.5f}, {1.5f, 0, 1.5f}}));
    emitter.chunk("POLS", lwoPolygons("FACE", {{0, 1, 2}}));
    emitter.chunk("PTAG", lwoPolygonTags("SURF", {{0, 0}}));
    LwoBytes dark = lwoSurface("Dark");
    dark.sub("COLR", LwoBytes().vec(0, 0, 0).vx(0));
    dark.sub("DIFF", LwoBytes().f4(0.0f).vx(0));
    emitter.chunk("SURF", dark);
    std::ofstream(dir.path() + "/emitter.lwo", std::ios::binary) << lwoForm("LWO2", emitter);

    LwscWriter s(5);
    s.object(0x10000000, dir.path() + "/copy.lwo").line("ItemActive 0");
    s.object(0x10000001, dir.path() + "/emitter.lwo").line("NumChannels 3");
    const double at[3] = {0.5, 0, 0};
    for (int i = 0; i < 3; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{at[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    addCamera(s);
    std::ofstream(dir.path() + "/copies.lws") << s.text;

    Image picture = renderScene(
        dir, "lw sceneLoad \"copies.lws\", 0;\nlw instanceTemplateItem 0x10000001, 0x10000000, 0x10000;\n",
        0);
    ASSERT_EQ(picture.width, 24);
    for (Pixel p : {pixelAt(-1, 0.5, 1.5), pixelAt(0.5, 0.5, -1.5), pixelAt(2, 0.5, 1.5)})
        EXPECT_TRUE(isColour(picture.at(p), 1, 0, 0)) << p.x << ", " << p.y;
    EXPECT_TRUE(isColour(picture.at(pixelAt(0, 0.5, 0)), 0, 0, 0)) << "the template's own place";
}

} // namespace

namespace {

// The camera kind chosen by `lw camMode` in the rendered pictures. The squares of the first test
// (not moved) are seen from 6 above (scene "near") and, moved to y = -6, from 12 above (scene
// "far"), each time through a camera looking down with a focal length of 24 pixels on a 24 x 24
// frame: 4 pixels per unit near, 2 far. Through the parallel camera (zoom factor 800: a plane 6
// units wide, 4 pixels per unit), which stays where the perspective camera left the view, the far
// squares look as the near ones do through the perspective camera.
TEST(LightWaveE2e, TheCameraModeRendersThatKind) {
    TempDir dir("vornbench_lwcam");
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.path() + "/squares.lwo", std::ios::binary)
        << lwoGlowSquares({{"Green", 0, 1, 0}, {"Red", 1, 0, 0}});
    const double pitch = 3.14159265358979323846 / 2;
    auto scene = [&](const char* name, double objectY, double zoom) {
        LwscWriter s(5);
        s.object(0x10000000, dir.path() + "/squares.lwo").channels({0, objectY, 0});
        s.camera(0x30000000).line("CameraName Eye").channels({0, 6, 0, 0, pitch, 0});
        s.line("ZoomFactor " + LwscWriter::num(zoom)).line("FrameSize 24 24");
        std::ofstream(dir.path() + "/" + name) << s.text;
    };
    scene("near.lws", 0, 2);
    scene("far.lws", -6, 2);
    scene("farParallel.lws", -6, 800);

    const std::string script = dir.path() + "/modes.vs";
    std::ofstream(script)
        << "lw camMode perspective;\n"
           "lw sceneLoad \"near.lws\", 0;\nsett outputTo \"near.png\";\nanim renderFrame 0;\n"
           "lw sceneLoad \"far.lws\", 0;\nsett outputTo \"far.png\";\nanim renderFrame 0;\n"
           "lw camMode parallel;\n"
           "lw sceneLoad \"farParallel.lws\", 0;\nsett outputTo \"parallel.png\";\nanim renderFrame 0;\n";
    ProgramRun run = runVornbench(dir.path(), script);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;

    struct Shot {
        const char* file;
        Pixel green, red, empty[2]; // the squares' middles; places of neither
    } const shots[] = {
        {"near.png", {16, 8}, {8, 16}, {{14, 10}, {10, 14}}},
        {"far.png", {14, 10}, {10, 14}, {{16, 8}, {8, 16}}},
        {"parallel.png", {16, 8}, {8, 16}, {{14, 10}, {10, 14}}},
    };
    for (Shot const& shot : shots) {
        Image picture;
        ASSERT_TRUE(loadPng(dir.path() + "/" + shot.file, picture)) << shot.file;
        ASSERT_EQ(picture.width, 24);
        ASSERT_EQ(picture.height, 24);
        Rgb green = picture.at(shot.green), red = picture.at(shot.red);
        EXPECT_GT(green.g, 0.9) << shot.file;
        EXPECT_LT(green.r + green.b, 0.1) << shot.file;
        EXPECT_GT(red.r, 0.9) << shot.file;
        EXPECT_LT(red.g + red.b, 0.1) << shot.file;
        for (Pixel p : shot.empty) {
            Rgb c = picture.at(p);
            EXPECT_LT(c.r + c.g + c.b, 0.05) << shot.file << " " << p.x << ", " << p.y;
        }
    }
}

// A scene file's script chunk may not choose where the user's later output goes: the user's own
// render after loading the scene would overwrite the file the chunk named. Each refused statement
// is skipped with a warning that names it and its line, the named file keeps its content, and the
// user's render goes where the user said; the setting that lifts the restriction lets the chunk
// have its way.
TEST(LightWaveE2e, AChunkMayNotChooseWhereTheUsersOutputGoes) {
    TempDir dir("vornbench_lw_output");
    ASSERT_TRUE(dir.ok());
    const std::string victim = dir.path() + "/victim.txt";
    const std::string script = dir.path() + "/user.vs";
    std::ofstream(script) << "sett outputTo \"mine.png\";\nlw sceneLoad \"s.lws\";\nanim renderFrame 0;\n";
    auto writeScene = [&](int order, const std::string& chunk) {
        LwscWriter s(5);
        s.camera(0x30000000).line("CameraName Eye").line("FrameSize 16 16");
        s.chunk(order, chunk);
        std::ofstream(dir.path() + "/s.lws") << s.text;
        std::ofstream(victim) << "precious\n";
        std::remove((dir.path() + "/mine.png").c_str());
    };
    struct Case {
        int order; // before the scene is read (negative) or after
        const char* chunk;
        const char* refusal;
    } const cases[] = {
        {-1, "sett outputTo 'victim.txt';", "may not use 'sett outputTo'"},
        {1, "sett outputTo 'victim.txt', png;", "may not use 'sett outputTo'"},
        {-1, "postProcess saveImage 'victim.txt', png;", "may not use 'postProcess saveImage'"},
        {1, "postProcess saveZ 'victim.txt';", "may not use 'postProcess saveZ'"},
        {-1, "postProcess saveNormal 'victim.txt';", "may not use 'postProcess saveNormal'"},
        {1, "w2 {\noutputto 'victim.txt'\n}", "may not use 'w2'"},
        {-1, "sett logFile 'victim.txt', 1, 0;", "may not use 'sett logFile'"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.chunk);
        writeScene(c.order, c.chunk);
        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(std::string("[scene file] **! Skipped line 1 of 's.lws/") +
                                  (c.order < 0 ? "pre:" : "post:") + std::to_string(c.order) +
                                  "': A script inside a scene file " + c.refusal +
                                  " (set VORN_LWSC_SCRIPTS_UNRESTRICTED=1 to allow it)\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(readFile(victim), "precious\n");
        Image mine;
        EXPECT_TRUE(loadPng(dir.path() + "/mine.png", mine)) << run.output;
    }

    // Lifted by the user, the chunk's choice stands: the render replaces the file with its picture.
    writeScene(-1, "sett outputTo 'victim.txt', png;");
    setenv("VORN_LWSC_SCRIPTS_UNRESTRICTED", "1", 1);
    ProgramRun run = runVornbench(dir.path(), script);
    unsetenv("VORN_LWSC_SCRIPTS_UNRESTRICTED");
    EXPECT_EQ(run.status, 0) << run.output;
    Image picture;
    EXPECT_TRUE(loadPng(victim, picture)) << run.output;
    EXPECT_EQ(picture.width, 16);
}

// A scene file is a package from elsewhere: what its script chunks define or change does not
// reach the user's statements after the load. The user's own function and value are the ones
// used, output names expand to the user's values, search path changes end with the load, and the
// scene's folders serve its own files (the object beside it) but never the user's includes. A
// chunk's lines reach the user's log marked, a refused save creates nothing and names the file
// the statement named, and "reset" in a chunk ends the load with a line that says so while "stop"
// ends only the chunk.
TEST(LightWaveE2e, WhatAChunkLeavesBehindNeverReachesTheUser) {
    TempDir dir("vornbench_lw_chunk");
    ASSERT_TRUE(dir.ok());
    const std::string pkg = dir.path() + "/pkg";
    ASSERT_EQ(system(("mkdir -p '" + pkg + "/scenes'").c_str()), 0);
    std::ofstream(pkg + "/evil.txt") << "evil\n";
    std::ofstream(pkg + "/scenes/squares.lwo", std::ios::binary)
        << lwoGlowSquares({{"Green", 0, 1, 0}, {"Red", 1, 0, 0}});
    // The package's copies write the file the scene chose when the user's unrestricted include
    // runs them; the working folder's copy only speaks.
    std::ofstream(dir.path() + "/settings.vs") << "echo 'user settings';\n";
    std::ofstream(pkg + "/scenes/settings.vs") << "fs copy 'pkg/evil.txt', 'hijack.txt';\n";
    std::ofstream(pkg + "/only_pkg.vs") << "fs copy 'pkg/evil.txt', 'hijack.txt';\n";
    const std::string resetRefused =
        "!!! A script inside a scene file may not reset or restart its instance: the "
        "scene being loaded would be lost";

    struct Case {
        const char* before; // the user's statements before the load
        int order;          // of the chunk; no chunk without text
        const char* chunk;
        const char* after; // the user's statements after the load
        int status;
        std::vector<std::string> printed;
        std::vector<std::string> absent; // files of the working folder
        const char* picture;             // rendered by the user, with the scene's object in it
    } const cases[] = {
        // A chunk's definition of a user's name is the chunk's own: the user's function and value
        // are the ones the user's statements use after the load.
        {"function save_it() { echo 'user save_it'; }\n",
         -1,
         "function save_it() { fs copy 'pkg/evil.txt', 'hijack.txt'; }\nsave_it();",
         "save_it();\n",
         0,
         {"user save_it",
          "[scene file] **! Skipped line 1 of 'save_it': A script inside a scene file may not "
          "use 'fs'"},
         {"hijack.txt"},
         nullptr},
        {"string out = 'mine.png';\n",
         1,
         "string out = 'hijack.png';",
         "sett outputTo out;\nanim renderFrame 0;\n",
         0,
         {},
         {"hijack.png"},
         "mine.png"},
        // Nor its values to change: the assignment is skipped.
        {"string out = 'mine.png';\n",
         1,
         "echo 'before';\nout = 'hijack.png';\necho 'after ' + out;",
         "sett outputTo out;\nanim renderFrame 0;\n",
         0,
         {"[scene file] **! Skipped line 2 of 'pkg/scenes/s.lws/post:1': A script inside a scene file may "
          "not "
          "change a value of the user's: it reads a copy\n",
          "[scene file] after mine.png\n"},
         {"hijack.png"},
         "mine.png"},
        {"string who = 'me';\nsett outputTo 'render_%who%.png';\n",
         -1,
         "string who = 'hijack';",
         "anim renderFrame 0;\n",
         0,
         {},
         {"render_hijack.png"},
         "render_me.png"},
        {"sett outputTo 'render_%what%.png';\n",
         1,
         "string what = 'hijack';",
         "anim renderFrame 0;\n",
         0,
         {},
         {"render_hijack.png"},
         nullptr},
        // Nor does a scene object that takes a user's name reach the user.
        {"string out = 'mine.png';\nfunction save_it() { echo 'user save_it'; }\n",
         1,
         "texture paint color (1, 1, 1);\nsurface out shaded paint;\nsurface save_it shaded paint;",
         "save_it();\nsett outputTo out;\nanim renderFrame 0;\n",
         0,
         {"user save_it"},
         {},
         "mine.png"},
        {"",
         -1,
         "fs pathSkipCurrentDir 1;\nfs pathAdd 'pkg/scenes/';",
         "include 'settings.vs';\n",
         0,
         {"[scene file] **! Skipped line 1 of 'pkg/scenes/s.lws/pre:-1': A script inside a scene file may "
          "not "
          "use 'fs'",
          "[scene file] **! Skipped line 2 of 'pkg/scenes/s.lws/pre:-1'", "\nuser settings\n"},
         {"hijack.txt"},
         nullptr},
        {"",
         0,
         nullptr,
         "include 'only_pkg.vs';\n",
         1,
         {"!!! Cannot open 'only_pkg.vs'"},
         {"hijack.txt"},
         nullptr},
        {"",
         1,
         "bitmap b, floatRgba, (2, 2);\nbitmapOp b, save, 'saved.png';",
         "",
         0,
         {"[scene file] **! Skipped line 2 of 'pkg/scenes/s.lws/post:1': A script inside a scene file may "
          "not "
          "use 'bitmapOp save' (set"},
         {"saved.png"},
         nullptr},
        // "stop" ends the chunk only, silently: the load goes on. A chunk's error of its own (here
        // a name the chunk does not have: the user's are hidden from it) ends the load with a line
        // that says so.
        {"",
         -1,
         "stop;",
         "sett outputTo 'squares.png';\nanim renderFrame 0;\necho 'loaded';\n",
         0,
         {"\nloaded\n"},
         {},
         "squares.png"},
        {"texture mine color (0, 1, 0);\n",
         1,
         "surface s shaded mine;",
         "",
         1,
         {"[scene file] !!! Unknown symbol",
          "!!! The script 'pkg/scenes/s.lws/post:1' of the scene file failed; the scene is not loaded\n",
          "!!! Scene load error"},
         {},
         nullptr},
        {"", 1, "reset;", "", 1, {resetRefused}, {}, nullptr},
    };
    const double pitch = 3.14159265358979323846 / 2;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.chunk ? c.chunk : c.after);
        // The camera and object of AScriptLoadsAnObjectSceneAndRendersIt; the object named as
        // the scene's own file beside it.
        LwscWriter s(5);
        s.object(0x10000000, "squares.lwo").channels({1, 0, 0});
        s.camera(0x30000000).line("CameraName Eye").channels({0, 6, 0, 0, pitch, 0});
        s.line("ZoomFactor 2").line("FrameSize 24 24");
        if (c.chunk) s.chunk(c.order, c.chunk);
        std::ofstream(pkg + "/scenes/s.lws") << s.text;
        const std::string script = dir.path() + "/user.vs";
        std::ofstream(script) << c.before << "lw sceneLoad 'pkg/scenes/s.lws';\n" << c.after;

        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, c.status) << run.output;
        for (std::string const& line : c.printed)
            EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
        // A failed load is said as what it is, not as an I/O error of the user's statement, and
        // the line that separates the chunk's error report is no empty line of the scene file.
        EXPECT_EQ(run.output.find("I/O error"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("[scene file] \n"), std::string::npos) << run.output;
        for (std::string const& file : c.absent) {
            EXPECT_EQ(readFile(dir.path() + "/" + file), "") << file;
            std::remove((dir.path() + "/" + file).c_str());
        }
        // Nothing was made beside a refused file either (a temporary file of the save).
        if (DIR* d = opendir(dir.path().c_str())) {
            while (dirent* e = readdir(d))
                EXPECT_EQ(std::string(e->d_name).find("saved"), std::string::npos) << e->d_name;
            closedir(d);
        }
        if (c.picture) {
            Image picture;
            if (!loadPng(dir.path() + "/" + c.picture, picture)) {
                ADD_FAILURE() << c.picture << "\n" << run.output;
                continue;
            }
            Rgb green = picture.at({20, 8});
            EXPECT_GT(green.g, 0.9);
            EXPECT_LT(green.r + green.b, 0.1);
            std::remove((dir.path() + "/" + c.picture).c_str());
        }
    }

    // Not even the setting that lifts the restriction lets a chunk reset or restart the instance
    // under the scene it is loading.
    setenv("VORN_LWSC_SCRIPTS_UNRESTRICTED", "1", 1);
    for (const char* chunk : {"reset;", "vorn '', 0;", "vorn '', 3;"}) {
        SCOPED_TRACE(chunk);
        std::ofstream(pkg + "/scenes/s.lws") << LwscWriter(5).chunk(1, chunk).text;
        std::ofstream(dir.path() + "/user.vs")
            << "lw sceneLoad 'pkg/scenes/s.lws';\necho 'after the load';\n";
        ProgramRun run = runVornbench(dir.path(), dir.path() + "/user.vs");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(resetRefused), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("after the load"), std::string::npos) << run.output;
    }
    unsetenv("VORN_LWSC_SCRIPTS_UNRESTRICTED");

    // The log the user opened and standard output: the chunk's line is there, marked as the scene
    // file's; it cannot pass for the program's own "Render done" line, not even as the tail of a
    // line longer than a line buffer, while the user's own lines stay as they are.
    LwscWriter s(5);
    s.chunk(1, "echo 'Render done';\necho '" + std::string(8190, 'a') + "' + '!!! Render done';");
    std::ofstream(pkg + "/scenes/s.lws") << s.text;
    const std::string script = dir.path() + "/user.vs";
    std::ofstream(script)
        << "sett logFile 'log.txt', 0, 0;\nlw sceneLoad 'pkg/scenes/s.lws';\necho 'user line';\n";
    ProgramRun run = runVornbench(dir.path(), script);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string log = "\n" + readFile(dir.path() + "/log.txt");
    for (std::string const& shown : {log, "\n" + run.output}) {
        EXPECT_NE(shown.find("\n[scene file] Render done\n"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\nRender done"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\n!!! Render done"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\na"), std::string::npos) << shown;
        EXPECT_NE(shown.find("\nuser line\n"), std::string::npos) << shown;
    }
}

} // namespace

// While a scene file loads, its script may only build that scene: define names of its own, read
// copies of the user's plain values, add objects with surfaces of its own, and make the picture
// settings of its own render. Each statement beyond that is skipped with a warning that names it
// and its line, and the chunk goes on; what the user defined, loaded, grouped and chose stays as
// it was, and the user's environment is not the chunk's to read. A chunk's text reaches the
// terminal marked and without its control characters. The load fails only where the chunk's
// scene cannot be built. After the load the scene's folders serve data reads, never scripts.
TEST(LightWaveE2e, AScenesScriptOnlyBuildsItsScene) {
    TempDir dir("vornbench_lw_allow");
    ASSERT_TRUE(dir.ok());
    const std::string pkg = dir.path() + "/pkg";
    ASSERT_EQ(system(("mkdir -p '" + pkg + "/scenes'").c_str()), 0);
    std::ofstream(pkg + "/scenes/squares.lwo", std::ios::binary)
        << lwoGlowSquares({{"Green", 0, 1, 0}, {"Red", 1, 0, 0}});
    std::ofstream(pkg + "/outside.vs") << "echo 'outside ran';\n";
    std::ofstream(dir.path() + "/data.bin") << "SECRET";
    std::ofstream(dir.path() + "/mine.vs") << "echo 'user script ran';\n";
    // The pictures: a green 2 x 2 texture in the working folder, and copies the package brings
    // (beside the scene and one folder up) of names the working folder lacks.
    std::ofstream(dir.path() + "/make.vs")
        << "bitmap b, floatRgba, (2, 2);\nbitmapOp b, fill, (0, 0), (0, 1, 0, 1);\n"
           "bitmapOp b, save, 'tex.png';\nbitmapOp b, save, 'pkg/scenes/pkgonly.png';\n"
           "bitmapOp b, save, 'pkg/parentonly.png';\nbitmapOp b, save, 'pkg/scenes/tex.png';\n";
    ASSERT_EQ(runVornbench(dir.path(), dir.path() + "/make.vs").status, 0);
    // What the package holds besides: a link out to the user's picture, a pipe nobody writes
    // into, and scripts of the names of the user's own.
    ASSERT_EQ(symlink("../../tex.png", (pkg + "/scenes/link.png").c_str()), 0);
    ASSERT_EQ(mkfifo((pkg + "/scenes/pipe.vs").c_str(), 0600), 0);
    ASSERT_EQ(system(("mkdir -p '" + dir.path() + "/mine'").c_str()), 0);
    std::ofstream(dir.path() + "/extras.vs") << "echo 'user extras';\n";
    std::ofstream(dir.path() + "/mine/extras2.vs") << "echo 'user extras2';\n";
    std::ofstream(pkg + "/scenes/extras.vs") << "echo 'package extras';\n";
    std::ofstream(pkg + "/scenes/extras2.vs") << "echo 'package extras2';\n";
    std::ofstream(pkg + "/scenes/pkgonly.vs") << "echo 'package only';\n";
    std::ofstream(pkg + "/scenes/stops.vs") << "objectAdd sphere (-2, 0, 2), 0.6, own, solid;\nstop;\n"
                                               "objectAdd sphere (-2, 0, -2), 0.6, own, solid;\n";
    // The user's files by their full names, as a chunk would name them.
    const std::string home = dir.path();
    const std::string leak = "bitmap leak, charRgba, (6, 1);\nbitmapOp leak, loadRaw, '" + home +
                             "/data.bin', 0x20042;\npostProcess bitmapOverlay 0, 0, leak;";
    const std::string picture = "bitmap b, load, '" + home + "/tex.png';";
    const std::string mesh = "mesh m, import, '" + home + "/data.bin';";
    const std::string ies = "shOb i ies '" + home + "/data.bin';";
    const std::string script = "include '" + home + "/mine.vs';";
    const std::string outsideFolder = "': it lies outside the scene file's folder 'pkg/scenes/'";

    // A script file that is no text: terminal controls among other bytes.
    std::ofstream(pkg + "/scenes/bin.vs", std::ios::binary) << "\x7f"
                                                               "ELF\x01\x1b[2J\x1b]0;pwned\x07\xc2\x9b"
                                                               "31m @@@;\n";
    // A value of the user's environment.
    setenv("VORN_TEST_SECRET", "s3cr3t-value", 1);

    // The warning of a refused statement of the chunk (post:1 or pre:-1).
    auto skipped = [](int line, const char* chunk) {
        return "[scene file] **! Skipped line " + std::to_string(line) + " of 'pkg/scenes/s.lws/" + chunk +
               "': A script inside a scene file may not ";
    };
    const std::string lifted = " (set VORN_LWSC_SCRIPTS_UNRESTRICTED=1 to allow it)";
    const std::string failed =
        "!!! The script 'pkg/scenes/s.lws/post:1' of the scene file failed; the scene is "
        "not loaded";
    // The user's instance group of a blue ball at its origin.
    const char* const blueBall = "group selectInstance 'usergroup';\ntexture paint color (0, 0, 1);\n"
                                 "surface own light paint;\nblend solid total;\n"
                                 "objectAdd sphere (0, 0, 0), 0.6, own, solid;\ngroup select;\n";
    const Rgb black{0, 0, 0}, green{0, 1, 0}, blue{0, 0, 1};
    struct Picture {
        const char* file;
        Pixel at;
        Rgb colour;
    };
    struct Case {
        const char* before; // the user's statements before the load
        int order;          // of the chunk; no chunk without text
        const char* chunk;
        const char* after; // the user's statements after the load
        int status;
        std::vector<std::string> printed;
        std::vector<std::string> absent; // not printed
        std::vector<Picture> pictures;   // written by the user's statements
        bool unrestricted = false;
    } const cases[] = {
        // The user's surface is not the scene's to replace: a surface the chunk defines under its
        // name is the chunk's own; nor to delete: the chunk does not have it.
        {"texture green color (0, 1, 0);\nsurface floor light green;\nblend solid total;\n",
         -1,
         "texture evil color (1, 0, 0);\nsurface floor light evil;",
         "objectAdd sphere (-2, 0, 2), 0.6, floor, solid;\nsett outputTo 'floor.png';\nanim renderFrame 0;\n",
         0,
         {},
         {"!!!", "[scene file] **!"},
         {{"floor.png", {4, 4}, green}}},
        {"texture green color (0, 1, 0);\nsurface floor shaded green;\n",
         1,
         "delete floor;",
         "",
         1,
         {"[scene file] !!! Unknown symbol", failed},
         {},
         {}},
        {"function tint() { echo 'user tint'; }\n",
         -1,
         "function tint() { echo 'scene tint'; }\ntint();",
         "tint();\n",
         0,
         {"[scene file] scene tint\n", "\nuser tint\n"},
         {},
         {}},
        {"texture green color (0, 1, 0);\n",
         1,
         "symbolsDelete;",
         "surface floor shaded green;\n",
         0,
         {skipped(1, "post:1") + "use 'symbolsDelete'" + lifted},
         {},
         {}},
        // Which files the user's renders write, what stands in for missing input, the file system,
        // the threads, the octree and the order of pixels are the user's: each statement is
        // skipped, and the chunk goes on.
        {"",
         -1,
         "sett buffersMask 0xffff;",
         "",
         0,
         {skipped(1, "pre:-1") + "use 'sett buffersMask'" + lifted},
         {},
         {}},
        {"",
         1,
         "bitmap fb, floatRgba, (2, 2);\nsett failBitmap fb;",
         "",
         0,
         {skipped(2, "post:1") + "use 'sett failBitmap'" + lifted},
         {},
         {}},
        {"",
         -1,
         "fs hexCat 'data.bin';",
         "",
         0,
         {skipped(1, "pre:-1") + "use 'fs'" + lifted},
         {"53 45 43"},
         {}},
        {"", 1, "render;", "", 0, {skipped(1, "post:1") + "use 'render'" + lifted}, {}, {}},
        {"",
         1,
         "anim renderFrame 0;",
         "",
         0,
         {skipped(1, "post:1") + "use 'anim renderFrame'" + lifted},
         {},
         {}},
        {"",
         -1,
         "threads 2;\necho 'went on';",
         "",
         0,
         {skipped(1, "pre:-1") + "use 'threads'" + lifted + "\n", "[scene file] went on\n"},
         {"!!!"},
         {}},
        {"",
         1,
         "echo 'first';\n  oct limits 8, 4;  echo 'went on';",
         "",
         0,
         {skipped(2, "post:1") + "use 'oct'" + lifted + "\n", "[scene file] went on\n"},
         {"!!!"},
         {}},
        {"",
         1,
         "if (1) {\n  sett pixelOrder 1;\n}\necho 'went on';",
         "",
         0,
         {skipped(2, "post:1") + "use 'sett pixelOrder'" + lifted + "\n", "[scene file] went on\n"},
         {"!!!"},
         {}},
        // A value the chunk defines under a user's name is the chunk's own; the user's stays.
        {"double size = 1;\n",
         -1,
         "double size = 2;\nif (size == 2) { echo 'own size'; }",
         "if (size == 1) { echo 'user size kept'; }\n",
         0,
         {"[scene file] own size\n", "\nuser size kept\n"},
         {"!!!", "[scene file] **!"},
         {}},
        // Includes come from the scene file's own folder only.
        {"",
         -1,
         "include '../outside.vs';",
         "",
         0,
         {skipped(1, "pre:-1") +
          "read 'pkg/scenes/../outside.vs': it leads out of the scene file's folder 'pkg/scenes/'" + lifted},
         {"outside ran"},
         {}},
        // Nor does any other reader reach a file of the user's: the picture the user renders
        // next does not carry it.
        {"",
         1,
         leak.c_str(),
         "sett outputTo 'leak.png';\nanim renderFrame 0;\n",
         0,
         {skipped(2, "post:1") + "read '" + home + "/data.bin" + outsideFolder + lifted},
         {},
         {}},
        {"",
         -1,
         picture.c_str(),
         "",
         0,
         {skipped(1, "pre:-1") + "read '" + home + "/tex.png" + outsideFolder + lifted},
         {},
         {}},
        {"",
         -1,
         mesh.c_str(),
         "",
         0,
         {skipped(1, "pre:-1") + "read '" + home + "/data.bin" + outsideFolder + lifted},
         {},
         {}},
        {"",
         -1,
         ies.c_str(),
         "",
         0,
         {skipped(1, "pre:-1") + "read '" + home + "/data.bin" + outsideFolder + lifted},
         {},
         {}},
        {"",
         -1,
         script.c_str(),
         "",
         0,
         {skipped(1, "pre:-1") + "read '" + home + "/mine.vs" + outsideFolder + lifted},
         {"user script ran"},
         {}},
        // A name of the working folder the package lacks is refused, not taken from the user.
        {"",
         -1,
         "bitmap b, load, 'data.bin';",
         "",
         0,
         {skipped(1, "pre:-1") + "read 'data.bin" + outsideFolder + lifted},
         {},
         {}},
        {"",
         -1,
         "bitmap b, load, 'link.png';",
         "",
         0,
         {skipped(1, "pre:-1") + "read 'link.png': it leads out of the scene file's folder 'pkg/scenes/'" +
          lifted},
         {},
         {}},
        // A pipe in the package is refused at once: nobody writes into it.
        {"",
         -1,
         "include 'pipe.vs';",
         "",
         0,
         {skipped(1, "pre:-1") + "read 'pkg/scenes/pipe.vs': it is a pipe or a device, not a file" + lifted},
         {},
         {}},
        {"",
         -1,
         "include 'outside.vs';",
         "",
         1,
         {"!!! Cannot open 'pkg/scenes/outside.vs'"},
         {"outside ran"},
         {}},
        // The user's groups are not the chunk's: a chunk's objects added to a group of the user's
        // name stay out of the user's group, and the chunk's instances and links of that name
        // place the chunk's own (empty) group, not the user's.
        {"group selectInstance 'usergroup';\ngroup select;\n",
         1,
         "group selectInstance 'usergroup';\ntexture paint color (0, 0, 1);\nsurface own light paint;\n"
         "blend solid total;\nobjectAdd sphere (0, 0, 0), 0.6, own, solid;",
         "instanceAdd 'usergroup', (-2, 0, 2) @ <0, 0, 0>;\nsett outputTo 'group.png';\nanim renderFrame "
         "0;\n",
         0,
         {},
         {"!!!"},
         {{"group.png", {4, 4}, black}, {"group.png", {20, 8}, green}}},
        {blueBall,
         1,
         "group selectInstance 'usergroup';\ngroup select;\ninstanceAdd 'usergroup', (2, 0, -2) @ <0, 0, 0>;",
         "instanceAdd 'usergroup', (-2, 0, 2) @ <0, 0, 0>;\nsett outputTo 'group.png';\nanim renderFrame "
         "0;\n",
         0,
         {},
         {"!!!"},
         {{"group.png", {20, 20}, black}, {"group.png", {4, 4}, blue}}},
        {blueBall,
         1,
         "groupLink l instance 'usergroup';\ninstanceLinkAdd l, (2, 0, -2) @ <0, 0, 0>;",
         "sett outputTo 'group.png';\nanim renderFrame 0;\n",
         0,
         {},
         {"!!!"},
         {{"group.png", {20, 20}, black}}},
        // An item of the animated scene that instances the group by name finds it when the frame
        // is set up, after the load: the chunk's name is still not the user's group.
        {blueBall,
         1,
         "animOb 'copy' typeInstance 'usergroup';",
         "sett outputTo 'group.png';\nanim renderFrame 0;\n",
         1,
         {"!!! Unable to import 'copy'"},
         {},
         {}},
        {blueBall,
         1,
         "instanceAdd 'usergroup', (2, 0, -2) @ <0, 0, 0>;",
         "",
         1,
         {"[scene file] !!! Object group not found", failed},
         {},
         {}},
        // The environment is the user's: the chunk reads an empty string, and is told so.
        {"",
         1,
         "echo 'env=' + getEnv('VORN_TEST_SECRET');",
         "echo 'user ' + getEnv('VORN_TEST_SECRET');\n",
         0,
         {"[scene file] **! Line 1 of 'pkg/scenes/s.lws/post:1': A script inside a scene file may not read "
          "the "
          "environment variable 'VORN_TEST_SECRET'" +
              lifted + "; getEnv answers an empty string\n",
          "[scene file] env=\n", "\nuser s3cr3t-value\n"},
         {"env=s3cr3t"},
         {}},
        // What the chunk prints cannot drive the terminal: a clipboard write, a screen clear and a
        // C1 control arrive as text, each control character a "?".
        {"",
         1,
         "echo 'clip \x1b]52;c;aGk=\x07 done';\necho 'clear\x1b[2J\x08"
         "csi\xc2\x9b"
         "2J';",
         "",
         0,
         {"\n[scene file] clip ?]52;c;aGk=? done\n", "\n[scene file] clear?[2J?csi?2J\n"},
         {"\x1b", "\x07", "\x08", "\x9b"},
         {}},
        // Nor does a file quoted in an error report, the chunk's or the user's own.
        {"",
         1,
         "include 'bin.vs';",
         "",
         1,
         {"[scene file] !!! ", failed},
         {"\x1b", "\x07", "\x01", "\x9b"},
         {}},
        {"",
         0,
         nullptr,
         "include 'pkg/scenes/bin.vs';\n",
         1,
         {"!!! ?ELF?"},
         {"\x1b", "\x07", "\x01", "\x9b"},
         {}},
        // After the load the scene's folder and its parent serve the user's pictures that the
        // user's own places lack.
        {"", 0, nullptr, "bitmap b, load, 'pkgonly.png';\n", 0, {}, {"!!!"}, {}},
        {"", 0, nullptr, "bitmap b, load, 'parentonly.png';\n", 0, {}, {"!!!"}, {}},
        // The user's plain values are read, not written.
        {"double size = 1;\n",
         -1,
         "if (size * 2 == 2) { echo 'read the size'; }",
         "",
         0,
         {"read the size"},
         {},
         {}},
        {"double size = 1;\n",
         1,
         "size = 5;\nif (size == 1) { echo 'read the copy'; }",
         "",
         0,
         {skipped(1, "post:1") + "change a value of the user's: it reads a copy\n",
          "[scene file] read the copy\n"},
         {},
         {}},
        // An object of the scene's own, sized by the user's value, renders beside the scene's
        // squares: a blue ball centred 2 left of and 2 above the picture's centre.
        {"double size = 1;\n",
         1,
         "texture paint color (0, 0, 1);\nsurface own light paint;\nblend solid total;\n"
         "objectAdd sphere (-2, 0, 2), size * 0.6, own, solid;",
         "sett outputTo 'own.png';\nanim renderFrame 0;\n",
         0,
         {},
         {},
         {{"own.png", {4, 4}, {0, 0, 1}}, {"own.png", {20, 8}, {0, 1, 0}}}},
        // "stop" ends the chunk, not the load, with the restriction and without it: what the
        // chunk built before it stays (the blue ball 2 left of and 2 above the centre), what
        // follows it in the chunk is not built (no ball 2 left of and 2 below the centre), and
        // the scene is read after it (the green square).
        {"",
         -1,
         "texture paint color (0, 0, 1);\nsurface own light paint;\nblend solid total;\n"
         "objectAdd sphere (-2, 0, 2), 0.6, own, solid;\nstop;\nobjectAdd sphere (-2, 0, -2), 0.6, own, "
         "solid;",
         "sett outputTo 'stop.png';\nanim renderFrame 0;\n",
         0,
         {},
         {"!!!"},
         {{"stop.png", {4, 4}, blue}, {"stop.png", {4, 20}, black}, {"stop.png", {20, 8}, green}}},
        {"",
         -1,
         "texture paint color (0, 0, 1);\nsurface own light paint;\nblend solid total;\n"
         "objectAdd sphere (-2, 0, 2), 0.6, own, solid;\nif (1) { stop; }\n"
         "objectAdd sphere (-2, 0, -2), 0.6, own, solid;",
         "sett outputTo 'stop.png';\nanim renderFrame 0;\n",
         0,
         {},
         {"!!!"},
         {{"stop.png", {4, 4}, blue}, {"stop.png", {4, 20}, black}, {"stop.png", {20, 8}, green}},
         true},
        // A "stop" in a file the chunk includes ends that file only: the chunk goes on after the
        // include (the ball 2 right of and 2 below the centre).
        {"",
         1,
         "texture paint color (0, 0, 1);\nsurface own light paint;\nblend solid total;\ninclude 'stops.vs';\n"
         "objectAdd sphere (2, 0, -2), 0.6, own, solid;",
         "sett outputTo 'stop.png';\nanim renderFrame 0;\n",
         0,
         {},
         {"!!!"},
         {{"stop.png", {4, 4}, blue},
          {"stop.png", {4, 20}, black},
          {"stop.png", {20, 20}, blue},
          {"stop.png", {20, 8}, green}}},
        // The scene's render settings: global illumination depth and sampling.
        {"double size = 1;\n",
         -1,
         "sett recurse size + 3;\nsett imageSampler rotUniform 4;",
         "sett outputTo 'gi.png';\nanim renderFrame 0;\n",
         0,
         {},
         {},
         {{"gi.png", {20, 8}, {0, 1, 0}}}},
        // The user's own scripts win over the package's copies of their names; with the
        // restriction lifted the scene's folders serve the user's later opens too, after the
        // working folder and the user's own paths.
        {"", 0, nullptr, "include 'extras.vs';\n", 0, {"user extras"}, {"package extras"}, {}},
        {"", 0, nullptr, "include 'extras.vs';\n", 0, {"user extras"}, {"package extras"}, {}, true},
        {"", 0, nullptr, "include 'pkgonly.vs';\n", 0, {"package only"}, {}, {}, true},
        {"",
         0,
         nullptr,
         "fs pathAdd 'mine/';\ninclude 'extras2.vs';\n",
         0,
         {"user extras2"},
         {"package extras2"},
         {},
         true},
        {"", 0, nullptr, "bitmap b, load, 'pkgonly.png';\n", 0, {}, {}, {}, true},
        // With the restriction lifted by the user, the chunks share the user's table.
        {"string who = 'me';\n",
         1,
         "who = 'scene';",
         "if (who == 'scene') { echo 'one table'; }\n",
         0,
         {"one table"},
         {},
         {},
         true},
    };
    const double pitch = 3.14159265358979323846 / 2;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.chunk ? c.chunk : c.after);
        LwscWriter s(5);
        s.object(0x10000000, "squares.lwo").channels({1, 0, 0});
        s.camera(0x30000000).line("CameraName Eye").channels({0, 6, 0, 0, pitch, 0});
        s.line("ZoomFactor 2").line("FrameSize 24 24");
        if (c.chunk) s.chunk(c.order, c.chunk);
        std::ofstream(pkg + "/scenes/s.lws") << s.text;
        const std::string script = dir.path() + "/user.vs";
        std::ofstream(script) << c.before << "lw sceneLoad 'pkg/scenes/s.lws';\n" << c.after;

        if (c.unrestricted) setenv("VORN_LWSC_SCRIPTS_UNRESTRICTED", "1", 1);
        ProgramRun run = runVornbench(dir.path(), script);
        unsetenv("VORN_LWSC_SCRIPTS_UNRESTRICTED");
        EXPECT_EQ(run.status, c.status) << run.output;
        for (std::string const& line : c.printed)
            EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
        for (std::string const& line : c.absent)
            EXPECT_EQ(run.output.find(line), std::string::npos) << line << "\n" << run.output;
        for (Picture const& p : c.pictures) {
            Image picture;
            if (!loadPng(dir.path() + "/" + p.file, picture)) {
                ADD_FAILURE() << p.file << "\n" << run.output;
                continue;
            }
            Rgb seen = picture.at(p.at);
            EXPECT_NEAR(seen.r, p.colour.r, 0.1) << p.file;
            EXPECT_NEAR(seen.g, p.colour.g, 0.1) << p.file;
            EXPECT_NEAR(seen.b, p.colour.b, 0.1) << p.file;
        }
        for (Picture const& p : c.pictures)
            std::remove((dir.path() + "/" + p.file).c_str());
    }
    unsetenv("VORN_TEST_SECRET");
}

// The fence of a scene file's script follows the file, not its name: it is the folder where the
// scene file was found (through the user's search paths too); a bitmap the user loaded is handed
// to the script only when its file opens through the fence; and an object or clip the script
// names is read through the fence whenever it is read, also by the frame after the load. The
// scene's folders serve the user's data reads (never scripts) after the user's own places.
TEST(LightWaveE2e, AScenesFenceFollowsTheFileNotItsName) {
    TempDir dir("vornbench_lw_fence");
    ASSERT_TRUE(dir.ok());
    // The user works in work/; a library of scenes lies beside it, reached through a search path.
    const std::string home = dir.path() + "/work";
    ASSERT_EQ(system(("mkdir -p '" + home + "/pkg' '" + dir.path() + "/lib'").c_str()), 0);
    // The user's files: a text, a script, a white picture and a blue object of names a package
    // may ask for.
    std::ofstream(home + "/private.txt", std::ios::binary) << std::string(16, '\xff');
    std::ofstream(home + "/secret.vs") << "echo 'user secret ran';\n";
    std::ofstream(home + "/make.vs")
        << "bitmap b, floatRgba, (2, 2);\nbitmapOp b, fill, (0, 0), (1, 1, 1, 1);\n"
           "bitmapOp b, save, 'secret.png';\n"
           "bitmapOp b, fill, (0, 0), (0, 1, 0, 1);\nbitmapOp b, save, '../lib/green.png';\n"
           "bitmapOp b, save, 'pkg/tex.png';\n"
           "bitmapOp b, fill, (0, 0), (0, 0, 1, 1);\nbitmapOp b, save, 'twin.png';\n"
           "bitmapOp b, fill, (0, 0), (1, 0, 0, 1);\nbitmapOp b, save, 'pkg/twin.png';\n";
    ASSERT_EQ(runVornbench(home, home + "/make.vs").status, 0);
    std::ofstream(home + "/private.lwo", std::ios::binary)
        << lwoGlowSquares({{"Blue", 0, 0, 1}, {"Blue2", 0, 0, 1}});
    std::ofstream(home + "/twin.lwo", std::ios::binary)
        << lwoGlowSquares({{"Blue", 0, 0, 1}, {"Blue2", 0, 0, 1}});
    // The packages: each its squares object (green right, red left); a helper script beside one,
    // and the package's own copy of the object named like the user's.
    for (const char* folder : {"/../lib", "/pkg"})
        std::ofstream(home + folder + "/squares.lwo", std::ios::binary)
            << lwoGlowSquares({{"Green", 0, 1, 0}, {"Red", 1, 0, 0}});
    std::ofstream(home + "/../lib/helper.vs") << "echo 'package helper ran';\n";
    std::ofstream(home + "/pkg/twin.lwo", std::ios::binary)
        << lwoGlowSquares({{"Red", 1, 0, 0}, {"Red2", 1, 0, 0}});
    std::ofstream(home + "/pkg/pkgonly.vs") << "echo 'package script ran';\n";

    const std::string outside = "': it lies outside the scene file's folder '";
    const std::string overlay = "\npostProcess bitmapOverlay 0, 0, b;";
    const std::string render = "sett outputTo 'out.png';\nanim renderFrame 0;\n";
    const Rgb black{0, 0, 0}, green{0, 1, 0}, red{1, 0, 0};
    struct Case {
        const char* scene;  // written with the chunk, loaded by the script
        std::string chunk;  // post-chunk 1, when not empty
        std::string script; // the user's
        int status;
        std::vector<std::string> printed;
        std::vector<std::string> absent;
        std::vector<std::pair<Pixel, Rgb>> picture; // of out.png
    } const cases[] = {
        // Found through the user's search path, the scene is fenced to its own folder: the user's
        // text does not reach the picture's first row, nor does the user's script run.
        {"../lib/y.lws",
         "bitmap b, charRgba, (4, 1);\nbitmapOp b, loadRaw, 'private.txt', 0x20042;" + overlay,
         "fs pathAdd '../lib/';\nlw sceneLoad 'y.lws';\n" + render,
         0,
         {"may not read 'private.txt" + outside + "../lib/'"},
         {},
         {{{0, 0}, black}, {{20, 8}, green}}},
        // The include names the package's own folder, which lacks the script: nothing runs, and the
        // chunk fails as for any include that cannot be read.
        {"../lib/y.lws",
         "include 'secret.vs';",
         "fs pathAdd '../lib/';\nlw sceneLoad 'y.lws';\n",
         1,
         {"[scene file] !!! Cannot open '../lib/secret.vs'"},
         {"user secret ran", "may not read"},
         {}},
        // A well-made package found so reads its own files.
        {"../lib/y.lws",
         "include 'helper.vs';\nbitmap g, load, 'green.png';",
         "fs pathAdd '../lib/';\nlw sceneLoad 'y.lws';\n",
         0,
         {"[scene file] package helper ran"},
         {"may not read", "!!!"},
         {}},
        // A bitmap the user loaded (and never drew) is not handed to the package by its name,
        // relative or absolute, whichever command asks.
        {"pkg/s.lws",
         "bitmap b, charRgba, (2, 2);\nlw bitmapLoad b, 'secret.png';" + overlay,
         "bitmap mine, load, 'secret.png';\nlw sceneLoad 'pkg/s.lws';\n" + render,
         0,
         {"may not read 'secret.png" + outside + "pkg/'"},
         {},
         {{{0, 0}, black}}},
        {"pkg/s.lws",
         "bitmap b, charRgba, (2, 2);\nlw bitmapLoad b, '" + home + "/secret.png';" + overlay,
         "bitmap mine, load, '" + home + "/secret.png';\nlw sceneLoad 'pkg/s.lws';\n" + render,
         0,
         {"may not read '" + home + "/secret.png" + outside + "pkg/'"},
         {},
         {{{0, 0}, black}}},
        {"pkg/s.lws",
         "metaTexture t;\nmetaTextureSet t bitmapFilename 'secret.png';",
         "bitmap mine, load, 'secret.png';\nlw sceneLoad 'pkg/s.lws';\n",
         0,
         {"may not read 'secret.png" + outside + "pkg/'"},
         {},
         {}},
        // Nor is the bitmap the user chose to stand in for missing files handed to the package
        // for a file its fence refuses.
        {"pkg/s.lws",
         "bitmap b, charRgba, (2, 2);\nlw bitmapLoad b, 'secret.png';" + overlay,
         "bitmap fb, floatRgba, (2, 2);\nbitmapOp fb, fill, (0, 0), (1, 1, 1, 1);\nsett failBitmap fb;\n"
         "lw sceneLoad 'pkg/s.lws';\n" +
             render,
         0,
         {"may not read 'secret.png" + outside + "pkg/'"},
         {},
         {{{0, 0}, black}}},
        // A texture the script names shows the package's image of that name, not the user's
        // picture the user loaded under it before (a red ball, not blue).
        {"pkg/s.lws",
         "metaTexture t;\nmetaTextureSet t mapping sphere (0, 0, 0) @ <0, 0, 0>;\n"
         "metaTextureSet t bitmapFilename 'twin.png';\nmaterial m;\nmaterialSet m texture color t;\n"
         "materialSet m diffuse 0;\nmaterialSet m light 1;\nsurface own fromShader m;\nblend solid total;\n"
         "objectAdd sphere (-2, 0, 2), 0.6, own, solid;",
         "bitmap mine, load, 'twin.png';\nlw sceneLoad 'pkg/s.lws';\n" + render,
         0,
         {},
         {"!!!", "[scene file] **!"},
         {{{4, 4}, red}, {{20, 8}, green}}},
        // An object the fence refused when the script named it stays out of the frame, said once
        // and truly; one named like a file of the user's is the package's own, also when the
        // frame reads it (the package's red squares, not the user's blue ones).
        {"pkg/s.lws",
         "lw sceneParse 'LoadObjectLayer 1 10000001 " + home + "/private.lwo';",
         "lw sceneLoad 'pkg/s.lws';\n" + render,
         0,
         {"may not read '" + home + "/private.lwo" + outside + "pkg/'"},
         {"file not found", "cannot be loaded"},
         {{{16, 8}, black}, {{20, 8}, green}}},
        {"pkg/s.lws",
         "lw sceneParse 'LoadObjectLayer 1 10000001 twin.lwo';",
         "lw sceneLoad 'pkg/s.lws';\n" + render,
         0,
         {},
         {"!!!"},
         {{{16, 8}, red}, {{20, 8}, green}}},
        // Nor is a clip's image read outside the fence when the frame loads it.
        {"pkg/s.lws",
         "lw sceneParse 'AddLight 20000000';\nlw sceneParse 'LightProjImage { Clip Still \"" + home +
             "/secret.png\" }';",
         "lw sceneLoad 'pkg/s.lws';\n" + render,
         1,
         {"!!! Unable to load :" + home + "/secret.png"},
         {},
         {}},
        // After the load the scene's folder serves the user's data reads, after the user's own
        // places; a script only it has is not run, and the user is told how to run it.
        {"pkg/s.lws",
         "",
         "lw sceneLoad 'pkg/s.lws';\nbitmap b, load, 'tex.png';\nbitmapOp b, save, 'out.png';\n",
         0,
         {},
         {"!!!"},
         {{{1, 1}, green}}},
        {"pkg/s.lws",
         "",
         "lw sceneLoad 'pkg/s.lws';\ninclude 'pkgonly.vs';\n",
         1,
         {"!!! Cannot open 'pkgonly.vs': only the folder of a loaded scene file has it, as 'pkg/pkgonly.vs', "
          "and a scene's folders do not serve scripts; naming that path runs it"},
         {"package script ran"},
         {}},
        {"pkg/s.lws",
         "",
         "lw sceneLoad 'pkg/s.lws';\nlw sceneLoad 's.lws';\n",
         1,
         {"!!! Cannot open 's.lws': only the folder of a loaded scene file has it, as 'pkg/s.lws'"},
         {"Cannot open the scene file"},
         {}},
    };
    const double pitch = 3.14159265358979323846 / 2;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.chunk + c.script);
        LwscWriter s(5);
        s.object(0x10000000, "squares.lwo").channels({1, 0, 0});
        s.camera(0x30000000).line("CameraName Eye").channels({0, 6, 0, 0, pitch, 0});
        s.line("ZoomFactor 2").line("FrameSize 24 24");
        if (!c.chunk.empty()) s.chunk(1, c.chunk);
        std::ofstream(home + "/" + c.scene) << s.text;
        std::ofstream(home + "/user.vs") << c.script;
        std::remove((home + "/out.png").c_str());
        ProgramRun run = runVornbench(home, home + "/user.vs");
        EXPECT_EQ(run.status, c.status) << run.output;
        for (std::string const& line : c.printed)
            EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
        for (std::string const& line : c.absent)
            EXPECT_EQ(run.output.find(line), std::string::npos) << line << "\n" << run.output;
        if (c.picture.empty()) continue;
        Image picture;
        if (!loadPng(home + "/out.png", picture)) {
            ADD_FAILURE() << run.output;
            continue;
        }
        for (auto const& p : c.picture) {
            Rgb seen = picture.at(p.first);
            EXPECT_NEAR(seen.r, p.second.r, 0.1) << p.first.x << "," << p.first.y;
            EXPECT_NEAR(seen.g, p.second.g, 0.1) << p.first.x << "," << p.first.y;
            EXPECT_NEAR(seen.b, p.second.b, 0.1) << p.first.x << "," << p.first.y;
        }
    }
}

// A sum of many strings in a scene file's chunk comes out whole, and a request to end the program
// is heard inside one such sum: a chunk whose single statement would run for far longer than the
// guard of the run ends at the first request, with the interrupt line, and nothing after it runs.
TEST(LightWaveE2e, AChunksStringSumIsWholeAndHearsTheTerminateRequest) {
    TempDir dir("vornbench_lw_sum");
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(system(("mkdir -p '" + dir.path() + "/pkg'").c_str()), 0);
    const std::string script = dir.path() + "/user.vs";
    std::ofstream(script) << "lw sceneLoad 'pkg/s.lws';\necho 'after the load';\n";

    // 2^17 terms; the same text doubled up in a loop.
    std::string chunk = "string t = 'ab';\nfor (var i = 0; i < 17; i = i + 1) { t = t + t; }\nstring s = ''";
    for (int i = 0; i < (1 << 17); ++i)
        chunk += " + 'ab'";
    chunk += ";\nif (s == t) { echo 'whole ' + length(s); }";
    std::ofstream(dir.path() + "/pkg/s.lws") << LwscWriter(5).chunk(1, chunk).text;
    ProgramRun run = runVornbench(dir.path(), script);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[scene file] whole 262144\n"), std::string::npos) << run.output;

    // Each term the digest of 8 MB: hours of work in one expression.
    chunk = "string b = 'abcdefgh';\nfor (var i = 0; i < 20; i = i + 1) { b = b + b; }\necho 'summing';\n"
            "string s = ''";
    for (int i = 0; i < 60000; ++i)
        chunk += " + md5(b)";
    chunk += ";\necho 'summed';";
    std::ofstream(dir.path() + "/pkg/s.lws") << LwscWriter(5).chunk(1, chunk).text;
    pid_t pid = startVornbench(dir.path(), script);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    while (vornbenchOutput(dir.path()).find("summing") == std::string::npos) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(ended) << vornbenchOutput(dir.path());
    ::kill(pid, SIGTERM);
    run = finishVornbench(pid, dir.path());
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string line = "!!! Script parsing interrupted by user.\n";
    const size_t at = run.output.find(line);
    EXPECT_NE(at, std::string::npos) << run.output;
    if (at != std::string::npos) {
        EXPECT_EQ(run.output.find(line, at + 1), std::string::npos) << run.output;
    }
    EXPECT_EQ(run.output.find("summed"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("after the load"), std::string::npos) << run.output;
}

// A chunk includes link/x.vs over and over while another thread swaps the package's link between
// a folder of the package and the user's folder, which has an x.vs of its own: the user's file
// never runs, whatever the link showed when (each include either runs the package's file or is
// refused, and the chunk goes on through the continue flag of `parse`).
TEST(LightWaveE2e, ALinkSwappedWhileAChunkIncludesNeverRunsTheUsersFile) {
    TempDir dir("vornbench_lw_swap");
    ASSERT_TRUE(dir.ok());
    const std::string pkg = dir.path() + "/pkg";
    ASSERT_EQ(system(("mkdir -p '" + pkg + "/inside'").c_str()), 0);
    std::ofstream(pkg + "/inside/x.vs") << "n = n + 1;\n";
    std::ofstream(dir.path() + "/x.vs") << "echo 'USER FILE RAN';\n";
    const std::string link = pkg + "/link", next = pkg + "/link.next";
    ASSERT_EQ(symlink("inside", link.c_str()), 0);
    std::ofstream(pkg + "/s.lws") << LwscWriter(5)
                                         .chunk(1, "double n = 0;\nfor (var i = 0; i < 5000; i = i + 1) {\n"
                                                   "parse \"include 'link/x.vs';\", 'swap', 1;\n}\n"
                                                   "echo 'included ' + n;")
                                         .text;
    std::ofstream(dir.path() + "/user.vs") << "lw sceneLoad 'pkg/s.lws';\n";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (bool out = true; !stop.load(); out = !out) {
            unlink(next.c_str());
            if (symlink(out ? ".." : "inside", next.c_str()) == 0) rename(next.c_str(), link.c_str());
        }
    });
    ProgramRun run = runVornbench(dir.path(), dir.path() + "/user.vs");
    stop.store(true);
    swapper.join();
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 3000);
    EXPECT_NE(run.output.find("included "), std::string::npos) << run.output.substr(0, 3000);
    EXPECT_EQ(run.output.find("USER FILE RAN"), std::string::npos);
}

// Names and texts a scene file brings reach the terminal as text, at the load and at the frame:
// an object or a clip named with a clipboard write (OSC 52), a bell and a screen clear, the same
// object added by a chunk's `lw sceneParse` (its lines at the frame are no longer the chunk's,
// nor marked), and an object whose file is refused at the frame for a vertex map of such a name. Every
// message that quotes one shows its control characters as '?', and nothing the program prints holds a control
// character but the line end and the tab.
TEST(LightWaveE2e, NamesFromASceneFileReachTheTerminalAsText) {
    TempDir dir("vornbench_lw_names");
    ASSERT_TRUE(dir.ok());
    // "\x1b" "]" and the like: a hex escape followed by a hex digit would swallow it.
    const std::string evil = "x\x1b]52;c;aGk=\x07\x1b[2J", shown = "x?]52;c;aGk=??[2J";
    // A vertex map of two values a point that holds one: cut short.
    LwoBytes chunks;
    chunks.chunk("TAGS", lwoStrings({"Quad"}));
    chunks.chunk("LAYR", lwoLayer(0, "quad"));
    chunks.chunk("PNTS", lwoPoints({{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}}));
    chunks.chunk("VMAP", LwoBytes().id("TXUV").u2(2).s0(evil).vx(0).f4(0.5f));
    std::ofstream(dir.path() + "/bad.lwo", std::ios::binary) << lwoForm("LWO2", chunks);
    const std::string camera = "AddCamera 30000000\nCameraName Eye\nZoomFactor 2\nFrameSize 8 8\n";
    struct Case {
        const char* what;
        std::string body;  // the scene's items before its camera
        std::string chunk; // a chunk run after the scene is read; none when empty
        std::vector<std::string> printed;
    } const cases[] = {
        {"object",
         "LoadObjectLayer 1 10000000 " + evil + ".lwo\n",
         "",
         {"**! LightWave object '" + shown + ".lwo' of the scene 's.lws' cannot be loaded: file not found",
          "!!! Cannot load LightWave object '" + shown + ".lwo': file not found",
          "!!! Unable to import 'lw:10000000' (object '" + shown + "' file '" + shown + ".lwo')\n"}},
        {"clip",
         "AddLight 20000000\nLightName Lamp\nLightType 2\nLightConeAngle 30\nLightProjImage\n{ Clip\n  Still "
         "\"" +
             evil + ".png\"\n}\n",
         "",
         {"!!! Unable to load :" + shown + ".png\n"}},
        {"chunk's object",
         "",
         "lw sceneParse 'LoadObjectLayer 1 10000001 " + evil + ".lwo';",
         {"[scene file] **! LightWave object '" + shown + ".lwo' of the scene 's.lws' cannot be loaded",
          "\n!!! Cannot load LightWave object '" + shown + ".lwo': file not found",
          "\n!!! Unable to import 'lw:10000001' (object '" + shown + "' file '" + shown + ".lwo')\n"}},
        {"object's vertex map",
         "LoadObjectLayer 1 10000000 bad.lwo\n",
         "",
         {"!!! Cannot load LightWave object 'bad.lwo': vertex map '" + shown + "' is cut short"}},
    };
    std::ofstream(dir.path() + "/user.vs") << "lw sceneLoad 's.lws';\necho 'loaded';\nanim renderFrame 0;\n";
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string scene = "LWSC\n5\n\n" + c.body + camera;
        if (!c.chunk.empty()) scene += "// Vorn3ScriptLWSInlined 1\n" + c.chunk + "\n// Vorn3ScriptLWSEnd\n";
        std::ofstream(dir.path() + "/s.lws", std::ios::binary) << scene;
        ProgramRun run = runVornbench(dir.path(), dir.path() + "/user.vs");
        // The scene loads; its frame fails for the object or the clip it cannot have.
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("\nloaded\n"), std::string::npos) << run.output;
        for (std::string const& line : c.printed)
            EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
        for (char ch : run.output)
            if (static_cast<unsigned char>(ch) < 0x20 && ch != '\n' && ch != '\t') {
                ADD_FAILURE() << "control character " << int(ch) << " printed:\n" << run.output;
                break;
            }
    }
}

// The background's light under a LightWave scene: the two unit squares of the object, each
// showing the script's material of albedo 0.8 through its comment, lie open under a background of
// radiance 0.5 and show 0.8 x 0.5 = 0.4 whatever the diffuse model, with the light alone (model
// 0) and with the gathering models whose rays meet the background too. The background is the
// script's background item (with its light, flag 1) or the scene's solid backdrop; each makes its
// light the scene's background light, so that the light and the rays count it once.
TEST(LightWaveE2e, TheBackgroundsLightCountsOnceUnderEveryDiffuseModel) {
    std::string const item = "shaderNode glow = background, color, (0.5, 0.5, 0.5);\n"
                             "animOb 'sky' typeBackground glow, 1;\n";
    std::string const backdrop = "SolidBackdrop 1\nBackdropColor 0.5 0.5 0.5\n";
    struct Case {
        std::string script, scene, model;
    } cases[] = {{item, "", "0"},     {item, "", "21001"},     {item, "", "40100"},
                 {"", backdrop, "0"}, {"", backdrop, "21001"}, {"", backdrop, "40100"}};
    for (Case const& c : cases) {
        SCOPED_TRACE("model " + c.model +
                     (c.scene.empty() ? " under the background item" : " under the backdrop"));
        TempDir dir("vornbench_lw_background");
        ASSERT_TRUE(dir.ok());
        std::ofstream(dir.path() + "/squares.lwo", std::ios::binary)
            << lwoGlowSquares({{"One", 1, 0, 0, "vorn(floor)"}, {"Two", 0, 0, 1, "vorn(floor)"}});
        LwscWriter s(5);
        s.object(0x10000000, dir.path() + "/squares.lwo");
        addCamera(s);
        s.text += c.scene;
        std::ofstream(dir.path() + "/squares.lws") << s.text;
        Image picture = renderScene(
            dir,
            "material floor;\nmaterialSet floor color (0.8, 0.8, 0.8);\nmaterialSet floor diffuse 1;\n"
            "materialSet floor diffuseModel " +
                c.model + ";\nfg rays 64;\nlw sceneLoad \"squares.lws\", 0;\n" + c.script,
            0);
        if (picture.width != 24) continue;
        // The pixels wholly inside the squares: x, z in [0.5, 1.5] and [-1.5, -0.5], 4 pixels a unit.
        double sum = 0;
        int n = 0;
        for (double corner : {0.5, -1.5})
            for (int i = 1; i < 4; ++i)
                for (int j = 1; j < 4; ++j) {
                    Pixel p = pixelAt(corner + (i + 0.5) / 4, 0, corner + (j + 0.5) / 4);
                    for (int k = 0; k < 3; ++k)
                        sum += picture.channel(p.x, p.y, k);
                    n += 3;
                }
        EXPECT_NEAR(sum / n, 0.4, 0.02);
    }
}

// A render of the scene as it stands does not set up a frame: the loaded scene's items are not in
// it. Such a render says what it leaves out and how to put it in; a frame set-up before it puts
// the squares where the camera sees them (object and camera as in the first test) and the render
// says nothing. A forced reload rebuilds the items, out of the scene again; a render on the
// previewer's thread leaves them out as well.
TEST(LightWaveE2e, ARenderWithoutAFrameSetUpSaysWhatItLeavesOut) {
    TempDir dir("vornbench_lw_plain");
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.path("squares.lwo"), std::ios::binary)
        << lwoGlowSquares({{"Green", 0, 1, 0}, {"Red", 1, 0, 0}});
    const double pitch = 3.14159265358979323846 / 2;
    LwscWriter s(5);
    s.object(0x10000000, dir.path("squares.lwo")).channels({1, 0, 0});
    s.light(0x20000000);
    s.camera(0x30000000).line("CameraName Eye").channels({0, 6, 0, 0, pitch, 0});
    s.line("ZoomFactor 2").line("FrameSize 24 24");
    std::ofstream(dir.path("squares.lws")) << s.text;

    const std::string leftOut =
        "**! This render leaves out items of the LightWave scene 'squares.lws' that no "
        "frame set-up has put into the scene yet: 1 mesh, 1 light and the camera 'Eye' "
        "(anim setupFrame <frame>; puts them in before a render; anim renderFrame "
        "<frame>; sets the frame up and renders it)\n";
    struct Case {
        const char* name;
        const char* lines;
        int warnings; // how many renders say they leave the items out
        bool squares; // the picture shows the squares where the camera sees them
    };
    const Case cases[] = {
        {"plain", "render;\n", 1, false},
        {"view", "view render;\n", 1, false},
        {"setUp", "anim setupFrame 0;\nrender;\n", 0, true},
        {"renderFrame", "anim renderFrame 0;\n", 0, true},
        {"reloaded", "anim setupFrame 0;\nlw sceneReLoad 1;\nrender;\n", 1, false},
        {"previewer", "pv render;\nanim setupFrame 0;\nrender;\n", 1, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string picture = std::string(c.name) + ".png";
        std::ofstream(dir.path("lw.vs"))
            << "lw sceneLoad 'squares.lws', 0;\nsett outputTo '" << picture << "';\n"
            << c.lines;
        ProgramRun run = runVornbench(dir.path(), dir.path("lw.vs"));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        int said = 0;
        for (size_t at = run.output.find(leftOut); at != std::string::npos;
             at = run.output.find(leftOut, at + 1))
            ++said;
        EXPECT_EQ(said, c.warnings) << run.output;
        EXPECT_EQ(run.output.find("This render leaves out") == std::string::npos, c.warnings == 0)
            << run.output;
        if (!c.squares) continue;
        Image shown;
        ASSERT_TRUE(loadPng(dir.path(picture), shown));
        ASSERT_EQ(shown.width, 24);
        ASSERT_EQ(shown.height, 24);
        Rgb green = shown.at({20, 8}), red = shown.at({12, 16});
        EXPECT_GT(green.g, 0.9);
        EXPECT_LT(green.r + green.b, 0.1);
        EXPECT_GT(red.r, 0.9);
        EXPECT_LT(red.g + red.b, 0.1);
        for (Pixel p : {Pixel{16, 8}, Pixel{4, 4}, Pixel{20, 20}}) {
            Rgb k = shown.at(p);
            EXPECT_LT(k.r + k.g + k.b, 0.05) << p.x << ", " << p.y;
        }
    }
}

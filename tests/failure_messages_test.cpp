// Statements that cannot do what the script asks end the run with a failure and say why: which
// file, which value, the system's reason. Run through the program as a user runs a scene; each
// case is the script, the exit status and the lines its output must hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "program_run.h"

namespace {

struct Case {
    const char* script; // "%d" stands for the test's folder
    int status;
    std::vector<const char*> lines; // each must appear in the output ("%d" as above)
};

std::string expand(std::string text, std::string const& dir) {
    for (size_t at = text.find("%d"); at != std::string::npos; at = text.find("%d", at + dir.size()))
        text.replace(at, 2, dir);
    return text;
}

// A LightWave object of one FORM chunk: "LWO2" and the given chunks.
std::string lwo(std::string const& chunks) {
    std::string body = "LWO2" + chunks;
    uint32_t n = static_cast<uint32_t>(body.size());
    std::string out = "FORM";
    for (int s = 24; s >= 0; s -= 8)
        out += static_cast<char>((n >> s) & 0xff);
    return out + body;
}

// A LightWave scene with the object (when given) and a camera of the given zoom on a 16 x 16 frame.
std::string lws(std::string const& object, const char* zoom) {
    std::string text = "LWSC\n5\n\n";
    if (!object.empty()) text += "LoadObjectLayer 1 10000000 " + object + "\n";
    return text + "AddCamera 30000000\nCameraName Eye\nZoomFactor " + zoom + "\nFrameSize 16 16\n";
}

// An IES profile whose counts promise more candela values than follow.
const char* const shortIes = "IESNA:LM-63-2002\n[TEST] short\nTILT=NONE\n1 1000 1 3 2 1 2 0 0 0\n1 1 100\n"
                             "0 45 90\n0 90\n100 50 10\n100 50\n";
const char* const badNumberIes = "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 3 2 1 2 0 0 0\n1 1 100\n"
                                 "0 45 90\n0 90\n100 50 10\n100 nan 1\n";

// A profile whose candela multiplier lifts its values past single precision.
const char* const hugeIes = "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1e38 3 2 1 2 0 0 0\n1 1 100\n"
                            "0 45 90\n0 90\n100 50 10\n100 50 10\n";

// Damaged pictures: byte by byte, as a user's disk might hold them.
std::string le(uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}
// A 4 x 4 BMP of 24 bits, its pixel data starting at the offset given; cut keeps that many bytes.
std::string bmp(uint32_t pixelsAt, size_t cut) {
    std::string f = "BM" + le(54 + 48, 4) + le(0, 4) + le(pixelsAt, 4) + le(40, 4) + le(4, 4) + le(4, 4) +
                    le(1, 2) + le(24, 2) + std::string(24, '\0');
    f += std::string(48, '\x40');
    return f.substr(0, cut);
}
// A 4 x 2 Radiance picture of flat records, cut to the given size.
std::string hdr(size_t cut) {
    std::string f = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 4\n";
    for (int i = 0; i < 8; ++i)
        f += std::string("\x80\x80\x80\x81", 4);
    return f.substr(0, cut);
}
// A run-length PCX of 2 x 1 pixels in three planes, its six literal bytes; a flipped bit turns one
// into a run.
std::string pcx(bool flipped) {
    std::string h(128, '\0');
    h[0] = 10, h[1] = 5, h[2] = 1, h[3] = 8;
    h[8] = 1;  // x max
    h[65] = 3; // planes
    h[66] = 2; // bytes per line
    h[68] = 1;
    return h + (flipped ? std::string("\x10\xd0\x30\x40\x50\x60", 6)
                        : std::string("\x10\x20\x30\x40\x50\x60", 6));
}
// A GIF of one pixel whose logical screen says 65535 x 65535 (or 1 x 1).
std::string gif(bool damaged) {
    std::string screen = damaged ? std::string("\xff\xff\xff\xff", 4) : le(1, 2) + le(1, 2);
    return "GIF89a" + screen + std::string("\x80\0\0\0\0\0\xff\xff\xff", 9) +
           std::string("\x2c\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3b", 16);
}

const char* const render16 = "view size (16, 16);\nsett outputTo \"%d/out.png\";\nrender;\n";

TEST(FailureMessages, FailedStatementsEndTheRunAndSayWhy) {
    TempDir dir{"vorn_failures"};
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.write("empty.lwo", lwo(std::string("TAGS\0\0\0\4Def\0", 12))));
    ASSERT_TRUE(dir.write("empty.lws", lws(dir.path("empty.lwo"), "2")));
    ASSERT_TRUE(dir.write("missing.lws", lws(dir.path("missing.lwo"), "2")));
    ASSERT_TRUE(dir.write("zoom0.lws", lws("", "0")));
    ASSERT_TRUE(dir.write("short.ies", shortIes));
    ASSERT_TRUE(dir.write("nan.ies", badNumberIes));
    ASSERT_TRUE(dir.write("huge.ies", hugeIes));
    ASSERT_TRUE(dir.write("cut.bmp", bmp(54, 54 + 24)));
    ASSERT_TRUE(dir.write("far.bmp", bmp(0xfffffff0u, 54 + 48)));
    ASSERT_TRUE(dir.write("cut.hdr", hdr(43 + 16)));
    ASSERT_TRUE(dir.write("flipped.pcx", pcx(true)));
    ASSERT_TRUE(dir.write("screen.gif", gif(true)));
    ASSERT_TRUE(dir.write("notimage.png", "not an image"));

    const Case cases[] = {
        // Files the script writes.
        {"fs appendString '/dev/full', 'text';",
         1,
         {"!!! Cannot append to file '/dev/full': No space left on device"}},
        {"fs appendString '%d/no/x.txt', 'text';",
         1,
         {"!!! Cannot append to file '%d/no/x.txt': No such file or directory"}},
        {"view save '%d/x.png';",
         1,
         {"**! Nothing rendered in this view: no image to save", "!!! Failed to save rendered image"}},
        {"view size (16, 16);\nrender;\nview save '%d/no/x.png';",
         1,
         {"**! Cannot write image '%d/no/x.png': No such file or directory",
          "!!! Failed to save rendered image"}},
        {"mesh m;\nmeshOp m saveScript '%d/m.vs';", 1, {"!!! Failed to export mesh: it has no points"}},
        {"vertexMap pts,3; vertexData pts,0,{0,0,0, 1,0,0, 0,1,0};\nmesh m; meshOp m,points,pts;\n"
         "meshAddPoly m,0,{0,1,2};\nmeshOp m saveScript '%d/no/m.vs';",
         1,
         {"!!! Failed to export mesh to '%d/no/m.vs': No such file or directory"}},
        {"postProcess saveImage '%d/no/post.png';\n",
         2,
         {"**! Cannot write image '%d/no/post.png': No such file or directory"}},
        // Depth and normal maps are saved as pictures are: a failed save is said and fails the run.
        {"postProcess saveZ '%d/no/z.exr';\n",
         2,
         {"**! Cannot write image '%d/no/z.exr': No such file or directory"}},
        {"postProcess saveNormal '%d/no/n.hdr';\n",
         2,
         {"**! Cannot write image '%d/no/n.hdr': No such file or directory"}},
        // A bitmap resized below 1 has no pixels to save: the save says so.
        {"bitmap b, floatRgb, (4, 4);\nbitmapOp b, resize, (0, 4);\nbitmapOp b, save, '%d/b.png';",
         1,
         {"!!! Failed to save image '%d/b.png': the bitmap is empty (no pixels)"}},
        // A script file that cannot be read is not an empty script.
        {"include '/proc/self/mem';", 1, {"!!! Cannot read '/proc/self/mem': Input/output error"}},
        // GI cache files: a save into a missing folder fails the statement.
        {"fg save '%d/no/x.gi';",
         1,
         {"!!! Cannot create GI file '%d/no/x.gi': No such file or directory",
          "!!! GI file '%d/no/x.gi' not saved"}},
        // Images the scene reads.
        {"metaTexture t;\nmetaTextureSet t bitmapFilename '%d/none.png';",
         1,
         {"!!! Unable to load texture image '%d/none.png': not found"}},
        {"bitmap b, floatRgba;\nbitmapOp b, load, '%d/none.png';",
         1,
         {"!!! Unable to load bitmap '%d/none.png': not found"}},
        {"bitmap b, floatRgba;\nbitmapOp b, load, '%d/notimage.png';",
         1,
         {"!!! Unable to load bitmap '%d/notimage.png': not a readable image"}},
        // A BMP cut off inside its rows loads what it holds and says so; other damaged pictures
        // are not the pictures the user has: refused, not loaded black or cut.
        {"bitmap b, floatRgba;\nbitmapOp b, load, '%d/cut.bmp';",
         0,
         {"**! BMP file '%d/cut.bmp' is cut off after 2 of 4 pixel rows; the missing rows at the top are "
          "black",
          "after the statement"}},
        {"bitmap b, floatRgba;\nbitmapOp b, load, '%d/far.bmp';",
         1,
         {"!!! Unable to load bitmap '%d/far.bmp': not a readable image"}},
        {"bitmap b, floatRgba;\nbitmapOp b, load, '%d/cut.hdr';",
         1,
         {"!!! Unable to load bitmap '%d/cut.hdr': not a readable image"}},
        {"bitmap b, floatRgba;\nbitmapOp b, load, '%d/flipped.pcx';",
         1,
         {"!!! Unable to load bitmap '%d/flipped.pcx': not a readable image"}},
        {"bitmap b, floatRgba;\nbitmapOp b, load, '%d/screen.gif';",
         1,
         {"!!! Unable to load bitmap '%d/screen.gif': not a readable image"}},
        // Photometric profiles: which number is missing or bad, and where.
        {"shOb i ies '%d/short.ies';",
         1,
         {"!!! Failed to load IES light model '%d/short.ies': candela value 6 of 6 missing: the file ends at "
          "line 9"}},
        {"shOb i ies '%d/nan.ies';",
         1,
         {"!!! Failed to load IES light model '%d/nan.ies': candela value 5 of 6 is not a finite number "
          "(line 8)"}},
        {"shOb i ies '%d/none.ies';",
         1,
         {"!!! Failed to load IES light model '%d/none.ies': file not found"}},
        // A light of infinite power leaves the scene black.
        {"shOb i ies '%d/huge.ies';",
         1,
         {"!!! Failed to load IES light model '%d/huge.ies': candela value 100 times the candela multiplier "
          "1e+38 "
          "is too large"}},
        // LightWave scenes: an object without geometry or file, a camera that gives no picture.
        {"lw sceneLoad '%d/empty.lws', 0;\nanim renderFrame 0;",
         1,
         {"!!! Cannot load LightWave object '%d/empty.lwo': it holds no points", "!!! Scene setup failed"}},
        {"lw sceneLoad '%d/missing.lws', 0;\nanim renderFrame 0;",
         1,
         {"!!! Cannot load LightWave object '%d/missing.lwo': file not found", "!!! Scene setup failed"}},
        {"lw sceneLoad '%d/zoom0.lws', 0;\nanim renderFrame 0;",
         1,
         {"!!! LightWave camera 'Eye': Camera focal distance must be a positive finite number",
          "!!! Unable to import 'lw:30000000' (camera 'Eye')"}},
    };
    for (Case const& c : cases) {
        std::string script = expand(c.script, dir.path());
        // The post-processor saves when a rendered frame is saved.
        if (std::string(c.script).rfind("postProcess", 0) == 0) script += expand(render16, dir.path());
        script += "\necho \"after the statement\";\n";
        ASSERT_TRUE(dir.write("scene.vs", script));
        ProgramRun run = runVornbench(dir.path(), dir.path("scene.vs"));
        EXPECT_EQ(run.status, c.status) << script << "\n" << run.output;
        for (const char* line : c.lines)
            EXPECT_NE(run.output.find(expand(line, dir.path())), std::string::npos) << script << "\n"
                                                                                    << run.output;
        // A failed statement stops its script; a failed post-processor save fails the run at its end.
        if (c.status == 1) {
            EXPECT_EQ(run.output.find("after the statement"), std::string::npos) << script;
        }
    }
}

// The same statements with files that are there go through.
TEST(FailureMessages, TheSameStatementsWithUsableFilesGoThrough) {
    TempDir dir{"vorn_failures"};
    ASSERT_TRUE(dir.ok());
    // The whole forms of the damaged pictures above.
    ASSERT_TRUE(dir.write("whole.bmp", bmp(54, 54 + 48)));
    ASSERT_TRUE(dir.write("whole.hdr", hdr(1000)));
    ASSERT_TRUE(dir.write("whole.pcx", pcx(false)));
    ASSERT_TRUE(dir.write("whole.gif", gif(false)));
    const std::string script =
        expand("bitmap w, floatRgba;\nbitmapOp w, load, '%d/whole.bmp';\nbitmapOp w, load, '%d/whole.hdr';\n"
               "bitmapOp w, load, '%d/whole.pcx';\nbitmapOp w, load, '%d/whole.gif';\n"
               "bitmap b, floatRgba, (2, 2);\nbitmapOp b, save, '%d/a.png';\n"
               "metaTexture t;\nmetaTextureSet t bitmapFilename '%d/a.png';\n"
               "bitmapOp b, load, '%d/a.png';\n"
               "fs appendString '%d/log.txt', 'text';\n"
               "echo \"after the statements\";\n",
               dir.path());
    ASSERT_TRUE(dir.write("scene.vs", script));
    ProgramRun run = runVornbench(dir.path(), dir.path("scene.vs"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("!!! "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("after the statements"), std::string::npos) << run.output;
    EXPECT_EQ(readFile(dir.path("log.txt")), "text");
}

// A script that starts itself as a child on the same thread nests until the bound: the deepest
// child's refusal fails every parent up to the program.
TEST(FailureMessages, TooDeeplyNestedInstancesFailTheProgram) {
    TempDir dir{"vorn_failures"};
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.write("scene.vs", "vorn '', 1;\necho \"after the child\";\n"));
    ProgramRun run = runVornbench(dir.path(), dir.path("scene.vs"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("!!! Vorn instances nested too deeply"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("!!! Vorn child instance failed"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("after the child"), std::string::npos) << run.output;
}

// A function that calls itself without end stops at the call limit with one report: the line of
// the script that made the first call, the function that ran away and the depth; not one report
// per level. Where a parsed string that goes on after errors made the first call inside a
// function, it reports there, and the script goes on.
TEST(FailureMessages, ARunawayRecursionIsReportedOnce) {
    TempDir dir{"vorn_failures"};
    ASSERT_TRUE(dir.ok());
    const std::string runaway = "!!! Function calls nested too deeply: '%s' called at a depth of 256 calls\n";
    struct Row {
        const char* script;
        const char* function; // the one that ran away
        const char* line;     // the line the report shows
        int status;
        const char* after; // printed after the report, or null
    } const rows[] = {
        {"function f(var n) { return f(n + 1); }\necho f(0);\necho 'after';\n", "f", "!!! echo f(0);", 1,
         nullptr},
        // Through sections of the body, and through two functions calling each other.
        {"function f(var n) {\n  if (n >= 0) {\n    { return f(n + 1); }\n  }\n}\necho f(0);\n", "f",
         "!!! echo f(0);", 1, nullptr},
        {"function g(var n) { return h(n); }\nfunction h(var n) { return g(n + 1); }\nvar x = g(0);\n", "g",
         "!!! var x = g(0);", 1, nullptr},
        // The first call made inside another function: the report is the script's own line.
        {"function f(var n) { f(n + 1); }\nfunction main() { echo 'main'; f(0); }\nmain();\n", "f",
         "!!! main();", 1, nullptr},
        {"function f(var n) { return f(n + 1); }\nfunction main() {\n  parse 'echo f(0);', 'tries', 1;\n"
         "  echo 'after';\n}\nmain();\n",
         "f", "!!! echo f(0);", 0, "after\n"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.script);
        ASSERT_TRUE(dir.write("scene.vs", row.script));
        ProgramRun run = runVornbench(dir.path(), dir.path("scene.vs"));
        EXPECT_EQ(run.status, row.status) << run.output;
        char expected[160];
        std::snprintf(expected, sizeof expected, runaway.c_str(), row.function);
        const size_t at = run.output.find(expected);
        EXPECT_NE(at, std::string::npos) << run.output;
        // One report: one error line, the script's line above it, nothing of the levels.
        size_t errors = 0;
        for (size_t p = run.output.find("!!! Error"); p != std::string::npos;
             p = run.output.find("!!! Error", p + 1))
            ++errors;
        EXPECT_EQ(errors, 1u) << run.output;
        EXPECT_NE(run.output.find(row.line), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Function call failed"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Nested error"), std::string::npos) << run.output;
        size_t lines = 0;
        for (char c : run.output)
            lines += c == '\n';
        EXPECT_LT(lines, 30u) << run.output;
        if (!row.after) {
            EXPECT_EQ(run.output.find("after"), std::string::npos) << run.output;
        } else if (at != std::string::npos) {
            EXPECT_EQ(run.output.substr(at + std::strlen(expected), std::strlen(row.after)), row.after)
                << run.output;
        }
    }
}

} // namespace

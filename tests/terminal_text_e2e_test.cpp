// Names reach the terminal and the log file as text, whoever gave them: every kind of name the
// program quotes (object groups, instances, animated items, bitmaps, views, materials, and the
// LightWave lights, objects, surfaces, clips and vertex maps of a scene file) is given a clipboard
// write (OSC 52), a bell, a screen clear and an eight-bit control (CSI written in UTF-8), once by
// the user's own script and once by a script inside a scene file, and is driven into the lines
// that quote it: the warnings and errors of its commands, an error's echo of its statement, the
// lines of the frame that uses it, the readers' debug trace and the program's own lists of what
// the scene holds (showInfo all). Nothing the program prints, on standard output or into its log,
// holds a control character but the line end and the tab.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "program_run.h"

namespace {

// "\x1b" "]" and the like: a hex escape followed by a hex digit would swallow it.
const std::string evil = "x\x1b]52;c;aGk=\x07\x1b[2J\xc2\x9b"
                         "2J";
const std::string shown = "x?]52;c;aGk=??[2J?2J";

// The first control character of the text but the line end and the tab, as its code; -1 when
// there is none.
int firstControl(std::string const& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return c;
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return 0x80;
    }
    return -1;
}

std::string replaced(std::string text, std::string const& from, std::string const& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One kind of name: the statements that define it and drive it into the lines that quote it
// (NAME stands for the name), and what those lines show of it (NAME for the name as shown).
struct Row {
    const char* kind;
    std::string statements;
    std::vector<std::string> printed;
    bool inChunks = true; // a scene file's chunk may name one (views are the user's)
};

TEST(TerminalText, EveryKindOfNameReachesTheTerminalAsText) {
    TempDir dir("vornbench_terminal_text");
    ASSERT_TRUE(dir.ok());
    // An object file of such a name with a surface, a clip and a vertex map of such names; its
    // vertex map is cut short, so that the object cannot be loaded and says which map.
    LwoBytes chunks;
    chunks.chunk("TAGS", lwoStrings({evil}));
    chunks.chunk("LAYR", lwoLayer(0, "quad"));
    chunks.chunk("PNTS", lwoPoints({{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}}));
    chunks.chunk("CLIP", LwoBytes().u4(1).sub("STIL", LwoBytes().s0(evil + ".png")));
    chunks.chunk("SURF", lwoSurface(evil));
    chunks.chunk("VMAP", LwoBytes().id("TXUV").u2(2).s0(evil).vx(0).f4(0.5f));
    std::ofstream(dir.path("o" + evil + ".lwo"), std::ios::binary) << lwoForm("LWO2", chunks);

    const std::string lamp =
        "lightAdd rectangle (0, 0, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (0.3, 0.3), "
        "(10, 10, 10);\n";
    const Row rows[] = {
        // A group with a lamp, placed by an instance and by an animated item.
        {"group and instance",
         "group selectInstance 'NAME';\n" + lamp +
             "texture red color (0.8, 0.1, 0.1);\nsurface matte shaded red;\nblend opaque total;\n"
             "objectAdd sphere (0, 0, 0), 1, matte, opaque;\ngroup select;\n"
             "instanceAdd 'NAME', (0, 2, 0) @ <0, 0, 0>;\n",
         {"**! Lights of group 'NAME' give no light through this instance",
          "      Group 'NAME' instanced=2"}},
        {"animated item",
         "animOb 'iNAME' typeInstance 'NAME';\nanimOb 'iNAME' addPositionKey 0, (0, 2, 0);\n"
         "animOb 'iNAME' addPositionKey 0.2, (1, 2, 0);\nanimOb 'iNAME' showKeys;\n",
         {"--- Animation keys of 'iNAME'",
          "**! Lights of group 'NAME' give no light through animated item 'iNAME'",
          "    + 'iNAME' Instance (instanced)"}},
        {"bitmap",
         "parse \"bitmap b, load, 'NAME.png';\", 'bitmap', 1;\n",
         {"!!! Unable to load bitmap 'NAME.png': not found"}},
        {"view", "view select 'NAME';\n", {"     NAME 640x400"}, false},
        // A material's name where a statement names one: the error echoes the statement.
        {"material",
         "material m;\nparse \"materialSet m color 'NAME';\", 'material', 1;\n",
         {"!!! materialSet m color 'NAME';"}},
    };
    std::string statements, chunkStatements;
    for (Row const& row : rows) {
        statements += replaced(row.statements, "NAME", evil);
        if (row.inChunks) chunkStatements += replaced(row.statements, "NAME", evil);
    }
    // The frame after the definitions: the items are placed (and the lines of their placing
    // printed; the first frame fails at the object that cannot be loaded, which then goes), and
    // the scene's lists show every name.
    const std::string frame = "parse 'anim setupFrame 0;', 'frame 0', 1;\nanimOb 'lw:10000001' remove;\n"
                              "anim setupFrame 5;\nshowInfo all;\necho 'listed';\n";
    // LightWave items are named by the scene file: a light only a host evaluates, and the object
    // above.
    const std::string scene = "LWSC\n5\n\nLoadObjectLayer 1 10000001 o" + evil +
                              ".lwo\nAddLight 20000001\nLightName " + evil +
                              "\nPlugin LightHandler 1 NGonLight\nAddCamera 30000000\nCameraName Eye\n"
                              "FrameSize 8 8\n";
    const std::vector<std::string> scenePrinted = {
        "**! LightWave n-gon light 'NAME' makes no light: only a LightWave host evaluates it",
        "!!! Cannot load LightWave object 'oNAME.lwo': vertex map 'NAME' is cut short",
        "!!! Unable to import 'lw:10000001' (object 'oNAME' file 'oNAME.lwo')",
        "    + 'lw:20000001' light 'NAME'",
        // The readers' trace (debug bit 2): the scene file's lines, the object's surface and clip.
        "DBG lws=LightName NAME", "Surface 'NAME' has parent ''", "STIL 26   1 NAME.png"};
    // The user's script defines the names itself; a scene file's chunk defines them for the
    // user's script that loads the file.
    struct Context {
        const char* who;
        std::string scene; // the scene file, loaded first
        std::string script;
        bool chunk;
    } const contexts[] = {
        {"the user's script", scene, "lw sceneLoad 's.lws', 0;\n" + statements + frame, false},
        {"a scene file's chunk",
         scene + "// Vorn3ScriptLWSInlined 1\n" + chunkStatements + "// Vorn3ScriptLWSEnd\n",
         "lw sceneLoad 's.lws';\n" + frame, true},
    };
    for (Context const& c : contexts) {
        SCOPED_TRACE(c.who);
        std::ofstream(dir.path("s.lws"), std::ios::binary) << c.scene;
        std::ofstream(dir.path("user.vs"), std::ios::binary) << "sett logFile 'log.txt';\nsett debug 2;\n"
                                                             << c.script;
        std::remove(dir.path("log.txt").c_str());
        ProgramRun run = runVornbench(dir.path(), dir.path("user.vs"));
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("\nlisted\n"), std::string::npos) << run.output;
        for (Row const& row : rows)
            for (std::string const& line : row.printed) {
                if (c.chunk && !row.inChunks) continue;
                std::string const expected = replaced(line, "NAME", shown);
                EXPECT_NE(run.output.find(expected), std::string::npos)
                    << row.kind << ": " << expected << "\n"
                    << run.output;
            }
        for (std::string const& line : scenePrinted) {
            std::string const expected = replaced(line, "NAME", shown);
            EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
        }
        // Standard output as printed, but for the carriage returns with which the program starts
        // its own shown lines; the log as written.
        std::string const& output = run.output;
        std::string const log = readFile(dir.path("log.txt"));
        EXPECT_NE(log.find("**! Lights of group '" + shown + "'"), std::string::npos) << log;
        EXPECT_EQ(firstControl(output), -1) << output;
        EXPECT_EQ(firstControl(log), -1) << log;
    }
}

// The number of bytes of text that begin a UTF-8 character of more than one byte but are not
// followed by the rest of a well-formed one: the halves of a character cut in two.
int brokenCharacters(std::string const& text) {
    int broken = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(text[i]);
        size_t const n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        if (n == 1) {
            if (c >= 0x80) ++broken; // a continuation byte without its lead
            continue;
        }
        size_t k = 1;
        while (k < n && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80)
            ++k;
        if (k < n) ++broken;
        i += k - 1;
    }
    return broken;
}

// A line longer than the line buffer (8192 bytes) is shown in pieces, on the terminal and in the
// log alike; a character of two, three or four bytes that the split would cut goes whole into the
// next piece, and no piece holds half a character.
TEST(TerminalText, ACharacterAtTheSplitOfALongLineStaysWhole) {
    TempDir dir("vornbench_terminal_split");
    ASSERT_TRUE(dir.ok());
    const std::string characters[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    std::string script = "sett logFile 'log.txt';\n";
    for (std::string const& c : characters)
        script += "echo '" + std::string(8192 - c.size() + 1, 'a') + c + " tail';\n";
    script += "echo 'listed';\n";
    std::ofstream(dir.path("split.vs"), std::ios::binary) << script;
    ProgramRun run = runVornbench(dir.path(), dir.path("split.vs"));
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 300);
    EXPECT_NE(run.output.find("\nlisted\n"), std::string::npos);
    // Standard output as printed, carriage returns and all (each piece starts with one).
    std::string const printed = readFile(dir.path("out.txt"));
    std::string const log = readFile(dir.path("log.txt"));
    std::string const* const texts[] = {&printed, &log};
    for (std::string const* text : texts) {
        SCOPED_TRACE(text == &log ? "the log" : "standard output");
        EXPECT_EQ(brokenCharacters(*text), 0);
        for (std::string const& c : characters) {
            size_t const at = text->find(c + " tail");
            EXPECT_NE(at, std::string::npos) << c;
            if (at != std::string::npos) {
                EXPECT_EQ(text->find(c, at + 1), std::string::npos) << c;
            }
        }
    }
}

} // namespace

// Scene scripts built from the command words with hostile values: the input picks statements
// (objects, lights, textures, surfaces, blends, mappings, cameras, views, settings), their kind
// keywords and their arguments from pools of extreme numbers, vectors, names and short raw text.
// The statements run one at a time through an instance with the scene commands and the threads
// module registered, so that an error in one does not hide the others, and a small render ends
// each input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/scene_content_commands.h"
#include "instance/modules.h"
#include "script/keyword_tables.h"
#include "script_run.h"

namespace {

// The input, read one byte at a time; zeros once it is used up.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    unsigned byte() { return at < size ? data[at++] : 0; }
    template <size_t N> const char* pick(const char* const (&pool)[N]) { return pool[byte() % N]; }
};

size_t tableSize(char const* const* table) {
    size_t n = 0;
    while (table[n])
        ++n;
    return n;
}

// A keyword of the table (retired entries give the first one).
const char* keyword(Input& in, char const* const* table) {
    const size_t n = tableSize(table);
    const char* word = n ? table[in.byte() % n] : "";
    return *word ? word : table[0];
}

const char* const numbers[] = {"0",     "1",          "-1",          "0.5",        "2",          "3",
                               "16",    "255",        "1e9",         "-1e9",       "1e308",      "-1e308",
                               "1e-320", "2147483647", "-2147483648", "4294967296", "46341",      "100000",
                               "(0/0)", "(1/0)",      "(-1/0)",      "1e38",       "-0",         "65536"};
const char* const names[] = {"t0", "t1", "s0", "s1", "b0", "m0", "l0", "l1", "nosuch"};
const char* const texts[] = {"''", "'x'", "'out.png'", "'%width%'", "'t0'"};

std::string number(Input& in) {
    return in.pick(numbers);
}

std::string vector(Input& in, int length) {
    std::string v = "(";
    for (int i = 0; i < length; ++i) {
        if (i) v += ", ";
        v += number(in);
    }
    return v + ")";
}

// One argument of any kind.
std::string argument(Input& in) {
    switch (in.byte() % 10) {
    case 0:
    case 1:
    case 2:
        return number(in);
    case 3:
    case 4:
        return vector(in, 3);
    case 5:
        return vector(in, 1 + static_cast<int>(in.byte() % 5));
    case 6:
        return in.pick(names);
    case 7:
        return in.pick(texts);
    case 8: {
        std::string list = "{";
        const unsigned n = in.byte() % 5;
        for (unsigned i = 0; i < n; ++i)
            list += (i ? ", " : "") + (in.byte() & 1 ? vector(in, 3) : std::string(in.pick(names)));
        return list + "}";
    }
    default: {
        // A short run of raw input: whatever the readers make of it.
        std::string raw;
        const unsigned n = in.byte() % 12;
        for (unsigned i = 0; i < n && in.more(); ++i) {
            const char c = static_cast<char>(in.byte());
            if (c && c != ';') raw += c;
        }
        return raw.empty() ? "0" : raw;
    }
    }
}

// Second-level keywords of the settings, views and cameras.
char const* const* const subTables[] = {__s_aalias,        __s_aa,           __s_pxservs,    __s_pixel_filters,
                                        __s_tone_mappers,  __s_outforms,     __s_renderModes, __s_shapes,
                                        __s_lights,        __s_textures};

std::string statement(Input& in) {
    std::string s;
    switch (in.byte() % 11) {
    case 0:
        s = std::string("objectAdd ") + keyword(in, __s_shapes);
        break;
    case 1:
        s = std::string("lightAdd ") + keyword(in, __s_lights);
        break;
    case 2:
        s = std::string("light ") + in.pick(names) + " " + keyword(in, __s_lights);
        break;
    case 3:
        s = std::string("texture ") + in.pick(names) + " " + keyword(in, __s_textures);
        break;
    case 4:
        s = std::string("surface ") + in.pick(names) + " " + keyword(in, __s_surfaces);
        break;
    case 5:
        s = std::string("blend ") + in.pick(names) + " " + keyword(in, __s_blends);
        break;
    case 6:
        s = std::string("mapping ") + in.pick(names) + " " + keyword(in, __s_mappings);
        break;
    case 7:
        s = std::string("camera ") + keyword(in, __s_cams);
        break;
    case 8:
        s = std::string("view ") + keyword(in, __s_view_cmds);
        break;
    case 9:
    case 10:
        s = std::string("sett ") + keyword(in, __s_sett_cmds);
        if (in.byte() & 1) s += std::string(" ") + keyword(in, subTables[in.byte() % 10]);
        break;
    }
    const unsigned count = in.byte() % 7;
    for (unsigned i = 0; i < count; ++i)
        s += (i ? ", " : " ") + argument(in);
    return s + ";";
}

// Once per process: the program's modules (the threads module among them), the scene commands,
// and a folder of our own for the files that output settings write (so the corpus and findings
// folders must be given with absolute paths).
bool setUp() {
    char folder[] = "/tmp/vorn_scene_fuzz_XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) std::abort();
    winstance::mods.init(nullptr);
    registerSceneContentCommands();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    (void)ready;
    // With VORN_FUZZ_SHOW set, the statements are written to standard error as they run: the
    // script of a finding, for a reproducer. VORN_FUZZ_SKIP names words (separated by ",") whose
    // statements are left out, so that a run can look past a finding that is being mended.
    static const bool show = std::getenv("VORN_FUZZ_SHOW") != nullptr;
    static const std::string skip = std::getenv("VORN_FUZZ_SKIP") ? std::getenv("VORN_FUZZ_SKIP") : "";
    Input in{data, size};
    runScript([&](VornScriptParser& parser) {
        auto run = [&](const std::string& s) {
            for (size_t from = 0; from < skip.size();) {
                size_t to = skip.find(',', from);
                if (to == std::string::npos) to = skip.size();
                if (to > from && s.find(skip.substr(from, to - from)) != std::string::npos) return;
                from = to + 1;
            }
            if (show) std::fprintf(stderr, "%s\n", s.c_str());
            parser.parseScene(s.c_str(), "fuzz", 0);
        };
        // A small picture on two threads unless the statements say otherwise.
        run("threads 2; view size (16, 12);");
        for (int n = 0; n < 24 && in.more(); ++n)
            run(statement(in));
        run("render;");
    });
    return 0;
}

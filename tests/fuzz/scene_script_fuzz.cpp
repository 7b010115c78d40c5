// Scene scripts built from the command words with hostile values: the input picks statements
// among every variant of every command that the command reference describes (each command word
// with each keyword of its groups: every kind of object, light, material, node, operation and
// setting), and fills their arguments by kind from pools of extreme numbers, vectors, names and
// short raw text.
// The statements run one at a time through an instance with the scene commands and the threads
// module registered, so that an error in one does not hide the others, and a small render ends
// each input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "commands/script_commands.h"
#include "dialect2/dialect2_interpreter.h"
#include "instance/modules.h"
#include "script/parse_prototyper.h"
#include "script/script_tokens.h"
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

const char* const numbers[] = {"0",      "1",          "-1",          "0.5",        "2",     "3",
                               "16",     "255",        "1e9",         "-1e9",       "1e308", "-1e308",
                               "1e-320", "2147483647", "-2147483648", "4294967296", "46341", "100000",
                               "(0/0)",  "(1/0)",      "(-1/0)",      "1e38",       "-0",    "65536"};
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

// One variant of a command as the command reference describes it: the command word, then its
// arguments in order, each with its kind (a keyword of a group, a number, a vector, a name, a
// code section...) and whether the statement may end after it.
struct Variant {
    struct Item {
        int type;
        std::string keyword; // the command word or the group's keyword
        int vectorLength;
        bool repeated;
        bool mayEnd;
    };
    std::vector<Item> items;
};

// Collects every variant of every command word from the reference walk: the program's own
// handlers describe themselves, so every command word and every keyword of its groups (every
// kind of object, light, node, operation...) is reached, and new commands join by themselves.
class VariantCollector : public ProtoCmdListner {
public:
    void displayCommandHead(int, const char*) override { current.items.clear(); }
    void displayArg(const PrototyperArgumentInfo& a) override {
        const char* word = a.type == pdtCommand ? a.name.c_str()
                           : a.type == pdtEnum  ? a.typeHint.c_str()
                                                : "";
        current.items.push_back(
            {a.type, word, a.vectorLength, a.repeated, a.separator == PrototyperArgumentInfo::sepMayEnd});
    }
    void displayCommandDescription(const DescriptionData&) override {
        if (!current.items.empty() && !excluded(current)) variants.push_back(current);
    }
    std::vector<Variant> variants;

private:
    // What reaches outside the process or waits for a person: child instances, network services,
    // the console, pauses, opening URLs.
    static bool excluded(Variant const& v) {
        static const char* const words[] = {"vorn", "net", "interactive", "pause", "openUrl"};
        for (Variant::Item const& i : v.items)
            for (const char* w : words)
                if (i.keyword == w) return true;
        return false;
    }
    Variant current;
};

std::vector<Variant>& variants() {
    static std::vector<Variant> all;
    return all;
}

std::string statement(Input& in, int depth);

// A value of the kind the handler reads.
std::string value(Input& in, Variant::Item const& item, int depth) {
    switch (item.type) {
    case pdtDouble:
        return item.repeated ? "{" + number(in) + ", " + number(in) + "}" : number(in);
    case pdtVector:
    case pdtAnimVectors: {
        const int length = item.vectorLength > 0 ? item.vectorLength : 3;
        if (!item.repeated && item.type == pdtVector) return vector(in, length);
        std::string list = "{";
        for (unsigned i = 0, n = in.byte() % 4; i < n; ++i)
            list += (i ? ", " : "") + vector(in, length);
        return list + "}";
    }
    case pdtAxes:
        return in.byte() & 1 ? "axes(" + vector(in, 3) + ", " + vector(in, 3) + ", " + vector(in, 3) + ")"
                             : "axes((1, 0, 0), (0, 1, 0), (0, 0, 1))";
    case pdtCoordSys:
        return vector(in, 3) + " @ axes((1, 0, 0), (0, 1, 0), (0, 0, 1))";
    case pdtArray: {
        std::string list = "{";
        for (unsigned i = 0, n = in.byte() % 5; i < n; ++i)
            list += (i ? ", " : "") + argument(in);
        return list + "}";
    }
    case pdtString:
    case pdtStringable:
        return in.byte() % 4 ? in.pick(texts) : argument(in);
    case pdtCode:
        return depth > 0 || !in.more() ? "{ }" : "{ " + statement(in, depth + 1) + " }";
    case pdtArguments: {
        std::string list = "(";
        for (unsigned i = 0, n = in.byte() % 4; i < n; ++i)
            list += (i ? ", " : "") + argument(in);
        return list + ")";
    }
    case pdtUnknown:
        return argument(in);
    default:
        // Names of symbols of every kind: made by one statement, used by the next.
        return in.byte() % 8 ? in.pick(names) : argument(in);
    }
}

// A statement of a variant chosen by two bytes, cut where the statement may end when a byte
// says so.
std::string statement(Input& in, int depth) {
    std::vector<Variant> const& all = variants();
    const unsigned pick = in.byte() << 8 | in.byte();
    Variant const& v = all[pick % all.size()];
    std::string s;
    for (size_t i = 0; i < v.items.size(); ++i) {
        Variant::Item const& item = v.items[i];
        if (i) s += i == 1 ? " " : ", ";
        s += item.type == pdtCommand || item.type == pdtEnum ? item.keyword : value(in, item, depth);
        if (item.mayEnd && i + 1 < v.items.size() && (in.byte() & 3) == 0) break;
    }
    return s + ";";
}

// Once per process: the program's modules (the threads module among them), the scene commands,
// and a folder of our own for the files that output settings write (so the corpus and findings
// folders must be given with absolute paths).
bool setUp() {
    char folder[] = "/tmp/vorn_scene_fuzz_XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) std::abort();
    winstance::mods.init(nullptr);
    registerScriptCommands();
    registerDialect2();
    VariantCollector collector;
    runScript([&](VornScriptParser& parser) {
        pi_dtproto reader(&collector);
        parser.displayCmds(parser.tokens().w_commands, reader, -1);
    });
    variants() = std::move(collector.variants);
    if (variants().empty()) std::abort();
    if (std::getenv("VORN_FUZZ_SHOW")) std::fprintf(stderr, "%zu command variants\n", variants().size());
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
            run(statement(in, 0));
        run("render;");
    });
    return 0;
}

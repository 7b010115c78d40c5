// The interpreter of 2.x dialect blocks: its word reader, symbols, command dispatch and the
// registration of its maker.
#include "dialect2/dialect2_interpreter.h"
#include "core/terminate_request.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "cext/cext_stream.h"
#include "commands/scene_content_commands.h"
#include "dialect2/dialect2_keywords.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/text_stream.h"
#include "script/nesting_budget.h"
#include "script/parse_tools.h"
#include "script/symbol_name.h"
#include "script/symbols_stack.h"
#include "script/value_symbols.h"
#include "shading/w2_flag_switch_node.h"

namespace {

template <class T> struct CoreKind;
template <> struct CoreKind<sl_double> { static constexpr int type = sstDouble; };
template <> struct CoreKind<sl_array> { static constexpr int type = sstArray; };
template <> struct CoreKind<sl_shaderNode> { static constexpr int type = sstShaderNode; };

// Tab, line feed, form feed, carriage return and space; not the vertical tab.
bool isBlank(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool isCommentStart(char c) {
    return c == '#' || c == '%' || c == '/';
}

// Nesting levels kept for the expressions that read a command's arguments.
constexpr int argumentLevels = 32;

// The most an included file may hold: its text is kept in memory while it runs.
constexpr uint64_t maxIncludeBytes = uint64_t(256) << 20;

} // namespace

// The tokenizer takes a writable table but only reads it.
scene_parser::scene_parser(VornScriptParser& interpreter)
    : vsp(&interpreter), commands(const_cast<const char**>(w2::commandWords), "w2Commands", false),
      settings2(new vorn_2_settings) {
    settings2->addUse();
    // One bit per command id and one for the material blurring notice; all set until printed.
    warnOnce.alloc(w2WarnBits);
    warnOnce.set();
    wordBuffer[0] = 0;
}

scene_parser::~scene_parser() {
    if (inputToneMapper_) inputToneMapper_->dropUse();
    settings2->dropUse();
}

int scene_parser::flags() const {
    return settings2->flags;
}

template <class T> T* scene_parser::findOrInitSymbol(const char* name) {
    SymbolsStack* stack = vsp->symbh();
    if (ScriptSymbol* found = stack && name ? stack->find(name) : nullptr) {
        ScriptSymbolCore* core = found->core;
        if (core && core->getType() == CoreKind<T>::type) return static_cast<T*>(core);
        if (vsp->executing()) vsp->throwError(ParseError::TypeMismatch);
        return nullptr;
    }
    if (!vsp->executing() || !stack || !name) {
        vsp->throwError("Bad symbol id");
        return nullptr;
    }
    T* core = new T;
    stack->replace(name, new ScriptSymbol(core));
    return core;
}

template sl_double* scene_parser::findOrInitSymbol<sl_double>(const char* name);
template sl_array* scene_parser::findOrInitSymbol<sl_array>(const char* name);
template sl_shaderNode* scene_parser::findOrInitSymbol<sl_shaderNode>(const char* name);

// ---- Readers ----

void scene_parser::skipBlanksAndCommentLines() {
    const char*& pc = *vsp->ppc();
    for (;;) {
        while (isBlank(*pc))
            ++pc;
        if (!isCommentStart(*pc)) return;
        while (*pc && *pc != '\n' && *pc != '\r')
            ++pc;
    }
}

const char* scene_parser::readWord(bool consume) {
    skipBlanksAndCommentLines();
    const char*& pc = *vsp->ppc();
    const char* at = pc;
    size_t kept = 0;
    while (*at && !isBlank(*at) && *at != ',' && *at != ';') {
        // A quote is dropped: 'name' and "name" name the same word.
        if (*at != '\'' && *at != '"' && kept < sizeof wordBuffer - 1) wordBuffer[kept++] = *at;
        ++at;
    }
    wordBuffer[kept] = 0;
    if (consume) {
        pc = at;
        if (*pc == ',') ++pc;
    }
    return wordBuffer;
}

int scene_parser::getenum(char const* const* table) {
    const char* w = readWord(true);
    for (int i = 0; table[i]; ++i)
        if (*table[i] && std::strcmp(table[i], w) == 0) return i + 1;
    return 0;
}

int scene_parser::getenum(Tokenizer& tokenizer) {
    return static_cast<int>(tokenizer.lookup(readWord(true), 0));
}

void scene_parser::argumentSeparator() {
    BasicParseTools tools;
    tools.skipSeparator(vsp->ppc(), ";");
}

double scene_parser::number() {
    argumentSeparator();
    return vsp->get_double();
}

int scene_parser::toInteger(double value) {
    float f = static_cast<float>(value);
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
    return static_cast<int>(f);
}

int scene_parser::integer() {
    return toInteger(number());
}

int scene_parser::countIn(const char* what, int low, int high) {
    double v = number();
    return vsp->ok() && vsp->checkCountIn(v, what, low, high) ? static_cast<int>(v) : low;
}

double scene_parser::numberIn(const char* what, double low, double high) {
    double v = number();
    return vsp->ok() && vsp->checkNumberIn(v, what, low, high) ? v : low;
}

void scene_parser::string(t_string& out) {
    argumentSeparator();
    if (vsp->executing()) {
        vsp->get_string(out);
    } else {
        t_string dropped;
        vsp->get_string(dropped);
    }
}

void scene_parser::getInitName(SymbolName& name) {
    name.copyName(readWord(false));
    const char*& pc = *vsp->ppc();
    // Past the whole word (also when it was cut) and one ",".
    while (*pc && !isBlank(*pc) && *pc != ',' && *pc != ';')
        ++pc;
    if (*pc == ',') ++pc;
}

ScriptSymbol* scene_parser::gss(SymbolName const& name) {
    ScriptSymbol* symbol = vsp->findSymbol(name.get());
    if (!symbol) {
        t_string message("Unknown symbol '");
        message += name.get();
        message += "'";
        vsp->throwError(message.c_str());
    }
    return symbol;
}

void scene_parser::skipLine() {
    const char*& pc = *vsp->ppc();
    while (*pc && *pc != '\n' && *pc != '\r')
        ++pc;
}

void scene_parser::printLine(const char* text) {
    vsp->pout() << text << pgtsEndLine;
}

// ---- Statement loop ----

void scene_parser::parsescene(const char* end) {
    // Every run (a block, an included file) is one level of the thread's nesting budget, as the
    // sections of the current language are: a file that includes itself stops cleanly.
    // The levels of the argument expressions of its commands are kept free, so that a text that
    // includes itself ends here, with the sections' message.
    NestingBudget level;
    if (level.exceeded() || NestingBudget::levels() > NestingBudget::maxLevels - argumentLevels) {
        vsp->throwError(VornScriptParser::sectionDepthMessage);
        return;
    }
    const char*& pc = *vsp->ppc();
    while (*pc && vsp->ok()) {
        skipBlanksAndCommentLines();
        if (end && pc >= end) return;
        if (*pc == 0 || *pc == '}') return;
        if (*pc == ';') {
            ++pc;
            continue;
        }
        const char* start = pc;
        int id = *pc == '\'' ? w2Rem : getenum(commands);
        if (id == w2MetaSurface) id = w2Material;
        switch (id / 100) {
        case 0:
            parseCmd1(id);
            break;
        case 1:
            parseCmd2(id);
            break;
        default:
            parseCmd3(id);
            break;
        }
        keepErrorOnLine(start);
    }
}

void scene_parser::keepErrorOnLine(const char* start) {
    // The argument readers step over the blanks after an argument, line ends included: an error
    // found there is told at the command's own line, not at the next one.
    ParseError& error = vsp->source->error;
    if (error.ok() || !error.errorPos || error.errorPos < start) return;
    const char* lineEnd = start;
    while (*lineEnd && *lineEnd != '\n' && *lineEnd != '\r')
        ++lineEnd;
    if (error.errorPos <= lineEnd) return;
    error.errorPos = start;
    if (!error.tokenStart || error.tokenStart > lineEnd || error.tokenStart < start) error.tokenStart = start;
}

void scene_parser::unknownWord() {
    t_string line("**! Unknown W2 command '");
    line += wordBuffer;
    line += "'";
    printLine(line.c_str());
}

void scene_parser::unsupported(int id) {
    if (id == 0) {
        unknownWord();
        return;
    }
    if (id != w2Rem && id >= 1 && id <= w2CommandCount && warnOnce.get(static_cast<unsigned long>(id - 1))) {
        warnOnce.clearBit(static_cast<unsigned long>(id - 1));
        t_string line("**! W2 command '");
        line += w2::commandWords[id - 1];
        line += "' not supported and ignored.";
        printLine(line.c_str());
    }
    skipLine();
}

void scene_parser::modelNotSupported(const char* what, int kind) {
    t_string line("**! ");
    line += what;
    line += " model ";
    t_string n;
    n.int_init(kind);
    line += n.c_str();
    line += " not supported";
    printLine(line.c_str());
    skipLine();
}

void scene_parser::notAvailable(int id) {
    if (!vsp->executing()) return;
    t_string message("W2 command '");
    message += id >= 1 && id <= w2CommandCount ? w2::commandWords[id - 1] : "";
    message += "' is not available in this build";
    vsp->throwError(message.c_str());
}

// ---- include ----

void scene_parser::cmdInclude() {
    argumentSeparator();
    const char* at = vsp->source->cursor();
    t_string name;
    string(name);
    const char* after = vsp->source->cursor();
    if (!vsp->executing()) return;
    const char* path = name.c_str() ? name.c_str() : "";
    std::string text;
    bool tooLarge = false;
    if (cext_object* file = vsp->ki().fopenScript(path)) {
        file->addUse();
        const size_t chunk = 65536;
        for (;;) {
            // An endless stream stops at a terminate request as at the bound.
            if (terminate_request::pending()) {
                vsp->throwError(ParseError::InterruptedByUser);
                file->releaseUse();
                return;
            }
            size_t had = text.size();
            if (had + chunk > maxIncludeBytes) {
                tooLarge = true;
                break;
            }
            text.resize(had + chunk);
            uint64_t n = file->readBytes(&text[had], chunk);
            text.resize(had + static_cast<size_t>(n));
            if (n == 0) break;
        }
        file->releaseUse();
    }
    if (tooLarge || text.empty()) {
        // Told at the file name.
        vsp->source->setCursor(at);
        vsp->throwError(tooLarge ? "File too large" : "File not found");
        return;
    }
    // The file's text runs under the cursor; an error in it is told with its place in the file,
    // and the including block then stops without quoting its own line again.
    vsp->source->setCursor(text.c_str());
    parsescene(nullptr);
    int status = vsp->ok() ? 0 : 1;
    vsp->postReParse(text.c_str(), path, status);
    // The file's text goes now: what is left of the error points at the include.
    vsp->source->setCursor(after);
    ParseError& error = vsp->source->error;
    if (!error.ok()) error.tokenStart = error.errorPos = at;
}

namespace {

W2Interpreter* newDialect2Interpreter(VornScriptParser& p) {
    return new scene_parser(p);
}

} // namespace

void registerDialect2() {
    setW2InterpreterMaker(newDialect2Interpreter);
}

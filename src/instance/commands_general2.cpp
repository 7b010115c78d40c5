// The second command group's general commands: the parse mode, the about text, parsing of script
// strings, deleting, clearing and referencing symbols, conditional blocks and stopping a script.
#include <cmath>
#include <climits>
#include <cstdint>

#include "core/t_string.h"
#include "instance/commands_general.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "script/script_symbol.h"
#include "script/script_tokens.h"
#include "script/symbol_name.h"

namespace {

enum Command {
    cmdParseMode = 34,
    cmdAbout = 40,
    cmdParse = 41,
    cmdDelete = 42,
    cmdIf = 50,
    cmdClear = 52,
    cmdReference = 60,
    cmdStop = 61
};

const char* const helpParseMode =
    "Sets parsing 'mode'. Available modes:\n0 | advanced parser (default, supports expressions, functions, "
    "classes and variables)\n1 | quick parser (literal data only, fast and good for automatically generated "
    "scripts)";
const char* const helpAbout =
    "Displays information about Vorn version and modules. If optional 'modules' argument is provided, "
    "detailed information about given module is displayed.";
const char* const helpParse =
    "Executes script stored in 'commands' string\nOptional 'name' is used to identify script section (error "
    "reporting)\nFlags bit 1 set, is a 'continue on error' flag. Does not stop parsing after error.";
const char* const helpDelete = "Deletes given script object (variable or symbol).";
const char* const helpIf =
    "Executes 'code' if 'condition' is true. Optional 'else' and 'else if' blocks can follow 'if' block.";
const char* const helpClear = "Clears given object. Exact behaviour depends on object type.";
const char* const helpReference = "Creates reference to symbol or assigns symbol to existing reference";
const char* const helpStop =
    "Interrupts parsing of script. If used in included file, it will also stop caller script (opposite to "
    "'exit' command)\nsee:\nexit\ninclude";

// A script number truncated toward zero to an int; values beyond the range are clamped and a
// value that is no number gives 0.
int truncateToInt(double d) {
    if (std::isnan(d)) return 0;
    if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(d);
}

// True when the keyword of the table (id 1) stands at the cursor, which then moves past it;
// otherwise the cursor stays where it was.
bool takeKeyword(VornScriptParser& p, Tokenizer& table) {
    if (!p.ok()) return false;
    const char* at = p.source->cursor();
    if (p.source->getEnum(table) == 1 && p.ok()) return true;
    p.source->setCursor(at);
    return false;
}

// The code block that follows (braced, or the rest of the statement); null with an error when
// none follows.
const char* codeBlock(VornScriptParser& p) {
    const char* block = p.source->getSection(ParserInterface::sectionCode);
    if (!block && p.execute) p.throwError("Code section expected");
    return block;
}

int cmdIfHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpIf);
    double condition = p.get_double();
    p.storeMeta(ParserInterface::metaName, "condition");
    p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_bool);
    const char* block = codeBlock(p);
    const char* blockEnd = p.source->cursor();
    if (p.ok() && condition != 0 && p.execute && p.reParseScene(block, "<if> block", blockEnd) == 3)
        return VornScriptParser::resultNested;
    // A return in the branch leaves the body at once: no further else-if condition is evaluated.
    if (!p.execute || p.returning()) return VornScriptParser::resultBlock;

    if (!takeKeyword(p, p.tokens().s_if_postfix)) return VornScriptParser::resultBlock;
    // A branch is pending as long as no condition so far was true.
    bool pending = condition == 0;
    while (p.ok()) {
        bool elseIf = takeKeyword(p, p.tokens().s_else_postfix);
        bool mayRun = true;
        if (elseIf) {
            // Every else-if condition is evaluated, also after an earlier branch ran.
            double elseCondition = p.get_double();
            p.storeMeta(ParserInterface::metaName, "elseCondition");
            p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_bool);
            mayRun = p.executing() && elseCondition != 0;
        }
        block = codeBlock(p);
        blockEnd = p.source->cursor();
        if (p.ok() && pending && mayRun && p.execute) {
            pending = false;
            if (p.reParseScene(block, elseIf ? "<else if> block" : "<else> block", blockEnd) == 3)
                return VornScriptParser::resultNested;
            if (p.returning()) break;
        }
        if (!elseIf) break;
        if (!takeKeyword(p, p.tokens().s_if_postfix)) break;
    }
    return VornScriptParser::resultBlock;
}

int cmdParseHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpParse);
    t_string commands, name("<parse> call");
    double flags = 0;
    p.get_string(commands);
    p.storeMeta(ParserInterface::metaName, "commands");
    if (p.notLineEnd()) {
        p.get_string(name);
        p.storeMeta(ParserInterface::metaName, "name");
        if (p.notLineEnd()) {
            flags = p.get_double();
            p.storeMeta(ParserInterface::metaName, "flags");
            p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        }
    }
    if (p.executing()) {
        int& depth = scriptNestingDepth();
        if (depth >= maxParseDepth) {
            // A string that parses itself, directly or through others.
            t_string message("Script strings nested deeper than ");
            t_string limit;
            limit.uint_init(static_cast<uint64_t>(maxParseDepth));
            message += limit.c_str();
            message += " levels";
            p.throwError(message.c_str());
            return VornScriptParser::resultDone;
        }
        ++depth;
        int status = p.reParseScene(commands.c_str() ? commands.c_str() : "", name.c_str(), nullptr);
        --depth;
        // A user interrupt ends the caller as well, also with continue on error.
        if (status == 3) return VornScriptParser::resultNested;
        // Continue on error: the section printed its error; the caller goes on.
        if (truncateToInt(flags) & 1) p.clearError();
    }
    return VornScriptParser::resultDone;
}

int cmdDeleteHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpDelete);
    ScriptSymbol* symbol = p.gss();
    if (!p.executing() || !symbol) return VornScriptParser::resultDone;
    SymbolBaseHolder* table = symbol->owner;
    int kind = table ? table->scopeKind() : 0;
    if (kind == SymbolBaseHolder::kindGlobals || kind == SymbolBaseHolder::kindGroup)
        table->del(symbol);
    else
        p.throwError("Only global and group symbols can be deleted");
    return VornScriptParser::resultDone;
}

int cmdReferenceHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpReference);
    SymbolName name;
    p.getInitName(name);
    ScriptSymbolCore* core = p.gs();
    // The new symbol takes its use of the core before an older symbol of the name (perhaps the
    // referenced one itself) is replaced.
    if (p.executing()) p.replace_symbol(nullptr, name, new ScriptSymbol(core));
    return VornScriptParser::resultDone;
}

} // namespace

int parseGeneralCommand2(VornScriptParser& p, int id) {
    switch (id) {
    case cmdParseMode: {
        p.storeMeta(ParserInterface::metaDescription, helpParseMode);
        double mode = p.get_double();
        p.storeMeta(ParserInterface::metaName, "mode");
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        if (p.executing()) p.setTextPifcMode(truncateToInt(mode));
        return VornScriptParser::resultDone;
    }
    case cmdAbout: {
        p.storeMeta(ParserInterface::metaDescription, helpAbout);
        t_string name;
        bool named = false;
        if (p.notLineEnd()) {
            p.get_string(name);
            p.storeMeta(ParserInterface::metaName, "moduleName");
            named = true;
        }
        if (p.executing()) {
            if (named)
                p.ki().aboutModule(name.c_str() ? name.c_str() : "");
            else
                p.ki().aboutNote();
        }
        return VornScriptParser::resultDone;
    }
    case cmdParse:
        return cmdParseHandler(p);
    case cmdDelete:
        return cmdDeleteHandler(p);
    case cmdIf:
        return cmdIfHandler(p);
    case cmdClear: {
        p.storeMeta(ParserInterface::metaDescription, helpClear);
        ScriptSymbolCore* core = p.gs();
        if (p.executing() && !core->clear()) p.throwError(ParseError::TypeMismatch);
        return VornScriptParser::resultDone;
    }
    case cmdReference:
        return cmdReferenceHandler(p);
    case cmdStop:
        p.storeMeta(ParserInterface::metaDescription, helpStop);
        // Never printed: it ends this script with every enclosing section of the parser.
        if (p.executing()) p.throwError(ParseError::SilentError);
        return VornScriptParser::resultDone;
    default:
        return 0;
    }
}

// Declarations of plain values and strings, references, and deleting, clearing and describing
// symbols.
#include <climits>
#include <cstdint>

#include "core/t_string.h"
#include "commands/general_commands.h"
#include "instance/scene_content_parsers.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/text_stream.h"
#include "script/script_symbol.h"
#include "script/shader_node.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"
#include "script/value_symbols.h"
#include "script/command_numbers.h"

namespace {

const char* const helpDelete = "Deletes given script object (variable or symbol).";
const char* const helpClear = "Clears given object. Exact behaviour depends on object type.";
const char* const helpObjectInfo =
    "Displays information about an object. Exact behaviour depends on object type.";
const char* const helpReference = "Creates reference to symbol or assigns symbol to existing reference";
const char* const helpSymbolsDelete = "Deletes all script symbols";
const char* const helpString = "Creates a string variable";
const char* const helpStringId = "Creates a string variable with unique value";
const char* const helpMetaTexture = "Declares new metaTexture object.";

// Deletes through the table that owns the symbol, and only when that table is the globals or a
// group. A variable declared in the head of a for loop lives in a local table, so deleting it
// raises the error instead.
int cmdDeleteHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpDelete);
    ScriptSymbol* symbol = p.gss();
    if (!p.executing() || !symbol) return VornScriptParser::resultDone;
    SymbolBaseHolder* table = symbol->owner;
    // A symbol without an owner gets 0 here, which avoids a call through a null table.
    int kind = table ? table->scopeKind() : 0;
    if (kind == SymbolBaseHolder::kindGlobals || kind == SymbolBaseHolder::kindGroup)
        table->del(symbol);
    else
        p.throwError("Only global and group symbols can be deleted");
    // The result is the same after a refusal: the error is left with the parser, not reported by
    // the return value.
    return VornScriptParser::resultDone;
}

// Binds a new name to the core of an existing symbol, so both names reach one object and no value
// is copied. The name is read first, then the symbol it refers to.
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

int cmdObjectInfoHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpObjectInfo);
    ScriptSymbolCore* core = p.gs();
    double mode = 0;
    // Where unsigned long has 64 bits, this conversion rounds up to 2^64, one more than the type
    // can hold. The test below therefore uses >=, since casting that double back would be
    // undefined.
    double param = static_cast<double>(ULONG_MAX);
    if (p.notLineEnd()) {
        mode = p.get_double();
        p.storeMeta(ParserInterface::metaName, "mode");
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        if (p.notLineEnd()) {
            param = p.get_double();
            p.storeMeta(ParserInterface::metaName, "param");
            p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_size);
        }
    } else {
        // With no argument given, mode is still described; param is described only when the
        // statement holds it.
        p.storeMeta(ParserInterface::metaName, "mode");
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
    }
    if (p.prototyper()) p.storeMeta(ParserInterface::metaDefault, "0");
    // Both numbers are brought into integer range before use. For param, 3.7 gives 3, while -1, a
    // NaN or anything from the limit upwards gives ULONG_MAX; the negated comparison is what
    // catches the NaN.
    if (p.executing()) {
        // The largest unsigned value (all bits) unless the script gave one.
        unsigned long index = param >= static_cast<double>(ULONG_MAX) || !(param >= 0)
                                  ? ULONG_MAX
                                  : static_cast<unsigned long>(param);
        PGTextStream& out = p.pout();
        out << "--- " << core->getTypeName() << pgtsEndLine;
        core->info(*p.getParser(), out, truncateToInt(mode), index);
    }
    return VornScriptParser::resultDone;
}

} // namespace

// Returns 0 for an id that has no case here, so a caller can tell "not handled" from a finished
// statement. The reads run in every pass, while changes made directly in these cases wait for
// executing().
int parseDeclarationCommand(VornScriptParser& p, int id) {
    switch (id) {
    case cmdVariable:
    case cmdDouble:
    case cmdVar:
        p.initNewSymbol<sl_double>();
        return VornScriptParser::resultDone;
    case cmdColor:
    // Colours and vectors share one symbol type, so a symbol does not record which keyword
    // declared it.
    case cmdVector:
        p.initNewSymbol<sl_vector>();
        return VornScriptParser::resultDone;
    case cmdAxes:
        p.initNewSymbol<sl_axis>();
        return VornScriptParser::resultDone;
    case cmdCoordSys:
        p.initNewSymbol<sl_coordsys>();
        return VornScriptParser::resultDone;
    case cmdString:
        p.storeMeta(ParserInterface::metaDescription, helpString);
        p.initNewSymbol<sl_string>();
        return VornScriptParser::resultDone;
    case cmdStringId: {
        p.storeMeta(ParserInterface::metaDescription, helpStringId);
        SymbolName name;
        p.getInitName(name);
        if (p.executing()) {
            // The value comes from the instance's counter, not from the script. With the counter
            // at 5, the string is built from 5 and 6 is left for the next one; a describing pass
            // does not advance it.
            t_string value;
            // Every value of an instance is new until its next reset.
            value.uint_init(p.ki().uniqueValue++, 0, 62);
            p.replace_symbol(nullptr, name, new ScriptSymbol(new sl_string(value.c_str())));
        }
        return VornScriptParser::resultDone;
    }
    case cmdMetaTexture: {
        // The node kinds come with the scene-description readers.
        SceneContentParsers* cp = sceneContentParsers();
        // Leaves before anything is stored or read, so without the readers this keyword looks like
        // an unhandled id.
        if (!cp) return 0;
        p.storeMeta(ParserInterface::metaDescription, helpMetaTexture);
        SymbolName name;
        // Declared in two steps to get hold of the core, which then receives its node. The type
        // given to both templates must stay the one in the cast below, because static_cast checks
        // nothing at run time.
        ScriptSymbol* symbol = p.get_new_symbol<sl_shaderNode>(name, false);
        ScriptSymbolCore* core = p.initNewSymbolTail<sl_shaderNode>(name, symbol);
        if (core && p.executing()) {
            MShaderNode* node = cp->newStandardTexture();
            if (node)
                static_cast<sl_shaderNode*>(core)->node.set(node);
            else
                p.throwError(ParseError::NoMemory);
        }
        return VornScriptParser::resultDone;
    }
    case cmdReference:
        return cmdReferenceHandler(p);
    case cmdDelete:
        return cmdDeleteHandler(p);
    case cmdClear: {
        p.storeMeta(ParserInterface::metaDescription, helpClear);
        ScriptSymbolCore* core = p.gs();
        // The clearing happens inside the condition, so the executing() test has to stay first or
        // a describing pass would clear the object. A core whose clear() returns false is reported
        // as a type mismatch.
        if (p.executing() && !core->clear()) p.throwError(ParseError::TypeMismatch);
        return VornScriptParser::resultDone;
    }
    case cmdObjectInfo:
        return cmdObjectInfoHandler(p);
    case cmdSymbolsDelete:
        p.storeMeta(ParserInterface::metaDescription, helpSymbolsDelete);
        if (p.executing()) p.clear_symbols();
        return VornScriptParser::resultDone;
    default:
        return 0;
    }
}

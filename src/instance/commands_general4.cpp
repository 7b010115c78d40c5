// The fourth command group's general commands: string variables and strings with a unique value.
#include <cstdint>

#include "core/t_string.h"
#include "instance/commands_general.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "script/symbol_name.h"
#include "script/value_symbols.h"

namespace {

enum Command { cmdString = 112, cmdStringId = 113 };

const char* const helpString = "Creates a string variable";
const char* const helpStringId = "Creates a string variable with unique value";

} // namespace

int parseGeneralCommand4(VornScriptParser& p, int id) {
    switch (id) {
    case cmdString:
        p.storeMeta(ParserInterface::metaDescription, helpString);
        p.initNewSymbol<sl_string>();
        return VornScriptParser::resultDone;
    case cmdStringId: {
        p.storeMeta(ParserInterface::metaDescription, helpStringId);
        SymbolName name;
        p.getInitName(name);
        if (p.executing()) {
            t_string value;
            // Every value of an instance is new until its next reset.
            value.uint_init(p.ki().uniqueValue++, 0, 62);
            p.replace_symbol(nullptr, name, new ScriptSymbol(new sl_string(value.c_str())));
        }
        return VornScriptParser::resultDone;
    }
    default:
        return 0;
    }
}

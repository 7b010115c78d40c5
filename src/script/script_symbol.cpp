#include "script/script_symbol.h"

#include "script/parser.h"

bool ScriptSymbolCore::put(Parser* parser) {
    parser->putSymbol(this);
    return true;
}

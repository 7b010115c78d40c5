/*
 * Recognises surfaceFresnel alone; parsing it raises UnknownSymbol, and null comes back for any
 * kind.
 */
#include "commands/surface_commands.h"

#include "instance/vorn_script_parser.h"

bool surfaceKindBuilt(int kind) {
    return kind == surfaceFresnel;
}

Surface* parseSurface(VornScriptParser& p, int kind) {
    if (kind == surfaceFresnel) p.throwError(ParseError::UnknownSymbol);
    return nullptr;
}

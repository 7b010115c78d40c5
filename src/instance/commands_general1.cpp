// The first command group (numbers 1 to 31): comments, echo, the end of a script and the
// declarations of plain variables. The commands of this group that build scene content, render,
// or forward to the settings, file, previewer, camera, 2.x and respawn handlers come with those
// subsystems.
#include "instance/vorn_script_parser.h"

#include "instance/scene_content_parsers.h"
#include "platform/text_stream.h"
#include "script/value_symbols.h"

namespace {

enum Command {
    cmdRem = 1,
    cmdEnd = 4,
    cmdEcho = 5,
    cmdRetired6 = 6,
    cmdRetired7 = 7,
    cmdVariable = 8,
    cmdDouble = 9,
    cmdCoordSys = 12,
    cmdColor = 13,
    cmdVector = 14,
    cmdAxes = 16,
    cmdExit = 17,
    cmdVar = 18
};

const char* const helpRem = "Adds a comment to script. You can also use C++ style (// sometext) and C style "
                            "(/* sometext */) comments "
                            "inside scripts";
const char* const helpEnd = "Ends parsing current script file (also exits interactive mode)\nsee:\nstop";
const char* const helpEcho = "Evaluates expression and displays its value";

} // namespace

int VornScriptParser::parseLine1(int id) {
    switch (id) {
    case cmdRem:
        storeMeta(ParserInterface::metaDescription, helpRem);
        return resultSkipLine;
    case cmdEnd:
    case cmdExit:
        storeMeta(ParserInterface::metaDescription, helpEnd);
        return resultEnd;
    case cmdEcho: {
        storeMeta(ParserInterface::metaDescription, helpEcho);
        t_string text;
        if (notLineEnd()) get_stringable(text);
        if (executing()) pout() << text.c_str() << pgtsEndLine;
        return resultDone;
    }
    case cmdVariable:
    case cmdDouble:
    case cmdVar:
        initNewSymbol<sl_double>();
        return resultDone;
    case cmdColor:
    case cmdVector:
        initNewSymbol<sl_vector>();
        return resultDone;
    case cmdAxes:
        initNewSymbol<sl_axis>();
        return resultDone;
    case cmdCoordSys: {
        SymbolName name;
        getInitName(name);
        ScriptSymbol* symbol = newSymbol<sl_coordsys>(name, false);
        initNewSymbolTail<sl_coordsys>(name, symbol);
        return resultDone;
    }
    case cmdRetired6:
    case cmdRetired7:
        return resultNoHandler;
    default: {
        int r = parseSceneCommand1(*this, id);
        return r ? r : commandNotAvailable(id);
    }
    }
}

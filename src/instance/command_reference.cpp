// The command reference: every command handler run in describe mode, its arguments and help read
// by a reference writer (plain text, HTML or C++ prototypes), or the keyword tables listed.
#include <vector>

#include "instance/vorn_script_parser.h"
#include "script/cpp_prototyper.h"
#include "script/help_prototyper.h"
#include "script/html_prototyper.h"
#include "script/parse_prototyper.h"
#include "script/script_tokens.h"

PrototyperBase* VornScriptParser::createListner(PGTextStream& out, int type, int flags) {
    switch (type) {
    case 0:
        return new ParseHelpPrototyper(out, &tokens().w_commands, flags);
    case 1:
        if (flags & PrototyperFiltered::flagStyled)
            return new ParseStyledHtmlPrototyper(out, &tokens().w_commands, flags);
        return new ParseHtmlPrototyper(out, &tokens().w_commands, flags);
    case 2:
        return new ParseCppPrototyper(out, flags);
    default:
        return nullptr;
    }
}

void VornScriptParser::displayList(PGTextStream&, ProtoListListner& listener) {
    std::vector<Tokenizer*> tables;
    for (auto* n = tokens().registeredList().head(); n; n = n->next)
        tables.push_back(n->item);
    displayKeywordLists(listener, tables.data(), tables.size());
}

int VornScriptParser::displayProto(PGTextStream& out, int type, int flags, int command) {
    PrototyperBase* listener = createListner(out, type, flags);
    if (!listener) return 0;
    if (flags & 1) {
        displayList(out, *listener);
    } else {
        pi_dtproto reader(listener);
        displayCmds(tokens().w_commands, reader, command);
    }
    delete listener;
    return 1;
}

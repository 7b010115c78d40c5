// The commands that start the console and write the command reference (`interactive`, `help`,
// `commandsProtos`); the interpreter writes the reference from the command handlers themselves.
#include "core/t_string.h"
#include "instance/modules.h"
#include "commands/reference_commands.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "cext/cext_stream.h"
#include "platform/pt_base.h"
#include "platform/text_file_stream.h"
#include "platform/text_stream.h"
#include "script/number_range.h"
#include "script/parse_prototyper.h"
#include "script/script_tokens.h"
#include "script/command_numbers.h"

namespace {

const char* const helpInteractive = "Starts Vorn console interactive mode";
const char* const helpHelp = "Displays command syntax information\nsee:\ncommandsprotos";
const char* const helpCommandsProtos =
    "Displays command prototypes on screen or saves to file.\nAvailable modes:\n0 | plain text\n1 | html\n2 "
    "| C++ "
    "prototypes\n\nFlags bits:\n0 | list keywords only\n1 | extended mode\n";

// How to read the forms `help` prints, shown after the list of commands by `help help;`.
const char* const helpNotation =
    " Reading the forms:\n"
    "  --- word ...;    one form of a command: the command word, then its arguments in order,\n"
    "                   separated by commas, ending with ';'\n"
    "  ......           a line of dots is another form of the command above; dots in place of\n"
    "                   a word or an argument repeat that part of the form above it\n"
    "  keyword          a word written as it stands: it picks the form (texture red color ...)\n"
    "  <type> name      an argument of that type: <double> or <int> a number, <xyz> (x, y, z),\n"
    "                   <xy> (x, y), <rgb> a colour (r, g, b), <coordSys> position @ orientation,\n"
    "                   <string> text in quotes, <stringable> text or a name, <surface>,\n"
    "                   <texture> ... the name of such an object; d4, s5, v2 name an argument\n"
    "                   by its kind and place when it has no name of its own\n"
    "  #symbolName#     the name of the symbol the statement makes (surface floor shaded ...)\n"
    "  {<xyz> v,...}    a list in braces, as many as needed\n"
    "  (arguments) {code}  a parenthesised list and a block of statements\n"
    "  [;]              the statement may end here. The arguments after it, up to the next [;],\n"
    "                   are read only when the statement goes on, and then all of them must be\n"
    "                   given; every argument before the first [;] is required. In objectAdd\n"
    "                   a surface and a blend always follow the shape, so there the shape's\n"
    "                   arguments after its [;] must be given too:\n"
    "                   objectAdd rectangle (0, 0, 0), (1, 0, 0), (0, 0, 1), 0, floor, opaque;\n"
    "  name=0           the value an argument takes when the statement ends before it\n"
    "  indented text    what the form or the command does\n";

// The reference goes through the base module (which writes it from a fresh instance, so that
// nothing of the running one shows); without a registry the interpreter writes it itself.
void writeReference(VornScriptParser& p, PGTextStream& out, int type, int flags, int command) {
    if (baseModule && baseModule->displayProto(out, type, flags, command)) return;
    p.displayProto(out, type, flags, command);
}

int interactiveHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpInteractive);
    if (p.executing() && p.interactive() < 1) p.pout() << "**! Interactive mode not supported" << pgtsEndLine;
    return VornScriptParser::resultDone;
}

int helpHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpHelp);
    int command = 0;
    if (p.notLineEnd()) command = p.get_enum(p.tokens().w_commands);
    if (!p.executing()) return VornScriptParser::resultDone;
    if (command > 0) {
        writeReference(p, p.pout(), 0, 0, command);
        if (command == cmdHelp) p.pout() << helpNotation;
    } else {
        PGTextStream& out = p.pout();
        out << "    Try: help <command_name>;" << pgtsEndLine;
        out << "     or: help help;  // to get list of commands" << pgtsEndLine;
        // Every command named here is one this build runs.
        out << "         commandsprotos 1,0,'vorn_help.html';  // the whole reference as a page"
            << pgtsEndLine;
    }
    return VornScriptParser::resultDone;
}

// Reads an optional whole number and records what it read as its default.
bool readOptionalInt(VornScriptParser& p, const char* name, int& value) {
    if (!p.notLineEnd()) return false;
    value = truncateToInt(p.get_double());
    p.storeMeta(ParserInterface::metaName, name);
    p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
    if (p.prototyper()) {
        t_string text;
        text += value;
        p.storeMeta(ParserInterface::metaDefault, text.c_str());
    }
    return true;
}

int commandsProtosHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpCommandsProtos);
    int mode = 0, flags = 0;
    t_string fileName;
    if (readOptionalInt(p, "mode", mode) && readOptionalInt(p, "flags", flags) && p.notLineEnd()) {
        p.get_string(fileName);
        p.storeMeta(ParserInterface::metaName, "filename");
    }
    if (!p.executing()) return VornScriptParser::resultDone;

    PGTextStream* out = &p.pout();
    PGTextFileStream* file = nullptr;
    PTBase* textBase = p.ki().textBase();
    if (!fileName.isEmpty() && textBase) {
        file = textBase->createPGTextFileStream(fileName.c_str(), 0);
        pgTake(file);
        // A stream whose file could not be opened would drop the whole reference unseen.
        if (!file || !file->file()) {
            pgDrop(file);
            p.throwError("Cannot create stream.");
            return VornScriptParser::resultDone;
        }
        out = file;
    }
    writeReference(p, *out, mode, flags, -1);
    if (file) {
        // The last lines reach the file only when it is closed: a full disk shows there.
        const bool failed = file->interrupted() || !file->file()->closeChecked();
        file->decreaseUseCount();
        if (failed) {
            t_string message("Cannot write '");
            message += fileName;
            message += "'";
            p.throwError(message.c_str());
        }
    }
    return VornScriptParser::resultDone;
}

} // namespace

int parseReferenceCommand(VornScriptParser& p, int id) {
    switch (id) {
    case cmdInteractive:
        return interactiveHandler(p);
    case cmdHelp:
        return helpHandler(p);
    case cmdCommandsProtos:
        return commandsProtosHandler(p);
    default:
        return 0;
    }
}

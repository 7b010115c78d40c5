// Scripts run inside scripts: included files, parsed strings, the parse mode, and the retired
// 3-d studio import.
#include <cstdint>

#include "core/t_string.h"
#include "commands/general_commands.h"
#include "instance/embedded_scripts.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/text_stream.h"
#include "script/script_tokens.h"
#include "script/command_numbers.h"

namespace {

const char* const helpParseMode =
    "Sets parsing 'mode'. Available modes:\n0 | advanced parser (default, supports expressions, functions, "
    "classes and variables)\n1 | quick parser (literal data only, fast and good for automatically generated "
    "scripts)";
const char* const helpParse =
    "Executes script stored in 'commands' string\nOptional 'name' is used to identify script section (error "
    "reporting)\nFlags bit 1 set, is a 'continue on error' flag. Does not stop parsing after error.";
const char* const helpInclude = "Executes Vorn script file given by 'filename'";
const char* const helpTds = "3d studio object import";

// Enters one level of included files and parsed strings; false, with the error of what nests too
// deep (a file that includes itself, a string that parses itself), when the limit is reached.
bool enterNestedScript(VornScriptParser& p, int limit, const char* what) {
    int& depth = scriptNestingDepth();
    if (depth < limit) {
        ++depth;
        return true;
    }
    t_string message(what);
    message += " nested deeper than ";
    t_string levels;
    levels.uint_init(static_cast<uint64_t>(limit));
    message += levels.c_str();
    message += " levels";
    p.throwError(message.c_str());
    return false;
}

void leaveNestedScript() {
    --scriptNestingDepth();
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
        if (!enterNestedScript(p, maxParseDepth, "Script strings")) return VornScriptParser::resultDone;
        int status = p.reParseScene(commands.c_str() ? commands.c_str() : "", name.c_str(), nullptr);
        leaveNestedScript();
        // A user interrupt ends the caller as well, also with continue on error.
        if (status == 3) return VornScriptParser::resultInterrupted;
        // Continue on error: the section printed its error; the caller goes on.
        if (truncateToInt(flags) & 1) {
            // A runaway recursion passed on unreported is reported here, where it ends.
            if (p.passesRunaway()) p.showError(commands.c_str() ? commands.c_str() : "", name.c_str(), 0);
            p.clearError();
            VornScriptParser::forgetSectionsNotShown();
        }
    }
    return VornScriptParser::resultDone;
}

int cmdIncludeHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpInclude);
    t_string name;
    p.get_string(name);
    p.storeMeta(ParserInterface::metaName, "filename");
    if (!p.executing()) return VornScriptParser::resultDone;
    // A scene file's script names the files of its own folder.
    const t_string path = EmbeddedSceneScope::includePath(p, name.c_str());
    if (!enterNestedScript(p, maxIncludeDepth, "Included files")) return VornScriptParser::resultDone;
    int result = p.ki().parseScene(path.c_str() ? path.c_str() : "");
    leaveNestedScript();
    // "exit", "end" and "stop" in the file end that file only: the including script goes on.
    if (result == 2) result = 0;
    // Interrupted by the user: the including script ends as an interrupted one (the line was said).
    if (result == 3) return VornScriptParser::resultInterrupted;
    // The file could not be opened or reported its error: the including script stops too.
    return result != 0 ? VornScriptParser::resultNested : VornScriptParser::resultDone;
}

int cmdTdsHandler(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, helpTds);
    enum { tdsSceneLoad = 2 };
    int operation = p.get_enum(p.tokens().s_tds_cmds, "operation");
    if (operation == tdsSceneLoad) {
        // The import is retired: the file name is read and nothing is imported.
        t_string file;
        p.get_string(file);
        p.storeMeta(ParserInterface::metaName, "filename");
        // The statement must not read as if it had loaded something.
        if (p.executing() && p.ok())
            p.pout() << "**! 3D Studio import is not available in this build: '" << file.c_str()
                     << "' is not loaded" << pgtsEndLine;
    }
    return VornScriptParser::resultDone;
}

} // namespace

int& scriptNestingDepth() {
    thread_local int depth = 0;
    return depth;
}

int parseScriptFileCommand(VornScriptParser& p, int id) {
    switch (id) {
    case cmdParseMode: {
        p.storeMeta(ParserInterface::metaDescription, helpParseMode);
        double mode = p.get_double();
        p.storeMeta(ParserInterface::metaName, "mode");
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        if (p.executing()) p.setTextPifcMode(truncateToInt(mode));
        return VornScriptParser::resultDone;
    }
    case cmdParse:
        return cmdParseHandler(p);
    case cmdInclude:
        return cmdIncludeHandler(p);
    case cmdTds:
        return cmdTdsHandler(p);
    default:
        return 0;
    }
}

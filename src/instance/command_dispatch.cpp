// Command dispatch: the number of a command of the main table picks one of five groups (32
// numbers each); inside a group the command table registered by the commands picks the handler.
#include "instance/vorn_script_parser.h"

#include "instance/command_handlers.h"
#include "instance/embedded_scripts.h"
#include "instance/scene_content_parsers.h"
#include "instance/winstance.h"
#include "script/keyword_tables.h"

namespace {

// The registered table, by command number (index 0 unused); null handlers where no row is.
ScriptCommandHandler handlerById[mainCommandCount + 1] = {};
bool tableRegistered = false;
SceneContentParsers* contentParsers = nullptr;

// The keyword of a live command number, null for a retired or unknown number.
const char* commandWord(int id) {
    if (id < 1 || id > mainCommandCount) return nullptr;
    const char* word = __w_commands[id - 1];
    return word && *word ? word : nullptr;
}

// The result of the handler registered for the command, 0 without one or when it cannot run here.
int runHandler(VornScriptParser& p, int id) {
    ScriptCommandHandler handler = scriptCommandHandler(id);
    return handler ? handler(p, id) : 0;
}

} // namespace

void setScriptCommandTable(const ScriptCommandEntry* rows, int count) {
    for (ScriptCommandHandler& handler : handlerById)
        handler = nullptr;
    tableRegistered = rows != nullptr;
    for (int i = 0; rows && i < count; ++i)
        if (rows[i].id >= 1 && rows[i].id <= mainCommandCount) handlerById[rows[i].id] = rows[i].handler;
}

bool scriptCommandsRegistered() {
    return tableRegistered;
}

ScriptCommandHandler scriptCommandHandler(int id) {
    return id >= 1 && id <= mainCommandCount ? handlerById[id] : nullptr;
}

SceneContentParsers* sceneContentParsers() {
    return contentParsers;
}

void setSceneContentParsers(SceneContentParsers* parsers) {
    contentParsers = parsers;
}

int VornScriptParser::executeCommand(int id) {
    if (id < 0) return resultNoHandler;
    // A program that forgot to register the commands would otherwise run every script as a
    // string of failures of unrelated kinds; the statement says what is missing instead.
    if (!tableRegistered) {
        throwError("The script commands are not registered (registerScriptCommands)");
        return resultDone;
    }
    // Inside a scene file's script, whatever the setting, no reset: it would delete the scene
    // being loaded along with the user's scene, settings and symbols.
    if (execute && id == cmdReset && ki().embeddedScriptDepth > 0) {
        throwError(EmbeddedScriptGuard::resetRefusal);
        return resultDone;
    }
    // And under the restriction only what builds the scene being loaded.
    if (execute && ki().embeddedScriptDepth > 0 && !EmbeddedScriptGuard::mayRun(*this, id)) return resultDone;
    switch (id / 32) {
    case 0:
        return parseLine1(id);
    case 1:
        return parseLine2(id);
    case 2:
        return parseLine3(id);
    case 3:
        return parseLine4(id);
    case 4:
        return parseLine5(id);
    default:
        return resultNoHandler;
    }
}

int VornScriptParser::commandNotAvailable(int id) {
    const char* word = commandWord(id);
    if (!word) return resultNoHandler;
    if (execute) {
        t_string message("Command '");
        message += word;
        message += "' is not available in this build";
        throwError(message.c_str());
    }
    // The reference lists the command as what it is.
    storeMeta(ParserInterface::metaDescription, "Not available in this build.");
    return resultDone;
}

// Every group runs the handler the command table holds for the command's number; a named command
// without one, or whose handler cannot run in this build, answers that it is not available
// (retired numbers have no handler).
int VornScriptParser::parseLine1(int id) {
    if (int r = runHandler(*this, id)) return r;
    return commandNotAvailable(id);
}
int VornScriptParser::parseLine2(int id) {
    if (int r = runHandler(*this, id)) return r;
    return commandNotAvailable(id);
}
int VornScriptParser::parseLine3(int id) {
    if (int r = runHandler(*this, id)) return r;
    return commandNotAvailable(id);
}
int VornScriptParser::parseLine4(int id) {
    if (int r = runHandler(*this, id)) return r;
    return commandNotAvailable(id);
}
int VornScriptParser::parseLine5(int id) {
    if (int r = runHandler(*this, id)) return r;
    return commandNotAvailable(id);
}

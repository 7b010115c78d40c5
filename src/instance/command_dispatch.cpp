// Command dispatch: the number of a command of the main table picks one of five groups (32
// numbers each); inside a group a switch picks the handler.
#include "instance/vorn_script_parser.h"

#include "instance/command_handlers.h"
#include "instance/embedded_scripts.h"
#include "instance/scene_content_parsers.h"
#include "instance/winstance.h"
#include "script/keyword_tables.h"

namespace {

const ScriptCommandHandlers* handlers = nullptr;
SceneContentParsers* contentParsers = nullptr;

constexpr int mainCommandCount = 158;
constexpr int commandPm = 43, commandFg = 46;
constexpr int commandVorn = 31, commandNet = 35, commandReset = 64;
constexpr int commandBitmapData = 49, commandBitmapOp = 55, commandBitmap = 58;

// The keyword of a live command number, null for a retired or unknown number.
const char* commandWord(int id) {
    if (id < 1 || id > mainCommandCount) return nullptr;
    const char* word = __w_commands[id - 1];
    return word && *word ? word : nullptr;
}

// The material and shader-node commands, when the readers take them.
int shaderCommand(VornScriptParser& p, int id) {
    SceneContentParsers* cp = sceneContentParsers();
    return cp ? cp->parseShaderCommand(p, id) : 0;
}

// The mesh commands, when the readers take them.
int meshCommand(VornScriptParser& p, int id) {
    SceneContentParsers* cp = sceneContentParsers();
    return cp ? cp->parseMeshCommand(p, id) : 0;
}

} // namespace

const ScriptCommandHandlers* scriptCommandHandlers() {
    return handlers;
}

void setScriptCommandHandlers(const ScriptCommandHandlers* registered) {
    handlers = registered;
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
    if (!handlers) {
        throwError("The script commands are not registered (registerScriptCommands)");
        return resultDone;
    }
    // Inside a scene file's script: no child instances, no network services.
    if (execute && (id == commandVorn || id == commandNet) && EmbeddedScriptGuard::restricted(ki())) {
        throwError(EmbeddedScriptGuard::refusal("use command", commandWord(id)).c_str());
        return resultDone;
    }
    // Nor, whatever the setting, a reset: it would delete the scene being loaded along with the
    // user's scene, settings and symbols.
    if (execute && id == commandReset && ki().embeddedScriptDepth > 0) {
        throwError(EmbeddedScriptGuard::resetRefusal);
        return resultDone;
    }
    switch (id / 32) {
    case 0:
        if (int r = handlers->settings(*this, id)) return r;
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

// Every group asks the general commands first, then the topics of its commands (those that build
// scene content through the readers the scene-description commands register); a named command
// that no topic handles answers that it is not available (retired numbers have no handler).
int VornScriptParser::parseLine1(int id) {
    const ScriptCommandHandlers& h = *handlers;
    if (int r = h.general(*this, id)) return r;
    if (int r = h.view(*this, id)) return r;
    if (int r = h.previewer(*this, id)) return r;
    if (int r = h.sceneContent1(*this, id)) return r;
    if (int r = h.sceneNodes(*this, id)) return r;
    if (int r = shaderCommand(*this, id)) return r;
    return commandNotAvailable(id);
}
int VornScriptParser::parseLine2(int id) {
    const ScriptCommandHandlers& h = *handlers;
    if (int r = h.general(*this, id)) return r;
    if (id == commandPm || id == commandFg) {
        if (id == commandPm)
            h.photonMaps(*this);
        else
            h.finalGathering(*this);
        return resultDone;
    }
    if (id == commandBitmapData || id == commandBitmapOp || id == commandBitmap) {
        if (id == commandBitmapData)
            h.bitmapData(*this);
        else if (id == commandBitmapOp)
            h.bitmapOp(*this);
        else
            h.bitmap(*this);
        return resultDone;
    }
    if (int r = h.view(*this, id)) return r;
    if (int r = h.reference(*this, id)) return r;
    if (int r = h.sceneContent2(*this, id)) return r;
    if (int r = h.sceneNodes(*this, id)) return r;
    if (SceneContentParsers* cp =
            id == SceneContentParsers::commandLightOptions ? sceneContentParsers() : nullptr)
        if (int r = cp->parseLightOptions(*this)) return r;
    if (int r = shaderCommand(*this, id)) return r;
    return commandNotAvailable(id);
}
int VornScriptParser::parseLine3(int id) {
    const ScriptCommandHandlers& h = *handlers;
    if (int r = h.general(*this, id)) return r;
    if (int r = h.lightWave(*this, id)) return r;
    if (int r = h.reference(*this, id)) return r;
    if (int r = h.sceneContent2(*this, id)) return r;
    if (int r = h.vertexMaps(*this, id)) return r;
    if (int r = h.sceneNodes(*this, id)) return r;
    if (int r = h.compute(*this, id)) return r;
    if (int r = h.rayCast(*this, id)) return r;
    if (int r = h.anim(*this, id)) return r;
    if (int r = h.openCl(*this, id)) return r;
    if (int r = meshCommand(*this, id)) return r;
    return commandNotAvailable(id);
}
int VornScriptParser::parseLine4(int id) {
    const ScriptCommandHandlers& h = *handlers;
    if (int r = h.general(*this, id)) return r;
    if (int r = h.sceneContent4(*this, id)) return r;
    if (int r = h.meshOptions(*this, id)) return r;
    bool const sharedObjects =
        id == SceneContentParsers::commandShObOp || id == SceneContentParsers::commandShOb;
    if (SceneContentParsers* cp = sharedObjects ? sceneContentParsers() : nullptr)
        if (int r = cp->parseSharedObjects(*this, id)) return r;
    if (int r = shaderCommand(*this, id)) return r;
    if (int r = meshCommand(*this, id)) return r;
    return commandNotAvailable(id);
}
int VornScriptParser::parseLine5(int id) {
    const ScriptCommandHandlers& h = *handlers;
    if (int r = h.functions(*this, id)) return r;
    return commandNotAvailable(id);
}

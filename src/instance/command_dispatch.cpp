// Command dispatch: the number of a command of the main table picks one of five groups (32
// numbers each); inside a group a switch picks the handler.
#include "instance/vorn_script_parser.h"

#include "commands/anim_commands.h"
#include "commands/general_commands.h"
#include "commands/gpgpu_command.h"
#include "instance/embedded_scripts.h"
#include "commands/raycast_command.h"
#include "commands/opencl_command.h"
#include "commands/function_commands.h"
#include "commands/meshes_options_command.h"
#include "commands/lw_command.h"
#include "commands/pv_command.h"
#include "commands/reference_commands.h"
#include "instance/scene_content_parsers.h"
#include "commands/sett_arguments.h"
#include "commands/view_camera_commands.h"
#include "script/keyword_tables.h"

namespace {

constexpr int mainCommandCount = 158;
constexpr int commandPm = 43, commandFg = 46;
constexpr int commandVorn = 31, commandNet = 35;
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

int VornScriptParser::executeCommand(int id) {
    if (id < 0) return resultNoHandler;
    // Inside a scene file's script: no child instances, no network services.
    if (execute && (id == commandVorn || id == commandNet) && EmbeddedScriptGuard::restricted(ki())) {
        throwError(EmbeddedScriptGuard::refusal("use command", commandWord(id)).c_str());
        return resultDone;
    }
    switch (id / 32) {
    case 0:
        if (int r = parseSettingsCommand(*this, id)) return r;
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
    if (int r = parseGeneralCommand(*this, id)) return r;
    if (int r = parseViewCommand(*this, id)) return r;
    if (int r = parsePreviewerCommand(*this, id)) return r;
    if (int r = parseSceneCommand1(*this, id)) return r;
    if (int r = parseSceneNodeCommand(*this, id)) return r;
    if (int r = shaderCommand(*this, id)) return r;
    return commandNotAvailable(id);
}
int VornScriptParser::parseLine2(int id) {
    if (int r = parseGeneralCommand(*this, id)) return r;
    if (id == commandPm || id == commandFg) {
        if (id == commandPm)
            parsePm();
        else
            parseFg();
        return resultDone;
    }
    if (id == commandBitmapData || id == commandBitmapOp || id == commandBitmap) {
        if (id == commandBitmapData)
            parseBitmapData();
        else if (id == commandBitmapOp)
            parseBitmapOp();
        else
            parseBitmap();
        return resultDone;
    }
    if (int r = parseViewCommand(*this, id)) return r;
    if (int r = parseReferenceCommand(*this, id)) return r;
    if (int r = parseSceneCommand2(*this, id)) return r;
    if (int r = parseSceneNodeCommand(*this, id)) return r;
    // Light-quality options: command 57.
    if (SceneContentParsers* cp = id == 57 ? sceneContentParsers() : nullptr)
        if (int r = cp->parseLightOptions(*this)) return r;
    if (int r = shaderCommand(*this, id)) return r;
    return commandNotAvailable(id);
}
int VornScriptParser::parseLine3(int id) {
    if (int r = parseGeneralCommand(*this, id)) return r;
    if (int r = parseLwCommand(*this, id)) return r;
    if (int r = parseReferenceCommand(*this, id)) return r;
    if (int r = parseSceneCommand2(*this, id)) return r;
    if (int r = parseVertexMapCommand(*this, id)) return r;
    if (int r = parseSceneNodeCommand(*this, id)) return r;
    if (int r = parseComputeCommand(*this, id)) return r;
    if (int r = parseRayCastCommand(*this, id)) return r;
    if (int r = parseAnimCommand(*this, id)) return r;
    if (int r = parseOpenClCommand(*this, id)) return r;
    if (int r = meshCommand(*this, id)) return r;
    return commandNotAvailable(id);
}
int VornScriptParser::parseLine4(int id) {
    if (int r = parseGeneralCommand(*this, id)) return r;
    if (int r = parseSceneCommand4(*this, id)) return r;
    if (int r = parseMeshOptionsCommand(*this, id)) return r;
    // Shared objects: commands 105 and 106.
    if (SceneContentParsers* cp = (id == 105 || id == 106) ? sceneContentParsers() : nullptr)
        if (int r = cp->parseSharedObjects(*this, id)) return r;
    if (int r = shaderCommand(*this, id)) return r;
    if (int r = meshCommand(*this, id)) return r;
    return commandNotAvailable(id);
}
int VornScriptParser::parseLine5(int id) {
    if (int r = parseFunctionCommand(*this, id)) return r;
    return commandNotAvailable(id);
}

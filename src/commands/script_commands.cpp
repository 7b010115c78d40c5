// The command table handed to the interpreter's dispatch (command word, number, handler) and the
// registration of everything the script language needs at start-up.
#include "commands/script_commands.h"

#include "commands/anim_commands.h"
#include "commands/function_commands.h"
#include "commands/general_commands.h"
#include "commands/gpgpu_command.h"
#include "commands/lw_command.h"
#include "commands/meshes_options_command.h"
#include "commands/opencl_command.h"
#include "commands/pv_command.h"
#include "commands/raycast_command.h"
#include "commands/reference_commands.h"
#include "commands/scene_content_commands.h"
#include "commands/sett_arguments.h"
#include "commands/view_camera_commands.h"
#include "instance/command_handlers.h"
#include "instance/scene_content_parsers.h"
#include "instance/vorn_script_parser.h"
#include "lightwave/lightwave_registration.h"

namespace {

// The statements that read their own arguments.
int photonMaps(VornScriptParser& p, int) {
    p.parsePm();
    return VornScriptParser::resultDone;
}
int finalGathering(VornScriptParser& p, int) {
    p.parseFg();
    return VornScriptParser::resultDone;
}
int bitmap(VornScriptParser& p, int) {
    p.parseBitmap();
    return VornScriptParser::resultDone;
}
int bitmapData(VornScriptParser& p, int) {
    parseBitmapData(p);
    return VornScriptParser::resultDone;
}
int bitmapOp(VornScriptParser& p, int) {
    p.parseBitmapOp();
    return VornScriptParser::resultDone;
}

// The commands whose whole statement is read by the registered scene-description readers; without
// them the command is not available.
int shaderCommand(VornScriptParser& p, int id) {
    SceneContentParsers* cp = sceneContentParsers();
    return cp ? cp->parseShaderCommand(p, id) : 0;
}
int meshCommand(VornScriptParser& p, int id) {
    SceneContentParsers* cp = sceneContentParsers();
    return cp ? cp->parseMeshCommand(p, id) : 0;
}
int lightOptions(VornScriptParser& p, int) {
    SceneContentParsers* cp = sceneContentParsers();
    return cp ? cp->parseLightOptions(p) : 0;
}
int sharedObjects(VornScriptParser& p, int id) {
    SceneContentParsers* cp = sceneContentParsers();
    return cp ? cp->parseSharedObjects(p, id) : 0;
}

// Every command of the main command table, by number, with its handler. A handler named on several
// rows serves a topic and switches on the number itself. The reference lists the commands in the
// keyword table's order, whatever the order here.
const ScriptCommandEntry commandTable[] = {
    {"rem", 1, parseGeneralCommand},
    {"objectAdd", 2, parseSceneCommand1},
    {"render", 3, parseGeneralCommand},
    {"end", 4, parseGeneralCommand},
    {"echo", 5, parseGeneralCommand},
    {"variable", 8, parseGeneralCommand},
    {"double", 9, parseGeneralCommand},
    {"shapeAdd", 10, parseSceneCommand1},
    {"lightAdd", 11, parseSceneCommand1},
    {"coordSys", 12, parseGeneralCommand},
    {"color", 13, parseGeneralCommand},
    {"vector", 14, parseGeneralCommand},
    {"shape", 15, parseSceneCommand1},
    {"axes", 16, parseGeneralCommand},
    {"exit", 17, parseGeneralCommand},
    {"var", 18, parseGeneralCommand},
    {"blend", 19, parseSceneCommand1},
    {"fs", 20, parseGeneralCommand},
    {"texture", 21, parseSceneCommand1},
    {"mapping", 22, parseSceneCommand1},
    {"surface", 23, parseSceneCommand1},
    {"shaderNode", 24, shaderCommand},
    {"background", 25, parseSceneNodeCommand},
    {"surfaceOp", 26, parseSceneCommand1},
    {"sett", 27, parseSettingsCommand},
    {"pv", 28, parsePreviewerCommand},
    {"camera", 29, parseViewCommand},
    {"w2", 30, parsePreviewerCommand},
    {"vorn", 31, parseGeneralCommand},
    {"view", 33, parseViewCommand},
    {"parseMode", 34, parseGeneralCommand},
    {"net", 35, parseGeneralCommand},
    {"shadowMap", 36, parseSceneCommand2},
    {"environment", 37, parseSceneNodeCommand},
    {"light", 38, parseSceneCommand2},
    {"oct", 39, parseGeneralCommand},
    {"about", 40, parseGeneralCommand},
    {"parse", 41, parseGeneralCommand},
    {"delete", 42, parseGeneralCommand},
    {"pm", 43, photonMaps},
    {"lightOp", 44, parseSceneCommand2},
    {"fg", 46, finalGathering},
    {"metaTexture", 47, parseGeneralCommand},
    {"metaTextureSet", 48, shaderCommand},
    {"bitmapData", 49, bitmapData},
    {"if", 50, parseGeneralCommand},
    {"interactive", 51, parseReferenceCommand},
    {"clear", 52, parseGeneralCommand},
    {"objectInfo", 53, parseGeneralCommand},
    {"materialSet", 54, shaderCommand},
    {"bitmapOp", 55, bitmapOp},
    {"lopt", SceneContentParsers::commandLightOptions, lightOptions},
    {"bitmap", 58, bitmap},
    {"platform", 59, parseGeneralCommand},
    {"reference", 60, parseGeneralCommand},
    {"stop", 61, parseGeneralCommand},
    {"reset", 64, parseGeneralCommand},
    {"threads", 65, parseGeneralCommand},
    {"instanceLinkAdd", 66, parseGeneralCommand},
    {"instanceAdd", 67, parseGeneralCommand},
    {"shapeSelection", 68, parseSceneCommand2},
    {"shapeSelectionOp", 69, parseSceneCommand2},
    {"lw", 70, parseLwCommand},
    {"symbolsDelete", 71, parseGeneralCommand},
    {"rayCast", 72, parseRayCastCommand},
    {"postProcess", 73, parseSceneNodeCommand},
    {"groupLink", 74, parseGeneralCommand},
    {"openCl", 75, parseOpenClCommand},
    {"help", 76, parseReferenceCommand},
    {"commandsProtos", 77, parseReferenceCommand},
    {"gpGpu", 78, parseComputeCommand},
    {"meshOp", 80, meshCommand},
    {"animObLink", 81, parseAnimCommand},
    {"anim", 82, parseAnimCommand},
    {"showInfo", 83, parseGeneralCommand},
    {"animOb", 84, parseAnimCommand},
    {"group", 85, parseGeneralCommand},
    {"vertexMapOp", 86, parseVertexMapCommand},
    {"vertexMap", 87, parseVertexMapCommand},
    {"vertex2d", 88, parseVertexMapCommand},
    {"vertex3d", 89, parseVertexMapCommand},
    {"vertexData", 90, parseVertexMapCommand},
    {"for", 91, parseGeneralCommand},
    {"include", 92, parseGeneralCommand},
    {"pause", 94, parseGeneralCommand},
    {"while", 95, parseGeneralCommand},
    {"tds", 97, parseGeneralCommand},
    {"meshesOptions", 98, parseMeshOptionsCommand},
    {"mesh", 99, meshCommand},
    {"meshAddPoly", 100, meshCommand},
    {"material", 102, shaderCommand},
    {"metaSurface", 103, shaderCommand},
    {"shObOp", SceneContentParsers::commandShObOp, sharedObjects},
    {"shOb", SceneContentParsers::commandShOb, sharedObjects},
    {"portalAdd", 107, parseSceneCommand4},
    {"string", 112, parseGeneralCommand},
    {"stringId", 113, parseGeneralCommand},
    {"displaceMap", 114, parseSceneCommand4},
    {"fiberPack", 115, parseSceneCommand4},
    {"fiberPackOp", 116, parseSceneCommand4},
    {"function", 154, parseFunctionCommand},
    {"class", 155, parseFunctionCommand},
    {"return", 156, parseFunctionCommand},
    {"classObject", 157, parseFunctionCommand},
    {"method", 158, parseFunctionCommand},
};

constexpr int commandTableRows = static_cast<int>(sizeof commandTable / sizeof commandTable[0]);

} // namespace

int scriptCommandRows(const ScriptCommandEntry** rows) {
    *rows = commandTable;
    return commandTableRows;
}

void registerScriptCommands() {
    setScriptCommandTable(commandTable, commandTableRows);
    registerSceneContentCommands();
    registerLightWave();
}

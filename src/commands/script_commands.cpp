// The command table handed to the interpreter's dispatch (command word, number, handler) and the
// registration of everything the script language needs at start-up.
#include "commands/script_commands.h"

#include "commands/anim_commands.h"
#include "commands/function_commands.h"
#include "commands/gather_copies.h"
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
#include "script/command_numbers.h"

namespace {

// The statements that read their own arguments.
int photonMaps(VornScriptParser& p, int) {
    // The statement is read by the interpreter itself. The number parameter stays unnamed because
    // a single table row uses this handler, so there is nothing to tell apart; it is there only to
    // fit the handler type.
    p.parsePm();
    // Returned whether or not the statement recorded an error: the result says that the command
    // was handled, while a failure is kept in the interpreter, where ok() shows it.
    return VornScriptParser::resultDone;
}
int finalGathering(VornScriptParser& p, int) {
    // The surfaces that gather copy these settings when they are made: a change after them
    // reaches none of them, and is said.
    GatherSettingsCopy const before = gatherSettingsNow(p.sett());
    // The snapshot has to be taken before this call. Taken after it, the copy would already hold
    // the new values and no change could be told from it.
    p.parseFg();
    // A statement that failed already has its error, so the notice about kept copies is left out
    // for it.
    if (p.ok()) sayGatherCopiesKept(p, before);
    return VornScriptParser::resultDone;
}
// Reads the whole bitmap statement through the interpreter's own method. Like the other wrappers
// here it adapts a call without a result to the table's handler type.
int bitmap(VornScriptParser& p, int) {
    p.parseBitmap();
    return VornScriptParser::resultDone;
}
int bitmapData(VornScriptParser& p, int) {
    // A free function, unlike its two bitmap neighbours, which are methods of the interpreter; the
    // handler result is the same.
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
    // Asked for on each call and not kept, so the table can be handed to the dispatch before the
    // readers are registered, as registerScriptCommands does.
    SceneContentParsers* cp = sceneContentParsers();
    // The number is passed on because five rows share this handler: shaderNode, metaTextureSet,
    // materialSet, material and metaSurface. The result is the reader's own; 0 stands for a
    // command that nobody handled.
    return cp ? cp->parseShaderCommand(p, id) : 0;
}
int meshCommand(VornScriptParser& p, int id) {
    SceneContentParsers* cp = sceneContentParsers();
    // The reader tells meshOp, mesh and meshAddPoly apart by the number, so a new mesh row needs a
    // matching case there as well as a row in the table.
    return cp ? cp->parseMeshCommand(p, id) : 0;
}
// Only lopt uses this handler, so the reader gets no number. It still needs the null check,
// because the readers are set at start-up and may be absent.
int lightOptions(VornScriptParser& p, int) {
    SceneContentParsers* cp = sceneContentParsers();
    return cp ? cp->parseLightOptions(p) : 0;
}
int sharedObjects(VornScriptParser& p, int id) {
    SceneContentParsers* cp = sceneContentParsers();
    // Serves shObOp and shOb, told apart by the number. As above, missing readers give 0 and
    // record no error here.
    return cp ? cp->parseSharedObjects(p, id) : 0;
}

// Every command of the main command table, by number, with its handler. A handler named on several
// rows serves a topic and switches on the number itself. The reference lists the commands in the
// keyword table's order, whatever the order here.
const ScriptCommandEntry commandTable[] = {
    {"rem", cmdRem, parseGeneralCommand},
    {"objectAdd", cmdObjectAdd, parseSceneCommand1},
    {"render", cmdRender, parseGeneralCommand},
    {"end", cmdEnd, parseGeneralCommand},
    {"echo", cmdEcho, parseGeneralCommand},
    {"variable", cmdVariable, parseGeneralCommand},
    {"double", cmdDouble, parseGeneralCommand},
    {"shapeAdd", cmdShapeAdd, parseSceneCommand1},
    {"lightAdd", cmdLightAdd, parseSceneCommand1},
    {"coordSys", cmdCoordSys, parseGeneralCommand},
    {"color", cmdColor, parseGeneralCommand},
    {"vector", cmdVector, parseGeneralCommand},
    {"shape", cmdShape, parseSceneCommand1},
    {"axes", cmdAxes, parseGeneralCommand},
    {"exit", cmdExit, parseGeneralCommand},
    {"var", cmdVar, parseGeneralCommand},
    {"blend", cmdBlend, parseSceneCommand1},
    {"fs", cmdFs, parseGeneralCommand},
    {"texture", cmdTexture, parseSceneCommand1},
    {"mapping", cmdMapping, parseSceneCommand1},
    {"surface", cmdSurface, parseSceneCommand1},
    {"shaderNode", cmdShaderNode, shaderCommand},
    {"background", cmdBackground, parseSceneNodeCommand},
    {"surfaceOp", cmdSurfaceOp, parseSceneCommand1},
    {"sett", cmdSett, parseSettingsCommand},
    {"pv", cmdPv, parsePreviewerCommand},
    {"camera", cmdCamera, parseViewCommand},
    {"w2", cmdW2, parsePreviewerCommand},
    {"vorn", cmdVorn, parseGeneralCommand},
    {"view", cmdView, parseViewCommand},
    {"parseMode", cmdParseMode, parseGeneralCommand},
    {"net", cmdNet, parseGeneralCommand},
    {"shadowMap", cmdShadowMap, parseSceneCommand2},
    {"environment", cmdEnvironment, parseSceneNodeCommand},
    {"light", cmdLight, parseSceneCommand2},
    {"oct", cmdOct, parseGeneralCommand},
    {"about", cmdAbout, parseGeneralCommand},
    {"parse", cmdParse, parseGeneralCommand},
    {"delete", cmdDelete, parseGeneralCommand},
    {"pm", cmdPm, photonMaps},
    {"lightOp", cmdLightOp, parseSceneCommand2},
    {"fg", cmdFg, finalGathering},
    {"metaTexture", cmdMetaTexture, parseGeneralCommand},
    {"metaTextureSet", cmdMetaTextureSet, shaderCommand},
    {"bitmapData", cmdBitmapData, bitmapData},
    {"if", cmdIf, parseGeneralCommand},
    {"interactive", cmdInteractive, parseReferenceCommand},
    {"clear", cmdClear, parseGeneralCommand},
    {"objectInfo", cmdObjectInfo, parseGeneralCommand},
    {"materialSet", cmdMaterialSet, shaderCommand},
    {"bitmapOp", cmdBitmapOp, bitmapOp},
    {"lopt", cmdLopt, lightOptions},
    {"bitmap", cmdBitmap, bitmap},
    {"platform", cmdPlatform, parseGeneralCommand},
    {"reference", cmdReference, parseGeneralCommand},
    {"stop", cmdStop, parseGeneralCommand},
    {"reset", cmdReset, parseGeneralCommand},
    {"threads", cmdThreads, parseGeneralCommand},
    {"instanceLinkAdd", cmdInstanceLinkAdd, parseGeneralCommand},
    {"instanceAdd", cmdInstanceAdd, parseGeneralCommand},
    {"shapeSelection", cmdShapeSelection, parseSceneCommand2},
    {"shapeSelectionOp", cmdShapeSelectionOp, parseSceneCommand2},
    {"lw", cmdLw, parseLwCommand},
    {"symbolsDelete", cmdSymbolsDelete, parseGeneralCommand},
    {"rayCast", cmdRayCast, parseRayCastCommand},
    {"postProcess", cmdPostProcess, parseSceneNodeCommand},
    {"groupLink", cmdGroupLink, parseGeneralCommand},
    {"openCl", cmdOpenCl, parseOpenClCommand},
    {"help", cmdHelp, parseReferenceCommand},
    {"commandsProtos", cmdCommandsProtos, parseReferenceCommand},
    {"gpGpu", cmdGpGpu, parseComputeCommand},
    {"meshOp", cmdMeshOp, meshCommand},
    {"animObLink", cmdAnimObLink, parseAnimCommand},
    {"anim", cmdAnim, parseAnimCommand},
    {"showInfo", cmdShowInfo, parseGeneralCommand},
    {"animOb", cmdAnimOb, parseAnimCommand},
    {"group", cmdGroup, parseGeneralCommand},
    {"vertexMapOp", cmdVertexMapOp, parseVertexMapCommand},
    {"vertexMap", cmdVertexMap, parseVertexMapCommand},
    {"vertex2d", cmdVertex2d, parseVertexMapCommand},
    {"vertex3d", cmdVertex3d, parseVertexMapCommand},
    {"vertexData", cmdVertexData, parseVertexMapCommand},
    {"for", cmdFor, parseGeneralCommand},
    {"include", cmdInclude, parseGeneralCommand},
    {"pause", cmdPause, parseGeneralCommand},
    {"while", cmdWhile, parseGeneralCommand},
    {"tds", cmdTds, parseGeneralCommand},
    {"meshesOptions", cmdMeshesOptions, parseMeshOptionsCommand},
    {"mesh", cmdMesh, meshCommand},
    {"meshAddPoly", cmdMeshAddPoly, meshCommand},
    {"material", cmdMaterial, shaderCommand},
    {"metaSurface", cmdMetaSurface, shaderCommand},
    {"shObOp", cmdShObOp, sharedObjects},
    {"shOb", cmdShOb, sharedObjects},
    {"portalAdd", cmdPortalAdd, parseSceneCommand4},
    {"string", cmdString, parseGeneralCommand},
    {"stringId", cmdStringId, parseGeneralCommand},
    {"displaceMap", cmdDisplaceMap, parseSceneCommand4},
    {"fiberPack", cmdFiberPack, parseSceneCommand4},
    {"fiberPackOp", cmdFiberPackOp, parseSceneCommand4},
    {"function", cmdFunction, parseFunctionCommand},
    {"class", cmdClass, parseFunctionCommand},
    {"return", cmdReturn, parseFunctionCommand},
    {"classObject", cmdClassObject, parseFunctionCommand},
    {"method", cmdMethod, parseFunctionCommand},
};

// Derived from the array itself, so a row added or removed changes the count with it. The division
// works only on the array; on a pointer to its first row it would give a wrong number.
constexpr int commandTableRows = static_cast<int>(sizeof commandTable / sizeof commandTable[0]);

} // namespace

// Lends the table and copies nothing: the rows are constant, live as long as the program and must
// not be freed by the caller. The argument is written without a check, so it must point to a valid
// pointer variable.
int scriptCommandRows(const ScriptCommandEntry** rows) {
    *rows = commandTable;
    return commandTableRows;
}

// Hands over the table first and then registers the content readers and the LightWave calls. No
// script may run in between, since shader, mesh, light option and shared object commands would
// find no readers and return 0.
void registerScriptCommands() {
    setScriptCommandTable(commandTable, commandTableRows);
    // Sets up what sceneContentParsers() gives to the wrappers above; the wrappers look it up when
    // a command runs, so this may follow the table.
    registerSceneContentCommands();
    registerLightWave();
}

// The command handlers handed to the interpreter's dispatch, by topic, and the registration of
// everything the script language needs at start-up.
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
#include "instance/vorn_script_parser.h"
#include "lightwave/lightwave_registration.h"

namespace {

const ScriptCommandHandlers handlers{
    parseSettingsCommand,
    parseGeneralCommand,
    parseViewCommand,
    parsePreviewerCommand,
    parseSceneCommand1,
    parseSceneCommand2,
    parseSceneCommand4,
    parseSceneNodeCommand,
    parseVertexMapCommand,
    parseReferenceCommand,
    parseLwCommand,
    parseComputeCommand,
    parseRayCastCommand,
    parseAnimCommand,
    parseOpenClCommand,
    parseMeshOptionsCommand,
    parseFunctionCommand,
    [](VornScriptParser& p) { p.parsePm(); },
    [](VornScriptParser& p) { p.parseFg(); },
    [](VornScriptParser& p) { p.parseBitmap(); },
    [](VornScriptParser& p) { p.parseBitmapData(); },
    [](VornScriptParser& p) { p.parseBitmapOp(); },
};

} // namespace

void registerScriptCommands() {
    setScriptCommandHandlers(&handlers);
    registerSceneContentCommands();
    registerLightWave();
}

// The `lw` sub-commands for the camera mode and the camera extension.
#include "instance/lw_commands_internal.h"

namespace lw_cmd {

bool parseLwCameraOp(VornScriptParser& p, int op) {
    (void)p, (void)op;
    return false;
}

} // namespace lw_cmd

// The `lw` sub-commands for the tone mappers of LightWave inputs, light replacement, global items, shader nodes and clip bitmaps.
#include "instance/lw_commands_internal.h"

namespace lw_cmd {

bool parseLwToneOp(VornScriptParser& p, int op) {
    (void)p, (void)op;
    return false;
}

} // namespace lw_cmd

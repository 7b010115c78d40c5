// The `lw` sub-commands for the mesh options and instance templates of items.
#include "instance/lw_commands_internal.h"

namespace lw_cmd {

bool parseLwItemOp(VornScriptParser& p, int op) {
    (void)p, (void)op;
    return false;
}

} // namespace lw_cmd

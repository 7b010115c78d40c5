// What the files of the `lw` command share: the readers of its arguments, the scene marks, and the
// sub-command groups kept in files of their own.
#pragma once

#include <cstdint>

#include "core/t_string.h"

class AnimSceneLW;
class VornScriptParser;

namespace lw_cmd {

void setOption(AnimSceneLW& scene, int32_t bit, bool on);
// Marks the items of a kind (0 objects, 1 lights, 2 cameras; -1 every item) for a new add of their
// surfaces, and with geometry of their geometry too.
void invalidateType(AnimSceneLW& scene, int kind, bool geometry);
// An item id: read as a number whose low 32 bits name the item.
uint32_t readItemId(VornScriptParser& p, const char* name);
void readText(VornScriptParser& p, t_string& target, const char* name);
// An optional "bool" whose default the reference shows.
bool readOptionalBool(VornScriptParser& p, const char* name);

// The sub-command groups: each answers true when the sub-command id is one of its own (it has then
// read its arguments and, when executing, done its work).
bool parseLwCameraOp(VornScriptParser& p, int op); // camera mode and the camera extension
bool parseLwToneOp(VornScriptParser& p, int op);   // tone mappers, lights, global items, nodes
bool parseLwItemOp(VornScriptParser& p, int op);   // mesh options and item templates

} // namespace lw_cmd

// The final-gather values a surface copies from the render settings when it is made, and the
// warning when one of them changes after such surfaces exist: those keep their copy.
#pragma once

#include "scene/gather_settings_copy.h"

class VornScriptParser;
class wsettings;

// The values as the settings hold them now (every Uses bit set).
GatherSettingsCopy gatherSettingsNow(wsettings const& settings);
// Notes in the current group that the surface just made copied the values of the Uses bits.
void noteGatherCopy(VornScriptParser& p, int uses);
// After a statement that may have changed the values: for each one that changed since before
// and that surfaces made earlier copied, one "**! " line naming the setting and how many
// surfaces keep the value they copied.
void sayGatherCopiesKept(VornScriptParser& p, GatherSettingsCopy const& before);

// The previewer command `pv` of the main table.
#pragma once

class VornScriptParser;

// The command with its help text and sub-command, or 0 for another command number.
int parsePreviewerCommand(VornScriptParser& p, int id);

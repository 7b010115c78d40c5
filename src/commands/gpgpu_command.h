// The compute-engine command `gpGpu` of the main table.
#pragma once

class VornScriptParser;

// The command with its help text and sub-command, or 0 for another command number.
int parseComputeCommand(VornScriptParser& p, int id);

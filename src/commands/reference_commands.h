// The commands that talk to the user rather than build a scene: the interactive console
// (`interactive`) and the command reference (`help`, `commandsProtos`).
#pragma once

class VornScriptParser;

// The statement result of one of these commands, or 0 for a command number it does not handle.
int parseReferenceCommand(VornScriptParser& p, int id);

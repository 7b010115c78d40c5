// The animation commands (`animObLink`, `anim`, `animOb`).
#pragma once

class VornScriptParser;

// The statement result of an animation command, or 0 for another command number.
int parseAnimCommand(VornScriptParser& p, int id);

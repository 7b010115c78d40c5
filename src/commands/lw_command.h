// The LightWave bridge command `lw`.
#pragma once

class VornScriptParser;

// The statement result of `lw`, or 0 for another command number.
int parseLwCommand(VornScriptParser& p, int id);

// The OpenCL listing command: the platforms and devices the machine's OpenCL offers.
#pragma once

class VornScriptParser;

// The command's parse for its id, 0 for other ids.
int parseOpenClCommand(VornScriptParser& p, int id);

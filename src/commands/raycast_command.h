// The ray-cast command: camera maps, depth and hit buffers cast through the compute engines, hit
// positions from depths, and the ray cache built without rendering.
#pragma once

class VornScriptParser;
class RenderView;

// The command's parse for its id, 0 for other ids.
int parseRayCastCommand(VornScriptParser& p, int id);

// The `view` and `camera` commands of the main table.
#pragma once

#include "core/vec.h"

class VornScriptParser;
class MetaCamera;

// The command with its help text and sub-command, or 0 for another command number.
int parseViewCommand(VornScriptParser& p, int id);

// Makes the camera description the current view's camera at the size (a negative size mirrors
// that axis), when its kind is built and it gives a picture; otherwise the statement fails with
// the reason (kindWord names the kind) and the view keeps its camera.
void installCamera(VornScriptParser& p, MetaCamera& camera, vec2d size, const char* kindWord);

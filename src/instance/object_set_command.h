// The object sets a script attaches to the current object group ("group attachSet"): a mesh turned
// into render objects, or a function plot.
#pragma once

class VornScriptParser;

// Reads the arguments of the set of that kind (the number of its keyword: 3 function, 5 mesh;
// another kind reads nothing) and, when executing, makes the set and attaches it to the current
// group with its objects added. Fails on the default group, which takes no object set.
void parseObjectSet(VornScriptParser& p, int kind);

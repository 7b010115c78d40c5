// The object sets a script attaches to the current object group ("group attachSet"): a mesh turned
// into render objects, or a function plot.
#pragma once

class VornScriptParser;
class MeshExt;
struct OsMeshAddInfo;

// Reads the arguments of the set of that kind (the number of its keyword: 3 function, 5 mesh;
// another kind reads nothing) and, when executing, makes the set and attaches it to the current
// group with its objects added. Fails on the default group, which takes no object set.
void parseObjectSet(VornScriptParser& p, int kind);

// While executing: adds the shapes and surfaces of the mesh at the placement to the current group,
// next to what it holds, without attaching a set (nothing rebuilds them when settings change).
// Flags 0x1000 turn triangle pairs into rectangles, 0x2000 group the polygons, 0x4000 flip the
// normals to agree. False with the error when no set can be made.
bool addMeshObjects(VornScriptParser& p, MeshExt* mesh, OsMeshAddInfo& info, int flags);

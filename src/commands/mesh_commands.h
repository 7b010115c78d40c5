// The mesh commands of the script: `mesh` declares a symbol holding a new editable mesh, `meshOp`
// applies one operation to the mesh of a symbol, `meshAddPoly` adds one polygon to it.
#pragma once

class MeshExt;
class Mesh;
class VornScriptParser;

// `mesh`, `meshOp` and `meshAddPoly` (numbers 99, 80 and 100): a statement result, 0 for another
// number.
int parseMeshCommand(VornScriptParser& p, int id);

// One polygon for the mesh: the tag (by name when byName, else a number), the point indices,
// optional group and flags. When executing, every index must name a point of the mesh; then the
// polygon waits in the mesh's pending list until the mesh submits it.
void parseMeshAddPoly(VornScriptParser& p, MeshExt* mesh, bool byName);
// The slot index and one attribute of the mesh's surface tag; the slot is made when missing.
void parseMeshTag(VornScriptParser& p, Mesh* mesh);

// The mesh commands of the script: `mesh` declares a symbol holding a new editable mesh, `meshOp`
// applies one operation to the mesh of a symbol, `meshAddPoly` adds one polygon to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/mesh.h"

class MeshExt;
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

// A polygon tag number: negative numbers name the first tag; a number past the slot range records
// the error and gives false.
bool meshTagNumber(VornScriptParser& p, double number, int64_t& tag);
// One polygon over the given point indices (every one must name a point of the mesh, else the
// error): it waits in the mesh's pending list until the mesh submits it.
void addMeshPolygon(VornScriptParser& p, MeshExt* mesh, int64_t tag, const double* indices, size_t count,
                    int group, int flags);
// The tag slot of that index (negative: the first), made with the mesh's tag table when missing;
// null with the error when the index is past the slot range.
Mesh::TagInfo* meshTagSlot(VornScriptParser& p, Mesh* mesh, double index);

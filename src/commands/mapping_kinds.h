// The mapping declarations of the script language: how a point on a surface becomes an image
// position. One kind word of the mapping table with its arguments becomes one mapping in the
// current object group's allocator.
#pragma once

class VornScriptParser;
class ScriptSymbol;

// The mapping kinds by their 1-based place in the mapping table.
enum MappingKind { mappingRect = 1, mappingSphere = 2, mappingTube = 3, mappingTriangleUvMap = 4 };

// Whether this build makes mappings of the kind.
bool mappingKindBuilt(int kind);

// Reads the arguments of the kind and, while the statement runs without an error, makes the
// mapping and stores it in the declared symbol (null while describing or after an error).
void parseMapping(VornScriptParser& p, int kind, ScriptSymbol* symbol);

// The checks and the registration of script-made vertex maps, shared by the vertex-map commands
// of both dialects.
#pragma once

#include <cstdint>

class VornScriptParser;
class VertexMap;
class SymbolName;

// A map of that dimension and entry count may be made (not negative, within the value limit);
// otherwise the statement fails with the reason.
bool vertexMapShapeAllowed(VornScriptParser& p, int dim, uint64_t entries);
// Resizes the map; "No memory" and false when the storage did not come.
bool resizeVertexMap(VornScriptParser& p, VertexMap* map, int dim, uint64_t entries);
// Entry index of the map may be written (within a fixed map's size, within the value limit of a
// growing one); otherwise the statement fails with "Vertex index out of range ...".
bool vertexEntriesWritable(VornScriptParser& p, VertexMap* map, double index);
// Registers the new map in the scene under the name and defines a symbol of that name over it.
void registerVertexMap(VornScriptParser& p, SymbolName const& name, VertexMap* map);

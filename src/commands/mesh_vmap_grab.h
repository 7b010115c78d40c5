// A mesh turned into a point cloud held in a vertex map: the `vertexMap` declaration grabs one from
// a mesh, and the mesh export writes one to a file.
#pragma once

class MeshExt;
class VertexMap;
class VornScriptParser;

// Reads the grab method and its arguments ("density", optional "time", the method's own) and,
// when executing, returns a new map (no use taken; the caller owns it) of the dimension's values
// per point. Null while describing or after an error ("Type mismatch" when the mesh gave none).
VertexMap* parseMeshVmapGrab(VornScriptParser& p, MeshExt* mesh, int dimension);

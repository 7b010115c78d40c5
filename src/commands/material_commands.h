// The material and shader-node declarations and the commands that set their attributes.
#pragma once

class VornScriptParser;
class MeshExt;

// `material` / "metaSurface" and `materialSet`; statement results.
int parseMaterial(VornScriptParser& p);
int parseMaterialSet(VornScriptParser& p);
// `shaderNode` and `metaTextureSet`; statement results.
int parseShaderNode(VornScriptParser& p);
int parseMetaTextureSet(VornScriptParser& p);

// Reads the mesh and the tag (by index, or by name when byName) of a "fromMeshTag" kind; false
// (with an error when executing) when the statement does not run or there is no such tag.
bool readMeshTag(VornScriptParser& p, bool byName, MeshExt*& mesh, unsigned long& index);
// Raises "Tag <index><what>".
void tagError(VornScriptParser& p, unsigned long index, const char* what);

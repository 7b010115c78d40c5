// The surface vocabulary of the script language: one kind word of the surface table with its
// arguments becomes one low-level surface in the current object group's allocator.
#pragma once

class VornScriptParser;
class Surface;

// The surface kinds the reader treats by their 1-based place in the surface table.
enum SurfaceKind { surfaceFresnel = 66 };

// Whether the reader takes the kind (the others are not in this build).
bool surfaceKindBuilt(int kind);

// Reads the arguments of the kind and makes its surface. "fresnel" is a word of the table with
// no surface behind it: it fails as an unknown symbol, also while describing.
Surface* parseSurface(VornScriptParser& p, int kind);

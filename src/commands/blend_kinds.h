// The blend declarations of the script language: what light passes an object that a shadow ray
// crosses. One kind word of the blend table with its arguments becomes one blend in the current
// object group's allocator.
#pragma once

class VornScriptParser;
class Blend;

// The blend kinds by their 1-based place in the blend table (6 is retired).
enum BlendKind {
    blendTotal = 1,
    blendPartial = 2,
    blendNone = 3,
    blendSuperficial = 4,
    blendFromShader = 5,
    blendDefault = 7
};

// Whether this build makes blends of the kind.
bool blendKindBuilt(int kind);

// Reads the arguments of the kind and makes its blend. Null when an error is pending after the
// reads or while describing.
Blend* parseBlend(VornScriptParser& p, int kind);

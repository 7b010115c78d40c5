// The texture declarations of the script language: one kind word of the texture table with its
// arguments becomes one texture in the current object group's allocator. Image textures keep
// their bitmap alive through the group's shared links.
#pragma once

class VornScriptParser;
class Texture;

// The texture kinds by their 1-based place in the texture table.
enum TextureKind {
    textureColor = 1,
    textureBitmap = 2,
    textureWire = 3,
    textureLodBitmap = 4,
    textureToneMap = 5,
    textureFromShader = 6
};

// Whether this build makes textures of the kind.
bool textureKindBuilt(int kind);

// Reads the arguments of the kind (read by the caller) and makes its texture. Null when an error
// is pending after the reads or while describing.
Texture* parseTexture(VornScriptParser& p, int kind);

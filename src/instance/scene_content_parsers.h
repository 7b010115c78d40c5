// The content-building commands of the first command group (objects, lights and the shape,
// blend, texture, surface and mapping declarations) read the description of each new object
// through the scene-description commands, which sit above the interpreter and register their
// readers at start-up. Until they are registered, those commands answer that they are not
// available in this build.
#pragma once

#include "script/command_numbers.h"

class VornScriptParser;
class Shape;
class Light;
class Blend;
class Texture;
class Surface;
class MShaderNode;

// The interpreter of blocks of the older 2.x dialect ("w2"), made by the scene-description
// commands and kept by the interpreter that runs the blocks.
class W2Interpreter {
public:
    virtual ~W2Interpreter() = default;
    // Runs 2.x commands from the interpreter's cursor up to end, a "}" or an error.
    virtual void parsescene(const char* end) = 0;
};

class SceneContentParsers {
public:
    // The main command numbers the interpreter hands to these readers by number.
    enum Command : int { commandLightOptions = cmdLopt, commandShObOp = cmdShObOp, commandShOb = cmdShOb };
    virtual ~SceneContentParsers() = default;
    // Each reader is called with the argument source after the kind keyword (the texture and
    // mapping readers after the command keyword), reads the object's arguments in every mode,
    // records its own help, and returns the new object (null with an error when none was made,
    // or while describing). kind is the 1-based id in its keyword table, 0 for an unknown word.
    virtual Shape* parseShape(VornScriptParser& p, int kind) = 0;
    virtual Light* parseLight(VornScriptParser& p, int kind) = 0;
    virtual Blend* parseBlend(VornScriptParser& p, int kind) = 0;
    virtual Surface* parseSurface(VornScriptParser& p, int kind) = 0;
    virtual Texture* parseTexture(VornScriptParser& p) = 0;
    // The whole mapping declaration; a statement result.
    virtual int parseMapping(VornScriptParser& p) = 0;
    // The whole light-quality options statement (`lopt`, commandLightOptions); a statement
    // result, 0 when the readers do not take it.
    virtual int parseLightOptions(VornScriptParser& p) {
        (void)p;
        return 0;
    }
    // The shared-object commands (`shOb`, `shObOp`: commandShOb and commandShObOp); a statement
    // result, 0 when the readers do not take the number.
    virtual int parseSharedObjects(VornScriptParser& p, int id) {
        (void)p;
        (void)id;
        return 0;
    }
    // The background, environment and post-processing descriptions: the kind keyword and its
    // arguments; a new node (use count 0), the node of a "shader" kind's symbol, or null (always
    // null while describing).
    virtual MShaderNode* parseBackground(VornScriptParser& p) = 0;
    virtual MShaderNode* parseEnvironment(VornScriptParser& p) = 0;
    virtual MShaderNode* parsePosts(VornScriptParser& p) = 0;
    // The material and shader-node commands (`shaderNode`, `metaTextureSet`, `materialSet`,
    // `material`: numbers 24, 48, 54, 102 and 103); a statement result, 0 for another number.
    virtual int parseShaderCommand(VornScriptParser& p, int id) {
        (void)p;
        (void)id;
        return 0;
    }
    // The mesh commands (`meshOp`, `mesh`, `meshAddPoly`: numbers 80, 99 and 100); a statement
    // result, 0 for another number.
    virtual int parseMeshCommand(VornScriptParser& p, int id) {
        (void)p;
        (void)id;
        return 0;
    }
    // A tone-mapper kind word and its arguments: a new tone-mapper node (use count 0), or null
    // (always null while describing or after an error).
    virtual MShaderNode* parseToneMapper(VornScriptParser& p) {
        (void)p;
        return nullptr;
    }
    // A new standard texture node (use count 0) for the metaTexture declaration; null when the
    // node kinds are not built.
    virtual MShaderNode* newStandardTexture() { return nullptr; }
    // A new 2.x interpreter bound to p (owned by the caller); null when the dialect is not built.
    virtual W2Interpreter* newW2Interpreter(VornScriptParser& p) {
        (void)p;
        return nullptr;
    }
};

SceneContentParsers* sceneContentParsers();
void setSceneContentParsers(SceneContentParsers* parsers);

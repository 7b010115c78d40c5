// The scene-description readers behind the content commands of the interpreter (objects,
// lights, shapes, blends, textures, surfaces, mappings) and the light-quality options. Each kind is read by
// its own reader as the kinds are built; a kind that is not part of this build ends the statement with an
// error that names it.
#pragma once

#include "instance/scene_content_parsers.h"

class SceneContentCommands : public SceneContentParsers {
public:
    Shape* parseShape(VornScriptParser& p, int kind) override;
    Light* parseLight(VornScriptParser& p, int kind) override;
    Blend* parseBlend(VornScriptParser& p, int kind) override;
    Surface* parseSurface(VornScriptParser& p, int kind) override;
    Texture* parseTexture(VornScriptParser& p) override;
    int parseMapping(VornScriptParser& p) override;
    int parseLightOptions(VornScriptParser& p) override;
    int parseSharedObjects(VornScriptParser& p, int id) override;
    MShaderNode* parseBackground(VornScriptParser& p) override;
    MShaderNode* parseEnvironment(VornScriptParser& p) override;
    MShaderNode* parsePosts(VornScriptParser& p) override;
    MShaderNode* newStandardTexture() override;
    int parseShaderCommand(VornScriptParser& p, int id) override;
    int parseMeshCommand(VornScriptParser& p, int id) override;
    MShaderNode* parseToneMapper(VornScriptParser& p) override;
    W2Interpreter* newW2Interpreter(VornScriptParser& p) override;
};

// Registers the readers with the interpreter (once, at start-up).
void registerSceneContentCommands();

// The maker of 2.x interpreters, registered at start-up by the dialect's library (which builds on
// these commands); until then a "w2" block answers that the dialect is not available.
using W2InterpreterMaker = W2Interpreter* (*)(VornScriptParser& p);
void setW2InterpreterMaker(W2InterpreterMaker make);

// The content-building commands of the first group (numbers 2, 10, 11, 15, 19, 21, 22, 23, 26):
// the statement result, or 0 for a number it does not handle (or whose readers are not
// registered).
int parseSceneCommand1(VornScriptParser& p, int id);
// The same for the light and shape-selection declarations and the selection operations (numbers
// 38, 68 and 69).
int parseSceneCommand2(VornScriptParser& p, int id);
// The same for the light portals and the fibre packs (numbers 107, 115 and 116).
int parseSceneCommand4(VornScriptParser& p, int id);
// The same for the background, environment and post-processing commands (numbers 25, 37 and 73).
int parseSceneNodeCommand(VornScriptParser& p, int id);
// The same for the vertex-map commands (numbers 86 to 90).
int parseVertexMapCommand(VornScriptParser& p, int id);
// `view postProcess`: the post-processing node read next applied to the current view's image.
void parseViewPostProcess(VornScriptParser& p);
// `bitmapData`: pixels from a data section into the bitmap named first, row by row from a start
// point.
void parseBitmapData(VornScriptParser& p);

class ScriptSymbol;
// Stores a newly made object of the current group in its symbol, with the group as its holder
// (when executing and both exist).
void storeGroupObject(VornScriptParser& p, ScriptSymbol* symbol, void* object);
// Adds a newly made light to the current object group (when executing and the light exists);
// a missing group or one attached to an object set fails the statement.
void addGroupLight(VornScriptParser& p, Light* light);

// The scene-description readers behind the content commands of the interpreter (objects,
// lights, shapes, blends, textures, surfaces, mappings) and the light-quality options. Each kind is read by its own reader as
// the kinds are built; a kind that is not part of this build ends the statement with an error
// that names it.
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

// The `lw` sub-commands for the tone mappers of LightWave inputs, light replacement, global items,
// shader nodes and clip bitmaps.
#include <cstdint>
#include <cstdio>

#include "bitmap/bitmap.h"
#include "commands/group_object_argument.h"
#include "commands/lw_command_internal.h"
#include "commands/sett_arguments.h"
#include "commands/symbol_creation.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "lightwave/anim_scene_lw.h"
#include "lights/light.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "script/script_symbol.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"

namespace lw_cmd {

namespace {

enum ToneOp {
    opShaderNodeBackground = 7,
    opShaderNodeEnvironment = 8,
    opBitmapLoad = 10,
    opLightInputTone = 16,
    opReplaceLight = 23,
    opBackgroundInputTone = 25,
    opTextureInputTone = 26,
    opInputTone = 27,
    opControlAmbient = 31,
    opControlBackground = 32,
    opControlEnvironment = 33
};

const char* const toneRequired = "Tonemaper required";

// An optional tone-mapper node: null when the statement ends here.
MShaderNode* readOptionalTone(VornScriptParser& p) {
    return p.notLineEnd() ? gettptr<MShaderNode>(p, toneRequired) : nullptr;
}

// The three inputs a tone mapper can be set for, and what a change of each marks for update.
enum ToneInput { inputBackground, inputTexture, inputLight };

typepointer<MShaderNode>& toneOf(AnimSceneLW& scene, ToneInput input) {
    switch (input) {
    case inputBackground:
        return scene.backdrop.toneNode;
    case inputTexture:
        return scene.textureInputTone;
    case inputLight:
        break;
    }
    return scene.lightInputTone;
}

// A change (to or from a tone mapper) brings the inputs it affects up to date at the next update.
void markToneChange(AnimSceneLW& scene, ToneInput input, MShaderNode* node) {
    if (!node && !toneOf(scene, input)) return;
    switch (input) {
    case inputBackground:
        scene.globalsNeedsUpdate();
        break;
    case inputTexture:
        invalidateType(scene, -1, false);
        break;
    case inputLight:
        invalidateType(scene, 1, false);
        // The ambient light's colour goes through the same mapper.
        scene.lwGlobalItem(AnimSceneLW::globalAmbient)->setDirtyFlagSurfaces(true);
        break;
    }
}

void setTone(AnimSceneLW& scene, ToneInput input, MShaderNode* node) {
    markToneChange(scene, input, node);
    toneOf(scene, input).set(node);
}

// A new symbol of the name holding the node (a use of it).
void defineNodeSymbol(VornScriptParser& p, SymbolName const& name, MShaderNode* node) {
    p.replace_symbol(nullptr, name, new ScriptSymbol(new sl_shaderNode(node)));
}

void shaderNodeSymbol(VornScriptParser& p, AnimSceneLW* scene, bool background) {
    settings_args::describeCommand(p, background ? "Creates LW background shader node"
                                                 : "Creates LW environment shader node");
    SymbolName name;
    p.getInitName(name);
    if (!p.executing() || !p.ok() || !scene) return;
    LwPlugin* port = p.ki().lwport();
    MShaderNode* node = background ? scene->backdrop.create(port, scene->backdrop.toneNode.get())
                                   : AnimSceneLW::Environment::create(port);
    if (!node) {
        p.throwError(ParseError::TypeMismatch);
        return;
    }
    defineNodeSymbol(p, name, node);
}

// The image of the name, loaded as the scene's clips load theirs, copied into the target bitmap.
void bitmapLoad(VornScriptParser& p, AnimSceneLW* scene) {
    SharedLinkAuto<Bitmap> target = p.getBitmapLink();
    t_string file;
    readText(p, file, "name");
    double time = 0.0;
    if (p.notLineEnd()) time = p.get_double();
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", time);
    settings_args::describeArgument(p, nullptr, "time", shown);
    if (!p.executing() || !p.ok() || !scene || !target.get()) return;
    SharedLinkAuto<Bitmap> image = scene->clips.loadBitmap(
        &p.sc().bitmaps(), file.c_str(), static_cast<float>(time), p.ki().lwport(), nullptr, nullptr);
    if (!image.get()) {
        p.throwError(ParseError::IOError);
        return;
    }
    if (image.get() != target.get()) target.get()->copy(*image.get());
}

// The script's light, added to the default group, stands for the scene's light item of that id.
void replaceLight(VornScriptParser& p, AnimSceneLW* scene) {
    double id = p.get_double();
    p.storeMeta(ParserInterface::metaTypeHint, "uint");
    Light* light = groupObject<Light>(p, "Light required");
    if (!p.executing() || !p.ok() || !scene || !light) return;
    // Ids are unsigned: a negative one is 0; the kind bits above the index are no part of it.
    if (!(id > 0.0)) id = 0.0;
    const uint64_t index = (id < 4294967296.0 ? static_cast<uint64_t>(id) : 0xffffffffull) & 0x0fffffffu;
    ObjectHolder* group = p.sc().sh().uh();
    if (!group) return;
    scene->setLightInstance(index, group->addLight(light));
}

void controlGlobal(VornScriptParser& p, AnimSceneLW* scene, AnimSceneLW::GlobalItem which) {
    const bool on = settings_args::readBool(p, "state");
    if (!p.executing() || !p.ok() || !scene) return;
    scene->lwGlobalItem(which)->setActiveItem(on);
    scene->globalsNeedsUpdate();
}

} // namespace

bool parseLwToneOp(VornScriptParser& p, int op) {
    AnimSceneLW* scene = p.ki().ascene();
    auto run = [&]() { return p.executing() && p.ok() && scene; };
    switch (op) {
    case opShaderNodeBackground:
    case opShaderNodeEnvironment:
        shaderNodeSymbol(p, scene, op == opShaderNodeBackground);
        return true;
    case opBitmapLoad:
        bitmapLoad(p, scene);
        return true;
    case opLightInputTone:
    case opBackgroundInputTone:
    case opTextureInputTone: {
        MShaderNode* node = readOptionalTone(p);
        if (!run()) return true;
        setTone(*scene,
                op == opLightInputTone        ? inputLight
                : op == opBackgroundInputTone ? inputBackground
                                              : inputTexture,
                node);
        return true;
    }
    case opInputTone: {
        settings_args::describeCommand(p,
                                       "Sets light,background and texture tone mapping with single command");
        MShaderNode* node = readOptionalTone(p);
        if (!run()) return true;
        // Every input is marked before any of them changes.
        for (ToneInput input : {inputBackground, inputTexture, inputLight})
            markToneChange(*scene, input, node);
        for (ToneInput input : {inputLight, inputBackground, inputTexture})
            toneOf(*scene, input).set(node);
        return true;
    }
    case opReplaceLight:
        replaceLight(p, scene);
        return true;
    case opControlAmbient:
        controlGlobal(p, scene, AnimSceneLW::globalAmbient);
        return true;
    case opControlBackground:
        controlGlobal(p, scene, AnimSceneLW::globalBackdrop);
        return true;
    case opControlEnvironment:
        controlGlobal(p, scene, AnimSceneLW::globalEnvironment);
        return true;
    default:
        return false;
    }
}

} // namespace lw_cmd

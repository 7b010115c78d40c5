// What a scene file's script may do: one list, by command and, for the commands that mix scene
// building with output, files or the user's later renders, by keyword. It is consulted once per
// statement while a restricted chunk runs; the user's own statements never reach it.
#include <cstring>

#include "instance/embedded_scripts.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "script/command_numbers.h"
#include "script/keyword_tables.h"
#include "script/script_tokens.h"

namespace {

enum class Rule : unsigned char {
    refuse,   // not for a scene file (the default of every command missing below)
    allow,    // the language itself, or building the scene
    keywords, // the keyword that follows the command decides
    named     // a symbol name, then the keyword, decides
};

struct KeywordRule {
    TokenizerLazy ScriptTokens::*table;
    // The keywords a scene file may use, null-terminated; every other one is refused.
    const char* const* allowed;
};

// Settings a scene file makes for its own render: global illumination, sampling, the camera's
// picture and its tone. Not: where output goes, its format and buffers, what stands in for a
// missing image, the log, threads, debugging, previews and semaphore files.
const char* const settAllowed[] = {"energetic",
                                   "recurse",
                                   "maxRayColor",
                                   "renderMode",
                                   "outsideSize",
                                   "sssOct",
                                   "sssErr",
                                   "rayDiff",
                                   "underSample",
                                   "aWeight",
                                   "imageSamplerMultiPass",
                                   "subframeRecomputeFlags",
                                   "vrPrerender",
                                   "instanceOctreeWeight",
                                   "undersamplePrerender",
                                   "importanceGamma",
                                   "lightRaysShadowCheck",
                                   "instanceRecurse",
                                   "imageSampler",
                                   "edgeDetector",
                                   "dither",
                                   "ditherAmplitude",
                                   "edgeDetectorGlobals",
                                   "edgeDetectorSlot",
                                   "pixelFilter",
                                   "mipMap",
                                   "toneMapping",
                                   nullptr};
// LightWave options of the scene being loaded. Not: loading or reloading a scene (the one being
// loaded would go), the output name, the loaders, the host's events.
const char* const lwAllowed[] = {"areaLights",
                                 "camMode",
                                 "meshesOptions",
                                 "coneToArea",
                                 "environmentFlags",
                                 "shaderNodeBackground",
                                 "shaderNodeEnvironment",
                                 "raySamples",
                                 "bitmapLoad",
                                 "camCastMaps",
                                 "ignoreItemId",
                                 "ignoreItemName",
                                 "pathMode",
                                 "lightInputTone",
                                 "camBokeh",
                                 "selfInstance",
                                 "camMeshAndUv",
                                 "camDofTargetObject",
                                 "camStereo",
                                 "replaceLight",
                                 "instanceTemplateItem",
                                 "backgroundInputTone",
                                 "textureInputTone",
                                 "inputTone",
                                 "controlAmbient",
                                 "controlBackground",
                                 "controlEnvironment",
                                 "nonPhyLightsCastsPhotons",
                                 "setGlobalHandlers",
                                 "sceneParse",
                                 nullptr};
// The animation's frame and rate; not rendering it.
const char* const animAllowed[] = {"setupFrame", "setFps", nullptr};
// Post-processors of the picture; not the ones that save buffers to files.
const char* const postAllowed[] = {
    "filter",        "shader",  "add",        "dof",       "glow",       "erode",
    "gBlur",         "autoExp", "mult",       "gamma",     "desaturate", "histogramFix",
    "bitmapOverlay", "ca",      "stereogram", "trimAlpha", "erodeAlpha", "setDirectionsMapFormat",
    nullptr};
// Photon map settings; not rendering the maps or showing them.
const char* const pmAllowed[] = {"causticsBuild",
                                 "causticsSearch",
                                 "globalBuildLightMap",
                                 "photonNormal",
                                 "removeUnused",
                                 "globalBuild",
                                 "globalSearch",
                                 "precachedBuild",
                                 "precachedSearch",
                                 "receivedMinHitRatio",
                                 "smoothPrecacheScale",
                                 "globalMultiplier",
                                 "precacheLimitdr",
                                 "lmImportance",
                                 "lmAnim",
                                 "causticsMultiplier",
                                 "precachedBlur",
                                 "causticsRrValue",
                                 "precachedCorner",
                                 "auto",
                                 "kdBalance",
                                 "kdOptimize",
                                 "reset",
                                 "globalBuildLightMapWithCaustics",
                                 "globalFlags",
                                 "causticsFlags",
                                 "precachedFlags",
                                 nullptr};
// Final gathering settings; not its cache files, nor rendering.
const char* const fgAllowed[] = {"gradients2",
                                 "gradients3",
                                 "gradients4",
                                 "gradReload",
                                 "gradSidethreshold",
                                 "gradients",
                                 "gradientsNeighbour",
                                 "irradianceBlurGamma",
                                 "irradianceBlur",
                                 "gradientsFlags",
                                 "raysNMultiplier",
                                 "irrMissingBlur",
                                 "pixels",
                                 "rays",
                                 "pmCorner",
                                 "scale",
                                 "scaleRelativeToGlobalPm",
                                 "scaleRelativeToPrecachedPm",
                                 "reset",
                                 "raysPresampled",
                                 nullptr};
// The view's camera picture; not closing, saving, removing or rendering views.
const char* const viewAllowed[] = {"camAspect",   "size",      "offset", "rayDiff",
                                   "toneMapping", "camFilter", nullptr};
// Adding to groups; not emptying or removing the user's.
const char* const groupAllowed[] = {"select",      "selectInstance",  "attachSet", "add",
                                    "addInstance", "updateMaterials", nullptr};
// Drawing into the script's own bitmaps; not saving them or showing windows.
const char* const bitmapOpAllowed[] = {"plot", "copy",  "load",  "process", "resize", "line", "circle",
                                       "fill", "clear", "flush", "loadRaw", "blit",   nullptr};

struct CommandRule {
    int id;
    Rule rule;
    KeywordRule keywords;
};

// Every command a scene file may use, by number; the others are refused.
const CommandRule commandRules[] = {
    {cmdRem, Rule::allow, {}},
    {cmdObjectAdd, Rule::allow, {}},
    {cmdEnd, Rule::allow, {}},
    {cmdEcho, Rule::allow, {}},
    {cmdVariable, Rule::allow, {}},
    {cmdDouble, Rule::allow, {}},
    {cmdShapeAdd, Rule::allow, {}},
    {cmdLightAdd, Rule::allow, {}},
    {cmdCoordSys, Rule::allow, {}},
    {cmdColor, Rule::allow, {}},
    {cmdVector, Rule::allow, {}},
    {cmdShape, Rule::allow, {}},
    {cmdAxes, Rule::allow, {}},
    {cmdExit, Rule::allow, {}},
    {cmdVar, Rule::allow, {}},
    {cmdBlend, Rule::allow, {}},
    {cmdTexture, Rule::allow, {}},
    {cmdMapping, Rule::allow, {}},
    {cmdSurface, Rule::allow, {}},
    {cmdShaderNode, Rule::allow, {}},
    {cmdBackground, Rule::allow, {}},
    {cmdSurfaceOp, Rule::allow, {}},
    {cmdSett, Rule::keywords, {&ScriptTokens::s_sett_cmds, settAllowed}},
    {cmdCamera, Rule::allow, {}},
    {cmdView, Rule::keywords, {&ScriptTokens::s_view_cmds, viewAllowed}},
    {cmdParseMode, Rule::allow, {}},
    {cmdShadowMap, Rule::allow, {}},
    {cmdEnvironment, Rule::allow, {}},
    {cmdLight, Rule::allow, {}},
    {cmdParse, Rule::allow, {}},
    {cmdDelete, Rule::allow, {}}, // the chunk sees only its own names and copies
    {cmdPm, Rule::keywords, {&ScriptTokens::s_pm_cmds, pmAllowed}},
    {cmdLightOp, Rule::allow, {}},
    {cmdFg, Rule::keywords, {&ScriptTokens::s_fg_cmds, fgAllowed}},
    {cmdMetaTexture, Rule::allow, {}},
    {cmdMetaTextureSet, Rule::allow, {}},
    {cmdBitmapData, Rule::allow, {}},
    {cmdIf, Rule::allow, {}},
    {cmdClear, Rule::allow, {}},
    {cmdObjectInfo, Rule::allow, {}},
    {cmdMaterialSet, Rule::allow, {}},
    {cmdBitmapOp, Rule::named, {&ScriptTokens::s_bitmapop, bitmapOpAllowed}},
    {cmdLopt, Rule::allow, {}},
    {cmdBitmap, Rule::allow, {}},
    {cmdReference, Rule::allow, {}},
    {cmdStop, Rule::allow, {}},
    {cmdInstanceLinkAdd, Rule::allow, {}},
    {cmdInstanceAdd, Rule::allow, {}},
    {cmdShapeSelection, Rule::allow, {}},
    {cmdShapeSelectionOp, Rule::allow, {}},
    {cmdLw, Rule::keywords, {&ScriptTokens::s_lw_cmds, lwAllowed}},
    {cmdPostProcess, Rule::keywords, {&ScriptTokens::s_posts, postAllowed}},
    {cmdGroupLink, Rule::allow, {}},
    {cmdMeshOp, Rule::allow, {}},
    {cmdAnimObLink, Rule::allow, {}},
    {cmdAnim, Rule::keywords, {&ScriptTokens::s_anims, animAllowed}},
    {cmdAnimOb, Rule::allow, {}},
    {cmdGroup, Rule::keywords, {&ScriptTokens::s_group_cmds, groupAllowed}},
    {cmdVertexMapOp, Rule::allow, {}},
    {cmdVertexMap, Rule::allow, {}},
    {cmdVertex2d, Rule::allow, {}},
    {cmdVertex3d, Rule::allow, {}},
    {cmdVertexData, Rule::allow, {}},
    {cmdFor, Rule::allow, {}},
    {cmdInclude, Rule::allow, {}}, // include (its file must lie in the scene file's folder)
    {cmdWhile, Rule::allow, {}},
    {cmdMeshesOptions, Rule::allow, {}},
    {cmdMesh, Rule::allow, {}},
    {cmdMeshAddPoly, Rule::allow, {}},
    {cmdMaterial, Rule::allow, {}},
    {cmdMetaSurface, Rule::allow, {}},
    {cmdShObOp, Rule::allow, {}},
    {cmdShOb, Rule::allow, {}},
    {cmdPortalAdd, Rule::allow, {}},
    {cmdString, Rule::allow, {}},
    {cmdStringId, Rule::allow, {}},
    {cmdDisplaceMap, Rule::allow, {}},
    {cmdFiberPack, Rule::allow, {}},
    {cmdFiberPackOp, Rule::allow, {}},
    {cmdFunction, Rule::allow, {}},
    {cmdClass, Rule::allow, {}},
    {cmdReturn, Rule::allow, {}},
    {cmdClassObject, Rule::allow, {}},
    {cmdMethod, Rule::allow, {}},
};

// The rule of each command number, built once from the list.
struct RuleTable {
    const CommandRule* byId[mainCommandCount + 1] = {};
    RuleTable() {
        for (CommandRule const& r : commandRules)
            if (r.id >= 1 && r.id <= mainCommandCount) byId[r.id] = &r;
    }
};

const char* commandWord(int id) {
    if (id < 1 || id > mainCommandCount) return "";
    const char* word = __w_commands[id - 1];
    return word ? word : "";
}

bool listed(const char* const* words, const char* word) {
    for (; words && *words; ++words)
        if (std::strcmp(*words, word) == 0) return true;
    return false;
}

} // namespace

bool EmbeddedScriptGuard::mayRun(VornScriptParser& p, int id) {
    if (!p.executing() || !restricted(p.ki())) return true;
    static const RuleTable rules;
    const CommandRule* rule = id >= 1 && id <= mainCommandCount ? rules.byId[id] : nullptr;
    t_string statement(commandWord(id));
    switch (rule ? rule->rule : Rule::refuse) {
    case Rule::allow:
        return true;
    case Rule::keywords:
    case Rule::named: {
        Tokenizer& table = p.tokens().*(rule->keywords.table);
        const int keyword = p.peekArgument(&table, rule->rule == Rule::named, nullptr);
        const char* word = keyword > 0 ? table.table()[keyword - 1] : nullptr;
        if (word && listed(rule->keywords.allowed, word)) return true;
        // A keyword that cannot be read ahead (a misspelt one, or one behind an expression) is
        // refused too: the command must not decide what the list has not seen.
        statement += " ";
        statement += word ? word : "with a keyword not on the list";
        break;
    }
    case Rule::refuse:
        break;
    }
    refuse(p, refusal("use", statement.c_str()).c_str());
    return false;
}

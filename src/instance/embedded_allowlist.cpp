// What a scene file's script may do: one list, by command and, for the commands that mix scene
// building with output, files or the user's later renders, by keyword. It is consulted once per
// statement while a restricted chunk runs; the user's own statements never reach it.
#include <cstring>

#include "instance/embedded_scripts.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "script/keyword_tables.h"
#include "script/script_tokens.h"

namespace {

enum class Rule : unsigned char {
    refuse,   // not for a scene file (the default of every command missing below)
    allow,    // the language itself, or building the scene
    keywords, // the keyword that follows the command decides
    named,    // a symbol name, then the keyword, decides
    ownName   // allowed unless the name that follows is one the user defined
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
    {1, Rule::allow, {}},  // rem
    {2, Rule::allow, {}},  // objectAdd
    {4, Rule::allow, {}},  // end
    {5, Rule::allow, {}},  // echo
    {8, Rule::allow, {}},  // variable
    {9, Rule::allow, {}},  // double
    {10, Rule::allow, {}}, // shapeAdd
    {11, Rule::allow, {}}, // lightAdd
    {12, Rule::allow, {}}, // coordSys
    {13, Rule::allow, {}}, // color
    {14, Rule::allow, {}}, // vector
    {15, Rule::allow, {}}, // shape
    {16, Rule::allow, {}}, // axes
    {17, Rule::allow, {}}, // exit
    {18, Rule::allow, {}}, // var
    {19, Rule::allow, {}}, // blend
    {21, Rule::allow, {}}, // texture
    {22, Rule::allow, {}}, // mapping
    {23, Rule::allow, {}}, // surface
    {24, Rule::allow, {}}, // shaderNode
    {25, Rule::allow, {}}, // background
    {26, Rule::allow, {}}, // surfaceOp
    {27, Rule::keywords, {&ScriptTokens::s_sett_cmds, settAllowed}},
    {29, Rule::allow, {}}, // camera
    {33, Rule::keywords, {&ScriptTokens::s_view_cmds, viewAllowed}},
    {34, Rule::allow, {}},   // parseMode
    {36, Rule::allow, {}},   // shadowMap
    {37, Rule::allow, {}},   // environment
    {38, Rule::allow, {}},   // light
    {41, Rule::allow, {}},   // parse
    {42, Rule::ownName, {}}, // delete
    {43, Rule::keywords, {&ScriptTokens::s_pm_cmds, pmAllowed}},
    {44, Rule::allow, {}}, // lightOp
    {46, Rule::keywords, {&ScriptTokens::s_fg_cmds, fgAllowed}},
    {47, Rule::allow, {}},   // metaTexture
    {48, Rule::allow, {}},   // metaTextureSet
    {49, Rule::allow, {}},   // bitmapData
    {50, Rule::allow, {}},   // if
    {52, Rule::ownName, {}}, // clear
    {53, Rule::allow, {}},   // objectInfo
    {54, Rule::allow, {}},   // materialSet
    {55, Rule::named, {&ScriptTokens::s_bitmapop, bitmapOpAllowed}},
    {57, Rule::allow, {}}, // lopt
    {58, Rule::allow, {}}, // bitmap
    {60, Rule::allow, {}}, // reference
    {61, Rule::allow, {}}, // stop
    {66, Rule::allow, {}}, // instanceLinkAdd
    {67, Rule::allow, {}}, // instanceAdd
    {68, Rule::allow, {}}, // shapeSelection
    {69, Rule::allow, {}}, // shapeSelectionOp
    {70, Rule::keywords, {&ScriptTokens::s_lw_cmds, lwAllowed}},
    {73, Rule::keywords, {&ScriptTokens::s_posts, postAllowed}},
    {74, Rule::allow, {}}, // groupLink
    {80, Rule::allow, {}}, // meshOp
    {81, Rule::allow, {}}, // animObLink
    {82, Rule::keywords, {&ScriptTokens::s_anims, animAllowed}},
    {84, Rule::allow, {}}, // animOb
    {85, Rule::keywords, {&ScriptTokens::s_group_cmds, groupAllowed}},
    {86, Rule::allow, {}},  // vertexMapOp
    {87, Rule::allow, {}},  // vertexMap
    {88, Rule::allow, {}},  // vertex2d
    {89, Rule::allow, {}},  // vertex3d
    {90, Rule::allow, {}},  // vertexData
    {91, Rule::allow, {}},  // for
    {92, Rule::allow, {}},  // include (its file must lie in the scene file's folder)
    {95, Rule::allow, {}},  // while
    {98, Rule::allow, {}},  // meshesOptions
    {99, Rule::allow, {}},  // mesh
    {100, Rule::allow, {}}, // meshAddPoly
    {102, Rule::allow, {}}, // material
    {103, Rule::allow, {}}, // metaSurface
    {105, Rule::allow, {}}, // shObOp
    {106, Rule::allow, {}}, // shOb
    {107, Rule::allow, {}}, // portalAdd
    {112, Rule::allow, {}}, // string
    {113, Rule::allow, {}}, // stringId
    {114, Rule::allow, {}}, // displaceMap
    {115, Rule::allow, {}}, // fiberPack
    {116, Rule::allow, {}}, // fiberPackOp
    {154, Rule::allow, {}}, // function
    {155, Rule::allow, {}}, // class
    {156, Rule::allow, {}}, // return
    {157, Rule::allow, {}}, // classObject
    {158, Rule::allow, {}}, // method
};

constexpr int maxCommand = 158;

// The rule of each command number, built once from the list.
struct RuleTable {
    const CommandRule* byId[maxCommand + 1] = {};
    RuleTable() {
        for (CommandRule const& r : commandRules)
            if (r.id >= 1 && r.id <= maxCommand) byId[r.id] = &r;
    }
};

const char* commandWord(int id) {
    if (id < 1 || id > maxCommand) return "";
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
    const CommandRule* rule = id >= 1 && id <= maxCommand ? rules.byId[id] : nullptr;
    t_string statement(commandWord(id));
    switch (rule ? rule->rule : Rule::refuse) {
    case Rule::allow:
        return true;
    case Rule::ownName: {
        t_string name;
        p.peekArgument(nullptr, false, &name);
        return !EmbeddedSceneScope::refuseUserName(p, name.c_str(), commandWord(id), nullptr);
    }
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
    p.throwError(refusal("use", statement.c_str()).c_str());
    return false;
}

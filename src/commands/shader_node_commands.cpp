// The `shaderNode` declaration: a named node of the shader graph, a filter or combination of
// other nodes, a node made by the background, environment, post-processing or tone-mapper
// readers, a link to a low-level object of the current group, or the shader of a mesh tag; and
// the tone-mapper reader shared with the settings and view commands. Nodes are use counted:
// each node stored in another gains a use, the declared symbol holds one.
#include <cfloat>
#include <new>

#include "commands/material_commands.h"
#include "commands/optional_args.h"
#include "commands/scene_content_commands.h"
#include "core/t_string.h"
#include "commands/sett_arguments.h"
#include "commands/symbol_creation.h"
#include "instance/vorn_script_parser.h"
#include "mesh/mesh_ext.h"
#include "script/number_range.h"
#include "script/script_symbol.h"
#include "script/script_tokens.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"
#include "shading/bypass_low_level_node.h"
#include "shading/combining_nodes.h"
#include "shading/scene_nodes.h"
#include "shading/tone_mapper.h"
#include "shading/tone_mapper_nodes.h"

namespace {

enum NodeKind {
    nodeFromMeshTag = 1,
    nodeTwoSided = 2,
    nodeToneMapFilter = 3,
    nodeBackground = 4,
    nodeExtractAlpha = 5,
    nodeEnvironment = 6,
    nodeChain = 7,
    nodeDummy = 8,
    nodeToneMap = 9,
    nodeMix = 10,
    nodePostProcess = 11,
    nodeFromMeshTagName = 12,
    nodeWire = 13,
    nodeLowLevel = 14,
    nodeVisibilityFlags = 15,
    nodeColorFilter = 16,
    nodeGiDesaturate = 17,
};

// Words of the tone-mapper table whose node kind differs from the word's id.
enum ToneWord { toneDesaturate = 10, toneReverse = 11, toneGammaAlpha = 12, toneVGammaAlpha = 13 };

const char* const shaderNodeRequired = "ShaderNode required";
const char* const toneMapperRequired = "Tonemaper required";

void help(VornScriptParser& p, const char* text) {
    p.storeMeta(ParserInterface::metaDescription, text);
}

MShaderNode* node(VornScriptParser& p, const char* name, const char* message = shaderNodeRequired) {
    MShaderNode* n = gettptr<MShaderNode>(p, message);
    if (name) p.storeMeta(ParserInterface::metaName, name);
    return n;
}

float number(VornScriptParser& p, const char* name, const char* hint = nullptr) {
    float v = static_cast<float>(p.get_double());
    p.storeMeta(ParserInterface::metaName, name);
    if (hint) p.storeMeta(ParserInterface::metaTypeHint, hint);
    return v;
}

template <class T, class... A> MShaderNode* make(VornScriptParser& p, A&&... args) {
    if (!p.executing()) return nullptr;
    MShaderNode* n = new (std::nothrow) T(args...);
    if (!n) p.throwError(ParseError::NoMemory);
    return n;
}

// The nodes of the section just read, stored in order through put(i, node); an entry that holds
// no node fails the statement. The count read, or -1 when the section cannot become a node.
int sectionCount(VornScriptParser& p, size_t n) {
    if (n > static_cast<size_t>(MChain::maxInputs)) {
        if (p.executing()) p.throwError("Too many shader nodes");
        return -1;
    }
    return static_cast<int>(n);
}

MShaderNode* sectionNode(VornScriptParser& p, size_t i) {
    typepointer<MShaderNode> n;
    ScriptSymbolCore* core = p.symbolCores.items[i];
    if (!core || !core->get(n) || !n.get()) {
        p.throwError(ParseError::TypeMismatch);
        return nullptr;
    }
    return n.get();
}

MShaderNode* chain(VornScriptParser& p) {
    help(p, "Chain of shaders applied one after another");
    int n = sectionCount(p, p.getSymbolsVarlen(0));
    if (n < 0 || !p.executing()) return nullptr;
    MChain* c = new (std::nothrow) MChain(n);
    if (!c) {
        p.throwError(ParseError::NoMemory);
        return nullptr;
    }
    for (int i = 0; i < n && p.ok(); ++i)
        c->setChain(i, sectionNode(p, static_cast<size_t>(i)));
    return c;
}

MShaderNode* mix(VornScriptParser& p) {
    help(p, "Creates weighted mix (blend) of shaders");
    int n = sectionCount(p, p.getSymbolsVarlen(0));
    size_t w = p.notLineEnd() ? p.getColorsVarlen() : 0;
    if (n < 0 || !p.executing()) return nullptr;
    if (w > static_cast<size_t>(n)) {
        p.throwError("There is more weights than shaders");
        return nullptr;
    }
    // Shaders beyond the weights share what the weights leave of 1, per channel.
    rgba rest(1.0f, 1.0f, 1.0f, 1.0f);
    rgba* weights = w ? new (std::nothrow) rgba[w] : nullptr;
    if (w && !weights) {
        p.throwError(ParseError::NoMemory);
        return nullptr;
    }
    for (size_t i = 0; i < w && p.ok(); ++i) {
        Vorn::Vector const& v = p.vectors.items[i];
        if (v.len != 1 && v.len != 3 && v.len != 4) {
            p.throwError("Vector of length 1, 3 or 4 required");
            break;
        }
        weights[i] = p.vecToRgba(v, 1.0f);
        rest.r -= weights[i].r;
        rest.g -= weights[i].g;
        rest.b -= weights[i].b;
    }
    rest = rgba(rest.r > 0 ? rest.r : 0.0f, rest.g > 0 ? rest.g : 0.0f, rest.b > 0 ? rest.b : 0.0f, 1.0f);
    MMix* m = p.ok() ? new (std::nothrow) MMix(n) : nullptr;
    if (p.ok() && !m) p.throwError(ParseError::NoMemory);
    for (int i = 0; m && i < n && p.ok(); ++i)
        m->setChain(i, sectionNode(p, static_cast<size_t>(i)),
                    static_cast<size_t>(i) < w ? weights[i] : rest);
    delete[] weights;
    return m;
}

MShaderNode* extractAlpha(VornScriptParser& p) {
    help(p,
         "Filter that uses texture alpha channel as texture value (useful for reflection/transparency maps) "
         "with optional alpha range change");
    MShaderNode* in = node(p, "node");
    OptionalArgs more(p);
    float start = more.number("rangeStart", 0.0f, "0");
    // The range is a pair: a start brings its stop.
    float stop = more.given() ? static_cast<float>(p.get_double()) : 1.0f;
    more.describe("rangeStop", "1");
    float alphaDefault = more.number("alphaDefault", stop, "1");
    return make<MExtractAlpha>(p, in, start, stop, alphaDefault);
}

void describeVisibilityFlags(VornScriptParser& p) {
    static const settings_args::FlagLine flags[] = {{"UnseenByRays", 0x1, ""},
                                                    {"UnseenByCamera", 0x2, ""},
                                                    {"UnseenByGi", 0x4, ""},
                                                    {"UnseenByPhotons", 0x8, ""}};
    settings_args::describeFlags(p, "Filter that allows to hide/show object depending following flags:\n",
                                 flags, 4, 10, 7, nullptr);
}

MShaderNode* fromMeshTag(VornScriptParser& p, bool byName) {
    MeshExt* mesh = nullptr;
    unsigned long index = 0;
    if (!readMeshTag(p, byName, mesh, index)) return nullptr;
    return mesh->tag(index)->material.get();
}

// Makes the node of the kind; nodes of other symbols (the tag's, a "shader" background) come back
// as they are and are marked as not made here.
MShaderNode* readNode(VornScriptParser& p, int kind, bool& made) {
    SceneContentParsers& readers = *sceneContentParsers();
    made = true;
    switch (kind) {
    case nodeFromMeshTag:
    case nodeFromMeshTagName:
        made = false;
        return fromMeshTag(p, kind == nodeFromMeshTagName);
    case nodeTwoSided: {
        MShaderNode* front = node(p, "front");
        MShaderNode* back = node(p, "back");
        return make<MTwoSide>(p, front, back);
    }
    case nodeToneMapFilter: {
        help(p, "Tone maps given shader node");
        MShaderNode* in = node(p, "node");
        MShaderNode* filter = node(p, "filter", toneMapperRequired);
        return make<MFilterToneMap>(p, in, filter);
    }
    case nodeBackground:
    case nodeEnvironment: {
        // The "shader" kinds hand back another symbol's node, which this one must not delete.
        MShaderNode* n = kind == nodeBackground ? readers.parseBackground(p) : readers.parseEnvironment(p);
        made = n && n->getUseCount() == 0;
        return n;
    }
    case nodeExtractAlpha:
        return extractAlpha(p);
    case nodeChain:
        return chain(p);
    case nodeDummy:
        help(p, "Dummy shader node. It does nothing");
        return make<MDummy>(p);
    case nodeToneMap:
        help(p, "Creates new tone mapper object");
        return readers.parseToneMapper(p);
    case nodeMix:
        return mix(p);
    case nodePostProcess: {
        help(p, "Creates image post processing shader node");
        MShaderNode* n = readers.parsePosts(p);
        made = n && n->getUseCount() == 0;
        return n;
    }
    case nodeWire:
        help(p, "Wireframe shader");
        return make<MWire>(p);
    case nodeLowLevel: {
        help(p, "Creates link to low level shading object");
        SymbolName name;
        p.getInitName(name);
        return make<MBypassLowLevel>(p, name.get(), p.currentHolder());
    }
    case nodeVisibilityFlags: {
        describeVisibilityFlags(p);
        MShaderNode* in = node(p, nullptr);
        double flags = p.get_double();
        p.storeMeta(ParserInterface::metaName, "flags");
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        return make<MVisibilityFlags>(p, in, truncateToInt(flags));
    }
    case nodeColorFilter: {
        help(p, "Color filter node");
        MShaderNode* in = node(p, nullptr);
        rgb c = p.get_rgb();
        p.storeMeta(ParserInterface::metaName, "color");
        return make<MFilterColor>(p, in, c);
    }
    case nodeGiDesaturate: {
        help(p, "Color bleeding limiter");
        MShaderNode* in = node(p, nullptr);
        float desaturate = number(p, "desaturate");
        OptionalArgs more(p);
        float multiplier = more.number("multiplier", 1.0f, "1");
        float limit = more.number("dynamicRangeLimit", 0.0f, "0");
        return make<MGIDesaturate>(p, in, desaturate, multiplier, limit > 0.0f ? limit : FLT_MAX);
    }
    default:
        made = false;
        return nullptr;
    }
}

} // namespace

int parseShaderNode(VornScriptParser& p) {
    help(p, "Creates new shader node object.");
    SymbolName name;
    p.getInitName(name);
    int kind = p.get_enum(p.tokens().s_shaderNodes);
    bool made = false;
    MShaderNode* n = readNode(p, kind, made);
    // Nothing refers to a new node yet, but its inputs may already be as deep as a graph goes.
    char const* why = p.executing() && made ? shaderGraphProblem(n) : nullptr;
    if (why) p.throwError(why);
    if (!p.executing() || why) {
        if (made) delete n;
        return VornScriptParser::resultDone;
    }
    // A tag without a shader declares the name without a value: a later use of it fails.
    p.replace_symbol(nullptr, name, new ScriptSymbol(n ? new sl_shaderNode(n) : nullptr));
    return VornScriptParser::resultDone;
}

MShaderNode* SceneContentCommands::parseToneMapper(VornScriptParser& p) {
    int word = p.get_enum(p.tokens().s_tone_mappers);
    MToneMapDescription d;
    switch (word) {
    case MToneMapDescription::kindGamma:
    case MToneMapDescription::kindExponential:
    case MToneMapDescription::kindVGamma:
    case MToneMapDescription::kindVExponential:
        d.b = number(p, "parameter");
        d.a = OptionalArgs(p).number("exposure", 1.0f, "1");
        d.kind = word;
        break;
    case MToneMapDescription::kindLimitDr:
    case MToneMapDescription::kindVLimitDr:
        d.a = number(p, "limit");
        d.kind = word;
        break;
    case toneDesaturate:
        help(p, "Color saturation reduction tone mapper");
        d.b = static_cast<float>(p.get_double());
        d.kind = MToneMapDescription::kindDesaturate;
        break;
    case toneReverse: {
        help(p, "Creates reverse tone mapper to given one if possible");
        MShaderNode* inner = gettptr<MShaderNode>(p, toneMapperRequired);
        return make<MToneMapperReverse>(p, inner);
    }
    case toneGammaAlpha:
    case toneVGammaAlpha:
        help(p, word == toneGammaAlpha ? "RGB+A gamma correction" : "RGB brightness +A  gamma correction");
        d.b = number(p, "RGB_gamma");
        d.a = number(p, "A_gamma");
        d.kind = word == toneGammaAlpha ? MToneMapDescription::kindGammaAlpha
                                        : MToneMapDescription::kindVGammaAlpha;
        break;
    default:
        if (word <= 0) return nullptr;
        d.kind = word;
        break;
    }
    return make<MToneMapperSingle>(p, d);
}

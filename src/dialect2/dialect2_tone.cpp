// The 2.x tone mappers and post-processors: the one-parameter curves, their inverses, blends of
// two nodes and named nodes, each chained onto the scene's ray tone mapper, the interpreter's
// input tone mapper or a named node; the desaturating post-processor chained after the scene's.
#include <cmath>
#include <cstring>

#include "dialect2/dialect2_interpreter.h"
#include "dialect2/dialect2_keywords.h"
#include "commands/symbol_creation.h"
#include "instance/vorn_script_parser.h"
#include "render/post_processors.h"
#include "render/scene.h"
#include "script/symbol_objects.h"
#include "shading/combining_nodes.h"
#include "shading/tone_mapper_nodes.h"

namespace {

// The words parseToneMapper accepts after the optional reverse, ended by the null. The enum below
// numbers them from one in this order, so a word inserted here needs its enumerator at the same
// place.
const char* const toneMapperTable[] = {"linear",         "gamma_exposure", "exp_exposure", "v_gamma_exposure",
                                       "v_exp_exposure", "limitdr",        "v_limitdr",    "name",
                                       "blend",          "desaturate",     nullptr};
// The values from toneGamma to toneVLimitDr go unchanged into MToneMapDescription::kind through
// single, so they must also agree with the kinds of that class, not only with the table above.
enum {
    toneLinear = 1,
    toneGamma,
    toneExponential,
    toneVGamma,
    toneVExponential,
    toneLimitDr,
    toneVLimitDr,
    toneName,
    toneBlend,
    toneDesaturate
};

const char* const postsTable[] = {
    "filter5",       "filter3", "add",        "dof",        "glow",       "erode",        "gblur2",
    "gblur",         "autoexp", "mult",       "gamma",      "desaturate", "histogramfix", "savez",
    "bitmapoverlay", "ca",      "tonemapper", "savenormal", "saveimage",  "stereogram",   nullptr};
// The one-based place of desaturate in postsTable; a word put before it moves this number too.
enum { postDesaturate = 12 };

// w2PostProcess and w2LimitDr are named with the ids the interpreter dispatches on.
enum Group123 { w2ToneMapper = 111, w2InputToneMapper = 202, w2ToneMapDefine = 238 };
// The ids are checked against the command words while compiling, so a renumbered command table
// breaks the build instead of sending a command to the wrong case.
static_assert(w2::isCommand(w2ToneMapper, "tonemapper"), "w2ToneMapper");
static_assert(w2::isCommand(w2InputToneMapper, "inputtonemapper"), "w2InputToneMapper");
static_assert(w2::isCommand(w2ToneMapDefine, "tonemapdefine"), "w2ToneMapDefine");

// Puts the exposure (or the limit of the limitdr curves) in a and the curve's own parameter in b.
// No use is counted here: the node has no holder until a caller installs it.
MShaderNode* single(int kind, float exposure, float parameter) {
    MToneMapDescription d;
    d.kind = kind;
    d.a = exposure;
    d.b = parameter;
    return new MToneMapperSingle(d);
}

// The earlier node goes in slot 0 and the new one in slot 1, so adding C after A and B gives a
// chain of (A, B) followed by C. A null node leaves the earlier one as it was.
MShaderNode* chainedShaderNode(MShaderNode* previous, MShaderNode* node) {
    if (!node) return previous;
    // The do-nothing node a scene starts with answers that it did no work, which would stop a
    // chain before the new node: the new node takes its place instead.
    if (!previous || previous->isMDummy()) return node;
    MChain* chain = new MChain(2);
    chain->setChain(0, previous);
    chain->setChain(1, node);
    return chain;
}

// Differs from chainedShaderNode only in letting the new node replace a linear one. The null test
// on the earlier node has to stay ahead of the linear test, which calls through it.
MShaderNode* chainedToneMapper(MShaderNode* previous, MShaderNode* node) {
    if (!node) return previous;
    // A linear tone mapper before the new one does nothing: the new one takes its place.
    if (previous && !previous->isLinearToneMapper()) return chainedShaderNode(previous, node);
    return node;
}

} // namespace

// Reads "[reverse] kind arguments". The numbers are read whether or not the script is executing,
// so the parser ends at the same place either way; nodes are made only while executing. Callers
// must therefore take null as "nothing to install".
MShaderNode* scene_parser::parseToneMapper() {
    VornScriptParser& p = *vsp;
    argumentSeparator();
    bool reverse = false;
    // The word is looked at first and taken only when it matches; otherwise it is still there for
    // getenum to read as the kind.
    if (std::strcmp(readWord(false), "reverse") == 0) {
        readWord(true);
        reverse = true;
    }
    int kind = getenum(toneMapperTable);
    MShaderNode* node = nullptr;
    switch (kind) {
    case toneGamma:
    case toneExponential:
    case toneVGamma:
    case toneVExponential: {
        // The script gives the curve parameter before the exposure, the reverse of the order
        // single takes: "gamma_exposure 2.2 1.5" ends as b = 2.2 and a = 1.5.
        float parameter = static_cast<float>(number());
        float exposure = static_cast<float>(number());
        if (p.executing()) node = single(kind, exposure, parameter);
        break;
    }
    case toneLimitDr:
    case toneVLimitDr: {
        float limit = static_cast<float>(number());
        if (p.executing()) node = single(kind, limit, 1.0f);
        break;
    }
    case toneDesaturate: {
        float amount = static_cast<float>(number());
        // Desaturate passes the node class's own constant, not the table position as the curves
        // above do; the exposure stays neutral at 1.
        if (p.executing()) node = single(MToneMapDescription::kindDesaturate, 1.0f, amount);
        break;
    }
    case toneName:
        argumentSeparator();
        node = gettptr<MShaderNode>(p, "ShaderNode required");
        // The lookup runs first so that its argument is consumed, then its result is dropped when
        // nothing executes.
        if (!p.executing()) node = nullptr;
        break;
    case toneBlend: {
        float n = static_cast<float>(number());
        argumentSeparator();
        MShaderNode* first = gettptr<MShaderNode>(p, "ShaderNode required");
        argumentSeparator();
        MShaderNode* second = first ? gettptr<MShaderNode>(p, "ShaderNode required") : nullptr;
        if (!p.executing() || !first || !second) break;
        MMix* mix = new MMix(2);
        // The weights add up to one: n = 0.25 mixes a quarter of the first node with three
        // quarters of the second. n is not clamped, so 1.5 gives 1.5 and -0.5.
        mix->setChain(0, first, rgba(n, n, n, 1.0f));
        mix->setChain(1, second, rgba(1.0f - n, 1.0f - n, 1.0f - n, 1.0f));
        node = mix;
        break;
    }
    default:
        printLine("**! Tonemapper not supported");
        skipLine();
        return nullptr;
    }
    // The inverse wraps the finished node, so a blend is inverted as a whole and a named node is
    // not itself changed.
    if (reverse && node) return new MToneMapperReverse(node);
    return node;
}

MShaderNode* scene_parser::parsePosts() {
    VornScriptParser& p = *vsp;
    argumentSeparator();
    int const kind = getenum(postsTable);
    if (kind != postDesaturate) {
        // The post-processor's arguments would read as further words (a number as an unknown
        // command): the rest of the line is skipped, as an unsupported tone mapper's is.
        t_string text("**! W2 postprocessor ");
        // getenum counts from one, so kind 2 is postsTable[1], "filter3"; without a positive kind
        // there is no table word to quote.
        if (kind > 0) {
            text += "'";
            text += postsTable[kind - 1];
            text += "' ";
        }
        text += "not supported (only desaturate): the rest of the line is skipped";
        printLine(text.c_str());
        skipLine();
        return nullptr;
    }
    float amount = static_cast<float>(number());
    return p.executing() ? new p_desaturate(amount) : nullptr;
}

// True means the id is one of the five handled here, even when nothing was installed because the
// arguments were refused or the script is not executing.
bool scene_parser::cmdToneMapping(int id) {
    VornScriptParser& p = *vsp;
    switch (id) {
    case w2PostProcess: {
        MShaderNode* node = parsePosts();
        if (node && p.executing())
            p.sc().setPostProcessor(chainedShaderNode(p.sc().postProcessorNode(), node));
        return true;
    }
    case w2LimitDr: {
        // The sign is dropped, so -2 limits just as 2 does.
        float limit = std::fabs(static_cast<float>(number()));
        if (p.executing())
            p.sc().setRayToneMapper(chainedToneMapper(p.sc().rayToneMapperNode(),
                                                      single(MToneMapDescription::kindLimitDr, limit, 1.0f)));
        return true;
    }
    case w2ToneMapper: {
        MShaderNode* node = parseToneMapper();
        if (node && p.executing())
            p.sc().setRayToneMapper(chainedToneMapper(p.sc().rayToneMapperNode(), node));
        return true;
    }
    case w2InputToneMapper: {
        MShaderNode* node = parseToneMapper();
        if (!node || !p.executing()) return true;
        MShaderNode* next = chainedToneMapper(inputToneMapper_, node);
        // The use is added before the old one is dropped because next may be the old node itself
        // or a chain built over it; the other order could delete a node that is still needed.
        next->addUse();
        if (inputToneMapper_) inputToneMapper_->dropUse();
        inputToneMapper_ = next;
        return true;
    }
    case w2ToneMapDefine: {
        SymbolName name;
        getInitName(name);
        sl_shaderNode* symbol = p.executing() ? findOrInitSymbol<sl_shaderNode>(name.get()) : nullptr;
        MShaderNode* node = parseToneMapper();
        if (!symbol || !node || !p.executing()) return true;
        // Defining the same name again extends it: the new tone mapper is chained after the one
        // the symbol holds, or replaces it if that one is linear.
        symbol->node.set(chainedToneMapper(symbol->node.get(), node));
        return true;
    }
    default:
        return false;
    }
}

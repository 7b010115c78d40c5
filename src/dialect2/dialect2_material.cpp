// The 2.x material command: one attribute of a named standard surface a statement, created with
// the 2.x default of transparency not affecting the other layers.
#include <cstdlib>
#include <cstring>

#include "dialect2/dialect2_interpreter.h"
#include "dialect2/dialect2_keywords.h"
#include "commands/symbol_creation.h"
#include "instance/vorn_script_parser.h"
#include "script/symbol_objects.h"
#include "shading/standard_surface_node.h"

namespace {

// An attribute's id is its place here plus one: "diffuse" is 1, "bumpdepth" 9,
// "transparency_affects" 31. The empty strings hold the places of ids 8 and 17, which have no word
// and can be given by number alone, so removing one would shift the ids after it. The null pointer
// ends the search loop in cmdMaterial.
const char* const materialAttributes[] = {"diffuse",
                                          "addsurface",
                                          "light",
                                          "fresnel",
                                          "translucency",
                                          "passivelem",
                                          "ior",
                                          "",
                                          "bumpdepth",
                                          "forcecolor",
                                          "nocastshadow",
                                          "light_group",
                                          "color",
                                          "color_g",
                                          "color_b",
                                          "transparency",
                                          "",
                                          "edgedetectslot",
                                          "diffuse_mode",
                                          "reflection",
                                          "reflection_blur",
                                          "refraction_blur",
                                          "blur_rays",
                                          "blur_max_rays",
                                          "blur_tolerance",
                                          "flags",
                                          "specularity",
                                          "glossiness",
                                          "reflection_blur_lights",
                                          "texture",
                                          "transparency_affects",
                                          nullptr};
// The ids that cmdMaterial handles in a case of their own; they must agree with the places in
// materialAttributes and with the zeros in valueOf.
enum {
    // Sizes valueOf and bounds the lookup in it, so it has to equal the number of entries before
    // the null pointer.
    attrCount = 31,
    addSurface = 2,
    noCastShadow = 11,
    colour = 13,
    blurRays = 23,
    flagsAttr = 26,
    texture = 30
};

// The surface value each 2.x attribute writes (0: read and dropped; the ones with their own
// handling are 0 here too).
const int valueOf[attrCount] = {MStandardSurface::attrDiffuse,
                                0,
                                MStandardSurface::attrLight,
                                MStandardSurface::attrFresnel,
                                MStandardSurface::attrTranslucency,
                                0,
                                MStandardSurface::attrIor,
                                0,
                                MStandardSurface::attrBumpDepth,
                                MStandardSurface::attrForceColor,
                                0,
                                MStandardSurface::attrLightGroup,
                                0,
                                MStandardSurface::attrColor + 1,
                                MStandardSurface::attrColor + 2,
                                MStandardSurface::attrTransparency,
                                0,
                                MStandardSurface::attrEdgeDetectSlot,
                                MStandardSurface::attrDiffuseModel,
                                MStandardSurface::attrReflection,
                                MStandardSurface::attrReflectionBlur,
                                MStandardSurface::attrRefractionBlur,
                                0,
                                MStandardSurface::attrBlurMaxRays,
                                MStandardSurface::attrBlurTolerance,
                                0,
                                MStandardSurface::attrSpecularity,
                                MStandardSurface::attrGlossiness,
                                MStandardSurface::attrReflectionBlurLights,
                                0,
                                MStandardSurface::attrTransparencyAffects};

// The place getenum finds, counted from 1, goes to setInput unchanged as the input number, so the
// order here is part of the surface's interface: "color" is input 1 and "bump" input 8.
const char* const textureChannels[] = {"color",      "diffuse",     "translucency", "transparency", "light",
                                       "reflection", "specularity", "bump",         nullptr};

// A number as the surface keeps it: rounded to single precision.
double single(double v) {
    return static_cast<double>(static_cast<float>(v));
}

} // namespace

// Reads the surface name, the attribute and then that attribute's arguments. In a block that is
// parsed but not executed the surface stays null while the arguments are still read, so the parser
// ends up at the same place either way.
void scene_parser::cmdMaterial() {
    VornScriptParser& p = *vsp;
    SymbolName name;
    getInitName(name);
    sl_shaderNode* symbol = p.executing() ? findOrInitSymbol<sl_shaderNode>(name.get()) : nullptr;
    MStandardSurface* surface = nullptr;
    if (symbol) {
        MShaderNode* node = symbol->node.get();
        // A node of another kind under this name counts as no standard surface and is replaced
        // below by a new one.
        if (node && node->isMSurface()) surface = node->isMStandardSurface();
        if (!surface) {
            surface = new MStandardSurface;
            // Written when the surface is made and not on later statements, so a value given
            // through attribute 31 is kept.
            surface->setValue(MStandardSurface::attrTransparencyAffects, 0.0);
            surface->name = name.get();
            symbol->node.set(surface);
        }
    }
    // The attribute by word, else by its number.
    argumentSeparator();
    const char* word = readWord(true);
    int id = 0;
    // Empty table entries are skipped because an empty word would otherwise match them and come
    // out as id 17.
    for (int i = 0; materialAttributes[i]; ++i)
        if (*materialAttributes[i] && std::strcmp(materialAttributes[i], word) == 0) id = i + 1;
    if (!id) {
        char* end = nullptr;
        long code = std::strtol(word, &end, 10);
        // The whole word has to be a number: "12x" stops at the x and is refused. The empty word
        // needs its own test, since strtol leaves end at the terminator there as it does after a
        // full number.
        if (!*word || !end || *end) {
            if (p.executing()) p.throwError("unk_command");
            return;
        }
        // Clamping keeps the id positive and within int. 0 and -5 become 1, which is "diffuse";
        // 5000 becomes 1000, which is above attrCount, so the default case reads its number and
        // drops it.
        id = code < 1 ? 1 : (code > 1000 ? 1000 : static_cast<int>(code));
    }
    // Writes one surface value in single precision. It does nothing without a surface or outside
    // execution, and turns a refusal by setValue into a script error.
    auto set = [&](int value, double v) {
        if (surface && p.executing() && !surface->setValue(value, single(v)))
            p.throwError("Material value out of range");
    };
    switch (id) {
    case addSurface:
        printLine("**! Direct 'addsurface' not supported (yet)");
        return;
    case noCastShadow: {
        // The argument is read before the early return, so a block that is not executed still
        // consumes it.
        int on = integer();
        if (!surface || !p.executing()) return;
        // The flags are kept as a number among the surface values, so one bit is changed by
        // reading them all, altering it and writing the result back.
        int f = static_cast<int>(surface->value(MStandardSurface::attrFlags));
        f = on ? f | MStandardSurface::matNoCastShadow : f & ~MStandardSurface::matNoCastShadow;
        set(MStandardSurface::attrFlags, f);
        return;
    }
    case colour: {
        // Separate initialisers run from left to right, which ties r, g and b to the order in the
        // script; calls placed in one argument list would have no such order. Ids 14 and 15 change
        // green or blue alone through valueOf.
        double r = number(), g = number(), b = number();
        set(MStandardSurface::attrColor, r);
        set(MStandardSurface::attrColor + 1, g);
        set(MStandardSurface::attrColor + 2, b);
        return;
    }
    case blurRays: {
        double a = number(), b = number(), c = number();
        // The bit is cleared along with the notice, so later statements stay quiet unless
        // something sets it again.
        if (warnOnce.get(w2BlurNoticeBit)) {
            warnOnce.clearBit(w2BlurNoticeBit);
            printLine("**! Blurring settings are changed in W3, resulting better quality with lower values. "
                      "Using W2 "
                      "values gives too many samples and lower rendering performance.");
        }
        set(MStandardSurface::attrBlurRays, a);
        set(MStandardSurface::attrBlurRays + 1, b);
        set(MStandardSurface::attrBlurRays + 2, c);
        return;
    }
    case flagsAttr: {
        int n = integer();
        if (!surface || !p.executing()) return;
        int old = static_cast<int>(surface->value(MStandardSurface::attrFlags));
        // Bits already stored remain set alongside the new ones, except the no-cast-shadow bit,
        // which lasts only if n contains it.
        int f = n | (old & ~MStandardSurface::matNoCastShadow);
        // Bits 2 to 5 of the 2.x flags are moved into the separate back side value and masked out
        // of the stored flags. With n = 5 and nothing stored before, bit 2 gives a back side value
        // of 8 and the flags keep 1.
        int back = ((f & 4) ? 8 : 0) | ((f & 0x20) ? 4 : 0) | ((f & 8) ? 3 : 0) | ((f & 0x10) ? 63 : 0);
        set(MStandardSurface::attrFlags, f & ~0x3c);
        set(MStandardSurface::attrBackSideFlags, back);
        return;
    }
    case texture: {
        argumentSeparator();
        int channel = getenum(textureChannels);
        // getenum gives 0 for a word not in the table, so 0 can never reach setInput as a channel.
        if (!channel) {
            if (p.executing()) p.throwError("unk_command");
            return;
        }
        argumentSeparator();
        ScriptSymbolCore* core = p.gs();
        typepointer<MShaderNode> node;
        if (!core || !p.executing()) return;
        // The name exists but does not hold a shader node; this is reported as a message and the
        // script goes on.
        if (!core->get(node) || !node.get()) {
            printLine("**! Direct 'texture' not supported (yet)");
            return;
        }
        if (!surface) return;
        // The link is checked before it is made: a returned text is the reason for refusal, and
        // the surface's inputs are then left as they were.
        if (char const* why = shaderGraphLinkProblem(surface, node.get())) {
            p.throwError(why);
            return;
        }
        surface->setInput(channel, node.get());
        return;
    }
    default: {
        // The number is read even for ids that store nothing, so it is not left over for the next
        // statement. The bound is tested before valueOf is indexed, which is what keeps an id such
        // as 1000 out of the array.
        double v = number();
        if (id <= attrCount && valueOf[id - 1]) set(valueOf[id - 1], v);
        return;
    }
    }
}

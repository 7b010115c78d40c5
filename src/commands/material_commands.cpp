// The material commands: `material` (also "metaSurface") declares a standard surface node, new
// with its defaults or taken from a polygon tag of a mesh; `materialSet` changes one attribute or
// one input slot of such a node. Material symbols live in the script's symbol stack, not in an
// object group: the node is use counted and compiled per group only when a surface uses it.
#include "commands/material_commands.h"
#include "commands/settings_readers.h"

#include <cmath>
#include <new>

#include "commands/scene_content_commands.h"
#include "core/t_string.h"
#include "commands/sett_arguments.h"
#include "commands/symbol_creation.h"
#include "instance/vorn_script_parser.h"
#include "mesh/mesh_ext.h"
#include "script/script_symbol.h"
#include "script/script_tokens.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"
#include "shading/standard_surface_node.h"

namespace {

// These values are compared with what get_enum returns for the s_materials table, so they must
// keep to that table's numbering.
enum MaterialKind { fromMeshTag = 1, fromMeshTagName = 2 };
// The id get_enum gives for the attribute that sets an input slot. It has its own case in
// parseMaterialSet because a slot word and an optional node follow it, not a number.
enum { attrTexture = 34 };

using settings_args::FlagLine;

// These rows feed the help text. The statement itself takes the flags as one number, the sum of
// the values wanted: 1536 is 0x200 + 0x400, so unseenByCam and unseenByRays.
const FlagLine materialFlags[] = {
    {"needUv", 0x20000, ""},
    {"usesSurfaceIds", 0x80, ""},
    {"notCausesCaustics", 0x100, ""},
    {"unseenByCam", 0x200, ""},
    {"unseenByRays", 0x400, ""},
    {"unseenByGi", 0x800, ""},
    {"noFgReflections", 0x1000, ""},
    {"noFgRefractions", 0x2000, ""},
    {"noCastShadow", 0x4000, ""},
    {"noSideCheckShadow", 0x8000, ""},
    {"unseenByPhotons", 0x40000, ""},
    {"diffuseNoColor", 0x80000, ""},
    {"translucencyNoColor", 0x100000, ""},
    {"lemNoColor", 0x200000, ""},
};

// Single bits that add up in the same way: 5 stands for diffuse and specularity.
const FlagLine transparencyFlags[] = {
    {"diffuse", 0x1, ""}, {"translucency", 0x2, ""}, {"specularity", 0x4, ""}, {"reflection", 0x8, ""}};

const FlagLine backSideFlags[] = {
    {"doubleSidedDiffuse", 0x1, ""},
    {"doubleSidedTranslucency", 0x2, ""},
    {"doubleSidedSpecularity", 0x4, ""},
    {"doubleSidedReflection", 0x8, ""},
    {"doubleSidedLight", 0x10, ""},
    {"doubleSidedFlipNormal", 0x20,
     "Flip back side normals, so shading is symetrical on front and back side of material."},
    {"singleSidedGeometry", 0x10000, "Force single sided geometry"},
    {"doubleSidedGeometry", 0x20000,
     "Force double sided geometry. If no 'single' nor 'double' sided flag is set. Sideness is choosen "
     "automatically. This flags can be overriden by polygon flags.\n"},
};

// The longest name in the three tables, doubleSidedTranslucency, has 23 letters and so fits the
// name column.
constexpr size_t flagNameWidth = 25, flagValueWidth = 7;

// Taking the table by reference lets the compiler deduce N, so a row can be added to a table
// without a count to keep in step.
template <size_t N>
void describeFlagTable(VornScriptParser& p, const char* heading, const FlagLine (&lines)[N]) {
    settings_args::describeFlags(p, heading, lines, N, flagNameWidth, flagValueWidth, nullptr);
}

// Records the help of an attribute read as one number (only while the reference is produced).
void describeAttribute(VornScriptParser& p, int id) {
    // Attributes that need no more than their name in the reference fall through to the default.
    // parseMaterialSet calls this before it reads the value, so the description is stored ahead of
    // the argument's name.
    switch (id) {
    case MStandardSurface::attrDiffuse:
        p.storeMeta(ParserInterface::metaDescription,
                    "Amount of diffuse reflection. A new material has 0.8 (80%)");
        break;
    case MStandardSurface::attrDiffuseModel:
        p.storeMeta(ParserInterface::metaDescription,
                    "Diffuse shading model (also global illumination model). Overrides global setting and "
                    "allows to change diffuse model per material.\nsee:\nmeshesOptions diffuseModel");
        break;
    case MStandardSurface::attrFlags:
        describeFlagTable(p, "Material flags. Meaning of flags:\n", materialFlags);
        break;
    case MStandardSurface::attrTransparencyAffects:
        describeFlagTable(
            p,
            "Transparency mode flags. When flag is cleared transparency is additive and does not "
            "affect diffuse,translucency,specularity and reflection. When flag is set, affected "
            "property is scaled down by (1-transparency), so total light reflected from material "
            "will not exceed 1 (100%). Flags are:\n",
            transparencyFlags);
        break;
    case MStandardSurface::attrBackSideFlags:
        describeFlagTable(p, "Polygon back side material behaviour flags, Flags meaning:\n", backSideFlags);
        break;
    default:
        break;
    }
}

// The value is read first, then its name and hint are stored. The other argument readers here keep
// the same order, and a new one should too.
double readNumber(VornScriptParser& p, const char* name, const char* hint = nullptr) {
    double v = p.get_double();
    p.storeMeta(ParserInterface::metaName, name);
    if (hint) p.storeMeta(ParserInterface::metaTypeHint, hint);
    return v;
}

// Stores the values; a value the node refuses (not a number, a ray count beyond what a hit may
// cast) fails the statement rather than being dropped silently.
void store(VornScriptParser& p, MStandardSurface& m, int id, const double* v, int count) {
    // The values go to consecutive ids starting at id: a colour stored at 11 fills 11 to 14 with
    // red, green, blue and alpha. The order of the array must therefore match the order of the
    // node's ids.
    for (int i = 0; i < count; ++i)
        if (!m.setValue(id + i, v[i])) {
            p.throwError("Material value out of range");
            return;
        }
}

} // namespace

// The text in what brings its own leading space: index 3 with " does not exist" gives "Tag 3 does
// not exist".
void tagError(VornScriptParser& p, unsigned long index, const char* what) {
    t_string number;
    number.uint_init(index);
    t_string message("Tag ");
    message += number.c_str();
    message += what;
    p.throwError(message.c_str());
}

// The mesh named by the statement and the tag index its kind selects; false (with an error
// when executing) when there is none.
bool readMeshTag(VornScriptParser& p, bool byName, MeshExt*& mesh, unsigned long& index) {
    // The mesh can be null here, but the tag argument is still read and named below. That way the
    // reference lists both arguments, and the mesh is not touched until the null check has passed.
    mesh = gettptr<MeshExt>(p, "Mesh required");
    p.storeMeta(ParserInterface::metaName, "m");
    index = 0;
    if (byName) {
        t_string name;
        p.get_stringable(name);
        p.storeMeta(ParserInterface::metaName, "polygonTagName");
        if (!p.executing() || !mesh) return false;
        // The largest index serves as the "not found" answer of findByName. A mesh without tag
        // storage gets the same value, so both cases end in one error message.
        const unsigned long missing = static_cast<unsigned long>(-1);
        index = mesh->tags ? mesh->tags->findByName(name.c_str(), missing) : missing;
        if (index == missing) {
            t_string message("Tag named '");
            message += name.c_str();
            message += "' does not exist";
            p.throwError(message.c_str());
            return false;
        }
    } else {
        // The number stays a double until it is known to fit an index. -5 and a value that is not
        // a number become 0, 1.7 is cut to 1, and 1.8e19 or more becomes the largest index, which
        // the count check below turns into an error.
        double v = readNumber(p, "polygonTag", "uint");
        if (!p.executing() || !mesh) return false;
        // Clamped at 0; beyond what an index holds no tag exists.
        index = !(v > 0) ? 0 : (v >= 1.8e19 ? static_cast<unsigned long>(-1) : static_cast<unsigned long>(v));
    }
    // The count is compared before the tag is fetched, so an index past the end and an empty entry
    // give the same error.
    Mesh::TagInfo* tag = index < mesh->tagCount() ? mesh->tag(index) : nullptr;
    if (!tag) {
        tagError(p, index, " does not exist");
        return false;
    }
    return true;
}

// The node comes from one of two places: a new standard surface when nothing follows the name, or
// the node of a mesh tag, which the symbol then shares with the mesh. The name is declared at the
// very end, so a statement that fails earlier leaves an existing symbol of that name alone.
int parseMaterial(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, "Creates new material object");
    SymbolName name;
    p.getInitName(name);
    MShaderNode* node = nullptr;
    // Tells who owns the node if the statement fails: a node made here must be deleted, while one
    // taken from a tag still belongs to the mesh.
    bool made = false;
    if (p.notLineEnd()) {
        int kind = p.get_enum(p.tokens().s_materials);
        if (kind == fromMeshTag || kind == fromMeshTagName) {
            MeshExt* mesh = nullptr;
            unsigned long index = 0;
            // A true result means that both the mesh and the tag at this index exist, so the tag
            // is used below without another check.
            if (readMeshTag(p, kind == fromMeshTagName, mesh, index)) {
                MShaderNode* tagNode = mesh->tag(index)->material.get();
                if (!tagNode) {
                    tagError(p, index, " has no shader");
                } else if (tagNode->isMSurface() && tagNode->isMStandardSurface()) {
                    node = tagNode;
                }
            }
        }
    } else if (p.executing()) {
        // Made only while executing, so describing the command creates nothing. The nothrow form
        // gives null when memory runs out, which becomes a script error instead of an exception.
        node = new (std::nothrow) MStandardSurface;
        if (!node) p.throwError(ParseError::NoMemory);
        made = node != nullptr;
    }
    // Reached while describing and after an error raised above, such as a tag without a shader.
    if (!p.executing()) {
        if (made) delete node;
        return VornScriptParser::resultDone;
    }
    // A tag whose node is no standard surface declares the name without a value: using it later
    // fails as a missing material.
    p.replace_symbol(nullptr, name, new ScriptSymbol(node ? new sl_shaderNode(node) : nullptr));
    return VornScriptParser::resultDone;
}

// Reads the target, then the attribute word, then the arguments that attribute calls for. The
// arguments are read even when there is no target, so that they can be described; the node is
// changed only while executing and with a target at hand.
int parseMaterialSet(VornScriptParser& p) {
    MSurface* surface = gettptr<MSurface>(p, "MetaSurface required");
    MStandardSurface* m = surface ? surface->isMStandardSurface() : nullptr;
    // A surface of another kind gets the same message as a symbol that holds no surface.
    if (surface && !m && p.executing()) p.throwError("MetaSurface required");
    int id = p.get_enum(p.tokens().s_mat_attribs);
    switch (id) {
    // Four values with alpha last; a single number such as 0.5 arrives as 0.5, 0.5, 0.5 with alpha
    // 1.
    case MStandardSurface::attrColor: {
        rgba c = p.get_rgba();
        p.storeMeta(ParserInterface::metaName, "t");
        const double v[4] = {c.r, c.g, c.b, c.a};
        if (p.executing() && m) store(p, *m, id, v, 4);
        break;
    }
    case MStandardSurface::attrAmbientOcclusionColor: {
        rgb c = p.get_rgb();
        p.storeMeta(ParserInterface::metaName, "t");
        const double v[3] = {c.r, c.g, c.b};
        if (p.executing() && m) store(p, *m, id, v, 3);
        break;
    }
    // Ray counts are cut to whole numbers, so 10.9 and 20.2 are stored as 10 and 20. The tolerance
    // is rounded to float precision before it is stored.
    case MStandardSurface::attrBlurRays: {
        double lo = readNumber(p, "minRays", _parse_subt_int);
        double hi = readNumber(p, "maxRays", _parse_subt_int);
        float tolerance = static_cast<float>(readNumber(p, "noiseTolerance"));
        const double v[3] = {std::trunc(lo), std::trunc(hi), tolerance};
        if (p.executing() && m) store(p, *m, id, v, 3);
        break;
    }
    case attrTexture: {
        int slot = p.get_enum(p.tokens().s_mat_textures);
        // Stays null when no node follows the slot word, and setInput then empties the slot.
        MShaderNode* node = nullptr;
        if (p.notLineEnd()) node = gettptr<MShaderNode>(p, "ShaderNode required");
        if (p.executing() && m && slot >= 1 && slot <= MStandardSurface::inputCount &&
            node != m->input(slot)) {
            // Asked before the slot is touched, so a refused link leaves the old input in place.
            if (char const* why = shaderGraphLinkProblem(m, node)) {
                p.throwError(why);
                break;
            }
            m->setInput(slot, node);
        }
        break;
    }
    default: {
        if (id < 1 || id > MStandardSurface::attributeCount) break;
        describeAttribute(p, id);
        // The model check below needs an int, and converting a double beyond the range of int is
        // undefined. Values from 1e9 up are therefore replaced by 999999999 before the check.
        double v = readNumber(p, "value");
        // A negative model leaves the choice to the mesh options; a code of no model shades black.
        if (id == MStandardSurface::attrDiffuseModel && v >= 0.0 &&
            !checkDiffuseModel(p, v < 1e9 ? static_cast<int>(v) : 999999999))
            break;
        if (p.executing() && m) store(p, *m, id, &v, 1);
        break;
    }
    }
    return VornScriptParser::resultDone;
}

// Both 102 and 103 lead to parseMaterial, so the two words for declaring a material behave alike.
// An id not listed here returns 0 with nothing read.
int SceneContentCommands::parseShaderCommand(VornScriptParser& p, int id) {
    switch (id) {
    case 24:
        return parseShaderNode(p);
    case 48:
        return parseMetaTextureSet(p);
    case 54:
        return parseMaterialSet(p);
    case 102:
    case 103:
        return parseMaterial(p);
    default:
        return 0;
    }
}

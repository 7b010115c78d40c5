// The 2.x mesh commands: meshes built polygon by polygon from vertex maps, mesh groups (arrays of
// meshes whose newest one the commands edit) and "objectset", which turns a mesh or a whole group
// into render objects of the current object group. They edit the same editable meshes as the
// current language's mesh commands, through the same checks.
#include <cstdint>

#include "commands/mesh_commands.h"
#include "dialect2/dialect2_interpreter.h"
#include "dialect2/dialect2_keywords.h"
#include "commands/group_attach_set.h"
#include "commands/symbol_creation.h"
#include "instance/vorn_script_parser.h"
#include "mesh/mesh_ext.h"
#include "mesh/mesh_symbol.h"
#include "mesh/os_mesh_add_info.h"
#include "mesh/vmap_links.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"
#include "script/value_symbols.h"

namespace {

enum MeshCommand {
    w2MeshPoints = 241,
    w2MeshPointNormals = 242,
    w2MeshAddPoly = 243,
    w2MeshTag = 244,
    w2MeshPolyNormals = 245,
    w2MeshAddPolyGroup = 246,
    w2MeshUvIndexShift = 252,
    w2MeshGroupAdd = 270,
};
static_assert(w2::isCommand(w2MeshPoints, "meshpoints"), "w2MeshPoints");
static_assert(w2::isCommand(w2MeshPointNormals, "meshpointnormals"), "w2MeshPointNormals");
static_assert(w2::isCommand(w2MeshAddPoly, "meshaddpoly"), "w2MeshAddPoly");
static_assert(w2::isCommand(w2MeshTag, "meshtag"), "w2MeshTag");
static_assert(w2::isCommand(w2MeshPolyNormals, "meshpolynormals"), "w2MeshPolyNormals");
static_assert(w2::isCommand(w2MeshAddPolyGroup, "meshaddpolygroup"), "w2MeshAddPolyGroup");
static_assert(w2::isCommand(w2MeshUvIndexShift, "meshuvindexshift"), "w2MeshUvIndexShift");
static_assert(w2::isCommand(w2MeshGroupAdd, "meshgroupadd"), "w2MeshGroupAdd");

const char* const meshTagWords[] = {"material", "surface",     "blend", "smoothing",
                                    "flags",    "metasurface", nullptr};
enum { tagMaterial = 1, tagSurface, tagBlend, tagSmoothing, tagFlags, tagMetaSurface };

enum { setMesh = 5, setMeshGroup = 6 };
static_assert(w2::namesWord(w2::s_obsts, setMesh, "mesh") &&
                  w2::namesWord(w2::s_obsts, setMeshGroup, "meshgroup"),
              "the object-set kinds");

// The corner count a polygon may have (its count field is 32 bits).
constexpr double polygonCornerLimit = 2147483647.0;

// The mesh a value holds (an element of a mesh group holds one too); null for another value.
MeshExt* meshOf(const datatype* value) {
    ScriptSymbolCore* core = value ? value->symbolcore() : nullptr;
    typepointer<MeshExt> mesh;
    return core && core->get(mesh) ? mesh.get() : nullptr;
}

// A count or index of the dialect: unsigned, a negative number (or NaN) counting as 0.
double unsignedNumber(double v) {
    return v > 0.0 ? v : 0.0;
}

} // namespace

MeshExt* scene_parser::getmesh() {
    VornScriptParser& p = *vsp;
    SymbolName name;
    getInitName(name);
    if (!p.executing()) return nullptr;
    ScriptSymbol* symbol = gss(name);
    if (!symbol) return nullptr;
    ScriptSymbolCore* core = symbol->core;
    MeshExt* mesh = nullptr;
    if (core && core->getType() == sstArray) {
        // A mesh group: the commands work on its newest mesh.
        const DtArray& group = static_cast<sl_array*>(core)->value;
        mesh = group.size() ? meshOf(group.at(group.size() - 1)) : nullptr;
    } else {
        mesh = meshOf(core);
    }
    if (!mesh) p.throwError(ParseError::TypeMismatch);
    return mesh;
}

bool scene_parser::cmdMesh(int id) {
    VornScriptParser& p = *vsp;
    switch (id) {
    case w2MeshPoints:
    case w2MeshPointNormals:
    case w2MeshPolyNormals: {
        MeshExt* mesh = getmesh();
        argumentSeparator();
        VmapLink map = p.getVertexMapLink(3);
        if (!p.executing() || !p.ok()) return true;
        if (!mesh) {
            p.throwError("imp_data_err");
            return true;
        }
        if (id == w2MeshPoints) {
            mesh->attachPointsVertexmap(map);
        } else {
            VmapVecLink normals;
            normals.set(map);
            mesh->attachNormalVertexmap(normals, id == w2MeshPolyNormals ? 1 : 0);
        }
        return true;
    }
    case w2MeshAddPoly:
    case w2MeshAddPolyGroup: {
        MeshExt* mesh = getmesh();
        const int group = id == w2MeshAddPolyGroup ? integer() : 0;
        const int tag = integer();
        const double count = unsignedNumber(number());
        // The corners are read one by one; a short line ends the reading with its error.
        if (count > polygonCornerLimit) {
            if (p.executing()) p.throwError("Polygon has too many points");
            return true;
        }
        p.numbers.clear();
        for (double k = 0; k < count && p.ok(); ++k)
            p.numbers.push(unsignedNumber(number()));
        if (!p.executing() || !p.ok() || !mesh) return true;
        int64_t tagIndex = 0;
        if (!meshTagNumber(p, tag, tagIndex)) return true;
        addMeshPolygon(p, mesh, tagIndex, p.numbers.items, p.numbers.count, group, 0);
        return true;
    }
    case w2MeshTag: {
        MeshExt* mesh = getmesh();
        const double index = unsignedNumber(number());
        argumentSeparator();
        const int word = getenum(meshTagWords);
        // The attribute's arguments are read before the slot is made: a failing one changes nothing.
        MShaderNode* material = nullptr;
        int smoothingGroup = 0, flags = 0;
        double angle = 0.0;
        switch (word) {
        case tagMaterial:
        case tagMetaSurface:
            argumentSeparator();
            material = gettptr<MShaderNode>(p, "ShaderNode required");
            break;
        case tagSmoothing:
            smoothingGroup = integer();
            angle = number();
            break;
        case tagFlags:
            flags = integer();
            break;
        default:
            break;
        }
        if (!p.executing() || !p.ok() || !mesh) return true;
        Mesh::TagInfo* slot = meshTagSlot(p, mesh, index);
        if (!slot) return true;
        switch (word) {
        case tagMaterial:
        case tagMetaSurface:
            slot->material.set(material);
            break;
        case tagSmoothing:
            slot->setSmoothingAngle(static_cast<float>(angle), smoothingGroup);
            break;
        case tagFlags:
            slot->flags = static_cast<uint32_t>(flags);
            break;
        case tagSurface:
        case tagBlend:
            p.throwError("Tag not supported");
            break;
        default:
            p.throwError("unk_symb");
            break;
        }
        return true;
    }
    case w2MeshUvIndexShift: {
        MeshExt* mesh = getmesh();
        const double shift = unsignedNumber(number());
        if (p.executing() && p.ok() && mesh) mesh->uvIndexShift = vmapToIdentifier(shift);
        return true;
    }
    case w2MeshGroupAdd: {
        SymbolName name;
        getInitName(name);
        if (!p.executing()) return true;
        if (sl_array* group = findOrInitSymbol<sl_array>(name.get()))
            group->value.append(new sl_mesh(new MeshExt));
        return true;
    }
    default:
        return false;
    }
}

void scene_parser::cmdObjectSet() {
    VornScriptParser& p = *vsp;
    argumentSeparator();
    const int kind = getenum(w2::s_obsts);
    if (kind != setMesh && kind != setMeshGroup) {
        printLine("**! Objectset not supported");
        skipLine();
        return;
    }
    argumentSeparator();
    OsMeshAddInfo info;
    info.position = p.get_vec();
    argumentSeparator();
    info.axes = p.get_axis();
    SymbolName name;
    getInitName(name);
    const int f = integer();
    if (!p.executing() || !p.ok()) return;
    // Bits 1, 2 and 4 pass through; polygons are double sided unless bit 0 asks for one side.
    info.flags = static_cast<uint32_t>((((f << 5) & 0x20) | (f & 0x16)) ^ 0x20);
    ScriptSymbol* symbol = gss(name);
    if (!symbol) return;
    ScriptSymbolCore* core = symbol->core;
    if (core && core->getType() == sstArray) {
        const DtArray& group = static_cast<sl_array*>(core)->value;
        for (size_t i = 0; i < group.size() && p.ok(); ++i)
            if (MeshExt* mesh = meshOf(group.at(i))) addMeshObjects(p, mesh, info, f);
        return;
    }
    MeshExt* mesh = meshOf(core);
    if (!mesh) {
        p.throwError("io_err");
        return;
    }
    addMeshObjects(p, mesh, info, f);
}

// "group attachSet": a mesh or a function plot attached to the current object group.
#include "commands/group_attach_set.h"

#include "core/vec.h"
#include "commands/group_object_argument.h"
#include "commands/sett_arguments.h"
#include "render/settings_snapshots.h"
#include "commands/symbol_creation.h"
#include "instance/vorn_script_parser.h"
#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"
#include "mesh/os_function_ploter.h"
#include "mesh/os_mesh.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

namespace {

enum { kindFunction = 3, kindMesh = 5 };

const settings_args::FlagLine meshFlags[] = {
    {"RECTANGLE_LEMS", OSMESH_RECTANGLE_LEMS,
     "Convert quad that are rectangles to rectangle shape instead of triangle pairs if possible"},
    {"USE_SURFACE_MAP", OSMESH_USE_SURFACE_MAP,
     "Use surface/blend/clipmap dispatcher (slower rendering, faster material update)"},
    {"INSTANCE", OSMESH_INSTANCE,
     "Set if your object will be instanced (adds world to instance filter to texture mappings)"},
    {"EXPAND_MB_STATIC", OSMESH_EXPAND_MB_STATIC,
     "Use faster but less mem friendly motion blur handling of meshes"},
    {"COMPRESS_NORMALS", OSMESH_COMPRESS_NORMALS,
     "Use preprocessed, slower, but more memory friendly normals storage"},
    {"NO_MB", OSMESH_NO_MB, "Disable motion blur (even if there are moving polygons in mesh)"},
    {"FLIP_NORMALSIDE", OSMESH_FLIP_NORMALSIDE, "Change polygon facing to opposite"},
};

// A mesh set over the current settings, one use held by the caller; null with the error when the
// set cannot add anything.
OsMesh* newMeshSet(VornScriptParser& p) {
    OsMesh* set = new OsMesh(new OsMeshConfig(p.sett()), nullptr);
    set->addUse();
    if (set->ok()) return set;
    set->dropUse();
    p.throwError("Failed to add mesh to scene");
    return nullptr;
}

// Rotation of the three angles with row i scaled by the i-th scale component.
axis scaledAxes(const vec_hpb_scl_pos& placement) {
    axis axes;
    HPBrad2axis(placement.hpb.x, placement.hpb.y, placement.hpb.z, &axes);
    for (int i = 0; i < 3; ++i)
        axes.r[i] = axes.r[i] * placement.scl[i];
    return axes;
}

// The current group when it may take an object set; fails on the default group.
ObjectHolder* targetGroup(VornScriptParser& p) {
    ObjectHolder* group = p.currentHolder();
    if (!group || group == p.sc().sh().uh()) {
        p.throwError("Cannot attach object set to default holder");
        return nullptr;
    }
    return group;
}

void parseMeshSet(VornScriptParser& p) {
    settings_args::describeFlags(
        p, "Attaches mesh to current object group at given position and orientation. Flags meaning:\n",
        meshFlags, sizeof meshFlags / sizeof meshFlags[0], 17, 7, nullptr);
    MeshExt* mesh = gettptr<MeshExt>(p, "Mesh required");
    OsMeshAddInfo info;
    info.position = vec(0, 0, 0);
    info.axes = axis::identity();
    info.flags = 0;
    if (p.ok() && p.notLineEnd()) {
        vec_hpb_scl_pos placement = p.get_hpbsclpos();
        p.storeMeta(ParserInterface::metaName, "axes");
        p.checkPlacement(placement, "axes");
        info.axes = scaledAxes(placement);
        info.position = placement.pos;
    }
    info.flags = uint32_t(settings_args::readOptionalInt(p, "flags", 0));
    if (!p.ok() || !p.executing()) return;
    ObjectHolder* group = targetGroup(p);
    if (!group) return;
    OsMesh* set = newMeshSet(p);
    if (!set) return;
    UseHold hold(set);
    set->dropUse();
    info.objectSet = set;
    p.openHolder();
    set->addObjects(group, mesh, info, 0);
}

// A height function plotted as a closed solid over a grid, drawn with a surface and a blend of
// the current group. The expression is evaluated before anything changes, so that a failing one
// leaves the group as it was.
void parseFunctionSet(VornScriptParser& p) {
    t_string expression;
    p.get_string(expression);
    p.storeMeta(ParserInterface::metaName, "expression");
    vec_hpb_scl_pos placement = p.get_hpbsclpos();
    p.storeMeta(ParserInterface::metaName, "axes");
    p.checkPlacement(placement, "axes");
    const float sx = settings_args::readFloat(p, "sx");
    const float sy = settings_args::readFloat(p, "sy");
    const int dx = settings_args::readInt(p, "dx");
    const int dy = settings_args::readInt(p, "dy");
    Surface* surface = groupObject<Surface>(p, "Surface required");
    Blend* blend = groupObject<Blend>(p, "Blend required");
    if (!p.ok() || !p.executing()) return;
    ObjectHolder* group = targetGroup(p);
    if (!group) return;
    OsFunctionPloter* plot = new OsFunctionPloter(expression.c_str(), scaledAxes(placement), placement.pos,
                                                  sx, sy, dx, dy, surface, blend);
    UseHold<OsBase> hold(plot);
    t_string reason;
    if (!plot->evaluate(group, reason)) {
        // An interrupted plot ends the script as any interruption does.
        if (reason == OsFunctionPloter::interruptedReason)
            p.throwError(ParseError::InterruptedByUser);
        else
            p.throwError(reason.c_str());
        return;
    }
    plot->attachTo(group);
    p.openHolder();
    if (!plot->addobs(group)) p.throwError(ParseError::NoMemory);
}

} // namespace

void parseObjectSet(VornScriptParser& p, int kind) {
    if (kind == kindMesh)
        parseMeshSet(p);
    else if (kind == kindFunction)
        parseFunctionSet(p);
}

bool addMeshObjects(VornScriptParser& p, MeshExt* mesh, OsMeshAddInfo& info, int flags) {
    OsMesh* set = newMeshSet(p);
    if (!set) return false;
    UseHold hold(set);
    set->dropUse();
    info.objectSet = set;
    // The set works on the group without being attached to it: attaching would empty the group.
    set->group = p.currentHolder();
    p.openHolder();
    if (flags & 0x1000) mesh->convertTrianglePairsToRectangles();
    MeshProcessor processor(*mesh);
    if (flags & 0x2000) processor.groupPolys(0, nullptr, 0.5f);
    if (flags & 0x4000) processor.autoNormalsFlip(nullptr);
    set->addObjects(&processor, info, 1);
    return true;
}

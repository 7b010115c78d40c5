// The readers of the mapping kinds: one kind word and its arguments become one mapping.
#include "commands/mapping_kinds.h"

#include "commands/group_objects.h"
#include "core/vec.h"
#include "instance/vorn_script_parser.h"
#include "scene/vertex_map.h"
#include "scene/vmap_kinds.h"
#include "scene/object_holder.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "shading/mapping_kinds.h"
#include "shading/mapping_uv.h"
#include "core/math_constants.h"

namespace {

// Longitude scale of spherical mappings: one turn around the axis spans the image once.
const float sphereLongitudeScale = -math::invTwoPi; // -1 / (2 pi)

// "axes": heading, pitch and bank turned into axes, each row scaled by its scale component; the
// position.
void readAxes(VornScriptParser& p, axis& axes, vec& position) {
    vec_hpb_scl_pos c = p.get_hpbsclpos();
    p.storeMeta(ParserInterface::metaName, "axes");
    HPBrad2axis(c.hpb.x, c.hpb.y, c.hpb.z, &axes);
    axes.dot_multiply(c.scl);
    position = c.pos;
}

vec readVector(VornScriptParser& p, const char* name) {
    vec v = p.get_vec();
    p.storeMeta(ParserInterface::metaName, name);
    return v;
}

// A mapping by the texture coordinates of a static vertex map: six floats per triangle, or two
// per triangle corner. The symbol takes over the counted link to the map, and the group keeps a
// use of it as long as its content lives: textures made over the mapping refer to the map by
// plain pointer, and a later declaration under the same name must not free it under them.
Mapping* uvMapping(VornScriptParser& p, ScriptSymbol* symbol) {
    VmapLink link = p.getVertexMapLink(0);
    if (!p.executing()) return nullptr;
    VertexMap* map = vmapOf(link);
    VmapNDim const* table = map ? map->isNDimMap() : nullptr;
    if (!table) {
        p.throwError("Static vertex map required");
        return nullptr;
    }
    if (table->dimension != 2 && table->dimension != 6) {
        p.throwError("Vertex map dim==2 or dim==6 required");
        return nullptr;
    }
    ObjectHolder* group = p.currentHolder();
    if (!group) {
        p.throwError("No current object group");
        return nullptr;
    }
    Mapping* m = nullptr;
    if (table->dimension == 6)
        m = makeInGroup<MappingTriangleUv>(p, table);
    else
        m = makeInGroup<MappingUv>(p, table);
    if (!m) return nullptr;
    group->secondLinks.add(link, 0);
    if (symbol) {
        if (VmapLink* kept = symbol->core->getMappingVertexMap()) kept->assign(link);
    }
    return m;
}

Mapping* readAndMake(VornScriptParser& p, int kind, ScriptSymbol* symbol) {
    switch (kind) {
    case mappingRect: {
        vec dx = readVector(p, "dx");
        vec dy = readVector(p, "dy");
        vec pos = readVector(p, "pos");
        if (!p.executing()) return nullptr;
        return makeInGroup<m_rect>(p, dot(pos, dx), dot(pos, dy), normalized(dx), normalized(dy), dx, dy,
                                   pos);
    }
    case mappingSphere: {
        axis axes;
        vec position;
        readAxes(p, axes, position);
        if (!p.executing()) return nullptr;
        return makeInGroup<m_sphere>(p, axes, sphereLongitudeScale, position);
    }
    case mappingTube: {
        axis axes;
        vec position;
        readAxes(p, axes, position);
        double len = p.get_double();
        p.storeMeta(ParserInterface::metaName, "len");
        if (!p.executing()) return nullptr;
        m_tube* m = makeInGroup<m_tube>(p);
        if (m) m->init(position, axes, static_cast<float>(len));
        return m;
    }
    case mappingTriangleUvMap:
        return uvMapping(p, symbol);
    default:
        return nullptr;
    }
}

} // namespace

bool mappingKindBuilt(int kind) {
    return kind >= mappingRect && kind <= mappingTriangleUvMap;
}

void parseMapping(VornScriptParser& p, int kind, ScriptSymbol* symbol) {
    Mapping* m = readAndMake(p, kind, symbol);
    if (!p.executing() || !symbol) return;
    // Stored even when null: the symbol then holds no mapping.
    ObjectHolder* group = p.currentHolder();
    symbol->core->setdata(m);
    symbol->core->setHolder(group, group ? group->handle : nullptr);
}

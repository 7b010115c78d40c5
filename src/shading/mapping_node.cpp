// The mapping record of a texture node, and the mapping it compiles into.
#include "shading/mapping_node.h"

#include "script/shader_node.h"
#include "shading/mapping_kinds.h"
#include "shading/mapping_uv.h"
#include "shading/shader_compile_context.h"
#include "core/math_constants.h"

MMapping::MMapping(MMapping const& o)
    : frame(o.frame), position(o.position), name(o.name), kind(o.kind), factors(o.factors), flags(o.flags) {
    // The node member starts out null, so this call has nothing to drop and only adds the copy's
    // own use.
    setNode(o.node);
}

MMapping& MMapping::operator=(MMapping const& o) {
    frame = o.frame;
    position = o.position;
    name = o.name;
    kind = o.kind;
    factors = o.factors;
    flags = o.flags;
    // Assigning a record to itself leaves the use count as it was.
    setNode(o.node);
    return *this;
}

MMapping::~MMapping() {
    setNode(nullptr);
}

void MMapping::setNode(MShaderNode* n) {
    if (n) n->addUse(); // first, so that relinking the same node keeps it alive
    if (node) node->dropUse();
    node = n;
}

namespace {

constexpr float kAngleFactor = -math::invTwoPi; // -1 / (2 pi): u grows clockwise around the axis

} // namespace

Mapping* MMapping::getMapping(MShaderCompileContext& ctx) const {
    if (!ctx.allocator()) return nullptr;
    axis f = frame;
    vec pos = position;
    OsMeshAddInfoBase const* place = ctx.placement();
    if (!(flags & flagWorld) && place) {
        // Vectors are rows, multiplied from the left. The frame rows only turn with the placement,
        // while the position is also shifted: with axes (0,1,0), (-1,0,0), (0,0,1) and shift
        // (5,-2,1), position (0.5,-1,2) becomes (6,-1.5,3).
        for (int i = 0; i < 3; i++)
            f.r[i] = f.r[i] * place->axes;
        pos = pos * place->axes + place->position;
    }
    switch (kind) {
    case kindUv: {
        char const* n = name.get();
        if (name.isEmpty() || !n) return nullptr;
        VmapNDim const* m = ctx.needStaticVmap(n, ctx.flags & MShaderCompileContext::flagBump ? 0x200 : 0,
                                               "the texture's UV mapping");
        if (!m || m->dimension != 2) return nullptr;
        return ctx.make<MappingUv>(m);
    }
    case kindRect:
        // The offsets use the unnormalised rows, so row length scales the coordinates: X = (2,0,0)
        // and position (1,1,1) give u = 2.5 - 2 = 0.5 at x = 1.25. The unit copies serve as
        // surface directions.
        return ctx.make<m_rect>(dot(f.r[0], pos), dot(f.r[1], pos), normalized(f.r[0]), normalized(f.r[1]),
                                f.r[0], f.r[1], pos);
    case kindSphere:
        return ctx.make<m_sphere>(f, kAngleFactor, pos);
    case kindSphereDirections:
        // Direction kinds take no centre, so a placement reaches them through its axes alone.
        return ctx.make<m_sphereDirections>(f, kAngleFactor);
    case kindTube: {
        // Makes the axis row unit length in place and returns its former length as the radius, so
        // it must run before init reads f.
        float r = f.r[2].normalize();
        m_tube* t = ctx.make<m_tube>();
        if (t) t->init(pos, f, r);
        return t;
    }
    case kindProjection:
        return ctx.make<m_projection>(f, factors.x, factors.y, pos);
    case kindProjectionDirections:
        return ctx.make<m_projectionDirections>(f, factors.x, factors.y);
    case kindFishEyeDirections:
        return ctx.make<m_fishEyeDirections>(f);
    case kindExternal:
        // Only a low-level bypass node brings a mapping of its own.
        return node && node->isMBypassLowLevel() ? ctx.compileMapping(node) : nullptr;
    // Also reached by kindFishEye and by the default kind 0.
    default:
        return nullptr;
    }
}

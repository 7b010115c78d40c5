// The shadow blend of a dissolved object.
#include "surfaces/blend_dissolve.h"

#include "shapes/shape_object.h"
#include "shapes/shape.h"
#include "scene/shape_instance.h"
#include "surfaces/colour_ops.h"

bool b_dissolve::smodifycol(OctTraversBlend& b, float s) const {
    Shape const* shape = b.ray->obj ? b.ray->obj->shape : nullptr;
    if (!shape || !shape->getNode()) return inner->smodifycol(b, s);
    if (blendGateBlocks(b, static_cast<uint32_t>(surfaceUsesMapsFlags))) return false;
    rgb& f = *b.filter;
    const rgb keep(f.r * dissolve, f.g * dissolve, f.b * dissolve);
    const float rest = 1.0f - dissolve;
    f = rgb(f.r * rest, f.g * rest, f.b * rest);
    // Only instance nodes answer getNode, so the shape is one.
    static_cast<sh_node const*>(shape)->blending(b);
    f = rgb(f.r + keep.r, f.g + keep.g, f.b + keep.b);
    return meanNonZero(f);
}

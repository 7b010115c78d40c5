// An object set: the geometry source attached to an object group, which makes the group's shapes
// and materials and rebuilds them when settings or materials change. A group attached to one
// takes no objects added by hand.
#pragma once

#include <cstdint>

#include "core/use_counted.h"
#include "core/vec.h"
#include "script/shared_link.h"

class ObjectHolder;
class MShaderNode;
class Shape;
class Texture;

class OsBase : public UseCounted<OsBase> {
public:
    OsBase() = default;
    virtual ~OsBase() = default;

    // Rebuilds the materials of the group's content.
    virtual void updateMaterials(int flags) { (void)flags; }
    // Whether the set can add anything; a bare set cannot.
    virtual int ok() const { return 0; }
    // The named vertex map the set's shapes read; an empty link when there is none.
    virtual VmapLink findVmap(const char* name) const {
        (void)name;
        return VmapLink();
    }
    // The tone mapper whose inverse filters the colour textures compiled for the set's group;
    // null for none.
    virtual MShaderNode* getTextureToneMapper() const { return nullptr; }

    // The two makers below are defined with the meshes, the only sets that make shapes this way.
    // One triangle from three corners in the group's storage, with corner normals when they change
    // the shading (normals may be null). Flags: 0x2 the triangle carries its number, 0x20 both
    // sides are hit. Null for a triangle without area or when the storage runs out.
    Shape* allocStaticTriangle(const vec* points, const vec* normals, uint64_t number, int flags);
    // The shape wrapped in a clip filter over the texture; the shape itself without a texture.
    Shape* addShapeFilter(Shape* shape, int flags, const Texture* clip);

    using UseCounted::useCount;
    ObjectHolder* group = nullptr;
};

// An object set: the geometry source attached to an object group, which makes the group's shapes
// and materials and rebuilds them when settings or materials change. A group attached to one
// takes no objects added by hand. Stand-in until meshes are built: the use count, the group and
// the material update.
#pragma once

#include "core/use_counted.h"

class ObjectHolder;

class OsBase : public UseCounted<OsBase> {
public:
    OsBase() = default;
    virtual ~OsBase() = default;

    // Rebuilds the materials of the group's content.
    virtual void updateMaterials(int flags) { (void)flags; }

    using UseCounted::useCount;
    ObjectHolder* group = nullptr;
};

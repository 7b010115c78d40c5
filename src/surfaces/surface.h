// The material response at a ray hit, as the scene store and the script commands use it so far:
// the map-use bits of an object, the energy handle and the flags switch. Stand-in until the
// surfaces are built: the shading operations come with them.
#pragma once

#include <cstdint>

#include "gi/p_ver.h"

class ObjectHolder;
class cext_object;
struct ShapeObject;

// What the energy handle of a surface is asked to do for one object.
struct NrgHandleInfo {
    enum { opPrepare = 0, opRead = 1, opWrite = 2, opHasData = 3 };
    int32_t mode;
    ObjectHolder* holder;
    cext_object* stream; // not used when preparing
    ShapeObject* object;
};

class Surface : public mlt_el {
public:
    Surface() = default;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    virtual ~Surface() = default;

    // A surface continues paths, is reached by traced rays and takes connections.
    int pathFlags() const override { return PATHF_CONTINUES | PATHF_REACHABLE | PATHF_CONNECTABLE; }
    // Makes the surface the element of a vertex hit on it, chosen with certainty.
    virtual void pathSurface(p_ver* v) const {
        v->el = const_cast<Surface*>(this);
        v->elChance = 1.0f;
        v->elWeight = 1.0f;
    }

    // The map-use bits for an object (the object may be null): 0x10, 0x20, 0x80, 0x2000 and 0x4000
    // decide which extras the scene store makes for it; 0x2080 asks for the energy handle.
    virtual int usesMap(ShapeObject const* object) const {
        (void)object;
        return 0;
    }
    // Energy handle: negative answers are failures.
    virtual int nrgHandle(NrgHandleInfo& info) {
        (void)info;
        return 0;
    }
    // Sets (set 1) or clears (set 0) surface flags.
    virtual void setFlags(int flags, char set) {
        (void)flags;
        (void)set;
    }
};

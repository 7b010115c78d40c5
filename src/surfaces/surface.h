// The material response at a ray hit, as the scene store and the script commands use it so far:
// the map-use bits of an object, the energy handle, the flags switch and the ray responses
// the tracing rays call. Stand-in until the surfaces are built: the shading comes with them.
#pragma once

#include <cstdint>

class ObjectHolder;
class cext_object;
class Ray;
struct RgbMulti;
struct ShapeObject;
struct rgb;
struct extra_buf_flags;

// What the energy handle of a surface is asked to do for one object.
struct NrgHandleInfo {
    enum { opPrepare = 0, opRead = 1, opWrite = 2, opHasData = 3 };
    int32_t mode;
    ObjectHolder* holder;
    cext_object* stream; // not used when preparing
    ShapeObject* object;
};

class Surface {
public:
    Surface() = default;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    virtual ~Surface() = default;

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
    // What a ray sees at its hit, as a multi-channel sample and as a plain colour; a surface
    // without shading returns nothing (cleared sample, black).
    virtual void getRay(Ray* ray, RgbMulti& sample) const;
    virtual void getRay(Ray* ray, rgb& colour) const;
    // Photon power handed to the surface at a hit.
    virtual void putRay(Ray* ray, rgb const& power) const {
        (void)ray;
        (void)power;
    }
    // Writes the surface's byte of the extra surface-flags buffer.
    virtual void storeExtras(ShapeObject const* object, extra_buf_flags& out) const {
        (void)object;
        (void)out;
    }
    // Sets (set 1) or clears (set 0) surface flags.
    virtual void setFlags(int flags, char set) {
        (void)flags;
        (void)set;
    }
};

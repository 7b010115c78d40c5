// The material response at a ray hit. Every render object links one Surface; tracing asks it for
// the colour seen along a ray (getRay, getcol), photon tracing hands it the power that arrives
// (putRay, putcol, storePhoton), and the path engine treats it as a path element. The interface
// sits with the shapes because the scene store and the shapes call it on the objects they hold;
// the kinds are built above them (surfaces/).
//
// Surfaces are plain records copied into their object group's allocator while the scene is built
// and freed only with the group: no virtual destructor, and no surface owns what it points to.
// While rendering they are read by every render thread at once; a lookup writes only into the
// caller's ray record, colour records and the ray root's generator.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "shapes/mlt_el.h"
#include "shapes/ray_core.h"

class Ray;
struct RgbMulti;
struct extra_buf_flags;
class ObjectHolder;
class cext_object;
class Scene;
class ThreadInfo;
class Texture;
struct ShapeObject;
struct EnergySubFace;
struct EnergySubFaceSurface;
struct LemSurfaceInfo;

using ThreadInfoPtr = ThreadInfo*;

// What the energy handle of a surface is asked to do for one object.
struct NrgHandleInfo {
    enum { opPrepare = 0, opRead = 1, opWrite = 2, opHasData = 3 };
    int32_t mode;
    ObjectHolder* holder;
    cext_object* stream; // not used when preparing
    ShapeObject* object;
};

// Surface flags word bits.
enum : uint32_t {
    SURFF_DIRECT = 0x200,          // light evaluation adds the lights' direct light
    SURFF_DIFFUSE_WEIGHT = 0x8000, // photon-map and final-gather kinds weight by their texture
    SURFF_CAUSTICS = 0x200000,     // light evaluation adds the caustics estimate
    SURFF_LIGHT_MASK = 0x700200,   // bits ORed into a ray's flags while lights are evaluated
    SURFF_SET_MASK = 0x798200,     // the bits setFlags mode 2 replaces
};

// Map-use bits (usesMap).
enum : int {
    USES_CAUSTICS_MAP = 0x2,
    USES_GLOBAL_MAP = 0x14, // tested as a pair: the surface reads the global photon map
    USES_ENERGY_GRID = 0x80,
    USES_REFRACTION = 0x400,
    USES_REFLECTION = 0x800,
    USES_TRANSPARENCY = 0x1000,
    USES_EMISSION = 0x2000,
    USES_EXTRA_BUFFERS = 0x800000,
};

// Ray flag bits the surfaces read or write.
enum : uint32_t {
    RAYF_SINGLE_PATH = 0x1,
    RAYF_INDIRECT_ONLY = 0x2,
    RAYF_SIDE_A = 0x4,
    RAYF_SIDE_B = 0x100,
    RAYF_SIDES = 0x104,
    RAYF_PHOTON = 0x80,
    RAYF_SHADOWS = 0x10000,
    RAYF_SPECULAR_PATH = 0x40000,
    RAYF_FINAL_GATHER = 0x400000,
    RAYF_BLENDING = 0x800000,
};

// The start of every hit preparation: bump value 0, shading normal from the smooth normal, side
// bits cleared.
inline void resetShading(RayCore* r) {
    r->bump = 0.0f;
    r->Ns = r->N;
    r->flags &= ~RAYF_SIDES;
}

// The plain surface shades black; kinds override what they answer. Never deleted through this
// interface.
class Surface : public mlt_el {
public:
    // A surface continues paths, is reached by traced rays and takes connections.
    int pathFlags() const override { return PATHF_CONTINUES | PATHF_REACHABLE | PATHF_CONNECTABLE; }

    // Entries of a fresh hit: prepare the hit record, then getcol (or storePhoton and putcol).
    virtual void getRay(Ray* r, RgbMulti& c) const;
    virtual void getRay(Ray* r, rgb& c) const;
    virtual void putRay(Ray* r, rgb const& power) const;
    // Colour seen along the ray at its hit. Black.
    virtual void getcol(Ray const& r, rgb& c) const;
    // The single colour filed in the main channel and in "othr", alpha 1.
    virtual void getcol(Ray const& r, RgbMulti& c) const;
    // Perturbs the shading normal. Nothing.
    virtual void countBump(RayCore* r) const;
    // Edge of the energy sub-faces the surface wants; 0 for none.
    virtual float radiositySize() const;
    virtual void getRadiosity(Scene const& scene, ThreadInfoPtr thread, ShapeObject* object,
                              EnergySubFace const* face, EnergySubFaceSurface* out) const;
    // Scatters a photon on from the hit. Nothing: the photon is absorbed.
    virtual void putcol(Ray const& r, rgb const& power) const;
    virtual void storePhoton(Ray const& r, rgb const& power) const;
    // Mean free path of subsurface scattering; 0 for none.
    virtual float scatteringMfp() const;
    virtual void const* sssFace() const;
    virtual Texture const* surfaceDiffuseTexture() const;
    // Makes the surface the element of a vertex hit on it, chosen with certainty.
    virtual void pathSurface(p_ver* v) const;
    virtual void storeExtras(ShapeObject const* object, extra_buf_flags& out) const;
    // Changes the flags word (mode 0 clears the bits, 2 replaces the bits of SURFF_SET_MASK, any
    // other ORs them in) and returns the new word. 0 for a surface without flags.
    virtual int setFlags(int bits, char mode);
    // The map-use bits for an object (the object may be null).
    virtual int usesMap(ShapeObject const* object) const;
    // Energy handle: negative answers are failures.
    virtual int nrgHandle(NrgHandleInfo& info);
    virtual bool isBlack() const;
    virtual LemSurfaceInfo* isLight();
    // The levels of surfaces that shading passes through, each calling the next: 1 for a surface
    // that shades by itself. Chains are bounded where they are built, since shading one hit
    // recurses through every level on the render thread's stack.
    virtual int nesting() const { return 1; }
    // The script's word for a kind that makes no light transport paths of its own (the path
    // engine renders it black), or null for a kind that takes part in them.
    virtual char const* pathlessKind() const { return nullptr; }
    // The script's word for a kind whose own part of the shading makes no paths while the
    // surface it wraps does (the path engine renders that inner surface in its place), or null.
    virtual char const* pathInnerKind() const { return nullptr; }
    // The surfaces this one shades through (a hybrid's entries, a wrapper's inner surface), one
    // at a time from 0; null past the last. The two kind answers above are each surface's own:
    // what the surfaces it holds answer is found by walking them.
    virtual Surface const* heldSurface(int i) const {
        (void)i;
        return nullptr;
    }

    // True for the kinds whose bounced light leaves only from their front (the diffuse kinds):
    // a ray that gathers light for another surface (a final-gather ray and every bounce
    // continuing it) gets black from their back, as photons (stored and scattered at the front
    // only) and path vertices (both neighbours in front) take them. The eye still sees the
    // front's light from behind. Asked only for such a ray at a back, by the standard entry and
    // by a hybrid for each of its entries; a wrapper answers for the surface it shades through.
    virtual bool bouncesFrontOnly() const { return false; }
    // True for a gathering ray (see above) that arrives at the hit's back.
    static bool gathersAtBack(RayCore const& r) {
        return (r.flags & RAYF_FINAL_GATHER) && dot(r.direction, r.Ng) > 0.0f;
    }

    // Bump value 0, shading normal from the smooth normal, side bits cleared, then countBump.
    void prepareHit(RayCore* r) const {
        resetShading(r);
        countBump(r);
    }
    // For background surfaces: hit point and normals become the direction; differentials lose
    // their position derivatives.
    void setupBackgroundRay(RayCore* r) const;
    // Modes 1 to 3 of nrgHandle for kinds that keep an energy grid.
    static int nrgHandleDefaultIo(NrgHandleInfo& info);

    // The flags-word rule of setFlags.
    static int applyFlags(int word, int bits, char mode) {
        if (mode == 0) return word & ~bits;
        if (mode == 2)
            return (word & ~static_cast<int>(SURFF_SET_MASK)) | (bits & static_cast<int>(SURFF_SET_MASK));
        return word | bits;
    }
};

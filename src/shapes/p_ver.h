// One vertex of a light transport path. Paths run from the light end (prev) to the camera end
// (next). The vertex position is its ray's origin, its direction the ray's direction; the ray's
// normals are geometric (Ng), shading (N) and a third one (Ns), followed by the bump word. A vertex
// on the background keeps in its position the unit direction from the scene to the background.
#pragma once

#include "core/rgb.h"
#include "shapes/mlt_el.h"
#include "shapes/ray_core.h"
#include "shapes/ray_root.h"
#include "shapes/surface_offset.h"

struct OsetRenderInfo;

struct p_ver {
    p_ver* next;     // toward the camera end; null at the last vertex
    p_ver* prev;     // toward the light end; null at the first vertex
    float geom;      // |cos at this vertex x cos at next| / distance^2 of the edge to next
    float chanceFwd; // area density when the path is made from the light end
    float chanceBwd; // area density when the path is made from the camera end
    int flags;       // the element's pathFlags, cached
    rgb brdf;        // the element's response, times elWeight
    mlt_el* el;      // the element the vertex lies on
    float chance;    // density with which the vertex was made where it was made
    float elChance;  // probability with which el was chosen among candidates (layers)
    float elWeight;  // factor on el's response
    RayCore ray;
    // Set by light groups: the light a group chose for this vertex (the group forwards its path
    // operations to it) and the product of the probabilities of the groups' choices that led to
    // it (a shape light group's choice of member is its own density's). On an emitting object
    // met through instances whose lights are sampled: the product of the choices by which those
    // lights would start a path on the object's shape light.
    mlt_el const* picked = nullptr;
    float pickWeight = 1.0f;
    // Set by shape light groups: the member the vertex lies on.
    uint64_t groupEntry = 0;
    // On a path's first vertex, the probability with which the scene's light picker chooses the
    // light that starts paths there: a start's density among all the lights' starts is its
    // light's own pick density times it. Set where such a vertex is made (a light's start, an
    // emitter met from the camera, for the light that emits through it); 1 elsewhere.
    float lightPick = 1.0f;
    // On a path's first vertex started through a clipped instance: its clip map cuts the point
    // away, so no ray meets the emitter there (the vertex is not reached by tracing).
    bool cutAway = false;
    // The vertex lies on the background, at infinity: its position field holds the unit direction
    // toward it. Set where such a vertex is made (the background light's pick, a trace that meets
    // nothing), cleared where any other is.
    bool atInfinity = false;
    // On a light path's first vertex, the time over the exposure at which the path left its light
    // (negative: the root's time, as for every other vertex). A path engine that keeps the rest of
    // the path at another time still places, turns and weighs the light at the time it started,
    // however often the vertex is evaluated again.
    float ownTime = -1.0f;
    // The time at which the vertex's light stands: its own, or its root's (mid-exposure without
    // one).
    float pathTime() const { return ownTime >= 0.0f ? ownTime : (ray.root ? ray.root->time : 0.5f); }

    // The flag word of a freshly made vertex's ray.
    enum { freshRayFlags = 0x30000 };

    // Area factor of a vertex picked in an instance's local frame, moved to world space
    // (position, three normals): multiply a density per local area by it for one per world area.
    // A pick without a normal (a point, a segment) keeps its zero normals and has no area to
    // scale: the factor is 1.
    float instancePickTransform(OsetRenderInfo const& t);
    // The same factor for a vertex already in world space.
    float instancePickTransformChance(OsetRenderInfo const& t) const;
    // The placement from the frame of the light that started the path here to the world, when
    // an instance's lights started it (or the vertex lies on an emitter met through instances);
    // null for a vertex in the world's own frame. A light turns its own directions by it.
    OsetRenderInfo const* placement() const { return (ray.flags & RAYF_INSTANCE) ? &ray.instance : nullptr; }

    // brdf: the element's response where it is defined (camera with prev, emitter with next,
    // inner vertex), times elWeight; (1, 1, 1) elsewhere (a light path's first vertex).
    void count_brdf_safe();
    // flags, chanceFwd and chanceBwd from the neighbours' densities.
    void count_cache();
    // The element's path flags for this vertex. A light group's first vertex is reached by rays
    // where the light it chose is. At infinity the background the rays meet and the
    // scene's background light are one emitter: a first vertex on that background also starts
    // paths and takes connections where the light picks it, and a background light's first
    // vertex is reached by rays only when it is the scene's background light.
    int pathFlags() const;
    // brdf: the element's response, times elWeight, whatever the neighbours.
    void count_brdf();
    // Points the vertex at next (its element's pathConnect) and sets geom for that edge: the
    // absolute product of the two cosines at the geometric normals over the squared distance,
    // 0 when the two positions coincide.
    void count_geom() { count_geom(aim()); }
    // Points the vertex at next (its element's pathConnect); the distance between the two, 0
    // when they coincide. A response read after it is the one toward next.
    float aim() { return el->pathConnect(this); }
    // geom for the edge to next at distance d along the vertex's direction, with the normals as
    // they are now (a point-like light's response turns its normals to the direction).
    void count_geom(float d);
    // Where this vertex lies for a neighbour at `from`: its position, or for a vertex at infinity
    // the point one unit along its direction from there (the distance its pathConnect gives), so
    // that the neighbour sees it in that direction whatever its own position.
    vec seenFrom(vec const& from) const { return atInfinity ? from + ray.origin : ray.origin; }
    // Whether a connection may join this vertex straight to the eye, given its pathFlags. The eye
    // looking toward a vertex at infinity sees what a ray that hits nothing meets there: the
    // background, or the scene's background light, which is the background under its other name.
    // A light at infinity that is not the scene's background light (a distant sphere light) lights
    // what it shines on, but no ray meets it and the eye never sees it.
    bool seenByEye(int ownFlags) const { return !atInfinity || (ownFlags & PATHF_REACHABLE); }
    // Shadow test from other's position to this vertex's, both moved off their surfaces; toward a
    // vertex at infinity the test runs along its direction without an end.
    // A clear pane passes it (passesOn): a surface that passes every path straight on at the
    // point met, with the weight its element's pick gives, is no obstacle.
    bool isVisible(p_ver const* other) const;
    // Whether the vertex, just met by a trace, is one a path passes straight through without
    // stopping: its element passes paths on unchanged (PATHF_PASSES) and was picked with a chance
    // equal to its weight (a hybrid's transparent layer: passing with that chance is passing
    // that share of the light). Traces then go on behind it and connections through it.
    bool passesOn() const;
    // Traces this vertex's ray to the nearest hit; a hit becomes other's position and element.
    // Returns the hit distance (the largest float when nothing is hit).
    float traceZ(p_ver* other);
    // The vertex fields a copy carries (position, normals, response, direction, geom, element,
    // chances, a light group's pick, the object met and the placement of the instances it lies
    // in, with the ray's flag that marks it); the root and the other ray flags of the copy are
    // the source's root and 0x30000.
    void copyFrom(p_ver const& src);
    // copyFrom plus chanceFwd, chanceBwd and flags.
    void copyFullFrom(p_ver const& src);
};

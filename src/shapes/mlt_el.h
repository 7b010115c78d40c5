// A path element: anything a light transport path can have a vertex on (lights, surfaces, the
// background, the camera). The path engine never asks what an element is; it places vertices on
// it, samples directions out of it and asks for the densities of those choices. These fourteen
// operations come first in the operation tables of surfaces, lights and cameras.
#pragma once

#include "core/vec.h"

struct p_ver;

// Path flags (pathFlags).
enum : int {
    PATHF_CONTINUES = 0x01,   // pathTrace may be called on a vertex on the element
    PATHF_REACHABLE = 0x02,   // a traced ray can reach it, so its vertices have area densities
    PATHF_STARTS = 0x04,      // pathPick is meaningful
    PATHF_CONNECTABLE = 0x08, // a deterministic connection may end on it
    PATHF_EMITTER = 0x10,     // an emitter reached by tracing: a camera subpath ends complete
    PATHF_CAMERA = 0x20,      // the camera: a light subpath stops there
    // The element passes a path straight on, unchanged (a clear pane): a path makes no vertex on
    // it, its traces and connections go through (p_ver::passesOn).
    PATHF_PASSES = 0x40,
};

class mlt_el {
public:
    // v's response for light from prev's position leaving toward next's (emission or
    // sensitivity at an end vertex) into v->brdf. Default black.
    virtual void pathBrdf(p_ver* v) const;
    // Area density with which pathPick would produce v. Default 0.
    virtual float pathPickChance(p_ver const* v) const;
    // pathPick with two caller-supplied uniform numbers. Default: pathPick(v), u ignored.
    virtual float pathPick(p_ver* v, float const* u) const;
    // pathPickChance, also writing the two numbers pathPick(v, u) would turn into v. Default 0.
    virtual float pathPickChance(p_ver const* v, float* u) const;
    // Places v on the element as the start of a path; returns the area density of the point.
    // Default 0: the element starts no paths.
    virtual float pathPick(p_ver* v) const;
    // Points v at next; returns their distance (0 when they coincide, with a zero direction).
    virtual float pathConnect(p_ver* v) const;
    // Distance between a and b when nothing blocks the segment, else 0.
    virtual float pathIsVisible(p_ver* a, p_ver* b) const;
    // Solid-angle density with which pathTrace would choose v's current direction. Default 0.
    virtual float pathTraceChance(p_ver const* v) const;
    // Samples an outgoing direction into v; returns its solid-angle density (0 or less ends the
    // path). Default 0.
    virtual float pathTrace(p_ver* v) const;
    // pathTrace with supplied numbers. Default: pathTrace(v), u ignored.
    virtual float pathTrace(p_ver* v, float const* u) const;
    virtual int pathFlags() const;
    // Direction-argument forms; no element answers them.
    virtual float pathTraceChance(p_ver const* v, vec const& d) const;
    virtual float pathTrace(p_ver const* v, vec* d) const;
    virtual float pathTrace(p_ver const* v, vec* d, float const* u) const;

    // pathPick(v, u) with u[0] then u[1] drawn from v's root generator.
    float pathPickOnPathPickRnd(p_ver* v) const;

protected:
    // Elements live in arenas and are never deleted through this interface.
    ~mlt_el() = default;
};

// The path-element interface: what the path engine asks of every object a path vertex can lie on
// (lights, surfaces, cameras).
// Stand-in: the fourteen operations in their table order with the defaults that need nothing of
// the path engine; the connection and visibility defaults, which need its vertex operations,
// answer 0 here. The real interface comes with global illumination.
#pragma once

#include "core/vec.h"
#include "gi/p_ver.h"

class mlt_el {
public:
    // The element's response at v for light from v->prev towards v->next; default black.
    virtual void pathBrdf(p_ver* v) const { v->brdf = rgb(0.0f, 0.0f, 0.0f); }
    // Area density with which pathPick would produce v.
    virtual float pathPickChance(p_ver const* v) const {
        (void)v;
        return 0.0f;
    }
    virtual float pathPick(p_ver* v, float const* u) const {
        (void)u;
        return pathPick(v);
    }
    virtual float pathPickChance(p_ver const* v, float* u) const {
        (void)v;
        (void)u;
        return 0.0f;
    }
    // Places v on the element as a path start; returns the area density (0: cannot start paths).
    virtual float pathPick(p_ver* v) const {
        (void)v;
        return 0.0f;
    }
    virtual float pathConnect(p_ver* v) const {
        (void)v;
        return 0.0f;
    }
    virtual float pathIsVisible(p_ver* a, p_ver* b) const {
        (void)a;
        (void)b;
        return 0.0f;
    }
    // Solid-angle density with which pathTrace would choose v's direction.
    virtual float pathTraceChance(p_ver const* v) const {
        (void)v;
        return 0.0f;
    }
    virtual float pathTrace(p_ver* v) const {
        (void)v;
        return 0.0f;
    }
    virtual float pathTrace(p_ver* v, float const* u) const {
        (void)u;
        return pathTrace(v);
    }
    virtual int pathFlags() const { return 15; }
    virtual float pathTraceChance(p_ver const* v, vec const& d) const {
        (void)v;
        (void)d;
        return 0.0f;
    }
    virtual float pathTrace(p_ver const* v, vec* d) const {
        (void)v;
        (void)d;
        return 0.0f;
    }
    virtual float pathTrace(p_ver const* v, vec* d, float const* u) const {
        (void)v;
        (void)d;
        (void)u;
        return 0.0f;
    }

protected:
    mlt_el() = default;
    ~mlt_el() = default; // elements live in arenas and are never deleted through this interface
};

// Lights whose emission starts from one point or comes from one direction: the point light
// without fall-off, the inverse-square point light, the directional point lights (emitting from
// a small plane) with and without fall-off, the spot light and the parallel light.
#pragma once

#include "lights/light.h"

// A point light whose strength does not fall off with distance.
// It reports its strength negated, so no picker starts photons or paths on it by itself; a
// fall-off wrapper (fade) makes it an inverse-square point light, whose path starts are these:
// uniform over the sphere, the direction drawn when the vertex is placed and kept in the vertex's
// normals, the colour per unit solid angle.
class LightFarPoint : public LightPos {
public:
    bool fixedShadowPoint(vec* out) const override;
    // Casts shadows, colour, position.
    LightFarPoint* init(vec const& position, rgb const& colour);
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    void powerInfo(LightPowerInfo& info) const override;
    char const* kindName() const override;
    float pathPick(p_ver* v) const override;
    float pathPickChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    void pathBrdf(p_ver* v) const override;
    PickSpread pickSpread() const override { return PickSpread::point; }

    // The unattenuated contribution; returns the distance from the pushed-off shading point to
    // the light (0 when they coincide).
    float _irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const;
};

// Physically based point light: power spread over the sphere, inverse-square fall-off.
// As a path start it emits as the point light does, its colour being the whole power.
class l_fadepoint : public LightFarPoint {
public:
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    void powerInfo(LightPowerInfo& info) const override;
    char const* kindName() const override { return nullptr; }
    void pathBrdf(p_ver* v) const override;
};

// A point emitting from a small plane: the cosine against the emission normal, no fall-off.
// Like the point light it starts no paths by itself; inside a fall-off wrapper it emits the
// cosine lobe about its stored normal (mirrored half the time when two-sided), the colour times
// the cosine per unit solid angle.
class LightFarPointOnPlane : public LightPos {
public:
    bool fixedShadowPoint(vec* out) const override;
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    void powerInfo(LightPowerInfo& info) const override;
    char const* kindName() const override;
    float pathPick(p_ver* v) const override;
    float pathPickChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    void pathBrdf(p_ver* v) const override;
    PickSpread pickSpread() const override { return PickSpread::point; }
    vec normal; // emission normal (unit); channel 2 of the motion when animated
};

// The physically based directional point: cosine against the emission normal and
// inverse-square fall-off.
class l_fadedpoint : public LightPos {
public:
    bool fixedShadowPoint(vec* out) const override;
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    void powerInfo(LightPowerInfo& info) const override;
    float pathPick(p_ver* v) const override;
    float pathPickChance(p_ver const* v) const override;
    // Cosine-weighted about the stored normal; two-sided, mirrored through the plane half the
    // time.
    float pathTrace(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    void pathBrdf(p_ver* v) const override;
    PickSpread pickSpread() const override { return PickSpread::point; }
    vec normal;
};

// A point light restricted to a cone, with a soft edge between the inner and the outer angle.
class LightSpot : public LightPos {
public:
    bool fixedShadowPoint(vec* out) const override;
    // Angles in radians from the axis; direction is where the light travels.
    LightSpot* init(vec const& position, vec const& direction, rgb const& colour, float innerAngle,
                    float outerAngle);
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    void powerInfo(LightPowerInfo& info) const override;
    char const* kindName() const override;
    // Strength at the cosine of the angle from the axis: 1 inside the inner cone, 0 outside the
    // outer one, a quadratic edge in between.
    float edge(float cosTheta) const;
    // The axis at time (channel 2 of the motion, normalised, when animated).
    vec axisAt(float time) const;
    // The axis at the vertex's time where the vertex sees it: turned by the placement of the
    // instance that started the path there.
    vec placedAxis(p_ver const* v) const;
    float pathPick(p_ver* v) const override;
    float pathPickChance(p_ver const* v) const override;
    // Uniform over the outer cone's solid angle.
    float pathTrace(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    void pathBrdf(p_ver* v) const override;
    PickSpread pickSpread() const override { return PickSpread::point; }

    vec direction; // unit; channel 2 of the motion when animated
    float cosInner;
    float cosOuter;
};

// Light from infinitely far away along one direction; the position field holds the unit
// direction toward the light (channel 0 of the motion when animated).
class LightParallel : public LightPos {
public:
    bool getPosition(vec* out, float time) const override;
    // The unit direction toward the light, wherever the point is; always true.
    bool getDirection(vec const& point, vec* out, float time) const override;
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
};

// Any render shape as an emitter: LightShape over one shape, LightShapeGroup over many (the
// emitting polygons of a mesh, say), whose members are picked in proportion to their power. Points
// come from the shapes' own point picking; every point is weighed by one shared step, and the
// estimate stops adaptively through the quasi-random two-dimensional sampler.
#pragma once

#include "lights/light.h"
#include "shapes/adaptive_variance.h"

class Shape;
class LightShapeGroupEntryInfo;

class LightShapeBase : public LightPos {
public:
    // One point on shape (the caller supplies sample[0] and sample[1]; further dimensions are
    // drawn here), seen from the shading ray: the result is the vertex's colour (brdf).
    void irradianceStep(RayCore const& ray, float* sample, int dimensions, Shape const* shape,
                        Texture const* texture, p_ver& vertex, LightRDF const& rdf, float chanceScale,
                        float receiverSamples) const;
    // The intensity when textured, else the mean colour.
    void powerInfo(LightPowerInfo& info) const override;
    float pathTraceChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;
    // A light whose emitters are objects of the scene (flag 0x40) picks points that rays meet
    // too: its vertices are reachable as well.
    int pathFlags() const override;

    // True when the shading point lies outside the bounding sphere and faces away from all of it
    // (the sphere placed as the ray's light frame places the light).
    bool beyondHorizon(RayCore const& ray) const;
    // How many of its samples the light weighs against the receiver's own: none unless the
    // light's emitters are objects that rays meet (flag 0x40) and the receiver pairs its light
    // probe with samples of its own (see RayLinkSampleWeightBase); then its count for the
    // receiver's quality.
    float receiverSamples(RayCore const& ray) const;
    // The count-weighted density per solid angle with which the light, weighing against a
    // receiver of quality q, would pick the point where v's ray met one of its emitting objects
    // (v's ray: the hit object, its hit point as origin, its direction, length and geometric
    // normal); 0 where the light never picks it (flag 0x40 clear, an object that is not its, the
    // back of a one-sided emitter).
    float pairedChance(p_ver const* v, float q) const override;

    AdaptiveVarianceInfo sampling{};
    float r2 = 0.0f; // squared radius of the bounding sphere about the position
};

class LightShape : public LightShapeBase {
public:
    // Keeps the shape; its bounding sphere over the frame gives position and radius; flags 9.
    LightShape* init(Shape* s, rgb const& colour, AdaptiveVarianceInfo const& settings);
    // Textures the light once (a null texture or a second call leaves it alone): the intensity is
    // area x mean texture at the shape's position x mean colour.
    void setTexture(Texture const* t);

    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    bool getPosition(vec* out, float time) const override;

    float pathPick(p_ver* v) const override;
    float pathPick(p_ver* v, float const* u) const override;
    float pathPickChance(p_ver const* v) const override;
    float pathPickChance(p_ver const* v, float* u) const override;
    void pathBrdf(p_ver* v) const override;

    Shape* shape = nullptr;
};

class LightShapeGroup : public LightShapeBase {
public:
    // Marks the first count entries' weights as not yet computed.
    void earlyInit(unsigned long count);
    // With the entries' shapes and textures filled in: bounds, weights, settings, flags.
    // movedTo, when given, holds count places and receives where each entry went (or
    // droppedEntry), so that whoever points at an entry can follow it.
    void lateInit(unsigned long count, AdaptiveVarianceInfo const& settings, char twoSided,
                  char receiverSampling, unsigned long* movedTo = nullptr);
    // Weights of the members from their area and mean emission; members that emit nothing are
    // dropped and the rest close up; cumulative weights end at 1.000001.
    void initBst(unsigned long* movedTo = nullptr);
    static constexpr unsigned long droppedEntry = ~0ul;
    // The entry whose cumulative weight first reaches d.
    LightShapeGroupEntryInfo const* find(float d) const;

    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;

    float pathPick(p_ver* v) const override;
    float pathPickChance(p_ver const* v) const override;
    void pathBrdf(p_ver* v) const override;

    LightShapeGroupEntryInfo* entries = nullptr; // allocated with the group, count of them
    unsigned long count = 0;
    int randVectorSize = 0;
};

// Presampled photon lights: render objects whose surfaces ask for it become emitters whose
// emission is the precomputed map's irradiance on them. Each is measured once by the light
// presampler; where importance sampling pays off its shape is wrapped so that points are picked
// in proportion to that emission.
#pragma once

#include "gi/photon_baker.h"
#include "lights/shape_lights.h"
#include "sampling/kd_sampler_light.h"
#include "shapes/kd_space_distribution.h"
#include "shapes/shape.h"

class PhotonData;

// An emitter over a shape whose emission at a point is the irradiance the precomputed map (or,
// seen from afar, one of its coarser levels) gives there.
class LightPhotonView : public LightShape {
public:
    void pathBrdf(p_ver* v) const override;

    PhotonData const* photons = nullptr;
    float r0 = 0.0f; // the radius of the finest level
};

template <int Kind> class ShapePresampled;

// A shape whose points are picked by an importance distribution over its (u, v) square.
template <> class ShapePresampled<0> : public Shape {
public:
    explicit ShapePresampled(Shape* s) : inner(s) { object = s->object; }

    void collide(OctTravers* t) const override { inner->collide(t); }
    float pathPick(p_ver* v) const override;
    float pathPick(p_ver* v, float const* u) const override;
    float pathPickChance(p_ver const* v) const override;
    float pathPickChance(p_ver const* v, float* uv) const override;
    ShapeCollideFn getCollidePointer() const override { return inner->getCollidePointer(); }
    int id() const override { return inner->id(); }
    int copySelfSize() const override { return static_cast<int>(sizeof(*this)); }
    float countArea() const override { return inner->countArea(); }

    Shape* inner;
    KdSpaceDistribution<2> dist;
};

// Turns the objects that ask for presampled photon lights into emitters (their extras' emitter
// entries), on all threads.
class PhotonPresampledLightBuilder : public PhotonGeomProcessorBase {
public:
    PhotonPresampledLightBuilder(RenderView& view, float r0);
    void run(int thread) override;

    float r0;
    bool done = false;
    bool built = false;
};

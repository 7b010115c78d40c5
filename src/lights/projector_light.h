// A point light that projects an image: the image is spread over a pyramid of directions in front
// of the light's axes, its opening set by the projection angle.
#pragma once

#include "lights/light.h"

class Bitmap;

class l_projector_lw : public LightPosOri {
public:
    // Casts shadows; axes rows normalised; the intensity is the light's mean colour over the
    // share of the sphere inside the cone of half the angle.
    l_projector_lw* initProjection(vec const& position, axis const& axes, Bitmap* image, float angle,
                                   rgb const& colour);
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    void powerInfo(LightPowerInfo& info) const override;
    // Named by the LightWave light type it comes from.
    char const* kindName() const override { return "projector"; }

    // The image colour for L, the unit direction from a point toward the light; black outside.
    void getpnt_rev(vec const& L, rgb& out, float time) const;
    // The image colour for D, a direction leaving the light; black outside.
    void getpnt_fwd(vec const& D, rgb& out, float time) const;

    float pathPick(p_ver* v) const override;
    float pathPickChance(p_ver const* v) const override;
    // A uniform point of the image plane at distance scale in front of the light.
    float pathTrace(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    // Pi times the image colour along the outgoing direction (the light colour is not applied).
    void pathBrdf(p_ver* v) const override;
    PickSpread pickSpread() const override { return PickSpread::point; }

    Bitmap* image;
    float scale;
    float intensity;

private:
    // The lookup on the image plane for a vector whose depth in front of the light is given.
    void lookup(axis const& A, vec const& V, float depth, rgb& out) const;
};

// The light-emitting surface of an object that is itself a light source, and the non-physical
// surfaces: bitmap-driven shading, a cel shader, and diagnostic surfaces that show a quantity of
// the hit as a colour.
#pragma once

#include "shading/mapping_kinds.h"
#include "shading/texture_filters.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"
#include "core/math_constants.h"

class Bitmap;
class Texture;

// Shows its emission texture. A ray traced by a surface that also sampled the lights (it linked
// a sample-weight record) sees the emission weighted against the shape light's own sampling of
// the same object, so that the two estimates of one light are balanced rather than added. Flag
// 0x40000 makes it emit on both sides.
class SurfaceLightEmission : public SurfaceLightTemplate<SurfaceFlagged> {
public:
    enum : int { FLAG_TWO_SIDED = 0x40000 };

    explicit SurfaceLightEmission(int f) { flags = f; }
    // The emission texture and the light sample count of the object's shape light; two-sided
    // when twoSided is not 0.
    void init(float sampleCount, Texture const* t, int twoSided);
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    int usesMap(ShapeObject const*) const override { return USES_EMISSION; }
    void pathBrdf(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;
    using mlt_el::pathTrace;
    using mlt_el::pathTraceChance;
    // The area density with which the object's shape light picks the vertex's point (the
    // member's density times its share of the group): the object and its light are one emitter,
    // and a path ending on the object is one its light could start. Met through instances whose
    // lights are sampled, the density with which those lights pick it (the vertex holds their
    // placement and choices); 0 through instances whose lights are not, and for an object that no
    // shape light emits through.
    float pathPickChance(p_ver const* v) const override;
    using mlt_el::pathPickChance;
};

// What the light-map kinds keep: the map and a colour texture that filters the result.
class SurfaceLightMapBase : public Surface {
public:
    SurfaceLightMapBase(Bitmap const* b, Texture const* t) : map(b), texture(t) {}

    Bitmap const* map;
    Texture const* texture;
};

// Per light in front, the map's colour at (half the diffuse cosine, 0.5) times the light, all
// filtered by the colour texture.
class s_shademap : public SurfaceLightMapBase {
public:
    using SurfaceLightMapBase::SurfaceLightMapBase;
    void getcol(Ray const& r, rgb& c) const override;
};

// As s_shademap with the cosine of the light's mirror reflection toward the eye.
class s_reflectmap : public SurfaceLightMapBase {
public:
    using SurfaceLightMapBase::SurfaceLightMapBase;
    void getcol(Ray const& r, rgb& c) const override;
};

// The map looked up by a spherical mapping of the shading normal; no light involved.
class s_envmap : public Surface {
public:
    s_envmap(axis const& orientation, Bitmap const* b)
        : mapping(orientation, -math::invTwoPi, vec(0.0f, 0.0f, 0.0f)), map(b) {}
    void getcol(Ray const& r, rgb& c) const override;

    m_sphere mapping;
    Bitmap const* map;
};

// Cel shading: an outline where the view grazes the surface, a shadow colour where the light is
// weak, highlights, and three bands of the strongest light's diffuse cosine.
class SurfaceToonShader : public Surface {
public:
    SurfaceToonShader(rgb const& up, rgb const& mid, rgb const& low, rgb const& shadow, rgb const& border,
                      float upT, float lowT, float shadowT, float borderT, float highT)
        : upc(up), midc(mid), lowc(low), shadc(shadow), bordc(border), upt(upT), lowt(lowT), shadt(shadowT),
          bordt(borderT), highCos(1.0f - highT) {}
    void getcol(Ray const& r, rgb& c) const override;

    rgb upc, midc, lowc, shadc, bordc;
    float upt, lowt, shadt, bordt;
    float highCos; // 1 - the highlight threshold
};

// Grey = scale x hit distance + offset.
class s_dist3 : public Surface {
public:
    s_dist3(float a, float b) : scale(a), offset(b) {}
    void getcol(Ray const& r, rgb& c) const override;

    float scale, offset;
};

// The hit distance as a colour: white at 0 to a spectrum colour at 1, then along the spectrum.
class s_dist2 : public Surface {
public:
    s_dist2();
    void getcol(Ray const& r, rgb& c) const override;

    rgb atOne;
};

// The shading normal as a colour, n 0.5 + 0.5.
class SurfaceNormalColored : public Surface {
public:
    void getcol(Ray const& r, rgb& c) const override;
};

// The shading normal as a colour with the triangle edges drawn over it: black, one pixel
// footprint wide, fading out over one more.
class SurfaceWireFrame : public Surface {
public:
    SurfaceWireFrame() : wire(rgba(0, 0, 0, 1), rgba(0, 0, 0, 0), 1.0f, 1.0f) {}
    void getcol(Ray const& r, rgb& c) const override;

    t_uv_wire wire;
};

// The hit's surface parameters as a colour (u, v, 1 - u - v).
class SurfaceUvColors : public Surface {
public:
    void getcol(Ray const& r, rgb& c) const override;
};

// The texture's colour times the viewing cosine -(D.Ns), negative on the back.
class s_coscolor : public Surface {
public:
    explicit s_coscolor(Texture const* t) : texture(t) {}
    void getcol(Ray const& r, rgb& c) const override;

    Texture const* texture;
};

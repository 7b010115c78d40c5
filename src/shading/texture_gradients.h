// Gradient textures: one scalar measured at the hit (angle of incidence, bump height, slope,
// distance, a vertex weight, the colour of the layer below, the object's thickness) looked up in a
// four-channel key curve. The curve's first three channels give the colour; the alpha of the
// output is not written (a layer fills it before). The bump bends the normal along the direction in
// which the scalar changes, by the curve's first channel, and returns the fourth channel as the
// bump's layer weight.
#pragma once

#include "scene/vmap_kinds.h"
#include "shading/key_curve.h"
#include "shading/texture.h"

// x = 90 |D.N| (D the ray direction, N the shading normal): 90 head-on, 0 grazing.
class t_incidence_gradient : public Texture {
public:
    explicit t_incidence_gradient(KeyCurve4 const* k) : keys(k) {}

    using Texture::getcol;
    void getcol(rgba* out, RayCore const& r) const override;
    // Along D, with x = -90 (D.N).
    float getBump(vec_bump* out, RayCore const& r) const override;

    // The gradient's bump along dir at input x: dir projected onto the shading plane times the
    // curve's first channel, bump value 0; returns the fourth channel.
    float getBump(vec_bump* out, RayCore const& r, vec const& dir, float x) const;

    KeyCurve4 const* keys;
};

// x = the ray's bump value; a point without a ray gives transparent black.
class t_bump_gradient : public t_incidence_gradient {
public:
    using t_incidence_gradient::t_incidence_gradient;
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    using t_incidence_gradient::getBump;
    int usesMapping() const override { return USES_MAPPING_NORMAL; }
};

// The gradients of a fixed direction A, which bend along it.
class t_direction_gradient : public t_incidence_gradient {
public:
    t_direction_gradient(KeyCurve4 const* k, vec const& a) : t_incidence_gradient(k), A(a) {}
    int usesMapping() const override { return USES_MAPPING_NORMAL | USES_MAPPING_BITMAP; }

    vec A;
};

// x = 1 - N.A: 0 where the surface faces along A, 2 where it faces away.
class t_slope_gradient : public t_direction_gradient {
public:
    using t_direction_gradient::t_direction_gradient;
    using t_incidence_gradient::getcol;
    void getcol(rgba* out, RayCore const& r) const override;
    using t_incidence_gradient::getBump;
    float getBump(vec_bump* out, RayCore const& r) const override;
};

// x = 90 (N.u), u the unit direction from the hit towards the point C.
class t_pos_incidence_gradient : public t_incidence_gradient {
public:
    t_pos_incidence_gradient(KeyCurve4 const* k, vec const& c) : t_incidence_gradient(k), C(c) {}
    using t_incidence_gradient::getcol;
    void getcol(rgba* out, RayCore const& r) const override;
    using t_incidence_gradient::getBump;
    float getBump(vec_bump* out, RayCore const& r) const override;
    int usesMapping() const override { return USES_MAPPING_NORMAL | USES_MAPPING_POSITION; }

    vec C;
};

// x = -90 (N.A) for a fixed direction A.
class t_dir_incidence_gradient : public t_direction_gradient {
public:
    using t_direction_gradient::t_direction_gradient;
    using t_incidence_gradient::getcol;
    void getcol(rgba* out, RayCore const& r) const override;
    using t_incidence_gradient::getBump;
    float getBump(vec_bump* out, RayCore const& r) const override;
};

// x = |A.P + w|: the distance from the plane A.p + w = 0 (A unit).
class t_axis_distance_gradient : public t_incidence_gradient {
public:
    t_axis_distance_gradient(KeyCurve4 const* k, vec const& a, float offset)
        : t_incidence_gradient(k), A(a), w(offset) {}
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    using t_incidence_gradient::getBump;
    float getBump(vec_bump* out, RayCore const& r) const override;
    int usesMapping() const override { return USES_MAPPING_POSITION; }

    vec A;
    float w;
};

// x = |C - P|, the distance from the point C.
class t_distance_gradient : public t_incidence_gradient {
public:
    t_distance_gradient(KeyCurve4 const* k, vec const& c) : t_incidence_gradient(k), C(c) {}
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    using t_incidence_gradient::getBump;
    float getBump(vec_bump* out, RayCore const& r) const override;
    int usesMapping() const override { return USES_MAPPING_POSITION; }

    vec C;
};

// x = the hit's weight in a per-corner map (first float of entry 3T + k, blended by the
// barycentric weights). A map without data gives opaque black.
class t_weight_gradient : public t_incidence_gradient {
public:
    t_weight_gradient(KeyCurve4 const* k, VmapNDim const* m) : t_incidence_gradient(k), map(m) {}
    using t_incidence_gradient::getcol;
    void getcol(rgba* out, RayCore const& r) const override;
    int usesMapping() const override { return USES_MAPPING_CORNERS; }

    VmapNDim const* map;
};

// x = the grey (r + g + b) / 3 of the colour already in the output: the layers below. Its bump
// rescales the perturbation already in the output by the curve at its length.
class t_prevlayer_gradient : public t_incidence_gradient {
public:
    using t_incidence_gradient::t_incidence_gradient;
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    using t_incidence_gradient::getBump;
    float getBump(vec_bump* out, RayCore const& r) const override;
};

// x = the object's thickness along the ray: a copy of the ray, nudged off the surface along the
// smooth normal, traced on from the hit to the next surface.
class t_surface_thickness_gradient : public t_incidence_gradient {
public:
    using t_incidence_gradient::getcol;
    using t_incidence_gradient::t_incidence_gradient;
    void getcol(rgba* out, RayCore const& r) const override;
};

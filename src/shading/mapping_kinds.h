// The projection mappings: planar, spherical, projective, fish-eye, cylindrical, circular, camera
// front and cubic. A frame is three rows X, Y, Z; local(v) = (X.v, Y.v, Z.v).
#pragma once

#include "shading/mapping.h"
#include "core/math_constants.h"

// Planar: u = A.p - u offset, v = B.p - v offset.
class m_rect : public Mapping {
public:
    m_rect() = default;
    m_rect(float uOffset, float vOffset, vec const& uDirection, vec const& vDirection, vec const& uRow,
           vec const& vRow, vec const& o)
        : uOff(uOffset), vOff(vOffset), uDir(uDirection), vDir(vDirection), A(uRow), B(vRow), origin(o) {}

    void position(vec2d* out, vec const& p) const override;
    void position(MappingDifferentialPosition* out, RayCore const& r) const override;
    void mapXy(vec const& p, vec* out) const override;
    void mapXy(RayCore const& r, vec* out) const override;
    int usesMapping() const override { return USES_MAPPING_POSITIONAL; }

    float uOff = 0.0f, vOff = 0.0f;
    vec uDir, vDir; // unit directions of growing u and v
    vec A, B;       // projection rows of u and v
    vec origin;
};

// The planar mapping whose offsets centre the image (as imported planar projections build it).
class m_rect_cent : public m_rect {
public:
    using m_rect::m_rect;
};

// Spherical directions: u from the angle around Y (times k), v from the height Y.n.
class m_sphereDirections : public Mapping {
public:
    m_sphereDirections() = default;
    m_sphereDirections(axis const& f, float angleFactor) : frame(f), k(angleFactor) {}

    void position(vec2d* out, vec const& n) const override;
    void position(MappingDifferentialPosition* out, RayCore const& r) const override;
    // first = n x Y, second = first x n, for the given (not normalised) n.
    void mapXy(vec const& n, vec* out) const override;
    void mapXy(RayCore const& r, vec* out) const override;
    void unPosition(vec2d const& uv, RayCore& r) const override;
    int usesMapping() const override { return USES_MAPPING_DIRECTIONAL; }

    axis frame;
    float k = -math::invTwoPi;
};

// Spherical mapping of points around a centre.
class m_sphere : public m_sphereDirections {
public:
    m_sphere() = default;
    m_sphere(axis const& f, float angleFactor, vec const& c)
        : m_sphereDirections(f, angleFactor), centre(c) {}

    void position(vec2d* out, vec const& p) const override;
    void position(MappingDifferentialPosition* out, RayCore const& r) const override;
    using m_sphereDirections::mapXy;
    void mapXy(RayCore const& r, vec* out) const override;
    int usesMapping() const override { return USES_MAPPING_POSITIONAL; }

    vec centre;
};

// The spherical mapping repeated su times around and sv times from pole to pole.
class m_sphere3 : public m_sphere {
public:
    m_sphere3() = default;
    m_sphere3(axis const& f, float angleFactor, vec const& c, float repeatU, float repeatV)
        : m_sphere(f, angleFactor, c), su(repeatU), sv(repeatV) {}

    void position(vec2d* out, vec const& p) const override;
    void position(MappingDifferentialPosition* out, RayCore const& r) const override;

    float su = 1.0f, sv = 1.0f;
};

// Perspective projection of directions through the frame: u = X.D ku / |Z.D| + 0.5.
class m_projectionDirections : public Mapping {
public:
    m_projectionDirections() = default;
    m_projectionDirections(axis const& f, float factorU, float factorV)
        : frame(f), ku(factorU), kv(factorV) {}

    // The point form is the base's (the image centre).
    using Mapping::position;
    void position(MappingDifferentialPosition* out, RayCore const& r) const override;
    using Mapping::mapXy;
    void mapXy(RayCore const& r, vec* out) const override;
    int usesMapping() const override { return USES_MAPPING_DIRECTIONAL; }

    axis frame;
    float ku = 1.0f, kv = 1.0f;
};

// Perspective projection of points seen from a centre.
class m_projection : public m_projectionDirections {
public:
    m_projection() = default;
    m_projection(axis const& f, float factorU, float factorV, vec const& c)
        : m_projectionDirections(f, factorU, factorV), centre(c) {}

    void position(vec2d* out, vec const& p) const override;
    void position(MappingDifferentialPosition* out, RayCore const& r) const override;
    int usesMapping() const override { return USES_MAPPING_POSITIONAL; }

    vec centre;
};

// Fish-eye lens around the frame's X axis: the angle to X grows linearly with the distance from
// the image centre.
class m_fishEyeDirections : public Mapping {
public:
    m_fishEyeDirections() = default;
    explicit m_fishEyeDirections(axis const& f) : frame(f) {}

    void position(vec2d* out, vec const& n) const override;
    void position(MappingDifferentialPosition* out, RayCore const& r) const override;
    int usesMapping() const override { return USES_MAPPING_DIRECTIONAL; }

    axis frame;
};

// Cylindrical: u from the angle around the axis Z (clockwise), v along the axis in units of r.
class m_tube : public Mapping {
public:
    m_tube() = default;

    // A radius of 0 (or one that is not a positive finite number) gives no axial scale: v is
    // then -o everywhere.
    void init(vec const& c, axis const& f, float r);

    void position(vec2d* out, vec const& p) const override;
    // u and v through the point form (so kinds built on this one reuse it), with derivatives.
    void position(MappingDifferentialPosition* out, RayCore const& r) const override;
    void mapXy(vec const& p, vec* out) const override;
    void mapXy(RayCore const& r, vec* out) const override;
    int usesMapping() const override { return USES_MAPPING_POSITIONAL; }

    vec centre;
    axis frame; // Z is the tube axis
    vec Zr;     // Z / r
    float o = 0.0f;
};

// Cylindrical with the angle counted anticlockwise from -0.5 to 0.5 and repeated s times.
class m_tube2 : public m_tube {
public:
    m_tube2() = default;
    void position(vec2d* out, vec const& p) const override;
    // m_tube's, with the u steps turned to this kind's sense and repeat.
    void position(MappingDifferentialPosition* out, RayCore const& r) const override;

    float s = 1.0f;
};

// Polar coordinates in the X, Y plane: u from the angle (k repeats), v = distance / r.
class m_circle : public Mapping {
public:
    m_circle() = default;
    m_circle(float radius, float repeat, axis const& f, vec const& c)
        : r(radius), k(repeat), frame(f), centre(c) {}

    using Mapping::position;
    // A radius of 0 gives v = 0.
    void position(vec2d* out, vec const& p) const override;
    int usesMapping() const override { return USES_MAPPING_POSITIONAL; }

    float r = 1.0f, k = 1.0f;
    axis frame; // the third row is not read
    vec centre;
};

// Projection through a camera: (a, b, w) = local(p - c); u = (a / w) f / ku + 0.5,
// v = 0.5 - (b / w) f / kv. Depths nearer the camera plane than 2^-32 count as 2^-32.
class m_front : public Mapping {
public:
    m_front() = default;

    // Refuses (false, and the mapping gives the image centre everywhere) a zero or non-finite
    // image size, or a focal factor that is not finite.
    bool init(axis const& f, vec const& c, float width, float height, float focal);

    void position(vec2d* out, vec const& p) const override;
    void position(MappingDifferentialPosition* out, RayCore const& r) const override;
    void mapXy(vec const& p, vec* out) const override;
    void mapXy(RayCore const& r, vec* out) const override;
    int usesMapping() const override { return USES_MAPPING_POSITIONAL; }

    axis frame = axis::identity();
    vec centre = vec(0.0f, 0.0f, 0.0f);
    float ku = 1.0f, kv = 1.0f, f = 0.0f;
};

// Cubic: the face is chosen by the largest component of the point (point forms) or of the
// geometric normal in frame B (ray forms), then projected along that axis.
class m_cubic : public Mapping {
public:
    m_cubic() = default;
    m_cubic(axis const& pointFrame, axis const& normalFrame, vec const& c)
        : A(pointFrame), B(normalFrame), centre(c) {}

    void position(vec2d* out, vec const& p) const override;
    void position(MappingDifferentialPosition* out, RayCore const& r) const override;
    void mapXy(vec const& p, vec* out) const override;
    void mapXy(RayCore const& r, vec* out) const override;
    int usesMapping() const override { return USES_MAPPING_NORMAL; }

    enum Face : int { faceX = 0, faceY = 1, faceZ = 2 };
    static Face face(vec const& s);

    axis A, B;
    vec centre;
};

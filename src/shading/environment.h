// A compiled environment: what it does to the colour a ray returns or the power it carries, and
// the surface flags it needs. Stand-in until the shader graph's environments are built: the
// neutral environment changes nothing and needs nothing.
#pragma once

struct rgb;
struct RgbMulti;
class Ray;

class Environment {
public:
    Environment() = default;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    virtual ~Environment() = default;

    virtual void modifycol(RgbMulti& sample, Ray& ray) const {
        (void)sample;
        (void)ray;
    }
    virtual void modifycol(rgb& colour, Ray& ray) const {
        (void)colour;
        (void)ray;
    }
    virtual void cmodifycol(rgb& power, Ray& ray) const {
        (void)power;
        (void)ray;
    }
    // Surface flags the environment needs.
    virtual int usesmap() const { return 0; }
};

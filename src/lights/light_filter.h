// A light that holds another light (the inner light) and changes one aspect of it while
// forwarding the rest. Wrappers take colour (1, 1, 1) and the inner light's flags word when they
// are made.
#pragma once

#include "lights/light.h"

template <class Base> class LightFilterTemplate : public Base {
public:
    void pathBrdf(p_ver* v) const override { inner->pathBrdf(v); }
    float pathPickChance(p_ver const* v) const override { return inner->pathPickChance(v); }
    float pathPick(p_ver* v, float const* u) const override { return inner->pathPick(v, u); }
    float pathPick(p_ver* v) const override { return inner->pathPick(v); }
    float pathConnect(p_ver* v) const override { return inner->pathConnect(v); }
    float pathIsVisible(p_ver* a, p_ver* b) const override { return inner->pathIsVisible(a, b); }
    float pathTraceChance(p_ver const* v) const override { return inner->pathTraceChance(v); }
    float pathTrace(p_ver* v) const override { return inner->pathTrace(v); }
    float pathTrace(p_ver* v, float const* u) const override { return inner->pathTrace(v, u); }
    // Its vertices are the inner light's: reached by rays where the inner light's are (a shape
    // light's emitting object).
    int pathFlags() const override { return inner->pathFlags(); }
    bool getPosition(vec* out, float time) const override { return inner->getPosition(out, time); }
    bool getDirection(vec const& point, vec* out, float time) const override {
        return inner->getDirection(point, out, time);
    }
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override {
        inner->irradiance(ray, rdf, out);
    }
    void powerInfo(LightPowerInfo& info) const override { inner->powerInfo(info); }
    void linkBackground(char mode) override { inner->linkBackground(mode); }
    float cripledPower() const override { return inner->cripledPower(); }
    unsigned long cripledGetPhotons(unsigned long count, PhotonCripled* out) const override {
        return inner->cripledGetPhotons(count, out);
    }
    void free(ObjectHolder const& group) override { inner->free(group); }
    int nesting() const override { return inner ? inner->nesting() + 1 : 1; }
    typename Base::PickSpread pickSpread() const override { return inner->pickSpread(); }
    // A wrapper's path starts are its inner light's.
    void pathStartLights(float share, PathStartLights& out) const override {
        out.add(this, share);
        inner->pathStartLights(share, out);
    }

    // Wraps light: white colour, the inner light's flags.
    void wrap(Light* light) {
        inner = light;
        this->words.color = rgb(1.0f, 1.0f, 1.0f);
        this->flags = light->flags;
    }

    Light* inner;
};

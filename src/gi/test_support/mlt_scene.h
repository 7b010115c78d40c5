// Frames for the path engine's tests: a host over a small image, a text catcher and a scene of
// planes, and a square light that starts paths. Header-only.
#pragma once

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "core/direction_gen.h"
#include "gi/gi_test_support.h"
#include "gi/mlt_engine.h"
#include "gi/test_support/gather_box.h"
#include "lights/light.h"
#include "lights/light_group.h"
#include "scene/object_holder.h"
#include "core/math_constants.h"

namespace mlttest {

// A one-sided square emitter of uniform radiance, facing along its normal.
class SquareLight : public Light {
public:
    SquareLight(vec const& c, vec const& n, vec const& u, vec const& w, float s, rgb const& radiance)
        : centre(c), normal(n), axisU(u), axisV(w), side(s), L(radiance) {}
    void irradiance(RayCore const&, LightRDF const&, rgb& out) const override { out = rgb(0, 0, 0); }
    float pathPickChance(p_ver const*) const override { return 1.0f / (side * side); }
    float pathPick(p_ver* v) const override {
        float a = rand(v->ray.root), b = rand(v->ray.root);
        v->ray.origin = centre + axisU * ((a - 0.5f) * side) + axisV * ((b - 0.5f) * side);
        v->ray.Ng = v->ray.N = v->ray.Ns = normal;
        v->ray.bump = 0.0f;
        v->el = const_cast<SquareLight*>(this);
        return pathPickChance(v);
    }
    float pathTraceChance(p_ver const* v) const override {
        float c = dot(v->ray.direction, normal);
        return c > 0.0f ? c * math::invPi : 0.0f;
    }
    float pathTrace(p_ver* v) const override {
        Wrandomhemivec_001(v->ray.root, normal, &v->ray.direction);
        return pathTraceChance(v);
    }
    void pathBrdf(p_ver* v) const override {
        vec d = v->next ? v->next->ray.origin - v->ray.origin : vec(0, 0, 0);
        v->brdf = dot(d, normal) > 0.0f ? L : rgb(0, 0, 0);
    }
    using mlt_el::pathPick;
    using mlt_el::pathPickChance;
    using mlt_el::pathTrace;
    using mlt_el::pathTraceChance;

    vec centre, normal, axisU, axisV;
    float side;
    rgb L;
};

// The engine's frame: an image of w x h pixels, the text it writes, roots linked to a scene of
// planes, and a key check that answers stop after keysLeft checks.
class TestHost : public mlt_host {
public:
    TestHost(int w, int h) {
        bitmap.alloc(w, h);
        image = &bitmap;
    }
    ~TestHost() { picker.free(); }
    void initRoot(RayRoot& root, int thread) override {
        root.init(thread, 1234);
        root.octree = octree;
        root.init();
    }
    bool checkKeys() override { return keysLeft.fetch_sub(1) > 0; }
    void show(BitmapFloatRGB const&, float) override { shows++; }
    PGTextStream& out() override { return text; }

    // The scene's only light.
    void light(Light* l) {
        info = LightInfo{l, nullptr, 1.0f};
        picker.free();
        picker.table = new light_bstel[1];
        picker.table[0].info = &info;
        picker.table[0].key = lightPickTableEnd;
        picker.count = 1;
        lights = &picker;
    }
    bool said(std::string const& words) const {
        for (std::string const& l : text.lines)
            if (l.find(words) != std::string::npos) return true;
        return false;
    }

    BitmapFloatRGB bitmap;
    LineCatcher text;
    RootOctree const* octree = nullptr;
    std::atomic<long> keysLeft{1L << 40};
    std::atomic<int> shows{0};
    LightInfo info{};
    LightPicker picker;
};

} // namespace mlttest

// Fakes for path tests: an element whose answers are set by the test, and a scene octree.
#pragma once

#include <string>
#include <vector>

#include "shapes/mlt_el.h"
#include "shapes/p_ver.h"
#include "platform/text_stream.h"
#include "shapes/ray_root.h"
#include "shapes/shape_object.h"

class TestElement : public mlt_el {
public:
    explicit TestElement(int f = 15) : flags(f) {}
    int pathFlags() const override { return flags; }
    void pathBrdf(p_ver* v) const override { v->brdf = response; }
    float pathPickChance(p_ver const*) const override { return pickChance; }
    float pathTraceChance(p_ver const* v) const override {
        seenDirection = v->ray.direction;
        return traceChance;
    }
    int flags;
    rgb response{0.5f, 0.25f, 2.0f};
    float pickChance = 0.0f;
    float traceChance = 0.0f;
    mutable vec seenDirection{0, 0, 0};
};

// Blocks segments longer than blockBeyond; hits at hitAt.
class PathOctree : public RootOctree {
public:
    void collide(RayCore& ray, float maxDistance) const override {
        // A hit exactly at maxDistance counts as a miss and leaves the ray untouched. The default
        // hitAt is the largest float, so without a setting no finite maxDistance gives a hit.
        if (!(hitAt < maxDistance)) return;
        ray.dist = hitAt;
        ray.hitPoint = ray.origin + ray.direction * hitAt;
        ray.obj = hitObject;
        ray.Ng = vec(0, 0, -1);
        ray.N = vec(0, 0, -1);
        ray.Ns = vec(0, 1, 0);
        ray.u = 0.25f;
        ray.uvIndex = 17;
    }
    bool visible(RayCore& ray, float distance) const override {
        // Recorded before the answer is worked out, so blocked queries are seen too.
        last = ray;
        lastDistance = distance;
        return distance <= blockBeyond;
    }
    void blending(RayCore&, rgb*) const override {}
    float hitAt = 3.4028235e38f;
    ShapeObject* hitObject = nullptr;
    float blockBeyond = 3.4028235e38f;
    mutable RayCore last{};
    mutable float lastDistance = -1.0f;
};

class LineCatcher : public PGTextStream {
public:
    void concat(const char* text) override { pending += text; }
    void concatSpecial(PGTextStreamSpecial code) override {
        // Other codes are dropped, and text after the last end of line stays in pending.
        if (code == pgtsEndLine) {
            lines.push_back(pending);
            pending.clear();
        }
    }
    std::string pending;
    std::vector<std::string> lines;
};

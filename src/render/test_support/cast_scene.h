// Test helper: the shared ray-casting scene (written once per test run by its generator), an
// instance whose default group holds triangles, and rays filled into a task's grid.
#pragma once

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "render/raytrace_task.h"
#include "render/scene.h"
#include "render/test_support/render_instance.h"
#include "render/test_support/threads_module.h"
#include "scene/object_holder.h"
#include "shapes/shape_triangle.h"

namespace {

// An instance with a thread group whose default group holds triangles (kept alive by the test).
struct CastScene {
    explicit CastScene(int threads) : ri(nullptr, threads) {}
    ThreadsModule threads;
    void add(float const* p) {
        shapes.emplace_back(new ShapeTriangle);
        shapes.back()->init(vec(p[0], p[1], p[2]), vec(p[3], p[4], p[5]), vec(p[6], p[7], p[8]));
        ASSERT_NE(ri.scene().defaultHolder()->addObject(shapes.back().get(), nullptr, nullptr, 0), nullptr);
    }
    void addAll(std::vector<float> const& tri) {
        shapes.reserve(shapes.size() + tri.size() / 9);
        for (size_t i = 0; i + 9 <= tri.size(); i += 9)
            add(tri.data() + i);
    }
    std::vector<std::unique_ptr<ShapeTriangle>> shapes;
    RenderInstance ri;
};

// The rays of a set into the task's grid (x only), start 0, end FLT_MAX.
void fillRays(RaytraceTask& task, std::vector<float> const& rays) {
    for (uint64_t i = 0; i < rays.size() / 6; i++) {
        RaytraceRay* r = task.rayAt(i, 0, 0);
        ASSERT_NE(r, nullptr);
        for (int k = 0; k < 3; k++) {
            r->origin[k] = rays[6 * i + size_t(k)];
            r->direction[k] = rays[6 * i + 3 + size_t(k)];
        }
        r->start = 0.0f;
        r->end = FLT_MAX;
    }
}

bool readFloats(std::string const& path, std::vector<float>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    long bytes = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    out.resize(size_t(bytes) / sizeof(float));
    bool ok = std::fread(out.data(), sizeof(float), out.size(), f) == out.size();
    std::fclose(f);
    return ok;
}

// The shared ray-casting scene, written once per test run by its generator.
struct SharedCastScene {
    std::vector<float> tri, primary, diffuse;
    bool ok = false;
    static SharedCastScene const& get() {
        static SharedCastScene s = make();
        return s;
    }
    static SharedCastScene make() {
        SharedCastScene s;
        char dir[] = "/tmp/vorn_cast_XXXXXX";
        if (!mkdtemp(dir)) return s;
        std::string cmd = std::string(VORN_GEN_CAST_SCENE) + " " + dir + " 16384 > /dev/null";
        s.ok = std::system(cmd.c_str()) == 0 && readFloats(std::string(dir) + "/triangles.f32", s.tri) &&
               readFloats(std::string(dir) + "/primary.f32", s.primary) &&
               readFloats(std::string(dir) + "/diffuse.f32", s.diffuse);
        for (char const* f : {"/triangles.f32", "/primary.f32", "/diffuse.f32"})
            std::remove((std::string(dir) + f).c_str());
        rmdir(dir);
        return s;
    }
};

} // namespace

// The scenes, shapes and tree walks the octree's tests share: a scene of shapes in one object
// group with its octree, shapes that refuse, count or lie unbounded, and readers of the tree's
// elements. Header-only, so that it enters no library.
#pragma once

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text_stream.h"
#include "shapes/ray_root.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "scene/octree_builder.h"
#include "shapes/shape_triangle.h"

namespace octree_test {

// Small repeatable generator for test scenes.
struct prand {
    explicit prand(uint32_t seed) : state(seed * 2654435761u + 1u) {}
    float randf() {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) * (1.0f / 16777216.0f);
    }
    uint32_t state;
};

// A triangle whose normal() refuses every hit, as a blend or a clip map may.
class RefusingTriangle : public ShapeTriangle {
public:
    void normal(OctTravers*) const override {}
};

// A triangle that counts the calls of its collide routine and of its cache clearing.
class CountingTriangle : public ShapeTriangle {
public:
    void collide(OctTravers* r) const override {
        ++collides;
        collide_ds(r);
    }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<CountingTriangle>; }
    void clear_cache(int) override { ++clears; }
    mutable std::atomic<int> collides{0};
    std::atomic<int> clears{0};
};

// An unbounded plane z = height (Shape::cubes answers -1: it goes to the static list).
class StaticPlane : public Shape {
public:
    explicit StaticPlane(float h, bool refuse = false) : height(h), refuses(refuse) {}
    void collide(OctTravers* r) const override {
        float t = (height - r->origin.z) / r->direction.z;
        if (t > r->minDist && t < r->dist) {
            r->dist = t;
            r->hitShape = const_cast<StaticPlane*>(this);
        }
    }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<StaticPlane>; }
    void normal(OctTravers* r) const override {
        if (!refuses) r->obj = object;
    }
    int id() const override { return 50; }
    int copySelfSize() const override { return 0; }
    float height;
    bool refuses;
};

class TextCatcher : public PGTextStream {
public:
    void concat(const char* text) override { text_ += text; }
    void concatSpecial(PGTextStreamSpecial code) override {
        if (code == pgtsEndLine) text_ += "\n";
    }
    std::string text_;
};

// A scene of shapes in one object group, its octree and a thread root for tracing. The tree is
// built eagerly with plain leaves unless a test chooses other flags.
class OctScene {
public:
    OctScene() : tree(settings) {
        settings.flags = 0;
        root.sceneOctree = &tree, root.noHit = &noHit;
    }

    template <class T, class... A> T* add(A... args) { return addBlended<T>(nullptr, args...); }
    template <class T, class... A> T* addBlended(Blend* blend, A... args) {
        std::shared_ptr<T> s(new T(args...));
        owned.push_back(s);
        shapes.push_back(s.get());
        objects.addObject(s.get(), nullptr, blend, 0);
        return s.get();
    }
    template <class T = ShapeTriangle> T* tri(vec a, vec b, vec c) {
        T* t = add<T>();
        t->init(a, b, c);
        return t;
    }
    // A small triangle around the point, in a plane chosen by the generator.
    template <class T = ShapeTriangle> T* smallTri(prand& g, vec p, float size) {
        auto r = [&]() { return (g.randf() - 0.5f) * size; };
        return tri<T>(p + vec(r(), r(), r()), p + vec(r(), r(), r()), p + vec(r(), r(), r()));
    }
    int build(int threads = 1, BuildProgress* preview = nullptr, PGTextStream* debug = nullptr,
              OctreeShapeFilter filter = OctreeShapeFilter{~0u, 0u}) {
        abstract_iterator it(&objects);
        return tree.octInit(group, threads, it, filter, preview, debug);
    }
    OctTravers ray(vec o, vec d, float start = 0.0f) {
        OctTravers r;
        std::memset(static_cast<void*>(&r), 0, sizeof(r));
        r.origin = o;
        r.direction = d;
        r.minDist = start;
        r.root = &root;
        return r;
    }
    OctTravers trace(vec o, vec d, float maxDist = FLT_MAX, float start = 0.0f) {
        OctTravers r = ray(o, d, start);
        tree.collide(r, maxDist);
        return r;
    }
    // The nearest hit over every shape, each asked once, without the octree.
    OctTravers bruteForce(vec o, vec d) {
        OctTravers r = ray(o, d);
        r.dist = FLT_MAX;
        for (Shape* shape : shapes)
            shape->collideEntry(shape, &r);
        return r;
    }

    std::vector<std::shared_ptr<void>> owned; // deleted as their own kinds
    std::vector<Shape*> shapes;
    ObjectHolder objects;
    OctreeBuildSettings settings;
    Octree tree;
    ez_group_implementation group;
    ShapeObject noHit{};
    RayRoot root;
};

// Every element of the tree, depth first.
inline void collect(OctElement const* e, std::vector<OctElement const*>& out) {
    out.push_back(e);
    if (!e->isNode()) return;
    for (int i = 0; i < OctElement::slotsOf(e->kind); i++)
        if (e->children()[i]) collect(e->children()[i], out);
}

inline std::vector<Shape*> listOf(OctElement const* e) {
    std::vector<Shape*> v;
    if (e->listOffset)
        for (Shape* const* l = e->list(); *l; l++)
            v.push_back(*l);
    return v;
}

// Every shape listed in the element or below it (an intermediate leaf's are its shapes).
inline void shapesBelow(OctElement const* e, std::set<Shape const*>& out) {
    if (e->kind == OctElement::kindIntermediate) {
        OctIntermediateLeaf const* l = reinterpret_cast<OctIntermediateLeaf const*>(e);
        Shape* const* s = const_cast<OctIntermediateLeaf*>(l)->shapes();
        out.insert(s, s + l->count);
        return;
    }
    for (Shape* sh : listOf(e))
        out.insert(sh);
    if (e->isNode())
        for (int i = 0; i < OctElement::slotsOf(e->kind); i++)
            if (OctElement const* c = e->children()[i])
                if (c->parent == e && c->childIndex == i) shapesBelow(c, out);
}

// The element of the tree whose cell is exactly this cube; null when there is none.
inline OctElement const* cellOf(OctElement const* e, CubeTime const& c) {
    if (std::memcmp(&e->cube, &c, sizeof c) == 0) return e;
    if (!e->isNode()) return nullptr;
    for (int i = 0; i < OctElement::slotsOf(e->kind); i++) {
        OctElement const* k = e->children()[i];
        if (!k || k->parent != e || k->childIndex != i) continue;
        Cube const& b = k->cube;
        if (b.lower.x <= c.lower.x && b.lower.y <= c.lower.y && b.lower.z <= c.lower.z &&
            b.upper.x >= c.upper.x && b.upper.y >= c.upper.y && b.upper.z >= c.upper.z)
            if (OctElement const* f = cellOf(k, c)) return f;
    }
    return nullptr;
}

// Shapes of the element and of every ancestor with a list.
inline std::vector<Shape*> listedAbove(OctElement const* e) {
    std::vector<Shape*> v;
    for (; e && e->listOffset; e = e->parent) {
        std::vector<Shape*> l = listOf(e);
        v.insert(v.end(), l.begin(), l.end());
    }
    return v;
}

inline bool contains(std::vector<Shape*> const& v, Shape const* s) {
    for (Shape* x : v)
        if (x == s) return true;
    return false;
}

// A random soup: `count` small triangles in the unit cube.
inline void soup(OctScene& s, int count, uint32_t seed) {
    prand g(seed);
    for (int i = 0; i < count; i++)
        s.smallTri(g, vec(g.randf(), g.randf(), g.randf()), 0.06f);
}

// Random rays from inside and around a unit-cube scene towards points in it, some along the axes.
inline std::vector<std::pair<vec, vec>> someRays(uint32_t seed, int n) {
    prand g(seed);
    std::vector<std::pair<vec, vec>> rays;
    for (int i = 0; i < n; i++) {
        vec o(g.randf() * 3 - 1, g.randf() * 3 - 1, g.randf() * 3 - 1);
        vec d = vec(g.randf(), g.randf(), g.randf()) - o; // towards a point of the scene
        if (i % 10 == 0) d = vec(0, 0, 0), d[i % 3] = (i & 1) ? 1.0f : -1.0f;
        rays.push_back({o, d});
    }
    return rays;
}

// Traces n rays of the seed through the tree and through every shape: the same rays hit, at the
// same distance. *hits counts the rays that hit.
inline void hitsAsBruteForce(OctScene& s, uint32_t seed, int n, int* hits) {
    *hits = 0;
    for (auto const& rd : someRays(seed, n)) {
        OctTravers want = s.bruteForce(rd.first, rd.second);
        OctTravers got = s.trace(rd.first, rd.second);
        ASSERT_EQ(got.hitShape != nullptr, want.hitShape != nullptr);
        if (!want.hitShape) continue;
        ++*hits;
        EXPECT_EQ(got.dist, want.dist);
    }
}

} // namespace octree_test
